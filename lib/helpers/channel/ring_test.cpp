#include "lib/helpers/channel/ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "lib/testsupport/testsupport.h"

namespace lib::helpers::channel {
namespace {

TEST(Ring, BoundedFIFOAcrossWrapsThenClosed) {
    for (std::size_t capacity : {2u, 3u, 100u}) {
        Ring<std::string> q(capacity);
        int next = 0, taken = 0;
        // Several rounds around the cells, each filled to the brim.
        for (int round = 0; round < 5; ++round) {
            while (q.TrySend(std::to_string(next))) ++next;
            EXPECT_TRUE(q.Full());
            EXPECT_EQ(q.Size(), capacity);
            while (auto v = q.TryReceive()) EXPECT_EQ(*v, std::to_string(taken++)) << capacity;
            EXPECT_FALSE(q.Full());
        }
        EXPECT_EQ(next, taken);
        EXPECT_EQ(next, int(5 * capacity));
        ASSERT_TRUE(q.TrySend("last"));
        q.Close();
        EXPECT_FALSE(q.TrySend("after"));
        EXPECT_EQ(q.Receive(), "last") << "what was queued is still delivered";
        EXPECT_EQ(q.Receive(), std::nullopt);
    }
    EXPECT_EQ(Ring<int>(0).Capacity(), 2u);
}

// Eight threads push onto a queue that is full most of the time while one receiver drains it slowly:
// nobody waits, nothing is taken twice and every accepted value arrives.
TEST(Ring, EightSendersOnAFullQueue) {
    Ring<int> q(100);
    constexpr int kThreads = 8, kEach = 20000;
    std::atomic<int> accepted{0};
    std::vector<int> got;
    std::stop_source stop;
    std::jthread receiver([&] {
        while (auto v = q.Receive(stop.get_token())) {
            got.push_back(*v);
            if (got.size() % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    {
        std::vector<std::jthread> senders;
        for (int t = 0; t < kThreads; ++t) {
            senders.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) accepted += q.TrySend(t * kEach + i);
            });
        }
    }
    EXPECT_LT(accepted.load(), kThreads * kEach) << "the queue was full at times";
    EXPECT_GE(accepted.load(), 100);
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return q.Size() == 0; }, "the queue drained"));
    stop.request_stop();
    receiver.join();
    EXPECT_EQ(int(got.size()), accepted.load());
    std::vector<int> sorted = got;
    std::ranges::sort(sorted);
    EXPECT_EQ(std::ranges::adjacent_find(sorted), sorted.end()) << "no value twice";
    // Each sender's values arrive in the order it sent them.
    std::vector<int> last(kThreads, -1);
    for (int v : got) {
        EXPECT_GT(v, last[std::size_t(v / kEach)]);
        last[std::size_t(v / kEach)] = v;
    }
}

TEST(Ring, ReceiveWaitsUntilAValueTheStopOrClose) {
    Ring<int> q(4);
    auto waiting = std::async(std::launch::async, [&] { return q.Receive(); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    ASSERT_TRUE(q.TrySend(7));
    EXPECT_EQ(waiting.get(), 7);

    std::stop_source stop;
    auto stopped = std::async(std::launch::async, [&] { return q.Receive(stop.get_token()); });
    stop.request_stop();
    EXPECT_EQ(stopped.get(), std::nullopt);

    auto closed = std::async(std::launch::async, [&] { return q.Receive(); });
    q.Close();
    EXPECT_EQ(closed.get(), std::nullopt);
}

}  // namespace
}  // namespace lib::helpers::channel
