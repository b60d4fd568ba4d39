#include "timing/pkg/devices/types/fakedevice/fakedevice.h"

#include <gtest/gtest.h>

#include <future>

#include "lib/testsupport/testsupport.h"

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

}  // namespace
}  // namespace timing::devices::types::fakedevice
