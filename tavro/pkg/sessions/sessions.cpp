#include "tavro/pkg/sessions/sessions.h"

#include "lib/zvbase/settings.h"

#include <algorithm>


namespace tavro::sessions {

namespace errors = lib::log::errors;

namespace {

constexpr std::string_view kLocalConnName = "TAVRO";
constexpr std::string_view kUserAudience = "zv12";

std::string key(std::string_view eventID, std::string_view connName) {
    std::string k(eventID);
    k += '_';
    k += connName;
    return k;
}

class LocalOnly final : public Sessions {
public:
    explicit LocalOnly(FileOpener opener)
        : local_(std::make_shared<Session>("0", std::make_shared<ConnectionPool>(std::move(opener)))) {}
    std::shared_ptr<Session> GetLocalSession() const override { return local_; }
    Result<std::shared_ptr<Session>> GetSessionFromAuthString(std::string_view auth,
                                                              const std::vector<std::string>& eventIDs) override {
        auto token = lib::zvweb::tokens::TokenFromHeader(auth);
        if (!token) return std::unexpected(errors::Wrap(token.error(), errors::ErrNo{401}));
        if (auto user = lib::zvweb::request::GetUserFromToken(&*token, kUserAudience); !user) {
            return std::unexpected(user.error());
        }
        // No per-user pools yet: the session reaches no event.
        return std::make_shared<Session>("", nullptr, eventIDs);
    }
    Result<std::shared_ptr<Session>> GetSessionFromWR(lib::zvweb::request::Request& req,
                                                      const std::vector<std::string>& eventIDs) override {
        std::string id;
        if (const std::string auth = req.AuthHeader(); !auth.empty()) {
            if (auth.size() > 100) return GetSessionFromAuthString(auth, eventIDs);
            id = auth.starts_with("Bearer ") ? auth.substr(7) : auth;
        } else if (auto at = req.Cookie("at")) {
            return GetSessionFromAuthString(*at, eventIDs);
        } else if (req.QryHas("sessid")) {
            id = req.QryString("sessid");
        } else if (req.QryHas("pw")) {
            id = req.QryString("pw");
        } else {
            return local_;
        }
        if (id == local_->ID()) return local_;
        return std::unexpected(errors::New("session not found", errors::ErrNo{440}));
    }
    int Count() const override { return 1; }
    int CountEventConns() const override { return local_->Pool()->CountEventConns(); }
    Result<void> Close() override { return local_->Pool()->Close(); }

private:
    std::shared_ptr<Session> local_;
};

}  // namespace

const Error& ErrFileNotOpen() {
    static const Error err = errors::New("file not open");
    return err;
}

FileOpener LocalEventServerOpener() {
    return [](const std::string& path, bool newFile) -> Result<OpenedFile> {
        auto client = lib::qelbase::qelclient::NewQELClient();
        if (const int port = lib::zvbase::Current().LocalEventServerPort; port != 0) client->SetAutoStart({.Port = port});
        auto started = newFile ? client->StartConnectNew(path, false) : client->StartConnectOpen(path);
        if (!started) {
            (void)client->Close();
            return std::unexpected(started.error());
        }
        return OpenedFile{started->EventID, std::move(client), started->PID};
    };
}

ConnectionPool::ConnectionPool(FileOpener opener) : opener_(opener ? std::move(opener) : LocalEventServerOpener()) {}

ConnectionPool::~ConnectionPool() { (void)Close(); }

Result<std::shared_ptr<event::EventConn>> ConnectionPool::GetEventConnFileName(const std::string& path, bool newFile) {
    auto byFile = [&]() -> std::shared_ptr<event::EventConn> {
        std::shared_lock lock(mu_);
        for (const auto& [k, c] : items_) {
            if (c->FileName() == path) return c;
        }
        return nullptr;
    };
    if (!newFile) {
        if (auto c = byFile()) return c;
    }
    std::lock_guard open(openMu_);
    if (!newFile) {
        if (auto c = byFile()) return c;
    }
    auto opened = opener_(path, newFile);
    if (!opened) return std::unexpected(opened.error());
    auto conn = std::make_shared<event::EventConn>(opened->eventID, path, std::move(opened->client));
    std::unique_lock lock(mu_);
    if (opened->pid != 0) pids_.push_back(opened->pid);
    auto& slot = items_[key(opened->eventID, kLocalConnName)];
    if (slot && slot->QELClient()) (void)slot->QELClient()->Close();
    slot = conn;
    return conn;
}

Result<std::shared_ptr<event::EventConn>> ConnectionPool::Find(const std::string& k) {
    std::shared_ptr<event::EventConn> conn;
    {
        std::shared_lock lock(mu_);
        const auto it = items_.find(k);
        if (it == items_.end()) return std::unexpected(errors::WithErrNo(ErrFileNotOpen(), 400));
        conn = it->second;
    }
    if (conn->Connected() || conn->FileName().empty()) return conn;
    std::lock_guard open(openMu_);
    {
        std::shared_lock lock(mu_);
        const auto it = items_.find(k);
        if (it == items_.end()) return std::unexpected(errors::WithErrNo(ErrFileNotOpen(), 400));
        if (it->second != conn) return it->second;  // opened again meanwhile
    }
    auto opened = opener_(conn->FileName(), false);
    if (!opened) return std::unexpected(opened.error());
    auto fresh = std::make_shared<event::EventConn>(opened->eventID, conn->FileName(), std::move(opened->client));
    std::unique_lock lock(mu_);
    if (opened->pid != 0) pids_.push_back(opened->pid);
    const auto it = items_.find(k);
    if (it == items_.end() || it->second != conn) {
        // The file was closed meanwhile.
        if (fresh->QELClient()) (void)fresh->QELClient()->Close();
        return std::unexpected(errors::WithErrNo(ErrFileNotOpen(), 400));
    }
    if (conn->QELClient()) (void)conn->QELClient()->Close();
    it->second = fresh;
    return fresh;
}

int ConnectionPool::CloseEvent(const std::string& eventID) {
    std::vector<std::shared_ptr<event::EventConn>> closed;
    {
        std::unique_lock lock(mu_);
        const std::string prefix = eventID + "_";
        for (auto it = items_.begin(); it != items_.end();) {
            if (it->first.starts_with(prefix)) {
                closed.push_back(it->second);
                it = items_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& c : closed) {
        if (c->QELClient()) (void)c->QELClient()->Close();
    }
    return int(closed.size());
}

int ConnectionPool::CountEventConns() const {
    std::shared_lock lock(mu_);
    return int(items_.size());
}

std::vector<int> ConnectionPool::StartedPIDs() const {
    std::shared_lock lock(mu_);
    return pids_;
}

Result<void> ConnectionPool::Close() {
    std::map<std::string, std::shared_ptr<event::EventConn>, std::less<>> items;
    {
        std::unique_lock lock(mu_);
        items.swap(items_);
    }
    Error last;
    for (const auto& [k, c] : items) {
        if (!c->QELClient()) continue;
        if (auto err = c->QELClient()->Close()) last = err;
    }
    return errors::ToResult(last);
}

Error Session::WithEventConn(const std::string& eventID, std::string_view, const std::function<Error(event::EventConn&)>& fn) {
    if (!eventIDs_.empty() && std::find(eventIDs_.begin(), eventIDs_.end(), eventID) == eventIDs_.end()) {
        return errors::New("access denied: session is limited to event " + eventIDs_.front(), errors::ErrNo{403});
    }
    // The session without user has one connection per event, opened from its file.
    if (!pool_) return errors::WithErrNo(ErrFileNotOpen(), 400);
    auto conn = pool_->Find(key(eventID, kLocalConnName));
    if (!conn) return conn.error();
    event::EventConn& c = **conn;
    c.Acquire();
    struct Unpin {
        event::EventConn& c;
        ~Unpin() { c.Release(); }
    } unpin{c};
    return fn(c);
}

Result<std::shared_ptr<event::EventConn>> Session::GetEventConnFileName(const std::string& path, bool newFile) {
    if (!pool_) return std::unexpected(errors::New("session has no connection pool"));
    return pool_->GetEventConnFileName(path, newFile);
}

std::unique_ptr<Sessions> NewSessions(std::string, int, std::string, std::shared_ptr<tavrodb::DB>, bool, FileOpener opener) {
    return std::make_unique<LocalOnly>(std::move(opener));
}

}  // namespace tavro::sessions
