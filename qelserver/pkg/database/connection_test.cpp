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

}  // namespace
}  // namespace qelserver::database
