#include "qelserver/pkg/events/memdb/results/timingpointrules/timingpointrules.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qelserver/pkg/events/memdb/entitytable/test_event.h"

namespace qelserver::events::memdb::results::timingpointrules {
namespace {

namespace errors = lib::log::errors;
using eventmodel::Decimal;
using eventmodel::RawData;
using ::testing::ElementsAre;

TimingPointRule Rule(std::int64_t id, std::int64_t orderPos, std::string timingPoint = "Finish") {
    TimingPointRule r;
    r.ID = id, r.OrderPos = orderPos, r.TimingPoint = std::move(timingPoint);
    return r;
}

RawData Passing(std::string device, std::uint8_t loop, std::uint8_t channel, std::int64_t orderID,
                std::int64_t rawTime) {
    RawData rd;
    rd.Passing.DeviceID = std::move(device), rd.Passing.LoopID = loop, rd.Passing.Channel = channel;
    rd.Passing.OrderID = orderID, rd.Time = Decimal::FromRaw(rawTime);
    return rd;
}

// A store whose rule loads and deletes can be made to fail.
class FlakyStore : public database::sqlite::SQLite {
public:
    using SQLite::SQLite;
    bool failLoad = false;
    int failDeleteOf = 0;
    Result<database::Refs<TimingPointRule>> TimingPointRulesLoad() override {
        if (failLoad) return std::unexpected(errors::New("disk gone"));
        return SQLite::TimingPointRulesLoad();
    }
    Result<void> TimingPointRuleDelete(std::int64_t id) override {
        if (id == failDeleteOf) return std::unexpected(errors::New("disk full"));
        return SQLite::TimingPointRuleDelete(id);
    }
};

class TimingPointRulesTest : public entitytable::TestEvent<FlakyStore> {
protected:
    // "ID:OrderPos:TimingPoint" of every rule, in the order they are tried.
    static std::vector<std::string> Listed(const Result<std::vector<Ref<TimingPointRule>>>& rules) {
        std::vector<std::string> out;
        for (const auto& r : *rules) out.push_back(fmt::format("{}:{}:{}", r->ID, r->OrderPos, r->TimingPoint));
        return out;
    }
    std::vector<std::string> InFile() {
        TimingPointRules fresh(db(), aug(), clock());
        return Listed(fresh.Get());
    }
};

TEST_F(TimingPointRulesTest, FirstMatchingRule) {
    struct Case {
        const char* name;
        std::vector<TimingPointRule> rules;
        RawData passing;
        std::int64_t want;  // ID of the matching rule; 0: none
    };
    auto with = [](TimingPointRule r, auto&& set) {
        set(r);
        return r;
    };
    const RawData p = Passing("Dev-Ä1", 1, 2, 77, 50000);
    const Case cases[] = {
        {"an empty rule matches all, the first in order wins",
         {Rule(5, 200), Rule(6, 100), with(Rule(7, 50), [](auto& r) { r.LoopID = 9; })},
         p,
         6},
        {"equal order positions by ID", {Rule(7, 100), Rule(3, 100)}, p, 3},
        {"no rules", {}, p, 0},
        {"decoder in another case, Unicode too", {with(Rule(1, 100), [](auto& r) { r.DecoderID = "dEV-ä1"; })}, p, 1},
        {"another decoder", {with(Rule(1, 100), [](auto& r) { r.DecoderID = "Dev-A1"; })}, p, 0},
        {"a decoder name alone matches any device", {with(Rule(1, 100), [](auto& r) { r.DecoderName = "Box"; })}, p, 1},
        {"loop",
         {with(Rule(1, 100), [](auto& r) { r.LoopID = 2; }), with(Rule(2, 200), [](auto& r) { r.LoopID = 1; })},
         p,
         2},
        {"channel",
         {with(Rule(1, 100), [](auto& r) { r.ChannelID = 1; }), with(Rule(2, 200), [](auto& r) { r.ChannelID = 2; })},
         p,
         2},
        {"order ID",
         {with(Rule(1, 100), [](auto& r) { r.OrderID = 78; }), with(Rule(2, 200), [](auto& r) { r.OrderID = 77; })},
         p,
         2},
        {"time at both bounds",
         {with(Rule(1, 100), [](auto& r) { r.MinTime = r.MaxTime = Decimal::FromRaw(50000); })},
         p,
         1},
        {"one unit below the lowest", {with(Rule(1, 100), [](auto& r) { r.MinTime = Decimal::FromRaw(50001); })}, p, 0},
        {"one unit above the highest",
         {with(Rule(1, 100), [](auto& r) { r.MaxTime = Decimal::FromRaw(49999); })},
         p,
         0},
        {"no upper bound", {with(Rule(1, 100), [](auto& r) { r.MinTime = Decimal::FromRaw(1); })}, p, 1},
        {"no lower bound", {with(Rule(1, 100), [](auto& r) { r.MaxTime = Decimal::FromRaw(90000); })}, p, 1},
        {"all criteria",
         {with(Rule(1, 100),
               [](auto& r) {
                   r.DecoderID = "DEV-ä1", r.LoopID = 1, r.ChannelID = 2, r.OrderID = 77;
                   r.MinTime = Decimal::FromRaw(40000), r.MaxTime = Decimal::FromRaw(60000);
               })},
         p,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(db().Exec("DELETE FROM timingpointrules"));
        {
            TimingPointRules setup(db(), aug(), clock());
            for (const auto& r : c.rules) ASSERT_TRUE(setup.InsertChange(r));
        }
        TimingPointRules t(db(), aug(), clock());  // loaded from the file, as after an open
        auto hit = t.GetFirstMatchingRules(c.passing);
        ASSERT_TRUE(hit) << hit.error().Text();
        EXPECT_EQ(*hit ? (*hit)->ID : 0, c.want);
    }
}

TEST_F(TimingPointRulesTest, NewRulesGoAfterTheLast) {
    TimingPointRules t(db(), aug(), clock());
    EXPECT_EQ(*t.InsertChange(Rule(0, 0)), 1);
    EXPECT_EQ(*t.InsertChange(Rule(0, -5)), 2);
    ASSERT_TRUE(t.InsertChange(Rule(9, 250)));
    ASSERT_TRUE(t.InsertChange(Rule(8, -40)));  // below 0 too
    EXPECT_THAT(Listed(t.Get()), ElementsAre("1:100:Finish", "2:200:Finish", "9:250:Finish", "8:350:Finish"));
    EXPECT_EQ(InFile(), Listed(t.Get()));
}

TEST_F(TimingPointRulesTest, RenamesAndDeletesFollowTheTimingPointInAnyCase) {
    TimingPointRules t(db(), aug(), clock());
    for (auto r : {Rule(1, 300, "Finish"), Rule(2, 100, "FINISH"), Rule(3, 200, "Start"), Rule(4, 400, "finish")})
        ASSERT_TRUE(t.InsertChange(r));
    ASSERT_TRUE(t.OnTimingPointRenamed("Finish", "Goal"));
    const std::vector<std::string> renamed = {"2:100:Goal", "3:200:Start", "1:300:Goal", "4:400:Goal"};
    EXPECT_EQ(Listed(t.Get()), renamed);
    EXPECT_EQ(InFile(), renamed);

    // The second rule's delete fails: the first stays deleted, the rest stay.
    db().failDeleteOf = 1;
    auto r = t.OnTimingPointDeleted("GOAL");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "disk full");
    EXPECT_THAT(Listed(t.Get()), ElementsAre("3:200:Start", "1:300:Goal", "4:400:Goal"));
    EXPECT_EQ(InFile(), Listed(t.Get()));

    db().failDeleteOf = 0;
    ASSERT_TRUE(t.OnTimingPointDeleted("goal"));
    EXPECT_THAT(Listed(t.Get()), ElementsAre("3:200:Start"));
    EXPECT_EQ(InFile(), Listed(t.Get()));
    ASSERT_TRUE(t.OnTimingPointDeleted("Nowhere"));
}

TEST_F(TimingPointRulesTest, MissingRulesAndFailedLoads) {
    TimingPointRules t(db(), aug(), clock());
    auto get = t.GetByID(4);
    ASSERT_FALSE(get);
    EXPECT_EQ(get.error().Text(), "timing point rule 4 not found");
    EXPECT_EQ(errors::No(get.error()), -404);
    auto del = t.Delete(4);
    ASSERT_FALSE(del);
    EXPECT_EQ(errors::No(del.error()), -400);

    db().failLoad = true;
    TimingPointRules broken(db(), aug(), clock());
    auto hit = broken.GetFirstMatchingRules(Passing("D", 1, 1, 1, 1));
    ASSERT_FALSE(hit);
    EXPECT_EQ(hit.error().Text(), "could not load timing point rules: disk gone");
    db().failLoad = false;
    EXPECT_TRUE(broken.GetFirstMatchingRules(Passing("D", 1, 1, 1, 1)));  // the next use loads again
}

}  // namespace
}  // namespace qelserver::events::memdb::results::timingpointrules
