// Discovery on its hot path: decoder broadcasts from 100 decoders the local user already has, received
// and looked up by the broadcast pass, beside a bare UDP socket receiving the same datagrams. Each round
// sends one datagram from every decoder, then one from a marker address, and waits for the marker, so
// no round overflows the receive buffer.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "timing/pkg/devices/types/fakedevice/fakedevice.h"
#include "timing/pkg/devices/watcher/watcher.h"

namespace {

namespace devices = timing::devices;
using namespace std::chrono_literals;

constexpr int kSenders = 100;
constexpr int kRounds = 100;  // 10,000 datagrams from known senders
constexpr const char* kMarker = "127.0.0.250";
constexpr std::string_view kAlive = "#ZV;ALIVE;ZVSYS0;D-1234;192.168.1.20;3.4";

int udpSocket(const std::string& host, int port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int portOf(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

int freePort() {
    const int fd = udpSocket("0.0.0.0", 0);
    const int port = portOf(fd);
    ::close(fd);
    return port;
}

std::string senderAddress(int i) { return "127.0.0." + std::to_string(2 + i); }

// Counts the marker datagrams that reached the receiving side.
struct Markers {
    std::mutex mu;
    std::condition_variable cv;
    int seen = 0;
    void Add() {
        {
            std::lock_guard lock(mu);
            ++seen;
        }
        cv.notify_all();
    }
    int Seen() {
        std::lock_guard lock(mu);
        return seen;
    }
    bool WaitFor(int n, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, limit, [&] { return seen >= n; });
    }
};

// The 100 decoders and the marker, each a socket of its own address.
struct Senders {
    Senders() {
        for (int i = 0; i < kSenders; ++i) fds.push_back(udpSocket(senderAddress(i), 0));
        marker = udpSocket(kMarker, 0);
    }
    ~Senders() {
        for (int fd : fds) ::close(fd);
        ::close(marker);
    }
    bool Ok() const {
        for (int fd : fds) {
            if (fd < 0) return false;
        }
        return marker >= 0;
    }
    static void send(int fd, int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        ::sendto(fd, kAlive.data(), kAlive.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // Sends all rounds to the port; false when a marker did not arrive.
    bool Run(int port, Markers& markers) {
        for (int r = 0; r < kRounds; ++r) {
            const int want = markers.Seen() + 1;
            for (int fd : fds) send(fd, port);
            send(marker, port);
            if (!markers.WaitFor(want)) return false;
        }
        return true;
    }
    std::vector<int> fds;
    int marker = -1;
};

void BM_AliveDatagrams(benchmark::State& state) {
    Senders senders;
    if (!senders.Ok()) {
        state.SkipWithError("cannot bind the loopback sender addresses");
        return;
    }
    Markers markers;
    std::atomic<int> unknown{0};
    auto users = std::make_shared<devices::users::List>("127.0.0.1:1", devices::users::Options{.sweepInterval = 0ns});
    const devices::users::Data local{0, ""};
    users->AddUsers(std::span<const devices::users::Data>(&local, 1));
    for (int i = 0; i < kSenders; ++i) {
        users->GetUser(0)->DeviceList().AddItem(std::make_shared<devices::types::fakedevice::Device>(senderAddress(i)));
    }
    devices::watcher::Options o;
    o.tasks = {};
    o.decoderPort = freePort();
    o.detectors.decoder = [&](const std::string& ip, std::string_view) -> devices::watcher::DevicePtr {
        if (ip == kMarker) {
            markers.Add();
        } else {
            ++unknown;
        }
        return nullptr;
    };
    const int port = o.decoderPort;
    auto w = devices::watcher::NewWatcher(users, std::move(o));
    std::jthread pass([&](std::stop_token st) { (void)w->DecoderBroadcastPass(st); });
    // Until the pass listens: a marker sent every 10 ms arrives.
    const auto listening = std::chrono::steady_clock::now() + 10s;
    do {
        Senders::send(senders.marker, port);
    } while (!markers.WaitFor(1, 10ms) && std::chrono::steady_clock::now() < listening);
    if (markers.Seen() == 0) {
        state.SkipWithError("the broadcast pass never listened");
        return;
    }
    // Once before timing: every round arrives, and no known decoder is taken for a new one.
    if (!senders.Run(port, markers) || unknown.load() != 0 || users->GetUser(0)->DeviceList().Count() != kSenders) {
        state.SkipWithError("the broadcast pass lost datagrams or took known decoders for new ones");
        return;
    }
    for (auto _ : state) {
        if (!senders.Run(port, markers)) {
            state.SkipWithError("a marker did not arrive");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRounds * kSenders);
}
BENCHMARK(BM_AliveDatagrams)->UseRealTime();

void BM_BareUdpReceive(benchmark::State& state) {
    Senders senders;
    if (!senders.Ok()) {
        state.SkipWithError("cannot bind the loopback sender addresses");
        return;
    }
    Markers markers;
    std::atomic<int> known{0};
    const int fd = udpSocket("0.0.0.0", 0);
    const int port = portOf(fd);
    std::jthread receiver([&](std::stop_token st) {
        char buffer[1024];
        char text[INET_ADDRSTRLEN];
        while (!st.stop_requested()) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            if (::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len) < 0) continue;
            ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
            if (std::string_view(text) == kMarker) {
                markers.Add();
            } else {
                ++known;
            }
        }
    });
    // Once before timing: every datagram of a run arrives, as on the pass's side.
    if (!senders.Run(port, markers) || known.load() != kRounds * kSenders) {
        state.SkipWithError("the bare receiver lost datagrams");
        receiver.request_stop();
        receiver.join();
        ::close(fd);
        return;
    }
    for (auto _ : state) {
        if (!senders.Run(port, markers)) {
            state.SkipWithError("a marker did not arrive");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRounds * kSenders);
    receiver.request_stop();
    receiver.join();
    ::close(fd);
}
BENCHMARK(BM_BareUdpReceive)->UseRealTime();

}  // namespace
