#include "websites/base/customerapi/customerapi.h"

#include <gtest/gtest.h>

#include "lib/zvbase/servicestub/servicestub.h"

namespace websites::base::customerapi {
namespace {

namespace errors = lib::log::errors;
namespace servicestub = lib::zvbase::servicestub;
using servicestub::Answer;
using servicestub::Recorded;

TEST(Customer, InfoWithAndWithoutSubUser) {
    std::mutex mu;
    Answer answer{200,
                  R"({"CustNo":4711,"UserName":"anna","UserPic":"p.png","SubUser":{"CustNo":4711,"UserName":"bo"}})"};
    servicestub::Stub stub([&](const Recorded&) {
        std::lock_guard lock(mu);
        return answer;
    });
    servicestub::SettingsScope settings(
        [&](lib::zvbase::Settings& s) { s.Customer = stub.AsService("customer service"); });

    auto info = NewAPI({genapi::WithToken("Bearer u")}).Info();
    ASSERT_TRUE(info) << info.error().Text();
    EXPECT_EQ(info->CustNo, 4711);
    ASSERT_TRUE(info->SubUser);
    EXPECT_EQ(info->SubUser->UserName, "bo");
    EXPECT_FALSE(info->SubUser->SubUser);
    EXPECT_EQ(stub.Requests().at(0).target, "/info");
    EXPECT_EQ(stub.Requests().at(0).Header("Authorization"), "Bearer u");
    EXPECT_EQ(
        eventmodel::record::ToJSON(*info),
        R"({"CustNo":4711,"UserName":"anna","UserPic":"p.png","SubUser":{"CustNo":4711,"UserName":"bo","UserPic":""}})");

    {
        std::lock_guard lock(mu);
        answer = {200, R"({"CustNo":1,"SubUser":null})"};
    }
    info = NewAPI().Info();
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->SubUser);
    EXPECT_EQ(eventmodel::record::ToJSON(*info), R"({"CustNo":1,"UserName":"","UserPic":""})");

    {
        std::lock_guard lock(mu);
        answer = {401, R"({"Error":"token expired"})"};
    }
    info = NewAPI().Info();
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().Text(), "token expired");
    EXPECT_EQ(errors::No(info.error()), 401);
}

}  // namespace
}  // namespace websites::base::customerapi
