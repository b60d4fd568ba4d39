#include "tavro/cmd/tavro/startup.h"

#include <csignal>

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <thread>

#include "lib/helpers/heaptrim/heaptrim.h"
#include "lib/helpers/quitsignals/quitsignals.h"
#include "lib/helpers/resources/resources.h"
#include "lib/information/information.h"
#include "lib/log/log.h"
#include "lib/version/version.h"
#include "lib/zvbase/payapi/payapi.h"
#include "lib/zvbase/settings.h"
#include "lib/zvweb/accesskey/accesskey.h"
#include "pdfcraft/pdf/pdf.h"
#include "tavro/cmd/tavro/flags.h"
#include "tavro/cmd/tavro/handover.h"
#include "tavro/cmd/tavro/localtiming.h"
#include "tavro/cmd/tavro/logging.h"
#include "tavro/pkg/event/gen/localfonts/localfonts.h"
#include "tavro/pkg/gui/gui.h"
#include "tavro/pkg/tavrodb/tavrodb.h"
#include "tavro/pkg/webserver/webserver.h"
#include "tiff/tiff.h"

namespace tavro::cmd::tavro {

namespace fs = std::filesystem;
namespace log = lib::log;
namespace resources = lib::helpers::resources;
namespace quitsignals = lib::helpers::quitsignals;
namespace accesskey = lib::zvweb::accesskey;

namespace {

// The time as the development build shows its build time: date, time with nanoseconds, offset, zone
// and the monotonic reading.
std::string nowText() {
    const auto now = std::chrono::system_clock::now();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(ns / 1'000'000'000);
    std::tm tm{};
    ::localtime_r(&secs, &tm);
    char date[32], zone[16], offset[8];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &tm);
    std::strftime(offset, sizeof offset, "%z", &tm);
    std::strftime(zone, sizeof zone, "%Z", &tm);
    const double mono = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    char out[128];
    std::snprintf(out, sizeof out, "%s.%09lld %s %s m=+%.9f", date, static_cast<long long>(ns % 1'000'000'000), offset,
                  zone, mono);
    return out;
}

bool loopback(const std::string& address) {
    return address == "127.0.0.1" || address == "localhost" || address == "::1" || address.starts_with("127.");
}

bool wildcard(const std::string& address) { return address == "0.0.0.0" || address == "::" || address.empty(); }

// The organiser's access key of the data folder, made at the first start; none when it cannot be had
// (then only this computer works as the organiser).
std::shared_ptr<accesskey::AccessKey> openAccessKey(const std::string& dataPath, bool renew) {
    auto key = accesskey::Open((fs::path(dataPath) / accesskey::kFileName).string(), renew);
    if (!key) {
        log::Error().Err(key.error(),
                         "error reading the organiser access key: other computers cannot work as organiser");
        return nullptr;
    }
    if (renew) log::Info().Msg("new organiser access key made: the sessions of the old one have ended");
    return *key;
}

// Who may use the server from the site's network: this computer's names and addresses, and the
// holders of the organiser's key.
webserver::Access othersAccess(const options& o, const std::shared_ptr<accesskey::AccessKey>& key, int port) {
    webserver::Access access;
    auto names = webserver::security::SplitHostList(o.hosts);
    if (!wildcard(o.listen)) names.push_back(o.listen);
    access.ownHosts = webserver::security::OwnHosts::New({.names = std::move(names)});
    access.organiserKey = key;
    if (!key) return access;
    std::vector<std::string> hosts;
    if (!wildcard(o.listen)) {
        hosts.push_back(o.listen);
    } else {
        for (const std::string& a : access.ownHosts->Addresses()) {
            if (!a.starts_with('[') && !a.starts_with("127.") && !a.starts_with("169.254.")) hosts.push_back(a);
        }
    }
    // The key is a secret: the log names the link without it and where the key is kept; the window's
    // link bar shows the whole link to the user at the screen.
    for (const std::string& h : hosts) {
        std::string link = key->Link(h, port);
        link.resize(link.find("?key=") + 5);
        log::Info().Msg("organiser access from other computers: " + link + "<the key in data/" +
                        std::string(accesskey::kFileName) + " of the data folder>");
    }
    return access;
}

}  // namespace

BuildInfo validateVersionInfo(BuildInfo b) {
    if (b.Major.empty() || b.Minor.empty() || b.Patch.empty() || b.Build.empty()) {
        log::Warn().Msg("Missing LD FLAG Information, using dev build version information");
        b.Version = std::string(kDevVersion);
        b.Major = b.Minor = b.Patch = b.Build = "0";
        b.BuildTime = nowText();
        b.Hash = "dev";
    }
    return b;
}

std::string VersionText(const BuildInfo& b) {
    std::string out = b.Major + "." + b.Minor + "." + b.Patch;
    if (!b.Hash.empty()) out += " (" + b.Hash + ")";
    return out;
}

std::string defaultWorkDir() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        log::Fatal().Err(lib::log::errors::FromErrno(ec.value(), "/proc/self/exe"), "error getting executable path");
        return "";
    }
    const std::string dir = (self.parent_path() / ".." / "Resources").string();
    log::Info().Msgf("workdir: %s", dir);
    return dir;
}

std::vector<int> DefaultPorts() {
    std::vector<int> ports{80};
    for (int p = 4880; p <= 4999; ++p) ports.push_back(p);
    return ports;
}

std::vector<std::string> ListenAddresses(const std::string& listen) {
    if (loopback(listen) || listen == "0.0.0.0" || listen == "::" || listen.empty()) return {listen};
    return {listen, "127.0.0.1"};
}

Listeners BindFirst(std::span<const int> ports, std::span<const std::string> addresses,
                    const httpserver::Handler& handler, httpserver::Options limits) {
    limits.name = "webserver";
    for (int port : ports) {
        Listeners servers;
        limits.port = port;
        for (const std::string& address : addresses) {
            limits.address = address;
            auto srv = std::make_unique<httpserver::Server>(limits, handler);
            // The bind itself is the test: no other program can take the port between test and use.
            if (!srv->Listen()) break;
            servers.push_back(std::move(srv));
        }
        if (servers.size() == addresses.size()) return servers;
    }
    return {};
}

Listeners findFreePort(int port, std::span<const std::string> addresses, const httpserver::Handler& handler,
                       httpserver::Options limits) {
    if (port != 0) {
        const int one[] = {port};
        auto servers = BindFirst(one, addresses, handler, std::move(limits));
        if (servers.empty()) log::Panic().Msgf("Port %d used", port);
        return servers;
    }
    auto servers = BindFirst(DefaultPorts(), addresses, handler, std::move(limits));
    if (servers.empty()) log::Panic().Msg("No free port found");
    return servers;
}

void applyOptions(const options& o) {
    tiff::SetMaxPixels(o.maxPicturePixels);
    pdfcraft::pdf::SetMaxImagePixels(o.maxPicturePixels);
    lib::zvbase::Settings s = lib::zvbase::Current();
    s.ChipPositions.Address = o.chipPositionServer;
    while (!s.ChipPositions.Address.empty() && s.ChipPositions.Address.back() == '/')
        s.ChipPositions.Address.pop_back();
    s.FederationForm = o.useFederationForm;
    lib::zvbase::Set(std::move(s));
}

httpserver::Options HTTPLimits(const options& o) {
    httpserver::Options limits;
    limits.idleTimeout = std::chrono::seconds(o.httpIdleTimeout);
    limits.bodyTimeout = std::chrono::seconds(o.httpBodyTimeout);
    limits.maxConnections = o.httpMaxConns;
    limits.handlerThreads = std::size_t(o.httpThreads);
    // Routes lower it to their own caps; none takes more.
    limits.maxBodyBytes = webserver::kPictureBodyBytes;
    return limits;
}

void Cleanups::Run() {
    while (!steps_.empty()) {
        auto step = std::move(steps_.back());
        steps_.pop_back();
        step();
    }
}

namespace {

// One start of the program, step by step; what a step makes, the later ones and the clean-ups use.
// Members are declared in the order they are made: they go in the reverse order, after the clean-ups.
class Startup {
public:
    Startup(const options& o, std::vector<std::string> files, sigset_t signals,
            lib::helpers::channel::Channel<int>& quit)
        : o_(o), files_(std::move(files)), signals_(signals), quit_(quit), local_(!o.DatabaseMode()) {}

    // Runs the program until it quits; returns the exit code.
    int Run() {
        applyOptions(o_);
        build_ = validateVersionInfo(CompiledBuildInfo());
        if (auto r = resources::Init(o_.workDir, "TAVRO"); !r)
            log::Error().Err(r.error(), "error initializing resources");
        makeDataFolder();
        startLogging();
        enterWorkingFolder();
        startLocalFonts();
        if (const auto handedOver = takeInstance()) return *handedOver;
        loadReferenceData();
        announce();
        bindPort();
        openDatabase();
        makeWebServer();
        startLocalServices();
        serve();
        quitsignals::ReadSignals(signals_, quit_);
        runWindow();
        log::Info().Msg("Shutting down...");
        cleanups_.Run();
        return 0;
    }

private:
    // The folder "data" in the per-user data folder, only the user's; the data folder itself when it
    // cannot be made.
    void makeDataFolder() {
        dataPath_ = resources::DynamicDir();
        const fs::path dir = fs::path(resources::DynamicDir()) / "data";
        std::error_code ec;
        if (resources::DynamicDir().empty()) {
            ec = std::make_error_code(std::errc::no_such_file_or_directory);
        } else if (fs::create_directory(dir, ec) || (!ec && fs::is_directory(dir, ec))) {
            fs::permissions(dir, fs::perms::owner_all, ec);
        }
        if (ec) {
            log::Error().Err(lib::log::errors::FromErrno(ec.value(), dir.string()), "error creating data dir");
        } else {
            dataPath_ = dir.string();
        }
    }

    void startLogging() {
        logging_ = setupLogging(o_, build_.Version);
        if (logging_.crashLog >= 0) cleanups_.Add([this] { logging_.CloseCrashLog(); });
    }

    // The working folder option, else the folder of the executable.
    void enterWorkingFolder() {
        std::string dir = o_.workDir;
        if (dir.empty()) {
            std::error_code ec;
            const fs::path self = fs::read_symlink("/proc/self/exe", ec);
            if (ec)
                log::Error().Err(lib::log::errors::FromErrno(ec.value(), "/proc/self/exe"),
                                 "error getting executable path");
            dir = ec ? "." : self.parent_path().string();
        }
        if (::chdir(dir.c_str()) != 0)
            log::Error().Err(lib::log::errors::FromErrno(errno, dir), "provided working directory not found");
    }

    void startLocalFonts() {
        event::gen::localfonts::Start();
        if (!o_.fontDir.empty()) event::gen::localfonts::StartOnline(o_.fontDir, o_.instance);
    }

    // The running instance of this data folder is the one that holds its lock (local mode). A start
    // without a port option beside it hands the files over, waits until they are opened and ends
    // (returns its exit code); one with a port option serves beside it, without receiving hand-overs.
    std::optional<int> takeInstance() {
        if (!local_) return std::nullopt;
        auto taken = InstanceLock::Take();
        if (taken) {
            instance_ = std::move(*taken);
        } else {
            log::Error().Err(taken.error(), "error locking the data folder: no hand-over of files from later starts");
        }
        if (!taken || instance_.Held() || o_.port != 0) return std::nullopt;
        log::Warn().Msg("TAVRO already running. Will forward event(s), if provided.");
        const auto r = forwardEventOpen(files_);
        if (!r) log::Error().Err(r.error(), "error forwarding event(s)");
        cleanups_.Run();
        return r ? 0 : 1;
    }

    void loadReferenceData() {
        if (!local_) {
            if (auto r = lib::information::InitWithDB(
                    {.host = o_.dbServer, .user = o_.dbUser, .password = o_.dbPass, .database = "info"});
                !r) {
                log::Error().Err(r.error(), "error initializing information with db");
            }
            return;
        }
        if (auto r = resources::CopyNewFiles("*.csv"); !r) log::Panic().Err(r.error(), "error copying CSVs");
        // The country table is the install's own: a newer build's replaces the copy an older one left.
        if (auto r = resources::RefreshFile("Countries.csv"); !r)
            log::Error().Err(r.error(), "error refreshing countries");
        if (auto r = lib::information::InitWithDir(resources::DynamicDir()); !r) {
            log::Error().Err(r.error(), "error initializing information with dir");
        }
    }

    // The start message, and the last word of the shutdown; the reference data's saver stops and saves
    // just before it.
    void announce() {
        versionText_ = VersionText(build_);
        log::Info().Msgf("Zelvar Web Server started, Version %s, created at %s, instance %s", versionText_,
                         build_.BuildTime, o_.instance);
        cleanups_.Add([] {
            if (auto r = lib::information::Shutdown(); !r) log::Error().Err(r.error(), "error saving reference data");
            log::Info().Msg("Server shut down successfully.");
        });
    }

    // The port: bound now, served from serve() on. Its connections cap comes from the descriptor limit.
    void bindPort() {
        httpserver::RaiseDescriptorLimit();
        handler_ = std::make_shared<httpserver::Handler>();
        // Only the route table's WebSockets take the upgrade threads; the table is known once served.
        upgrades_ = std::make_shared<std::function<bool(std::string_view, std::string_view)>>();
        httpserver::Options limits = HTTPLimits(o_);
        limits.upgradeRoute = [upgrades = upgrades_](std::string_view method, std::string_view path) {
            return *upgrades && (*upgrades)(method, path);
        };
        servesOthers_ = !loopback(o_.listen);
        if (servesOthers_) log::Warn().Msgf("serving other computers on %s", o_.listen);
        servers_ = findFreePort(
            o_.port, ListenAddresses(o_.listen),
            [handler = handler_](httpserver::ResponseWriter& w, httpserver::Request& r) { (*handler)(w, r); },
            std::move(limits));
        port_ = servers_.front()->Port();
    }

    // The program's own database, and the payment service's key, read once: a key that is set but
    // unreadable stops the start.
    void openDatabase() {
        if (!o_.dbUser.empty()) {
            auto d = tavrodb::NewDB(o_.dbServer, o_.dbUser, o_.dbPass, o_.dbName);
            if (!d) log::Panic().Err(d.error(), "could not connect to tavro db");
            db_ = *d;
            cleanups_.Add([db = db_] { (void)db->Close(); });
        }
        if (auto err = lib::zvbase::payapi::LoadPublicKey())
            log::Panic().Err(err, "error reading the payment service's key");
    }

    void makeWebServer() {
        if (local_) organiserKey_ = openAccessKey(dataPath_, o_.newAccessKey);
        webserver::Access access;
        if (servesOthers_) access = othersAccess(o_, organiserKey_, port_);
        ws_ = webserver::NewWebServer(o_.vqel, o_.vqelPort, dataPath_, build_.Version, db_, o_.adminUserAPIKey,
                                      o_.translationDir, o_.crmSystemAPIKey, o_.instance, access);
        cleanups_.Add([this] {
            if (auto r = ws_->Close(); !r) log::Error().Err(r.error(), "error closing web server");
        });
        ws_->eventLimits = {
            .timeout = std::chrono::seconds(o_.eventTimeout),
            .longTimeout = std::chrono::seconds(o_.eventLongTimeout),
            .handlerThreads = o_.httpThreads > 0 ? std::size_t(o_.httpThreads) : httpserver::kDefaultHandlerThreads};
        localSession_ = ws_->GetLocalSession();
    }

    // Local mode: the hand-over poll (a poll in progress ends before the services it uses go) and local
    // timing, whose listeners, watch task and expiry task end and are joined at shutdown.
    void startLocalServices() {
        if (!local_) return;
        if (instance_.Held()) {
            auto poll = startIPCService(localSession_);
            cleanups_.Add([poll] { poll->ShutDown(true); });
        }
        // A file-size limit reached by a passing journal is a refused write ("disk full"), not the end.
        std::signal(SIGXFSZ, SIG_IGN);
        auto timingOptions = LocalTimingOptions::FromSettings(build_.Version);
        timingOptions.organiserKey = organiserKey_;
        timing_ = startLocalTiming(localSession_, std::move(timingOptions));
        cleanups_.Add([this] { timing_->Stop(); });
    }

    // Serves the bound port. At shutdown requests get 5 s to finish; then their connections close and
    // their tasks are joined, before any service they use goes.
    void serve() {
        *handler_ = ws_->GetHandler();
        *upgrades_ = [web = ws_.get()](std::string_view method, std::string_view path) {
            return web->Upgrades(method, path);
        };
        for (auto& server : servers_) {
            serving_.emplace_back([srv = server.get()] {
                if (auto r = srv->Run(); !r) log::Fatal().Err(r.error(), "webserver failed");
            });
        }
        log::Info().Msgf("Listening on port %d", port_);
        cleanups_.Add([this] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            for (auto& server : servers_) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                (void)server->Shutdown(std::max(left, std::chrono::milliseconds(0)));
            }
            for (auto& server : servers_) server->Close();
            for (auto& t : serving_) {
                if (t.joinable()) t.join();
            }
            servers_.clear();
        });
    }

    // The window, until the application quits.
    void runWindow() {
        const auto busy = [this] {
            return (localSession_ && localSession_->Pool() && localSession_->Pool()->CountEventConns() > 0) ||
                   (timing_ && timing_->Events() && timing_->Events()->ConnectionCount() > 0);
        };
        lib::version::ProductInfo product{.Name = gui::kDevProduct.Name, .Channel = "", .Tag = {}, .Hash = build_.Hash};
        if (auto tag =
                lib::version::NewTag(build_.Major + "." + build_.Minor + "." + build_.Patch + "." + build_.Build))
            product.Tag = *tag;
        auto key = organiserKey_;
        gui::tavroWindow window({.files = files_,
                                 .listen = o_.listen,
                                 .accessKey = key ? std::function<std::string()>([key] { return key->Key(); })
                                                  : std::function<std::string()>(),
                                 .renewAccessKey = key ? std::function<Result<void>()>([key] { return key->Renew(); })
                                                       : std::function<Result<void>()>(),
                                 .siteHost = gui::DefaultSiteHost(),
                                 .product = product,
                                 .refused = timing_ ? std::function<std::vector<std::string>()>([this] {
                                     auto shown = linkRefusals(*timing_->Events());
                                     for (auto& lost : timing_->Unrestored()) shown.push_back(std::move(lost));
                                     return shown;
                                 })
                                                    : std::function<std::vector<std::string>()>()});
        if (auto r = window.Init(versionText_, port_, localSession_, *ws_, busy); !r)
            log::Error().Err(r.error(), "error starting GUI");
        window.RunGUI(quit_);
    }

    const options& o_;
    const std::vector<std::string> files_;
    const sigset_t signals_;
    lib::helpers::channel::Channel<int>& quit_;
    const bool local_;
    BuildInfo build_;
    std::string dataPath_;
    Cleanups cleanups_;
    Logging logging_;
    InstanceLock instance_;
    std::string versionText_;
    std::shared_ptr<httpserver::Handler> handler_;
    std::shared_ptr<std::function<bool(std::string_view, std::string_view)>> upgrades_;
    bool servesOthers_ = false;
    Listeners servers_;
    int port_ = 0;
    std::shared_ptr<tavrodb::DB> db_;
    std::shared_ptr<accesskey::AccessKey> organiserKey_;
    std::unique_ptr<webserver::WebServer> ws_;
    std::shared_ptr<sessions::Session> localSession_;
    std::unique_ptr<LocalTiming> timing_;
    std::vector<std::jthread> serving_;
};

}  // namespace

int Run(int argc, char** argv) {
    // Before the first large block is freed: glibc would otherwise let each thread's arena keep up to
    // 64 MiB after an import or a document, which its trim never returns.
    (void)lib::helpers::heaptrim::FixThresholds();
    // Before any thread exists, so that every thread inherits the mask and only the reader takes them.
    const sigset_t signals = quitsignals::BlockQuitSignals();
    // Never destroyed: the signal reader may still hand it a signal while the process ends.
    static auto* const quitChannel = new lib::helpers::channel::Channel<int>(1);
    auto parsed = parseFlags(argc, argv, ::getenv, defaultWorkDir());
    if (!parsed) {
        std::fputs((parsed.error().Text() + "\n").c_str(), stderr);
        return 2;
    }
    Startup startup(parsed->opts, parsed->positional, signals, *quitChannel);
    return startup.Run();
}

}  // namespace tavro::cmd::tavro
