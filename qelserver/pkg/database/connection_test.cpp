#include "qelserver/pkg/database/connection.h"

#include <gtest/gtest.h>

namespace qelserver::database {
namespace {

TEST(NotImplemented, NamesTheOperationAndIsRecognised) {
    const Error err = NotImplemented("ParticipantsLoad");
    EXPECT_TRUE(IsNotImplemented(err));
    EXPECT_TRUE(lib::log::errors::Is(err, ErrNotImplemented()));
    EXPECT_NE(err.Text().find("ParticipantsLoad"), std::string::npos) << err.Text();
    EXPECT_NE(err.Text().find("not implemented"), std::string::npos) << err.Text();
    EXPECT_FALSE(IsNotImplemented(lib::log::errors::New("not implemented")));  // same text, other error
}

// A connection that builds only the whole-file operations: every table operation keeps its default.
class FileOnly : public NoFileConnection {};

TEST(NotImplemented, TableOperationsDefaultToIt) {
    FileOnly conn;
    auto load = conn.ContestsLoad();
    ASSERT_FALSE(load);
    EXPECT_TRUE(IsNotImplemented(load.error()));
    EXPECT_NE(load.error().Text().find("ContestsLoad"), std::string::npos);
    auto find = conn.RawDataFind("Finish", 1, "AB", Decimal{});
    ASSERT_FALSE(find);
    EXPECT_TRUE(IsNotImplemented(find.error()));
}

}  // namespace
}  // namespace qelserver::database
