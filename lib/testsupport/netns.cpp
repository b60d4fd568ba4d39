#include "lib/testsupport/netns.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace lib::testsupport {

namespace {

namespace fs = std::filesystem;

// The names: namespace "zvnet<pid>n<i>", links "zvh<pid>n<i>" (this side) and "zvt<pid>n<i>" (the other
// side), at most 15 characters as links need.
constexpr const char* kNamespacePrefix = "zvnet";
constexpr const char* kLinkPrefixes[] = {"zvh", "zvt"};
const fs::path kNamespaces = "/run/netns";

std::atomic<int> nextIndex{0};

// Runs the command line; returns "" when it succeeded, else the command with its output.
std::string run(const std::string& command) {
    std::string out;
    std::FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return command + ": cannot start";
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int status = ::pclose(p);
    return status == 0 ? "" : command + ": " + (out.empty() ? "exit " + std::to_string(status) : out);
}

std::string nameOf(const char* prefix, pid_t pid, int index) {
    return prefix + std::to_string(pid) + "n" + std::to_string(index);
}

// Returns the process ID in a name of this fixture with the prefix, or 0 for any other name.
pid_t pidIn(const std::string& name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return 0;
    long pid = 0;
    int index = 0;
    char rest = 0;
    const std::string format = std::string(prefix) + "%ldn%d%c";
    return std::sscanf(name.c_str(), format.c_str(), &pid, &index, &rest) == 2 && pid > 0 ? pid_t(pid) : 0;
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Removes namespaces and links of this fixture whose process is gone (a test killed before its
// destructor ran), and any that already bears one of the names about to be made (a dead process of the
// same ID).
void removeStale(const std::vector<std::string>& mine) {
    auto stale = [&](const std::string& name, std::string_view prefix) {
        const pid_t pid = pidIn(name, prefix);
        if (pid == 0) return false;
        if (pid != ::getpid()) return !alive(pid);
        return std::find(mine.begin(), mine.end(), name) != mine.end();
    };
    // The links of this thread's network, as the kernel lists them: /sys shows those of the network
    // it was mounted in, which a run inside a namespace of its own may not be.
    std::vector<std::string> links;
    if (struct if_nameindex* all = ::if_nameindex()) {
        for (const struct if_nameindex* i = all; i->if_index != 0; ++i) links.emplace_back(i->if_name);
        ::if_freenameindex(all);
    }
    for (const std::string& name : links) {
        for (const char* prefix : kLinkPrefixes)
            if (stale(name, prefix)) (void)run("ip link del " + name);  // takes its peer along
    }
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(kNamespaces, ec)) {
        const std::string name = e.path().filename().string();
        if (stale(name, kNamespacePrefix)) (void)run("ip netns del " + name);
    }
}

// The IPv4 networks of this computer's interfaces as (address, mask), host order.
std::vector<std::pair<std::uint32_t, std::uint32_t>> interfaceNetworks() {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || i->ifa_netmask == nullptr) continue;
        out.emplace_back(ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr),
                         ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr));
    }
    ::freeifaddrs(list);
    return out;
}

std::string dotted(std::uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) +
           "." + std::to_string(a & 255);
}

// Picks a /30 of 10.128.0.0/9 that overlaps no network of this computer, starting at a place given by
// the process ID and index, so that tests of other processes (other checkouts too) running at the same
// time take other ones; returns its network address, or 0 when none is free.
std::uint32_t freeNetwork(pid_t pid, int index) {
    constexpr std::uint32_t base = (10u << 24) | (128u << 16);
    constexpr std::uint32_t count = 1u << 21;  // the /30s of a /9
    const auto taken = interfaceNetworks();
    const std::uint32_t start = (std::uint32_t(pid) * 16u + std::uint32_t(index)) % count;
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t net = base + ((start + k) % count) * 4u;
        bool overlaps = false;
        for (const auto& [address, mask] : taken) {
            const std::uint32_t wider = mask < 0xfffffffcu ? mask : 0xfffffffcu;
            if ((address & wider) == (net & wider)) overlaps = true;
        }
        if (!overlaps) return net;
    }
    return 0;
}

}  // namespace

OtherComputer::OtherComputer() {
    const pid_t pid = ::getpid();
    const int index = nextIndex++;
    name_ = nameOf(kNamespacePrefix, pid, index);
    hereLink_ = nameOf(kLinkPrefixes[0], pid, index);
    thereLink_ = nameOf(kLinkPrefixes[1], pid, index);
    if (::geteuid() != 0) {
        error_ = "a network namespace needs root (CI runs as root)";
        return;
    }
    removeStale({name_, hereLink_, thereLink_});
    const std::uint32_t net = freeNetwork(pid, index);
    if (net == 0) {
        error_ = "no /30 of 10.128.0.0/9 is free on this computer";
        return;
    }
    here_ = dotted(net + 1);
    there_ = dotted(net + 2);
    error_ = run("ip netns add " + name_);
    made_ = error_.empty();
}

OtherComputer::~OtherComputer() {
    if (!made_) return;
    (void)run("ip link del " + hereLink_ + " 2>/dev/null");  // takes its peer along; absent before Connect
    (void)run("ip netns del " + name_);
}

std::string OtherComputer::Connect() {
    if (!made_) return error_;
    const std::string in = "ip -n " + name_ + " ";
    for (const std::string& c : {
             "ip link add " + hereLink_ + " type veth peer name " + thereLink_,
             "ip link set " + thereLink_ + " netns " + name_,
             in + "link set lo up",
             in + "addr add " + there_ + "/30 dev " + thereLink_,
             in + "link set " + thereLink_ + " up",
             "ip addr add " + here_ + "/30 dev " + hereLink_,
             "ip link set " + hereLink_ + " up",
         }) {
        if (std::string e = run(c); !e.empty()) return e;
    }
    return {};
}

void OtherComputer::enter() const {
    const int fd = ::open((kNamespaces / name_).c_str(), O_RDONLY | O_CLOEXEC);
    const bool entered = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0) ::close(fd);
    if (!entered) throw std::runtime_error("cannot enter the network namespace " + name_);
}

}  // namespace lib::testsupport
