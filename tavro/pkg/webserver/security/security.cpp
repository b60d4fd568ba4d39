#include "tavro/pkg/webserver/security/security.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "lib/log/log.h"
#include "lib/zvweb/accesskey/accesskey.h"
#include "lib/zvweb/request/request.h"
#include "lib/zvweb/router/router.h"
#include "tavro/pkg/webserver/security/internal/users.h"

namespace tavro::webserver::security {

namespace {

constexpr std::int64_t kForgetMarked = 86'400;
constexpr std::int64_t kForgetKnown = 1'800;

std::int64_t wallSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Counts a running tarpit for as long as it lives.
struct TarpitSlot {
    explicit TarpitSlot(std::atomic<int>& n) : n_(n), count(n.fetch_add(1) + 1) {}
    ~TarpitSlot() { n_.fetch_sub(1); }
    std::atomic<int>& n_;
    const int count;  // with this one
};

}  // namespace

bool isAttack(std::string_view escapedPath) {
    std::string path;
    if (!lib::zvweb::router::PercentDecode(escapedPath, path)) path.assign(escapedPath);
    const std::string_view p = path;
    return p.ends_with("/.env") || p.find("/wp-includes/") != std::string_view::npos ||
           p.find("/wp-content/") != std::string_view::npos;
}

bool IsLoopback(std::string_view addr) {
    return addr.starts_with("127.") || addr == "::1" || addr.starts_with("::ffff:127.");
}

std::string_view HostOnly(std::string_view host) {
    if (host.starts_with('[')) {
        const auto end = host.find(']');
        return end == std::string_view::npos ? host : host.substr(0, end + 1);
    }
    return host.substr(0, host.find(':'));
}

bool IsLocalHost(std::string_view host) {
    const std::string_view h = HostOnly(host);
    return h == "localhost" || h == "127.0.0.1" || h == "[::1]";
}

bool IsLocalCaller(const lib::zvweb::request::Request& req) {
    if (!req.PeerIsLoopback() || !IsLoopback(req.RemoteAddr())) return false;
    const std::string_view host = req.R->header.Get("Host");
    if (!IsLocalHost(host)) return false;
    const std::string_view origin = req.R->header.Get("Origin");
    return origin.empty() || (origin.starts_with("http://") && origin.substr(7) == host);
}

bool IsOrganiser(const lib::zvweb::request::Request& req, const lib::zvweb::accesskey::AccessKey* key) {
    if (IsLocalCaller(req)) return true;
    if (key == nullptr || !key->HasSession(req)) return false;
    const std::string_view origin = req.R->header.Get("Origin");
    return origin.empty() || (origin.starts_with("http://") && origin.substr(7) == req.R->header.Get("Host"));
}

bool IsExempt(std::string_view addr) {
    return addr.starts_with("10.") || addr.starts_with("192.168.") || IsLoopback(addr);
}

bool user::isAttacker(std::string_view escapedPath) {
    if (bIsAttacker.load()) return true;
    if (!isAttack(escapedPath)) return false;
    lib::log::Info().Msg("Adding attacker IP: " + ip);
    bIsAttacker.store(true);
    return true;
}

bool user::reduce(std::int64_t now) const {
    const std::int64_t quiet = now - lastRequest.load(std::memory_order_relaxed);
    return quiet > (bIsAttacker.load() ? kForgetMarked : kForgetKnown);
}

Users::Users(Options options) : options_(std::move(options)) {
    if (!options_.now) options_.now = wallSeconds;
    if (options_.sweepEvery.count() > 0) {
        intReduce_ = lib::helpers::dofrequently::NewDoFrequently([this] { reduce(); }, options_.sweepEvery);
    }
}

Users::~Users() {
    if (intReduce_) intReduce_->ShutDown(true);
}

std::shared_ptr<user> Users::get(const std::string& addr) {
    {
        std::shared_lock lock(itemsMux_);
        if (auto it = items_.find(addr); it != items_.end()) return it->second;
    }
    std::unique_lock lock(itemsMux_);
    if (auto it = items_.find(addr); it != items_.end()) return it->second;
    if (items_.size() >= options_.maxRecords) evictQuiet();
    auto u = std::make_shared<user>(addr);
    items_.emplace(addr, u);
    return u;
}

void Users::evictQuiet() {
    // An eighth of the table at once, so a full table costs one sort per many new addresses; known
    // records before marked ones, the quietest first.
    struct Entry {
        bool marked;
        std::int64_t last;
        std::string_view key;
    };
    std::vector<Entry> all;
    all.reserve(items_.size());
    for (const auto& [k, u] : items_) all.push_back({u->bIsAttacker.load(), u->lastRequest.load(), k});
    const std::size_t drop = std::max<std::size_t>(1, all.size() / 8);
    std::nth_element(all.begin(), all.begin() + std::ptrdiff_t(drop - 1), all.end(),
                     [](const Entry& a, const Entry& b) { return a.marked != b.marked ? !a.marked : a.last < b.last; });
    std::vector<std::string> gone;
    gone.reserve(drop);
    for (std::size_t i = 0; i < drop; ++i) gone.emplace_back(all[i].key);
    for (const auto& k : gone) items_.erase(k);
}

void Users::reduce() {
    const std::int64_t now = options_.now();
    std::vector<std::string> gone;
    {
        std::shared_lock lock(itemsMux_);
        for (const auto& [k, u] : items_) {
            if (u->reduce(now)) gone.push_back(k);
        }
    }
    if (gone.empty()) return;
    std::unique_lock lock(itemsMux_);
    for (const auto& k : gone) items_.erase(k);
}

std::size_t Users::Count() const {
    std::shared_lock lock(itemsMux_);
    return items_.size();
}

Middleware LayerOver(std::shared_ptr<Users> users) {
    return [users = std::move(users)](httpserver::ResponseWriter& w, httpserver::Request& r,
                                      const httpserver::Handler& next) {
        lib::zvweb::request::Request req(w, r);
        const std::string addr = req.RemoteAddr();
        if (IsExempt(addr)) {
            next(w, r);
            return;
        }
        const auto u = users->get(addr);
        u->used(users->Now());
        if (!u->isAttacker(r.path)) {
            next(w, r);
            return;
        }
        const Options& o = users->Opts();
        auto slot = std::make_shared<TarpitSlot>(users->tarpits);
        if (slot->count > o.maxTarpits) {
            w.Abort();
            return;
        }
        req.Tarpit(200, o.tarpitTotal, o.tarpitChunk, o.tarpitDelay, lib::zvweb::request::WaitFor, slot);
    };
}

Middleware Layer(Options options) { return LayerOver(std::make_shared<Users>(std::move(options))); }

}  // namespace tavro::webserver::security
