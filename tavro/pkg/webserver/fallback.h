// fallback: the router's not-found handler. Paths no route claims go, in this order: "/api/..." to the
// event server behind the caller's login connection, simple-API keys ("/_<id>/api/<key>") to their
// entry, other "/_<id>/api/..." paths to that event's event server, everything else to the static
// files. A pass-through asked from a page of a foreign origin is refused with 403 "origin not
// allowed", whatever the method: the event server's paths include GETs that change data.
//
//   router = webserver::NewNotFoundHandler(ws, genAPI, eventAPI, staticfiles::NewStaticFiles(tr, false, false));
#pragma once

#include <functional>

#include "lib/zvweb/httpserver/httpserver.h"
#include "tavro/pkg/webserver/event/event.h"
#include "tavro/pkg/webserver/genapi/genapi.h"
#include "tavro/pkg/webserver/static/static.h"

namespace tavro::webserver {

// Returns whether a request comes from a page of a foreign origin (WebServer::IsForeignOrigin).
using OriginCheck = std::function<bool(const lib::zvweb::httpserver::Request&)>;

// Returns the not-found handler over the three objects; they must outlive it only through what they
// point to (they are copied).
lib::zvweb::httpserver::Handler NewNotFoundHandler(OriginCheck foreign, genapi::API gen, event::API ev,
                                                   staticfiles::StaticFiles files);

}  // namespace tavro::webserver
