#include "tavro/pkg/webserver/kiosk/kiosk.h"

#include "lib/helpers/hash.h"
#include "tavro/pkg/webserver/event/event.h"

namespace tavro::webserver::kiosk {

namespace errors = lib::log::errors;

Error API::getKioskConn(const std::string& eventID, const std::function<Error(tavro::event::EventConn&)>& fn) const {
    return event::WithPublicConn(*sessions, adminUserToken, eventID, "Kiosk",
                                 [&](tavro::event::EventConn& conn, const std::shared_ptr<sessions::Session>&) { return fn(conn); });
}

request::Handle API::HandleWithKioskConn(KioskHandler handler) const {
    return [api = *this, handler = std::move(handler)](lib::zvweb::httpserver::ResponseWriter& w,
                                                       lib::zvweb::httpserver::Request& r, request::Params p) {
        auto req = request::NewRequest(w, r, std::move(p));
        auto params = event::ReadPublicParams(req, "cname");
        if (!params) {
            (void)req.ReturnErr(params.error());
            return;
        }
        Error err = api.getKioskConn(params->eventID, [&](tavro::event::EventConn& conn) -> Error {
            // The kiosk's texts are wanted whatever the lookup gives.
            auto translation = api.translator->GetOrLoadTranslation(req.GetLang(), true);
            if (!conn.Kiosks) return errors::New("kiosks not available", errors::ErrNo{501});
            auto kiosk = conn.Kiosks->Get(params->name);
            if (!kiosk) return kiosk.error();
            if (!lib::helpers::EqualConstantTime(kiosk->Key, params->key)) {
                return errors::New("key invalid", errors::ErrNo{403});
            }
            auto engine = kioskhandler::NewHandler(std::make_shared<const tavro::event::kiosks::Kiosk>(std::move(*kiosk)),
                                                   conn.QELClient(), conn.Pictures, conn.Certificates,
                                                   conn.EmailTemplates, std::move(translation));
            if (!engine) return engine.error();
            return handler(req, conn, **engine);
        });
        if (err) (void)req.ReturnErr(err);
    };
}

}  // namespace tavro::webserver::kiosk
