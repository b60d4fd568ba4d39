// webserver: the timing HTTP API's server object, which holds the API record and gives the handler
// that the listeners serve. For now it answers "/version"; every other path is not found until the
// API's routes come.
//
//   timing::webserver::WebServer ws{api};
//   lib::zvweb::httpserver::Server srv({.address = "127.0.0.1", .port = 35401}, ws.GetHandler(true));
#pragma once

#include "lib/zvweb/httpserver/httpserver.h"
#include "timing/pkg/webserver/api/api.h"

namespace timing::webserver {

struct WebServer {
    api::API API;

    // Returns the handler of the timing API; local: the desktop program's routes.
    ::lib::zvweb::httpserver::Handler GetHandler(bool local);
};

}  // namespace timing::webserver
