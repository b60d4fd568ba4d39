// The settings entity over a real store and graph: what a save or delete marks and tells the
// listeners, what it leaves alone, and the store's listeners for results and contests.
#include "qelserver/pkg/events/engine/settings/settings.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib/log/log.h"
#include "lib/testsupport/logcapture.h"
#include "qelserver/pkg/database/sqlite/internal/test_store.h"
#include "qelserver/pkg/events/engine/dependencies/dependencytest/dependencytest.h"
#include "qelserver/pkg/events/memdb/gen/gentest/gentest.h"

namespace qelserver::events::engine::settings {
namespace {

using eventmodel::variant::IsEmpty;
using eventmodel::variant::RString;
using eventmodel::variant::ToString;
using memdb::gen::PartID;
using memdb::gen::PartIDList;

using memdb::gen::gentest::NoParticipants;

// Records every SettingChanged; fails when told to.
struct Recorder final : dependencies::ListenerSettingChanged {
    Result<void> OnSettingChanged(std::string_view name, std::int64_t foreignID) override {
        seen.emplace_back(std::string(name), foreignID);
        if (fail) return std::unexpected(lib::log::errors::New("listener refused"));
        return {};
    }
    std::vector<std::pair<std::string, std::int64_t>> seen;
    bool fail = false;
};

using dependencies::dependencytest::Reader;

class SettingsEntity : public database::sqlite::internal::TestStore {
protected:
    void SetUp() override {
        TestStore::SetUp();
        if (HasFatalFailure()) return;
        auto st = Store::NewSettings(db(), aug, "");
        ASSERT_TRUE(st) << st.error().Text();
        store = std::move(*st);
        settings = std::make_unique<Settings>(*store, &graph);
        reader = std::make_unique<Reader>(settings->EntityID());
        graph.RegisterEntity("Reader", "", *reader);
        graph.Listeners().AddSettingChangedListener(&recorder);
    }
    void TearDown() override {
        graph.Listeners().RemoveSettingChangedListener(&recorder);
        settings.reset();
        store.reset();
        TestStore::TearDown();
    }
    // Returns the reader's updates of one Solve.
    std::vector<PartIDList> solved() {
        reader->updates.clear();
        graph.Solve();
        return reader->updates;
    }
    void save(std::string_view name, std::string_view value, std::int64_t result = 0, std::int64_t contest = 0) {
        auto r = settings->SaveValue(name, RString(std::string(value)), result, contest);
        ASSERT_TRUE(r) << r.error().Text();
    }

    memdb::gen::LogAugmentor aug;
    NoParticipants participants;
    memdb::gen::PartIDs pids{participants};
    fields::Fields registry{aug, pids};
    Dependencies graph{registry, aug};
    std::unique_ptr<Store> store;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<Reader> reader;
    Recorder recorder;
};

TEST_F(SettingsEntity, SaveMarksAllAndReportsTheForeignID) {
    struct Case {
        std::int64_t result, contest, foreignID;
    };
    const std::vector<Case> cases = {{0, 0, 0}, {0, 3, 3}, {5, 3, -5}, {5, 0, -5}, {-2, -1, 0}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string value = "Run " + std::to_string(i);
        SCOPED_TRACE(testing::Message() << "result " << c.result << ", contest " << c.contest);
        recorder.seen.clear();
        solved();
        auto r = settings->SaveValue("List_Title", RString(value), c.result, c.contest);
        ASSERT_TRUE(r) << r.error().Text();
        EXPECT_TRUE(*r);
        EXPECT_EQ(recorder.seen, (std::vector<std::pair<std::string, std::int64_t>>{{"LIST_TITLE", c.foreignID}}));
        EXPECT_EQ(solved(), (std::vector<PartIDList>{{0}}));
        auto v = settings->GetValueExt("List_Title", c.result, c.contest);
        ASSERT_TRUE(v);
        EXPECT_EQ(ToString(*v), value);
    }
}

TEST_F(SettingsEntity, UnchangedSaveAndMissingDeleteDoNothing) {
    save("EventName", "City Run");
    recorder.seen.clear();
    solved();

    auto same = settings->SaveValue("EventName", RString("City Run"), 0, 0);
    ASSERT_TRUE(same) << same.error().Text();
    EXPECT_FALSE(*same);
    auto missing = settings->Delete("NoSuchSetting", 0, 4);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Text(), "setting not found");
    EXPECT_EQ(lib::log::errors::No(missing.error()), -400);

    EXPECT_TRUE(recorder.seen.empty());
    EXPECT_TRUE(solved().empty());
}

TEST_F(SettingsEntity, DeleteMarksAndReports) {
    save("Fee", "12", 0, 7);
    recorder.seen.clear();
    solved();
    auto r = settings->Delete("Fee", 0, 7);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(recorder.seen, (std::vector<std::pair<std::string, std::int64_t>>{{"FEE", 7}}));
    EXPECT_EQ(solved(), (std::vector<PartIDList>{{0}}));
    auto v = settings->GetValueExt("Fee", 0, 7);
    ASSERT_TRUE(v);
    EXPECT_TRUE(IsEmpty(*v));
}

TEST_F(SettingsEntity, ErrorsOfStoreAndListener) {
    // A store that refuses the write: the error, nothing marked, nobody told.
    exec("CREATE TRIGGER refuse BEFORE INSERT ON settings BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto refused = settings->SaveValue("EventName", RString("A"), 0, 0);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(recorder.seen.empty());
    EXPECT_TRUE(solved().empty());
    exec("DROP TRIGGER refuse");

    // A listener that fails: its error comes back, yet the value stays saved and marked.
    recorder.fail = true;
    auto failed = settings->SaveValue("EventName", RString("B"), 0, 0);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().Text().find("listener refused"), std::string::npos) << failed.error().Text();
    EXPECT_EQ(ToString(settings->GetValueNoError("EventName")), "B");
    EXPECT_EQ(solved(), (std::vector<PartIDList>{{0}}));
    auto del = settings->Delete("EventName", 0, 0);
    ASSERT_FALSE(del);
    EXPECT_TRUE(IsEmpty(settings->GetValueNoError("EventName")));
}

// The store's handlers follow results and contests; their moves are no setting changes.
TEST_F(SettingsEntity, ResultAndContestSettingsFollowThroughTheListeners) {
    save("Format", "HH:MM", 4, 0);
    save("Fee", "12", 0, 2);
    save("Fee", "15", 0, 3);
    recorder.seen.clear();
    solved();

    ASSERT_TRUE(graph.Listeners().ResultIDChanged(4, 9));
    EXPECT_TRUE(IsEmpty(*settings->GetValueExt("Format", 4, 0)));
    EXPECT_EQ(ToString(*settings->GetValueExt("Format", 9, 0)), "HH:MM");
    ASSERT_TRUE(graph.Listeners().ResultDeleted(9));
    EXPECT_TRUE(IsEmpty(*settings->GetValueExt("Format", 9, 0)));
    ASSERT_TRUE(graph.Listeners().ContestIDChanged(2, 5));
    EXPECT_EQ(ToString(*settings->GetValueExt("Fee", 0, 5)), "12");
    ASSERT_TRUE(graph.Listeners().ContestDeleted(3));
    EXPECT_TRUE(IsEmpty(*settings->GetValueExt("Fee", 0, 3)));

    EXPECT_TRUE(recorder.seen.empty());
    EXPECT_TRUE(solved().empty());

    // Once the wrapper is gone, its store is no listener any more.
    settings.reset();
    EXPECT_TRUE(graph.Listeners().ContestDeleted(5));
    EXPECT_EQ(ToString(*store->GetValueExt("Fee", 0, 5)), "12");
}

TEST_F(SettingsEntity, WithoutAGraph) {
    auto sink = std::make_shared<lib::testsupport::LogCapture>();
    lib::log::SetDefaultWriter({lib::log::FormatJSON, lib::log::WithOutput(sink)});
    Settings alone(*store, nullptr);
    lib::log::SetDefaultWriter({});
    EXPECT_NE(sink->Text().find("Warning, Dependencies nil, should only happen in testing"), std::string::npos);
    auto r = alone.SaveValue("SpecialDateFormat", RString("dd.mm.yyyy"), 0, 0);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_TRUE(*r);
    EXPECT_TRUE(recorder.seen.empty());
    const fields::Settings& forFields = alone;
    EXPECT_EQ(forFields.LayoutDateFormat(), store->LayoutDateFormat());
    EXPECT_FALSE(forFields.LayoutDateFormat().empty());
}

}  // namespace
}  // namespace qelserver::events::engine::settings
