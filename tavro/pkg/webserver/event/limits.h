// limits: how long an event request may wait for the event server, and how many handler threads
// event requests may take at once, so that an event server that stops answering holds neither a
// request past its deadline nor the rest of the web server.
//
//   ws.eventLimits = {.timeout = std::chrono::seconds(30), .handlerThreads = 256};
//   auto bound = EventRequestTimeout("/_ABCDE/api/part/import", ws.eventLimits);   // the long one
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

namespace tavro::webserver::event {

struct EventLimits {
    std::chrono::milliseconds timeout{30'000};       // most requests (0: no limit)
    std::chrono::milliseconds longTimeout{600'000};  // imports, file transfers, documents, mailings (0: no limit)
    // The web server's handler threads; event requests leave a share of them to every other request.
    std::size_t handlerThreads = 256;
};

// Returns how long the event request of the path ("/_<event ID>/api/...", or a kiosk's, presenter's
// or form's "/api/...") may wait for the event server: none for the live sockets (the trigger's and
// the presenter's), which live as long as their browsers keep them, and none for a bound of 0.
std::optional<std::chrono::milliseconds> EventRequestTimeout(std::string_view path, const EventLimits& limits);

// Returns how many event requests may run at once: the handler threads less a reserve (a quarter, at
// most 32, at least 1) that static files, the version and every other route keep.
std::size_t MaxEventRequests(const EventLimits& limits);

}  // namespace tavro::webserver::event
