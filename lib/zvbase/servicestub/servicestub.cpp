#include "lib/zvbase/servicestub/servicestub.h"

#include <algorithm>

#include "lib/helpers/testserver/testserver.h"

namespace lib::zvbase::servicestub {

namespace testserver = lib::helpers::testserver;

namespace {

bool equalFold(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? char(x + 32) : x) == (y >= 'A' && y <= 'Z' ? char(y + 32) : y);
           });
}

std::vector<std::pair<std::string, std::string>> splitHeaders(std::string_view lines) {
    std::vector<std::pair<std::string, std::string>> out;
    while (!lines.empty()) {
        const auto end = lines.find("\r\n");
        const std::string_view line = lines.substr(0, end);
        if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            out.emplace_back(std::string(line.substr(0, colon)), std::string(value));
        }
        if (end == std::string_view::npos) break;
        lines.remove_prefix(end + 2);
    }
    return out;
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
    std::unique_ptr<testserver::LoopbackHTTPServer> server;
};

Stub::Stub(Handler handler) : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(handler);
    impl_->server = std::make_unique<testserver::LoopbackHTTPServer>([impl = impl_.get()](const testserver::Request& r) {
        Recorded rec{r.method, r.target, splitHeaders(r.headers), r.body};
        {
            std::lock_guard lock(impl->mu);
            impl->requests.push_back(rec);
        }
        const Answer a = impl->handler ? impl->handler(rec) : Answer{};
        if (a.drop) return std::string();
        return testserver::Response(a.status, a.contentType, a.body);
    });
}

Stub::~Stub() { impl_->server.reset(); }

std::string Stub::URL() const { return "http://127.0.0.1:" + std::to_string(impl_->server->Port()); }

std::vector<Recorded> Stub::Requests() const {
    std::lock_guard lock(impl_->mu);
    return impl_->requests;
}

int Stub::Connections() const { return impl_->server->Connections(); }

void Stub::Clear() {
    std::lock_guard lock(impl_->mu);
    impl_->requests.clear();
}

}  // namespace lib::zvbase::servicestub
