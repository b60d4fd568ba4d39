// Triggers on a real event file: definitions, matching, every message form byte for byte, the queue after a
// write job, exporter messages with the tracking line, and delayed delivery on a clock the test moves.
#include "qelserver/pkg/events/engine/triggers/triggers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "eventmodel/datetime/datetime.h"
#include "eventmodel/variant/lists/lists.h"
#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/database/sqlite/internal/test_store.h"
#include "qelserver/pkg/events/engine/fields/expressions/expressions.h"
#include "qelserver/pkg/events/engine/fields/valuefields/valuefields.h"
#include "qelserver/pkg/events/engine/triggers/internal/messages.h"

namespace qelserver::events::engine::triggers {
namespace {

using namespace std::chrono_literals;
namespace lists = eventmodel::variant::lists;
namespace variant = eventmodel::variant;
namespace decimal = eventmodel::decimal;
using eventmodel::RawData;
using eventmodel::TriggerSettings;
using eventmodel::TriggerType;
using variant::Variant;

testing::AssertionResult eventually(const std::function<bool()>& check) {
    return lib::testsupport::WaitUntil(check, "the scheduler's task");
}

// Keeps every pushed message.
class Recorder final : public TriggerSender, public Overflowing {
public:
    void SendTrigger(TriggerResult m) override {
        std::lock_guard lock(mu_);
        got_.push_back(std::move(m));
        batches_.push_back(1);
    }
    void SendTriggers(std::span<TriggerResult> ms) override {
        std::lock_guard lock(mu_);
        for (auto& m : ms) got_.push_back(std::move(m));
        batches_.push_back(ms.size());
    }
    std::vector<TriggerResult> Got() {
        std::lock_guard lock(mu_);
        return got_;
    }
    // Returns the number of messages of each hand-over.
    std::vector<std::size_t> Batches() {
        std::lock_guard lock(mu_);
        return batches_;
    }
    std::vector<std::string> Bodies() {
        std::vector<std::string> out;
        for (const auto& m : Got()) out.push_back(m.Data);
        return out;
    }

    // What the connection has waiting, as the test sets it, and the reasons it was told to end.
    std::size_t Unsent() const override { return unsent.load(); }
    void Overflow(std::string_view why) override {
        std::lock_guard lock(mu_);
        overflows_.emplace_back(why);
    }
    std::vector<std::string> Overflows() {
        std::lock_guard lock(mu_);
        return overflows_;
    }
    std::atomic<std::size_t> unsent{0};

private:
    std::mutex mu_;
    std::vector<TriggerResult> got_;
    std::vector<std::size_t> batches_;
    std::vector<std::string> overflows_;
};

// How often the field "Counted" was evaluated.
std::atomic<int> countedEvaluations{0};

// Moves only when told to.
class TestClock final : public SchedulerClock {
public:
    TimePoint Now() const override { return TimePoint(std::chrono::nanoseconds(now_.load())); }
    bool WaitUntil(TimePoint deadline, std::stop_token stop) const override {
        while (Now() < deadline) {
            if (stop.stop_requested()) return false;
            std::this_thread::sleep_for(100us);
        }
        return !stop.stop_requested();
    }
    void Advance(std::chrono::nanoseconds d) { now_ += d.count(); }

private:
    std::atomic<std::int64_t> now_{1'000'000'000};
};

// A field computed from the handle.
class Computed final : public fields::LeafField {
public:
    explicit Computed(std::function<Variant(PartID, const memdb::gen::GetValueEnv*)> fn) : fn_(std::move(fn)) {}
    fields::FieldPtr Copy() const override { return std::make_shared<Computed>(fn_); }
    fields::RListPtr GetValueMulti(const memdb::gen::PartIDList& pids, memdb::gen::GetValueEnv* env) const override {
        auto out = lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
        for (std::size_t i = 0; i < pids.size(); ++i) out->Values()[i] = fn_(pids[i], env);
        return out;
    }
    std::string ToString(bool, int) const override { return "computed"; }

private:
    std::function<Variant(PartID, const memdb::gen::GetValueEnv*)> fn_;
};

// The names the tests read, each answered from the handle (handle 0 gives empty values).
class TestFields final : public fields::Handler {
public:
    fields::FieldPtr GetField(std::string_view text, fields::IsFieldMode, fields::GetFieldEnv*) const override {
        using Fn = std::function<Variant(PartID)>;
        static const std::map<std::string, Fn, std::less<>> kNames = {
            {"Bib", Fn([](PartID p) { return variant::RInt(100 + p); })},
            {"Contest", Fn([](PartID p) { return variant::RInt(p % 2 == 0 ? 2 : 1); })},
            {"Name", Fn([](PartID p) { return variant::RString("P\"" + std::to_string(p) + "<"); })},
            {"TIME3.DECIMAL", Fn([](PartID) { return variant::RDecimal(Decimal::FromRaw(37255000)); })},
            {"TIME3.TEXT", Fn([](PartID) { return variant::RString("1:02:05,5"); })},
            {"CONTEST.TIMEFORMAT", Fn([](PartID) { return variant::RString("hh:mm:ss"); })},
            {"Lap 1.DECIMAL", Fn([](PartID) { return variant::RDecimal(decimal::FromInt(600)); })},
            {"Lap 1", Fn([](PartID) { return variant::RString("10:00"); })},
            {"T0", Fn([](PartID p) { return p == 4 ? variant::RInt(172800) : variant::RInt(0); })},
            {"Contest.DateX.UTC",
             Fn([](PartID) { return variant::RDateTime(*eventmodel::datetime::Parse("2024-05-14T22:00:00Z")); })},
        };
        if (text == "Counted") {
            return std::make_shared<Computed>([](PartID, const memdb::gen::GetValueEnv*) {
                ++countedEvaluations;
                return variant::RBool(true);
            });
        }
        if (text == "RawTP") {  // the passing being processed
            return std::make_shared<Computed>([](PartID, const memdb::gen::GetValueEnv* env) {
                return env && env->CurrentRawDataEntry ? variant::RString(env->CurrentRawDataEntry->TimingPoint)
                                                       : Variant{};
            });
        }
        const auto it = kNames.find(text);
        if (it == kNames.end()) return nullptr;
        Fn fn = it->second;
        return std::make_shared<Computed>(
            [fn](PartID p, const memdb::gen::GetValueEnv*) { return p == 0 ? Variant{} : fn(p); });
    }
};

// Bib 100 + handle, participant ID 1000 + handle.
class Participants final : public memdb::gen::Participants {
public:
    memdb::gen::Result<std::int64_t> BibByPID(PartID p) override { return 100 + p; }
    memdb::gen::Result<std::int64_t> IDByPID(PartID p) override { return 1000 + p; }
};

// Split "Lap 1" at 600 s for every participant.
class Splits final : public SplitNames {
public:
    std::string GetSplitNameByRawDataTime(PartID, Decimal time) override {
        return time == decimal::FromInt(600) ? "Lap 1" : "";
    }
};

class TriggersTest : public database::sqlite::internal::TestStore {
protected:
    void SetUp() override {
        TestStore::SetUp();
        if (HasFatalFailure()) return;
        auto st = memdb::settings::Settings::NewSettings(db(), aug, "");
        ASSERT_TRUE(st) << st.error().Text();
        store = std::move(*st);
        settings = std::make_unique<settings::Settings>(*store, &graph);
        registry.AddHandler(std::make_shared<fields::valuefields::ValueFields>(), fields::IsFieldMode::kAll, false);
        registry.AddHandler(std::make_shared<TestFields>(), fields::IsFieldMode::kAll, false);
        registry.AddHandler(fields::expressions::NewExpressions(registry, nullptr, nullptr), fields::IsFieldMode::kAll,
                            true);
        exporters = std::make_unique<memdb::exporters::Exporters>(db(), aug);
        timingPoints = std::make_unique<memdb::timingpoints::TimingPoints>(db(), aug);
        triggers = std::make_unique<Triggers>(registry, partIDs, graph, aug, splits, *exporters, *timingPoints,
                                              *settings, clock);
    }
    void TearDown() override {
        triggers.reset();
        settings.reset();
        TestStore::TearDown();
    }

    std::int64_t create(TriggerType type, std::vector<std::string> returnFields = {}, std::string filter = "",
                        std::int64_t connection = 1, const std::shared_ptr<Recorder>& to = nullptr) {
        TriggerSettings d;
        d.TriggerType = type;
        d.ReturnFields = std::move(returnFields);  // [] and absent mean the same
        d.Filter = std::move(filter);
        return triggers->Create(d, connection, to ? to : sent).value();
    }
    std::int64_t create(const TriggerSettings& d) { return triggers->Create(d, 1, sent).value(); }

    static RawData passing(std::int64_t id, std::string tp, Decimal time) {
        RawData rd;
        rd.ID = id;
        rd.TimingPoint = std::move(tp);
        rd.Time = time;
        rd.Result = 3;
        return rd;
    }

    memdb::gen::LogAugmentor aug;
    Participants participants;
    memdb::gen::PartIDs partIDs{participants};
    fields::Fields registry{aug, partIDs};
    dependencies::Dependencies graph{registry, aug};
    std::unique_ptr<memdb::settings::Settings> store;
    std::unique_ptr<settings::Settings> settings;
    std::unique_ptr<memdb::exporters::Exporters> exporters;
    std::unique_ptr<memdb::timingpoints::TimingPoints> timingPoints;
    Splits splits;
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    std::shared_ptr<Recorder> sent = std::make_shared<Recorder>();
    std::unique_ptr<Triggers> triggers;
};

// ---- definitions ----

TEST_F(TriggersTest, DefinitionsByConnection) {
    const auto a = create(TriggerType::kNewParticipant, {}, "", 1);
    const auto b = create(TriggerType::kNewParticipant, {}, "", 2);
    const auto c = create(TriggerType::kNewParticipant, {}, "", 1);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(c, 3);
    EXPECT_EQ(triggers->GetByID(1, b), nullptr) << "the connection must match too";
    ASSERT_NE(triggers->GetByID(2, b), nullptr);

    TriggerSettings changed;
    changed.TriggerType = TriggerType::kNewParticipant;
    changed.Filter = "[Bib]>101";
    ASSERT_TRUE(triggers->Update(b, changed)) << "whatever the connection";
    EXPECT_EQ(triggers->GetByID(2, b)->Settings().Filter, "[Bib]>101");
    const auto missing = triggers->Update(99, changed);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Text(), "trigger not found");
    EXPECT_EQ(lib::log::errors::No(missing.error()), -400);

    triggers->Delete(2, a);  // not that connection's: nothing
    EXPECT_EQ(triggers->Get().size(), 3u);
    const TriggerPtr held = triggers->GetByID(1, a);
    held->ReplayCount = 7;
    triggers->Delete(1, 0);  // all of connection 1
    ASSERT_EQ(triggers->Get().size(), 1u);
    EXPECT_EQ(triggers->Get()[0]->ID(), b);
    EXPECT_EQ(held->ReplayCount.load(), 0) << "a running replay stops";
    triggers->ConnectionClosed(2);
    EXPECT_TRUE(triggers->Get().empty());
    EXPECT_EQ(create(TriggerType::kNewParticipant), 4) << "IDs are not reused";
}

TEST_F(TriggersTest, HandOverKeepsTheReceiversCount) {
    create(TriggerType::kNewParticipant, {"Bib"});
    create(TriggerType::kNewParticipant, {"Bib"});
    Triggers other(registry, partIDs, graph, aug, splits, *exporters, *timingPoints, *settings, clock);
    other.Set(triggers->Get());
    triggers->Set({});
    EXPECT_EQ(other.Create(TriggerSettings{}, 1, sent).value(), 1) << "the receiving engine counts on its own";
    other.NewParticipant(5, 9);
    ASSERT_EQ(sent->Got().size(), 2u);
    EXPECT_EQ(sent->Got()[0].Data, "[105]");
}

// A connection at its limit is refused with a clear error, others are not; a deletion makes room, and
// a list handed over counts what it received.
TEST_F(TriggersTest, TriggersPerConnectionAreLimited) {
    for (std::size_t i = 0; i < kMostTriggersPerConnection; ++i) create(TriggerType::kNewRawData);
    const auto refused = triggers->Create(TriggerSettings{}, 1, sent);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Text(), "too many triggers on this connection (at most 1000)");
    EXPECT_EQ(lib::log::errors::No(refused.error()), -400);
    EXPECT_EQ(triggers->Get().size(), kMostTriggersPerConnection);
    EXPECT_TRUE(triggers->Create(TriggerSettings{}, 2, sent)) << "another connection";

    triggers->Delete(1, triggers->Get().front()->ID());
    EXPECT_TRUE(triggers->Create(TriggerSettings{}, 1, sent)) << "room made by a deletion";
    EXPECT_FALSE(triggers->Create(TriggerSettings{}, 1, sent));

    Triggers other(registry, partIDs, graph, aug, splits, *exporters, *timingPoints, *settings, clock);
    other.Set(triggers->Get());
    triggers->Set({});
    EXPECT_FALSE(other.Create(TriggerSettings{}, 1, sent)) << "the receiver counts the handed-over";
    EXPECT_TRUE(triggers->Create(TriggerSettings{}, 1, sent)) << "the giver counts none";
    other.ConnectionClosed(1);
    EXPECT_TRUE(other.Create(TriggerSettings{}, 1, sent));
}

// The connections of an event together hold a bounded number of triggers, with a clear error past it.
TEST_F(TriggersTest, TriggersPerEventAreLimited) {
    constexpr std::int64_t kFull = std::int64_t(kMostTriggersPerEvent / kMostTriggersPerConnection);
    for (std::int64_t conn = 1; conn <= kFull; ++conn) {
        for (std::size_t i = 0; i < kMostTriggersPerConnection; ++i) create(TriggerType::kNewRawData, {}, "", conn);
    }
    const auto refused = triggers->Create(TriggerSettings{}, kFull + 1, sent);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Text(), "too many triggers in this event (at most 4000)");
    EXPECT_EQ(lib::log::errors::No(refused.error()), -400);
    triggers->ConnectionClosed(1);
    EXPECT_TRUE(triggers->Create(TriggerSettings{}, kFull + 1, sent)) << "room made by a closed connection";
}

// Triggers of one definition get the message built once, each with its own ID, in the list's order;
// an update makes a trigger's definition its own again.
TEST_F(TriggersTest, TriggersOfOneDefinitionShareTheirMessage) {
    const std::vector<std::int64_t> ids = {
        create(TriggerType::kNewParticipant, {"Bib"}, "Counted", 1),
        create(TriggerType::kNewParticipant, {"Name"}, "Counted", 1),
        create(TriggerType::kNewParticipant, {"Bib"}, "Counted", 2),
        create(TriggerType::kNewParticipant, {"Bib"}, "Counted", 1),
    };
    countedEvaluations = 0;
    triggers->NewParticipant(5, 9);
    EXPECT_EQ(countedEvaluations.load(), 2) << "once per definition";
    std::vector<std::int64_t> got;
    for (const auto& m : sent->Got()) got.push_back(m.TriggerID);
    EXPECT_EQ(got, ids);
    EXPECT_EQ(sent->Bodies(), (std::vector<std::string>{"[105]", R"(["P\"5\u003c"])", "[105]", "[105]"}));
    for (const auto& m : sent->Got()) EXPECT_EQ(m.ModJobID, 9);

    TriggerSettings changed;
    changed.TriggerType = TriggerType::kNewParticipant;
    changed.Filter = "Counted";
    changed.ReturnFields = std::vector<std::string>{"Name"};
    ASSERT_TRUE(triggers->Update(ids[0], changed));
    countedEvaluations = 0;
    triggers->NewParticipant(6, 10);
    EXPECT_EQ(countedEvaluations.load(), 2);
    const auto all = sent->Got();
    ASSERT_EQ(all.size(), 8u);
    EXPECT_EQ(all[4].Data, all[5].Data) << "the updated one shares the other's definition now";
    EXPECT_EQ(all[6].Data, "[106]");
}

// What waits for the connections of an event together is bounded: past it the ones holding most are
// told to end until the rest is within the bound; one that reads, or one connection alone, is not.
TEST_F(TriggersTest, MessagesWaitingForAnEventsConnectionsAreBounded) {
    auto a = std::make_shared<Recorder>(), b = std::make_shared<Recorder>(), reader = std::make_shared<Recorder>();
    create(TriggerType::kNewChangeCounter, {}, "", 1, a);
    a->unsent = kMostQueuedPerEvent + 1;
    triggers->NewMobJobID(1, 1);
    EXPECT_TRUE(a->Overflows().empty()) << "a connection alone keeps to its own bound";

    create(TriggerType::kNewChangeCounter, {}, "", 2, b);
    create(TriggerType::kNewChangeCounter, {}, "", 3, reader);
    a->unsent = kMostQueuedPerEvent / 2 - kLeastQueuedToEnd;
    b->unsent = kMostQueuedPerEvent / 2 - kLeastQueuedToEnd;
    reader->unsent = kLeastQueuedToEnd - 1;
    triggers->NewMobJobID(2, 2);
    EXPECT_TRUE(a->Overflows().empty() && b->Overflows().empty()) << "within the bound";

    b->unsent = kMostQueuedPerEvent / 2 + kLeastQueuedToEnd;
    triggers->NewMobJobID(3, 3);
    EXPECT_TRUE(a->Overflows().empty());
    ASSERT_EQ(b->Overflows().size(), 1u) << "the one holding most";
    EXPECT_TRUE(b->Overflows()[0].ends_with(
        ", more than 67108864, " + std::to_string(kMostQueuedPerEvent / 2 + kLeastQueuedToEnd) + " of them for it"))
        << b->Overflows()[0];
    EXPECT_TRUE(reader->Overflows().empty());
    EXPECT_EQ(reader->Got().size(), 2u) << "its messages all sent";
}

// A connection's deletions are one line with their count; its definitions past the first few are
// logged only so.
TEST_F(TriggersTest, AClosingConnectionLogsItsDeletionsInOneLine) {
    lib::testsupport::CapturedLog log;
    for (int i = 0; i < 50; ++i) create(TriggerType::kNewRawData, {}, "", 7);
    const std::int64_t single = create(TriggerType::kNewRawData, {}, "", 8);
    EXPECT_EQ(log.sink->Count("Trigger defined, ID: "), kLoggedDefinitionsPerConnection + 1);
    EXPECT_EQ(log.sink->Count("further definitions"), 1u);
    triggers->Delete(8, single);
    EXPECT_EQ(log.sink->Count("Trigger deleted, ID " + std::to_string(single)), 1u);
    triggers->ConnectionClosed(7);
    EXPECT_EQ(log.sink->Count("Trigger deleted"), 1u);
    EXPECT_EQ(log.sink->Count("Triggers deleted, Count: 50, IDs 1 to 50, Connection: 7"), 1u) << log.sink->Text();
    EXPECT_TRUE(triggers->Get().empty());
}

TEST_F(TriggersTest, GetIsACopyWhileOthersChangeTheList) {
    std::atomic<bool> done{false};
    lib::testsupport::Threads threads;
    threads.Start([&](std::stop_token st) {
        for (int i = 0; i < 300 && !st.stop_requested(); ++i) triggers->Delete(1, create(TriggerType::kNewParticipant));
        done = true;
    });
    while (!done) {
        for (const TriggerPtr& t : triggers->Get()) EXPECT_EQ(t->ConnectionID(), 1);
    }
    threads.StopAndJoin();
}

// ---- matching ----

TEST_F(TriggersTest, NewTimeMatching) {
    TriggerSettings d;
    d.TriggerType = TriggerType::kNewTime;
    d.ResultID = std::vector<std::int64_t>{3, 2};
    d.Filter = "[InsertResult]=2";
    create(d);
    d.Filter.clear();
    d.ResultID = std::vector<std::int64_t>{3};
    d.PID = std::vector<std::int64_t>{1005};
    create(d);
    d.PID.reset();
    d.ContestID = std::vector<std::int64_t>{2};
    create(d);

    triggers->NewTime(5, 4, 1);                              // result 4: none
    triggers->NewTime(5, 3, 2);                              // filter 3=2 fails; PID 1005 passes; contest 1 fails
    triggers->NewTime(5, 2, 3);                              // filter passes
    triggers->NewTime(6, 3, 4);                              // contest 2 passes
    std::vector<std::pair<std::int64_t, std::int64_t>> got;  // trigger, counter
    for (const auto& m : sent->Got()) got.emplace_back(m.TriggerID, m.ModJobID);
    EXPECT_EQ(got, (std::vector<std::pair<std::int64_t, std::int64_t>>{{2, 2}, {1, 3}, {3, 4}}));
    const TriggerResult first = sent->Got()[0];
    EXPECT_EQ(first, (TriggerResult{.TriggerID = 2, .Result = 3, .Bib = 105, .ID = 1005, .Data = "[]", .ModJobID = 2}));
}

TEST_F(TriggersTest, RawDataWithoutParticipant) {
    TriggerSettings d;
    d.TriggerType = TriggerType::kNewRawDataFields;
    d.PID = std::vector<std::int64_t>{1005};
    create(d);
    d.PID.reset();
    create(d);
    triggers->NewRawData(0, passing(9, "Finish", decimal::FromInt(60)), true, 4);
    ASSERT_EQ(sent->Got().size(), 1u);
    EXPECT_EQ(sent->Got()[0], (TriggerResult{.TriggerID = 2, .RawDataID = 9, .Data = "[]", .ModJobID = 4}));
}

TEST(MatchRawData, Lists) {
    RawData rd;
    rd.TimingPoint = "Finish";
    rd.Result = 5;
    rd.Passing.DeviceID = "D1";
    rd.Passing.Transponder = "abc";
    rd.Passing.StatusFlags = 64 | 2;
    rd.Passing.LoopID = 3;
    const auto tp = [](std::vector<std::string> v) {
        eventmodel::RawDataFilter f;
        f.TimingPoint = std::move(v);
        return f;
    };
    const auto flags = [](std::vector<std::int64_t> v) {
        eventmodel::RawDataFilter f;
        f.StatusFlags = std::move(v);
        return f;
    };
    eventmodel::RawDataFilter device, transponder, loop, marker, unused;
    device.DeviceID = std::vector<std::string>{"x", "d1"};
    transponder.Transponder = std::vector<std::string>{"ABC"};
    loop.LoopID = std::vector<std::uint8_t>{4};
    marker.IsMarker = std::vector<bool>{true};
    unused.Result = std::vector<std::int64_t>{77};  // not looked at by triggers
    unused.MinTime = decimal::FromInt(99999);
    const struct {
        const char* name;
        eventmodel::RawDataFilter f;
        bool want;
    } cases[] = {
        {"name any case, then number", tp({"FINISH", "5"}), true},
        {"number first", tp({"5", "Start"}), true},
        {"number is the result ID", tp({"Start", "+5"}), true},
        {"number of another result", tp({"Start", "4"}), false},
        {"device ignoring case", device, true},
        {"transponder ignoring case", transponder, true},
        {"loop by value", loop, false},
        {"status class 1 (bit 6)", flags({1}), true},
        {"status class 3 (bits 0-2)", flags({3}), true},
        {"status class 2 and 4", flags({2, 4}), false},
        {"status class unknown", flags({9}), false},
        {"marker", marker, false},
        {"lists triggers do not use", unused, true},
    };
    for (const auto& c : cases) EXPECT_EQ(internal::MatchRawData(c.f, rd), c.want) << c.name;
}

// ---- message forms ----

TEST_F(TriggersTest, RawDataArray) {
    create(TriggerType::kNewRawData);
    create(TriggerType::kNewRawData, {"Bib", "inserttime", "insertresult", "inserttimetext", "RawTP"});
    RawData rd = passing(12, "Fin\"ish<", Decimal::FromRaw(37255000));
    rd.Passing = eventmodel::Passing{.Transponder = "T&1",
                                     .Hits = 4,
                                     .RSSI = -61,
                                     .Battery = Decimal::FromRaw(31000),
                                     .Temperature = 21,
                                     .WakeupCounter = 8,
                                     .LoopID = 2,
                                     .Channel = 3,
                                     .StatusFlags = 64,
                                     .DeviceID = "D1",
                                     .DeviceName = "Box 1",
                                     .OrderID = 17,
                                     .Port = 2};
    rd.Passing.Position.Latitude = 0.00001;
    rd.Passing.Position.Longitude = 1234567;
    rd.Invalid = true;
    triggers->NewRawData(5, rd, true, 8);
    const auto bodies = sent->Bodies();
    const std::string head =
        R"([12,"Fin\"ish\u003c",105,3725.5,3,"D1","Box 1",4,-61,2,3,17,8,3.1,21,64,true,"T\u00261",1e-05,1.234567e+06,2)";
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0], head + "]");
    EXPECT_EQ(bodies[1], head + R"(,105,3725.5,0,"01:02:05","Fin\"ish\u003c"])");
    EXPECT_EQ(sent->Got()[1].RawDataID, 12);
}

TEST_F(TriggersTest, ResultStringsPerSource) {
    const std::vector<std::string> rf = {"Name",         "inserttime",      "inserttimetext",
                                         "insertresult", "insertsplitname", "Nope"};
    create(TriggerType::kNewTime, rf);
    create(TriggerType::kNewParticipant, rf);
    create(TriggerType::kNewRawDataFields);
    create(TriggerType::kNewRawDataAtSplit, rf);
    triggers->NewTime(5, 3, 1);
    triggers->NewParticipant(5, 2);
    triggers->NewRawData(5, passing(7, "Lap", decimal::FromInt(600)), true, 3);
    triggers->NewRawData(0, passing(8, "Lap", decimal::FromInt(600)), true, 4);
    const auto got = sent->Got();
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0].Data, R"(["P\"5\u003c",3725.5,"1:02:05,5",3,"",null])");
    EXPECT_EQ(got[1].Data, R"(["P\"5\u003c",null,null,0,"",null])");
    EXPECT_EQ(got[2].Data, "[]");
    EXPECT_EQ(got[3], (TriggerResult{.TriggerID = 4,
                                     .RawDataID = 7,
                                     .SplitName = "Lap 1",
                                     .Bib = 105,
                                     .ID = 1005,
                                     .Data = R"(["P\"5\u003c",600,"10:00",0,"Lap 1",null])",
                                     .ModJobID = 3}));
    EXPECT_EQ(got[4].TriggerID, 3);
    EXPECT_EQ(got[5].TriggerID, 4) << "without a split list no participant is needed";
    EXPECT_EQ(got[5].Data, R"([null,null,null,0,"Lap 1",null])");
}

TEST_F(TriggersTest, SplitPassingOnlyLiveAndNamed) {
    TriggerSettings d;
    d.TriggerType = TriggerType::kNewRawDataAtSplit;
    d.SplitName = std::vector<std::string>{"<ALL>"};
    create(d);
    d.SplitName = std::vector<std::string>{"lap 1"};  // case counts
    create(d);
    triggers->NewRawData(5, passing(1, "Lap", decimal::FromInt(600)), false, 1);  // a replay
    triggers->NewRawData(5, passing(2, "Lap", decimal::FromInt(601)), true, 2);   // no split there
    triggers->NewRawData(5, passing(3, "Lap", decimal::FromInt(600)), true, 3);
    triggers->NewRawData(0, passing(4, "Lap", decimal::FromInt(600)), true, 4);  // no participant
    ASSERT_EQ(sent->Got().size(), 1u);
    EXPECT_EQ(sent->Got()[0].TriggerID, 1);
    EXPECT_EQ(sent->Got()[0].RawDataID, 3);
}

TEST_F(TriggersTest, RawDataWithFields) {
    create(TriggerType::kNewRawDataWithFields);
    create(TriggerType::kNewRawDataWithFields, {"Bib", "Nope", "inserttime"});
    RawData rd = passing(3, "Start", decimal::FromInt(5));
    rd.PID = 1005;
    triggers->NewRawData(5, rd, true, 1);
    const auto bodies = sent->Bodies();
    ASSERT_EQ(bodies.size(), 2u);
    eventmodel::RawDataWithAdditionalFields want;
    static_cast<RawData&>(want) = rd;
    want.Bib = 105;
    EXPECT_EQ(bodies[0], eventmodel::record::ToJSON(want));
    EXPECT_EQ(bodies[0].find("\"Fields\""), std::string::npos);
    want.Fields.emplace();
    (*want.Fields)["Bib"] = eventmodel::record::RawJSON::Int(105);
    (*want.Fields)["inserttime"] = eventmodel::record::RawJSON{"5"};
    EXPECT_EQ(bodies[1], eventmodel::record::ToJSON(want));
    EXPECT_NE(bodies[1].find(R"("Bib":105,"Fields":{"Bib":105,"inserttime":5}})"), std::string::npos) << bodies[1];
}

TEST_F(TriggersTest, ChatAndSettingValues) {
    create(TriggerType::kNewChatMessage);
    TriggerSettings d;
    d.TriggerType = TriggerType::kSettingChanged;
    d.SettingNames = std::vector<std::string>{"Other", "eventname", "utcOffset"};
    create(d);
    ASSERT_TRUE(settings->SaveValue("EventName", variant::RString("Run <1>"), 0, 0));
    triggers->NewChatMessage({.i = 4, .u = "Anna", .d = "2024-05-17T10:20:30+0200", .m = "hi & bye"});
    triggers->NewSettingValue("EventName", 0, 5);
    triggers->NewSettingValue("EventName", 3, 6);      // a contest's setting
    triggers->NewSettingValue("EventTimeZone", 0, 7);  // only the upper-case name stands for UTCOffset
    triggers->NewSettingValue("EVENTTIMEZONE", 0, 8);
    const auto got = sent->Got();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0],
              (TriggerResult{.TriggerID = 1,
                             .Data = R"({"i":4,"u":"Anna","d":"2024-05-17T10:20:30+0200","m":"hi \u0026 bye"})"}));
    EXPECT_EQ(got[1], (TriggerResult{.TriggerID = 2, .Data = R"({"eventname":"Run \u003c1\u003e"})", .ModJobID = 5}));
    EXPECT_EQ(got[2], (TriggerResult{.TriggerID = 2, .Data = R"({"utcOffset":0})", .ModJobID = 8}));
}

// ---- after the write job ----

TEST_F(TriggersTest, CounterAtOnceQueueAfterTheJob) {
    create(TriggerType::kNewChangeCounter);
    create(TriggerType::kNewParticipant, {"Bib"});
    create(TriggerType::kNewTime, {"insertresult"});
    auto& l = graph.Listeners();
    ASSERT_TRUE(l.ParticipantAdded(5));
    ASSERT_TRUE(l.TimeAdded(6, 3));
    ASSERT_TRUE(l.SettingChanged("x", 0));
    EXPECT_TRUE(sent->Got().empty()) << "queued until the job ends";
    ASSERT_TRUE(l.NewModJobID(15, 12));
    ASSERT_EQ(sent->Got().size(), 1u);
    triggers->SendQueuedTriggers(15);
    triggers->SendQueuedTriggers(16);  // nothing left
    const auto got = sent->Got();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], (TriggerResult{.TriggerID = 1, .Data = "15;12", .ModJobID = 15}));
    EXPECT_EQ(got[1], (TriggerResult{.TriggerID = 2, .Bib = 105, .ID = 1005, .Data = "[105]", .ModJobID = 15}));
    EXPECT_EQ(got[2],
              (TriggerResult{.TriggerID = 3, .Result = 3, .Bib = 106, .ID = 1006, .Data = "[3]", .ModJobID = 15}));
}

TEST_F(TriggersTest, QueuedEventsInOrderToEveryTrigger) {
    create(TriggerType::kNewRawDataFields, {"Bib"});
    create(TriggerType::kNewRawDataFields, {"insertresult"});
    auto& l = graph.Listeners();
    ASSERT_TRUE(l.RawDataAdded(5, passing(1, "A", decimal::FromInt(1)), true));
    ASSERT_TRUE(l.RawDataAdded(6, passing(2, "A", decimal::FromInt(2)), true));
    triggers->SendQueuedTriggers(3);
    std::vector<std::pair<std::int64_t, std::int64_t>> got;  // raw data, trigger
    for (const auto& m : sent->Got()) got.emplace_back(m.RawDataID, m.TriggerID);
    EXPECT_EQ(got, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 1}, {1, 2}, {2, 1}, {2, 2}}));
    EXPECT_EQ(sent->Batches(), std::vector<std::size_t>{4}) << "the job's messages to one connection go together";
}

// ---- exporters ----

class ExporterTest : public TriggersTest {
protected:
    std::int64_t exporter(eventmodel::Exporter e) {
        auto id = exporters->InsertChange(e);
        EXPECT_TRUE(id) << id.error().Text();
        return id ? *id : 0;
    }
    std::int64_t subscribe(std::int64_t exporterID, std::string filter = "") {
        TriggerSettings d;
        d.TriggerType = TriggerType::kExporter;
        d.ExporterID = exporterID;
        d.Filter = std::move(filter);
        return create(d);
    }
    // The "Data" of each message.
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const auto& body : sent->Bodies()) {
            const auto j = nlohmann::json::parse(body);
            out.push_back(j["Data"].get<std::string>());
        }
        return out;
    }
};

TEST_F(ExporterTest, ChecksAndDataExpression) {
    subscribe(exporter({.Filter = "[Bib]>104",
                        .TriggerTimingPoint = "finish",
                        .DestinationType = "tcp",
                        .Destination = "10.0.0.1:3000",
                        .Data = "[Bib] & \";\" & [RawTP]",
                        .MTB = 2,
                        .MQL = 5,
                        .LineEnding = "crlf",
                        .IgnoreBefore = decimal::FromInt(36000)}));
    triggers->NewRawData(5, passing(1, "Start", decimal::FromInt(40000)), true, 1);       // other point
    triggers->NewRawData(5, passing(2, "FINISH", Decimal::FromRaw(359999999)), true, 2);  // before
    triggers->NewRawData(4, passing(3, "FINISH", decimal::FromInt(36000)), true, 3);      // filter
    triggers->NewRawData(5, passing(4, "FINISH", decimal::FromInt(36000)), true, 4);
    const auto got = sent->Got();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(
        got[0],
        (TriggerResult{.TriggerID = 1,
                       .RawDataID = 4,
                       .Bib = 105,
                       .ID = 1005,
                       .Data = R"({"DestType":"tcp","Dest":"10.0.0.1:3000","Data":"105;FINISH\r\n","MTB":2,"MQL":5})",
                       .ModJobID = 4}));
    triggers->NewRawData(5, passing(5, "Finish", decimal::FromInt(40000)), true, 5);
    triggers->NewRawData(5, passing(6, "Finish", decimal::FromInt(40000)), true, 6);
    EXPECT_EQ(sent->Got().size(), 3u);

    subscribe(99);  // no such exporter
    triggers->NewRawData(5, passing(7, "Finish", decimal::FromInt(40000)), true, 7);
    EXPECT_EQ(sent->Got().size(), 4u);
}

TEST_F(ExporterTest, IgnoreAfterAndSplit) {
    subscribe(exporter(
        {.TriggerSplit = "Lap 1", .DestinationType = "file", .Data = "[Bib]", .IgnoreAfter = decimal::FromInt(600)}));
    triggers->NewRawData(5, passing(1, "Lap", decimal::FromInt(601)), true, 1);  // after
    triggers->NewRawData(5, passing(2, "Lap", decimal::FromInt(599)), true, 2);  // no split
    triggers->NewRawData(5, passing(3, "Lap", decimal::FromInt(600)), true, 3);
    EXPECT_EQ(texts(), (std::vector<std::string>{"105"}));
}

TEST_F(ExporterTest, TrackingLine) {
    subscribe(exporter({.DestinationType = "Tracking", .Data = "1234"}));
    RawData rd = passing(1, "Finish", Decimal::FromRaw(360002500));
    rd.Passing = eventmodel::Passing{.Hits = 3, .RSSI = -60, .DeviceID = "D1", .DeviceName = "Box 1"};
    triggers->NewRawData(17 - 100, rd, true, 1);  // bib 17
    rd.Passing.Position.Latitude = 47.5;
    rd.Passing.Position.Longitude = 9;
    rd.Passing.Transponder = "AB12";
    rd.Time = decimal::FromInt(36000);
    triggers->NewRawData(5, rd, true, 2);
    ASSERT_TRUE(settings->SaveValue("EventDate", variant::RString("2024-06-01"), 0, 0));
    ASSERT_TRUE(settings->SaveValue("custmd5", variant::RString("abc_def"), 0, 0));
    const auto texts1 = texts();
    ASSERT_EQ(texts1.size(), 2u);
    EXPECT_EQ(texts1[0],
              "v=2&custId=1234&boxId=D1&boxType=Timing&boxName=Box+1&boxTime=240515T080001Z&boxPos=U&count=1&auth=\\r"
              "17;0.75;-60;3;;;;;;\\r\\r");
    EXPECT_NE(texts1[1].find("&boxPos=S,47.5,9&"), std::string::npos) << texts1[1];
    EXPECT_NE(texts1[1].find("auth=\\rAB12;0;"), std::string::npos) << texts1[1];

    subscribe(exporter({.DestinationType = "tracking"}));  // customer from the setting
    ASSERT_TRUE(timingPoints->InsertChange("", {.Name = "Gate", .Position = "46.25,x"}));
    rd = passing(2, "gate", decimal::FromInt(36000));
    triggers->NewRawData(4, rd, true, 3);  // T0 of two days: the event date counts, not the contest day
    const auto texts2 = texts();
    ASSERT_EQ(texts2.size(), 4u);
    EXPECT_EQ(texts2[3],
              "v=2&custId=abc&boxId=&boxType=Timing&boxName=&boxTime=240601T100000Z&boxPos=S,46.25,0&count=1&auth=\\r"
              "104;0;0;0;;;;;;\\r\\r");
}

TEST(TrackingPosition, Forms) {
    EXPECT_EQ(internal::TrackingPosition(0, 0, ""), "U");
    EXPECT_EQ(internal::TrackingPosition(0, 0, "47.5"), "U");
    EXPECT_EQ(internal::TrackingPosition(0, 0, "47.5,9.25,300"), "S,47.5,9.25");
    EXPECT_EQ(internal::TrackingPosition(1e-7, 0, "47.5,9"), "S,1e-07,0");
    EXPECT_EQ(internal::TrackingPosition(0, 0, "x,y"), "U");
}

TEST_F(ExporterTest, DelayedDelivery) {
    const auto ex = exporter({.DestinationType = "file", .Data = "[Bib]", .ProcessingDelay = 5});
    const auto id = subscribe(ex);
    triggers->NewRawData(5, passing(1, "A", decimal::FromInt(10)), true, 9);
    EXPECT_TRUE(sent->Got().empty()) << "nothing at the end of the job";
    Scheduler& s = triggers->GetByID(1, id)->GetScheduler();
    EXPECT_TRUE(s.Running());
    clock->Advance(4s);
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(sent->Got().empty());
    clock->Advance(1s);
    ASSERT_TRUE(eventually([&] { return sent->Got().size() == 1; }));
    EXPECT_EQ(sent->Got()[0], (TriggerResult{.TriggerID = id,
                                             .RawDataID = 1,
                                             .Bib = 105,
                                             .Data = R"({"DestType":"file","Dest":"","Data":"105","MTB":0,"MQL":0})"}));
    EXPECT_TRUE(eventually([&] { return !s.Running(); })) << "the task ends once nothing waits";

    // Built from the exporter as it is when the delay ends.
    triggers->NewRawData(5, passing(2, "A", decimal::FromInt(10)), true, 10);
    ASSERT_TRUE(eventually([&] { return s.Running(); }));
    ASSERT_TRUE(exporters->InsertChange(
        {.ID = ex, .TriggerTimingPoint = "B", .DestinationType = "file", .ProcessingDelay = 5}));
    clock->Advance(5s);
    ASSERT_TRUE(eventually([&] { return !s.Running(); }));
    EXPECT_EQ(sent->Got().size(), 1u);
}

// A replay's end comes after what the replay handed, also what waits for the processing delay.
TEST_F(ExporterTest, ReplayEndComesBehindDelayedMessages) {
    const auto id = subscribe(exporter({.DestinationType = "file", .Data = "[Bib]", .ProcessingDelay = 5}));
    TriggerPtr t = triggers->GetByID(1, id);
    t->NewRawData(5, passing(1, "A", decimal::FromInt(10)), false, 0);
    t->ReplayEnded(1);
    clock->Advance(4s);
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(sent->Got().empty()) << "the end waits behind the delayed message";
    clock->Advance(1s);
    ASSERT_TRUE(eventually([&] { return sent->Got().size() == 2; }));
    EXPECT_EQ(sent->Got()[0].RawDataID, 1);
    EXPECT_EQ(sent->Got()[1], lib::qelbase::job::ReplayEndMessage(id, 1));
    EXPECT_EQ(lib::qelbase::job::ReplayEnded(sent->Got()[1]), 1);
    EXPECT_EQ(lib::qelbase::job::ReplayEnded(sent->Got()[0]), 0);
}

TEST_F(ExporterTest, DeleteStopsDelayedDeliveryForGood) {
    const auto id = subscribe(exporter({.DestinationType = "file", .Data = "[Bib]", .ProcessingDelay = 5}));
    TriggerPtr t = triggers->GetByID(1, id);
    triggers->NewRawData(5, passing(1, "A", decimal::FromInt(10)), true, 1);
    ASSERT_EQ(t->GetScheduler().Waiting(), 1u);
    triggers->Delete(1, id);
    clock->Advance(10s);
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(sent->Got().empty());
    EXPECT_FALSE(t->GetScheduler().Running());
    t->NewRawData(5, passing(2, "A", decimal::FromInt(10)), true, 2);  // a replay still holding it
    EXPECT_EQ(t->GetScheduler().Waiting(), 0u) << "a stopped scheduler takes no more work";
}

TEST(SchedulerTest, RunsInAddingOrderEachWhenDue) {
    auto clock = std::make_shared<TestClock>();
    Scheduler s(clock);
    std::mutex mu;
    std::vector<int> ran;
    const auto add = [&](std::chrono::seconds in, int n) {
        s.AddTrigger(clock->Now() + in, [&, n] {
            std::lock_guard lock(mu);
            ran.push_back(n);
        });
    };
    const auto got = [&] {
        std::lock_guard lock(mu);
        return ran;
    };
    add(3s, 1);
    add(1s, 2);  // waits behind the first
    add(3s, 3);
    clock->Advance(2s);
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(got().empty());
    clock->Advance(1s);
    ASSERT_TRUE(eventually([&] { return got().size() == 3; }));
    EXPECT_EQ(got(), (std::vector<int>{1, 2, 3}));
    ASSERT_TRUE(eventually([&] { return !s.Running(); }));
    add(0s, 4);  // a new task for new work
    ASSERT_TRUE(eventually([&] { return got().size() == 4; }));
}

}  // namespace
}  // namespace qelserver::events::engine::triggers
