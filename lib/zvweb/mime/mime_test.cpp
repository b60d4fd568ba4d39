#include "lib/zvweb/mime/mime.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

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

TEST(Mime, SniffsTheFirstBytes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  <!DOCTYPE html><p>", "text/html; charset=utf-8"},
        {std::string("GIF89a\0\0", 8), "image/gif"},
        {std::string("\x89PNG\r\n\x1a\n", 8), "image/png"},
        {"\xff\xd8\xff\xe0", "image/jpeg"},
        {"%PDF-1.7", "application/pdf"},
        {std::string("\0\0\1\0", 4), "image/x-icon"},
        {std::string("\x01\x02\x03", 3), "application/octet-stream"},
        {"just words", "text/plain; charset=utf-8"},
        // Only the first 512 bytes count.
        {std::string(512, 'a') + "\x01", "text/plain; charset=utf-8"},
    };
    for (const auto& [data, type] : cases) EXPECT_EQ(DetectContentType(data), type) << data;
}
}  // namespace
}  // namespace lib::zvweb::mime
