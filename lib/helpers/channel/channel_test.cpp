#include "lib/helpers/channel/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "lib/testsupport/testsupport.h"

namespace lib::helpers::channel {
namespace {

TEST(Channel, BoundedFIFOThatDrainsAfterClose) {
    Channel<int> ch(2);
    EXPECT_TRUE(ch.TrySend(1));
    EXPECT_TRUE(ch.TrySend(2));
    EXPECT_FALSE(ch.TrySend(3));
    ch.Close();
    EXPECT_FALSE(ch.TrySend(4));
    EXPECT_FALSE(ch.Send(5));
    EXPECT_EQ(ch.Receive(), 1);
    EXPECT_EQ(ch.Receive(), 2);
    EXPECT_EQ(ch.Receive(), std::nullopt);
}

TEST(Channel, BlockingSendAndReceiveAcrossThreads) {
    Channel<std::string> ch(1);
    std::jthread producer([&] {
        for (int i = 0; i < 100; ++i) EXPECT_TRUE(ch.Send(std::to_string(i)));
        ch.Close();
    });
    // Bounded receives: a producer that stops early fails the test instead of hanging it.
    int n = 0;
    while (auto v = ch.ReceiveFor(lib::testsupport::kWaitLimit)) EXPECT_EQ(*v, std::to_string(n++));
    EXPECT_EQ(n, 100);
}

TEST(Channel, CloseWakesWaitingSenderAndStopEndsReceive) {
    Channel<int> ch(1);
    ch.TrySend(0);
    // Close and stop come only once the other thread really waits, so they are what wakes it.
    std::atomic<pid_t> senderID{0};
    std::jthread sender([&] {
        senderID = lib::testsupport::ThreadID();
        EXPECT_FALSE(ch.Send(1));
    });
    // Closed before the sender is joined on every way out, so a failed ASSERT cannot hang the test.
    struct CloseAtExit {
        Channel<int>& ch;
        ~CloseAtExit() { ch.Close(); }
    } closeAtExit{ch};
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return senderID.load() != 0; }, "the sender starting"));
    const auto senderAsleep = lib::testsupport::WaitUntilAsleep(senderID, "the sender waiting for room");
    ch.Close();
    sender.join();
    ASSERT_TRUE(senderAsleep);

    Channel<int> empty(1);
    std::atomic<pid_t> receiverID{0};
    // The thread's own stop token: joining it on any way out asks it to stop first.
    std::jthread receiver([&](std::stop_token stop) {
        receiverID = lib::testsupport::ThreadID();
        EXPECT_EQ(empty.Receive(stop), std::nullopt);
    });
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return receiverID.load() != 0; }, "the receiver starting"));
    const auto receiverAsleep = lib::testsupport::WaitUntilAsleep(receiverID, "the receiver waiting");
    receiver.request_stop();
    receiver.join();
    ASSERT_TRUE(receiverAsleep);
    EXPECT_EQ(empty.ReceiveFor(std::chrono::milliseconds(1)), std::nullopt);
}

TEST(Channel, LimitedSendsGiveUpOnDeadlineStopOrClose) {
    using namespace std::chrono_literals;
    Channel<int> ch(1);
    const auto past = std::chrono::steady_clock::now() - 1s;
    EXPECT_TRUE(ch.SendUntil(1, past));   // room: no wait, the deadline does not matter
    EXPECT_FALSE(ch.SendUntil(2, past));  // full and too late
    EXPECT_EQ(ch.Size(), 1u);

    // A waiting send ends with the stop, and a limited one gets through once room is made.
    std::atomic<pid_t> senderID{0};
    std::jthread sender([&](std::stop_token stop) {
        senderID = lib::testsupport::ThreadID();
        EXPECT_FALSE(ch.Send(3, stop));
    });
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return senderID.load() != 0; }, "the sender starting"));
    ASSERT_TRUE(lib::testsupport::WaitUntilAsleep(senderID, "the sender waiting"));
    sender.request_stop();
    sender.join();

    std::jthread taker([&] {
        EXPECT_EQ(ch.Receive(), 1);
    });
    EXPECT_TRUE(ch.SendUntil(4, std::chrono::steady_clock::now() + lib::testsupport::kWaitLimit));
    taker.join();
    EXPECT_EQ(ch.TryReceive(), 4);

    ch.Close();
    EXPECT_FALSE(ch.Send(5, std::stop_token{}));
    EXPECT_FALSE(ch.SendUntil(6, std::chrono::steady_clock::now() + 1s));
}

}  // namespace
}  // namespace lib::helpers::channel
