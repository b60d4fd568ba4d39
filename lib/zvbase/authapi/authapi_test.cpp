#include "lib/zvbase/authapi/authapi.h"

#include <gtest/gtest.h>

#include "lib/zvbase/servicestub/servicestub.h"

namespace lib::zvbase::authapi {
namespace {

namespace errors = lib::log::errors;
using servicestub::Answer;
using servicestub::Recorded;

TEST(SignInAs, OptionsAndErrors) {
    std::mutex mu;
    Answer answer{200, R"([{"id":3,"NAME":"Club A"},{"ID":9,"Name":"Club B","Extra":1}])"};
    servicestub::Stub stub([&](const Recorded&) {
        std::lock_guard lock(mu);
        return answer;
    });
    servicestub::SettingsScope settings([&](Settings& s) { s.Auth = stub.AsService("authentication service"); });
    auto set = [&](Answer a) {
        std::lock_guard lock(mu);
        answer = std::move(a);
    };

    auto options = NewAPI({genapi::WithToken("Bearer at")}).SignInAsOptions();
    ASSERT_TRUE(options) << options.error().Text();
    ASSERT_EQ(options->size(), 2u);
    EXPECT_EQ((*options)[0].ID, 3);  // keys matched without regard to case
    EXPECT_EQ((*options)[0].Name, "Club A");
    EXPECT_EQ((*options)[1].ID, 9);
    const Recorded r = stub.Requests().at(0);
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/signinas/options?");
    EXPECT_EQ(r.Header("Authorization"), "Bearer at");
    EXPECT_TRUE(r.body.empty());

    for (const char* none : {"[]", "null"}) {
        set({200, none});
        auto empty = NewAPI().SignInAsOptions();
        ASSERT_TRUE(empty) << none;
        EXPECT_TRUE(empty->empty()) << none;
    }
    set({403, R"({"Error":"not allowed"})"});
    auto refused = NewAPI().SignInAsOptions();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Text(), "not allowed");
    EXPECT_EQ(errors::No(refused.error()), 403);
    set({200, R"({"ID":1})"});
    EXPECT_FALSE(NewAPI().SignInAsOptions());

    // A caller's own address wins.
    servicestub::Stub other;
    ASSERT_FALSE(NewAPI({genapi::WithServer(other.URL())}).SignInAsOptions());  // "{}" is no list
    EXPECT_EQ(other.Requests().size(), 1u);
}

}  // namespace
}  // namespace lib::zvbase::authapi
