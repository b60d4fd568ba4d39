// Forbidden bibs: the setting texts as a table, a huge range that costs one interval, the reload
// after a save through the settings entity, and the list that UnsetForbiddenBibs walks.
#include "qelserver/pkg/events/engine/participants/forbiddenbibs/forbiddenbibs.h"

#include <gtest/gtest.h>

#include "qelserver/pkg/events/engine/enginetest/enginetest.h"

namespace qelserver::events::engine::participants::forbiddenbibs {
namespace {

using eventmodel::variant::RString;

TEST(ParseForbiddenBibs, Texts) {
    struct Case {
        std::string text;
        std::vector<Interval> want;
    };
    const std::vector<Case> cases = {
        {"1;5-7\r\n10 - 12,x,3-1,1-2-3", {{1, 2}, {5, 7}, {10, 12}}},
        {"", {}},
        {"-5", {}},
        {"5-", {}},
        {"+5", {{5, 5}}},
        {" 7 \n\n8;;9", {{7, 9}}},  // adjacent numbers merge
        {"20-30,25-40,1-3,2", {{1, 3}, {20, 40}}},
        {"1-999999999", {{1, 999'999'999}}},   // one interval, not a billion entries
        {"99999999999999999999,4", {{4, 4}}},  // beyond 64 bits: skipped
        {"0", {{0, 0}}},
        {"1.5,a-3,3-b", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseForbiddenBibs(c.text), c.want);
    }
}

class ForbiddenBibsTest : public enginetest::EngineEvent {
protected:
    void SetUp() override {
        EngineEvent::SetUp();
        if (HasFatalFailure()) return;
        settings = std::make_unique<settings::Settings>(mdb().Settings(), &graph());
        forbidden = std::make_unique<ForbiddenBibs>(*settings, &graph());
    }
    void TearDown() override {
        forbidden.reset();
        settings.reset();
        EngineEvent::TearDown();
    }
    void save(std::string_view value, std::int64_t contest = 0) {
        auto r = settings->SaveValue("ForbiddenBibs", RString(std::string(value)), 0, contest);
        ASSERT_TRUE(r) << r.error().Text();
    }
    std::unique_ptr<settings::Settings> settings;
    std::unique_ptr<ForbiddenBibs> forbidden;
};

TEST_F(ForbiddenBibsTest, QueriesAnswerFromTheSetting) {
    EXPECT_FALSE(forbidden->IsForbidden(1));  // no setting: nothing forbidden
    EXPECT_TRUE(forbidden->Get()->empty());

    save("1;5-7\r\n10 - 12,x,3-1,1-2-3");
    for (std::int64_t b = 0; b <= 13; ++b) {
        const bool want = b == 1 || b == 2 || (b >= 5 && b <= 7) || (b >= 10 && b <= 12);
        EXPECT_EQ(forbidden->IsForbidden(b), want) << b;
    }
    EXPECT_EQ(*forbidden->Get(), (std::vector<std::int64_t>{1, 2, 5, 6, 7, 10, 11, 12}));

    // Another contest's setting of the same name leaves the loaded set alone.
    save("40", 3);
    EXPECT_FALSE(forbidden->IsForbidden(40));
    EXPECT_TRUE(forbidden->IsForbidden(6));

    ASSERT_TRUE(settings->Delete("ForbiddenBibs", 0, 0));
    EXPECT_FALSE(forbidden->IsForbidden(6));
}

TEST_F(ForbiddenBibsTest, HugeRangeCostsNothing) {
    save("3,1-999999999,1000000005");
    EXPECT_EQ(forbidden->Intervals(), (std::vector<Interval>{{1, 999'999'999}, {1'000'000'005, 1'000'000'005}}));
    EXPECT_TRUE(forbidden->IsForbidden(999'999'999));
    EXPECT_FALSE(forbidden->IsForbidden(1'000'000'000));
    EXPECT_TRUE(forbidden->IsForbidden(1'000'000'005));
    auto listed = forbidden->Get();
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().Text(), "too many forbidden bibs to list");

    std::vector<bool> list(10, true);
    forbidden->UnsetForbiddenBibs(list);  // bounded by the list, not by the range
    EXPECT_EQ(list, (std::vector<bool>{true, false, false, false, false, false, false, false, false, false}));
}

TEST_F(ForbiddenBibsTest, UnsetForbiddenBibs) {
    struct Case {
        std::string setting;
        std::vector<bool> want;
    };
    const std::vector<Case> cases = {
        {"3,20", {true, true, true, false, true, true, true, true, true, true}},
        {"0,9-30", {true, true, true, true, true, true, true, true, true, false}},
        {"2-4,6", {true, true, false, false, false, true, false, true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        save(c.setting);
        std::vector<bool> list(10, true);
        forbidden->UnsetForbiddenBibs(list);
        EXPECT_EQ(list, c.want);
    }
}

}  // namespace
}  // namespace qelserver::events::engine::participants::forbiddenbibs
