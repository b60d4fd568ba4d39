// events: the registry of the local timing service's timing events, keyed by host, ":", port, "_" and
// event ID. Lookups take the read lock, changes the write lock.
//
//   auto events = timing::events::NewEvents();
//   auto ev = events->Open("localhost", 1023, "ab12");
//   for (const auto& e : events->GetAll()) ...;
//   events->CloseEvent("localhost", 1023, "ab12");
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "timing/pkg/events/event/event.h"

namespace timing::events {

class Events {
public:
    // Returns the timing event of the event server and event, made when the registry has none.
    std::shared_ptr<event::Event> Open(const std::string& host, int port, const std::string& eventID);
    // Returns a snapshot of all timing events.
    std::vector<std::shared_ptr<event::Event>> GetAll() const;
    // Returns the sum of the device connections of all timing events.
    int ConnectionCount() const;
    // Closes and removes the timing event with the key; an unknown key does nothing.
    void CloseEvent(const std::string& host, int port, const std::string& eventID);
    // Stops the registry at shutdown: closes every timing event.
    void ShutDown();

private:
    mutable std::shared_mutex mu_;
    std::map<std::string, std::shared_ptr<event::Event>> items_;
};

// Returns an empty registry.
std::shared_ptr<Events> NewEvents();

}  // namespace timing::events
