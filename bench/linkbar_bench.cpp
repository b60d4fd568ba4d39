// The window's link bar: the addresses of this computer's interfaces as links beside a bare walk of
// getifaddrs that counts the same IPv4 addresses.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include "tavro/pkg/gui/linkbar.h"

namespace {

std::size_t bareCount() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return 0;
    std::size_t n = 0;
    for (const ifaddrs* p = list; p != nullptr; p = p->ifa_next) {
        if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET) continue;
        const std::uint32_t a = ntohl(reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr.s_addr);
        n += (a >> 24) != 127 && (a >> 16) != 0xA9FE;
    }
    ::freeifaddrs(list);
    return n;
}

void BM_GetNetConns(benchmark::State& state) {
    if (tavro::gui::getNetConns(4880, true).size() != bareCount()) return state.SkipWithError("the two walks differ");
    for (auto _ : state) benchmark::DoNotOptimize(tavro::gui::getNetConns(4880, true));
}

void BM_BareGetifaddrs(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(bareCount());
}
BENCHMARK(BM_GetNetConns);
BENCHMARK(BM_BareGetifaddrs);

}  // namespace
