// api: the record of the timing HTTP API: the timing events and device layer it serves, the event
// server it uses when a request names none, whether requests may name other event servers, and the
// version it reports.
//
//   api::API a{.events = events, .devices = devices, .defaultEventHost = "localhost",
//              .defaultEventPort = 1023, .allowOtherHosts = true, .version = "1.2.3"};
#pragma once

#include <memory>
#include <string>

#include "timing/pkg/devices/devices.h"
#include "timing/pkg/events/events.h"

namespace timing::webserver::api {

struct API {
    std::shared_ptr<timing::events::Events> events;
    std::shared_ptr<timing::devices::Devices> devices;
    std::string defaultEventHost;
    int defaultEventPort = 0;
    bool allowOtherHosts = false;
    std::string version;
};

}  // namespace timing::webserver::api
