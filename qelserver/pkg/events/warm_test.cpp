// The warm-up after an open: the first list equals a warm one and one made on a cold engine that
// never warmed, also when a change comes in while the warm-up runs, and so do rankings and times
// read while it runs; closing at once stops it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/log/writers.h"
#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/events/api/api.h"
#include "qelserver/pkg/events/engine/enginetest/resultlistevent.h"
#include "qelserver/pkg/events/events.h"

namespace qelserver::events {
namespace {

namespace enginetest = engine::enginetest;

const QELJob kList{.Category = 21, .SubCategory = 1, .Param = {enginetest::ResultListRequest(), "1"}};

QELJob listJob(std::string request) {
    return QELJob{.Category = 21, .SubCategory = 1, .Param = {std::move(request), "1"}};
}

// The answers of the jobs, one after the other, on an engine of its own that no warm-up touched.
std::vector<std::string> coldAnswers(const std::string& path, const std::vector<QELJob>& jobs) {
    auto opened = engine::NewQELFile(path, nullptr);
    if (!opened) return std::vector<std::string>(jobs.size(), "cannot open: " + opened.error().Text());
    std::shared_ptr<engine::Engine> e(std::move(*opened));
    auto commands = command::NewCommands(e);
    auto api = api::NewHTTPAPI(commands);
    std::vector<std::string> out;
    for (const QELJob& job : jobs) out.push_back(api->ProcessJob(job).Data);
    commands->Close();
    (void)e->Close(false);
    return out;
}

// The list of the stored event on an engine of its own that no warm-up touched.
std::string coldList(const std::string& path) { return coldAnswers(path, {kList})[0]; }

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
        const JobResult moved = event->ProcessJob(QELJob{.Category = 21,
                                                         .SubCategory = 1,
                                                         .Param = {"part/savefields", "1"},
                                                         .DataBytes = R"({"Bib":1,"Contest":3})"});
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
            const std::string add = "rawdata/addmanual?timingPoint=Finish&time=" + std::to_string(30000 + bib) +
                                    "&bib=" + std::to_string(bib);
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

// Rankings and times read alone, and the list, asked together right after the open while the fill
// calculates them beside the participant records: each answer is the one a cold engine gives, and
// the warm one.
TEST_F(WarmUp, RankingsAndTimesReadDuringTheFillEqualTheColdAndTheWarmAnswers) {
    lib::testsupport::TempDir dir{"warm"};
    const std::string file = dir.File("results.qel");
    constexpr int kParticipants = 20'000;
    enginetest::WriteResultListEvent(file, kParticipants);
    using enginetest::ListRequest;
    const std::vector<QELJob> jobs{
        listJob(ListRequest({"Rank2", "Rank2P", "Rank1"}, {"Contest", "Sex", "Rank2"})),
        listJob(ListRequest({"T1", "TimeText1", "T0"}, {"Bib"})),
        listJob(ListRequest({"Contest", "Contest.Name", "Sex"}, {"Contest", "Bib"})),
        kList,
    };
    const std::vector<std::string> cold = coldAnswers(file, jobs);
    for (const std::string& answer : cold)
        ASSERT_GT(answer.size(), std::size_t{kParticipants} * 3) << answer.substr(0, 300);
    for (int round = 0; round < 3; ++round) {
        Registry registry;
        auto event = registry.GetOrCreateEvent(file, "", {});
        ASSERT_TRUE(event);
        ASSERT_GE(event->ProcessJob(QELJob{.Category = 1, .SubCategory = 1, .Param = {file}}).Result, 0);
        std::vector<std::string> first(jobs.size());
        {
            std::vector<std::jthread> readers;
            for (std::size_t i = 0; i < jobs.size(); ++i)
                readers.emplace_back([&, i] { first[i] = event->ProcessJob(jobs[i]).Data; });
        }
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            EXPECT_EQ(first[i], cold[i]) << "round " << round << ", job " << i;
            EXPECT_EQ(event->ProcessJob(jobs[i]).Data, cold[i]) << "round " << round << ", job " << i;
        }
        registry.Release(event, 0, true);
    }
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
