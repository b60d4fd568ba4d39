#include "tavro/pkg/webserver/security/ownhosts.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "lib/log/log.h"

namespace tavro::webserver::security {

namespace {

bool equalFold(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string hostName() {
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0) return {};
    return name.data();
}

}  // namespace

std::vector<std::string> SplitHostList(std::string_view list) {
    std::vector<std::string> out;
    while (!list.empty()) {
        const auto comma = list.find(',');
        const std::string_view name = trim(list.substr(0, comma));
        if (!name.empty()) out.emplace_back(name);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return out;
}

std::vector<std::string> InterfaceAddresses() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr) continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (i->ifa_addr->sa_family == AF_INET) {
            if (::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text)) {
                out.emplace_back(text);
            }
        } else if (i->ifa_addr->sa_family == AF_INET6) {
            if (::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr, text,
                            sizeof text)) {
                out.push_back("[" + std::string(text) + "]");
            }
        }
    }
    ::freeifaddrs(list);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::shared_ptr<OwnHosts> OwnHosts::New(Options options) {
    const bool watch = options.watch;
    std::shared_ptr<OwnHosts> own(new OwnHosts(std::move(options)));
    if (watch) own->watcher_ = std::jthread([self = own.get()](std::stop_token stop) { self->watch(stop); });
    return own;
}

OwnHosts::OwnHosts(Options options) : read_(std::move(options.addresses)) {
    if (!read_) read_ = InterfaceAddresses;
    if (const std::string name = hostName(); !name.empty()) {
        names_.push_back(name);
        if (!name.ends_with(".local")) names_.push_back(name + ".local");
    }
    for (std::string& n : options.names) names_.push_back(std::move(n));
    Refresh();
}

OwnHosts::~OwnHosts() {
    watcher_.request_stop();
    if (watcher_.joinable()) watcher_.join();
}

void OwnHosts::Refresh() { addresses_.store(std::make_shared<const std::vector<std::string>>(read_())); }

bool OwnHosts::Contains(std::string_view host) const {
    if (host.empty()) return false;
    for (const std::string& n : names_) {
        if (equalFold(n, host)) return true;
    }
    const auto addresses = addresses_.load();
    return std::any_of(addresses->begin(), addresses->end(), [&](const std::string& a) { return equalFold(a, host); });
}

// The kernel's address notifications; the list is read again after each burst of them.
void OwnHosts::watch(std::stop_token stop) {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) {
        lib::log::Warn().Msg("cannot watch the network interfaces: their addresses are read at the start only");
        return;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        lib::log::Warn().Msg("cannot watch the network interfaces: their addresses are read at the start only");
        ::close(fd);
        return;
    }
    std::array<char, 8192> buf{};
    while (!stop.stop_requested()) {
        pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        bool changed = false;
        while (::recv(fd, buf.data(), buf.size(), 0) > 0) changed = true;
        // A lost notification (a full socket buffer) also means the list may have changed.
        if (changed || errno == ENOBUFS) Refresh();
    }
    ::close(fd);
}

}  // namespace tavro::webserver::security
