// The change counters over a real event file: loading with its defaults and wrap, raising, the save
// rule on a test clock, setting, and failures that must not undo a raise.
#include "qelserver/pkg/events/engine/modjobids/modjobids.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qelserver/pkg/database/sqlite/internal/test_store.h"

namespace qelserver::events::engine::modjobids {
namespace {

namespace errors = lib::log::errors;
namespace variant = eventmodel::variant;
using dependencies::Result;

// Keeps what the counters announce; fails when told.
class Probe : public dependencies::ListenerNewModJobID, public dependencies::ListenerSettingChanged {
public:
    Result<void> OnNewMobJobID(std::int64_t general, std::int64_t settings) override {
        seen.push_back(std::to_string(general) + ";" + std::to_string(settings));
        if (fail) return std::unexpected(errors::New("listener failed"));
        return {};
    }
    Result<void> OnSettingChanged(std::string_view name, std::int64_t) override {
        seen.push_back("SettingChanged " + std::string(name));
        return {};
    }
    std::vector<std::string> seen;
    bool fail = false;
};

class Counters : public database::sqlite::internal::TestStore {
protected:
    void SetUp() override {
        TestStore::SetUp();
        if (HasFatalFailure()) return;
        auto st = memdb::settings::Settings::NewSettings(db(), aug, "", clock);
        ASSERT_TRUE(st) << st.error().Text();
        store = std::move(*st);
        listeners.AddNewModJobIDListener(&probe);
        listeners.AddSettingChangedListener(&probe);
    }
    void store_(const char* name, std::int64_t v) { ASSERT_TRUE(store->SaveValue(name, variant::RInt(v), 0, 0)); }
    void forget() {
        (void)store->Delete("ModJobID", 0, 0);
        (void)store->Delete("ModJobIDAllSettings", 0, 0);
    }
    std::unique_ptr<ModJobIDs> load() { return NewModJobIDs(aug, listeners, *store, clock); }
    // The counters as the event file holds them ("" when never written).
    std::string filed() {
        auto g = db().SettingLoad("ModJobID", 0);
        auto s = db().SettingLoad("ModJobIDAllSettings", 0);
        return (g ? g->Value : "") + ";" + (s ? s->Value : "");
    }
    static std::string counters(const ModJobIDs& m) {
        return std::to_string(m.GetMIDGeneral()) + ";" + std::to_string(m.GetMIDSettings()) + ";" +
               std::to_string(m.GetMIDInitial());
    }
    void refuseWrites() {
        exec("CREATE TRIGGER refuse_update BEFORE UPDATE ON settings BEGIN SELECT RAISE(ABORT, 'refused'); END");
        exec("CREATE TRIGGER refuse_insert BEFORE INSERT ON settings BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }

    memdb::gen::LogAugmentor aug;
    memdb::gen::locked::ManualClock clock{1'720'008'000};
    std::unique_ptr<memdb::settings::Settings> store;
    dependencies::Listeners listeners;
    Probe probe;
};

TEST_F(Counters, LoadingDefaultsAndWraps) {
    struct Case {
        std::optional<std::int64_t> general, settings;
        const char* want;  // general;settings;initial
    } cases[] = {
        {std::nullopt, std::nullopt, "0;0;0"},
        {5, std::nullopt, "5;5;5"},
        {5, 0, "5;5;5"},
        {5, -3, "5;5;5"},
        {5, 3, "5;3;5"},
        {2'000'000'000, 9, "2000000000;9;2000000000"},
        {2'000'000'001, 9, "1;1;1"},
    };
    for (const auto& c : cases) {
        forget();
        if (c.general) store_("ModJobID", *c.general);
        if (c.settings) store_("ModJobIDAllSettings", *c.settings);
        EXPECT_EQ(counters(*load()), c.want) << c.want;
    }
    EXPECT_TRUE(probe.seen.empty());  // loading announces nothing
}

TEST_F(Counters, RaisingFollowsTheConfigurationFlag) {
    struct Case {
        bool configChanged;
        const char* want;
    } cases[] = {{false, "1;0;0"}, {true, "1;1;0"}};
    for (const auto& c : cases) {
        forget();  // a new event
        auto m = load();
        EXPECT_EQ(m->IncModJobID(c.configChanged), 1);
        EXPECT_EQ(counters(*m), c.want);
    }
    auto m = load();
    m->SetModJobIDs(7, 3);
    EXPECT_EQ(m->IncModJobID(false), 8);
    EXPECT_EQ(m->IncModJobID(true), 9);
    EXPECT_EQ(m->IncModJobID(false), 10);
    EXPECT_EQ(counters(*m), "10;9;7");
}

TEST_F(Counters, SavesAtTheFirstRaiseThenAtMostEveryTenSeconds) {
    auto m = load();
    EXPECT_EQ(filed(), ";");
    m->IncModJobID(false);  // first raise after loading: always saved
    EXPECT_EQ(filed(), "1;0");
    clock.Advance(std::chrono::seconds(9));
    m->IncModJobID(true);
    clock.Advance(std::chrono::seconds(1));  // exactly 10 s: not yet
    m->IncModJobID(false);
    EXPECT_EQ(filed(), "1;0");
    clock.SetWall(clock.Wall() + std::chrono::milliseconds(1));  // a fraction past 10 s is due
    m->IncModJobID(false);
    EXPECT_EQ(filed(), "4;2");
    m->IncModJobID(false);
    EXPECT_EQ(filed(), "4;2");
    m->SaveModJobIDs();  // as on close
    EXPECT_EQ(filed(), "5;2");

    // Every raise is announced with both counters; the direct writes fire no SettingChanged.
    EXPECT_EQ(probe.seen, (std::vector<std::string>{"1;0", "2;2", "3;2", "4;2", "5;2"}));
    EXPECT_EQ(counters(*load()), "5;2;5");
}

TEST_F(Counters, WrapsOnlyWhenLoadedOrSet) {
    auto m = load();
    m->SetModJobIDs(2'000'000'000, 0);
    EXPECT_EQ(m->IncModJobID(false), 2'000'000'001);  // no wrap while open
    EXPECT_EQ(filed(), "2000000001;2000000000");
    EXPECT_EQ(counters(*load()), "1;1;1");

    struct Case {
        std::int64_t general, settings;
        const char* want;
    } cases[] = {{5, 0, "5;5;5"}, {5, -1, "5;5;5"}, {5, 2, "5;2;5"}, {2'000'000'001, 7, "1;1;1"}};
    for (const auto& c : cases) {
        const auto before = probe.seen.size();
        m->SetModJobIDs(c.general, c.settings);
        EXPECT_EQ(counters(*m), c.want) << c.want;
        EXPECT_EQ(probe.seen.size(), before);  // setting announces nothing
    }
    EXPECT_EQ(filed(), "2000000001;2000000000");  // and saves nothing
}

TEST_F(Counters, FailuresAreLoggedAndTheRaiseStands) {
    auto m = load();
    probe.fail = true;
    EXPECT_EQ(m->IncModJobID(false), 1);
    EXPECT_EQ(m->GetMIDGeneral(), 1);
    probe.fail = false;

    // A failed save is not retried before the interval has passed; then it writes the current counters.
    refuseWrites();
    clock.Advance(std::chrono::seconds(11));
    EXPECT_EQ(m->IncModJobID(true), 2);
    exec("DROP TRIGGER refuse_update");
    exec("DROP TRIGGER refuse_insert");
    m->IncModJobID(false);
    EXPECT_EQ(filed(), "1;0");
    clock.Advance(std::chrono::seconds(11));
    m->IncModJobID(false);
    EXPECT_EQ(filed(), "4;2");
}

}  // namespace
}  // namespace qelserver::events::engine::modjobids
