#include "lib/testsupport/netns.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace lib::testsupport {
namespace {

namespace fs = std::filesystem;

bool namespaceExists(const std::string& name) { return fs::exists(fs::path("/run/netns") / name); }
// Of this thread's network: /sys shows the links of the network it was mounted in.
bool linkExists(const std::string& name) { return ::if_nametoindex(name.c_str()) != 0; }

// Returns whether a TCP connection to address:port opens from the calling thread's network.
bool connects(const std::string& address, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    timeval limit{.tv_sec = 5, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    ::close(fd);
    return ok;
}

// A listener on the address at a port the system picks; returns its socket and port.
std::pair<int, int> listenOn(const std::string& address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    socklen_t size = sizeof at;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), size) != 0 || ::listen(fd, 4) != 0) return {fd, 0};
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
    return {fd, ntohs(at.sin_port)};
}

TEST(OtherComputer, ReachesThisOneOverItsOwnNetworkAndGoesWithoutTrace) {
    std::string name, hereLink;
    {
        OtherComputer a, b;
        ASSERT_EQ(a.Error(), "");
        ASSERT_EQ(b.Error(), "");
        EXPECT_NE(a.Name(), b.Name());
        EXPECT_NE(a.HereAddress(), b.HereAddress()) << "two computers of one test share a network";
        EXPECT_NE(a.Name().find(std::to_string(::getpid())), std::string::npos) << a.Name();
        ASSERT_EQ(a.Connect(), "");
        name = a.Name();
        hereLink = "zvh" + a.Name().substr(5);
        EXPECT_TRUE(linkExists(hereLink));

        auto [fd, port] = listenOn(a.HereAddress());
        ASSERT_NE(port, 0);
        EXPECT_TRUE(a.Inside([&] { return connects(a.HereAddress(), port); }));
        // Its loopback is its own: this computer's listener is not there.
        EXPECT_FALSE(a.Inside([&] { return connects("127.0.0.1", port); }));
        // b is not connected: its namespace has no route to a.
        EXPECT_FALSE(b.Inside([&] { return connects(a.HereAddress(), port); }));
        ::close(fd);
        EXPECT_EQ(std::system((a.Wrapper() + " true").c_str()), 0);
    }
    EXPECT_FALSE(namespaceExists(name));
    EXPECT_FALSE(linkExists(hereLink));
}

TEST(OtherComputer, WhatAKilledTestLeftIsRemovedAtTheNextSetUp) {
    int pipes[2];
    ASSERT_EQ(::pipe(pipes), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // A test killed between its set-up and its destructor.
        ::close(pipes[0]);
        auto* left = new OtherComputer;
        const bool ok = left->Error().empty() && left->Connect().empty();
        const std::string name = ok ? left->Name() : "";
        (void)!::write(pipes[1], name.data(), name.size());
        ::_exit(ok ? 0 : 1);
    }
    ::close(pipes[1]);
    char buf[64] = {};
    const ssize_t n = ::read(pipes[0], buf, sizeof buf - 1);
    ::close(pipes[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0 && n > 0) << "the child could not set up";
    const std::string left = buf;
    const std::string leftLink = "zvh" + left.substr(5);
    ASSERT_TRUE(namespaceExists(left));
    ASSERT_TRUE(linkExists(leftLink));

    OtherComputer next;
    ASSERT_EQ(next.Error(), "");
    EXPECT_FALSE(namespaceExists(left));
    EXPECT_FALSE(linkExists(leftLink));
}

}  // namespace
}  // namespace lib::testsupport
