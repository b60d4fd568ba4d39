#include "lib/zvbase/servicestub/servicestub.h"

#include <algorithm>

#include <set>
#include <stdexcept>
#include <thread>

#include "lib/zvweb/httpserver/httpserver.h"

namespace lib::zvbase::servicestub {

namespace httpserver = lib::zvweb::httpserver;

namespace {

bool equalFold(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? char(x + 32) : x) == (y >= 'A' && y <= 'Z' ? char(y + 32) : y);
           });
}

}  // namespace

bool Recorded::Has(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return equalFold(h.first, name); });
}

std::string Recorded::Header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (equalFold(n, name)) return v;
    }
    return {};
}

struct Stub::Impl {
    Handler handler;
    mutable std::mutex mu;
    std::vector<Recorded> requests;
    std::set<std::string> peers;  // one client address and port per connection
    std::unique_ptr<httpserver::Server> server;
    std::jthread run;

    void serve(httpserver::ResponseWriter& w, httpserver::Request& r) {
        Recorded rec{r.method, r.target, r.header.Fields(), {}};
        if (r.body) {
            char buffer[16384];
            for (;;) {
                auto n = r.body->Read(buffer);
                if (!n || *n == 0) break;
                rec.body.append(buffer, *n);
            }
        }
        {
            std::lock_guard lock(mu);
            requests.push_back(rec);
            peers.insert(r.remoteAddr);
        }
        const Answer a = handler ? handler(rec) : Answer{};
        if (a.drop) {
            w.Abort();
            return;
        }
        w.Headers().Set("Content-Type", a.contentType);
        w.Headers().Set("Content-Length", std::to_string(a.body.size()));
        w.WriteHeader(a.status);
        if (!a.body.empty()) (void)w.Write(a.body);
    }
};

Stub::Stub(Handler handler) : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(handler);
    impl_->server = std::make_unique<httpserver::Server>(
        httpserver::Options{.address = "127.0.0.1", .port = 0, .name = "service stub"},
        [impl = impl_.get()](httpserver::ResponseWriter& w, httpserver::Request& r) { impl->serve(w, r); });
    if (auto ok = impl_->server->Listen(); !ok) throw std::runtime_error("service stub: " + ok.error().Text());
    impl_->run = std::jthread([impl = impl_.get()] { (void)impl->server->Run(); });
}

Stub::~Stub() {
    impl_->server->Close();
    impl_->run = {};
    impl_->server.reset();
}

std::string Stub::URL() const { return "http://127.0.0.1:" + std::to_string(impl_->server->Port()); }

std::vector<Recorded> Stub::Requests() const {
    std::lock_guard lock(impl_->mu);
    return impl_->requests;
}

int Stub::Connections() const {
    std::lock_guard lock(impl_->mu);
    return int(impl_->peers.size());
}

void Stub::Clear() {
    std::lock_guard lock(impl_->mu);
    impl_->requests.clear();
    impl_->peers.clear();
}

}  // namespace lib::zvbase::servicestub
