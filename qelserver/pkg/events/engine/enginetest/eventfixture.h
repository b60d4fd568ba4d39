// eventfixture: a whole engine (NewQELFile) on an event file in a temporary folder, for the tests and
// benchmarks of the calculated parts and the field families over it. Helpers add contests, timing
// points, results, splits and participants, store times, overwrite values and settings, inject raw
// data, and Solve runs the dependency graph as the end of a write job does. A helper that fails
// throws std::runtime_error naming the step (a test fails with that text; a benchmark stops). The
// log shows warnings and errors only while the event exists.
//
// Fields and functions are the engine's own.
//
//   class RankTest : public enginetest::EventFixture {};
//   TEST_F(RankTest, FinishTimes) {
//     AddContest(1, "10 km");
//     AddResult(5, "Finish");
//     const PartID a = AddParticipant(101, 1);
//     SetTime(a, 5, FromInt(3600));
//     Solve();
//     EXPECT_EQ(Value("T5", a), RDecimal(FromInt(3600)));
//     Clock().Advance(std::chrono::seconds(301));
//   }
//
// TestEvent is the same event without GoogleTest's base, for benchmarks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/participant.h"
#include "eventmodel/split.h"
#include "eventmodel/timing.h"
#include "eventmodel/variant/variant.h"
#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/events/engine/engine.h"
#include "qelserver/pkg/events/memdb/gen/locked/clock.h"

namespace qelserver::events::engine::enginetest {

using eventmodel::decimal::Decimal;
using eventmodel::variant::Variant;
using eventmodel::variant::lists::RListPtr;
using memdb::gen::PartID;
using memdb::gen::PartIDList;

struct EventOptions {
    // Without effect: the result functions it once stood in for are the engine's own now. Kept for the
    // callers that still name it.
    bool standIns = false;
    // Saved as "EventDate" before the engine is built ("2024-05-01"): the year decides the handler
    // order. Empty: no date.
    std::string eventDate;
    // The participants store (the age of temporary records among it) runs on Clock().
    bool participantsOnTestClock = false;
};

class TestEvent {
public:
    // Creates the event file and builds the engine on it.
    explicit TestEvent(EventOptions options = {});
    ~TestEvent();
    TestEvent(const TestEvent&) = delete;
    TestEvent& operator=(const TestEvent&) = delete;

    // Return the engine, its field registry and its dependency graph.
    Engine& E() { return *engine_; }
    fields::Fields& Registry() { return *engine_->Fields; }
    dependencies::Dependencies& Graph() { return *engine_->Dependencies; }
    // Returns the event file's path.
    const std::string& Path() const noexcept { return path_; }
    // Returns a clock that moves only when told; parts made by a test take it in place of the
    // process clock.
    memdb::gen::locked::ManualClock& Clock() noexcept { return clock_; }

    // Closes the engine and builds it again on the same file (what was stored stays, memory does not).
    void Reopen();
    // Runs the dependency graph's updates, as the end of a write job does.
    void Solve();

    // ---- building the event; each returns what it made ----

    // Returns the contest's ID (rec.ID; 0 lets the table choose).
    std::int64_t AddContest(const eventmodel::Contest& rec);
    std::int64_t AddContest(std::int64_t id, std::string name, std::string timeFormat = "");
    // Saves the timing point (type timing_point::k…, 0 by default).
    void AddTimingPoint(const eventmodel::TimingPoint& point);
    void AddTimingPoint(std::string name, std::int64_t type = 0);
    // Saves the result definition; formula empty: stored times; location: the timing point.
    void AddResult(const eventmodel::Result& def);
    void AddResult(std::int64_t id, std::string name, std::string formula = "", std::string location = "",
                   std::string timeFormat = "");
    // Deletes result definitions.
    void DeleteResults(const std::vector<std::int64_t>& ids);
    // Returns the ID of the saved split definition (straight into the definitions table: no splits
    // part is told).
    std::int64_t AddSplit(const eventmodel::Split& split);
    // Returns the new participant's handle; fill may set further fields.
    PartID AddParticipant(std::int64_t bib, std::int64_t contest,
                          const std::function<void(eventmodel::Participant&)>& fill = {});
    // Returns the handles of n participants with bibs firstBib, firstBib+1, ... in one transaction.
    PartIDList AddParticipants(std::int64_t n, std::int64_t contest, std::int64_t firstBib = 1);

    // Stores the participant's time in a result without formula.
    void SetTime(PartID pid, std::int64_t resultID, Decimal time, std::string_view info = "");
    // Stores an overwrite value of the participant in the result.
    void SetOverwrite(PartID pid, std::int64_t resultID, Decimal value);
    // Saves an event-wide setting.
    void SetSetting(std::string_view name, const Variant& value);
    // Injects one read of the participant at the timing point (time of day); fill may set further
    // fields of the raw-data row.
    void AddRead(PartID pid, std::string timingPoint, Decimal time,
                 const std::function<void(eventmodel::RawData&)>& fill = {});

    // ---- reading ----

    // Returns every participant's handle.
    PartIDList All();
    // Returns the registry's field of the text (never null: unknown names give the fallback field).
    fields::FieldPtr Field(std::string_view text);
    // Return the field's values for the handles / for one handle.
    RListPtr Values(std::string_view text, const PartIDList& pids, memdb::gen::GetValueEnv* env = nullptr);
    Variant Value(std::string_view text, PartID pid, memdb::gen::GetValueEnv* env = nullptr);

private:
    void open();
    void close();

    lib::testsupport::LogWriters logWriters_;  // the log as it was, back at the end
    EventOptions options_;
    lib::testsupport::TempDir dir_{"eventfixture"};
    std::string path_;
    memdb::gen::locked::ManualClock clock_{1'700'000'000};
    std::unique_ptr<Engine> engine_;
};

// Returns success when both values are of the same kind and equal (texts case-sensitively); a failure
// shows both as kind:text.
::testing::AssertionResult SameValue(const Variant& got, const Variant& want);

// TestEvent as a GoogleTest fixture: one fresh event per test.
class EventFixture : public ::testing::Test, public TestEvent {
protected:
    explicit EventFixture(EventOptions options = {}) : TestEvent(std::move(options)) {}
};

}  // namespace qelserver::events::engine::enginetest
