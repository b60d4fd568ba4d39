#include "tavro/pkg/webserver/genapi/genapi.h"

namespace tavro::webserver::genapi {

request::Handle API::HandleWithSession(SessionHandler handler) const {
    return [sessions = sessions, handler = std::move(handler)](lib::zvweb::httpserver::ResponseWriter& w,
                                                               lib::zvweb::httpserver::Request& r, request::Params p) {
        auto req = request::NewRequest(w, r, std::move(p));
        auto session = sessions->GetSessionFromWR(req, {});
        if (!session) {
            (void)req.ReturnErr(session.error());
            return;
        }
        if (Error err = handler(req, **session)) (void)req.ReturnErr(err);
    };
}

}  // namespace tavro::webserver::genapi
