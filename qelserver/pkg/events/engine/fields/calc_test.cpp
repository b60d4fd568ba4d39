#include "qelserver/pkg/events/engine/fields/calc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lib/log/log.h"
#include "lib/testsupport/logcapture.h"

#if defined(__SANITIZE_THREAD__)
// The wait-cycle test takes two guards in both orders on purpose: the guards' deadlock table breaks
// the cycle, which the sanitizer's lock-order check cannot know.
extern "C" const char* __tsan_default_suppressions() {
    return "deadlock:TwoCalculationsWaitingForEachOtherAreBroken\n";
}
#endif

namespace qelserver::events::engine::fields {
namespace calc_test {

using namespace std::chrono_literals;

// A value calculated under a guard, as a calculator keeps one: the calculation writes it, the read
// copies it out and records how it was read.
class Calculated : public ::testing::Test {
protected:
    void SetUp() override {
        lib::log::SetDefaultWriter({lib::log::Level::Warn, lib::log::FormatJSON, lib::log::WithOutput(sink)});
    }
    void TearDown() override { lib::log::SetDefaultWriter({}); }

    struct Reads {
        std::atomic<int> plain{0};
        std::atomic<int> circular{0};
    };
    // TryCalc with a calculation that counts itself and stores 42 after `during` has run.
    int read(CalcMux& guard, CalcEnv& env, Reads& reads, const std::function<void()>& during = {}) {
        int out = -1;
        guard.TryCalc(
            env,
            [&] {
                ++calculations;
                if (during) during();
                value = 42;
            },
            [&](bool circular) {
                ++(circular ? reads.circular : reads.plain);
                out = circular ? -2 : value.load();
            });
        return out;
    }

    std::shared_ptr<lib::testsupport::LogCapture> sink = std::make_shared<lib::testsupport::LogCapture>();
    std::unique_ptr<DeadlockMap> dlm = NewDeadlockMap();
    std::atomic<int> calculations{0};
    std::atomic<int> value{0};
};

TEST_F(Calculated, FirstReadCalculatesThenOnlyReads) {
    CalcMux guard(*dlm);
    EXPECT_FALSE(guard.GetCalculated());
    Reads reads;
    CalcEnv env;  // none given: one is made and kept
    EXPECT_EQ(read(guard, env, reads), 42);
    ASSERT_NE(env.Get(), nullptr);
    GetValueEnv* made = env.Get();
    EXPECT_TRUE(env.Get()->ContextChainGet().empty()) << "the guard leaves the chain when done";
    EXPECT_EQ(read(guard, env, reads), 42);
    EXPECT_EQ(env.Get(), made);
    EXPECT_EQ(calculations, 1);
    EXPECT_EQ(reads.plain, 2);
    EXPECT_EQ(reads.circular, 0);
    EXPECT_TRUE(guard.GetCalculated());

    CalcMux other(*dlm);
    EXPECT_GT(other.ID(), guard.ID()) << "IDs are drawn from one rising counter";
    EXPECT_NE(NewCalcMux(*dlm)->ID(), other.ID());
}

TEST_F(Calculated, ReadFromInsideItsOwnCalculationIsCircular) {
    CalcMux guard(*dlm);
    CalcEnv env;
    std::vector<bool> inner;
    std::vector<bool> outer;
    guard.TryCalc(
        env,
        [&] {
            ++calculations;
            // A field evaluated by the calculation reads the value again, on the same context and on a
            // parallel task's copy of it.
            CalcEnv same(env.Get());
            guard.TryCalc(
                same, [&] { ++calculations; }, [&](bool circular) { inner.push_back(circular); });
            auto copy = memdb::gen::Copy(env.Get());
            CalcEnv child(copy.get());
            guard.TryCalc(
                child, [&] { ++calculations; }, [&](bool circular) { inner.push_back(circular); });
        },
        [&](bool circular) { outer.push_back(circular); });
    EXPECT_EQ(calculations, 1);
    EXPECT_EQ(inner, (std::vector<bool>{true, true}));
    EXPECT_EQ(outer, (std::vector<bool>{false}));
}

TEST_F(Calculated, ConcurrentFirstReadersShareOneCalculation) {
    CalcMux guard(*dlm);
    constexpr int kReaders = 8;
    Reads reads;
    std::vector<int> got(kReaders, -1);
    {
        std::vector<pid_t> threadIDs(kReaders);
        std::barrier start(kReaders);
        std::vector<std::jthread> tasks;
        for (int i = 0; i < kReaders; ++i) {
            tasks.emplace_back([&, i] {
                CalcEnv env;
                threadIDs[i] = lib::testsupport::ThreadID();
                start.arrive_and_wait();
                // The calculation goes on only once every other reader waits for it.
                got[i] = read(guard, env, reads, [&] {
                    for (int j = 0; j < kReaders; ++j) {
                        if (j != i) {
                            EXPECT_TRUE(lib::testsupport::WaitUntilAsleep(threadIDs[j], "another reader waiting"));
                        }
                    }
                });
            });
        }
    }
    EXPECT_EQ(calculations, 1);
    EXPECT_EQ(reads.plain, kReaders);
    EXPECT_EQ(reads.circular, 0);
    EXPECT_EQ(got, std::vector<int>(kReaders, 42)) << "no reader sees the value before it is written";
    EXPECT_EQ(sink->Count("possible deadlock detected"), 0u) << "waiting outside any calculation is no deadlock";
}

TEST_F(Calculated, RecalcDuringTheCalculationCalculatesAgain) {
    CalcMux guard(*dlm);
    CalcEnv env;
    std::vector<int> seen;
    guard.TryCalc(
        env,
        [&] {
            if (++calculations == 1) guard.Recalc();  // the inputs changed while calculating
            value = calculations * 10;
        },
        [&](bool circular) {
            EXPECT_FALSE(circular);
            seen.push_back(value);
        });
    EXPECT_EQ(calculations, 2);
    EXPECT_EQ(seen, (std::vector<int>{20}));
    EXPECT_TRUE(guard.GetCalculated());

    guard.Recalc();
    Reads reads;
    EXPECT_EQ(read(guard, env, reads), 42);
    EXPECT_EQ(calculations, 3) << "a Recalc outside a calculation: the next read calculates";
}

TEST_F(Calculated, UpdateOnlyOfACalculatedValue) {
    CalcMux guard(*dlm);
    CalcEnv env;
    int updates = 0;
    auto update = [&](GetValueEnv& e) {
        ++updates;
        EXPECT_TRUE(e.ContextChainHas(ChainKind::kGuard, guard.ID()));
    };
    guard.TryUpdate(env, update);
    EXPECT_EQ(updates, 0);
    EXPECT_FALSE(guard.GetCalculated()) << "an update does not make a value calculated";

    Reads reads;
    read(guard, env, reads);
    guard.TryUpdate(env, update);
    EXPECT_EQ(updates, 1);
    EXPECT_TRUE(guard.GetCalculated());
    EXPECT_TRUE(env.Get()->ContextChainGet().empty());

    // A Recalc asked for while an update runs is not lost when the update ends.
    guard.TryUpdate(env, [&](GetValueEnv&) { guard.Recalc(); });
    EXPECT_FALSE(guard.GetCalculated());
    EXPECT_EQ(read(guard, env, reads), 42);
    EXPECT_EQ(calculations, 2);
}

TEST_F(Calculated, CrashInTheCalculationLeavesTheGuardUsable) {
    CalcMux guard(*dlm);
    CalcEnv env;
    int readCalls = 0;
    EXPECT_THROW(guard.TryCalc(
                     env, [&] { throw std::runtime_error("boom"); }, [&](bool) { ++readCalls; }),
                 std::runtime_error);
    EXPECT_EQ(readCalls, 0);
    EXPECT_TRUE(env.Get()->ContextChainGet().empty());
    EXPECT_TRUE(guard.GetCalculated());
    // The lock is free and no table entry is left: another guard waiting on it finds no deadlock.
    Reads reads;
    EXPECT_EQ(read(guard, env, reads), 0) << "calculated (empty) after the crash: read, not calculated again";
    EXPECT_EQ(calculations, 0);
}

TEST_F(Calculated, GetCalculatedWaitsForARunningCalculation) {
    CalcMux guard(*dlm);
    std::atomic<bool> started{false}, answered{false};
    std::atomic<pid_t> asker{0};
    lib::testsupport::Gate finish;
    lib::testsupport::Threads threads;
    threads.Start([&](std::stop_token st) {
        CalcEnv env;
        guard.TryCalc(
            env,
            [&] {
                started = true;
                finish.Wait(st);
            },
            [](bool) {});
    });
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return started.load(); }, "the calculation running"));
    bool calculated = false;
    threads.Start([&] {
        asker = lib::testsupport::ThreadID();
        calculated = guard.GetCalculated();
        answered = true;
    });
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return asker.load() != 0; }, "the asking task"));
    ASSERT_TRUE(lib::testsupport::WaitUntilAsleep(asker.load(), "GetCalculated waiting"));
    EXPECT_FALSE(answered.load()) << "answered while the calculation runs";
    finish.Open();
    threads.Join();
    EXPECT_TRUE(calculated);
}

// Task A calculates X and needs Y while task B calculates Y and needs X: one of them is answered as
// circular, both finish.
TEST_F(Calculated, TwoCalculationsWaitingForEachOtherAreBroken) {
    CalcMux x(*dlm);
    CalcMux y(*dlm);
    std::barrier bothRunning(2);
    std::atomic<int> circular{0};
    auto task = [&](CalcMux& mine, CalcMux& theirs) {
        CalcEnv env;
        mine.TryCalc(
            env,
            [&] {
                bothRunning.arrive_and_wait();
                CalcEnv inner(env.Get());
                theirs.TryCalc(
                    inner, [] {}, [&](bool c) { circular += c; });
            },
            [&](bool c) { circular += c; });
    };
    {
        std::jthread a(task, std::ref(x), std::ref(y));
        std::jthread b(task, std::ref(y), std::ref(x));
    }
    EXPECT_GE(circular, 1);
    EXPECT_GE(sink->Count("possible deadlock detected"), 1u);
    EXPECT_TRUE(x.GetCalculated());
    EXPECT_TRUE(y.GetCalculated());
}

// Entity IDs on the chain are numbered apart from guard IDs: an entity whose ID equals the guard's
// neither makes a read circular nor counts as a running calculation in the deadlock table.
TEST_F(Calculated, EntityIDEqualToAGuardIDIsNoGuard) {
    CalcMux guard(*dlm);
    auto e = memdb::gen::NewGetValueEnv();
    ASSERT_TRUE(e->ContextChainAdd(ChainKind::kEntity, guard.ID()));
    CalcEnv env(e.get());
    Reads reads;
    EXPECT_EQ(read(guard, env, reads), 42);
    EXPECT_EQ(reads.circular, 0);
    EXPECT_EQ(calculations, 1);

    DeadlockMap table;
    table.SetCalculating(5, true);
    table.SetCalculating(7, true);
    const std::vector<ChainEntry> entity5{{ChainKind::kEntity, 5}};
    const std::vector<ChainEntry> guard7{{ChainKind::kGuard, 7}};
    EXPECT_FALSE(table.AddWaitAndCheck(entity5, 7));
    EXPECT_FALSE(table.AddWaitAndCheck(guard7, 5)) << "guard 5 waits for nothing";
}

TEST(DeadlockMap, Check) {
    constexpr auto G = ChainKind::kGuard;
    DeadlockMap table;
    EXPECT_FALSE(table.AddWaitAndCheck(std::vector<ChainEntry>{{G, 1}}, 2)) << "empty table";

    // 1 and 2 calculate; 1 waits for 2, which waits for nothing yet.
    table.SetCalculating(1, true);
    table.SetCalculating(2, true);
    const std::vector<ChainEntry> in1{{G, 1}};
    const std::vector<ChainEntry> in2{{G, 2}};
    EXPECT_FALSE(table.AddWaitAndCheck(in1, 2));
    // 2 waits for 1: each waits for one that waits.
    EXPECT_TRUE(table.AddWaitAndCheck(in2, 1));
    // 1 stops waiting: 2 waits for a calculation that can finish.
    table.RemoveWait(in1, 2);
    EXPECT_FALSE(table.AddWaitAndCheck(in2, 1));
    // 1 waits again; a third calculation that waits for nothing can finish, so no deadlock is reported.
    EXPECT_TRUE(table.AddWaitAndCheck(in1, 2));
    table.SetCalculating(3, true);
    EXPECT_FALSE(table.AddWaitAndCheck(in1, 2));
    table.SetCalculating(3, false);
    EXPECT_TRUE(table.AddWaitAndCheck(in1, 2));
    // A new calculation of 1 starts with an empty waiting set.
    table.SetCalculating(1, true);
    EXPECT_FALSE(table.AddWaitAndCheck(in2, 1));
}

}  // namespace calc_test
}  // namespace qelserver::events::engine::fields
