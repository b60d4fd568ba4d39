// events: the registry of the local timing service's timing events, keyed by host, ":", port, "_" and
// event ID (case and blanks kept). A lookup makes the timing event on first use; a sweep every 20 s
// closes what nobody uses and drops events left without users.
//
//   auto events = timing::events::NewEvents(nullptr, nullptr);
//   auto ev = events->Get("localhost", 1023, "ab12");
//   auto user = ev->GetUser(0, "");
//   events->CloseEvent("localhost", 1023, "ab12");
//   events->Close();                              // ends the sweep
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "lib/helpers/dofrequently/dofrequently.h"
#include "timing/pkg/events/event/event.h"

namespace timing::events {

class Events {
public:
    static constexpr auto kSweepInterval = std::chrono::seconds(20);

    // Every timing event it makes gets the options (journals, the hook of changed links).
    Events(std::shared_ptr<::lib::zvbase::genapi::API> zvAdminToken, std::shared_ptr<const event::Clock> clock,
           event::Options options = {});
    ~Events();
    Events(const Events&) = delete;
    Events& operator=(const Events&) = delete;

    // Returns the timing event of the event server and event, made when the registry has none. Never
    // contacts the event server.
    std::shared_ptr<event::Event> Get(const std::string& host, int port, const std::string& eventID);
    // Returns the timing events, in no fixed order.
    std::vector<std::shared_ptr<event::Event>> GetAll() const;
    // Returns the number of timing events.
    std::size_t Count() const;
    // Returns the sum of the device connections of all timing events.
    std::size_t ConnectionCount() const;
    // Returns the connections of every timing event by event ID.
    std::map<std::string, std::vector<std::shared_ptr<event::connections::Connection>>> ConnectionsAll() const;
    // Removes the timing event with the key and closes it; an unknown key does nothing.
    void CloseEvent(const std::string& host, int port, const std::string& eventID);
    // One pass of the sweep: closes what has expired and drops events left without users.
    void CloseExpiredEvents();
    // Ends the sweep, waiting for a pass in progress; closes no timing event.
    void Close();
    // Ends the sweep and closes every timing event (at program end).
    void ShutDown();

private:
    const std::shared_ptr<::lib::zvbase::genapi::API> zvAdminToken_;
    const std::shared_ptr<const event::Clock> clock_;
    const event::Options options_;
    mutable std::shared_mutex itemsMux_;
    std::map<std::string, std::shared_ptr<event::Event>> items_;
    std::shared_ptr<::lib::helpers::dofrequently::DoFrequently> intClose_;
};

// Returns an empty registry with its sweep running. The administrative token source may be null; the
// active-reads store is accepted for the start-up's sake and not used.
std::shared_ptr<Events> NewEvents(
    std::shared_ptr<::lib::zvbase::genapi::API> zvAdminToken = nullptr, std::shared_ptr<void> activeReads = nullptr,
    std::shared_ptr<const event::Clock> clock = ::lib::qelbase::qelclient::cache::SystemClock(),
    event::Options options = {});

}  // namespace timing::events
