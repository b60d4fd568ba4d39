#include "tavro/cmd/tavro/localtiming.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "lib/helpers/dofrequently/dofrequently.h"
#include "lib/helpers/resources/resources.h"
#include "lib/log/log.h"
#include "lib/log/throttle.h"
#include "lib/zvbase/settings.h"
#include "lib/zvweb/httpserver/httpserver.h"
#include "tavro/cmd/tavro/hosts/hosts.h"
#include "timing/pkg/dbtiming/dbtiming.h"
#include "timing/pkg/devices/devices.h"
#include "timing/pkg/devices/watcher/watcher.h"
#include "timing/pkg/events/event/exporters/exporter/types/types.h"
#include "timing/pkg/webserver/webserver.h"

namespace tavro::cmd::tavro {

namespace errors = lib::log::errors;
namespace httpserver = lib::zvweb::httpserver;

namespace {

// The hosts entry points the timing host at this computer.
constexpr std::string_view kHostsAddress = "127.0.0.1";
constexpr std::string_view kDefaultEventHost = "localhost";
constexpr int kDefaultEventPort = 1023;

bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
    }
    return true;
}

class Running final : public LocalTiming {
public:
    Running(std::shared_ptr<sessions::Session> local, LocalTimingOptions options)
        : local_(std::move(local)), options_(std::move(options)) {}

    ~Running() override { Stop(); }

    void Start() {
        const std::string host = options_.timingHost;
        if (!host.empty()) {
            auto add =
                options_.addHostsEntry ? options_.addHostsEntry(kHostsAddress, host) : hosts::Add(kHostsAddress, host);
            if (!add) lib::log::Warn().Err(add.error(), "error settings hosts entry for " + host);
        }
        timing::events::event::exporters::exporter::types::AllowedSenders(
            {std::begin(kExporterKinds), std::end(kExporterKinds)});
        timing::events::event::Options eventOptions;
        if (!options_.stateDir.empty()) {
            // One process owns the saved links and the journals: a second one would take passings
            // into journals the first one empties.
            auto lock = timing::dbtiming::LockFolder(options_.stateDir);
            if (!lock) {
                lib::log::Error().Err(lock.error(), "timing service not started");
                events_ =
                    timing::events::NewEvents(nullptr, nullptr, lib::qelbase::qelclient::cache::SystemClock(), {});
                return;
            }
            folderLock_ = std::move(*lock);
            loadSaved();
            eventOptions = {.journalDir = journalDir(),
                            .journalLimit = options_.journalLimit,
                            .changed = [this] { save(); },
                            .exporterDir = options_.stateDir + "/exporters",
                            .savedNow = [this] { saveNow(); }};
        }
        events_ = timing::events::NewEvents(nullptr, nullptr, lib::qelbase::qelclient::cache::SystemClock(),
                                            std::move(eventOptions));
        auto devices = timing::devices::NewDevices(
            true, options_.deviceProxyHost + ":" + std::to_string(timing::devices::kProxyPort),
            {.watchers = timing::devices::watcher::Factory()});
        devices_ = devices;
        web_ = std::make_shared<timing::webserver::WebServer>(
            timing::webserver::api::API{
                .events = events_,
                .devices = std::move(devices),
                .defaultEventHost = std::string(kDefaultEventHost),
                // The event server the web server itself opens files on (1023 falls back to 10023).
                .defaultEventPort = lib::zvbase::Current().LocalEventServerPort != 0
                                        ? lib::zvbase::Current().LocalEventServerPort
                                        : kDefaultEventPort,
                .allowOtherHosts = true,
                .version = options_.version,
                .access = {.timingHost = options_.timingHost, .origins = options_.origins},
                .saveFolder = options_.saveFolder,
                .unrestored = [this](const std::string& host, int port,
                                     const std::string& eventID) { return unrestoredOf(host, port, eventID); },
                .forgetUnrestored = [this](
                                        const std::string& host, int port, const std::string& eventID,
                                        std::int64_t linkID) { return forgetUnrestored(host, port, eventID, linkID); },
                .savedLinksDamaged =
                    [this] {
                        std::lock_guard lock(pendingMux_);
                        return damagedNote_;
                    },
            },
            timing::webserver::Options{.certDomain = options_.certDomain, .organiserKey = options_.organiserKey});
        if (options_.listenAddress != kHostsAddress) {
            lib::log::Warn().Msgf("timing api serving other computers on %s", options_.listenAddress);
        }

        plain_ = std::make_unique<httpserver::Server>(
            httpserver::Options{.address = options_.listenAddress,
                                .port = options_.plainPort,
                                .maxBodyBytes = ::timing::webserver::api::kMaxDocumentBytes,  // routes lower it
                                .upgradeRoute = upgradeRoute(),
                                .name = "timing api"},
            web_->GetHandler(true));
        if (auto ok = plain_->Listen(); !ok) {
            lib::log::Warn().Err(ok.error(), "timing api not listening on port " + std::to_string(options_.plainPort));
            plain_.reset();
        } else {
            plainPort_ = plain_->Port();
            plainTask_ = std::thread([this] { serve(*plain_, plainPort_); });
        }

        tlsTask_ = std::thread([this] { startTLS(); });

        if (!options_.stateDir.empty())
            saver_ = std::jthread([this](std::stop_token stop) { runSaver(std::move(stop)); });
        if (!saved_.Registrations.value_or(std::vector<std::string>{}).empty()) {
            // Each registration probes its address, up to the connect limit: not on the start's way.
            registering_ = std::jthread([this](std::stop_token stop) {
                for (const std::string& ip : *saved_.Registrations) {
                    if (stop.stop_requested()) return;
                    if (auto err = devices_->Register(ip)) lib::log::Warn().Err(err, "saved device registration " + ip);
                }
            });
        }
        watch_ = lib::helpers::dofrequently::NewDoFrequently(
            [this] {
                watchLocalEvents(*local_, *events_);
                restoreSaved();
                restoreExporters();
            },
            options_.watchInterval);
    }

    const std::shared_ptr<timing::events::Events>& Events() const override { return events_; }
    int PlainPort() const override { return plainPort_; }
    int TLSPort() const override { return tlsPort_.load(); }
    bool TLSSettled() const override { return tlsSettled_.load(); }

    void Stop() override {
        std::call_once(stopped_, [this] {
            if (watch_) watch_->ShutDown(true);
            if (registering_.joinable()) {
                registering_.request_stop();
                registering_.join();
            }
            // What runs now is restored at the next start: the closing below is no user's close.
            saving_.store(false);
            if (saver_.joinable()) {
                saver_.request_stop();
                saver_.join();
            }
            {
                // Under the lock: a start waiting for its save sees saving_ off or gets the wake-up.
                std::lock_guard lock(saveMux_);
                saveDone_.notify_all();
            }
            {
                std::lock_guard lock(mu_);
                stopping_ = true;
                if (tls_) tls_->Close();
            }
            if (plain_) plain_->Close();
            if (tlsTask_.joinable()) tlsTask_.join();
            if (plainTask_.joinable()) plainTask_.join();
            tls_.reset();
            plain_.reset();
            if (events_) events_->ShutDown();
        });
    }

private:
    std::string journalDir() const { return options_.stateDir + "/journal"; }
    std::string savedFile() const { return options_.stateDir + "/links.json"; }

    void loadSaved() {
        timing::dbtiming::LoadReport report;
        auto saved = timing::dbtiming::LoadFile(savedFile(), &report);
        if (!saved) {
            // Not saved over either: what the file holds may still be restored by hand.
            lib::log::Error().Err(saved.error(), "saved device links not restored, and not saved while this runs");
        } else {
            if (!report.damagedAs.empty()) logDamaged(report, *saved);
            saved_ = std::move(*saved);
        }
        if (damagedNote_.empty() && saved_.Damaged && !saved_.Damaged->empty()) {
            // Found at an earlier start, and no device connected by hand since.
            damagedNote_ = saved_.Damaged->front();
            lib::log::Error().Msgf("%s; connect the devices of the event again", damagedNote_);
        }
        std::lock_guard lock(pendingMux_);
        lost_ = saved_.Unrestored.value_or(std::vector<timing::dbtiming::Connection>{});
        restoredAtStart_ = saved_.Connections.value_or(std::vector<timing::dbtiming::Connection>{});
        for (const auto& l : lost_) {
            // Found lost at an earlier start (those of this one are logged above): named at every start.
            if (std::any_of(report.lost.begin(), report.lost.end(), [&](const auto& r) { return sameLink(r, l); }))
                continue;
            lib::log::Warn().EventID(l.EventID).Msgf(
                "saved device link still not restored: connection %d to %s in event %s; connect the device again or "
                "stop the link",
                l.ConnID, l.DeviceID.empty() ? std::string("?") : l.DeviceID,
                l.EventID.empty() ? std::string("?") : l.EventID);
        }
        pending_ = saved_.Connections.value_or(std::vector<timing::dbtiming::Connection>{});
        pendingExporters_ = saved_.Exporters.value_or(std::vector<timing::dbtiming::Exporter>{});
        pendingJournals_ = timing::events::event::PendingJournals(journalDir());
        saving_.store(bool(saved));
    }

    // Says what a damaged file was rebuilt from, and keeps the links it lost for the devices answer and
    // the status bar.
    void logDamaged(const timing::dbtiming::LoadReport& report, const timing::dbtiming::Saved& saved) {
        const std::size_t links = saved.Connections ? saved.Connections->size() : 0;
        const std::size_t exporters = saved.Exporters ? saved.Exporters->size() : 0;
        if (report.fromPrevious > 0) {
            lib::log::Error().Msgf(
                "saved device links damaged: kept as %s, restoring %d links and %d exporters, %d records of them from "
                "the previous generation %s",
                report.damagedAs, links, exporters, report.fromPrevious, report.previous);
        } else {
            lib::log::Error().Msgf(
                "saved device links damaged: kept as %s, restoring the %d links and %d exporters that read",
                report.damagedAs, links, exporters);
        }
        if (!report.previousDamagedAs.empty()) {
            // Nothing of what neither generation holds can be restored: a person has to look.
            damagedNote_ = saved.Damaged && !saved.Damaged->empty() ? saved.Damaged->front() : report.damagedAs;
            lib::log::Error().Msgf("%s; restoring the %d links and %d exporters that read", damagedNote_, links,
                                   exporters);
        }
        if (report.resaved) lib::log::Error().Err(report.resaved, "restored device links not written back");
        for (const auto& l : report.lost) {
            lib::log::Error().EventID(l.EventID).Msgf(
                "saved device link not restored: connection %d to %s in event %s could not be read; connect the device "
                "again",
                l.ConnID, l.DeviceID.empty() ? std::string("?") : l.DeviceID,
                l.EventID.empty() ? std::string("?") : l.EventID);
        }
        std::lock_guard lock(pendingMux_);
        fromPrevious_ = report.previousLinks;
    }

    static bool sameLink(const timing::dbtiming::Connection& a, const timing::dbtiming::Connection& b) {
        return a.Host == b.Host && a.Port == b.Port && a.EventID == b.EventID && a.ConnID == b.ConnID &&
               a.DeviceID == b.DeviceID;
    }

    // Whether the device of an unrestored link is connected to its event again.
    bool connectedAgain(const timing::dbtiming::Connection& l) const {
        if (!events_ || l.DeviceID.empty()) return false;
        for (const auto& ev : events_->GetAll()) {
            if (ev->ID() == l.EventID && (l.Host.empty() || equalFold(ev->Host(), l.Host)) &&
                (l.Port == 0 || ev->Port() == l.Port) && ev->Connections()->HasDevice(l.DeviceID))
                return true;
        }
        return false;
    }

    // The saved links that could not be restored and whose device is not connected to their event again.
    std::vector<timing::dbtiming::Connection> stillLost() const {
        std::vector<timing::dbtiming::Connection> lost;
        {
            std::lock_guard lock(pendingMux_);
            lost = lost_;
        }
        std::erase_if(lost, [&](const auto& l) { return connectedAgain(l); });
        return lost;
    }

    // Removes the unrestored link of the event with that ID, and saves.
    bool forgetUnrestored(const std::string& host, int port, const std::string& eventID, std::int64_t linkID) {
        std::size_t gone = 0;
        {
            std::lock_guard lock(pendingMux_);
            gone = std::erase_if(lost_, [&](const auto& l) {
                return l.ConnID == linkID && l.EventID == eventID && (l.Host.empty() || equalFold(l.Host, host)) &&
                       (l.Port == 0 || l.Port == port);
            });
        }
        if (gone == 0) return false;
        lib::log::Info().EventID(eventID).Msgf("unrestored connection %d in event %s removed", linkID, eventID);
        saveNow();
        return true;
    }

public:
    std::vector<std::string> Unrestored() const override {
        std::vector<std::string> out;
        {
            std::lock_guard lock(pendingMux_);
            if (!damagedNote_.empty()) out.push_back(damagedNote_);
        }
        for (const auto& l : stillLost()) {
            out.push_back(l.DeviceID.empty() ? std::string("saved link not restored")
                                             : "saved link to " + l.DeviceID + " not restored");
        }
        return out;
    }

private:
    std::vector<timing::webserver::api::UnrestoredLink> unrestoredOf(const std::string& host, int port,
                                                                     const std::string& eventID) const {
        std::vector<timing::webserver::api::UnrestoredLink> out;
        for (const auto& l : stillLost()) {
            if (l.EventID == eventID && (l.Host.empty() || equalFold(l.Host, host)) && (l.Port == 0 || l.Port == port))
                out.push_back({.LinkID = l.ConnID, .DeviceID = l.DeviceID});
        }
        return out;
    }

    // Asks the saver for a save: it runs on a task of its own, since the writers and connection tasks
    // that ask may be waited for by a close that holds the registry.
    void save() {
        if (!saving_.load()) return;
        {
            std::lock_guard lock(saveMux_);
            saveWanted_ = true;
        }
        saveWake_.notify_one();
    }

    // Asks for a save and waits until one that began after the call is written (at most a few seconds:
    // the caller goes on unsaved rather than hang).
    void saveNow() {
        if (!saving_.load()) return;
        std::unique_lock lock(saveMux_);
        const std::uint64_t want = ++saveAsked_;
        saveWanted_ = true;
        saveWake_.notify_one();
        (void)saveDone_.wait_for(lock, std::chrono::seconds(5),
                                 [&] { return saveWritten_ >= want || !saving_.load(); });
    }

    void runSaver(std::stop_token stop) {
        for (;;) {
            std::uint64_t taken = 0;
            {
                std::unique_lock lock(saveMux_);
                if (!saveWake_.wait(lock, stop, [&] { return saveWanted_; })) return;
                saveWanted_ = false;
                taken = saveAsked_;
            }
            if (saving_.load()) writeSaved();
            {
                std::lock_guard lock(saveMux_);
                saveWritten_ = taken;
            }
            saveDone_.notify_all();
        }
    }

    // Writes the registrations and the links as they are now; links not restored yet are kept.
    void writeSaved() {
        timing::dbtiming::Saved s;
        s.Registrations = devices_ ? devices_->Registered() : std::vector<std::string>{};
        std::vector<timing::dbtiming::Connection> links;
        for (const auto& ev : events_->GetAll()) {
            for (const auto& c : ev->Connections()->GetAll()) links.push_back(c->State());
        }
        {
            std::lock_guard pl(pendingMux_);
            for (const auto& p : pending_) {
                const bool live = std::any_of(links.begin(), links.end(), [&](const timing::dbtiming::Connection& c) {
                    return timing::dbtiming::SameRecord(c, p);
                });
                if (!live) links.push_back(p);
            }
        }
        {
            // A link made by hand means a person has looked: the damage is named no more.
            std::lock_guard pl(pendingMux_);
            const bool byHand = std::any_of(links.begin(), links.end(), [&](const auto& l) {
                return std::none_of(restoredAtStart_.begin(), restoredAtStart_.end(),
                                    [&](const auto& r) { return timing::dbtiming::SameRecord(r, l); });
            });
            if (byHand && !damagedNote_.empty()) {
                lib::log::Info().Msgf("a device was connected again: %s is named no more", damagedNote_);
                damagedNote_.clear();
            }
            if (!damagedNote_.empty()) s.Damaged = std::vector<std::string>{damagedNote_};
        }
        s.Connections = std::move(links);
        {
            // A link connected again is named no more, here or at the next start.
            std::vector<timing::dbtiming::Connection> lost;
            {
                std::lock_guard pl(pendingMux_);
                lost = lost_;
            }
            std::erase_if(lost, [&](const auto& l) { return connectedAgain(l); });
            {
                std::lock_guard pl(pendingMux_);
                std::erase_if(lost_, [&](const auto& l) {
                    return std::none_of(lost.begin(), lost.end(), [&](const auto& k) { return sameLink(k, l); });
                });
            }
            if (!lost.empty()) s.Unrestored = std::move(lost);
        }
        std::vector<timing::dbtiming::Exporter> exporters;
        for (const auto& ev : events_->GetAll()) {
            for (const auto& e : ev->Exporters()->GetAll()) {
                if (!e->Stopped()) exporters.push_back(e->State());
            }
        }
        {
            std::lock_guard pl(pendingMux_);
            for (const auto& p : pendingExporters_) {
                if (!std::any_of(exporters.begin(), exporters.end(),
                                 [&](const auto& e) { return timing::dbtiming::SameRecord(e, p); })) {
                    exporters.push_back(p);
                }
            }
        }
        s.Exporters = std::move(exporters);
        if (auto r = timing::dbtiming::SaveFile(savedFile(), s); !r) {
            // A full disk fails every save, or one in a few: a line a minute says it.
            if (lib::log::OncePerMinute("device links not saved\n" + savedFile())) {
                lib::log::Error().Err(r.error(), "device links not saved (repeats are logged once a minute)");
            }
        }
    }

    // Whether the event of a saved link or journal can be fed now: a local event must be open.
    bool reachable(const std::string& host, const std::string& eventID) {
        if (!equalFold(host, kDefaultEventHost)) return true;
        return !local_->WithEventConn(eventID, "TAVRO", [](event::EventConn&) { return errors::Error{}; });
    }

    // One pass over what the last run left: journals are sent, links continue after their position.
    void restoreSaved() {
        std::vector<timing::dbtiming::Connection> links;
        std::vector<timing::events::event::JournalKey> journals;
        {
            std::lock_guard lock(pendingMux_);
            links = pending_;
            journals = pendingJournals_;
        }
        for (const auto& k : journals) {
            if (!reachable(k.Host, k.EventID)) continue;
            auto user = events_->Get(k.Host, int(k.Port), k.EventID)->GetUser(k.UserID, "");
            if (!user) continue;
            std::lock_guard lock(pendingMux_);
            std::erase(pendingJournals_, k);
        }
        for (const auto& link : links) {
            if (!reachable(link.Host, link.EventID)) continue;
            std::vector<timing::devices::users::Data> owners;
            if (!link.CustMD5.empty()) {
                if (auto u = timing::devices::users::FromCustMD5(link.CustMD5)) owners.push_back(std::move(*u));
            }
            auto device = devices_->Get(link.DeviceID, owners);
            if (!device) continue;  // not found again yet
            auto ev = events_->Get(link.Host, int(link.Port), link.EventID);
            auto user = ev->GetUser(0, "");
            if (!user) continue;
            bool done = bool(ev->Connections()->Get(link.ConnID));
            if (!done) {
                if (auto err = (*user)->RestoreConnection(link, *device)) {
                    lib::log::Warn().EventID(link.EventID).Err(err, "saved device link not restored yet");
                    continue;
                }
                bool previous = false;
                {
                    std::lock_guard lock(pendingMux_);
                    previous = std::any_of(
                        fromPrevious_.begin(), fromPrevious_.end(),
                        [&](const timing::dbtiming::Connection& p) { return timing::dbtiming::SameRecord(p, link); });
                }
                lib::log::Info()
                    .EventID(link.EventID)
                    .Msgf("connection %d to %s in event %s restored after passing %d of file %d%s", link.ConnID,
                          link.DeviceID, link.EventID, link.LastPassingNo, link.LastFileNo,
                          previous ? std::string(" (from the previous generation of the saved links)") : std::string());
            }
            std::lock_guard lock(pendingMux_);
            std::erase_if(pending_,
                          [&](const timing::dbtiming::Connection& p) { return timing::dbtiming::SameRecord(p, link); });
        }
    }

    // Starts the saved exporters whose event answers, each after the last raw data it had sent.
    void restoreExporters() {
        std::vector<timing::dbtiming::Exporter> exporters;
        {
            std::lock_guard lock(pendingMux_);
            exporters = pendingExporters_;
        }
        for (const auto& saved : exporters) {
            if (!reachable(saved.Host, saved.EventID)) continue;
            auto ev = events_->Get(saved.Host, int(saved.Port), saved.EventID);
            if (!ev->Exporters()->Get(saved.ExporterID)) {
                auto user = ev->GetUser(saved.UserID, "");
                if (!user) continue;
                if (auto err = (*user)->RestoreExporter(saved)) {
                    lib::log::Warn().EventID(saved.EventID).Err(err, "saved exporter not restored yet");
                    continue;
                }
                lib::log::Info()
                    .EventID(saved.EventID)
                    .Msgf("exporter %d in event %s restored after raw data %d", saved.ExporterID, saved.EventID,
                          saved.LastRawDataID);
            }
            std::lock_guard lock(pendingMux_);
            std::erase_if(pendingExporters_, [&](const auto& p) { return timing::dbtiming::SameRecord(p, saved); });
        }
    }

    // Only the timing API's WebSockets take the upgrade threads.
    std::function<bool(std::string_view, std::string_view)> upgradeRoute() const {
        return [web = web_](std::string_view method, std::string_view path) { return web->Upgrades(method, path); };
    }
    static void serve(httpserver::Server& srv, int port) {
        if (auto r = srv.Run(); !r)
            lib::log::Warn().Err(r.error(), "timing api stopped serving on port " + std::to_string(port));
    }

    void startTLS() {
        if (!options_.getCert && options_.certChainAddress.empty()) {
            // A setting not given is no failure: one line, no error.
            lib::log::Info().Msg("timing api without TLS: ZV_TIMING_CERT_CHAIN not configured");
            tlsSettled_ = true;
            return;
        }
        auto cert = options_.getCert ? options_.getCert(options_.certChainAddress)
                                     : timing::lib::zvcert::GetCert(options_.certChainAddress);
        if (!cert) {
            // Without a certificate the plain port serves alone.
            lib::log::Warn().Err(cert.error(), "timing api without TLS");
            tlsSettled_ = true;
            return;
        }
        auto srv = std::make_unique<httpserver::Server>(
            httpserver::Options{.address = options_.listenAddress,
                                .port = options_.tlsPort,
                                .maxBodyBytes = ::timing::webserver::api::kMaxDocumentBytes,
                                .upgradeRoute = upgradeRoute(),
                                .name = "timing api tls",
                                .tls = httpserver::TLS{cert->chainPEM, cert->keyPEM, {"http/1.1"}}},
            web_->GetHandler(true));
        if (auto ok = srv->Listen(); !ok) {
            lib::log::Warn().Err(ok.error(), "timing api not listening on port " + std::to_string(options_.tlsPort));
            tlsSettled_ = true;
            return;
        }
        {
            std::lock_guard lock(mu_);
            if (stopping_) {
                tlsSettled_ = true;
                return;
            }
            tls_ = std::move(srv);
        }
        tlsPort_ = tls_->Port();
        tlsSettled_ = true;
        serve(*tls_, tlsPort_);
    }

    std::shared_ptr<sessions::Session> local_;
    LocalTimingOptions options_;
    std::shared_ptr<timing::events::Events> events_;
    std::shared_ptr<timing::webserver::WebServer> web_;
    std::unique_ptr<httpserver::Server> plain_;
    std::unique_ptr<httpserver::Server> tls_;
    std::thread plainTask_, tlsTask_;
    std::shared_ptr<lib::helpers::dofrequently::DoFrequently> watch_;
    std::shared_ptr<timing::devices::Devices> devices_;
    timing::dbtiming::Saved saved_;
    mutable std::mutex pendingMux_;
    std::vector<timing::dbtiming::Connection> pending_;  // saved links not restored yet
    std::vector<timing::events::event::JournalKey> pendingJournals_;
    std::vector<timing::dbtiming::Exporter> pendingExporters_;  // saved exporters not restored yet
    std::vector<timing::dbtiming::Connection>
        lost_;  // saved links that could not be read, until connected again or removed
    // Set at the start when neither generation of the saved links read whole, at this start or an earlier
    // one; guarded by pendingMux_ once the start is done.
    std::string damagedNote_;
    std::vector<timing::dbtiming::Connection> restoredAtStart_;  // the links the saved file held
    std::vector<timing::dbtiming::Connection> fromPrevious_;     // saved links restored from the previous generation
    std::unique_ptr<timing::dbtiming::FolderLock> folderLock_;
    std::mutex saveMux_;
    std::condition_variable_any saveWake_;
    std::condition_variable_any saveDone_;
    bool saveWanted_ = false;
    std::uint64_t saveAsked_ = 0;    // saves asked for by a caller that waits
    std::uint64_t saveWritten_ = 0;  // of those, the last one written
    std::jthread saver_;
    std::atomic<bool> saving_{false};
    std::jthread registering_;
    int plainPort_ = 0;
    std::atomic<int> tlsPort_{0};
    std::atomic<bool> tlsSettled_{false};
    std::mutex mu_;
    bool stopping_ = false;
    std::once_flag stopped_;
};

}  // namespace

LocalTimingOptions LocalTimingOptions::FromSettings(std::string version) {
    const auto& s = lib::zvbase::Current();
    LocalTimingOptions o;
    o.version = std::move(version);
    o.timingHost = s.TimingHost;
    o.certChainAddress = s.TimingCertChain;
    o.deviceProxyHost = s.DeviceProxyHost;
    if (!s.TimingListen.empty()) o.listenAddress = s.TimingListen;
    for (std::size_t at = 0; at < s.TimingOrigins.size();) {
        const std::size_t comma = std::min(s.TimingOrigins.find(',', at), s.TimingOrigins.size());
        std::string origin = s.TimingOrigins.substr(at, comma - at);
        origin.erase(0, origin.find_first_not_of(' '));
        origin.erase(origin.find_last_not_of(' ') + 1);
        if (!origin.empty()) o.origins.push_back(std::move(origin));
        at = comma + 1;
    }
    o.saveFolder = s.TimingSaveFolder;
    o.plainPort = s.TimingPort;
    o.journalLimit = static_cast<std::size_t>(s.TimingJournalLimit);
    o.stateDir = lib::helpers::resources::DynamicDir() + "/timing";
    o.certDomain = s.TimingCertDomain;
    return o;
}

void watchLocalEvents(sessions::Session& local, timing::events::Events& events) {
    for (const auto& ev : events.GetAll()) {
        if (!equalFold(ev->Host(), kDefaultEventHost)) continue;
        const auto err = local.WithEventConn(ev->ID(), "TAVRO", [](event::EventConn&) { return errors::Error{}; });
        if (!err) {
            ev->RetryWrites();  // a writer waiting out the event server's absence goes now
            continue;
        }
        if (errors::Is(err, sessions::ErrFileNotOpen())) {
            events.CloseEvent(ev->Host(), ev->Port(), ev->ID());
            continue;
        }
        // An event server away (its file opened again when it answers) must not stop the devices: the
        // next pass asks again.
        lib::log::Warn().EventID(ev->ID()).Err(err, "timing event kept: its event connection failed");
    }
}

std::unique_ptr<LocalTiming> startLocalTiming(std::shared_ptr<sessions::Session> local, LocalTimingOptions options) {
    auto t = std::make_unique<Running>(std::move(local), std::move(options));
    t->Start();
    return t;
}

std::vector<std::string> linkRefusals(const timing::events::Events& events) {
    std::vector<std::string> out;
    for (const auto& [id, conns] : events.ConnectionsAll()) {
        for (const auto& c : conns) {
            out.push_back(c->Refused());
            // Taken fresh on every pass: the state clears once the drops age out of its window.
            if (c->Link().State == "unstable") out.push_back("link to " + c->DeviceName() + " unstable");
        }
    }
    return out;
}

}  // namespace tavro::cmd::tavro
