// ownhosts: the names and addresses under which other computers of the site's network reach this one,
// for the Host check of a server that listens beyond loopback. The names are the host name, the host
// name with ".local" (what multicast DNS answers) and those the caller adds; the addresses are those of
// every network interface, read at the start and again whenever the system reports a change of them.
//
//   auto own = security::OwnHosts::New({.names = {"timing.example"}});
//   own->Contains("192.168.1.20")   // true while an interface has that address
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tavro::webserver::security {

class OwnHosts {
public:
    struct Options {
        std::vector<std::string> names{};  // besides the host name and "<host name>.local"
        // The interface addresses as a Host value names them ("10.0.0.2", "[fd00::2]"); empty: the
        // system's (getifaddrs). Tests give their own.
        std::function<std::vector<std::string>()> addresses{};
        bool watch = true;  // re-read the addresses when the system reports a change
    };
    // Returns the list, read now; with watch its watcher task runs until the list goes.
    static std::shared_ptr<OwnHosts> New(Options options);
    ~OwnHosts();
    OwnHosts(const OwnHosts&) = delete;
    OwnHosts& operator=(const OwnHosts&) = delete;

    // Returns whether the host (a Host value without its port) is one of the names, without regard to
    // case, or one of the addresses.
    bool Contains(std::string_view host) const;
    // Reads the addresses again.
    void Refresh();
    // Returns the names and the addresses as they are now.
    std::vector<std::string> Names() const { return names_; }
    std::vector<std::string> Addresses() const { return *addresses_.load(); }

private:
    explicit OwnHosts(Options options);
    void watch(std::stop_token stop);

    std::vector<std::string> names_;
    std::function<std::vector<std::string>()> read_;
    std::atomic<std::shared_ptr<const std::vector<std::string>>> addresses_;
    std::jthread watcher_;
};

// Returns the addresses of every network interface of the system, IPv6 ones in brackets and without
// their zone; none when the list cannot be read.
std::vector<std::string> InterfaceAddresses();

// Returns the names of a comma-separated list, trimmed, empty ones left out.
std::vector<std::string> SplitHostList(std::string_view list);

}  // namespace tavro::webserver::security
