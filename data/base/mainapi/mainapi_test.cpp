#include "data/base/mainapi/mainapi.h"

#include <gtest/gtest.h>

#include "lib/zvbase/servicestub/servicestub.h"

namespace data::base::mainapi {
namespace {

namespace errors = lib::log::errors;
namespace servicestub = lib::zvbase::servicestub;
using servicestub::Answer;
using servicestub::Recorded;

TEST(ErrorReport, BodyQueryAndErrors) {
    std::mutex mu;
    Answer answer{200, "anything at all"};
    servicestub::Stub stub([&](const Recorded&) {
        std::lock_guard lock(mu);
        return answer;
    });
    servicestub::SettingsScope settings(
        [&](lib::zvbase::Settings& s) { s.Main = stub.AsService("main data service"); });
    const auto at =
        eventmodel::record::Timestamp::FromSysTime(std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} +
                                                   std::chrono::hours{5} + std::chrono::nanoseconds{120000000});
    ASSERT_FALSE(NewAPI({genapi::WithToken("Key k")}).EventsErrorReport(17, at, "saving \"reg\"", "disk full"));
    const Recorded r = stub.Requests().at(0);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/events/errorreport?eventID=17");
    EXPECT_EQ(r.Header("Authorization"), "Key k");
    EXPECT_EQ(r.body, R"({"Timestamp":"2026-03-04T05:00:00.12Z","Context":"saving \"reg\"","Error":"disk full"})");

    {
        std::lock_guard lock(mu);
        answer = {503, R"({"Error":"maintenance"})"};
    }
    Error err = NewAPI().EventsErrorReport(1, {}, "", "");
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), "maintenance");
    EXPECT_EQ(errors::No(err), 503);
}

}  // namespace
}  // namespace data::base::mainapi
