#include "qelserver/pkg/events/engine/fields/functions/agegraded/editions.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>

#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/server/config/config.h"

namespace qelserver::events::engine::fields::functions::agegraded {
namespace {

// The folder the tables are read from, given back at the end.
struct RestoreDir {
  std::string saved = server::config::workingDir;
  ~RestoreDir() { server::config::workingDir = saved; }
};

// One test per edition: its tables are read once per process, at the first lookup made there.
TEST(AgeGraded2015, LoadsOnceOnFirstUseFromManyThreads) {
  RestoreDir restoreDir;
  const Edition& edition = Values(2015);
  server::config::workingDir = "testdata";
  lib::testsupport::CapturedLog log(lib::log::Level::Info);
  std::array<double, 8> seen{};
  {
    lib::testsupport::Gate gate;
    lib::testsupport::Threads threads;
    std::atomic<int> ready = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      threads.Start([&, i](std::stop_token st) {
        ++ready;
        gate.Wait(st);
        seen[i] = edition.Factor(10000, "M", 45);
      });
    }
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return ready == 8; }, "the threads at the gate"));
    gate.Open();
    threads.Join();
  }
  for (double f : seen) EXPECT_DOUBLE_EQ(f, 0.91);

  // Both files are in the fixture: women's lookups give 0.
  EXPECT_DOUBLE_EQ(edition.OC(10000, "F"), 1800);
  EXPECT_DOUBLE_EQ(edition.Factor(10000, "f", 45), 0.86);
  EXPECT_EQ(log.sink->Count("cound not load AgeGraded2015F.csv"), 0u) << log.sink->Text();
  EXPECT_EQ(log.sink->Count("cound not load AgeGraded2015M.csv"), 0u) << log.sink->Text();

  // The edition's own sex rule and bound; equal gaps go to the first column.
  EXPECT_DOUBLE_EQ(edition.Factor(10000, "", 45), 0);
  EXPECT_DOUBLE_EQ(edition.Factor(10000, "x", 45), 0);
  EXPECT_DOUBLE_EQ(edition.Factor(1'500'000, "m", 45), 0.92);
  EXPECT_DOUBLE_EQ(edition.Factor(7500, "M", 45), 0.9);
  EXPECT_EQ(edition.OC(42195, "M"), 7380);
  EXPECT_DOUBLE_EQ(edition.Level(20'000'000, 10000, "M", 45), 1620.0 / 2000.0 / 0.91);
  EXPECT_EQ(edition.Level(20'000'000, 10000, "M", 101), 0);
}

TEST(AgeGraded2020, LoadsOnceOnFirstUseFromManyThreads) {
  RestoreDir restoreDir;
  const Edition& edition = Values(2020);
  server::config::workingDir = "testdata";
  lib::testsupport::CapturedLog log(lib::log::Level::Info);
  std::array<double, 8> seen{};
  {
    lib::testsupport::Gate gate;
    lib::testsupport::Threads threads;
    std::atomic<int> ready = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      threads.Start([&, i](std::stop_token st) {
        ++ready;
        gate.Wait(st);
        seen[i] = edition.Factor(10000, "M", 45);
      });
    }
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return ready == 8; }, "the threads at the gate"));
    gate.Open();
    threads.Join();
  }
  for (double f : seen) EXPECT_DOUBLE_EQ(f, 0.91);

  // The women's file is missing from the fixture: women's lookups give 0 and say so once.
  EXPECT_DOUBLE_EQ(edition.OC(10000, "F"), 0);
  EXPECT_DOUBLE_EQ(edition.Factor(10000, "f", 45), 0);
  // A repeat of the test in the same process finds the tables loaded: nothing is said again.
  static int runs = 0;
  EXPECT_EQ(log.sink->Count("could not load AgeGraded2020F.csv"), runs++ == 0 ? 1u : 0u) << log.sink->Text();
  EXPECT_EQ(log.sink->Count("could not load AgeGraded2020M.csv"), 0u) << log.sink->Text();

  // The edition's own sex rule and bound; equal gaps go to the first column.
  EXPECT_DOUBLE_EQ(edition.Factor(10000, "", 45), 0.91);
  EXPECT_DOUBLE_EQ(edition.Factor(10000, "x", 45), 0.91);
  EXPECT_DOUBLE_EQ(edition.Factor(1'500'000, "m", 45), 0);
  EXPECT_DOUBLE_EQ(edition.Factor(7500, "M", 45), 0.9);
  EXPECT_EQ(edition.OC(42195, "M"), 7380);
  EXPECT_DOUBLE_EQ(edition.Level(20'000'000, 10000, "M", 45), 1620.0 / 2000.0 / 0.91);
  EXPECT_EQ(edition.Level(20'000'000, 10000, "M", 101), 0);
}

TEST(AgeGraded2025, LoadsOnceOnFirstUseFromManyThreads) {
  RestoreDir restoreDir;
  const Edition& edition = Values(2025);
  server::config::workingDir = "testdata";
  lib::testsupport::CapturedLog log(lib::log::Level::Info);
  std::array<double, 8> seen{};
  {
    lib::testsupport::Gate gate;
    lib::testsupport::Threads threads;
    std::atomic<int> ready = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      threads.Start([&, i](std::stop_token st) {
        ++ready;
        gate.Wait(st);
        seen[i] = edition.Factor(10000, "M", 45);
      });
    }
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return ready == 8; }, "the threads at the gate"));
    gate.Open();
    threads.Join();
  }
  for (double f : seen) EXPECT_DOUBLE_EQ(f, 0.91);

  // Both files are in the fixture: women's lookups give 0.
  EXPECT_DOUBLE_EQ(edition.OC(10000, "F"), 1800);
  EXPECT_DOUBLE_EQ(edition.Factor(10000, "f", 45), 0.86);
  EXPECT_EQ(log.sink->Count("could not load AgeGraded2025F.csv"), 0u) << log.sink->Text();
  EXPECT_EQ(log.sink->Count("could not load AgeGraded2025M.csv"), 0u) << log.sink->Text();

  // The edition's own sex rule and bound; equal gaps go to the first column.
  EXPECT_DOUBLE_EQ(edition.Factor(10000, "", 45), 0.91);
  EXPECT_DOUBLE_EQ(edition.Factor(10000, "x", 45), 0.91);
  EXPECT_DOUBLE_EQ(edition.Factor(1'500'000, "m", 45), 0);
  EXPECT_DOUBLE_EQ(edition.Factor(7500, "M", 45), 0.9);
  EXPECT_EQ(edition.OC(42195, "M"), 7380);
  EXPECT_DOUBLE_EQ(edition.Level(20'000'000, 10000, "M", 45), 1620.0 / 2000.0 / 0.91);
  EXPECT_EQ(edition.Level(20'000'000, 10000, "M", 101), 0);
}

}  // namespace
}  // namespace qelserver::events::engine::fields::functions::agegraded
