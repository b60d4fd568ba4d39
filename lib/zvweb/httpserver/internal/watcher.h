// watcher: ends the stop of a request whose client closed its side while the handler runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "lib/zvweb/httpserver/internal/conn.h"
#include "lib/zvweb/httpserver/internal/wakeup.h"

namespace lib::zvweb::httpserver::internal {

// Wakes requests whose client has closed its side while their handler runs. A connection is watched
// from its first exchange until it is closed, and the stop it ends is the connection's own, whose
// token its exchanges take: a run of requests costs neither a system call nor a shared lock here.
class Watcher {
public:
    Watcher();
    ~Watcher();
    // An exchange on c begins: its stop ends when the client closes.
    void Watch(Conn* c);
    // Forgets the connection; call before its descriptor is closed.
    void Remove(Conn* c);

private:
    void run();

    int epoll_;
    Wakeup wake_;
    std::atomic<bool> done_{false};
    std::mutex mu_;
    std::uint64_t serial_ = 0;
    std::unordered_map<std::uint64_t, Conn*> watched_;  // by the number of their registration
    std::thread thread_;
};

}  // namespace lib::zvweb::httpserver::internal
