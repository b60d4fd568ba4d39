#include "lib/helpers/grpcstatus/grpcstatus.h"

#include <gtest/gtest.h>

namespace lib::helpers::grpcstatus {
namespace {

namespace errors = ::lib::log::errors;

TEST(Text, NamesEveryCodeAsUsersReadIt) {
    struct Case {
        grpc::StatusCode code;
        const char* want;
    };
    const Case cases[] = {
        {grpc::StatusCode::CANCELLED, "rpc error: code = Canceled desc = m"},
        {grpc::StatusCode::DEADLINE_EXCEEDED, "rpc error: code = DeadlineExceeded desc = m"},
        {grpc::StatusCode::UNAUTHENTICATED, "rpc error: code = Unauthenticated desc = m"},
    };
    for (const auto& c : cases) EXPECT_EQ(Text(grpc::Status(c.code, "m")), c.want);
}

TEST(ToError, OkIsEmptyAndAFailureKeepsItsCodeThroughWrapping) {
    EXPECT_FALSE(ToError(grpc::Status::OK));
    const auto err = ToError(grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "access denied"));
    const auto wrapped = errors::WithMsg(errors::Wrap(err), "outer");
    EXPECT_EQ(wrapped.Text(), "outer: rpc error: code = PermissionDenied desc = access denied");
    EXPECT_EQ(Code(wrapped), grpc::StatusCode::PERMISSION_DENIED);
    EXPECT_EQ(Code(errors::New("plain")), std::nullopt);

    // Equal statuses are the same error; another message or code is not.
    EXPECT_TRUE(errors::Is(wrapped, ToError(grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "access denied"))));
    EXPECT_FALSE(errors::Is(wrapped, ToError(grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "other"))));
    EXPECT_FALSE(errors::Is(wrapped, ToError(grpc::Status(grpc::StatusCode::UNKNOWN, "access denied"))));
}

}  // namespace
}  // namespace lib::helpers::grpcstatus
