// The requests the simple-API road dispatches inside the server (this package only). Their answer goes
// to the caller's writer through an InnerWriter, which also carries the road's session: the route
// wrapper takes it in place of a lookup, so the local road serves the local session whatever the
// caller's address, and nothing an outside client sends can pass for an inner request.
#pragma once

#include <memory>
#include <utility>

#include "lib/zvweb/httpserver/httpserver.h"
#include "tavro/pkg/sessions/sessions.h"

namespace tavro::webserver::event::internal {

namespace httpserver = lib::zvweb::httpserver;

class InnerWriter final : public httpserver::ResponseWriter {
public:
    InnerWriter(httpserver::ResponseWriter& outer, std::shared_ptr<sessions::Session> session)
        : outer_(outer), session_(std::move(session)) {}

    httpserver::Header& Headers() override { return outer_.Headers(); }
    void WriteHeader(int status) override { outer_.WriteHeader(status); }
    lib::log::errors::Result<std::size_t> Write(std::string_view bytes) override { return outer_.Write(bytes); }
    lib::log::errors::Result<void> Flush() override { return outer_.Flush(); }
    bool Started() const override { return outer_.Started(); }
    void Abort() override { outer_.Abort(); }
    int Status() const override { return outer_.Status(); }
    bool Drip(std::chrono::milliseconds every, std::function<bool(std::string&)> next) override {
        return outer_.Drip(every, std::move(next));
    }
    int Hijack() override { return outer_.Hijack(); }

    const std::shared_ptr<sessions::Session>& Session() const { return session_; }

private:
    httpserver::ResponseWriter& outer_;
    std::shared_ptr<sessions::Session> session_;
};

// Returns whether the writer belongs to a request the simple-API road dispatched.
inline bool IsInner(const httpserver::ResponseWriter& w) { return dynamic_cast<const InnerWriter*>(&w) != nullptr; }

// Returns the session an inner request brings, else lookup().
template <class Lookup>
lib::log::errors::Result<std::shared_ptr<sessions::Session>> HandedSession(const httpserver::ResponseWriter& w,
                                                                           Lookup lookup) {
    if (const auto* inner = dynamic_cast<const InnerWriter*>(&w); inner != nullptr && inner->Session())
        return inner->Session();
    return lookup();
}

}  // namespace tavro::webserver::event::internal
