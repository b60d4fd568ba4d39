// The timing-points entity over a real event file, settings and graph: the switches, what a save or
// delete re-parses and fires (with the stored names), the errors, and the switch settings.
#include "qelserver/pkg/events/engine/timingpoints/timingpoints.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "lib/log/errors/errors.h"
#include "qelserver/pkg/database/sqlite/internal/test_store.h"
#include "qelserver/pkg/events/engine/dependencies/dependencytest/dependencytest.h"
#include "qelserver/pkg/events/memdb/gen/gentest/gentest.h"

namespace qelserver::events::engine::timingpoints {
namespace {

using eventmodel::variant::RString;
using memdb::gen::PartID;
using memdb::gen::PartIDList;

using memdb::gen::gentest::NoParticipants;

// Records the timing-point listeners in order, each with the registry's parsing version at the time.
struct Recorder final : dependencies::ListenerTimingPointAdded,
                        dependencies::ListenerTimingPointChanged,
                        dependencies::ListenerTimingPointRenamed,
                        dependencies::ListenerTimingPointDeleted {
    explicit Recorder(const fields::Fields& registry) : registry(registry) {}
    Result<void> OnTimingPointAdded(const TimingPoint& tp) override { return note("added " + tp.Name); }
    Result<void> OnTimingPointChanged(const TimingPoint& a, const TimingPoint& b) override {
        return note("changed " + a.Name + " " + b.Name + " " + std::to_string(b.OrderPos));
    }
    Result<void> OnTimingPointRenamed(std::string_view a, std::string_view b) override {
        return note("renamed " + std::string(a) + " " + std::string(b));
    }
    Result<void> OnTimingPointDeleted(std::string_view name) override { return note("deleted " + std::string(name)); }
    Result<void> note(std::string what) {
        seen.push_back(std::move(what));
        versions.push_back(registry.ParsingVersion());
        if (fail) return std::unexpected(lib::log::errors::New("listener refused"));
        return {};
    }
    const fields::Fields& registry;
    std::vector<std::string> seen;
    std::vector<std::int64_t> versions;
    bool fail = false;
};

using dependencies::dependencytest::Reader;

TimingPoint point(std::string name, std::int64_t subtractT0 = 0, std::int64_t ignorePS = 0) {
    TimingPoint tp;
    tp.Name = std::move(name);
    tp.SubtractT0 = subtractT0;
    tp.IgnorePS = ignorePS;
    return tp;
}

class TimingPointsEntity : public database::sqlite::internal::TestStore {
protected:
    void SetUp() override {
        TestStore::SetUp();
        if (HasFatalFailure()) return;
        auto st = memdb::settings::Settings::NewSettings(db(), aug, "");
        ASSERT_TRUE(st) << st.error().Text();
        settingsStore = std::move(*st);
        settingsEntity = std::make_unique<settings::Settings>(*settingsStore, &graph);
        table = std::make_unique<Table>(db(), aug);
        tps = std::make_unique<TimingPoints>(*table, *settingsEntity, graph);
        reader = std::make_unique<Reader>(tps->EntityID());
        graph.RegisterEntity("Reader", "", *reader);
        auto& l = graph.Listeners();
        l.AddTimingPointAddedListener(&recorder);
        l.AddTimingPointChangedListener(&recorder);
        l.AddTimingPointRenamedListener(&recorder);
        l.AddTimingPointDeletedListener(&recorder);
    }
    void TearDown() override {
        auto& l = graph.Listeners();
        l.RemoveTimingPointAddedListener(&recorder);
        l.RemoveTimingPointChangedListener(&recorder);
        l.RemoveTimingPointRenamedListener(&recorder);
        l.RemoveTimingPointDeletedListener(&recorder);
        tps.reset();
        table.reset();
        settingsEntity.reset();
        settingsStore.reset();
        TestStore::TearDown();
    }
    void save(std::string_view oldName, const TimingPoint& tp) {
        auto r = tps->InsertChange(oldName, tp);
        ASSERT_TRUE(r) << r.error().Text();
    }
    void setting(std::string_view name, std::string_view value, std::int64_t result = 0) {
        auto r = settingsEntity->SaveValue(name, RString(std::string(value)), result, 0);
        ASSERT_TRUE(r) << r.error().Text();
    }
    // Returns the reader's updates of one Solve.
    std::vector<PartIDList> solved() {
        reader->updates.clear();
        graph.Solve();
        return reader->updates;
    }
    void forget() {
        solved();
        recorder.seen.clear();
        recorder.versions.clear();
    }
    // Returns the names of the file's timing points.
    std::vector<std::string> fileNames() {
        std::vector<std::string> out;
        auto rows = db().TimingPointsLoad();
        EXPECT_TRUE(rows);
        if (rows) {
            for (const auto& tp : *rows) out.push_back(tp->Name);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    memdb::gen::LogAugmentor aug;
    NoParticipants participants;
    memdb::gen::PartIDs pids{participants};
    fields::Fields registry{aug, pids};
    Dependencies graph{registry, aug};
    std::unique_ptr<memdb::settings::Settings> settingsStore;
    std::unique_ptr<settings::Settings> settingsEntity;
    std::unique_ptr<Table> table;
    std::unique_ptr<TimingPoints> tps;
    std::unique_ptr<Reader> reader;
    Recorder recorder{registry};
};

TEST_F(TimingPointsEntity, SwitchesFollowThePointOrTheSetting) {
    save("", point("Own", 1, 1));
    save("", point("Never", 2, 5));
    save("", point("Default", 0, 0));
    struct Case {
        std::string_view name;
        bool settingOn, want;
    };
    const std::vector<Case> cases = {
        {"Own", false, true},    {"OWN", false, true},      {"Never", true, false},  {"Never", false, false},
        {"Default", true, true}, {"Default", false, false}, {"Missing", true, true}, {"Missing", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " with the setting " << c.settingOn);
        setting("TimingSubstractT0", c.settingOn ? "1" : "0");
        setting("TimingIgnorePrestart", c.settingOn ? "true" : "false");
        EXPECT_EQ(tps->SubtractT0(c.name), c.want);
        EXPECT_EQ(tps->IgnorePreStart(c.name), c.want);
    }
    EXPECT_EQ(tps->IgnoreAfterFinishTimeLimit(), 0);
    setting("TimingIgnoreAfterFinishLimit2", "2");
    EXPECT_EQ(tps->IgnoreAfterFinishTimeLimit(), 2);
}

TEST_F(TimingPointsEntity, SavesFireWhatChanged) {
    save("", point("Finish"));
    save("", point("Split"));
    struct Case {
        const char* name;
        std::string oldName, newName;
        std::vector<std::string> seen;
        bool reparsed;
        std::vector<std::string> file;  // afterwards
    };
    const std::vector<Case> cases = {
        {"unknown old name: a new point", "Start", "Start", {"added Start"}, true, {"Finish", "Split", "Start"}},
        {"same name", "Start", "Start", {"changed Start Start 300"}, false, {"Finish", "Split", "Start"}},
        {"empty old name, exact name", "", "Split", {"changed Split Split 200"}, false, {"Finish", "Split", "Start"}},
        {"only the case",
         "Finish",
         "finish",
         {"renamed Finish finish", "changed Finish finish 100"},
         true,
         {"Split", "Start", "finish"}},
        {"empty old name, other case",
         "",
         "SPLIT",
         {"renamed Split SPLIT", "changed Split SPLIT 200"},
         true,
         {"SPLIT", "Start", "finish"}},
        {"old name in other case",
         "START",
         "Goal",
         {"renamed Start Goal", "changed Start Goal 300"},
         true,
         {"Goal", "SPLIT", "finish"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forget();
        const std::int64_t before = registry.ParsingVersion();
        TimingPoint tp = point(c.newName);
        tp.OrderPos = 0;
        if (auto stored = table->GetByName(c.oldName.empty() ? c.newName : c.oldName); stored) {
            tp.OrderPos = (**stored).OrderPos;
        }
        save(c.oldName, tp);
        EXPECT_EQ(recorder.seen, c.seen);
        // The field engine parses again before any listener hears of a new name.
        for (auto v : recorder.versions) EXPECT_EQ(v > before, c.reparsed);
        EXPECT_EQ(registry.ParsingVersion() > before, c.reparsed);
        EXPECT_EQ(fileNames(), c.file);
        // No save marks the entity changed by itself.
        for (const auto& u : solved()) EXPECT_NE(u, PartIDList{0}) << "marked for all";
    }
}

TEST_F(TimingPointsEntity, RefusedSavesAndListenerErrors) {
    save("", point("Finish"));
    save("", point("Split"));
    forget();

    auto empty = tps->InsertChange("Finish", point(""));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().Text(), "name must not be empty");
    EXPECT_EQ(lib::log::errors::No(empty.error()), -400);
    auto taken = tps->InsertChange("Finish", point("split"));
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().Text(), "timing point name existing");
    EXPECT_TRUE(recorder.seen.empty());

    // A failing listener stops the firing; the save stays.
    recorder.fail = true;
    auto failed = tps->InsertChange("Finish", point("Goal"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().Text(), "listener refused");
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"renamed Finish Goal"}));
    EXPECT_EQ(fileNames(), (std::vector<std::string>{"Goal", "Split"}));
}

// Deletes the timing point's raw data from the file by the name it is told, byte for byte.
struct RawDataFiles final : dependencies::ListenerTimingPointDeleted {
    explicit RawDataFiles(database::Connection& db) : db(db) {}
    Result<void> OnTimingPointDeleted(std::string_view name) override {
        return db.RawDataDeleteByTimingPoint(std::string(name));
    }
    database::Connection& db;
};

TEST_F(TimingPointsEntity, DeleteByAnyCaseReachesTheStoredRows) {
    save("", point("Finish"));
    save("", point("Start"));
    exec("INSERT INTO rawdata (TimingPoint, PID, Time) VALUES ('Finish', 1, 10), ('Finish', 2, 20), ('Start', 1, 5)");
    RawDataFiles files(db());
    graph.Listeners().AddTimingPointDeletedListener(&files);
    forget();
    const std::int64_t before = registry.ParsingVersion();

    auto r = tps->Delete("fINISH");
    graph.Listeners().RemoveTimingPointDeletedListener(&files);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"deleted Finish"}));
    EXPECT_GT(recorder.versions.at(0), before);
    EXPECT_EQ(fileNames(), (std::vector<std::string>{"Start"}));
    EXPECT_EQ(count("rawdata"), 1);  // the file rows of "Finish" went with it
    EXPECT_FALSE(table->GetByName("Finish"));

    forget();
    auto missing = tps->Delete("Finish");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Text(), "timing point \"Finish\" not found");
    EXPECT_EQ(lib::log::errors::No(missing.error()), -400);
    EXPECT_TRUE(recorder.seen.empty());
    EXPECT_EQ(registry.ParsingVersion(), before + 1);
}

TEST_F(TimingPointsEntity, SwitchSettingsMarkTheEntity) {
    struct Case {
        std::string_view name;
        std::int64_t result;
        bool marks;
    };
    const std::vector<Case> cases = {
        {"TimingSubstractT0", 0, true},  {"timingignoreprestart", 0, true}, {"TimingIgnoreAfterFinishLimit2", 0, true},
        {"TimingSubstractT0", 4, false},  // a result's own setting
        {"EventName", 0, false},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forget();
        setting(c.name, std::to_string(++round), c.result);
        const auto updates = solved();
        EXPECT_EQ(updates, c.marks ? std::vector<PartIDList>{{0}} : std::vector<PartIDList>{});
    }
}

}  // namespace
}  // namespace qelserver::events::engine::timingpoints
