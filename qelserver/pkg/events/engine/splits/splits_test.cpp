// The splits part on an event file with stand-in "Contest", "T0" and "FINISHTIMELIMIT" fields and a
// chunk executor that runs the tasks in turn: chunking, the lazy first read, a crashed chunk, the
// incremental update, the listeners, the definition commands, the declared inputs and the reader let
// through a wait cycle.
#include "qelserver/pkg/events/engine/splits/splits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/events/engine/enginetest/enginetest.h"
#include "qelserver/pkg/events/engine/rawdata/rawdata.h"
#include "qelserver/pkg/events/engine/settings/settings.h"
#include "qelserver/pkg/events/memdb/contests/contests.h"
#include "qelserver/pkg/events/memdb/memdb.h"
#include "qelserver/pkg/events/memdb/settings/settings.h"

namespace qelserver::events::engine::splits {

struct SplitsTestPeer {
    // Returns every slot the participant's data set holds.
    static std::set<times::Slot> Slots(const Splits& s, PartID pid) {
        std::set<times::Slot> out;
        const auto* ds = s.dataSet(pid);
        if (!ds) return out;
        for (const auto& t : ds->Splits)
            for (times::Slot slot : {t.TOD, t.Gun, t.Chip, t.Sector})
                if (slot) out.insert(slot);
        for (const auto& l : ds->Legs)
            if (l.Sector) out.insert(l.Sector);
        return out;
    }
};

namespace {

namespace sp = eventmodel::split;
using eventmodel::decimal::FromInt;
using eventmodel::variant::Variant;

const Decimal kT0 = FromInt(36000);  // 10:00:00

class LogSink final : public lib::log::ByteSink {
public:
    Result<void> Write(std::string_view data) override {
        std::lock_guard lock(mu);
        text.append(data);
        return {};
    }
    std::size_t Count(std::string_view what) {
        std::lock_guard lock(mu);
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    std::mutex mu;
    std::string text;
};

// Runs the tasks one after the other and records how many each calculation had.
struct RecordingExecutor final : ChunkExecutor {
    void RunAll(std::vector<std::function<void()>>& tasks) override {
        runs.push_back(tasks.size());
        for (auto& t : tasks) t();
    }
    std::vector<std::size_t> runs;
};

// The inputs of the part, read from the test at evaluation time.
struct Inputs {
    std::map<PartID, std::int64_t> contest;  // default 1
    std::int64_t defaultContest = 1;
    std::map<PartID, std::int64_t> steps;    // "STEPS"
    PartID boom = -1;                        // "BOOM" throws for this handle
    std::function<void(GetValueEnv*)> onT0;  // runs inside each evaluation of "T0"
};

class InputField final : public fields::LeafField {
public:
    InputField(Inputs& in, std::string name) : in_(in), name_(std::move(name)) {}
    fields::FieldPtr Copy() const override { return std::make_shared<InputField>(in_, name_); }
    void AddDependency(dependencies::Dependency& dep) const override {
        if (name_ == "BOOM") dep.AddEntity(777);
    }
    lists::RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv* env) const override {
        const std::int64_t n = static_cast<std::int64_t>(pids.size());
        if (name_ == "T0") {
            if (in_.onT0) in_.onT0(env);
            auto out = lists::NewDecimalList(n);
            for (auto& v : out->Values()) v = kT0;
            return out;
        }
        auto out = lists::NewIntList(n);
        for (std::size_t i = 0; i < pids.size(); ++i) {
            const PartID p = pids[i];
            if (name_ == "BOOM" && p == in_.boom) throw std::logic_error("boom");
            if (name_ == "Contest") out->Values()[i] = in_.contest.contains(p) ? in_.contest[p] : in_.defaultContest;
            if (name_ == "STEPS") out->Values()[i] = in_.steps.contains(p) ? in_.steps[p] : 0;
            if (name_ == "TWO") out->Values()[i] = 2;
            if (name_ == "THREE") out->Values()[i] = 3;
        }
        return out;
    }
    std::string ToString(bool, int) const override { return name_; }

private:
    Inputs& in_;
    std::string name_;
};

struct InputHandler final : fields::Handler {
    explicit InputHandler(Inputs& in) : in(in) {}
    fields::FieldPtr GetField(std::string_view text, fields::IsFieldMode, fields::GetFieldEnv*) const override {
        for (const char* name : {"Contest", "T0", "STEPS", "BOOM", "TWO", "THREE"})
            if (text == name) return std::make_shared<InputField>(in, name);
        return nullptr;
    }
    Inputs& in;
};

class SplitsTest : public enginetest::EngineEvent {
protected:
    void SetUp() override {
        EngineEvent::SetUp();
        if (HasFatalFailure()) return;
        settings = std::make_unique<engine::settings::Settings>(mdb().Settings(), &graph());
        rd = std::make_unique<rawdata::RawData>(registry(), mdb().PartIDs(), mdb().DB(), mdb().TimingPoints(), aug(),
                                                *settings, &graph());
        registry().AddHandler(std::make_shared<InputHandler>(in), fields::IsFieldMode::kAll, false);
        contest(1);
    }
    void TearDown() override {
        sp.reset();
        rd.reset();
        settings.reset();
        EngineEvent::TearDown();
    }

    Splits& part() {
        if (!sp)
            sp = std::make_unique<Splits>(registry(), mdb().PartIDs(), mdb(), aug(), graph(), *settings, *rd, *dlm,
                                          executor);
        return *sp;
    }
    void contest(std::int64_t id, const std::function<void(eventmodel::Contest&)>& fill = {}) {
        eventmodel::Contest rec;
        if (auto old = mdb().Contests().GetByID(id); old && *old) rec = (*old)->Model();
        rec.ID = id;
        rec.Name = "C" + std::to_string(id);
        if (rec.TimeFormat.empty()) rec.TimeFormat = "hh:mm:ss";
        if (fill) fill(rec);
        auto r = mdb().Contests().InsertChange(mdb().Contests().GetByID(id) ? id : 0, rec);
        ASSERT_TRUE(r) << r.error().Text();
    }
    // A split of the contest at "TP<id>", at km from the start, its window from T0 on.
    std::int64_t split(std::int64_t id, std::string name, std::int64_t km,
                       const std::function<void(Split&)>& fill = {}) {
        Split s;
        s.ID = id, s.Contest = 1, s.Name = std::move(name), s.TimingPoint = "TP" + std::to_string(id);
        s.Distance = FromInt(km), s.DistanceUnit = "km", s.OrderPos = id * 10;
        if (fill) fill(s);
        auto r = mdb().Splits().InsertChange(s);
        EXPECT_TRUE(r) << r.error().Text();
        return r ? r->ID : 0;
    }
    void leg(std::int64_t id, std::string name, std::int64_t from, std::int64_t to) {
        split(id, std::move(name), 0, [&](Split& s) {
            s.SplitType = sp::kLeg, s.TimingPoint.clear(), s.SectorFrom = from, s.SectorTo = to, s.OrderPos = 1000 + id;
        });
    }
    void read(PartID pid, std::string tp, std::int64_t secondsAfterT0) {
        rd->GetRawDataStore(tp).Add(pid, kT0 + FromInt(secondsAfterT0), -40, false);
    }
    PartIDList participants(std::int64_t n) { return mdb().PartIDs().GetNewMulti(n); }
    static std::vector<std::string> texts(const lists::RListPtr& list) { return list->ToString()->Values(); }
    std::vector<std::string> names(const PartIDList& pids, std::string_view name, const PrevNext& pn = {}) {
        auto list = part().GetValueMultiName(pids, name, pn, nullptr)->ToString();
        return list->Values();
    }
    // The gun time in seconds per handle, -1 for the empty value.
    std::vector<std::int64_t> gun(const PartIDList& pids, std::string_view name) {
        auto list = part().GetValueMultiTimeDecimal(pids, name, {}, kGunTime, false, nullptr)->ToVariant();
        std::vector<std::int64_t> out;
        for (const auto& v : list->Values())
            out.push_back(eventmodel::variant::IsEmpty(v) ? -1 : v.toDecimal().Raw() / 10000);
        return out;
    }

    Inputs in;
    RecordingExecutor executor;
    std::unique_ptr<fields::DeadlockMap> dlm = fields::NewDeadlockMap();
    std::unique_ptr<engine::settings::Settings> settings;
    std::unique_ptr<rawdata::RawData> rd;
    std::unique_ptr<Splits> sp;
};

// ---- the full calculation ----

TEST(SplitsChunks, SizeByParticipantCount) {
    struct Case {
        std::size_t n, chunk, tasks;
    };
    for (const Case c : {Case{399, 400, 1}, Case{400, 400, 1}, Case{401, 400, 2}, Case{3191, 400, 8},
                         Case{3192, 400, 8}, Case{10000, 1251, 8}}) {
        EXPECT_EQ(ChunkSize(c.n), c.chunk) << c.n;
        EXPECT_EQ((c.n + c.chunk - 1) / c.chunk, c.tasks) << c.n;
    }
}

TEST_F(SplitsTest, FirstReadCalculatesEveryoneInChunksOnce) {
    lib::testsupport::LogWriters keep;
    auto sink = std::make_shared<LogSink>();
    lib::log::SetDefaultWriter({lib::log::FormatJSON, lib::log::WithOutput(sink)});
    split(1, "A", 1);
    const PartIDList pids = participants(401);
    for (PartID p : pids) read(p, "TP1", 300 + p);
    part();
    EXPECT_EQ(sink->Count("Start calculating splits"), 0u) << "nothing before the first read";

    const auto times = gun(pids, "A");
    EXPECT_EQ(executor.runs, std::vector<std::size_t>{2});
    for (std::size_t i = 0; i < pids.size(); ++i) ASSERT_EQ(times[i], 300 + pids[i]) << pids[i];
    gun(pids, "A");
    EXPECT_EQ(executor.runs.size(), 1u) << "calculated once";
    EXPECT_EQ(sink->Count("Start calculating splits"), 1u);
    EXPECT_EQ(sink->Count("Splits calculated"), 1u);

    // A rescore calculates again at the next read, now in eight chunks.
    const PartIDList more = participants(3192 - 401);
    part().Rescore();
    gun(more, "A");
    EXPECT_EQ(executor.runs, (std::vector<std::size_t>{2, 8}));
}

TEST_F(SplitsTest, EventWithoutParticipantsCalculatesNothing) {
    lib::testsupport::LogWriters keep;
    auto sink = std::make_shared<LogSink>();
    lib::log::SetDefaultWriter({lib::log::FormatJSON, lib::log::WithOutput(sink)});
    split(1, "A", 1);
    EXPECT_EQ(names({1}, "A"), std::vector<std::string>{""});
    EXPECT_TRUE(executor.runs.empty());
    EXPECT_EQ(sink->Count("calculat"), 0u) << sink->text;
}

TEST_F(SplitsTest, CrashedChunkIsNoSuccess) {
    lib::testsupport::LogWriters keep;
    auto sink = std::make_shared<LogSink>();
    lib::log::SetDefaultWriter({lib::log::FormatJSON, lib::log::WithOutput(sink)});
    contest(1, [](eventmodel::Contest& c) { c.TimingMode = 2, c.TimingModeFilter = "BOOM"; });
    split(1, "A", 1);
    const PartIDList pids = participants(801);
    for (PartID p : pids) read(p, "TP1", 300);
    in.boom = 500;  // in the second of three chunks

    const auto times = gun(pids, "A");
    EXPECT_EQ(times[0], 300) << "the chunks that ran keep their results for this read";
    EXPECT_EQ(times[499], -1);
    EXPECT_NE(sink->text.find("Panic recover in spitsData.calcAll"), std::string::npos) << sink->text;
    EXPECT_NE(sink->text.find("Splits not calculated: 1 of 3 calculation tasks crashed"), std::string::npos);
    EXPECT_EQ(sink->Count("\"Splits calculated"), 0u);
    EXPECT_FALSE(part().IsCalculated()) << "the next read must calculate again";

    in.boom = -1;
    EXPECT_EQ(gun(pids, "A")[499], 300);
    EXPECT_TRUE(part().IsCalculated());
    EXPECT_EQ(executor.runs, (std::vector<std::size_t>{3, 3}));
}

// Eight chunks on the task pool at once, each filling store segments of its own: every participant
// gets its own slots and times, which later updates and deletions change in place.
TEST_F(SplitsTest, ParallelChunksKeepEachParticipantsOwnSlots) {
    split(1, "A", 1);
    split(2, "B", 2);
    leg(3, "AB", 1, 2);
    const PartIDList pids = participants(4000);
    for (PartID p : pids) read(p, "TP1", 300 + p % 700), read(p, "TP2", 1000 + p % 900);
    Splits pooled(registry(), mdb().PartIDs(), mdb(), aug(), graph(), *settings, *rd, *dlm);
    auto gunOf = [&](std::string_view name) {
        auto list = pooled.GetValueMultiTimeDecimal(pids, name, {}, kGunTime, false, nullptr)->ToVariant();
        std::vector<std::int64_t> out;
        for (const auto& v : list->Values())
            out.push_back(eventmodel::variant::IsEmpty(v) ? -1 : v.toDecimal().Raw() / 10000);
        return out;
    };
    const auto a = gunOf("A"), b = gunOf("B"), ab = gunOf("AB");
    std::set<times::Slot> all;
    std::size_t held = 0;
    for (std::size_t i = 0; i < pids.size(); ++i) {
        const PartID p = pids[i];
        ASSERT_EQ(a[i], 300 + p % 700) << p;
        ASSERT_EQ(b[i], 1000 + p % 900) << p;
        ASSERT_EQ(ab[i], b[i] - a[i]) << p;
        const auto slots = SplitsTestPeer::Slots(pooled, p);
        held += slots.size();
        all.insert(slots.begin(), slots.end());
    }
    EXPECT_EQ(all.size(), held) << "no slot is shared by two participants";

    const PartID moved = pids[1234], gone = pids[3999];
    read(moved, "TP2", 950);
    pooled.Update({moved});
    ASSERT_TRUE(pooled.OnParticipantDeleted({gone}));
    EXPECT_EQ(gunOf("B")[1234], 950);
    EXPECT_EQ(gunOf("AB")[1234], 950 - a[1234]);
    EXPECT_EQ(gunOf("B")[3999], -1);
    EXPECT_EQ(gunOf("B")[1235], b[1235]);
}

// ---- incremental updates ----

TEST_F(SplitsTest, UpdateRecalculatesListedParticipantsAndReportsChanges) {
    split(1, "A", 1);
    split(2, "B", 2);
    const PartIDList pids = participants(3);
    for (PartID p : pids) read(p, "TP1", 300);
    Watch("splits", part().EntityID());
    EXPECT_EQ(gun(pids, "B"), (std::vector<std::int64_t>{-1, -1, -1}));
    Journal();

    read(1, "TP2", 600);
    part().Update({1, 2});
    EXPECT_EQ(gun(pids, "B"), (std::vector<std::int64_t>{600, -1, -1}));
    EXPECT_EQ(Journal(), (enginetest::Lines{"update splits 1"})) << "2 did not change";

    // Moved out of every contest: the contest-0 calculator frees the old times, as a full calculation does.
    in.contest[2] = 0;
    part().Update({2});
    EXPECT_EQ(gun(pids, "A"), (std::vector<std::int64_t>{300, -1, 300}));
    EXPECT_EQ(Journal(), (enginetest::Lines{"update splits 2"}));

    part().Update({0});
    EXPECT_FALSE(part().IsCalculated());
    EXPECT_EQ(Journal(), (enginetest::Lines{"update splits 0"}));
    part().Update({3});  // nothing calculated: nothing to update
    EXPECT_EQ(executor.runs.size(), 1u);
}

TEST_F(SplitsTest, DeletedParticipantsFreeTheirSlots) {
    split(1, "A", 1);
    split(2, "B", 2);
    const PartIDList pids = participants(2);
    for (PartID p : pids) read(p, "TP1", 300), read(p, "TP2", 700);
    EXPECT_EQ(gun(pids, "B"), (std::vector<std::int64_t>{700, 700}));
    const auto freed = SplitsTestPeer::Slots(part(), 1);
    ASSERT_FALSE(freed.empty());

    ASSERT_TRUE(part().OnParticipantDeleted({1}));
    EXPECT_TRUE(SplitsTestPeer::Slots(part(), 1).empty());
    EXPECT_EQ(gun(pids, "B"), (std::vector<std::int64_t>{-1, 700}));
    const PartID added = participants(1)[0];
    read(added, "TP1", 300), read(added, "TP2", 700);
    ASSERT_TRUE(part().OnParticipantAdded(added));
    EXPECT_EQ(SplitsTestPeer::Slots(part(), added), freed) << "the freed slots are used again";

    ASSERT_TRUE(part().OnParticipantDeleted({}));
    EXPECT_FALSE(part().IsCalculated());
}

// ---- listeners ----

TEST_F(SplitsTest, ListenersRecalculateOnlyWhatMatters) {
    struct Case {
        const char* name;
        std::function<void()> change;
        bool recalculates;
    };
    const Case cases[] = {
        {"contest saved unchanged", [&] { ASSERT_TRUE(part().OnContestChanged(1)); }, false},
        {"time format",
         [&] {
             contest(1, [](auto& c) { c.TimeFormat = "h:mm:ss"; });
             ASSERT_TRUE(part().OnContestChanged(1));
         },
         true},
        {"rounding",
         [&] {
             contest(1, [](auto& c) { c.TimeRounding = 1; });
             ASSERT_TRUE(part().OnContestChanged(1));
         },
         true},
        {"timing mode",
         [&] {
             contest(1, [](auto& c) { c.TimingMode = 1; });
             ASSERT_TRUE(part().OnContestChanged(1));
         },
         true},
        {"filter",
         [&] {
             contest(1, [](auto& c) { c.TimingModeFilter = "STEPS"; });
             ASSERT_TRUE(part().OnContestChanged(1));
         },
         true},
        {"contest whose calculator was not built",
         [&] {
             contest(2, [](auto& c) { c.TimeFormat = "m:ss"; });
             ASSERT_TRUE(part().OnContestChanged(2));
         },
         false},
        {"contest without splits deleted", [&] { ASSERT_TRUE(part().OnContestDeleted(2)); }, false},
        {"contest with splits deleted", [&] { ASSERT_TRUE(part().OnContestDeleted(1)); }, true},
        {"contest ID changed", [&] { ASSERT_TRUE(part().OnContestIDChanged(1, 7)); }, true},
        {"SplitsVersion unchanged", [&] { ASSERT_TRUE(part().OnSettingChanged("SPLITSVERSION", 0)); }, false},
        {"SplitsVersion 3",
         [&] { ASSERT_TRUE(settings->SaveValue("SplitsVersion", eventmodel::variant::RInt(3), 0, 0)); }, true},
        {"SplitsVersion 2",
         [&] { ASSERT_TRUE(settings->SaveValue("SplitsVersion", eventmodel::variant::RInt(2), 0, 0)); }, true},
        {"units", [&] { ASSERT_TRUE(part().OnSettingChanged("UNITSOFMEASUREMENT", 0)); }, true},
        {"finish-time-limit mode", [&] { ASSERT_TRUE(part().OnSettingChanged("TIMINGIGNOREAFTERFINISHLIMIT2", 0)); },
         true},
        {"contest setting", [&] { ASSERT_TRUE(part().OnSettingChanged("UNITSOFMEASUREMENT", 3)); }, false},
        {"other setting", [&] { ASSERT_TRUE(part().OnSettingChanged("EVENTNAME", 0)); }, false},
    };
    contest(2);
    split(1, "A", 1);
    read(participants(1)[0], "TP1", 300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gun({1}, "A");
        ASSERT_TRUE(part().IsCalculated());
        c.change();
        EXPECT_EQ(part().IsCalculated(), !c.recalculates);
    }
}

// ---- commands ----

TEST_F(SplitsTest, InsertChangeMapsTemporaryIDsOfTheSameCall) {
    Split a, b, l;
    a.ID = -1, a.Contest = 1, a.Name = "A", a.TimingPoint = "TP1";
    b.ID = -2, b.Contest = 1, b.Name = "B", b.TimingPoint = "TP2", b.DistanceFrom = -1, b.TimeMode = -1;
    l.ID = -3, l.Contest = 1, l.Name = "L", l.SplitType = sp::kLeg, l.SectorFrom = -1, l.SectorTo = -2;
    l.SectorFrom2 = -2, l.SectorTo2 = 5;
    auto ids = part().InsertChange({a, b, l});
    ASSERT_TRUE(ids) << ids.error().Text();
    ASSERT_EQ(ids->size(), 3u);
    auto savedB = part().GetByID((*ids)[1]);
    auto savedL = part().GetByID((*ids)[2]);
    ASSERT_TRUE(savedB && savedL);
    // Reference fields holding a temporary ID of the call follow it, reserved codes included.
    EXPECT_EQ((*savedB)->DistanceFrom, (*ids)[0]);
    EXPECT_EQ((*savedB)->TimeMode, (*ids)[0]);
    EXPECT_EQ((*savedL)->SectorFrom, (*ids)[0]);
    EXPECT_EQ((*savedL)->SectorTo, (*ids)[1]);
    EXPECT_EQ((*savedL)->SectorFrom2, (*ids)[1]);
    EXPECT_EQ((*savedL)->SectorTo2, 5);
}

TEST_F(SplitsTest, CommandStoppedByAnErrorStillTellsTheGraph) {
    exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON splits WHEN NEW.Name = 'Bad' BEGIN SELECT RAISE(ABORT, 'refused'); "
        "END");
    exec("CREATE TRIGGER keep BEFORE DELETE ON splits WHEN OLD.Name = 'Kept' BEGIN SELECT RAISE(ABORT, 'kept'); END");
    const std::int64_t kept = split(5, "Kept", 5);
    const PartID p = participants(1)[0];
    read(p, "TP1", 300);
    gun({p}, "A");

    Split good, bad;
    good.Contest = 1, good.Name = "A", good.TimingPoint = "TP1";
    bad.Contest = 1, bad.Name = "Bad";
    EXPECT_FALSE(part().InsertChange({good, bad}));
    graph().Solve();
    EXPECT_FALSE(part().IsCalculated()) << "the saved split must reach the next read";
    EXPECT_EQ(gun({p}, "A"), std::vector<std::int64_t>{300});

    std::int64_t a = 0;
    const auto defs = part().GetByContest(1);
    ASSERT_TRUE(defs);
    for (const auto& s : *defs)
        if (s->Name == "A") a = s->ID;
    EXPECT_FALSE(part().Delete({-1, a, kept}));
    graph().Solve();
    EXPECT_FALSE(part().IsCalculated());
    EXPECT_EQ(gun({p}, "A"), std::vector<std::int64_t>{-1});
    EXPECT_TRUE(part().GetByID(kept));

    ASSERT_TRUE(part().Delete({-1}));
}

// ---- declared inputs ----

TEST_F(SplitsTest, DependencyNamesFieldsFiltersAndReadStores) {
    contest(1, [](auto& c) { c.TimingMode = 2, c.TimingModeFilter = "BOOM"; });
    split(1, "A", 1, [](Split& s) { s.Backup = "BK1"; });
    leg(2, "L", 0, 1);
    auto dep = part().GetDependency();
    ASSERT_TRUE(dep);
    EXPECT_TRUE(dep->HasEntityID(777)) << "the timing-mode filter";
    EXPECT_TRUE(dep->HasEntityID(rd->GetRawDataStoreEntityID("TP1")));
    EXPECT_TRUE(dep->HasEntityID(rd->GetRawDataStoreEntityID("BK1")));
    EXPECT_EQ(dep->GetEntityIDs().size(), 3u);
}

// ---- reads while the data is being built ----

TEST_F(SplitsTest, ReaderInsideTheCalculationSeesItsStateOneLetThroughAWaitCycleSeesNothing) {
    split(1, "Zero", 1, [](Split& s) { s.Contest = 0; });  // found for handles without data set
    const PartID p = participants(1)[0];

    std::vector<std::string> sameThread;
    in.onT0 = [&](GetValueEnv* env) { sameThread = texts(part().GetValueMultiName({p}, "Zero", {}, env)); };
    EXPECT_EQ(names({p}, "Zero"), std::vector<std::string>{""});
    EXPECT_EQ(sameThread, std::vector<std::string>{"Zero"}) << "same-thread re-entry reads the partial state";

    // Another calculation (B, on its own thread) waits for the splits, whose calculation (A) waits for B.
    fields::CalcMux other(*dlm);
    std::atomic<bool> aWaits{false}, bDone{false};
    std::vector<std::string> seenByB;
    in.onT0 = [&](GetValueEnv* env) {
        ASSERT_TRUE(dlm->AddWaitAndCheck(env->ContextChainGet(), other.ID()) == false);
        aWaits = true;
        ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return bDone.load(); }, "B reading"));
        dlm->RemoveWait(env->ContextChainGet(), other.ID());
    };
    part().Rescore();
    lib::testsupport::Threads threads;
    threads.Start([&] {
        fields::CalcEnv env;
        other.TryCalc(
            env,
            [&] {
                EXPECT_TRUE(lib::testsupport::WaitUntil([&] { return aWaits.load(); }, "A waiting"));
                seenByB = part().GetValueMultiName({p}, "Zero", {}, env.Get())->ToString()->Values();
                bDone = true;
            },
            [](bool) {});
    });
    names({p}, "Zero");  // A: the calculation that the T0 field holds up
    threads.Join();
    EXPECT_EQ(seenByB, std::vector<std::string>{""});
}

// ---- the value family ----

// Splits A, B (internal), C (with a backup 2 s late) and D, a leg "Run" from A to C and a leg also
// named "A". Participant 1 passes A, B and C (C at the backup only), 2 passes nothing, 3 passes A
// and D only, 4 passes everything; handle 999 has no data set.
class SplitValuesTest : public SplitsTest {
protected:
    void SetUp() override {
        SplitsTest::SetUp();
        if (HasFatalFailure()) return;
        split(1, "A", 1, [](Split& s) { s.Color = "red", s.Label = "Alpha"; });
        split(2, "B", 2, [](Split& s) { s.SplitType = sp::kInternal; });
        split(3, "C", 3, [](Split& s) { s.Backup = "BK3", s.BackupOffset = FromInt(2); });
        split(4, "D", 4);
        leg(5, "Run", 1, 3);
        leg(6, "A", 0, 1);
        participants(4);
        read(1, "TP1", 300), read(1, "TP2", 600), read(1, "BK3", 898);
        read(3, "TP1", 300), read(3, "TP4", 1200);
        read(4, "TP1", 300), read(4, "TP2", 600), read(4, "TP3", 900), read(4, "TP4", 1200);
    }
    std::vector<std::string> decimals(const PartIDList& pids, std::string_view name, SplitTimeType kind,
                                      bool predicted = false) {
        return texts(part().GetValueMultiTimeDecimal(pids, name, {}, kind, predicted, nullptr));
    }
    static PrevNext step(std::int64_t n) {
        PrevNext pn;
        pn.Steps = n;
        return pn;
    }
    const PartIDList pids{1, 2, 999};
};

TEST_F(SplitValuesTest, GettersByNameLegAndStep) {
    using V = std::vector<std::string>;
    PrevNext fields{.Steps = 0,
                    .PrevField = registry().GetField("TWO", nullptr),
                    .NextField = registry().GetField("THREE", nullptr)};
    struct Case {
        const char* what;
        std::function<lists::RListPtr()> get;
        V want;
    };
    auto& s = part();
    const Case cases[] = {
        {"name in any case", [&] { return s.GetValueMultiName(pids, "a", {}, nullptr); }, V{"A", "A", ""}},
        {"label", [&] { return s.GetValueMultiLabel(pids, "A", {}, nullptr); }, V{"Alpha", "Alpha", ""}},
        {"a split before a leg of the name", [&] { return s.GetValueMultiID(pids, "A", {}, nullptr); },
         V{"1", "1", "0"}},
        {"colour", [&] { return s.GetValueMultiColor(pids, "A", {}, nullptr); }, V{"red", "red", ""}},
        {"order", [&] { return s.GetValueMultiOrderPos(pids, "C", {}, nullptr); }, V{"30", "30", "0"}},
        {"unit text", [&] { return s.GetValueMultiDistanceUnit(pids, "A", {}, nullptr); }, V{"km", "km", ""}},
        {"pace unit", [&] { return s.GetValueMultiSpeedPaceUnit(pids, "A", {}, nullptr); }, V{"1", "1", "0"}},
        {"distance", [&] { return s.GetValueMultiDistance(pids, "C", {}, nullptr); }, V{"3000", "3000", "0"}},
        {"leg distance", [&] { return s.GetValueMultiDistance(pids, "Run", {}, nullptr); }, V{"2000", "2000", "0"}},
        {"sector past an internal split", [&] { return s.GetValueMultiDistanceSector(pids, "C", {}, nullptr); },
         V{"2000", "2000", "0"}},
        {"leg sector", [&] { return s.GetValueMultiDistanceSector(pids, "Run", {}, nullptr); }, V{"0", "0", "0"}},
        {"backup offset", [&] { return s.GetValueMultiBackupOffset(pids, "C", {}, nullptr); }, V{"2", "2", "0"}},
        {"leg backup offset", [&] { return s.GetValueMultiBackupOffset(pids, "Run", {}, nullptr); }, V{"0", "0", "0"}},
        {"split count", [&] { return s.GetValueMultiSplitCount(pids, "C", {}, nullptr); }, V{"3", "0", "0"}},
        {"leg split count", [&] { return s.GetValueMultiSplitCount(pids, "Run", {}, nullptr); }, V{"0", "0", "0"}},
        {"from backup", [&] { return s.GetValueMultiFromBackup(pids, "C", {}, nullptr); }, V{"1", "0", "0"}},
        {"leg from backup", [&] { return s.GetValueMultiFromBackup(pids, "Run", {}, nullptr); }, V{"0", "0", "0"}},
        {"time set", [&] { return s.GetValueMultiTimeSet(pids, "C", {}, false, nullptr); }, V{"1", "0", "0"}},
        {"last split", [&] { return s.GetValueMultiName(pids, "{LastSplit}", {}, nullptr); }, V{"C", "", ""}},
        {"last split of nobody: no distance", [&] { return s.GetValueMultiDistance({2}, "{LastSplit}", {}, nullptr); },
         V{"0"}},
        {"placeholder in another case is a name", [&] { return s.GetValueMultiName(pids, "{lastsplit}", {}, nullptr); },
         V{"", "", ""}},
        {"next passes the internal split", [&] { return s.GetValueMultiName(pids, "A", step(1), nullptr); },
         V{"C", "C", ""}},
        {"previous passes it too", [&] { return s.GetValueMultiName(pids, "C", step(-1), nullptr); }, V{"A", "A", ""}},
        {"two on", [&] { return s.GetValueMultiName(pids, "A", step(2), nullptr); }, V{"D", "D", ""}},
        {"past the last", [&] { return s.GetValueMultiName(pids, "D", step(1), nullptr); }, V{"", "", ""}},
        {"before the first", [&] { return s.GetValueMultiName(pids, "A", step(-1), nullptr); }, V{"", "", ""}},
        {"fields: 3 - 2 steps", [&] { return s.GetValueMultiName(pids, "A", fields, nullptr); }, V{"C", "C", ""}},
        {"legs step without split types", [&] { return s.GetValueMultiName(pids, "Run", step(1), nullptr); },
         V{"A", "A", ""}},
    };
    for (const Case& c : cases) EXPECT_EQ(texts(c.get()), c.want) << c.what;
}

TEST_F(SplitValuesTest, TimeKinds) {
    struct Case {
        const char* name;
        SplitTimeType kind;
        std::string want;
    };
    for (const Case& c : {Case{"C", kGunTime, "900"}, Case{"C", kChipTime, "900"}, Case{"C", kTimeOfDay, "36900"},
                          Case{"C", kAutoTime, "900"}, Case{"C", kSectorTime, "600"}, Case{"C", 9, ""},
                          Case{"Run", kTimeOfDay, "600"}, Case{"D", kGunTime, ""}}) {
        EXPECT_EQ(decimals({1}, c.name, c.kind), std::vector<std::string>{c.want}) << c.name << " " << c.kind;
    }
    EXPECT_EQ(texts(part().GetValueMultiTimeText({1, 2}, "C", {}, kGunTime, false, nullptr)),
              (std::vector<std::string>{"00:15:00", ""}));
    EXPECT_EQ(texts(part().GetValueMultiTimeRounded({1}, "A", {}, kChipTime, false, nullptr)),
              std::vector<std::string>{"300"});
}

TEST_F(SplitValuesTest, PredictedTimesOnlyWhenAskedFor) {
    ASSERT_EQ(decimals({3}, "C", kGunTime, true), std::vector<std::string>{"900"}) << "C estimated between A and D";
    EXPECT_EQ(decimals({3}, "C", kGunTime), std::vector<std::string>{""});
    EXPECT_EQ(texts(part().GetValueMultiTimeSet({3}, "C", {}, false, nullptr)), std::vector<std::string>{"0"});
    EXPECT_EQ(texts(part().GetValueMultiTimeSet({3}, "C", {}, true, nullptr)), std::vector<std::string>{"1"});
    EXPECT_EQ(decimals({3}, "D", kGunTime), std::vector<std::string>{"1200"});
    EXPECT_EQ(decimals({3}, "D", kSectorTime), std::vector<std::string>{""}) << "measured, but after a predicted split";
    EXPECT_EQ(decimals({3}, "D", kSectorTime, true), std::vector<std::string>{"300"});
    EXPECT_EQ(texts(part().GetValueMultiSplitCount({3}, "D", {}, nullptr)), std::vector<std::string>{"2"});
}

TEST_F(SplitValuesTest, FirstAndLastSplitTimes) {
    auto seconds = [](const TimeRecords& r) {
        std::vector<std::int64_t> out;
        for (const auto& t : r) out.push_back(t ? t->DecimalTime.Raw() / 10000 : -1);
        return out;
    };
    const PartIDList all{1, 2, 3, 4, 999};
    EXPECT_EQ(seconds(part().GetFirstSplitTimes(all, nullptr)), (std::vector<std::int64_t>{300, -1, 300, 300, -1}));
    // The contest's last split, reached or not.
    EXPECT_EQ(seconds(part().GetLastSplitTimes(all, nullptr)), (std::vector<std::int64_t>{-1, -1, 1200, 1200, -1}));
    EXPECT_EQ(part().GetLastSplitTime(4, nullptr)->DecimalTime, FromInt(1200));
    EXPECT_FALSE(part().GetFirstSplitTime(2, nullptr));
}

TEST_F(SplitValuesTest, SplitNameByRawDataTime) {
    struct Case {
        std::int64_t secondsAfterT0;
        std::string want;
    };
    for (const Case& c : {Case{300, "A"}, Case{600, "B"}, Case{898, "C"}, Case{900, ""}, Case{555, ""}})
        EXPECT_EQ(part().GetSplitNameByRawDataTime(1, kT0 + FromInt(c.secondsAfterT0)), c.want) << c.secondsAfterT0;
    EXPECT_EQ(part().GetSplitNameByRawDataTime(999, kT0 + FromInt(300)), "");
}

}  // namespace
}  // namespace qelserver::events::engine::splits

namespace qelserver::events::engine::splits {
namespace {

TEST_F(SplitValuesTest, StatisticsReadThePartsCalculatedData) {
    // Participant 2 has no reads; 999 is no participant. Participant 1's predicted time at D makes it
    // a starter at C and D.
    const auto rates = part().ReadRates({1, 2, 3, 4, 999});
    ASSERT_EQ(rates.size(), 1u);
    std::vector<std::string> got;
    for (const auto& s : rates[0].Splits)
        got.push_back(s.Name + " " + std::to_string(s.Starters) + "/" + std::to_string(s.Main) + "/" +
                      std::to_string(s.Backup) + "/" + std::to_string(s.Total));
    EXPECT_EQ(got, (std::vector<std::string>{"A 4/3/0/3", "B 3/2/0/2", "C 3/1/1/2", "D 3/2/0/2"}));

    const auto minmax = part().MinMaxTimes({1, 3, 4});
    ASSERT_EQ(minmax.size(), 1u);
    ASSERT_EQ(minmax[0].Splits.size(), 4u);
    EXPECT_EQ(minmax[0].Splits[3].Name, "D");
    EXPECT_EQ(minmax[0].Splits[3].Total, 2);
    EXPECT_TRUE(part().ReadRates({}).empty());
}

}  // namespace
}  // namespace qelserver::events::engine::splits
