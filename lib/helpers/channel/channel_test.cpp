#include "lib/helpers/channel/channel.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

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
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(ch.Send(std::to_string(i)));
        ch.Close();
    });
    int n = 0;
    while (auto v = ch.Receive()) EXPECT_EQ(*v, std::to_string(n++));
    EXPECT_EQ(n, 100);
}

TEST(Channel, CloseWakesWaitingSenderAndStopEndsReceive) {
    Channel<int> ch(1);
    ch.TrySend(0);
    std::jthread sender([&] { EXPECT_FALSE(ch.Send(1)); });
    ch.Close();
    sender.join();

    Channel<int> empty(1);
    std::stop_source stop;
    std::jthread receiver([&] { EXPECT_EQ(empty.Receive(stop.get_token()), std::nullopt); });
    stop.request_stop();
    receiver.join();
    EXPECT_EQ(empty.ReceiveFor(std::chrono::milliseconds(1)), std::nullopt);
}

}  // namespace
}  // namespace lib::helpers::channel
