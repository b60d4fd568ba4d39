#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

#include <stdexcept>
#include <utility>

#include "eventmodel/variant/compare.h"
#include "lib/log/writers.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"
#include "qelserver/pkg/events/memdb/splits/splits.h"

namespace qelserver::events::engine::enginetest {

namespace {

[[noreturn]] void fail(std::string_view step, const lib::log::errors::Error& err) {
    throw std::runtime_error(std::string(step) + ": " + err.Text());
}

template <class R>
void check(std::string_view step, const R& r) {
    if (!r) fail(step, r.error());
}

}  // namespace

TestEvent::TestEvent(EventOptions options) : options_(std::move(options)), path_(dir_.File("event.qel")) {
    lib::log::SetDefaultWriter({lib::log::Level::Warn});
    if (!database::sqlite::SQLite(path_).Create()) throw std::runtime_error("cannot create " + path_);
    open();
    if (!options_.eventDate.empty()) {
        SetSetting("EventDate", eventmodel::variant::RString(options_.eventDate));
        Reopen();  // the handler chain follows the date only when the engine is built
    }
}

TestEvent::~TestEvent() { close(); }

void TestEvent::open() {
    memdb::OpenOptions o;
    if (options_.participantsOnTestClock) o.participantsClock = &clock_;
    auto e = NewQELFile(path_, nullptr, o);
    if (!e) fail("open " + path_, e.error());
    engine_ = std::move(*e);
}

void TestEvent::close() {
    if (!engine_) return;
    (void)engine_->Close(false);
    engine_.reset();
}

void TestEvent::Reopen() {
    close();
    open();
}

void TestEvent::Solve() { Graph().Solve(); }

std::int64_t TestEvent::AddContest(const eventmodel::Contest& rec) {
    auto saved = E().Contests->InsertChange(0, rec);
    if (!saved) fail("contest " + rec.Name, saved.error);
    return saved.id;
}

std::int64_t TestEvent::AddContest(std::int64_t id, std::string name, std::string timeFormat) {
    eventmodel::Contest c;
    c.ID = id;
    c.Name = std::move(name);
    c.TimeFormat = std::move(timeFormat);
    return AddContest(c);
}

void TestEvent::AddTimingPoint(const eventmodel::TimingPoint& point) {
    check("timing point " + point.Name, E().TimingPoints->InsertChange("", point));
}

void TestEvent::AddTimingPoint(std::string name, std::int64_t type) {
    eventmodel::TimingPoint p;
    p.Name = std::move(name);
    p.Type = type;
    AddTimingPoint(p);
}

void TestEvent::AddResult(const eventmodel::Result& def) {
    std::vector<memdb::results::ResultWithOldID> defs{{.OldID = 0, .Result = def}};
    check("result " + std::to_string(def.ID), E().Results->InsertChange(defs));
}

void TestEvent::AddResult(std::int64_t id, std::string name, std::string formula, std::string location,
                          std::string timeFormat) {
    eventmodel::Result r;
    r.ID = id;
    r.Name = std::move(name);
    r.Formula = std::move(formula);
    r.Location = std::move(location);
    r.TimeFormat = std::move(timeFormat);
    AddResult(r);
}

void TestEvent::DeleteResults(const std::vector<std::int64_t>& ids) {
    check("delete results", E().Results->Delete(ids));
}

std::int64_t TestEvent::AddSplit(const eventmodel::Split& split) {
    auto saved = E().Tables().Splits().InsertChange(split);
    check("split " + split.Name, saved);
    return saved->ID;
}

PartID TestEvent::AddParticipant(std::int64_t bib, std::int64_t contest,
                                 const std::function<void(eventmodel::Participant&)>& fill) {
    auto added = E().Participants->Add(bib, [&](eventmodel::Participant& p) {
        p.Contest = contest;
        if (fill) fill(p);
    });
    if (!added) fail("participant " + std::to_string(bib), added.error);
    return added.pid;
}

PartIDList TestEvent::AddParticipants(std::int64_t n, std::int64_t contest, std::int64_t firstBib) {
    PartIDList out;
    out.reserve(static_cast<std::size_t>(n > 0 ? n : 0));
    E().StartDBTransaction();
    for (std::int64_t i = 0; i < n; ++i) out.push_back(AddParticipant(firstBib + i, contest));
    E().CommitDBTransaction();
    return out;
}

void TestEvent::SetTime(PartID pid, std::int64_t resultID, Decimal time, std::string_view info) {
    check("time of " + std::to_string(pid) + " in " + std::to_string(resultID),
          E().Results->InsertChangeTime(pid, resultID, time, info, false, "test", "test"));
}

void TestEvent::SetOverwrite(PartID pid, std::int64_t resultID, Decimal value) {
    check("overwrite value", E().OverwriteValues->InsertChange(pid, resultID, value));
}

void TestEvent::SetSetting(std::string_view name, const Variant& value) {
    check("setting " + std::string(name), E().Settings->SaveValue(name, value, 0, 0));
}

void TestEvent::AddRead(PartID pid, std::string timingPoint, Decimal time,
                        const std::function<void(eventmodel::RawData&)>& fill) {
    auto id = E().Participants->IDByPID(pid);
    check("participant of handle " + std::to_string(pid), id);
    eventmodel::RawData rd;
    rd.PID = *id;
    rd.TimingPoint = std::move(timingPoint);
    rd.Time = time;
    if (fill) fill(rd);
    check("read at " + rd.TimingPoint, E().RawData->Add(rd));
}

PartIDList TestEvent::All() { return E().PartIDs().AllPIDs(); }

fields::FieldPtr TestEvent::Field(std::string_view text) {
    auto f = Registry().GetField(text, nullptr);
    if (!f) throw std::runtime_error("no field for " + std::string(text));
    return f;
}

RListPtr TestEvent::Values(std::string_view text, const PartIDList& pids, memdb::gen::GetValueEnv* env) {
    return Field(text)->GetValueMulti(pids, env);
}

Variant TestEvent::Value(std::string_view text, PartID pid, memdb::gen::GetValueEnv* env) {
    return Field(text)->GetValue(pid, env);
}

::testing::AssertionResult SameValue(const Variant& got, const Variant& want) {
    using namespace eventmodel::variant;
    if (GetType(got) == GetType(want) && Equals(got, want, true)) return ::testing::AssertionSuccess();
    auto show = [](const Variant& v) { return std::to_string(GetType(v)) + ":" + ToString(v); };
    return ::testing::AssertionFailure() << "got " << show(got) << ", want " << show(want);
}

}  // namespace qelserver::events::engine::enginetest
