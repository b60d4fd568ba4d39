// The split calculator of version 2 on small read stores: the confirmation rules per type of sport,
// the inclusive window end, the alternative search, prediction after the last read with and without
// the Erlang start sample, interpolation, the change flag, and a mat that reads a transponder left on
// it 100,000 times on a small stack.
#include "qelserver/pkg/events/engine/splits/calculatorv2/calculatorv2.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <optional>
#include <string>
#include <vector>

#include "qelserver/pkg/events/engine/splits/calculator.h"
#include "qelserver/pkg/events/engine/splits/calculatorv1/calculator_fixture.h"

namespace qelserver::events::engine::splits::calculatorv2 {
namespace {

using namespace calculatorv1::calctest;  // NOLINT: the fixture's helpers
using calculatorv1::kUnbounded;
using eventmodel::Split;

class CalculatorV2Test : public CalculatorTest<Calculator, &NewSplitsCalculator> {
protected:
    // Split k at k km whose window opens k × 200 s after T0: earliest possible times 200, 400, ... s.
    void course(int n) {
        for (int k = 1; k <= n; ++k) split(k, k).TimeMin = S(200.0 * k);
    }
    std::optional<double> at(int i) { return tod(ds.Splits[static_cast<std::size_t>(i)].TOD); }
};

TEST_F(CalculatorV2Test, ConfirmationRulesPerTypeOfSport) {
    struct Read {
        bool backup;
        double t;
        bool manual = false;
    };
    struct Case {
        const char* name;
        std::int64_t sport;
        double offset;
        std::vector<Read> reads;
        double want;
        bool fromBackup;
        TimeSource main, backup;
    };
    constexpr auto N = TimeSource::kNone, T = TimeSource::kTiming, M = TimeSource::kManual;
    const std::vector<Case> cases = {
        {"255 backup then backup: the later", 255, 0, {{true, 100}, {true, 110}}, 110, true, N, T},
        {"255 backup then main within 20 s", 255, 0, {{true, 100}, {false, 110}}, 110, false, T, T},
        {"255 main 20 s before the backup time goes on", 255, 30, {{true, 100}, {false, 105}}, 130, true, N, T},
        {"255 main then main: the later", 255, 0, {{false, 100}, {false, 200}}, 200, false, T, N},
        {"255 backup within 20 s: its source only", 255, 0, {{false, 100}, {true, 110}}, 100, false, T, T},
        {"255 backup 30 s later wins, main source 0", 255, 0, {{false, 100}, {true, 130}}, 130, true, N, T},
        {"255 backup plus offset 30 s later wins", 255, 25, {{false, 100}, {true, 105}}, 130, true, N, T},
        {"251 backup then main within 20 s", 251, 0, {{true, 100}, {false, 115}}, 115, false, T, T},
        {"251 backup then main 25 s later goes on", 251, 0, {{true, 100}, {false, 125}}, 100, true, N, T},
        {"251 backup then backup within 5 s", 251, 0, {{true, 100}, {true, 104}}, 104, true, N, T},
        {"251 main reads at 0, 3 and 7 s", 251, 0, {{false, 100}, {false, 103}, {false, 107}}, 107, false, T, N},
        {"251 main 6 s later goes on", 251, 0, {{false, 100}, {false, 106}}, 100, false, T, N},
        {"251 backup within 20 s: its source only", 251, 0, {{false, 100}, {true, 119, true}}, 100, false, T, M},
        {"251 backup 21 s later goes on", 251, 0, {{false, 100}, {true, 121}}, 100, false, T, N},
        {"ordinary backup then main within 20 s", 0, 0, {{true, 100}, {false, 110}}, 110, false, T, T},
        {"ordinary backup then backup goes on", 0, 0, {{true, 100}, {true, 105}}, 100, true, N, T},
        {"ordinary main then main goes on", 0, 0, {{false, 100, true}, {false, 105}}, 100, false, M, N},
        {"ordinary backup 10 s later: its source only", 0, 0, {{false, 100}, {true, 110}}, 100, false, T, T},
        {"ordinary backup 25 s later goes on", 0, 0, {{false, 100}, {true, 125}}, 100, false, T, N},
        {"253 counts as ordinary", 253, 0, {{true, 100}, {false, 110}}, 110, false, T, T},
    };
    for (const auto& c : cases) {
        defs.clear();
        rd->GetRawDataStore("TP1").Clear();
        rd->GetRawDataStore("B1").Clear();
        Split& s = split(1, 1, c.sport);
        s.Backup = "B1";
        s.BackupOffset = S(c.offset);
        for (const Read& r : c.reads) read(r.backup ? "B1" : "TP1", r.t, r.manual);
        ds = dataset::NewSplitDataSet();
        calc(make());
        EXPECT_EQ(at(0), c.want) << c.name;
        EXPECT_EQ(ds.Splits[0].IsFromBackup, c.fromBackup) << c.name;
        EXPECT_EQ(ds.Splits[0].MainSource, c.main) << c.name;
        EXPECT_EQ(ds.Splits[0].BackupSource, c.backup) << c.name;
        EXPECT_FALSE(ds.Splits[0].IsPredicted) << c.name;
    }
}

TEST_F(CalculatorV2Test, WindowEndIsIncludedAndBackupReadsAreTestedBeforeTheirOffset) {
    Split& s = split(1, 1);
    s.TimeMax = S(100);
    s.Backup = "B1";
    s.BackupOffset = S(50);
    split(2, 2).TimeMax = S(300);
    read("TP2", 300);  // exactly at the end of split 2's window
    read("B1", 90);    // 140 s with its offset, outside the window, but tested as 90 s
    calc(make());
    EXPECT_EQ(at(0), 140);
    EXPECT_TRUE(ds.Splits[0].IsFromBackup);
    EXPECT_EQ(at(1), 300);
    EXPECT_EQ(ds.LastSplitIndex, 1);
}

TEST_F(CalculatorV2Test, AlternativeWithoutAReadThatSkippedAnOpenSplitIsKeptOnlyWhenItConfirmsMore) {
    course(3);
    read("TP1", 300);
    read("TP3", 650);  // a read at the mat of split 3 while split 2 is still open
    read("TP2", 800);
    calc(make());
    // Without the stray read only split 2 would be confirmed: no more than with it.
    EXPECT_EQ(at(2), 650);
    EXPECT_FALSE(ds.Splits[2].IsPredicted);
    EXPECT_TRUE(ds.Splits[1].IsPredicted);  // interpolated between 300 and 650
    EXPECT_EQ(ds.LastSplitIndex, 2);

    read("TP3", 1200);
    calc(make());
    // Now the alternative confirms splits 2 and 3 from the reads after the stray one.
    EXPECT_EQ(at(1), 800);
    EXPECT_EQ(at(2), 1200);
    EXPECT_FALSE(ds.Splits[1].IsPredicted);
    EXPECT_FALSE(ds.Splits[2].IsPredicted);
}

TEST_F(CalculatorV2Test, SplitsAfterTheLastReadArePredictedFromThePaceSoFar) {
    course(5);
    calc(make());  // no reads: nothing confirmed, nothing predicted
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ds.Splits[static_cast<std::size_t>(i)].TOD, 0u) << i;
    EXPECT_EQ(ds.LastSplitIndex, -1);

    read("TP1", 300);
    read("TP2", 600);
    EXPECT_TRUE(calc(make()));
    // 1.5 times the earliest possible times so far: 300 s for every further 200 s.
    EXPECT_EQ(at(2), 900);
    EXPECT_EQ(at(3), 1200);
    EXPECT_EQ(at(4), 1500);
    for (int i = 2; i < 5; ++i) EXPECT_TRUE(ds.Splits[static_cast<std::size_t>(i)].IsPredicted) << i;
    EXPECT_EQ(ds.LastSplitIndex, 1);
    EXPECT_EQ(value(ds.Splits[4].Gun), 1500);
    EXPECT_FALSE(calc(make()));  // the same predictions again: nothing changed

    read("TP3", 1000);
    EXPECT_TRUE(calc(make()));
    EXPECT_FALSE(ds.Splits[2].IsPredicted);
}

TEST_F(CalculatorV2Test, StartWindowGivesAnErlangSampleUnlessItIsEmpty) {
    Split& start = split(1, 0, 255);
    start.TimeMax = S(600);  // a start window of 10 minutes
    Split& next = split(2, 5);
    next.TimeMin = S(1200);
    next.TimeMax = S(2400);
    read("TP1", 300);
    calc(make());
    // Start in the middle of its window: quantile 0.2336; pace factor (2400/1200 - 1) × 0.2336 + 1 over
    // the 1200 s of earliest possible time.
    EXPECT_EQ(at(1), 300 + 1200 * 1.2336);
    EXPECT_TRUE(ds.Splits[1].IsPredicted);

    defs.clear();
    split(1, 0, 255);  // TimeMax equal to TimeMin: no window, no sample
    split(2, 5).TimeMin = S(1200);
    calc(make());
    EXPECT_EQ(at(0), 300);
    EXPECT_EQ(ds.Splits[1].TOD, 0u);
}

TEST_F(CalculatorV2Test, GapsAreInterpolatedWhateverTheirDistance) {
    course(3);
    defs[1] = [&] {
        auto s = std::make_shared<Split>(*defs[1]);
        s->Distance = S(0);
        return s;
    }();
    read("TP1", 300);
    read("TP3", 900);
    calc(make());
    EXPECT_EQ(at(1), 600);  // half way along the earliest possible times 200, 400, 600
    EXPECT_TRUE(ds.Splits[1].IsPredicted);
    EXPECT_EQ(ds.Splits[1].MainSource, TimeSource::kNone);
}

TEST_F(CalculatorV2Test, ThroughTheInterface) {
    course(2);
    read("TP2", 500);
    const splits::CalculatorOf<Calculator> v2(make());
    const splits::Calculator& c = v2;
    EXPECT_TRUE(c.Calculate(ds, store, kPid, kT0, kUnbounded, 0, nullptr));
    EXPECT_EQ(at(1), 500);
    EXPECT_EQ(v2.Get().RawData(), rd.get());
}

// A transponder left on a mat: 100,000 reads of one participant, calculated on a thread with a
// stack of 256 KiB.
TEST_F(CalculatorV2Test, ManyStrayReadsNeedNoStackPerRead) {
    course(3);
    read("TP1", 300);
    for (int k = 0; k < 100000; ++k) read(k % 2 ? "TP3" : "TP2", 700 + k);
    const Calculator c = make();
    struct Job {
        const Calculator* c;
        SplitDataSet* ds;
        times::TimeStore* store;
    } job{&c, &ds, &store};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* p) -> void* {
                      auto* j = static_cast<Job*>(p);
                      j->c->Calculate(*j->ds, *j->store, kPid, kT0, kUnbounded, 0, nullptr);
                      return nullptr;
                  },
                  &job),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(at(1), 700);
    EXPECT_EQ(at(2), 701);
}

}  // namespace
}  // namespace qelserver::events::engine::splits::calculatorv2
