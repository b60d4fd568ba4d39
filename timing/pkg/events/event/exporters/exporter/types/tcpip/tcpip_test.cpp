#include "timing/pkg/events/event/exporters/exporter/types/tcpip/tcpip.h"

#include <gtest/gtest.h>

#include <thread>

#include "timing/pkg/events/event/exporters/exporter/types/tcp/tcp.h"
#include "timing/pkg/events/event/exporters/exporter/types/typestest/typestest.h"

namespace timing::events::event::exporters::exporter::types::tcpip {
namespace {

namespace errors = ::lib::log::errors;

int closedPort() {
    typestest::LoopbackPeer gone;
    return gone.Port();  // nobody listens once it is gone
}

// Both TCP senders refuse the same addresses before dialling, and report a failed dial the same way.
TEST(New, AddressesAndDialErrors) {
    for (const char* address : {"", ":4000"}) {
        auto plain = New(address);
        ASSERT_FALSE(plain) << address;
        EXPECT_EQ(plain.error().Text(), "no address given");
        EXPECT_EQ(errors::No(plain.error()), 400);
        auto client = tcp::New(address, "");
        ASSERT_FALSE(client) << address;
        EXPECT_EQ(client.error().Text(), "no address given");
        EXPECT_EQ(errors::No(client.error()), 400);
    }
    const std::string address = "127.0.0.1:" + std::to_string(closedPort());
    auto plain = New(address);
    ASSERT_FALSE(plain);
    EXPECT_EQ(errors::No(plain.error()), 422);
    EXPECT_EQ(plain.error().Text(), "dial tcp " + address + ": Connection refused");
    auto client = tcp::New(address, "HELLO\n");
    ASSERT_FALSE(client);
    EXPECT_EQ(errors::No(client.error()), 422);
    EXPECT_EQ(client.error().Text(), "dial tcp " + address + ": Connection refused");
    auto noPort = New("127.0.0.1");
    ASSERT_FALSE(noPort);
    EXPECT_EQ(noPort.error().Text(), "dial tcp 127.0.0.1: missing port in address");
}

TEST(API, WritesBytesUnchangedAndKeepsMessagesWhole) {
    typestest::LoopbackPeer peer;
    auto sender = New(peer.Address());
    ASSERT_TRUE(sender) << sender.error().Text();
    EXPECT_EQ((*sender)->MaxParallel(), 1);
    const std::string bytes("A;1;\xfc\r\n\0x", 10);
    auto shown = (*sender)->Send(typestest::Message(bytes));
    ASSERT_TRUE(shown);
    EXPECT_EQ(*shown, bytes);
    ASSERT_TRUE(peer.WaitBytes(bytes.size()));
    EXPECT_EQ(peer.Received(0), bytes);

    // Exporters sharing the sender send at once; each message arrives in one piece.
    constexpr int kSenders = 4, kEach = 20;
    constexpr std::size_t kSize = 200000;
    std::vector<std::jthread> threads;
    for (int t = 0; t < kSenders; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                ASSERT_TRUE((*sender)->Send(typestest::Message(std::string(kSize, char('a' + t)))));
        });
    }
    threads.clear();
    ASSERT_TRUE(peer.WaitBytes(bytes.size() + kSenders * kEach * kSize, std::chrono::seconds(30)));
    const std::string all = peer.Received(0).substr(bytes.size());
    for (std::size_t at = 0; at < all.size(); at += kSize) {
        EXPECT_EQ(std::string_view(all).substr(at, kSize).find_first_not_of(all[at]), std::string_view::npos)
            << "message at byte " << at << " is mixed with another";
    }
    EXPECT_EQ(peer.Connections(), 1);
}

TEST(API, ConnectsAgainAtTheNextMessage) {
    typestest::LoopbackPeer peer;
    auto sender = New(peer.Address());
    ASSERT_TRUE(sender);
    ASSERT_TRUE(peer.WaitConnections(1));

    // The peer resets: a write fails (the first may still be buffered), the next message reconnects.
    peer.Reset(0);
    ASSERT_TRUE(peer.WaitEnded(0));
    bool failed = false;
    for (int i = 0; i < 50 && !failed; ++i) {
        failed = !(*sender)->Send(typestest::Message("lost?\n"));
        if (!failed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(failed) << "a write to a reset connection fails";
    auto again = (*sender)->Send(typestest::Message("again\n"));
    ASSERT_TRUE(again) << again.error().Text();
    ASSERT_TRUE(peer.WaitReceived("again\n"));
    EXPECT_EQ(peer.Connections(), 2);
    EXPECT_EQ(peer.Received(1), "again\n");

    // Closed by one exporter that stops, it serves the others' next message on a new connection.
    EXPECT_FALSE((*sender)->Close());
    ASSERT_TRUE(peer.WaitEnded(1));
    ASSERT_TRUE((*sender)->Send(typestest::Message("after close\n")));
    ASSERT_TRUE(peer.WaitReceived("after close\n"));
    EXPECT_EQ(peer.Connections(), 3);
}

}  // namespace
}  // namespace timing::events::event::exporters::exporter::types::tcpip
