#include "timing/pkg/devices/types/fakedevice/fakedevice.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "lib/testsupport/testsupport.h"
#include "timing/pkg/devices/types/clock.h"

namespace timing::devices::types::fakedevice {
namespace {

eventmodel::Passing passing(std::int64_t no) {
    eventmodel::Passing p;
    p.Transponder = "KX" + std::to_string(no);
    p.FileNo = 3;
    p.PassingNo = no;
    return p;
}

// The driver's task waits to hand a passing to a stream nobody reads; the stream's Close, from another
// task, ends that wait and the stream, and nothing reaches it afterwards.
TEST(Stream, CloseReleasesAPendingHandOver) {
    auto dev = std::make_shared<Device>("d1");
    auto stream = dev->GetPassingsStream();
    ASSERT_FALSE(stream->Start());
    ASSERT_EQ(dev->Deliver(passing(1)), 1u);

    std::promise<pid_t> task;
    auto pending = std::async(std::launch::async, [&] {
        task.set_value(::lib::testsupport::ThreadID());
        return dev->Deliver(passing(2));
    });
    ASSERT_TRUE(::lib::testsupport::WaitUntilAsleep(task.get_future().get(), "the hand-over waiting"));
    auto closed = std::async(std::launch::async, [&] { return stream->Close(); });
    ASSERT_TRUE(::lib::testsupport::WaitFor(closed, "the stream's Close"));
    ASSERT_TRUE(::lib::testsupport::WaitFor(pending, "the pending hand-over"));
    EXPECT_EQ(pending.get(), 0u);
    EXPECT_EQ(dev->StreamCount(), 0);
    EXPECT_EQ(dev->Deliver(passing(3)), 0u);
    EXPECT_EQ(stream->Recv({}), std::nullopt);
    EXPECT_FALSE(stream->Close()) << "a second Close does nothing";
}

TEST(Stream, RecvMovesTheIndexAndAFailedStartIsNotCounted) {
    auto dev = std::make_shared<Device>("d1");
    auto stream = dev->GetPassingsStream();
    EXPECT_TRUE(stream->Replay()) << "not started yet";
    ASSERT_FALSE(stream->Continue(3, 7));
    EXPECT_EQ(stream->FileIndex(), (FileIndex{3, 7}));
    dev->Deliver(passing(8));
    EXPECT_EQ(stream->Recv({})->Transponder, "KX8");
    EXPECT_EQ(stream->FileIndex(), (FileIndex{3, 8}));
    EXPECT_FALSE(stream->Replay());

    dev->SetStartError(::lib::log::errors::New("firmware cannot stream"));
    auto failing = dev->GetPassingsStream();
    EXPECT_TRUE(failing->Start());
    EXPECT_EQ(dev->StreamCount(), 1);
    dev->SetExpired(true);
    EXPECT_FALSE(dev->IsExpired()) << "a device with a stream never expires";

    // Close of the device ends a waiting Recv.
    auto waiting = std::async(std::launch::async, [&] { return stream->Recv({}); });
    dev->Close();
    ASSERT_TRUE(::lib::testsupport::WaitFor(waiting, "Recv ending"));
    EXPECT_EQ(waiting.get(), std::nullopt);
    EXPECT_TRUE(dev->IsExpired());
}

// ---- the hand-over of its streams ----

TEST(HandOver, ClosedQueueEndsTakesAtOnceAndRefusesGives) {
    HandOver<int> q;
    ASSERT_TRUE(q.Give(1));
    q.Close();
    EXPECT_EQ(q.Take(), std::nullopt) << "a queued value is not handed out after Close";
    EXPECT_FALSE(q.Give(2));
    q.Close();
    EXPECT_TRUE(q.Closed());
}

// A taker that wakes takes over all that is queued; values come out in the order given, and a full
// queue holds its giver until a take makes room.
TEST(HandOver, TakesInOrderAndHoldsTheGiverWhileFull) {
    HandOver<int> q(3);
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(q.Give(i));
    std::promise<pid_t> giverThread;
    auto fourth = std::async(std::launch::async, [&] {
        giverThread.set_value(::lib::testsupport::ThreadID());
        return q.Give(4);
    });
    ASSERT_TRUE(::lib::testsupport::WaitUntilAsleep(giverThread.get_future().get(), "the give waiting"));
    EXPECT_EQ(q.Take(), 1);
    ASSERT_TRUE(::lib::testsupport::WaitFor(fourth, "the give after a take"));
    EXPECT_TRUE(fourth.get());
    ASSERT_TRUE(q.Give(5));
    for (int want = 2; want <= 5; ++want) EXPECT_EQ(q.Take(), want);

    // Ended from the giving side with values taken over but not yet handed out: they still come.
    ASSERT_TRUE(q.Give(6));
    ASSERT_TRUE(q.Give(7));
    EXPECT_EQ(q.Take(), 6);
    q.End();
    EXPECT_FALSE(q.Give(8));
    EXPECT_EQ(q.Take(), 7);
    EXPECT_EQ(q.Take(), std::nullopt);

    // Closed with such values: none of them.
    HandOver<int> c(4);
    ASSERT_TRUE(c.Give(1));
    ASSERT_TRUE(c.Give(2));
    EXPECT_EQ(c.Take(), 1);
    c.Close();
    EXPECT_EQ(c.Take(), std::nullopt);
}

// A holding queue never makes its giver wait: it keeps its capacity in order and counts the rest,
// a batch cut where the room ends, and takes in again once the taker made room.
TEST(HandOver, AHoldingQueueKeepsItsCapacityAndCountsWhatItDrops) {
    HandOver<int> q(3, WhenFull::Drop);
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(q.Give(i));
    EXPECT_FALSE(q.Give(4));
    const std::vector<int> batch{5, 6};
    EXPECT_FALSE(q.GiveAll(batch.begin(), batch.end()));
    EXPECT_EQ(q.Dropped(), 3);
    EXPECT_EQ(q.Take(), 1);  // takes over all three
    const std::vector<int> more{7, 8, 9, 10};
    EXPECT_FALSE(q.GiveAll(more.begin(), more.end())) << "room for three of four";
    EXPECT_EQ(q.Dropped(), 4);
    std::vector<int> got;
    for (int i = 0; i < 5; ++i) got.push_back(*q.Take());
    EXPECT_EQ(got, (std::vector<int>{2, 3, 7, 8, 9}));
    q.End();
    EXPECT_FALSE(q.Give(11));
    EXPECT_EQ(q.Dropped(), 4) << "a give after the end is no drop";
}

// A stream whose reader stopped, while the driver's task waits to hand it a passing under the stream
// list's read lock: closing the stream must release that task and take the write lock after it.
TEST(StreamList, ClosingAStreamReleasesAHandOverPendingOnIt) {
    StreamList<int> streams;
    auto stalled = std::make_shared<HandOver<int>>();
    auto reading = std::make_shared<HandOver<int>>(8);
    streams.Add(stalled);
    streams.Add(reading);
    ASSERT_EQ(streams.Deliver(1), 2u);  // fills the stalled stream's queue

    std::promise<pid_t> driverThread;
    auto delivered = std::async(std::launch::async, [&] {
        driverThread.set_value(::lib::testsupport::ThreadID());
        return streams.Deliver(2);
    });
    ASSERT_TRUE(::lib::testsupport::WaitUntilAsleep(driverThread.get_future().get(), "the hand-over waiting"));

    auto closed = std::async(std::launch::async, [&] { streams.Remove(stalled); });
    ASSERT_TRUE(::lib::testsupport::WaitFor(closed, "Close of the stalled stream"));
    ASSERT_TRUE(::lib::testsupport::WaitFor(delivered, "the pending hand-over"));
    EXPECT_EQ(delivered.get(), 1u) << "released, the hand-over goes on to the streams after it";
    EXPECT_EQ(streams.Count(), 1u);
    EXPECT_EQ(streams.Deliver(3), 1u);
    EXPECT_EQ(stalled->Take(), std::nullopt);
    EXPECT_EQ(reading->Take(), 1);
    EXPECT_EQ(reading->Take(), 2);
    EXPECT_EQ(reading->Take(), 3);
}

// A device gone ends its streams from the driver's side: what was handed over is still taken.
TEST(StreamList, EndAllKeepsWhatIsQueued) {
    StreamList<int> streams;
    auto a = std::make_shared<HandOver<int>>(2);
    streams.Add(a);
    ASSERT_EQ(streams.Deliver(1), 1u);
    streams.EndAll();
    EXPECT_EQ(streams.Count(), 0u);
    EXPECT_FALSE(a->Give(2));
    EXPECT_EQ(a->Take(), 1);
    EXPECT_EQ(a->Take(), std::nullopt);
    streams.Remove(a);  // the stream's own Close afterwards
    EXPECT_TRUE(a->Closed());
}

TEST(StreamList, CloseAllEndsEveryStreamAndSinceMarksTheFirstRequest) {
    auto clock = std::make_shared<ManualClock>();
    StreamList<std::string> streams;
    streams.NoteRequest(clock->Now());
    const zone::Reading first = streams.Since();
    auto a = std::make_shared<HandOver<std::string>>();
    streams.Add(a);
    clock->Advance(std::chrono::seconds(5));
    streams.NoteRequest(clock->Now());
    EXPECT_EQ(streams.Since().steady, first.steady) << "asked while a stream is open: streaming began earlier";

    auto waiting = std::async(std::launch::async, [&] { return a->Take(); });
    streams.CloseAll();
    ASSERT_TRUE(::lib::testsupport::WaitFor(waiting, "Recv ending"));
    EXPECT_EQ(waiting.get(), std::nullopt);
    EXPECT_EQ(streams.Count(), 0u);
    streams.NoteRequest(clock->Now());
    EXPECT_EQ(first.Until(streams.Since()), std::chrono::seconds(5));
}

TEST(StreamList, ManyTasksDeliverAddAndRemoveAtOnce) {
    StreamList<int> streams;
    std::vector<std::shared_ptr<HandOver<int>>> queues;
    for (int i = 0; i < 4; ++i) queues.push_back(std::make_shared<HandOver<int>>(4));
    std::atomic<int> readersDone{0};
    {
        std::vector<std::jthread> tasks;
        for (int d = 0; d < 2; ++d) {
            tasks.emplace_back([&] {
                for (int i = 0; readersDone.load() < 4; ++i) streams.Deliver(i);
            });
        }
        for (auto& q : queues) {
            tasks.emplace_back([&, q] {
                streams.Add(q);
                for (int i = 0; i < 50; ++i) ASSERT_TRUE(q->Take());
                streams.Remove(q);
                ++readersDone;
            });
        }
    }
    EXPECT_EQ(streams.Count(), 0u);
}

}  // namespace
}  // namespace timing::devices::types::fakedevice
