#include "timing/pkg/events/event/event.h"

#include <cstdlib>
#include <set>
#include <thread>

#include "lib/log/log.h"
#include "lib/zvbase/genapi/genapi.h"
#include "timing/pkg/devices/users/users.h"
#include "timing/pkg/events/event/journal.h"

namespace timing::events::event {

namespace errors = ::lib::log::errors;
namespace log = ::lib::log;
using connections::Connection;

namespace {
constexpr int kLocalServerPort = 1023;
constexpr int kLocalServerFallbackPort = 10023;
}  // namespace

// ---- event user ----

EventUser::EventUser(std::shared_ptr<Event> event, std::int64_t userID, std::string auth)
    : event_(event),
      userID_(userID),
      writer_(*this, event->clock_, event->openJournal(userID), [ev = std::weak_ptr<Event>(event)] {
          if (auto e = ev.lock()) e->changed();
      }) {
    data_.auth = userID == 0 ? std::string() : std::move(auth);
    data_.lastUse = event->clock_->Now();
}

EventUser::~EventUser() { close(); }

std::string EventUser::eventID() const {
    auto ev = event_.lock();
    return ev ? ev->id_ : std::string();
}

void EventUser::setAuth(std::string auth) {
    // Anonymous callers share user 0: nobody's credentials may ride on it.
    if (userID_ == 0) return;
    std::unique_lock lock(dataMux_);
    data_.auth = std::move(auth);
}

std::string EventUser::GetAuth() const {
    std::shared_lock lock(dataMux_);
    return data_.auth;
}

const std::shared_ptr<connections::Connections>& EventUser::Connections() const {
    static const std::shared_ptr<connections::Connections> kNone = connections::NewConnections();
    auto ev = event_.lock();
    return ev ? ev->connections_ : kNone;
}

int EventUser::ConnectionCount() const {
    std::shared_lock lock(dataMux_);
    return data_.connectionCount;
}

Result<std::shared_ptr<QELClient>> EventUser::GetQEL() {
    {
        std::shared_lock lock(qelMux_);
        if (closed_) return std::unexpected(errors::New("event user closed"));
        if (qel_ && qel_->Connected()) return qel_;
    }
    std::unique_lock lock(qelMux_);
    if (closed_) return std::unexpected(errors::New("event user closed"));
    if (qel_) {
        if (qel_->Connected()) return qel_;
        (void)qel_->Close();
        qel_.reset();
    }
    auto ev = event_.lock();
    if (!ev) return std::unexpected(errors::New("event closed"));
    // An event server that is away is dialled again after a pause, however many callers ask meanwhile.
    const auto now = std::chrono::steady_clock::now();
    if (dialFailedAt_ && now - *dialFailedAt_ < kRedialWait) return std::unexpected(dialError_);
    log::Info().EventID(ev->id_).Msgf("creating new qel connection for event %s, user %d", ev->id_, userID_);

    auto c = ::lib::qelbase::qelclient::NewQELClient();
    auto fail = [&](Error err) -> Result<std::shared_ptr<QELClient>> {
        (void)c->Close();
        return std::unexpected(std::move(err));
    };
    if (auto err = c->Connect(ev->host_, ev->port_, ev->port_ == kLocalServerPort ? kLocalServerFallbackPort : 0)) {
        dialFailedAt_ = now;
        dialError_ = err;
        return fail(err);
    }
    dialFailedAt_.reset();
    c->SetConnName("Timing");
    auto isPublic = c->IsPublicServer();
    if (!isPublic) return fail(isPublic.error());
    if (*isPublic) {
        if (auto err = c->LoginAuthToken(GetAuth(), "")) {
            const std::int64_t code = errors::No(err);
            if (code == 0 || std::llabs(code) >= 500) return fail(err);
            // The administrator logs in on behalf of users whose token the API checked; user 0 has none.
            if (userID_ == 0 || !ev->zvAdminToken_) return fail(errors::WithMsg(err, "login failed"));
            auto token = ev->zvAdminToken_->GetToken();
            if (!token) return fail(errors::WithMsg(token.error(), "login failed"));
            if (auto ext = c->LoginAuthTokenExt(*token, userID_)) return fail(errors::WithMsg(ext, "login failed"));
        }
    }
    if (auto err = c->FileOpenByEventID(ev->id_)) return fail(err);
    qel_ = c;
    return c;
}

Result<settings::EventSettings> EventUser::GetSettings() {
    auto ev = event_.lock();
    if (!ev) return std::unexpected(errors::New("event closed"));
    return ev->getSettings(*this);
}

std::int64_t EventUser::SettingsCounter() const {
    std::shared_lock lock(qelMux_);
    // A counter its trigger does not follow would subscribe at every call: a round trip per passing.
    if (!qel_ || !qel_->ModJobIDsLive()) return -1;
    return qel_->ModJobIDSettings();
}

Result<std::size_t> EventUser::AddPassing(eventmodel::PassingToProcess&& passing, WriteRefs refs) {
    if (auto ev = event_.lock()) {
        std::unique_lock lock(dataMux_);
        data_.lastUse = ev->clock_->Now();
    }
    return writer_.AddPassing(std::move(passing), std::move(refs));
}

bool EventUser::isExpired(Clock::TimePoint now, std::chrono::nanoseconds limit) const {
    std::shared_lock lock(dataMux_);
    return now - data_.lastUse > limit && data_.connectionCount == 0 && data_.exporterCount == 0;
}

void EventUser::close() {
    // The writer's last try still uses the client; afterwards no new one can be made.
    writer_.Close();
    std::shared_ptr<QELClient> c;
    {
        std::unique_lock lock(qelMux_);
        closed_ = true;
        c.swap(qel_);
    }
    if (c) {
        if (auto err = c->Close()) log::Warn().EventID(eventID()).Err(err, "error closing eventuser");
    }
}

void EventUser::runConnection(std::int64_t id, std::shared_ptr<Connection> c) {
    auto table = Connections();
    table->Add(id, c);
    {
        std::unique_lock lock(dataMux_);
        ++data_.connectionCount;
    }
    std::thread([self = shared_from_this(), table, id, c] {
        (void)c->Run();
        table->Remove(id);
        {
            std::unique_lock lock(self->dataMux_);
            --self->data_.connectionCount;
        }
        if (auto ev = self->event_.lock()) ev->changed();
    }).detach();
    if (auto ev = event_.lock()) ev->changed();
}

Result<std::int64_t> EventUser::ConnectDevice(std::shared_ptr<devices::types::Device> device, std::string timingPoint,
                                              Decimal offset, Decimal ignoreBefore, Decimal ignoreAfter,
                                              std::vector<std::int64_t>* replaced) {
    auto ev = event_.lock();
    if (!ev) return std::unexpected(errors::New("event closed"));
    const std::int64_t id = ev->connections_->NextID();
    const std::string name = device->Name();
    auto c = std::make_shared<Connection>(
        std::move(device), connections::connection::Info{id, ev->id_, ev->host_, ev->port_},
        connections::connection::Attributes{std::move(timingPoint), offset, ignoreBefore, ignoreAfter},
        shared_from_this());
    if (auto err = c->Start()) return std::unexpected(err);
    const auto stopped = ev->connections_->CloseByDevice(name);
    runConnection(id, c);
    log::Info().EventID(ev->id_).Msgf("created new connection to %s in event %s", name, ev->id_);
    for (const std::int64_t old : stopped) {
        log::Warn().EventID(ev->id_).Msgf("connection %d to %s in event %s replaced by connection %d", old, name,
                                          ev->id_, id);
    }
    if (replaced) *replaced = stopped;
    return id;
}

Error EventUser::RestoreConnection(const dbtiming::Connection& saved, std::shared_ptr<devices::types::Device> device) {
    auto ev = event_.lock();
    if (!ev) return errors::New("event closed");
    const std::string name = device->Name();
    auto c = std::make_shared<Connection>(
        std::move(device), connections::connection::Info{saved.ConnID, ev->id_, ev->host_, ev->port_},
        connections::connection::Attributes{saved.TimingPoint, saved.Offset, saved.IgnoreBefore, saved.IgnoreAfter},
        shared_from_this());
    if (saved.Paused) c->Pause();
    if (auto err = c->Continue(saved.LastFileNo, saved.LastPassingNo, saved.Info)) return err;
    ev->connections_->CloseByDevice(name);
    runConnection(saved.ConnID, c);
    return {};
}

Error EventUser::CloseConnection(std::int64_t id) {
    auto c = Connections()->Get(id);
    if (!c) return c.error();
    log::Info().EventID(eventID()).Msgf("closing connection %d in event %s", id, eventID());
    return (*c)->Stop();
}

Error EventUser::PauseConnection(std::int64_t id) {
    auto c = Connections()->Get(id);
    if (!c) return c.error();
    log::Info().EventID(eventID()).Msgf("pausing connection %d in event %s", id, eventID());
    (*c)->Pause();
    return {};
}

Error EventUser::ResumeConnection(std::int64_t id) {
    auto c = Connections()->Get(id);
    if (!c) return c.error();
    log::Info().EventID(eventID()).Msgf("resuming connection %d in event %s", id, eventID());
    return (*c)->Resume();
}

Error EventUser::ReplayConnection(std::int64_t id) {
    auto c = Connections()->Get(id);
    if (!c) return c.error();
    log::Info().EventID(eventID()).Msgf("replaying connection %d in event %s", id, eventID());
    return (*c)->Replay();
}

Error EventUser::UpdateConnection(std::int64_t id, std::string timingPoint, Decimal offset, Decimal ignoreBefore,
                                  Decimal ignoreAfter) {
    auto c = Connections()->Get(id);
    if (!c) return c.error();
    log::Info().EventID(eventID()).Msgf("updating attributes of connection %d in event %s", id, eventID());
    (*c)->Update({std::move(timingPoint), offset, ignoreBefore, ignoreAfter});
    return {};
}

// ---- exporters ----

const std::shared_ptr<exporters::Exporters>& EventUser::Exporters() const {
    static const std::shared_ptr<exporters::Exporters> kNone = exporters::NewExporters();
    auto ev = event_.lock();
    return ev ? ev->exporters_ : kNone;
}

int EventUser::ExporterCount() const {
    std::shared_lock lock(dataMux_);
    return data_.exporterCount;
}

Error EventUser::startExporter(std::int64_t id, const std::function<Error(exporters::exporter::Exporter&)>& connect) {
    auto ev = event_.lock();
    if (!ev) return errors::New("event closed");
    auto qel = GetQEL();
    if (!qel) return qel.error();
    auto def = (*qel)->Exporters().Get(id);
    if (!def) return def.error();
    // Every message that reaches its end moves the position the exporter is saved with.
    exporters::exporter::Options options;
    options.sent = [w = std::weak_ptr<Event>(ev)] {
        if (auto e = w.lock()) e->changed();
    };
    if (!ev->options_.exporterDir.empty()) {
        options.sentLog = ev->options_.exporterDir + "/" +
                          KeyFileName({ev->host_, std::to_string(ev->port_), ev->id_, std::to_string(id)}, ".sent");
    }
    auto e = exporters::exporter::NewExporter(
        shared_from_this(), std::make_shared<const eventmodel::Exporter>(std::move(*def)),
        {.Host = ev->host_, .Port = ev->port_, .EventID = ev->id_, .UserID = userID_}, ev->zvAdminToken_,
        std::move(options));
    if (auto err = connect(*e)) return err;
    auto table = ev->exporters_;
    table->Add(e);
    {
        std::unique_lock lock(dataMux_);
        ++data_.exporterCount;
    }
    std::thread([self = shared_from_this(), table, e] {
        e->Run();
        table->Remove(e);
        {
            std::unique_lock lock(self->dataMux_);
            --self->data_.exporterCount;
        }
        if (auto ev = self->event_.lock()) ev->changed();
    }).detach();
    if (ev->options_.savedNow) {
        ev->options_.savedNow();
    } else {
        ev->changed();
    }
    return {};
}

Error EventUser::StartExporter(std::int64_t id, std::string webAddr,
                               std::shared_ptr<timing::lib::zv12token::Token> tokenForSMS) {
    if (auto err = startExporter(id, [&](exporters::exporter::Exporter& e) {
            return e.Connect(std::move(webAddr), std::move(tokenForSMS));
        })) {
        return err;
    }
    log::Info().EventID(eventID()).Msgf("Exporter %d in event %s started by user %d", id, eventID(), userID_);
    return {};
}

Error EventUser::RestoreExporter(const dbtiming::Exporter& saved) {
    return startExporter(saved.ExporterID, [&](exporters::exporter::Exporter& e) { return e.Continue(saved); });
}

Error EventUser::StopExporter(std::int64_t id) {
    auto e = Exporters()->Get(id);
    if (!e) return e.error();
    log::Info().EventID(eventID()).Msgf("stopping exporter %d in event %s", id, eventID());
    (*e)->Stop();
    return {};
}

Error EventUser::PauseExporter(std::int64_t id) {
    auto e = Exporters()->Get(id);
    if (!e) return e.error();
    log::Info().EventID(eventID()).Msgf("pausing exporter %d in event %s", id, eventID());
    (*e)->Pause();
    return {};
}

Error EventUser::ResumeExporter(std::int64_t id) {
    auto e = Exporters()->Get(id);
    if (!e) return e.error();
    log::Info().EventID(eventID()).Msgf("resuming exporter %d in event %s", id, eventID());
    (*e)->Resume();
    return {};
}

Error EventUser::ReplayExporter(std::int64_t id) {
    auto e = Exporters()->Get(id);
    if (!e) return e.error();
    log::Info().EventID(eventID()).Msgf("replaying exporter %d in event %s", id, eventID());
    return (*e)->Replay();
}

// ---- event ----

Event::Event(std::string host, int port, std::string id, std::shared_ptr<::lib::zvbase::genapi::API> zvAdminToken,
             std::shared_ptr<const Clock> clock, Options options)
    : host_(std::move(host)),
      port_(port),
      id_(std::move(id)),
      zvAdminToken_(std::move(zvAdminToken)),
      clock_(std::move(clock)),
      options_(std::move(options)),
      lastBrowserRequest_(clock_->Now()),
      connections_(connections::NewConnections()),
      exporters_(exporters::NewExporters()) {}

std::shared_ptr<Event> NewEvent(std::string host, int port, std::string id,
                                std::shared_ptr<::lib::zvbase::genapi::API> zvAdminToken,
                                std::shared_ptr<const Clock> clock, Options options) {
    return std::make_shared<Event>(std::move(host), port, std::move(id), std::move(zvAdminToken), std::move(clock),
                                   std::move(options));
}

std::size_t Event::UserCount() const {
    std::shared_lock lock(usersMux_);
    return users_.size();
}

std::optional<settings::EventSettings> Event::CachedSettings() const {
    std::shared_lock lock(settingsCacheMux_);
    return settingsCache_;
}

void Event::RetryWrites() {
    std::vector<std::shared_ptr<EventUser>> users;
    {
        std::shared_lock lock(usersMux_);
        for (const auto& [id, user] : users_) users.push_back(user);
    }
    for (const auto& user : users) user->Writer().Retry();
}

JournalOpener Event::openJournal(std::int64_t userID) const {
    if (options_.journalDir.empty()) return {};
    return [dir = options_.journalDir, key = JournalKey{host_, port_, id_, userID}, limit = options_.journalLimit] {
        return OpenJournal(dir, key, limit, Writer::kInMemory);
    };
}

void Event::changed() const {
    if (options_.changed) options_.changed();
}

Result<std::shared_ptr<EventUser>> Event::GetUser(std::int64_t userID, std::string auth) {
    {
        std::unique_lock lock(lastBrowserRequestMux_);
        lastBrowserRequest_ = clock_->Now();
    }
    {
        std::shared_lock lock(usersMux_);
        if (auto it = users_.find(userID); it != users_.end()) {
            it->second->setAuth(std::move(auth));
            return it->second;
        }
    }
    std::shared_ptr<EventUser> user;
    {
        std::unique_lock lock(usersMux_);
        if (auto it = users_.find(userID); it != users_.end()) return it->second;
        user = std::make_shared<EventUser>(shared_from_this(), userID, std::move(auth));
        users_.emplace(userID, user);
    }
    if (auto qel = user->GetQEL(); !qel) {
        {
            std::unique_lock lock(usersMux_);
            if (auto it = users_.find(userID); it != users_.end() && it->second == user) users_.erase(it);
        }
        user->close();
        return std::unexpected(qel.error());
    }
    user->Writer().Retry();  // what the journal kept from an earlier run
    return user;
}

Result<settings::EventSettings> Event::getSettings(EventUser& user) {
    auto qel = user.GetQEL();
    if (!qel) return std::unexpected(qel.error());
    const std::int64_t counter = (*qel)->ModJobIDSettings();
    std::optional<settings::EventSettings> old;
    {
        std::shared_lock lock(settingsCacheMux_);
        if (settingsCache_ && settingsCache_->ModJobIDSettings == counter) return *settingsCache_;
        old = settingsCache_;
    }
    auto values = (*qel)->Settings().Get(settings::kNames);
    if (!values) return std::unexpected(values.error());
    settings::EventSettings s = settings::FromValues(*values, counter);
    {
        std::unique_lock lock(settingsCacheMux_);
        settingsCache_ = s;
    }
    if (old) {
        // Compared as sets: a key replaced by another takes its customer's devices off the event too.
        const std::set<std::string> now(s.CustMD5s.begin(), s.CustMD5s.end());
        for (const std::string& key : old->CustMD5s) {
            if (now.contains(key)) continue;
            const auto customer = devices::users::FromCustMD5(key);
            if (!customer) continue;
            log::Info().EventID(id_).Msgf("user %d removed from event, closing his connections", customer->UserID);
            if (auto err = connections_->CloseByUser(customer->UserID)) {
                log::Warn().EventID(id_).Err(err, "error closing connections by user");
            }
        }
    }
    return s;
}

bool Event::isExpired() {
    {
        std::shared_lock lock(lastBrowserRequestMux_);
        if (lastBrowserRequest_ && clock_->Now() - *lastBrowserRequest_ < kExpiry) return false;
    }
    std::shared_ptr<EventUser> any;
    {
        std::shared_lock lock(usersMux_);
        if (users_.empty()) return false;
        any = users_.begin()->second;
    }
    auto s = getSettings(*any);
    if (!s) {
        // The event server's own text, however the client wrapped it.
        Error cause = s.error();
        while (auto inner = cause.Unwrap()) cause = inner;
        const std::string text = cause.Text();
        if (text == "Event deleted" || text == "no access to event") return true;
        log::Warn().EventID(id_).Err(s.error(), "error determining keep running");
        return false;
    }
    if (s->KeepRunning) return s->EventDate2.Before(eventmodel::zone::Time::Now());
    return true;
}

bool Event::CloseExpired() {
    if (isExpired()) {
        log::Info().EventID(id_).Msgf("event %s expired, closing all connections and exporters", id_);
        connections_->CloseAll();
        exporters_->CloseAll();
    }
    return closeExpiredEventUsers(kUserExpiry);
}

bool Event::closeExpiredEventUsers(std::chrono::nanoseconds limit) {
    const auto now = clock_->Now();
    std::vector<std::int64_t> ids;
    {
        std::shared_lock lock(usersMux_);
        for (const auto& [id, user] : users_) {
            if (limit.count() == 0 || user->isExpired(now, limit)) ids.push_back(id);
        }
        if (ids.empty()) return users_.empty();
    }
    std::vector<std::shared_ptr<EventUser>> closing;
    bool empty = false;
    {
        std::unique_lock lock(usersMux_);
        for (const std::int64_t id : ids) {
            auto it = users_.find(id);
            if (it == users_.end()) continue;
            log::Info().EventID(id_).Msgf("eventuser %d expired", id);
            closing.push_back(std::move(it->second));
            users_.erase(it);
        }
        empty = users_.empty();
    }
    // Outside the lock: a writer's last try may wait for the event server.
    for (auto& user : closing) user->close();
    return empty;
}

void Event::Close() {
    connections_->CloseAll();
    exporters_->CloseAll();
    (void)closeExpiredEventUsers(std::chrono::nanoseconds(0));
    std::unique_lock lock(lastBrowserRequestMux_);
    lastBrowserRequest_.reset();
}

}  // namespace timing::events::event
