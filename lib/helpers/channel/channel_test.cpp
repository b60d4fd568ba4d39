#include "lib/helpers/channel/channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

TEST(Channel, SendAllWaitsForRoomKeepsTheOrderAndStopsAtClose) {
    Channel<int> ch(3);
    ASSERT_TRUE(ch.TrySend(0));
    std::vector<int> batch(10);
    for (int i = 0; i < 10; ++i) batch[std::size_t(i)] = i + 1;
    // Two receivers take what a batch brings, so that one wake too few shows as a hang.
    std::mutex mu;
    std::vector<int> got;
    std::vector<std::jthread> receivers;
    for (int r = 0; r < 2; ++r) {
        receivers.emplace_back([&] {
            while (auto v = ch.ReceiveFor(lib::testsupport::kWaitLimit)) {
                std::lock_guard l(mu);
                got.push_back(*v);
            }
        });
    }
    EXPECT_TRUE(ch.SendAll(batch));
    ch.Close();
    receivers.clear();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

    Channel<int> one(2);
    std::vector<int> order = {1, 2, 3, 4, 5};
    std::vector<int> taken;
    std::jthread reader([&] {
        while (auto v = one.ReceiveFor(lib::testsupport::kWaitLimit)) taken.push_back(*v);
    });
    EXPECT_TRUE(one.SendAll(order));
    one.Close();
    reader.join();
    EXPECT_EQ(taken, (std::vector<int>{1, 2, 3, 4, 5}));

    Channel<int> closed(1);
    ASSERT_TRUE(closed.TrySend(9));
    std::jthread closer([&] { closed.Close(); });  // before or during the wait: the same end
    std::vector<int> rest = {1, 2};
    EXPECT_FALSE(closed.SendAll(rest)) << "a full queue that closes ends the wait";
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

    std::jthread taker([&] { EXPECT_EQ(ch.Receive(), 1); });
    EXPECT_TRUE(ch.SendUntil(4, std::chrono::steady_clock::now() + lib::testsupport::kWaitLimit));
    taker.join();
    EXPECT_EQ(ch.TryReceive(), 4);

    ch.Close();
    EXPECT_FALSE(ch.Send(5, std::stop_token{}));
    EXPECT_FALSE(ch.SendUntil(6, std::chrono::steady_clock::now() + 1s));
}

}  // namespace
}  // namespace lib::helpers::channel
