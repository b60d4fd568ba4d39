#include "tavro/pkg/webserver/presenter/presenter.h"

#include "tavro/pkg/webserver/event/event.h"

namespace tavro::webserver::presenter {

namespace errors = lib::log::errors;

Error API::getPresenterConn(const std::string& eventID, const std::function<Error(tavro::event::EventConn&)>& fn) const {
    return event::WithPublicConn(*sessions, adminUserToken, eventID, "Presenter",
                                 [&](tavro::event::EventConn& conn, const std::shared_ptr<sessions::Session>&) { return fn(conn); });
}

request::Handle API::HandleWithPresenterConn(PresenterHandler handler) const {
    return [api = *this, handler = std::move(handler)](lib::zvweb::httpserver::ResponseWriter& w,
                                                       lib::zvweb::httpserver::Request& r, request::Params p) {
        auto req = request::NewRequest(w, r, std::move(p));
        auto params = event::ReadPublicParams(req, "name");
        if (!params) {
            (void)req.ReturnErr(params.error());
            return;
        }
        Error err = api.getPresenterConn(params->eventID, [&](tavro::event::EventConn& conn) -> Error {
            if (!conn.Presenters) return errors::New("presenters not available", errors::ErrNo{501});
            auto live = conn.Presenters->GetHandler(params->name, params->key);
            if (!live) return live.error();
            return handler(req, conn, **live);
        });
        if (err) (void)req.ReturnErr(err);
    };
}

}  // namespace tavro::webserver::presenter
