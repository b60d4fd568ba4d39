// A command with a two-line answer through the adapter on a pseudo-terminal (SendCmd), beside a
// hand-written write of the same command and a read of the same lines on another one, in the same
// run. A device thread answers each command line on the device side of both.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/process.h"
#include "magiconn/magiconn.h"
#include "magiconn/portconn.h"
#include "serialio/serialio.h"

namespace {

constexpr std::string_view kCmd = "INFOGET;02\n";
constexpr std::string_view kAnswer = "A;01\nB;02\n\n";

// A pseudo-terminal whose device side answers every line with kAnswer.
struct Device {
    Device() {
        termios raw{};
        cfmakeraw(&raw);
        char name[256] = {};
        if (openpty(&master, &slave, name, &raw, nullptr) != 0) std::abort();
        path = name;
        std::thread([fd = master] {
            char buf[256];
            for (;;) {
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n <= 0) return;
                for (ssize_t i = 0; i < n; ++i) {
                    if (buf[i] == '\n' && ::write(fd, kAnswer.data(), kAnswer.size()) != ssize_t(kAnswer.size()))
                        return;
                }
            }
        }).detach();
    }
    int master = -1;
    int slave = -1;
    std::string path;
};

// The bare side: write the command, read until the empty line, split into lines.
std::vector<std::string> bareRoundTrip(int fd) {
    if (::write(fd, kCmd.data(), kCmd.size()) != ssize_t(kCmd.size())) std::abort();
    std::string got;
    while (got.find("\n\n") == std::string::npos) {
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) std::abort();
        got.append(buf, std::size_t(n));
    }
    std::vector<std::string> lines;
    for (std::size_t start = 0, lf; (lf = got.find('\n', start)) != std::string::npos && lf > start; start = lf + 1) {
        lines.push_back(got.substr(start, lf - start + 1));
    }
    return lines;
}

struct Adapter {
    Adapter()
        : adapter(
              [this](const magiconn::ConfigParams&) -> lib::log::errors::Result<std::shared_ptr<magiconn::Conn>> {
                  auto port = serialio::Open(device.path, serialio::Mode{.BaudRate = 19200});
                  if (!port) return std::unexpected(port.error());
                  return magiconn::NewPortConn(std::move(*port));
              },
              [](magiconn::Conn&, const magiconn::ConfigParams&) { return lib::log::errors::Error(); }, {}) {
        if (adapter.Open({})) std::abort();
    }
    Device device;
    magiconn::ConnAdapter adapter;
};

const std::vector<std::string> kWant = {"A;01\n", "B;02\n"};

void BM_AdapterRoundTrip(benchmark::State& state) {
    static auto* a = new Adapter();
    const std::string cmd(kCmd.substr(0, kCmd.size() - 1));
    if (auto answer = a->adapter.SendCmd(cmd); answer.err || answer.lines != kWant) {
        state.SkipWithError("the adapter's answer differs");
        return;
    }
    for (auto _ : state) {
        auto answer = a->adapter.SendCmd(cmd);
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_AdapterRoundTrip)->UseRealTime();

void BM_BarePtyRoundTrip(benchmark::State& state) {
    static auto* d = new Device();
    static const int fd = [] {
        const int f = ::open(d->path.c_str(), O_RDWR | O_NOCTTY);
        if (f < 0) std::abort();
        return f;
    }();
    if (bareRoundTrip(fd) != kWant) {
        state.SkipWithError("the bare answer differs");
        return;
    }
    for (auto _ : state) {
        auto lines = bareRoundTrip(fd);
        benchmark::DoNotOptimize(lines);
    }
}
BENCHMARK(BM_BarePtyRoundTrip)->UseRealTime();

}  // namespace
