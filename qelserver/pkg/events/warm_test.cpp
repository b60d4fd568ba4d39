// The warm-up after an open: the first list equals a warm one and one made on a cold engine that
// never warmed, also when a change comes in while the warm-up runs; closing at once stops it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lib/log/writers.h"
#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/events/api/api.h"
#include "qelserver/pkg/events/engine/enginetest/resultlistevent.h"
#include "qelserver/pkg/events/events.h"

namespace qelserver::events {
namespace {

namespace enginetest = engine::enginetest;

const QELJob kList{.Category = 21, .SubCategory = 1, .Param = {enginetest::ResultListRequest(), "1"}};

// The list of the stored event on an engine of its own that no warm-up touched.
std::string coldList(const std::string& path) {
  auto opened = engine::NewQELFile(path, nullptr);
  if (!opened) return "cannot open: " + opened.error().Text();
  std::shared_ptr<engine::Engine> e(std::move(*opened));
  auto commands = command::NewCommands(e);
  const JobResult list = api::NewHTTPAPI(commands)->ProcessJob(kList);
  commands->Close();
  (void)e->Close(false);
  return list.Data;
}

class WarmUp : public ::testing::Test {
 protected:
  void SetUp() override { lib::log::SetDefaultWriter({lib::log::Level::Warn}); }
  lib::testsupport::LogWriters logWriters_;
};

TEST_F(WarmUp, FirstListEqualsTheWarmAndTheColdOneWithAChangeDuringTheWarmUp) {
  lib::testsupport::TempDir dir{"warm"};
  const std::string file = dir.File("results.qel");
  enginetest::WriteResultListEvent(file, 3'000);

  std::string first, warm;
  {
    Registry registry;
    auto event = registry.GetOrCreateEvent(file, "", {});
    ASSERT_TRUE(event);
    ASSERT_GE(event->ProcessJob(QELJob{.Category = 1, .SubCategory = 1, .Param = {file}}).Result, 0);
    // Bib 1 moves to another contest while the rankings are being calculated: both its places change.
    const JobResult moved = event->ProcessJob(
        QELJob{.Category = 21, .SubCategory = 1, .Param = {"part/savefields", "1"}, .DataBytes = R"({"Bib":1,"Contest":3})"});
    ASSERT_GE(moved.Result, 0) << moved.Data;
    first = event->ProcessJob(kList).Data;
    warm = event->ProcessJob(kList).Data;
    registry.Release(event, 0, true);
  }
  ASSERT_GT(first.size(), 3'000u * 9) << first.substr(0, 300);
  EXPECT_EQ(first, warm);
  EXPECT_EQ(first, coldList(file));
}

// Passings for participants without a time, added right after the open while the warm-up reads the
// participants and the passings on connections of their own: the first list has their times and
// places, as the file has them afterwards.
TEST_F(WarmUp, PassingsAddedWhileTheFillRunsAreInTheFirstList) {
  lib::testsupport::TempDir dir{"warm"};
  const std::string file = dir.File("results.qel");
  enginetest::WriteResultListEvent(file, 34'000);
  const std::string before = coldList(file);

  std::string first, warm;
  {
    Registry registry;
    auto event = registry.GetOrCreateEvent(file, "", {});
    ASSERT_TRUE(event);
    ASSERT_GE(event->ProcessJob(QELJob{.Category = 1, .SubCategory = 1, .Param = {file}}).Result, 0);
    // Bibs 20, 40, ... have no passing in the stored event (every 20th did not finish): one after
    // the other, so that they meet the fill at different steps.
    for (int bib = 20; bib <= 400; bib += 20) {
      const std::string add = "rawdata/addmanual?timingPoint=Finish&time=" + std::to_string(30000 + bib) + "&bib=" + std::to_string(bib);
      const JobResult added = event->ProcessJob(QELJob{.Category = 21, .SubCategory = 1, .Param = {add, "1"}});
      ASSERT_GE(added.Result, 0) << added.Data;
    }
    first = event->ProcessJob(kList).Data;
    warm = event->ProcessJob(kList).Data;
    registry.Release(event, 0, true);
  }
  EXPECT_EQ(first, warm);
  EXPECT_EQ(first, coldList(file));
  EXPECT_NE(first, before);
}

TEST_F(WarmUp, ClosingRightAfterTheOpenStopsIt) {
  lib::testsupport::TempDir dir{"warm"};
  const std::string file = dir.File("results.qel");
  enginetest::WriteResultListEvent(file, 5'000);
  for (int i = 0; i < 3; ++i) {
    Registry registry;
    auto event = registry.GetOrCreateEvent(file, "", {});
    ASSERT_TRUE(event);
    ASSERT_GE(event->ProcessJob(QELJob{.Category = 1, .SubCategory = 1, .Param = {file}}).Result, 0);
    registry.Release(event, 0, true);
    EXPECT_EQ(registry.GetEventCount(), 0u);
  }
  // The file closed each time: it opens again at once.
  auto again = engine::NewQELFile(file, nullptr);
  ASSERT_TRUE(again) << again.error().Text();
  (void)(*again)->Close(false);
}

}  // namespace
}  // namespace qelserver::events
