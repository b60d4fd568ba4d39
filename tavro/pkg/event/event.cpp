#include "tavro/pkg/event/event.h"

#include <time.h>

#include <charconv>
#include <filesystem>
#include <stdexcept>

#include "lib/helpers/pool/growing.h"
#include "lib/log/log.h"
#include "lib/zvbase/settings.h"
#include "tavro/pkg/event/certificates/certificates.h"
#include "tavro/pkg/event/certificatesets/certificatesets.h"
#include "tavro/pkg/event/emailtemplates/emailtemplates.h"
#include "tavro/pkg/event/invoices/invoices.h"
#include "tavro/pkg/event/kiosks/kiosks.h"
#include "tavro/pkg/event/labels/labels.h"
#include "tavro/pkg/event/lists/lists.h"
#include "tavro/pkg/event/newfile/newfile.h"
#include "tavro/pkg/event/pictures/pictures.h"
#include "tavro/pkg/event/presenters/presenters.h"
#include "tavro/pkg/event/registrations/registrations.h"
#include "tavro/pkg/event/settingspdf/settingspdf.h"
#include "tavro/pkg/event/simpleapi/simpleapi.h"
#include "tavro/pkg/event/statistics/statistics.h"
#include "tavro/pkg/event/websites/websites.h"

namespace tavro::event {

namespace errors = lib::log::errors;
namespace log = lib::log;
using std::chrono::system_clock;

namespace {

std::int64_t ticks(system_clock::time_point t) { return t.time_since_epoch().count(); }

// Event IDs below this number were given out by versions whose documents had other layouts.
constexpr std::int64_t kFirstNewEventID = 226650;

}  // namespace

// One attached client and whether its loss was handled: the disconnect callback and the check after
// wiring may both see it go.
// The connection owns the client (retired_); the link only names it, so that nothing the receiver
// task holds can end the client under it.
struct EventConn::Link {
    lib::qelbase::qelclient::QELClient* client = nullptr;
    std::atomic<bool> lost{false};
};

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

const Error& ErrFileNotOpen() {
    static const Error err = errors::New("file not open", errors::ErrNo{400});
    return err;
}

bool CompatibilityMode(std::string_view eventID) {
    std::string_view digits = eventID;
    if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
    if (digits.empty()) return false;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
    }
    // from_chars takes "-" but not "+"; the digits decide whether it fits.
    std::int64_t n = 0;
    const char* first = eventID.starts_with('+') ? eventID.data() + 1 : eventID.data();
    const auto [end, ec] = std::from_chars(first, eventID.data() + eventID.size(), n);
    return ec == std::errc() && end == eventID.data() + eventID.size() && n < kFirstNewEventID;
}

Result<QELClientPtr> NewQELClientWithLogin(const std::string& server, int port, const std::string& authorization,
                                           const std::string& lang, std::function<void()> onDisconnect) {
    // No server given (the -vqel setting is empty by default): nothing is looked up or dialled.
    if (server.empty())
        return std::unexpected(errors::New("online event server not configured (-vqel)", errors::ErrNo{503}));
    auto client = lib::qelbase::qelclient::NewQELClient();
    client->SetOnDisconnect(std::move(onDisconnect));
    if (auto err = client->Connect(server, port, 0)) {
        (void)client->Close();
        return std::unexpected(err);
    }
    if (auto err = client->LoginAuthToken(authorization, lang)) {
        (void)client->Close();
        return std::unexpected(errors::Wrap(err, errors::Msg{"login failed"}));
    }
    return client;
}

FileOpener LocalEventServerOpener() {
    return [](const std::string& path, bool newFile) -> Result<OpenedFile> {
        auto client = lib::qelbase::qelclient::NewQELClient();
        if (const int port = lib::zvbase::Current().LocalEventServerPort; port != 0)
            client->SetAutoStart({.Port = port});
        auto started = newFile ? client->StartConnectNew(path, true) : client->StartConnectOpen(path);
        if (!started) {
            (void)client->Close();
            return std::unexpected(started.error());
        }
        return OpenedFile{started->EventID, std::move(client), started->PID, started->Process};
    };
}

FileReopener LocalEventServerReopener() {
    return [](const std::string& path) -> Result<QELClientPtr> {
        auto client = lib::qelbase::qelclient::NewQELClient();
        const int port = lib::zvbase::Current().LocalEventServerPort;
        client->SetAutoStart({.Port = port != 0 ? port : lib::qelbase::job::kDefaultPort, .Start = false});
        if (auto opened = client->StartConnectOpen(path); !opened) {
            (void)client->Close();
            return std::unexpected(opened.error());
        }
        return client;
    };
}

const Error& ErrEventServerNotReachable() {
    static const Error err = errors::New("event server not reachable", errors::ErrNo{503});
    return err;
}

EventConn::EventConn(std::string eventID, std::string dataPath, std::string connName, std::string fileName, Clock clock,
                     Dialer dialer)
    : lastUse_(0),
      clock_(clock ? std::move(clock) : SystemClock()),
      eventID_(std::move(eventID)),
      dataPath_(std::move(dataPath)),
      connName_(std::move(connName)),
      fileName_(std::move(fileName)),
      dialer_(dialer ? std::move(dialer) : Dialer(NewQELClientWithLogin)),
      compatibilityMode_(event::CompatibilityMode(eventID_)),
      openSince_(clock_()) {
    lastUse_.store(ticks(openSince_));
}

EventConn::~EventConn() {
    // The clients' disconnect callbacks hold no reference to the connection: nothing calls back now.
    if (link_) (void)link_->client->Close();
}

lib::qelbase::qelclient::QELClient& EventConn::Client() const {
    auto* c = last_.load(std::memory_order_acquire);
    if (c == nullptr) throw std::logic_error("event connection " + eventID_ + " was never connected");
    return *c;
}

void EventConn::touch() {
    // Requests of many tasks on one connection: the word is rewritten only when it moved by a millisecond.
    const std::int64_t now = ticks(clock_());
    if (now - lastUse_.load(std::memory_order_relaxed) >=
        std::chrono::nanoseconds(std::chrono::milliseconds(1)).count()) {
        lastUse_.store(now, std::memory_order_relaxed);
    }
}

system_clock::time_point EventConn::LastUse() const {
    return system_clock::time_point(system_clock::duration(lastUse_.load(std::memory_order_relaxed)));
}

void EventConn::retire() {
    const auto keep = [this](std::shared_ptr<const void> p) {
        if (p) retired_.push_back(std::move(p));
    };
    keep(Pictures.Load());
    keep(Certificates.Load());
    keep(CertificateSets.Load());
    keep(Lists.Load());
    keep(Registrations.Load());
    keep(Websites.Load());
    keep(Statistics.Load());
    keep(Labels.Load());
    keep(Invoices.Load());
    keep(EmailTemplates.Load());
    keep(Kiosks.Load());
    keep(Presenters.Load());
    keep(NewFile.Load());
    keep(SettingsPDF.Load());
    keep(SimpleAPI.Load());
}

void EventConn::init(QELClientPtr client) {
    retire();
    retired_.push_back(client);
    client->SetConnName(connName_);
    auto link = std::make_shared<Link>();
    link->client = client.get();
    // The callback runs on the client's receiver task: it only logs and hands the closing to a task of
    // its own, so the receiver never waits for the open lock nor ends the connection itself.
    client->SetOnDisconnect([self = weak_from_this(), link, id = eventID_] { lost(self, link, id); });

    // The features in the order they need each other.
    auto pics =
        std::make_shared<pictures::Command>(client, pictures::Options{.dataPath = dataPath_, .eventID = eventID_});
    Pictures = pics;
    auto certs = std::make_shared<certificates::Command>(
        client, pics, certificates::Options{.compatibilityMode = compatibilityMode_});
    Certificates = certs;
    auto sets = std::make_shared<certificatesets::Command>(client, pics, certs);
    CertificateSets = sets;
    Labels = std::make_shared<labels::Command>(client, pics, certs);
    auto invs = std::make_shared<invoices::Command>(client, pics);
    Invoices = invs;
    auto mails = std::make_shared<emailtemplates::Command>(client, eventID_, pics, certs, invs);
    EmailTemplates = mails;
    // The loaders keep the pictures and layouts alive for as long as the lists may use them.
    auto outputs = std::make_shared<lists::Command>(
        client, eventID_, [pics, load = pics->Loader()](const std::string& name) { return load(name); },
        [certs](const std::string& name) { return certs->Get(name); });
    Lists = outputs;
    auto forms = std::make_shared<registrations::Command>(client);  // with its components
    Registrations = forms;
    auto sites = std::make_shared<websites::Command>(client, forms, eventID_);
    Websites = sites;
    SimpleAPI = std::make_shared<simpleapi::Command>(client);
    Kiosks = std::make_shared<kiosks::Command>(client);
    Statistics = std::make_shared<statistics::Command>(
        client, eventID_, Lists.Load(), [pics, load = pics->Loader()](const std::string& name) { return load(name); },
        Websites.Load());
    SettingsPDF = std::make_shared<settingspdf::Command>(
        client, eventID_, Lists.Load(), [pics, load = pics->Loader()](const std::string& name) { return load(name); });
    Presenters =
        std::make_shared<presenters::Command>(client, Lists.Load(), Statistics.Load(), eventID_, nullptr, certs);
    NewFile = std::make_shared<newfile::Command>(client, outputs, certs, sets, forms, mails, sites);

    link_ = link;
    last_.store(client.get(), std::memory_order_release);
    client_.store(client, std::memory_order_release);
    hasClient_.store(true, std::memory_order_release);
    // Gone before the callback was set: nobody else will tell.
    if (!client->Connected()) lost(weak_from_this(), link, eventID_);
}

void EventConn::lost(std::weak_ptr<EventConn> self, const std::shared_ptr<Link>& link, const std::string& eventID) {
    if (link->lost.exchange(true)) return;
    log::Warn().EventID(eventID).Msg("QEL disconnected");
    lib::helpers::pool::GrowingPool::Default().Post([self = std::move(self), link] {
        const auto conn = self.lock();
        if (!conn) return;
        std::lock_guard l(conn->openM_);
        if (conn->link_ != link) return;  // closed, or another client took its place meanwhile
        conn->hasClient_.store(false, std::memory_order_release);
        conn->client_.store(nullptr, std::memory_order_release);
        conn->link_.reset();
        (void)link->client->Close();
    });
}

Error EventConn::Open(const std::string& server, int port, const std::string& userName,
                      const std::string& authorization) {
    touch();
    // A request for a connected event takes no lock.
    if (Connected()) return {};
    std::lock_guard l(openM_);
    if (link_) return {};
    if (!fileName_.empty()) return reopen();  // a local file is opened again by its path, never dialled
    auto client = dialer_(server, port, authorization, "", [] {});
    if (!client) return client.error();
    (*client)->SetUserName(userName);
    if (auto err = (*client)->FileOpenByEventID(eventID_)) {
        (void)(*client)->Close();
        return err;
    }
    init(std::move(*client));
    return {};
}

bool EventConn::Reopenable() const {
    if (!reopener_ || fileName_.empty()) return false;
    std::error_code ec;
    return fileName_.starts_with("\\\\") || std::filesystem::exists(fileName_, ec) || ec;
}

Error EventConn::reopen() {
    if (!reopener_) return ErrFileNotOpen();
    auto client = reopener_(fileName_);
    if (!client) {
        if (errors::No(client.error()) == 503) return ErrEventServerNotReachable();
        if (!Reopenable()) {
            log::Warn().EventID(eventID_).Err(client.error(), "event file " + fileName_ + " is gone");
            return ErrFileNotOpen();
        }
        return client.error();
    }
    init(std::move(*client));
    log::Info().EventID(eventID_).Msg("event server answers again: event file " + fileName_ + " opened again");
    return {};
}

int EventConn::CheckEvent() {
    // The check may wait a minute: it takes no lock, so requests and closing go on meanwhile.
    const auto client = QELClient();
    if (!client) return 1;
    auto r = client->ExecCommandWithTimeout(16, 4, {}, {}, std::chrono::seconds(60));
    return r && r->Result == 1 ? 2 : 1;
}

Error EventConn::Close() {
    std::shared_ptr<Link> gone;
    {
        std::lock_guard l(openM_);
        gone = std::move(link_);
        hasClient_.store(false, std::memory_order_release);
        client_.store(nullptr, std::memory_order_release);
    }
    if (!gone) return {};
    gone->lost.store(true);  // a Close is no loss
    return gone->client->Close();
}

bool EventConn::IsExpired(std::chrono::nanoseconds maxIdle) const {
    if (InUse() > 0) return false;
    if (clock_() - LastUse() < maxIdle) return false;
    const auto client = QELClient();
    if (!client) return true;
    if (maxIdle > std::chrono::nanoseconds::zero() && client->Triggers() && client->Triggers()->Count() > 0)
        return false;
    if (client->JobsRunning() > 0) {
        log::Warn().EventID(eventID_).Msg("EventConn: useCounter 0, but jobs running");
        return false;
    }
    return true;
}

void EventConn::SetUserName(const std::string& name) {
    if (const auto c = QELClient()) c->SetUserName(name);
}

void EventConn::SetConnName(const std::string& name) {
    if (const auto c = QELClient()) c->SetConnName(name);
}

std::string EventConn::EventName() const {
    const auto c = QELClient();
    if (!c) return {};
    auto v = c->Settings().GetValue("EventName");
    if (!v) return {};
    return eventmodel::variant::ToString(*v);
}

std::shared_ptr<EventConn> NewEventConn(std::string eventID, std::string dataPath, std::string connName, Clock clock,
                                        Dialer dialer) {
    log::Info().EventID(eventID).Msg("Creating new eventConn for " + eventID);
    return std::make_shared<EventConn>(std::move(eventID), std::move(dataPath), std::move(connName), "",
                                       std::move(clock), std::move(dialer));
}

Result<std::shared_ptr<EventConn>> NewEventConnFromFile(const std::string& fileName, const std::string& dataPath,
                                                        bool createNew, const FileOpener& opener, Clock clock,
                                                        FileReopener reopener) {
    auto opened = opener(fileName, createNew);
    if (!opened) return std::unexpected(opened.error());
    auto conn = std::make_shared<EventConn>(opened->eventID, dataPath, std::string(kConnName), fileName,
                                            std::move(clock), nullptr);
    conn->qelProcessID_ = opened->pid;
    conn->qelProcess_ = std::move(opened->process);
    conn->reopener_ = std::move(reopener);
    if (opened->client) {
        std::lock_guard l(conn->openM_);
        conn->init(std::move(opened->client));
    }
    return conn;
}

}  // namespace tavro::event
