#include "timing/pkg/webserver/webserver.h"

namespace timing::webserver {

::lib::zvweb::httpserver::Handler WebServer::GetHandler(bool) {
    return [version = API.version](::lib::zvweb::httpserver::ResponseWriter& w, ::lib::zvweb::httpserver::Request& r) {
        w.Headers().Set("Content-Type", "text/plain; charset=utf-8");
        if (r.path == "/version") {
            (void)w.Write(version);
            return;
        }
        w.WriteHeader(404);
        (void)w.Write("404 page not found\n");
    };
}

}  // namespace timing::webserver
