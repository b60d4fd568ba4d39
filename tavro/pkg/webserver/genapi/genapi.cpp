#include "tavro/pkg/webserver/genapi/genapi.h"

#include <algorithm>

namespace tavro::webserver::genapi {

namespace errors = lib::log::errors;

namespace {

// Runs the answer hook (the event's change counters) before the status goes out.
void beforeWrite(request::Request& req) {
    if (auto hook = std::move(req.OnBeforeWrite)) {
        req.OnBeforeWrite = nullptr;
        hook();
    }
}

Error stream(request::Request& req, lib::qelbase::job::JobResultReader& result, int status) {
    beforeWrite(req);
    req.W->Headers().Set("Content-Length", std::to_string(result.ContentLength));
    req.W->WriteHeader(status);
    if (!result.Data) return {};
    char buf[32768];
    while (!result.Data->End()) {
        auto n = result.Data->Read(buf);
        if (!n) return n.error();
        if (*n == 0) continue;
        if (auto w = req.W->Write(std::string_view(buf, *n)); !w) return w.error();
    }
    return {};
}

Error whole(request::Request& req, std::string_view contentType, std::string body) {
    beforeWrite(req);
    if (!contentType.empty()) req.W->Headers().Set("Content-Type", contentType);
    return errors::ErrorOf(req.WriteBytes(body));
}

}  // namespace

Error WriteQELResponse(request::Request& req, lib::qelbase::job::JobResultReader& result) {
    const std::int64_t code = result.Result;
    if (code < -255 || code == 1) {
        req.W->Headers().Set("Content-Type", "application/json");
        return stream(req, result, code < -255 ? static_cast<int>(std::min<std::int64_t>(-code, 599)) : 200);
    }
    if (code < 0) {
        beforeWrite(req);
        req.W->WriteHeader(500);
        return {};
    }
    if (code == 2) return stream(req, result, 200);
    if (code == 3) {
        std::string body;
        if (result.Data) {
            auto all = lib::qelbase::job::ReadAll(*result.Data);
            if (!all) return all.error();
            body = std::move(*all);
        }
        const bool declared = body.starts_with("<?xml");
        if (!declared && body.find("<record>") == std::string::npos) body = "<xml>" + body + "</xml>";
        if (!declared) body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + body;
        return whole(req, "text/xml; charset=utf-8", std::move(body));
    }
    return whole(req, {}, std::to_string(code));
}

Error API::Forward(request::Request&, sessions::Session&) const {
    return errors::New("not implemented", errors::ErrNo{501});
}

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
