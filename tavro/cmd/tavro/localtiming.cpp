#include "tavro/cmd/tavro/localtiming.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "lib/helpers/dofrequently/dofrequently.h"
#include "lib/log/log.h"
#include "lib/zvbase/settings.h"
#include "lib/zvweb/httpserver/httpserver.h"
#include "tavro/cmd/tavro/hosts/hosts.h"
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
            auto add = options_.addHostsEntry ? options_.addHostsEntry(kHostsAddress, host)
                                              : hosts::Add(kHostsAddress, host);
            if (!add) lib::log::Warn().Err(add.error(), "error settings hosts entry for " + host);
        }
        timing::events::event::exporters::exporter::types::AllowedSenders({std::begin(kExporterKinds), std::end(kExporterKinds)});
        events_ = timing::events::NewEvents();
        auto devices = timing::devices::NewDevices(true, options_.deviceProxyHost + ":" + std::to_string(timing::devices::kProxyPort),
                                                   {.watchers = timing::devices::watcher::Factory()});
        web_ = std::make_shared<timing::webserver::WebServer>(
            timing::webserver::api::API{
                .events = events_,
                .devices = std::move(devices),
                .defaultEventHost = std::string(kDefaultEventHost),
                .defaultEventPort = kDefaultEventPort,
                .allowOtherHosts = true,
                .version = options_.version,
                .access = {.timingHost = options_.timingHost, .origins = options_.origins},
                .saveFolder = options_.saveFolder,
            },
            timing::webserver::Options{.certDomain = options_.certDomain, .organiserKey = options_.organiserKey});
        if (options_.listenAddress != kHostsAddress) {
            lib::log::Warn().Msgf("timing api serving other computers on %s", options_.listenAddress);
        }

        plain_ = std::make_unique<httpserver::Server>(
            httpserver::Options{.address = options_.listenAddress, .port = options_.plainPort, .name = "timing api"},
            web_->GetHandler(true));
        if (auto ok = plain_->Listen(); !ok) {
            lib::log::Warn().Err(ok.error(), "timing api not listening on port " + std::to_string(options_.plainPort));
            plain_.reset();
        } else {
            plainPort_ = plain_->Port();
            plainTask_ = std::thread([this] { serve(*plain_, plainPort_); });
        }

        tlsTask_ = std::thread([this] { startTLS(); });

        watch_ = lib::helpers::dofrequently::NewDoFrequently([this] { watchLocalEvents(*local_, *events_); },
                                                             options_.watchInterval);
    }

    const std::shared_ptr<timing::events::Events>& Events() const override { return events_; }
    int PlainPort() const override { return plainPort_; }
    int TLSPort() const override { return tlsPort_.load(); }
    bool TLSSettled() const override { return tlsSettled_.load(); }

    void Stop() override {
        std::call_once(stopped_, [this] {
            if (watch_) watch_->ShutDown(true);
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
    static void serve(httpserver::Server& srv, int port) {
        if (auto r = srv.Run(); !r) lib::log::Warn().Err(r.error(), "timing api stopped serving on port " + std::to_string(port));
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
    o.certDomain = s.TimingCertDomain;
    return o;
}

void watchLocalEvents(sessions::Session& local, timing::events::Events& events) {
    for (const auto& ev : events.GetAll()) {
        if (!equalFold(ev->Host(), kDefaultEventHost)) continue;
        const auto err = local.WithEventConn(ev->ID(), "TAVRO", [](event::EventConn&) { return errors::Error{}; });
        if (!err) continue;
        if (errors::Is(err, sessions::ErrFileNotOpen())) {
            events.CloseEvent(ev->Host(), ev->Port(), ev->ID());
            continue;
        }
        // A connection being re-dialled must not stop the devices: the next pass asks again.
        lib::log::Warn().EventID(ev->ID()).Err(err, "timing event kept: its event connection failed");
    }
}

std::unique_ptr<LocalTiming> startLocalTiming(std::shared_ptr<sessions::Session> local, LocalTimingOptions options) {
    auto t = std::make_unique<Running>(std::move(local), std::move(options));
    t->Start();
    return t;
}

}  // namespace tavro::cmd::tavro
