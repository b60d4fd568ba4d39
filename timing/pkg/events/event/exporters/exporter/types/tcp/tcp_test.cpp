#include "timing/pkg/events/event/exporters/exporter/types/tcp/tcp.h"

#include <gtest/gtest.h>

#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/testsupport.h"
#include "timing/pkg/events/event/exporters/exporter/types/typestest/typestest.h"

namespace timing::events::event::exporters::exporter::types::tcp {
namespace {

using namespace std::chrono_literals;
using typestest::Clock;

std::optional<std::string> nextLine(API& api, std::chrono::milliseconds limit = 5s) {
    return api.Listen()->ReceiveFor(limit);
}

TEST(API, ConnectMessageThenPauseThenData) {
    typestest::LoopbackPeer peer;
    const auto started = Clock::now();
    auto sender = New(peer.Address(), "HELLO\r\n");
    ASSERT_TRUE(sender) << sender.error().Text();
    EXPECT_GE(Clock::now() - started, kConnectPause) << "New waits out the pause";
    EXPECT_EQ((*sender)->MaxParallel(), 1);
    auto shown = (*sender)->Send(typestest::Message("1;12:00:01.5\r\n"));
    ASSERT_TRUE(shown);
    EXPECT_EQ(*shown, "1;12:00:01.5\r\n");
    ASSERT_TRUE(peer.WaitReceived("1;12:00:01.5\r\n"));
    const auto messageSeen = Clock::now();
    EXPECT_EQ(peer.Received(0), "HELLO\r\n1;12:00:01.5\r\n");
    // The peer's own clock: loose enough for a loaded machine, far from the 0 ms of no pause at all.
    EXPECT_GE(messageSeen - peer.FirstByte(0), kConnectPause / 2)
        << "nothing is written within 500 ms of the connect message";
}

TEST(API, PeerLinesBecomeCommands) {
    typestest::LoopbackPeer peer;
    auto sender = New(peer.Address(), "");
    ASSERT_TRUE(sender);
    auto status = (*sender)->ConnStatus();
    ASSERT_TRUE(peer.WaitConnections(1));
    // Split over two segments, with CR LF, an empty line, and a last piece without line feed.
    ASSERT_TRUE(peer.Send(0, "PAU"));
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(peer.Send(0, "SE\nSTOP\r\n\n GETINFO \r\nREPLAY"));
    EXPECT_EQ(nextLine(**sender), "PAUSE");
    EXPECT_EQ(nextLine(**sender), "STOP");
    EXPECT_EQ(nextLine(**sender), "");
    EXPECT_EQ(nextLine(**sender), " GETINFO ");
    EXPECT_FALSE(nextLine(**sender, 200ms)) << "the piece without line feed waits for more";
    peer.Close(0);
    EXPECT_EQ(nextLine(**sender), "REPLAY") << "the last piece counts once the peer closed";

    // The answer goes out on the connection made after the peer closed.
    EXPECT_EQ(status->ReceiveFor(5s), false);
    EXPECT_EQ(status->ReceiveFor(10s), true);
    auto answered = (*sender)->Write("{\"Command\":\"PAUSE\",\"Paused\":true}\r\n");
    ASSERT_TRUE(answered) << answered.error().Text();
    ASSERT_TRUE(peer.WaitReceived("\"Paused\":true}\r\n"));
}

TEST(API, APeerThatGoesAwayIsDialledEveryTwoSeconds) {
    ::lib::testsupport::CapturedLog log;
    typestest::LoopbackPeer peer;
    auto sender = New(peer.Address(), "HI\n");
    ASSERT_TRUE(sender);
    auto status = (*sender)->ConnStatus();
    peer.CloseAtOnce(true);
    peer.Close(0);
    EXPECT_EQ(status->ReceiveFor(5s), false);
    ASSERT_TRUE(peer.WaitConnections(3, 15s));
    const auto at = peer.AcceptTimes();
    for (std::size_t i = 2; i < at.size(); ++i) {
        const auto gap = at[i] - at[i - 1];
        EXPECT_GE(gap, kReconnectEvery + kConnectPause - 200ms) << "between connections " << i - 1 << " and " << i;
        EXPECT_LT(gap, kReconnectEvery + kConnectPause + 3s) << "between connections " << i - 1 << " and " << i;
    }
    EXPECT_TRUE(::lib::testsupport::WaitUntil([&] { return log.sink->Count("exporter: tcp exporter connecting") >= 3; },
                                              "a log line for each connect"))
        << log.sink->Text();
    EXPECT_TRUE(log.sink->Has("\"category\":\"exporter.tcp.connect\"")) << log.sink->Text();
    EXPECT_TRUE(log.sink->Has("\"remote_address\":\"" + peer.Address() + "\"")) << log.sink->Text();

    // Closed, it stops dialling by itself; the next message still connects.
    peer.CloseAtOnce(false);
    EXPECT_FALSE((*sender)->Close());
    const int before = peer.Connections();
    std::this_thread::sleep_for(kReconnectEvery + kConnectPause + 500ms);
    EXPECT_EQ(peer.Connections(), before) << "no dial after Close";
    ASSERT_TRUE((*sender)->Send(typestest::Message("x\n")));
    ASSERT_TRUE(peer.WaitReceived("HI\nx\n"));
}

TEST(API, AnOverlongLineDropsTheConnection) {
    typestest::LoopbackPeer peer;
    auto sender = New(peer.Address(), "");
    ASSERT_TRUE(sender);
    auto status = (*sender)->ConnStatus();
    ASSERT_TRUE(peer.WaitConnections(1));
    const std::string longest(kMaxLine - 1, 'a');  // with its line feed exactly at the limit
    ASSERT_TRUE(peer.Send(0, longest + "\n"));
    EXPECT_EQ(nextLine(**sender), longest);
    ASSERT_TRUE(peer.Send(0, std::string(65537, 'b') + "\nSTOP\n"));
    EXPECT_EQ(status->ReceiveFor(5s), false) << "too long: treated as a closed connection";
    ASSERT_TRUE(peer.WaitEnded(0));
    ASSERT_TRUE(peer.WaitConnections(2, 10s)) << "and connected again";
    EXPECT_EQ(status->ReceiveFor(5s), true);
    EXPECT_FALSE(nextLine(**sender, 100ms)) << "nothing of the dropped connection is handed on";
}

TEST(API, AResetIsNoticedAndDialledAgain) {
    typestest::LoopbackPeer peer;
    auto sender = New(peer.Address(), "");
    ASSERT_TRUE(sender);
    ASSERT_TRUE(peer.WaitConnections(1));
    peer.Reset(0);
    ASSERT_TRUE(peer.WaitConnections(2, 10s)) << "the reader noticed and dialled again";
    ASSERT_TRUE((*sender)->Send(typestest::Message("after reset\n")));
    ASSERT_TRUE(peer.WaitReceived("after reset\n"));
    EXPECT_EQ(peer.Received(1), "after reset\n");
}

TEST(NotifiedBool, AnnouncesChangesOnlyToRoomyQueues) {
    NotifiedBool b;
    auto first = b.Subscribe();
    b.Set(false);  // no change
    EXPECT_FALSE(first->TryReceive());
    for (int i = 0; i < 7; ++i) b.Set(i % 2 == 0);
    auto late = b.Subscribe();
    b.Set(false);  // the value was true
    EXPECT_EQ(first->Size(), kQueueLength) << "a full queue misses changes";
    EXPECT_EQ(late->TryReceive(), false);
    EXPECT_TRUE(b.Get() == false);
}

}  // namespace
}  // namespace timing::events::event::exporters::exporter::types::tcp
