#include "tavro/pkg/sessions/internal/registry.h"

#include "lib/helpers/hash.h"
#include "lib/helpers/random.h"
#include "lib/log/log.h"
#include "tavro/pkg/webserver/security/security.h"

namespace tavro::sessions {

namespace errors = lib::log::errors;
namespace log = lib::log;
namespace request = lib::zvweb::request;
namespace tokens = lib::zvweb::tokens;
using eventmodel::record::Timestamp;
using std::chrono::system_clock;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kLocalID = "0";
constexpr std::string_view kAudience = "zv12";
constexpr std::string_view kIDChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t kBearerThreshold = 100;

Error unauthorized() { return errors::New("unauthorized", errors::ErrNo{401}); }
Error notFound() { return errors::New("session not found", errors::ErrNo{440}); }

Timestamp stamp(system_clock::time_point t) {
    return Timestamp::FromSysTime(std::chrono::time_point_cast<std::chrono::nanoseconds>(t));
}

}  // namespace

std::unique_ptr<Sessions> NewSessions(std::string vqel, int vqelPort, std::string dataPath,
                                      std::shared_ptr<tavrodb::SessionRows> db, bool online, FileOpener opener) {
    return NewSessions(std::move(vqel), vqelPort, std::move(dataPath), std::move(db), online,
                       Options{.opener = std::move(opener)});
}

std::unique_ptr<Sessions> NewSessions(std::string vqel, int vqelPort, std::string dataPath,
                                      std::shared_ptr<tavrodb::SessionRows> db, bool online, Options options) {
    return std::make_unique<internal::Registry>(std::move(vqel), vqelPort, std::move(dataPath), std::move(db), online,
                                                std::move(options));
}

namespace internal {

Registry::Registry(std::string vqel, int vqelPort, std::string dataPath, std::shared_ptr<tavrodb::SessionRows> db,
                   bool online, Options options)
    : vqelName_(std::move(vqel)),
      vqelPort_(vqelPort),
      dataPath_(std::move(dataPath)),
      db_(std::move(db)),
      online_(online),
      o_([&] {
          if (!options.clock) options.clock = event::SystemClock();
          return std::move(options);
      }()) {
    localPool_ = getOrCreatePool("");
    Row local;
    local.SessID = std::string(kLocalID);
    // The local session writes no row: it has no database.
    items_.emplace(std::string(kLocalID), std::make_shared<Session>(std::move(local), localPool_, nullptr, o_.clock));
    if (o_.sweepEvery.count() > 0)
        sweep_ = lib::helpers::dofrequently::NewDoFrequently([this] { closeExpired(); }, o_.sweepEvery);
}

Registry::~Registry() { (void)Close(); }

std::shared_ptr<ConnectionPool> Registry::getOrCreatePool(const std::string& user) {
    {
        std::shared_lock l(poolsMux_);
        if (const auto it = pools_.find(user); it != pools_.end()) return it->second;
    }
    std::unique_lock l(poolsMux_);
    auto& slot = pools_[user];
    if (!slot) {
        slot = std::make_shared<ConnectionPool>(PoolOptions{.user = user,
                                                            .vqelName = vqelName_,
                                                            .vqelPort = vqelPort_,
                                                            .dataPath = dataPath_,
                                                            .opener = o_.opener,
                                                            .reopener = o_.reopener,
                                                            .dialer = o_.dialer,
                                                            .clock = o_.clock});
    }
    return slot;
}

std::shared_ptr<Session> Registry::getSessionFromItems(std::string_view sessID) const {
    std::shared_lock l(itemsMux_);
    const auto it = items_.find(sessID);
    return it == items_.end() ? nullptr : it->second;
}

std::shared_ptr<Session> Registry::GetLocalSession() const { return getSessionFromItems(kLocalID); }

Result<std::shared_ptr<Session>> Registry::GetSession(std::string_view sessID) { return getSession(sessID, {}, false); }

Result<std::shared_ptr<Session>> Registry::getSession(std::string_view sessID, std::string_view cookie,
                                                      bool checkCookie) {
    if (sessID.empty()) return std::unexpected(errors::New("no session ID given", errors::ErrNo{401}));
    // A forged or missing session cookie is refused before the session counts as used.
    auto cookieOK = [&](std::string_view sessToken) {
        return !checkCookie || sessToken.empty() || lib::helpers::EqualConstantTime(cookie, sessToken);
    };
    const auto badCookie = [] {
        return std::unexpected(errors::New("session cookie not set or incorrect", errors::ErrNo{401}));
    };
    if (auto s = getSessionFromItems(sessID)) {
        if (!cookieOK(s->SessToken())) return badCookie();
        if (s->used()) {
            (void)Logout(sessID);
            return std::unexpected(notFound());
        }
        return s;
    }
    if (!db_) return std::unexpected(errors::New("server does not support logins", errors::ErrNo{401}));
    auto row = db_->SessionGet(sessID);
    if (!row) return std::unexpected(notFound());
    const auto now = o_.clock();
    if (now - row->LastUse.ToSysTime() > 30min)
        return std::unexpected(errors::New("session expired", errors::ErrNo{440}));
    if (!cookieOK(row->SessToken)) return badCookie();
    row->LimitedToEventIDs.clear();
    const std::string user = row->User;
    std::int64_t userID = 0;
    std::from_chars(user.data(), user.data() + user.size(), userID);
    auto pool = getOrCreatePool(user.empty() ? user : UserKey(userID, row->SubUser));
    auto s = std::make_shared<Session>(std::move(*row), std::move(pool), db_, o_.clock);
    s->lastSave_ = INT64_MIN;  // never saved (kNever): the first use writes at once
    if (s->used()) return std::unexpected(notFound());
    std::unique_lock l(itemsMux_);
    items_[std::string(sessID)] = s;
    return s;
}

Result<std::shared_ptr<Session>> Registry::tokenSession(const tokens::Token& token, const request::User& user,
                                                        const std::vector<std::string>& eventIDs) {
    const auto now = o_.clock();
    Row row;
    row.User = std::to_string(user.UserID);
    row.SubUser = user.SubUserID;
    Token t;
    t.AccessToken = token.AccessToken;
    t.TokenType = token.TokenType;
    // Never longer than the token itself lives.
    auto expiry = now + 10min;
    if (!user.Expiry.IsZero())
        expiry = std::min(expiry, system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
                                      user.Expiry.ToSysTime().time_since_epoch())));
    t.Expiry = stamp(expiry);
    row.AuthToken = t;
    row.Created = row.LastUse = stamp(now);
    row.LimitedToEventIDs = eventIDs;
    return std::make_shared<Session>(std::move(row), getOrCreatePool(UserKey(user.UserID, user.SubUserID)), db_,
                                     o_.clock);
}

Result<std::shared_ptr<Session>> Registry::GetSessionFromAuthString(std::string_view auth,
                                                                    const std::vector<std::string>& eventIDs) {
    auto token = tokens::TokenFromHeader(auth);
    if (!token) return std::unexpected(token.error());
    auto user = request::GetUserFromToken(&*token, kAudience);
    if (!user) return std::unexpected(user.error());
    return tokenSession(*token, *user, eventIDs);
}

Result<std::shared_ptr<Session>> Registry::fromCookie(request::Request& req, const std::vector<std::string>& eventIDs) {
    auto token = tokens::TokenFromHeader(*req.Cookie("at"));
    if (!token) return std::unexpected(token.error());
    auto user = request::GetUserFromToken(&*token, kAudience);
    const bool refresh = !user || (!user->Expiry.IsZero() && user->Expiry.ToSysTime() < o_.clock() + 5min);
    if (refresh) {
        auto rt = req.Cookie("rt");
        if (!rt || rt->empty()) {
            // No way to refresh: a token that is still valid serves until it runs out.
            if (!user) return std::unexpected(user.error());
            return tokenSession(*token, *user, eventIDs);
        }
        auto renewed = lib::zvbase::auth::RefreshToken(*rt, kAudience);
        if (!renewed) {
            SetCookies(req, nullptr);
            return std::unexpected(renewed.error());
        }
        user = request::GetUserFromToken(&*renewed, kAudience);
        if (!user) return std::unexpected(user.error());
        SetCookies(req, &*renewed);
        *token = *renewed;
    }
    return tokenSession(*token, *user, eventIDs);
}

Result<std::shared_ptr<Session>> Registry::GetSessionFromWR(request::Request& req,
                                                            const std::vector<std::string>& eventIDs) {
    std::string_view id;
    bool checkCookie = false;
    std::string query;
    if (const std::string_view auth = req.R->header.Get("Authorization"); !auth.empty()) {
        if (auth.size() > kBearerThreshold) return GetSessionFromAuthString(auth, eventIDs);
        id = auth.starts_with("Bearer ") ? auth.substr(7) : auth;
    } else if (auto at = req.Cookie("at"); at && !at->empty()) {
        return fromCookie(req, eventIDs);
    } else {
        query = req.QryString("sessid");
        if (query.empty()) {
            query = req.QryString("pw");
            if (const auto u = query.find('_'); u != std::string::npos) query.erase(0, u + 1);
        }
        id = query;
        if (id.empty() || id == kLocalID) {
            if (online_) return std::unexpected(unauthorized());
            id = kLocalID;
        }
        checkCookie = true;
    }
    // The local session works without credentials: only for users of this computer, never for pages
    // of other origins their browser shows.
    if (id == kLocalID) {
        const bool local = o_.localCaller ? o_.localCaller(req) : tavro::webserver::security::IsLocalCaller(req);
        if (!local) return std::unexpected(unauthorized());
        return GetLocalSession();
    }
    if (!checkCookie) return getSession(id, {}, false);
    std::string name = "st_";
    name += id;
    auto cookie = req.Cookie(name);
    return getSession(id, cookie ? std::string_view(*cookie) : std::string_view(), true);
}

Result<std::shared_ptr<Session>> Registry::Login(const Token& token, std::string_view remoteAddr,
                                                 bool withSessionToken) {
    if (!db_) return std::unexpected(errors::New("server does not support logins", errors::ErrNo{401}));
    auto id = lib::helpers::RandomStringWithCharset(withSessionToken ? 24 : 64, kIDChars);
    if (!id) return std::unexpected(id.error());
    std::string sessToken;
    if (withSessionToken) {
        auto t = lib::helpers::RandomStringWithCharset(32, kIDChars);
        if (!t) return std::unexpected(t.error());
        sessToken = std::move(*t);
    }
    auto user = request::GetUserFromToken(&token, kAudience);
    if (!user) return std::unexpected(user.error());
    const auto now = stamp(o_.clock());
    Row row;
    row.SessID = *id;
    row.User = std::to_string(user->UserID);
    row.SubUser = user->SubUserID;
    row.IP = std::string(remoteAddr);
    row.SessToken = sessToken;
    row.AuthToken = token;
    row.Created = row.LastUse = now;
    if (auto added = db_->SessionAdd(row); !added) return std::unexpected(added.error());
    auto s = std::make_shared<Session>(std::move(row), getOrCreatePool(UserKey(user->UserID, user->SubUserID)), db_,
                                       o_.clock);
    std::unique_lock l(itemsMux_);
    items_[*id] = s;
    return s;
}

Error Registry::Logout(std::string_view sessID) {
    if (sessID == kLocalID) return {};
    std::shared_ptr<Session> s;
    {
        std::unique_lock l(itemsMux_);
        const auto it = items_.find(sessID);
        if (it == items_.end()) return {};
        s = std::move(it->second);
        items_.erase(it);
    }
    return s->Destroy();
}

void Registry::SetCookies(request::Request& req, const Token* token) {
    const bool secure = req.R->tls;
    request::SetCookie at{.name = "at", .path = "/", .secure = secure, .sameSite = "Strict"};
    request::SetCookie rt{.name = "rt", .path = "/", .httpOnly = true, .secure = secure, .sameSite = "Strict"};
    if (token != nullptr) {
        at.value = token->TokenType + " " + token->AccessToken;
        rt.value = token->RefreshToken;
    } else {
        at.expires = rt.expires = stamp(o_.clock() - 1h);
    }
    req.SetCookie(at);
    req.SetCookie(rt);
}

int Registry::Count() const {
    std::shared_lock l(itemsMux_);
    return int(items_.size());
}

int Registry::CountEventConns() const {
    std::vector<std::shared_ptr<ConnectionPool>> pools;
    {
        std::shared_lock l(poolsMux_);
        for (const auto& [k, p] : pools_) pools.push_back(p);
    }
    int n = 0;
    for (const auto& p : pools) n += p->CountEventConns();
    return n;
}

void Registry::doCloseExpiredConnections() {
    std::vector<std::shared_ptr<ConnectionPool>> pools;
    {
        std::shared_lock l(poolsMux_);
        for (const auto& [k, p] : pools_) {
            if (!k.empty()) pools.push_back(p);
        }
    }
    for (const auto& p : pools) {
        if (Error err = p->closeExpiredLoginConn(30s)) log::Err(err, "error closing expired login");
        const auto maxIdle = p->User() != "1" && p->CountEventConns() > 20 ? 15s : 30s;
        p->closeExpiredEventConns(maxIdle);
    }
}

void Registry::doRemoveUnusedSessions(std::chrono::seconds maxIdle) {
    if (db_) {
        if (auto r = db_->SessionRemoveExpired(1h); !r) log::Err(r.error(), "error removing expired sessions from db");
    }
    const auto now = o_.clock();
    // Dropped from memory only: a later request reloads the row.
    std::unique_lock l(itemsMux_);
    for (auto it = items_.begin(); it != items_.end();) {
        if (it->first != kLocalID && now - it->second->LastUse().ToSysTime() >= maxIdle) {
            it = items_.erase(it);
        } else {
            ++it;
        }
    }
}

void Registry::closeExpired() {
    doCloseExpiredConnections();
    doRemoveUnusedSessions(70s);
}

Result<void> Registry::Close() {
    if (sweep_) {
        sweep_->ShutDown(true);
        sweep_.reset();
    }
    Error last;
    std::unique_lock l(poolsMux_);
    for (auto& [k, p] : pools_) {
        if (auto r = p->Close(); !r) last = r.error();
    }
    pools_.clear();
    return errors::ToResult(last);
}

}  // namespace internal
}  // namespace tavro::sessions
