// event: one timing event of the local timing service: the event server it belongs to (host and port),
// the event's ID and its device connections. The passing writer, the users and the exporters come with
// the timing service itself.
//
//   auto ev = std::make_shared<event::Event>("localhost", 1023, "ab12");
//   ev->Close();
#pragma once

#include <atomic>
#include <string>

namespace timing::events::event {

class Event {
public:
    Event(std::string host, int port, std::string eventID)
        : host_(std::move(host)), port_(port), eventID_(std::move(eventID)) {}

    // Return the event server's host and port and the event's ID.
    const std::string& Host() const { return host_; }
    int Port() const { return port_; }
    const std::string& EventID() const { return eventID_; }

    // Returns the number of device connections of the event.
    int ConnectionCount() const { return connections_.load(); }
    // Sets the number of device connections (the connection layer keeps it).
    void SetConnectionCount(int n) { connections_.store(n); }
    // Stops the event's connections; returns whether it was open.
    bool Close() { return !closed_.exchange(true); }
    bool Closed() const { return closed_.load(); }

private:
    std::string host_;
    int port_;
    std::string eventID_;
    std::atomic<int> connections_{0};
    std::atomic<bool> closed_{false};
};

}  // namespace timing::events::event
