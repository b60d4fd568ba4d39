#include "tavro/pkg/webserver/registration/registration.h"

#include "lib/helpers/hash.h"
#include "tavro/pkg/webserver/event/event.h"

namespace tavro::webserver::registration {

namespace errors = lib::log::errors;

namespace {
constexpr std::string_view kConnName = "OnlineReg";
}  // namespace

Error API::getRegConn(const std::string& eventID, const ConnFunc& fn) const {
    return event::WithPublicConn(*sessions, adminUserToken, eventID, kConnName, fn);
}

request::Handle API::HandleWithRegConn(RegHandler handler) const {
    return [api = *this, handler = std::move(handler)](lib::zvweb::httpserver::ResponseWriter& w,
                                                       lib::zvweb::httpserver::Request& r, request::Params p) {
        auto req = request::NewRequest(w, r, std::move(p));
        auto params = event::ReadPublicParams(req, "rname");
        if (!params) {
            (void)req.ReturnErr(params.error());
            return;
        }
        Error err = api.getRegConn(params->eventID, [&](tavro::event::EventConn& conn,
                                                              const std::shared_ptr<sessions::Session>& session) -> Error {
            const auto& client = conn.QELClient();
            if (!client) return errors::New("not connected");
            auto isPublic = client->IsPublicServer();
            if (!isPublic) return isPublic.error();
            if (*isPublic) {
                auto out = client->Synchronization().IsCheckedOut();
                if (!out) return out.error();
                if (*out) return errors::New("event is checked out, registration not available", errors::ErrNo{404});
            }
            if (!conn.Registrations) return errors::New("registrations not available", errors::ErrNo{501});
            auto form = conn.Registrations->GetForReg(params->name);
            if (!form) return form.error();
            if (!lib::helpers::EqualConstantTime((*form)->Key, params->key)) {
                return errors::New("key invalid", errors::ErrNo{403});
            }
            auto engine = reghandler::NewHandler(*form, client, conn.EmailTemplates, conn.Certificates, conn.Pictures,
                                                 conn.Invoices, conn.EventID(), session,
                                                 api.crmSystemAPIKey);
            return handler(req, conn, *engine);
        });
        if (err) (void)req.ReturnErr(err);
    };
}

}  // namespace tavro::webserver::registration
