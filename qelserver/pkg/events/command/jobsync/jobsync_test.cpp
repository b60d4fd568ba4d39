#include "qelserver/pkg/events/command/jobsync/jobsync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lib/log/log.h"
#include "lib/testsupport/testsupport.h"

namespace qelserver::events::command::jobsync {
namespace {

using lib::testsupport::WaitUntil;
using State = PriorityRWMutex::State;
namespace errors = lib::log::errors;

// The order in which waiters got the lock.
class Journal {
public:
    void Add(std::string s) {
        std::lock_guard lock(mu_);
        lines_.push_back(std::move(s));
    }
    std::vector<std::string> Get() const {
        std::lock_guard lock(mu_);
        return lines_;
    }
    std::size_t Size() const { return Get().size(); }

private:
    mutable std::mutex mu_;
    std::vector<std::string> lines_;
};

// Starts a waiter and returns once its request stands in the queue, so queues fill in a known order.
void Queue(lib::testsupport::Threads& threads, PriorityRWMutex& m, std::function<void()> waiter, bool writer) {
    const State before = m.Snapshot();
    threads.Start(std::move(waiter));
    ASSERT_TRUE(WaitUntil(
        [&] {
            const State s = m.Snapshot();
            return writer ? s.waitingWriters == before.waitingWriters + 1
                          : s.waitingReaders == before.waitingReaders + 1;
        },
        "the request queued"));
}

TEST(WaiterQueue, GrowsKeepingWrappedEntriesInOrder) {
    internal::WaiterQueue<int> q;
    for (int i = 0; i < 6; ++i) q.Push(i);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(q.Pop(), i);
    for (int i = 6; i < 12; ++i) q.Push(i);  // wraps around in 8 places
    EXPECT_EQ(q.Capacity(), 8u);
    for (int i = 12; i < 20; ++i) q.Push(i);  // grows twice while wrapped
    EXPECT_EQ(q.Capacity(), 16u);
    for (int i = 4; i < 20; ++i) EXPECT_EQ(q.Pop(), i);
    EXPECT_TRUE(q.Empty());
}

TEST(PriorityRWMutex, AWaitingWriterGoesBeforeAnEarlierReader) {
    PriorityRWMutex m;
    Journal journal;
    lib::testsupport::Threads threads;
    m.Lock();
    Queue(
        threads, m,
        [&] {
            m.RLock();
            journal.Add("R");
            m.RUnlock();
        },
        false);
    Queue(
        threads, m,
        [&] {
            m.Lock();
            journal.Add("W2");
            m.Unlock();
        },
        true);
    m.Unlock();
    ASSERT_TRUE(WaitUntil([&] { return journal.Size() == 2; }, "both granted"));
    EXPECT_EQ(journal.Get(), (std::vector<std::string>{"W2", "R"}));
}

TEST(PriorityRWMutex, ReadersGetInAfterTenWritersInARow) {
    PriorityRWMutex m;
    Journal journal;
    lib::testsupport::Gate readersGo;  // outlives the threads waiting at it
    lib::testsupport::Threads threads;
    m.Lock();  // writersInRow 1
    for (int i = 1; i <= 12; ++i) {
        Queue(
            threads, m,
            [&, i] {
                m.Lock();
                journal.Add("W" + std::to_string(i));
                m.Unlock();
            },
            true);
    }
    for (int i = 1; i <= 3; ++i) {
        Queue(
            threads, m,
            [&] {
                m.RLock();
                journal.Add("R");
                readersGo.Wait(threads.Token());
                m.RUnlock();
            },
            false);
    }
    m.Unlock();
    ASSERT_TRUE(WaitUntil([&] { return journal.Size() == 12; }, "nine writers and three readers"));
    std::vector<std::string> expected;
    for (int i = 1; i <= 9; ++i) expected.push_back("W" + std::to_string(i));
    expected.insert(expected.end(), {"R", "R", "R"});
    EXPECT_EQ(journal.Get(), expected);
    const State s = m.Snapshot();
    EXPECT_EQ(s.activeReaders, 3);  // admitted together
    EXPECT_EQ(s.waitingWriters, 3u);
    EXPECT_EQ(s.writersInRow, 0);
    readersGo.Open();
    ASSERT_TRUE(WaitUntil([&] { return journal.Size() == 15; }, "the last writers"));
    const auto all = journal.Get();
    EXPECT_EQ(std::vector<std::string>(all.begin() + 12, all.end()), (std::vector<std::string>{"W10", "W11", "W12"}));
}

TEST(PriorityRWMutex, ReadersEnterBesideReadersUnlessAWriterWaits) {
    PriorityRWMutex m;
    m.RLock();
    m.RLock();  // no writer holds or waits: at once
    EXPECT_EQ(m.Snapshot().activeReaders, 2);
    lib::testsupport::Threads threads;
    Journal journal;
    Queue(
        threads, m,
        [&] {
            m.Lock();
            journal.Add("W");
            m.Unlock();
        },
        true);
    Queue(
        threads, m,
        [&] {
            m.RLock();
            journal.Add("R");
            m.RUnlock();
        },
        false);  // behind the writer
    m.RUnlock();
    m.RUnlock();
    ASSERT_TRUE(WaitUntil([&] { return journal.Size() == 2; }, "both granted"));
    EXPECT_EQ(journal.Get(), (std::vector<std::string>{"W", "R"}));
}

// A counted transaction that remembers its commits; a test may keep their outcome back.
class CountingTransaction final : public Transaction {
public:
    void Join() override {
        lib::testsupport::Gate* hold = nullptr;
        {
            std::lock_guard lock(mu_);
            if (holdGate_ != nullptr && held_[std::this_thread::get_id()] == 0) {
                if (pass_ > 0) {
                    --pass_;
                    passed_ = lib::testsupport::ThreadID();
                } else {
                    hold = holdGate_;
                    ++heldBack_;
                }
            }
        }
        if (hold != nullptr) hold->Wait(holdToken_);
        std::lock_guard lock(mu_);
        if (depth_++ == 0) {
            end_ = std::promise<Error>();
            outcome_ = end_.get_future().share();
        }
        ++held_[std::this_thread::get_id()];
    }
    void Leave() override { (void)LeaveAwaitable(); }
    Outcome LeaveAwaitable() override {
        std::lock_guard lock(mu_);
        const Outcome outcome = outcome_;
        const bool holdsMore = --held_[std::this_thread::get_id()] > 0;
        if (--depth_ == 0) {
            ++commits_;
            if (deferCommits_) {
                deferred_.push_back(std::move(end_));
            } else {
                end_.set_value(Error());
            }
        }
        return holdsMore ? Outcome() : outcome;
    }
    // From now on commits end only when FinishCommits says how.
    void DeferCommits() {
        std::lock_guard lock(mu_);
        deferCommits_ = true;
    }
    void FinishCommits(const Error& outcome) {
        std::lock_guard lock(mu_);
        for (auto& end : deferred_) end.set_value(outcome);
        deferred_.clear();
    }
    // From now on the next `pass` new holders join at once; later ones wait at the gate first.
    void HoldNewHolders(int pass, lib::testsupport::Gate& gate, std::stop_token st) {
        std::lock_guard lock(mu_);
        pass_ = pass;
        holdGate_ = &gate;
        holdToken_ = std::move(st);
    }
    // Returns the holders kept waiting and the thread of the last one let through.
    std::pair<int, pid_t> HeldBack() const {
        std::lock_guard lock(mu_);
        return {heldBack_, passed_};
    }
    int Depth() const {
        std::lock_guard lock(mu_);
        return depth_;
    }
    int Commits() const {
        std::lock_guard lock(mu_);
        return commits_;
    }

private:
    mutable std::mutex mu_;
    int depth_ = 0;
    int commits_ = 0;
    std::map<std::thread::id, int> held_;
    std::promise<Error> end_;
    Outcome outcome_;
    bool deferCommits_ = false;
    std::vector<std::promise<Error>> deferred_;
    lib::testsupport::Gate* holdGate_ = nullptr;
    std::stop_token holdToken_;
    int pass_ = 0;
    int heldBack_ = 0;
    pid_t passed_ = 0;
};

class SyncTest : public ::testing::Test {
protected:
    void SetUp() override { lib::log::SetDefaultWriter({lib::log::Level::Fatal}); }
    lib::testsupport::LogWriters keep_;
    CountingTransaction tx_;
    std::atomic<int> hooks_{0};
    bool hookCrashes_ = false;
    Sync sync_{tx_, [this](const QELJob&, bool) {
                   hooks_.fetch_add(1);
                   if (hookCrashes_) throw std::logic_error("hook");
               }};
    QELJob job_;
};

TEST_F(SyncTest, WriteJobOutcomes) {
    struct Case {
        std::string name;
        Sync::Change change;
        std::int64_t code;  // 0: no error
        std::string text;
    };
    int written = 0;
    const std::vector<Case> cases = {
        {"success",
         [&] {
             ++written;
             return Error();
         },
         0, ""},
        {"error",
         [&] {
             ++written;
             return lib::log::errors::New("bad", lib::log::errors::ErrNo{400});
         },
         400, "bad"},
        {"crash after writing",
         [&]() -> Error {
             ++written;
             throw std::logic_error("boom");
         },
         500, "Panic handled in Sync.WriteJob"},
    };
    for (const auto& c : cases) {
        const int hooksBefore = hooks_.load(), commitsBefore = tx_.Commits();
        Error err = sync_.WriteJob(false, job_, c.change);
        EXPECT_EQ(lib::log::errors::No(err), c.code) << c.name;
        EXPECT_EQ(err.Text(), c.text) << c.name;
        EXPECT_EQ(hooks_.load(), hooksBefore + 1) << c.name << ": the hook runs whatever the outcome";
        EXPECT_EQ(tx_.Commits(), commitsBefore + 1) << c.name << ": what was written is committed";
        const State s = sync_.GlobalMux().Snapshot();
        EXPECT_FALSE(s.writerActive) << c.name;
    }
    EXPECT_EQ(written, 3);

    hookCrashes_ = true;
    EXPECT_FALSE(sync_.WriteJob(false, job_, [] { return lib::log::errors::New("lost"); }));
    EXPECT_FALSE(sync_.GlobalMux().Snapshot().writerActive);
}

TEST_F(SyncTest, AConsistentReadReleasesTheLockWhenItThrows) {
    EXPECT_THROW(sync_.ReadJobConsistent([] { throw std::runtime_error("read"); }), std::runtime_error);
    EXPECT_EQ(sync_.GlobalMux().Snapshot().activeReaders, 0);
}

TEST_F(SyncTest, BatchedWritersShareOneCommitPerBatch) {
    lib::testsupport::Gate firstBatch, lateJoins;
    std::atomic<int> inside{0};
    lib::testsupport::Threads threads;
    for (int i = 0; i < 25; ++i) {
        threads.Start([&] {
            sync_.WriteJobBatchCommit20(false, job_, [&] {
                if (inside.fetch_add(1) < 20) firstBatch.Wait(threads.Token());
                return Error();
            });
        });
    }
    // Twenty joined the transaction; one runs its change, nineteen wait for the lock, five at the gate.
    ASSERT_TRUE(WaitUntil([&] { return sync_.Gate().Snapshot().first == 20 && tx_.Depth() == 21; }, "a full batch"));
    EXPECT_EQ(inside.load(), 1);
    EXPECT_EQ(tx_.Commits(), 0);
    // The next batch: its first writer joins and finishes before the other four get to join.
    tx_.HoldNewHolders(1, lateJoins, threads.Token());
    firstBatch.Open();
    ASSERT_TRUE(WaitUntil([&] { return inside.load() == 21 && tx_.HeldBack().first == 4; }, "four joins held back"));
    ASSERT_TRUE(lib::testsupport::WaitUntilAsleep(tx_.HeldBack().second, "the first writer waiting for its batch"));
    EXPECT_EQ(tx_.Commits(), 1);
    EXPECT_EQ(sync_.Gate().Snapshot(), (std::pair<int, int>{5, 5}));
    lateJoins.Open();
    threads.Join();
    EXPECT_EQ(inside.load(), 25);
    EXPECT_EQ(tx_.Commits(), 2);
    EXPECT_EQ(hooks_.load(), 25);
    EXPECT_EQ(sync_.Gate().Snapshot(), (std::pair<int, int>{0, 0}));
}

TEST_F(SyncTest, AConsistentReadProceedsBesideAWriterThatJoinedTheTransaction) {
    lib::testsupport::Gate readerGo;
    std::atomic<bool> changed{false};
    lib::testsupport::Threads threads;
    threads.Start([&] { sync_.ReadJobConsistent([&] { readerGo.Wait(threads.Token()); }); });
    ASSERT_TRUE(WaitUntil([&] { return sync_.GlobalMux().Snapshot().activeReaders == 1; }, "the reader inside"));
    threads.Start([&] {
        sync_.WriteJobBatchCommit20(false, job_, [&] {
            changed = true;
            return Error();
        });
    });
    ASSERT_TRUE(WaitUntil([&] { return sync_.GlobalMux().Snapshot().waitingWriters == 1 && tx_.Depth() == 1; },
                          "the writer waiting for the lock inside the transaction"));
    EXPECT_FALSE(changed.load());
    readerGo.Open();
    threads.Join();
    EXPECT_TRUE(changed.load());
    EXPECT_EQ(tx_.Commits(), 1);
}

TEST_F(SyncTest, AWriteAnswersAfterTheCommitOfItsTransactionWithTheCommitsFailure) {
    // Kept back, the commit leaves both writers waiting outside the lock and the gate.
    tx_.DeferCommits();
    struct Case {
        std::string name;
        bool batched;
    };
    for (const Case& c : {Case{"batched", true}, Case{"alone", false}}) {
        const int commits = tx_.Commits();
        std::promise<pid_t> writer;
        auto write = std::async(std::launch::async, [&] {
            writer.set_value(lib::testsupport::ThreadID());
            const Sync::Change refused = [] { return errors::New("refused", errors::ErrNo{400}); };
            return c.batched ? sync_.WriteJobBatchCommit20(false, job_, refused) : sync_.WriteJob(false, job_, refused);
        });
        const pid_t id = writer.get_future().get();
        ASSERT_TRUE(WaitUntil([&] { return tx_.Commits() == commits + 1; }, "the commit")) << c.name;
        ASSERT_TRUE(lib::testsupport::WaitUntilAsleep(id, "the writer waiting")) << c.name;
        EXPECT_EQ(write.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << c.name;
        EXPECT_EQ(sync_.Gate().Snapshot(), (std::pair<int, int>{0, 0})) << c.name;
        EXPECT_FALSE(sync_.GlobalMux().Snapshot().writerActive) << c.name;
        tx_.FinishCommits(errors::New("disk I/O error"));
        EXPECT_EQ(write.get().Text(), "disk I/O error") << c.name;
    }
}

}  // namespace
}  // namespace qelserver::events::command::jobsync
