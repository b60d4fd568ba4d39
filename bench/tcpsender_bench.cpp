// Writing exporter messages to a loopback TCP peer through the TCP client sender, beside the same
// bytes written with one send() call a message on a plain socket. Each iteration ends when the peer
// has read everything, so both sides are timed to the same point.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lib/log/log.h"
#include "timing/pkg/events/event/exporters/exporter/types/tcp/tcp.h"
#include "timing/pkg/events/event/exporters/exporter/types/typestest/typestest.h"

namespace {

namespace types = timing::events::event::exporters::exporter::types;
namespace typestest = types::typestest;

constexpr int kMessages = 10000;

std::vector<types::ExporterMessage> messages() {
    std::vector<types::ExporterMessage> out(kMessages);
    for (int i = 0; i < kMessages; ++i) {
        out[std::size_t(i)].Data.Data =
            std::to_string(i % 2000 + 1) + ";10:" + std::to_string(10 + i % 50) + ":05.123;Finish\r\n";
    }
    return out;
}

std::size_t totalBytes(const std::vector<types::ExporterMessage>& ms) {
    std::size_t n = 0;
    for (const auto& m : ms) n += m.Data.Data.size();
    return n;
}

std::string allBytes(const std::vector<types::ExporterMessage>& ms) {
    std::string out;
    for (const auto& m : ms) out += m.Data.Data;
    return out;
}

int bareConnect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool bareSend(int fd, const std::vector<types::ExporterMessage>& ms) {
    for (const auto& m : ms) {
        if (::send(fd, m.Data.Data.data(), m.Data.Data.size(), MSG_NOSIGNAL) != ssize_t(m.Data.Data.size()))
            return false;
    }
    return true;
}

bool senderSend(types::tcp::API& api, const std::vector<types::ExporterMessage>& ms) {
    for (const auto& m : ms) {
        auto shown = api.Send(m);
        if (!shown) return false;
        benchmark::DoNotOptimize(shown);
    }
    return true;
}

// Both sides deliver exactly the same bytes to the peer.
bool sameResult() {
    static const bool same = [] {
        const auto ms = messages();
        const std::string want = allBytes(ms);
        typestest::LoopbackPeer viaSender, viaSocket;
        auto api = types::tcp::New(viaSender.Address(), "");
        const int fd = bareConnect(viaSocket.Port());
        const bool ok = api && fd >= 0 && senderSend(**api, ms) && bareSend(fd, ms) &&
                        viaSender.WaitBytes(want.size()) && viaSocket.WaitBytes(want.size()) &&
                        viaSender.Received(0) == want && viaSocket.Received(0) == want;
        if (fd >= 0) ::close(fd);
        return ok;
    }();
    return same;
}

void quiet() { lib::log::SetDefaultWriter({lib::log::Level::Fatal}); }

void BM_TcpSenderSend(benchmark::State& state) {
    quiet();
    if (!sameResult()) return state.SkipWithError("the two sides delivered different bytes");
    const auto ms = messages();
    const std::size_t perRound = totalBytes(ms);
    typestest::LoopbackPeer peer;
    peer.CountOnly(true);
    auto api = types::tcp::New(peer.Address(), "");
    if (!api) return state.SkipWithError("no connection");
    std::size_t expected = 0;
    for (auto _ : state) {
        if (!senderSend(**api, ms)) return state.SkipWithError("send failed");
        expected += perRound;
        if (!peer.WaitBytes(expected)) return state.SkipWithError("the peer did not get everything");
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
    state.SetBytesProcessed(std::int64_t(expected));
}
BENCHMARK(BM_TcpSenderSend)->Unit(benchmark::kMillisecond);

void BM_BareTcpWrite(benchmark::State& state) {
    quiet();
    if (!sameResult()) return state.SkipWithError("the two sides delivered different bytes");
    const auto ms = messages();
    const std::size_t perRound = totalBytes(ms);
    typestest::LoopbackPeer peer;
    peer.CountOnly(true);
    const int fd = bareConnect(peer.Port());
    if (fd < 0) return state.SkipWithError("no connection");
    std::size_t expected = 0;
    for (auto _ : state) {
        if (!bareSend(fd, ms)) return state.SkipWithError("send failed");
        expected += perRound;
        if (!peer.WaitBytes(expected)) return state.SkipWithError("the peer did not get everything");
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations() * kMessages);
    state.SetBytesProcessed(std::int64_t(expected));
}
BENCHMARK(BM_BareTcpWrite)->Unit(benchmark::kMillisecond);

}  // namespace
