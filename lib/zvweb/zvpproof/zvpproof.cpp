#include "lib/zvweb/zvpproof/zvpproof.h"

#include "lib/zvweb/request/request.h"

namespace lib::zvweb::zvpproof {

namespace {

constexpr std::string_view kRoutePrefix = "/dev/debug/pprof/";
constexpr std::string_view kPagePrefix = "/debug/pprof/";

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
        s.replace(at, from.size(), to);
    }
}

}  // namespace

void Set(router::HTTPRouter& router) {
    const auto handle =
        request::HandleWithAuth("crm", [](request::Request& req, const request::User&) -> request::Error {
            pproof(*req.W, *req.R);
            return {};
        });
    router.Handle("GET", "/dev/debug/pprof/*cmd", handle);
    router.Handle("POST", "/dev/debug/pprof/*cmd", handle);
}

void pproof(httpserver::ResponseWriter& w, httpserver::Request& r) {
    replaceAll(r.path, kRoutePrefix, kPagePrefix);
    replaceAll(r.target, kRoutePrefix, kPagePrefix);
    std::string path;
    if (!router::PercentDecode(r.path, path)) path = r.path;
    std::string_view cmd = path;
    if (cmd.starts_with(kPagePrefix)) cmd.remove_prefix(kPagePrefix.size() - 1);

    std::string body;
    const bool post = r.method == "POST";
    if (post && r.body != nullptr) {
        request::Request req(w, r);
        auto read = req.ReadBody();
        if (!read) {
            (void)req.ReturnErr(read.error());
            return;
        }
        body = std::move(*read);
    }
    const Page page = Profile({.cmd = cmd, .post = post, .query = r.rawQuery, .body = body}, r.stop);
    w.Headers().Set("Content-Type", page.contentType);
    w.Headers().Set("X-Content-Type-Options", "nosniff");
    w.WriteHeader(page.status);
    (void)w.Write(page.body);
}

}  // namespace lib::zvweb::zvpproof
