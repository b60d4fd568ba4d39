#include "lib/zvweb/mime/mime.h"

#include <gtest/gtest.h>

namespace lib::zvweb::mime {
namespace {

TEST(Mime, LooksUpExactThenLowerCaseAndTakesRegistrations) {
    EXPECT_EQ(ContentType("/a/b/index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(ContentType("README"), "application/octet-stream");
    EXPECT_EQ(TypeByExtension(".PNG"), "image/png");
    EXPECT_EQ(TypeByExtension(".nothing"), "");
    AddExtensionType(".Zq", "application/x-a");
    AddExtensionType(".zq", "application/x-b");
    EXPECT_EQ(TypeByExtension(".Zq"), "application/x-a");
    EXPECT_EQ(TypeByExtension(".ZQ"), "application/x-b");
    AddExtensionType(".zq", "application/x-c");
    EXPECT_EQ(ContentType("f.zq"), "application/x-c");
}

}  // namespace
}  // namespace lib::zvweb::mime
