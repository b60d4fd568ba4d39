#include "tavro/pkg/event/event.h"

#include <time.h>

#include "lib/log/log.h"
#include "lib/zvbase/settings.h"

namespace tavro::event {

namespace errors = lib::log::errors;
namespace log = lib::log;
using std::chrono::system_clock;

namespace {

std::int64_t ticks(system_clock::time_point t) { return t.time_since_epoch().count(); }

}  // namespace

const Clock& SystemClock() {
    // Read on every request: the kernel's coarse clock costs a memory read, where the precise one costs
    // a counter read that some virtual machines make slow. Its few milliseconds of lag do not matter
    // to idle times counted in seconds.
    static const Clock clock = [] {
        timespec ts{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
        return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
            std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
    };
    return clock;
}

Result<QELClientPtr> NewQELClientWithLogin(const std::string& server, int port, const std::string& authorization,
                                           const std::string& lang, std::function<void()> onDisconnect) {
    auto client = lib::qelbase::qelclient::NewQELClient();
    client->SetOnDisconnect(std::move(onDisconnect));
    if (auto err = client->Connect(server, port, 0)) return std::unexpected(err);
    if (auto err = client->LoginAuthToken(authorization, lang)) {
        (void)client->Close();
        return std::unexpected(errors::Wrap(err, errors::Msg{"login failed"}));
    }
    return client;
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
        return OpenedFile{started->EventID, std::move(client), started->PID, started->Process};
    };
}

EventConn::EventConn(std::string eventID, std::string dataPath, std::string connName, std::string fileName, Clock clock,
                     Dialer dialer, FileOpener opener)
    : lastUse_(0),
      clock_(clock ? std::move(clock) : SystemClock()),
      eventID_(std::move(eventID)),
      dataPath_(std::move(dataPath)),
      connName_(std::move(connName)),
      fileName_(std::move(fileName)),
      dialer_(std::move(dialer)),
      opener_(std::move(opener)),
      openTime_(clock_()) {
    lastUse_.store(ticks(openTime_));
}

EventConn::~EventConn() {
    // The client outlives nothing of ours: its disconnect operation holds only a weak reference.
    if (client_) (void)client_->Close();
}

bool EventConn::Connected() const {
    if (!hasClient_.load(std::memory_order_acquire)) return false;
    const auto c = QELClient();
    return c != nullptr && c->Connected();
}

QELClientPtr EventConn::QELClient() const {
    std::lock_guard l(mu_);
    return client_;
}

void EventConn::touch() {
    // Requests of many tasks on one connection: the word is rewritten only when it moved by a millisecond.
    const std::int64_t now = ticks(clock_());
    if (now - lastUse_.load(std::memory_order_relaxed) >= std::chrono::nanoseconds(std::chrono::milliseconds(1)).count()) {
        lastUse_.store(now, std::memory_order_relaxed);
    }
}

system_clock::time_point EventConn::LastUse() const {
    return system_clock::time_point(system_clock::duration(lastUse_.load(std::memory_order_relaxed)));
}

void EventConn::adopt(QELClientPtr client) {
    if (!client) return;
    client->SetConnName(connName_);
    std::weak_ptr<EventConn> self = weak_from_this();
    const auto* which = client.get();
    client->SetOnDisconnect([self, which] {
        if (auto conn = self.lock()) conn->disconnected(which);
    });
    client_ = std::move(client);
    hasClient_.store(true, std::memory_order_release);
}

void EventConn::disconnected(const lib::qelbase::qelclient::QELClient* which) {
    log::Warn().EventID(eventID_).Msg("QEL disconnected");
    QELClientPtr gone;
    {
        std::lock_guard l(mu_);
        if (client_.get() != which) return;  // a later client took its place meanwhile
        gone = std::move(client_);
        hasClient_.store(false, std::memory_order_release);
    }
    (void)gone->Close();
}

Error EventConn::Open(const std::string& server, int port, const std::string& userName, const std::string& authorization) {
    touch();
    // A request for a connected event takes no lock.
    if (hasClient_.load(std::memory_order_acquire)) return {};
    std::lock_guard l(mu_);
    if (client_) return {};
    std::weak_ptr<EventConn> self = weak_from_this();
    if (!fileName_.empty()) {
        // A local file whose event server went away: open it again.
        if (!opener_) return errors::New("file not open", errors::ErrNo{400});
        auto opened = opener_(fileName_, false);
        if (!opened) return opened.error();
        adopt(std::move(opened->client));
        return {};
    }
    // Connected again by the pool's next request: the dialer's disconnect operation is replaced by adopt.
    auto client = dialer_(server, port, authorization, "", [] {});
    if (!client) return client.error();
    (*client)->SetUserName(userName);
    if (auto err = (*client)->FileOpenByEventID(eventID_)) {
        (void)(*client)->Close();
        return err;
    }
    adopt(std::move(*client));
    return {};
}

int EventConn::CheckEvent() {
    const auto client = QELClient();
    if (!client) return 1;
    auto r = client->ExecCommandWithTimeout(16, 4, {}, {}, std::chrono::seconds(60));
    return r && r->Result == 1 ? 2 : 1;
}

Error EventConn::Close() {
    QELClientPtr gone;
    {
        std::lock_guard l(mu_);
        gone = std::move(client_);
        hasClient_.store(false, std::memory_order_release);
    }
    if (!gone) return {};
    return gone->Close();
}

bool EventConn::IsExpired(std::chrono::nanoseconds maxIdle) const {
    if (InUse() > 0) return false;
    if (clock_() - LastUse() < maxIdle) return false;
    const auto client = QELClient();
    if (!client) return true;
    if (maxIdle > std::chrono::nanoseconds::zero() && client->Triggers()->Count() > 0) return false;
    if (client->JobsRunning() > 0) {
        log::Warn().EventID(eventID_).Msg("EventConn: useCounter 0, but jobs running");
        return false;
    }
    return true;
}

std::shared_ptr<EventConn> NewEventConn(std::string eventID, std::string dataPath, std::string connName, Clock clock,
                                        Dialer dialer) {
    log::Info().EventID(eventID).Msg("Creating new eventConn for " + eventID);
    return std::make_shared<EventConn>(std::move(eventID), std::move(dataPath), std::move(connName), "", std::move(clock),
                                       std::move(dialer), nullptr);
}

Result<std::shared_ptr<EventConn>> NewEventConnFromFile(const std::string& fileName, const std::string& dataPath, bool createNew,
                                                        const FileOpener& opener, Clock clock) {
    auto opened = opener(fileName, createNew);
    if (!opened) return std::unexpected(opened.error());
    auto conn = std::make_shared<EventConn>(opened->eventID, dataPath, std::string(kConnName), fileName, std::move(clock),
                                            nullptr, opener);
    conn->qelProcessID_ = opened->pid;
    conn->qelProcess_ = std::move(opened->process);
    {
        std::lock_guard l(conn->mu_);
        conn->adopt(std::move(opened->client));
    }
    return conn;
}

}  // namespace tavro::event
