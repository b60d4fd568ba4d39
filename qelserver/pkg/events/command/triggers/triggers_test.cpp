#include "qelserver/pkg/events/command/triggers/triggers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "lib/log/log.h"
#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/events/command/jobsync/storetx.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace qelserver::events::command::triggers {
namespace {

using eventmodel::TriggerType;
using eventmodel::decimal::FromInt;
using lib::qelbase::job::TriggerResult;
using lib::testsupport::WaitUntil;

// The pushed messages of one connection.
class Sender final : public lib::qelbase::job::TriggerSender {
public:
    void SendTrigger(TriggerResult m) override {
        std::lock_guard lock(mu_);
        got_.push_back(std::move(m));
    }
    std::vector<std::int64_t> RawDataIDs() const {
        std::lock_guard lock(mu_);
        std::vector<std::int64_t> ids;
        for (const TriggerResult& m : got_) ids.push_back(m.RawDataID);
        return ids;
    }
    std::size_t Count() const {
        std::lock_guard lock(mu_);
        return got_.size();
    }
    TriggerResult At(std::size_t i) const {
        std::lock_guard lock(mu_);
        return got_.at(i);
    }
    std::size_t Unsent() const override { return unsent.load(); }
    std::atomic<std::size_t> unsent{0};  // what the connection has yet to write

private:
    mutable std::mutex mu_;
    std::vector<TriggerResult> got_;
};

// Raw data made up on the spot: records at the given IDs, every read recorded; a read can be held
// at a gate.
class FakePages final : public RawDataPages {
public:
    FakePages(std::int64_t maxID, std::vector<std::int64_t> ids) : maxID_(maxID), ids_(std::move(ids)) {}
    Result<std::int64_t> MaxID() override { return maxID_; }
    Result<database::Refs<eventmodel::RawData>> Page(std::int64_t from, std::int64_t to, std::string_view) override {
        std::shared_ptr<lib::testsupport::Gate> hold;
        {
            std::lock_guard lock(mu_);
            reads_.emplace_back(from, to);
            hold = std::exchange(holdNext_, nullptr);
        }
        if (hold) hold->Wait(stop_.get_token());
        database::Refs<eventmodel::RawData> out;
        for (std::int64_t id : ids_) {
            // A lower bound of 0 or less is no bound, as in the store.
            if ((from <= 0 || id >= from) && (to <= 0 || id <= to)) {
                out.push_back(
                    std::make_shared<eventmodel::RawData>(eventmodel::RawData{.ID = id, .TimingPoint = "Finish"}));
            }
        }
        return out;
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> Reads() const {
        std::lock_guard lock(mu_);
        return reads_;
    }
    // Holds the next read until Release.
    void HoldNextRead() {
        std::lock_guard lock(mu_);
        holdNext_ = gate_ = std::make_shared<lib::testsupport::Gate>();
    }
    void Release() {
        std::lock_guard lock(mu_);
        if (gate_) gate_->Open();
    }
    ~FakePages() override { stop_.request_stop(); }

private:
    const std::int64_t maxID_;
    const std::vector<std::int64_t> ids_;
    mutable std::mutex mu_;
    std::vector<std::pair<std::int64_t, std::int64_t>> reads_;
    std::shared_ptr<lib::testsupport::Gate> holdNext_, gate_;
    std::stop_source stop_;
};

// The engine's store with the timing point of every read noted.
class NotingPages final : public RawDataPages {
public:
    explicit NotingPages(engine::Engine& e) : inner_(EnginePages(e)) {}
    Result<std::int64_t> MaxID() override { return inner_->MaxID(); }
    Result<database::Refs<eventmodel::RawData>> Page(std::int64_t from, std::int64_t to, std::string_view tp) override {
        std::lock_guard lock(mu_);
        timingPoints_.emplace_back(tp);
        return inner_->Page(from, to, tp);
    }
    std::vector<std::string> TimingPoints() const {
        std::lock_guard lock(mu_);
        return timingPoints_;
    }

private:
    std::shared_ptr<RawDataPages> inner_;
    mutable std::mutex mu_;
    std::vector<std::string> timingPoints_;
};

class TriggersTest : public engine::enginetest::EventFixture {
protected:
    // Returns a job of the connection, whose pushed messages go to its Sender.
    QELJob Job(std::int64_t connection) {
        auto& s = senders_[connection];
        if (!s) s = std::make_shared<Sender>();
        return QELJob{.ConnectionID = connection, .TriggerSender = s};
    }
    Sender& Of(std::int64_t connection) { return *senders_.at(connection); }
    static eventmodel::TriggerSettings Def(TriggerType type, std::int64_t exporter = 0) {
        eventmodel::TriggerSettings d;
        d.TriggerType = type;
        d.ExporterID = exporter;
        return d;
    }
    // Three reads of participant 1 at Finish, then one at Split.
    void AddReads() {
        AddContest(1, "10km");
        const auto pid = AddParticipant(1, 1);
        for (int i = 1; i <= 3; ++i) AddRead(pid, "Finish", FromInt(3600 + i));
        AddRead(pid, "Split", FromInt(1800));
    }
    testing::AssertionResult Idle(Triggers& t) {
        return WaitUntil([&] { return t.ReplaysRunning() == 0; }, "the replays ending");
    }

    lib::testsupport::CapturedLog log_{lib::log::Level::Info};
    jobsync::NoTransaction tx_;
    jobsync::Sync sync_{tx_, nullptr};
    std::map<std::int64_t, std::shared_ptr<Sender>> senders_;
};

TEST_F(TriggersTest, CreateReplaysEveryRecordOnceFromOneAndNothingFromZero) {
    AddReads();
    Triggers t(E(), sync_, {.replayDelay = std::chrono::milliseconds(0)});
    const std::int64_t quiet = t.Create(0, Job(1), Def(TriggerType::kNewRawData)).value();
    EXPECT_EQ(t.ReplaysRunning(), 0u);
    const std::int64_t id = t.Create(1, Job(2), Def(TriggerType::kNewRawData)).value();
    EXPECT_EQ(quiet, 1);
    EXPECT_EQ(id, 2);
    ASSERT_TRUE(Idle(t));
    EXPECT_EQ(Of(2).RawDataIDs(), (std::vector<std::int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(Of(1).Count(), 0u);
    EXPECT_TRUE(log_.sink->Has("Replay starting for trigger 2")) << log_.sink->Text();

    // From the third record on; a start beyond the highest ID hands nothing over.
    ASSERT_FALSE(t.Replay(id, 3, Job(2)));
    ASSERT_FALSE(t.Replay(quiet, 99, Job(1)));
    ASSERT_TRUE(Idle(t));
    EXPECT_EQ(Of(2).RawDataIDs(), (std::vector<std::int64_t>{1, 2, 3, 4, 3, 4}));
    EXPECT_EQ(Of(1).Count(), 0u);
}

TEST_F(TriggersTest, RefusalsAndWhichConnectionReachesWhat) {
    AddReads();
    Triggers t(E(), sync_, {.replayDelay = std::chrono::milliseconds(0)});
    const std::int64_t split = t.Create(1, Job(1), Def(TriggerType::kNewRawDataAtSplit)).value();
    EXPECT_EQ(split, 1);
    EXPECT_TRUE(log_.sink->Has("Replay in triggers.create failed")) << log_.sink->Text();
    EXPECT_EQ(t.ReplaysRunning(), 0u);

    const std::int64_t raw = t.Create(0, Job(1), Def(TriggerType::kNewRawData)).value();
    const struct {
        std::int64_t id, connection;
        const char* error;
    } replays[] = {
        {split, 1, "replay of this trigger type not supported"},
        {raw, 2, "trigger ID unknown"},  // another connection's trigger
        {77, 1, "trigger ID unknown"},
    };
    for (const auto& c : replays) {
        Error err = t.Replay(c.id, 1, Job(c.connection));
        ASSERT_TRUE(err) << c.id;
        EXPECT_EQ(err.Text(), c.error);
        EXPECT_EQ(lib::log::errors::No(err), -400);
    }
    const std::int64_t exporterMissing = t.Create(0, Job(1), Def(TriggerType::kExporter, 404)).value();
    EXPECT_TRUE(t.Replay(exporterMissing, 1, Job(1)));

    // Update reaches only the caller's own triggers.
    eventmodel::TriggerSettings changed = Def(TriggerType::kNewRawData);
    changed.Filter = "[Bib]=2";
    Error other = t.Update(raw, Job(2), changed);
    ASSERT_TRUE(other);
    EXPECT_EQ(other.Text(), "trigger not found");
    EXPECT_EQ(E().Triggers->GetByID(1, raw)->Settings().Filter, "");
    EXPECT_FALSE(t.Update(raw, Job(1), changed));
    EXPECT_EQ(E().Triggers->GetByID(1, raw)->Settings().Filter, "[Bib]=2");

    // Deleting everything of connection 2 leaves connection 1's triggers.
    const std::int64_t second = t.Create(0, Job(2), Def(TriggerType::kNewRawData)).value();
    t.Delete(0, Job(2));
    EXPECT_FALSE(E().Triggers->GetByID(2, second));
    EXPECT_TRUE(E().Triggers->GetByID(1, raw));
    t.Delete(raw, Job(2));
    EXPECT_TRUE(E().Triggers->GetByID(1, raw));
    t.Delete(raw, Job(1));
    EXPECT_FALSE(E().Triggers->GetByID(1, raw));
}

TEST_F(TriggersTest, PagesOfFiftyThousandIDsEachRecordOnce) {
    const std::vector<std::int64_t> ids{1, 50'000, 50'001, 100'000, 100'001, 120'000};
    const struct {
        std::int64_t from;
        std::vector<std::pair<std::int64_t, std::int64_t>> reads;
        std::vector<std::int64_t> handed;
    } cases[] = {
        {1, {{1, 50'000}, {50'001, 100'000}, {100'001, 120'000}}, ids},
        // A start below 1 reads as from 1: a page bound of 0 would mean no bound and hand records twice.
        {-49'999, {{1, 50'000}, {50'001, 100'000}, {100'001, 120'000}}, ids},
        {100'000, {{100'000, 120'000}}, {100'000, 100'001, 120'000}},
        {120'001, {}, {}},
    };
    for (const auto& c : cases) {
        auto pages = std::make_shared<FakePages>(120'000, ids);
        Triggers t(E(), sync_, {.replayDelay = std::chrono::milliseconds(0), .pages = pages});
        const std::int64_t id = t.Create(0, Job(c.from + 1'000'000), Def(TriggerType::kNewRawData)).value();
        ASSERT_FALSE(t.Replay(id, c.from, Job(c.from + 1'000'000)));
        ASSERT_TRUE(Idle(t));
        EXPECT_EQ(pages->Reads(), c.reads) << c.from;
        EXPECT_EQ(Of(c.from + 1'000'000).RawDataIDs(), c.handed) << c.from;
    }
}

TEST_F(TriggersTest, ANewerReplayEndsTheRunningOne) {
    std::vector<std::int64_t> ids{1, 2, 3, 4, 5};
    auto pages = std::make_shared<FakePages>(5, ids);
    Triggers t(E(), sync_, {.replayDelay = std::chrono::milliseconds(0), .pages = pages});
    const std::int64_t id = t.Create(0, Job(1), Def(TriggerType::kNewRawData)).value();
    pages->HoldNextRead();
    ASSERT_FALSE(t.Replay(id, 1, Job(1)));
    ASSERT_TRUE(WaitUntil([&] { return pages->Reads().size() == 1; }, "the first replay reading"));
    ASSERT_FALSE(t.Replay(id, 1, Job(1)));
    ASSERT_TRUE(WaitUntil([&] { return Of(1).Count() == 5; }, "the second replay handing everything"));
    pages->Release();
    ASSERT_TRUE(Idle(t));
    EXPECT_EQ(Of(1).RawDataIDs(), ids);  // the first replay handed nothing
    EXPECT_TRUE(log_.sink->Has("Replay of trigger 1 canceled")) << log_.sink->Text();

    // Deleting the trigger ends its replay too.
    pages->HoldNextRead();
    ASSERT_FALSE(t.Replay(id, 1, Job(1)));
    ASSERT_TRUE(WaitUntil([&] { return pages->Reads().size() == 3; }, "the third replay reading"));
    t.Delete(id, Job(1));
    pages->Release();
    ASSERT_TRUE(Idle(t));
    EXPECT_EQ(Of(1).Count(), 5u);
}

// An exporter trigger that asked is told the end of each replay that handed everything, by its
// number: not of one a newer replay ended; other triggers never.
TEST_F(TriggersTest, ReplayEndsToldByNumberToExporterTriggersThatAsked) {
    auto ex = E().Exporters().InsertChange(eventmodel::Exporter{.Data = "[Bib]"});
    ASSERT_TRUE(ex);
    const std::vector<std::int64_t> ids{1, 2, 3};
    auto pages = std::make_shared<FakePages>(3, ids);
    Triggers t(E(), sync_, {.replayDelay = std::chrono::milliseconds(0), .pages = pages});
    const std::int64_t asked = t.Create(0, Job(1), Def(TriggerType::kExporter, *ex), true).value();
    const std::int64_t quiet = t.Create(0, Job(2), Def(TriggerType::kExporter, *ex)).value();
    const std::int64_t raw = t.Create(0, Job(3), Def(TriggerType::kNewRawData), true).value();
    const auto settled = [&](std::int64_t connection, std::int64_t id) {
        return Idle(t) && WaitUntil([&] { return !E().Triggers->GetByID(connection, id)->GetScheduler().Running(); },
                                    "the scheduled end sent");
    };

    pages->HoldNextRead();
    ASSERT_FALSE(t.Replay(asked, 1, Job(1)));
    ASSERT_TRUE(WaitUntil([&] { return pages->Reads().size() == 1; }, "the first replay reading"));
    ASSERT_FALSE(t.Replay(asked, 1, Job(1)));
    ASSERT_TRUE(WaitUntil([&] { return Of(1).Count() == 4; }, "the second replay and its end"));
    pages->Release();
    ASSERT_TRUE(settled(1, asked));
    ASSERT_TRUE(t.Replay(asked, 1, Job(4)));    // another connection's: counts nothing
    ASSERT_FALSE(t.Replay(asked, 99, Job(1)));  // nothing to hand: only the end
    ASSERT_TRUE(settled(1, asked));
    EXPECT_EQ(Of(1).RawDataIDs(), (std::vector<std::int64_t>{1, 2, 3, 0, 0}));
    // The messages of one connection go out in order, so the last ones are the ends.
    EXPECT_EQ(lib::qelbase::job::ReplayEnded(Of(1).At(3)), 2);
    EXPECT_EQ(lib::qelbase::job::ReplayEnded(Of(1).At(4)), 3);

    for (const auto& [connection, id] : {std::pair{2, quiet}, std::pair{3, raw}}) {
        ASSERT_FALSE(t.Replay(id, 1, Job(connection)));
        ASSERT_TRUE(settled(connection, id));
        EXPECT_EQ(Of(connection).RawDataIDs(), ids) << connection;
    }
}

TEST_F(TriggersTest, CloseEndsAndJoinsReplaysThatWaitOrRead) {
    AddReads();
    auto pages = std::make_shared<FakePages>(5, std::vector<std::int64_t>{1, 2});
    auto waiting = std::make_unique<Triggers>(E(), sync_, Options{.replayDelay = std::chrono::hours(1)});
    auto reading =
        std::make_unique<Triggers>(E(), sync_, Options{.replayDelay = std::chrono::milliseconds(0), .pages = pages});
    ASSERT_TRUE(waiting->Create(1, Job(1), Def(TriggerType::kNewRawData)));
    pages->HoldNextRead();
    ASSERT_TRUE(reading->Create(1, Job(2), Def(TriggerType::kNewRawData)));
    ASSERT_TRUE(WaitUntil([&] { return pages->Reads().size() == 1; }, "the replay reading"));
    EXPECT_EQ(waiting->ReplaysRunning(), 1u);

    auto closed = std::async(std::launch::async, [&] { waiting->Close(); });
    ASSERT_TRUE(lib::testsupport::WaitFor(closed, "Close of a replay in its wait"));
    EXPECT_EQ(waiting->ReplaysRunning(), 0u);
    EXPECT_EQ(Of(1).Count(), 0u);
    EXPECT_TRUE(waiting->Replay(1, 1, Job(1)));  // refused once closed

    // A replay inside a read ends at its next record once the group goes; the group waits for it.
    pid_t closer = 0;
    std::atomic<bool> started{false};
    auto destroyed = std::async(std::launch::async, [&] {
        closer = lib::testsupport::ThreadID();
        started = true;
        reading.reset();
    });
    ASSERT_TRUE(WaitUntil([&] { return started.load(); }, "the closing task"));
    ASSERT_TRUE(lib::testsupport::WaitUntilAsleep(closer, "the group joining its replay"));
    pages->Release();
    ASSERT_TRUE(lib::testsupport::WaitFor(destroyed, "the group's end"));
    EXPECT_EQ(Of(2).Count(), 0u);
}

// Replays wait for the pool's one thread in the order they came, within two per connection and three
// in all; past that they are refused with the bound named, and the numbers still count.
TEST_F(TriggersTest, ReplaysUnderWayAreBoundedPerConnectionAndInAll) {
    const std::vector<std::int64_t> ids{1, 2, 3};
    auto pages = std::make_shared<FakePages>(3, ids);
    auto pool = std::make_shared<ReplayPool>(ReplayPool::Limits{.threads = 1, .perConnection = 2, .inAll = 3});
    Triggers t(E(), sync_, {.replayDelay = std::chrono::milliseconds(0), .pages = pages, .pool = pool});
    std::vector<std::int64_t> of1, of2;
    for (int i = 0; i < 3; ++i) of1.push_back(t.Create(0, Job(1), Def(TriggerType::kNewRawData)).value());
    for (int i = 0; i < 2; ++i) of2.push_back(t.Create(0, Job(2), Def(TriggerType::kNewRawData)).value());
    const std::int64_t of3 = t.Create(0, Job(3), Def(TriggerType::kNewRawData)).value();

    pages->HoldNextRead();
    ASSERT_FALSE(t.Replay(of1[0], 1, Job(1)));
    ASSERT_TRUE(WaitUntil([&] { return pages->Reads().size() == 1; }, "the first replay reading"));
    ASSERT_FALSE(t.Replay(of1[1], 1, Job(1)));  // waits for the thread
    const struct {
        std::int64_t id, connection;
        const char* error;
    } refused[] = {
        {of1[2], 1, "too many replays under way on this connection (at most 2)"},
        {of1[1], 1, "too many replays under way on this connection (at most 2)"},
    };
    for (const auto& c : refused) {
        Error err = t.Replay(c.id, 1, Job(c.connection));
        ASSERT_TRUE(err) << c.id;
        EXPECT_EQ(err.Text(), c.error);
        EXPECT_EQ(lib::log::errors::No(err), -400);
    }
    ASSERT_FALSE(t.Replay(of2[0], 1, Job(2)));
    Error full = t.Replay(of3, 1, Job(3));
    ASSERT_TRUE(full);
    EXPECT_EQ(full.Text(), "too many replays under way (at most 3)");
    EXPECT_EQ(pool->UnderWay(), 3u);
    EXPECT_EQ(t.ReplaysRunning(), 3u);

    pages->Release();
    ASSERT_TRUE(Idle(t));
    EXPECT_EQ(pool->UnderWay(), 0u);
    EXPECT_EQ(pool->Threads(), 1u);
    EXPECT_EQ(Of(1).RawDataIDs(), (std::vector<std::int64_t>{1, 2, 3}))
        << "the first replay's; the second of its trigger was numbered by the refused one and ended";
    EXPECT_EQ(Of(2).RawDataIDs(), ids);
    EXPECT_EQ(Of(3).Count(), 0u);
    // Room again once they ended.
    ASSERT_FALSE(t.Replay(of3, 1, Job(3)));
    ASSERT_TRUE(Idle(t));
    EXPECT_EQ(Of(3).RawDataIDs(), ids);
}

// A group closed while its replay waits for a thread returns at once and is gone before the replay
// gets one; the replay then ends without touching it.
TEST_F(TriggersTest, CloseLeavesAReplayStillWaitingForAThread) {
    auto pages = std::make_shared<FakePages>(2, std::vector<std::int64_t>{1, 2});
    auto pool = std::make_shared<ReplayPool>(ReplayPool::Limits{.threads = 1});
    Triggers busy(E(), sync_, {.replayDelay = std::chrono::milliseconds(0), .pages = pages, .pool = pool});
    auto closing =
        std::make_unique<Triggers>(E(), sync_, Options{.replayDelay = std::chrono::milliseconds(0), .pool = pool});
    pages->HoldNextRead();
    ASSERT_TRUE(busy.Create(1, Job(1), Def(TriggerType::kNewRawData)));
    ASSERT_TRUE(WaitUntil([&] { return pages->Reads().size() == 1; }, "the busy replay reading"));
    AddReads();
    ASSERT_TRUE(closing->Create(1, Job(2), Def(TriggerType::kNewRawData)));
    EXPECT_EQ(closing->ReplaysRunning(), 1u);
    auto closed = std::async(std::launch::async, [&] { closing.reset(); });
    ASSERT_TRUE(lib::testsupport::WaitFor(closed, "the close of a group whose replay waits"));
    pages->Release();
    ASSERT_TRUE(Idle(busy));
    ASSERT_TRUE(WaitUntil([&] { return pool->UnderWay() == 0; }, "the waiting replay ending"));
    EXPECT_EQ(Of(1).RawDataIDs(), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(Of(2).Count(), 0u);
}

// A replay hands over no more while its connection has much to write, and goes on once it took it.
TEST_F(TriggersTest, AReplayWaitsWhileItsConnectionHasMuchToWrite) {
    std::vector<std::int64_t> ids(200);
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = std::int64_t(i) + 1;
    auto pages = std::make_shared<FakePages>(200, ids);
    Triggers t(E(), sync_, {.replayDelay = std::chrono::milliseconds(0), .pages = pages});
    const std::int64_t id = t.Create(0, Job(1), Def(TriggerType::kNewRawData)).value();
    Of(1).unsent = kReplayRoom + 1;
    ASSERT_FALSE(t.Replay(id, 1, Job(1)));
    ASSERT_TRUE(WaitUntil([&] { return Of(1).Count() == 31; }, "the replay handing over up to its first look"));
    const std::size_t held = Of(1).Count();
    EXPECT_EQ(t.ReplaysRunning(), 1u);
    Of(1).unsent = kReplayRoom;
    ASSERT_TRUE(Idle(t));
    EXPECT_EQ(held, 31u);
    EXPECT_EQ(Of(1).RawDataIDs(), ids);
}

TEST_F(TriggersTest, ExporterTriggersReplayTheirTimingPointOnly) {
    AddReads();
    eventmodel::Exporter atFinish{.TriggerTimingPoint = "Finish", .Data = "[Bib]"};
    eventmodel::Exporter anywhere{.Data = "[Bib]"};
    auto finishID = E().Exporters().InsertChange(atFinish);
    auto anyID = E().Exporters().InsertChange(anywhere);
    ASSERT_TRUE(finishID && anyID);
    auto pages = std::make_shared<NotingPages>(E());
    Triggers t(E(), sync_, {.replayDelay = std::chrono::milliseconds(0), .pages = pages});
    ASSERT_TRUE(t.Create(1, Job(1), Def(TriggerType::kExporter, *finishID)));
    ASSERT_TRUE(Idle(t));
    ASSERT_TRUE(t.Create(1, Job(2), Def(TriggerType::kExporter, *anyID)));
    ASSERT_TRUE(Idle(t));
    EXPECT_EQ(pages->TimingPoints(), (std::vector<std::string>{"Finish", ""}));
    EXPECT_EQ(Of(1).RawDataIDs(), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(Of(2).RawDataIDs(), (std::vector<std::int64_t>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace qelserver::events::command::triggers
