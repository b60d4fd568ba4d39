// The engine's timing-point rules beside the timing-points entity on one graph: matching through the
// wrapper, and rules following renames and deletes of their timing point made in any letter case.
#include "qelserver/pkg/events/engine/results/timingpointrules/timingpointrules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qelserver/pkg/database/sqlite/internal/test_store.h"
#include "qelserver/pkg/events/engine/timingpoints/timingpoints.h"
#include "qelserver/pkg/events/memdb/gen/gentest/gentest.h"

namespace qelserver::events::engine::results::timingpointrules {
namespace {

using eventmodel::Decimal;
using memdb::gen::PartID;

using memdb::gen::gentest::NoParticipants;

TimingPointRule rule(std::string timingPoint, std::int64_t orderPos, std::string decoder = "") {
    TimingPointRule r;
    r.TimingPoint = std::move(timingPoint);
    r.OrderPos = orderPos;
    r.DecoderID = std::move(decoder);
    return r;
}

class EngineRules : public database::sqlite::internal::TestStore {
protected:
    void SetUp() override {
        TestStore::SetUp();
        if (HasFatalFailure()) return;
        auto st = memdb::settings::Settings::NewSettings(db(), aug, "");
        ASSERT_TRUE(st) << st.error().Text();
        settingsStore = std::move(*st);
        settingsEntity = std::make_unique<settings::Settings>(*settingsStore, &graph);
        pointTable = std::make_unique<timingpoints::Table>(db(), aug);
        points = std::make_unique<timingpoints::TimingPoints>(*pointTable, *settingsEntity, graph);
        ruleTable = std::make_unique<Table>(db(), aug);
        rules = std::make_unique<TimingPointRules>(*ruleTable, graph);
    }
    void TearDown() override {
        rules.reset();
        ruleTable.reset();
        points.reset();
        pointTable.reset();
        settingsEntity.reset();
        settingsStore.reset();
        TestStore::TearDown();
    }
    std::int64_t add(const TimingPointRule& r) {
        auto id = rules->InsertChange(r);
        EXPECT_TRUE(id) << id.error().Text();
        return id.value_or(0);
    }
    void addPoint(std::string name) {
        eventmodel::TimingPoint tp;
        tp.Name = std::move(name);
        auto r = points->InsertChange("", tp);
        ASSERT_TRUE(r) << r.error().Text();
    }
    // "ID:TimingPoint" of every rule in memory and, read afresh, in the file.
    std::vector<std::string> inMemory() {
        std::vector<std::string> out;
        auto all = rules->Get();
        EXPECT_TRUE(all);
        if (all) {
            for (const auto& r : *all) out.push_back(std::to_string(r->ID) + ":" + r->TimingPoint);
        }
        return out;
    }
    std::vector<std::string> inFile() {
        Table fresh(db(), aug);
        std::vector<std::string> out;
        auto all = fresh.Get();
        EXPECT_TRUE(all);
        if (all) {
            for (const auto& r : *all) out.push_back(std::to_string(r->ID) + ":" + r->TimingPoint);
        }
        return out;
    }

    memdb::gen::LogAugmentor aug;
    NoParticipants participants;
    memdb::gen::PartIDs pids{participants};
    fields::Fields registry{aug, pids};
    Dependencies graph{registry, aug};
    std::unique_ptr<memdb::settings::Settings> settingsStore;
    std::unique_ptr<settings::Settings> settingsEntity;
    std::unique_ptr<timingpoints::Table> pointTable;
    std::unique_ptr<timingpoints::TimingPoints> points;
    std::unique_ptr<Table> ruleTable;
    std::unique_ptr<TimingPointRules> rules;
};

TEST_F(EngineRules, FirstMatchingRuleInRuleOrder) {
    TimingPointRule windowed = rule("Window", 50);
    windowed.MinTime = eventmodel::decimal::FromInt(100);
    windowed.MaxTime = eventmodel::decimal::FromInt(200);
    add(windowed);
    add(rule("Second", 100, "box-1"));
    add(rule("First", 100, "BOX-1"));  // same OrderPos, larger ID: tried after "Second"
    TimingPointRule looped = rule("Loop", 90);
    looped.LoopID = 3;
    add(looped);
    add(rule("Any", 500));

    struct Case {
        std::string device;
        std::uint8_t loop;
        std::int64_t seconds;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"Box-1", 0, 150, "Window"},  // the window holds at both ends
        {"Box-1", 0, 200, "Window"}, {"Box-1", 3, 201, "Loop"},
        {"Box-1", 0, 201, "Second"},  // decoder compared without case; equal OrderPos by ID
        {"other", 0, 50, "Any"},      // a rule with no criteria matches every read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        eventmodel::RawData rd;
        rd.Passing.DeviceID = c.device;
        rd.Passing.LoopID = c.loop;
        rd.Time = eventmodel::decimal::FromInt(c.seconds);
        auto hit = rules->GetFirstMatchingRules(rd);
        ASSERT_TRUE(hit) << hit.error().Text();
        ASSERT_TRUE(*hit);
        EXPECT_EQ((*hit)->TimingPoint, c.want);
    }
    auto anyID = inMemory().back();
    auto del = rules->Delete(std::stoll(anyID));
    ASSERT_TRUE(del) << del.error().Text();
    eventmodel::RawData none;
    none.Passing.DeviceID = "other";
    auto miss = rules->GetFirstMatchingRules(none);
    ASSERT_TRUE(miss);
    EXPECT_FALSE(*miss);
}

TEST_F(EngineRules, RulesFollowTheirTimingPointInAnyCase) {
    addPoint("Finish");
    addPoint("Start");
    const auto a = std::to_string(add(rule("FINISH", 0)));
    const auto b = std::to_string(add(rule("finish", 0)));
    const auto c = std::to_string(add(rule("Start", 0)));

    // Only the case changes: still a rename for the rules.
    auto r = points->InsertChange("Finish", [] {
        eventmodel::TimingPoint tp;
        tp.Name = "FiniSH";
        return tp;
    }());
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(inMemory(), (std::vector<std::string>{a + ":FiniSH", b + ":FiniSH", c + ":Start"}));
    EXPECT_EQ(inFile(), inMemory());

    auto d = points->Delete("finish");
    ASSERT_TRUE(d) << d.error().Text();
    EXPECT_EQ(inMemory(), (std::vector<std::string>{c + ":Start"}));
    EXPECT_EQ(inFile(), inMemory());

    auto missing = rules->Delete(999);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Text(), "timing point rule 999 not found");
    EXPECT_EQ(lib::log::errors::No(missing.error()), -400);
}

}  // namespace
}  // namespace qelserver::events::engine::results::timingpointrules
