#include "tavro/pkg/sessions/sessions.h"

#include <algorithm>
#include <thread>

#include "lib/log/log.h"
#include "websites/base/customerapi/customerapi.h"

namespace tavro::sessions {

namespace errors = lib::log::errors;
namespace log = lib::log;
using eventmodel::record::Timestamp;
using std::chrono::system_clock;
using namespace std::chrono_literals;

namespace {

constexpr auto kGoodMargin = 5min;
constexpr auto kSaveEvery = 60s;
constexpr std::int64_t kNever = INT64_MIN;

std::int64_t ticks(system_clock::time_point t) { return t.time_since_epoch().count(); }
system_clock::time_point fromTicks(std::int64_t n) { return system_clock::time_point(system_clock::duration(n)); }

// "<event ID>_<name>" in the buffer when it fits (no allocation on the lookup), else in spill.
std::string_view connKey(std::string_view eventID, std::string_view connName, char (&buf)[128], std::string& spill) {
    const std::size_t n = eventID.size() + 1 + connName.size();
    char* out = buf;
    if (n > sizeof buf) {
        spill.resize(n);
        out = spill.data();
    }
    std::copy(eventID.begin(), eventID.end(), out);
    out[eventID.size()] = '_';
    std::copy(connName.begin(), connName.end(), out + eventID.size() + 1);
    return {out, n};
}

std::string authValue(const Token& t) { return t.TokenType + " " + t.AccessToken; }

Result<std::string> noAuth(const void*) { return std::string(); }

// Lowers the use counter when the request's work ends, also by an exception.
struct Pin {
    event::EventConn* conn;
    ~Pin() {
        if (conn != nullptr) conn->UseCounter(-1);
    }
};

}  // namespace

const Error& ErrFileNotOpen() { return event::ErrFileNotOpen(); }

std::string UserKey(std::int64_t userID, std::int64_t subUserID) {
    std::string k = std::to_string(userID);
    if (subUserID != 0) k += "-" + std::to_string(subUserID);
    return k;
}

// ---- ConnectionPool ----------------------------------------------------------------------------------

ConnectionPool::ConnectionPool(FileOpener opener) : ConnectionPool(PoolOptions{.opener = std::move(opener)}) {}

ConnectionPool::ConnectionPool(PoolOptions options) : o_(std::move(options)) {
    // Files opened some other way (a test's own event server) are never reopened on the event server
    // of this computer: a lost client stays lost, as while no event server answers.
    if (!o_.reopener && o_.opener) {
        o_.reopener = [](const std::string&) -> Result<event::QELClientPtr> {
            return std::unexpected(event::ErrEventServerNotReachable());
        };
    }
    if (!o_.opener) o_.opener = LocalEventServerOpener();
    if (!o_.reopener) o_.reopener = event::LocalEventServerReopener();
    if (!o_.dialer) o_.dialer = event::NewQELClientWithLogin;
    if (!o_.clock) o_.clock = event::SystemClock();
}

ConnectionPool::~ConnectionPool() { (void)Close(); }

std::shared_ptr<event::EventConn> ConnectionPool::getEventConn(std::string_view key) const {
    std::shared_lock l(itemsMux_);
    const auto it = items_.find(key);
    return it == items_.end() ? nullptr : it->second;
}

Error ConnectionPool::WithEventConn(std::string_view eventID, std::string_view connName, const Token* token,
                                    const Fn& fn) {
    if (token == nullptr) return withEventConn(eventID, connName, &noAuth, nullptr, fn);
    return withEventConn(
        eventID, connName,
        [](const void* t) -> Result<std::string> { return authValue(*static_cast<const Token*>(t)); }, token, fn);
}

Error ConnectionPool::withEventConn(std::string_view eventID, std::string_view connName, AuthFn auth, const void* ctx,
                                    const Fn& fn) {
    char buf[128];
    std::string spill;
    const std::string_view key = connKey(eventID, connName, buf, spill);
    std::shared_ptr<event::EventConn> conn;
    {
        // Pinned before the lock goes, so that the sweep cannot close it while it is being opened.
        std::shared_lock l(itemsMux_);
        if (const auto it = items_.find(key); it != items_.end()) {
            conn = it->second;
            conn->UseCounter(1);
        }
    }
    if (!conn) {
        if (o_.user.empty()) return ErrFileNotOpen();
        std::unique_lock l(itemsMux_);
        auto& slot = items_[std::string(key)];
        if (!slot) {
            log::Info()
                .EventID(eventID)
                .String("User", o_.user)
                .Msg("Opening EventConn for user " + o_.user + ", event " + std::string(eventID));
            slot = event::NewEventConn(std::string(eventID), o_.dataPath, std::string(connName), o_.clock, o_.dialer);
        }
        conn = slot;
        conn->UseCounter(1);
    }
    Pin pin{conn.get()};
    static const std::string kNone;
    if (!conn->HasClient()) {
        auto authorization = auth(ctx);
        if (!authorization) return authorization.error();
        if (Error err = conn->Open(o_.vqelName, o_.vqelPort, o_.user, *authorization)) return err;
    } else {
        (void)conn->Open(o_.vqelName, o_.vqelPort, o_.user, kNone);  // with a client: notes the use
    }
    return fn(*conn);
}

int ConnectionPool::CheckEvent(std::string_view eventID, std::string_view connName) {
    char buf[128];
    std::string spill;
    auto conn = getEventConn(connKey(eventID, connName, buf, spill));
    if (!conn) return o_.user.empty() ? 0 : 1;
    return conn->CheckEvent();
}

int ConnectionPool::CountEventConns() const {
    std::shared_lock l(itemsMux_);
    return int(items_.size());
}

Result<QELClientPtr> ConnectionPool::GetLoginConn(const Token* token, const std::string& lang) {
    std::unique_lock l(loginConnMux_);
    loginConnLastUse_ = o_.clock();
    if (loginConn_) return loginConn_;
    if (token == nullptr) return std::unexpected(errors::New("no token given"));
    auto client = o_.dialer(o_.vqelName, o_.vqelPort, authValue(*token), lang, [] {});
    if (!client) return std::unexpected(client.error());
    const auto* which = client->get();
    // The pool outlives its clients' tasks: Close closes the login connection first.
    (*client)->SetOnDisconnect([this, which] {
        log::Warn().String("User", o_.user).Msg("QEL disconnected of LoginConn");
        QELClientPtr gone;
        {
            std::unique_lock w(loginConnMux_);
            if (loginConn_.get() != which) return;
            gone = std::move(loginConn_);
        }
        (void)gone->Close();
    });
    (*client)->SetConnName(std::string(event::kConnName));
    (*client)->SetUserName(o_.user);
    loginConn_ = *client;
    return loginConn_;
}

std::shared_ptr<event::EventConn> ConnectionPool::hasFileName(const std::string& fileName) const {
    std::shared_lock l(itemsMux_);
    for (const auto& [k, c] : items_) {
        if (c->FileName() == fileName) return c;
    }
    return nullptr;
}

Result<std::shared_ptr<event::EventConn>> ConnectionPool::GetEventConnFileName(const std::string& fileName,
                                                                               std::string_view connName,
                                                                               bool newFile) {
    if (auto c = hasFileName(fileName)) return c;
    std::unique_lock open(loginConnMux_);
    if (auto c = hasFileName(fileName)) return c;
    auto conn = event::NewEventConnFromFile(fileName, o_.dataPath, newFile, o_.opener, o_.clock, o_.reopener);
    if (!conn) return std::unexpected(conn.error());
    std::shared_ptr<event::EventConn> replaced;
    {
        std::unique_lock l(itemsMux_);
        auto& slot = items_[(*conn)->EventID() + "_" + std::string(connName)];
        replaced = std::move(slot);
        slot = *conn;
    }
    // Another file that reported the same event: its connection goes.
    if (replaced) (void)replaced->Close();
    return *conn;
}

Error ConnectionPool::CloseFilename(const std::string& fileName) {
    Error last;
    std::unique_lock l(itemsMux_);
    for (auto it = items_.begin(); it != items_.end();) {
        if (it->second->FileName() == fileName) {
            if (Error err = it->second->Close()) last = err;
            it = items_.erase(it);
        } else {
            ++it;
        }
    }
    return last;
}

Error ConnectionPool::closeEventConn(const std::string& key) {
    std::shared_ptr<event::EventConn> conn;
    {
        std::unique_lock l(itemsMux_);
        const auto it = items_.find(key);
        if (it == items_.end()) return {};
        conn = std::move(it->second);
        items_.erase(it);
    }
    log::Info().EventID(conn->EventID()).String("User", o_.user).Msg("Closing EventConn, event " + conn->EventID());
    return conn->Close();
}

void ConnectionPool::closeDisconnectedEvents() {
    std::vector<std::string> keys;
    {
        std::shared_lock l(itemsMux_);
        for (const auto& [k, c] : items_) {
            // A file whose event server went away stays: its next request opens it again.
            if (!c->QELClient() && !c->Reopenable()) keys.push_back(k);
        }
    }
    for (const auto& k : keys) {
        if (Error err = closeEventConn(k)) log::Err(err, "error closing disconnected event");
    }
}

std::vector<std::shared_ptr<event::EventConn>> ConnectionPool::GetEventConns() {
    if (o_.user.empty()) closeDisconnectedEvents();
    std::vector<std::shared_ptr<event::EventConn>> out;
    std::shared_lock l(itemsMux_);
    out.reserve(items_.size());
    for (const auto& [k, c] : items_) out.push_back(c);
    return out;
}

bool ConnectionPool::loginConnIsExpired(std::chrono::nanoseconds maxIdle) const {
    std::shared_lock l(loginConnMux_);
    return loginConn_ && o_.clock() - loginConnLastUse_ >= maxIdle;
}

Error ConnectionPool::closeExpiredLoginConn(std::chrono::nanoseconds maxIdle) {
    if (!loginConnIsExpired(maxIdle)) return {};
    QELClientPtr gone;
    {
        std::unique_lock l(loginConnMux_);
        gone = std::move(loginConn_);
    }
    return gone ? gone->Close() : Error{};
}

void ConnectionPool::closeExpiredEventConns(std::chrono::nanoseconds maxIdle) {
    std::vector<std::shared_ptr<event::EventConn>> expired;
    {
        std::shared_lock l(itemsMux_);
        for (const auto& [k, c] : items_) {
            if (c->IsExpired(maxIdle)) expired.push_back(c);
        }
    }
    if (expired.empty()) return;
    std::vector<std::shared_ptr<event::EventConn>> closing;
    {
        // Looked at again: a request may have pinned one since.
        std::unique_lock l(itemsMux_);
        for (auto it = items_.begin(); it != items_.end();) {
            if (std::find(expired.begin(), expired.end(), it->second) != expired.end() &&
                it->second->IsExpired(maxIdle)) {
                closing.push_back(std::move(it->second));
                it = items_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& c : closing) (void)c->Close();
}

Result<void> ConnectionPool::Close() {
    closeExpiredEventConns(0ns);
    return errors::ToResult(closeExpiredLoginConn(0ns));
}

// ---- Session -----------------------------------------------------------------------------------------

Session::Session(Row row, std::shared_ptr<ConnectionPool> pool, std::shared_ptr<tavrodb::SessionRows> db, Clock clock)
    : clock_(clock ? std::move(clock) : event::SystemClock()),
      pool_(std::move(pool)),
      db_(std::move(db)),
      isLimited_(!row.LimitedToEventIDs.empty()),
      goodUntil_(kNever),
      lastUse_(row.LastUse.IsZero() ? ticks(clock_())
                                    : ticks(system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
                                          row.LastUse.ToSysTime().time_since_epoch())))),
      lastSave_(ticks(clock_())),
      user_(std::move(row.User)),
      sessID_(std::move(row.SessID)),
      ip_(std::move(row.IP)),
      sessToken_(std::move(row.SessToken)),
      subUser_(row.SubUser),
      created_(row.Created),
      limited_(std::move(row.LimitedToEventIDs)) {
    std::unique_lock l(dataMux_);
    setToken(std::move(row.AuthToken));
}

Timestamp Session::LastUse() const {
    return Timestamp::FromSysTime(std::chrono::time_point_cast<std::chrono::nanoseconds>(fromTicks(lastUse_.load())));
}

bool Session::goodForUse(const std::optional<Token>& t) const {
    if (!t || t->AccessToken.empty()) return false;
    if (t->Expiry.IsZero()) return true;
    return t->Expiry.ToSysTime() > clock_() + kGoodMargin;
}

void Session::setToken(std::optional<Token> t) {
    std::int64_t until = kNever;
    if (t && !t->AccessToken.empty()) {
        until = t->Expiry.IsZero()
                    ? INT64_MAX
                    : ticks(std::chrono::time_point_cast<system_clock::duration>(t->Expiry.ToSysTime() - kGoodMargin));
    }
    authToken_ = std::move(t);
    goodUntil_.store(until, std::memory_order_release);
}

bool Session::tokenGood(system_clock::time_point now) const {
    return ticks(now) < goodUntil_.load(std::memory_order_acquire);
}

Row Session::snapshot() const {
    Row r;
    r.SessID = sessID_;
    r.User = user_;
    r.SubUser = subUser_;
    r.IP = ip_;
    r.SessToken = sessToken_;
    r.Created = created_;
    r.LastUse = LastUse();
    std::shared_lock l(dataMux_);
    r.AuthToken = authToken_;
    return r;
}

Error Session::WithEventConn(std::string_view eventID, std::string_view connName, const Fn& fn) {
    if (isLimited_.load(std::memory_order_acquire)) {
        std::shared_lock l(dataMux_);
        if (std::find(limited_.begin(), limited_.end(), eventID) == limited_.end()) {
            return errors::New("access denied: session is limited to event " + limited_.front(), errors::ErrNo{403});
        }
    }
    return withPool(eventID, connName, fn);
}

Error Session::WithEventConnOnce(std::string_view eventID, std::string_view connName, const Fn& fn) {
    return withPool(eventID, connName, fn);
}

Error Session::withPool(std::string_view eventID, std::string_view connName, const Fn& fn) {
    if (user_.empty()) return pool_->withEventConn(eventID, event::kConnName, &noAuth, nullptr, fn);
    if (!tokenGood(clock_())) {
        if (auto t = AuthToken(); !t) return t.error();
    }
    // The token is read only when the connection has to be opened.
    return pool_->withEventConn(
        eventID, connName,
        [](const void* s) -> Result<std::string> {
            auto t = const_cast<Session*>(static_cast<const Session*>(s))->AuthToken();
            if (!t) return std::unexpected(t.error());
            return authValue(*t);
        },
        this, fn);
}

Result<QELClientPtr> Session::GetLoginConn(const std::string& lang) {
    auto t = AuthToken();
    if (!t) return std::unexpected(t.error());
    return pool_->GetLoginConn(&*t, lang);
}

Result<Token> Session::AuthToken() {
    if (!db_) return std::unexpected(errors::New("this server cannot create tokens"));
    {
        std::shared_lock l(dataMux_);
        if (!authToken_) return std::unexpected(errors::New("no token set"));
        if (goodForUse(authToken_)) return *authToken_;
        // A token session has no row and never refreshes: its token serves while it lasts.
        if (sessID_.empty()) {
            if (authToken_->Expiry.IsZero() || authToken_->Expiry.ToSysTime() > clock_()) return *authToken_;
            return std::unexpected(errors::New("auth token expired", errors::ErrNo{401}));
        }
    }
    std::lock_guard refresh(tokenMux_);
    Token current;
    {
        std::shared_lock l(dataMux_);
        if (!authToken_) return std::unexpected(errors::New("no token set"));
        if (goodForUse(authToken_)) return *authToken_;  // refreshed by another request meanwhile
        current = *authToken_;
    }
    // Another instance may have refreshed it.
    auto fromRow = [&]() -> Result<std::optional<Token>> {
        auto row = db_->SessionGet(sessID_);
        if (!row) return std::unexpected(row.error());
        if (!goodForUse(row->AuthToken)) return std::optional<Token>();
        std::unique_lock l(dataMux_);
        setToken(row->AuthToken);
        return row->AuthToken;
    };
    auto fresher = fromRow();
    if (!fresher) return std::unexpected(fresher.error());
    if (*fresher) return **fresher;
    auto renewed = lib::zvbase::auth::RefreshToken(current.RefreshToken, "");
    if (!renewed) {
        std::this_thread::sleep_for(500ms);
        fresher = fromRow();
        if (!fresher) return std::unexpected(fresher.error());
        if (*fresher) return **fresher;
        return std::unexpected(renewed.error());
    }
    {
        std::unique_lock l(dataMux_);
        setToken(*renewed);
    }
    if (auto saved = db_->SessionUpdate(snapshot()); !saved) return std::unexpected(saved.error());
    return *renewed;
}

Result<websites::base::customer::Info> Session::UserInfo() {
    auto t = AuthToken();
    if (!t) return std::unexpected(t.error());
    return websites::base::customerapi::NewAPI({websites::base::customerapi::genapi::WithToken(authValue(*t))}).Info();
}

Result<std::shared_ptr<event::EventConn>> Session::GetEventConnFileName(const std::string& fileName, bool newFile) {
    auto conn = pool_->GetEventConnFileName(fileName, event::kConnName, newFile);
    if (conn && (*conn)->QELProcessID() != 0) qelProcessID_ = (*conn)->QELProcessID();
    if (conn && (*conn)->QELProcess()) qelProcess_ = (*conn)->QELProcess();
    return conn;
}

void Session::AddAllowedEvent(std::string eventID) {
    std::unique_lock l(dataMux_);
    limited_.push_back(std::move(eventID));
    isLimited_ = true;
}

std::vector<std::string> Session::GetAllowedEvents() const {
    std::unique_lock l(dataMux_);
    return limited_;
}

bool Session::used() {
    const std::int64_t now = ticks(clock_());
    // A shared session must not make its requests wait for each other: the last use is one atomic
    // word, rewritten only when it moved by a millisecond.
    if (now - lastUse_.load(std::memory_order_relaxed) >= std::chrono::nanoseconds(1ms).count()) {
        lastUse_.store(now, std::memory_order_relaxed);
    }
    if (!db_) return false;
    std::int64_t saved = lastSave_.load(std::memory_order_relaxed);
    if (saved != kNever && now - saved <= std::chrono::nanoseconds(kSaveEvery).count()) return false;
    // One request writes; the others go on.
    if (!lastSave_.compare_exchange_strong(saved, now)) return false;
    auto vanished = db_->SessionSetLastUse(
        sessID_, Timestamp::FromSysTime(std::chrono::time_point_cast<std::chrono::nanoseconds>(fromTicks(now))));
    if (!vanished) {
        log::Warn().Err(vanished.error(), "error saving session");
        return false;
    }
    return *vanished;
}

Error Session::Destroy() {
    if (!db_) return {};
    return errors::ErrorOf(db_->SessionDestroy(sessID_));
}

}  // namespace tavro::sessions
