#include "tavro/cmd/tavro/startup.h"

#include <csignal>

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <thread>

#include "lib/zvbase/payapi/payapi.h"
#include "lib/zvbase/settings.h"
#include "pdfcraft/pdf/pdf.h"
#include "lib/helpers/heaptrim/heaptrim.h"
#include "lib/helpers/quitsignals/quitsignals.h"
#include "lib/helpers/resources/resources.h"
#include "lib/information/information.h"
#include "lib/log/log.h"
#include "lib/version/version.h"
#include "lib/zvweb/accesskey/accesskey.h"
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
        log::Error().Err(key.error(), "error reading the organiser access key: other computers cannot work as organiser");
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

Listeners BindFirst(std::span<const int> ports, std::span<const std::string> addresses, const httpserver::Handler& handler,
                    httpserver::Options limits) {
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
    while (!s.ChipPositions.Address.empty() && s.ChipPositions.Address.back() == '/') s.ChipPositions.Address.pop_back();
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

int Run(int argc, char** argv) {
    // Before the first large block is freed: glibc would otherwise let each thread's arena keep up to
    // 64 MiB after an import or a document, which its trim never returns.
    (void)lib::helpers::heaptrim::FixThresholds();
    // Before any thread exists, so that every thread inherits the mask and only the reader takes them.
    const sigset_t signals = quitsignals::BlockQuitSignals();
    // Never destroyed: the signal reader may still hand it a signal while the process ends.
    static auto* const quitChannel = new lib::helpers::channel::Channel<int>(1);
    auto& quit = *quitChannel;

    // 1. Options.
    auto parsed = parseFlags(argc, argv, ::getenv, defaultWorkDir());
    if (!parsed) {
        std::fputs((parsed.error().Text() + "\n").c_str(), stderr);
        return 2;
    }
    const options& o = parsed->opts;
    const bool local = !o.DatabaseMode();
    applyOptions(o);

    // 2. Build information.
    const BuildInfo build = validateVersionInfo(CompiledBuildInfo());

    // 3. Resources and the per-user data folder.
    if (auto r = resources::Init(o.workDir, "TAVRO"); !r) log::Error().Err(r.error(), "error initializing resources");

    // 4. Data path.
    std::string dataPath = resources::DynamicDir();
    {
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
            dataPath = dir.string();
        }
    }

    Cleanups cleanups;
    // 5. Logging.
    Logging logging = setupLogging(o, build.Version);
    if (logging.crashLog >= 0) cleanups.Add([&logging] { logging.CloseCrashLog(); });

    // 6. Working folder.
    {
        std::string dir = o.workDir;
        if (dir.empty()) {
            std::error_code ec;
            const fs::path self = fs::read_symlink("/proc/self/exe", ec);
            if (ec) log::Error().Err(lib::log::errors::FromErrno(ec.value(), "/proc/self/exe"), "error getting executable path");
            dir = ec ? "." : self.parent_path().string();
        }
        if (::chdir(dir.c_str()) != 0) log::Error().Err(lib::log::errors::FromErrno(errno, dir), "provided working directory not found");
    }

    // 7. Local fonts.
    event::gen::localfonts::Start();
    if (!o.fontDir.empty()) event::gen::localfonts::StartOnline(o.fontDir, o.instance);

    // 8. The running instance of this data folder is the one that holds its lock (local mode). A start
    //    without a port option beside it hands the files over, waits until they are opened and ends;
    //    one with a port option serves beside it, without receiving hand-overs.
    InstanceLock instance;
    if (local) {
        auto taken = InstanceLock::Take();
        if (taken) {
            instance = std::move(*taken);
        } else {
            log::Error().Err(taken.error(), "error locking the data folder: no hand-over of files from later starts");
        }
        if (taken && !instance.Held() && o.port == 0) {
            log::Warn().Msg("TAVRO already running. Will forward event(s), if provided.");
            const auto r = forwardEventOpen(parsed->positional);
            if (!r) log::Error().Err(r.error(), "error forwarding event(s)");
            cleanups.Run();
            return r ? 0 : 1;
        }
    }

    // 9. Reference data.
    if (!local) {
        if (auto r = lib::information::InitWithDB(
                {.host = o.dbServer, .user = o.dbUser, .password = o.dbPass, .database = "info"});
            !r) {
            log::Error().Err(r.error(), "error initializing information with db");
        }
    } else {
        if (auto r = resources::CopyNewFiles("*.csv"); !r) log::Panic().Err(r.error(), "error copying CSVs");
        if (auto r = lib::information::InitWithDir(resources::DynamicDir()); !r) {
            log::Error().Err(r.error(), "error initializing information with dir");
        }
    }

    // 10. Start message.
    const std::string versionText = VersionText(build);
    log::Info().Msgf("Zelvar Web Server started, Version %s, created at %s, instance %s", versionText,
                     build.BuildTime, o.instance);

    // 11. The last word of the shutdown; the reference data's saver stops and saves just before it.
    cleanups.Add([] {
        if (auto r = lib::information::Shutdown(); !r) log::Error().Err(r.error(), "error saving reference data");
        log::Info().Msg("Server shut down successfully.");
    });

    // 12. The port: bound now, served from step 18 on. Its connections cap comes from the descriptor limit.
    httpserver::RaiseDescriptorLimit();
    auto handler = std::make_shared<httpserver::Handler>();
    // Only the route table's WebSockets take the upgrade threads; the table is known from step 18 on.
    auto upgrades = std::make_shared<std::function<bool(std::string_view, std::string_view)>>();
    httpserver::Options limits = HTTPLimits(o);
    limits.upgradeRoute = [upgrades](std::string_view method, std::string_view path) { return *upgrades && (*upgrades)(method, path); };
    const bool servesOthers = !loopback(o.listen);
    if (servesOthers) log::Warn().Msgf("serving other computers on %s", o.listen);
    auto servers = findFreePort(o.port, ListenAddresses(o.listen),
                                [handler](httpserver::ResponseWriter& w, httpserver::Request& r) { (*handler)(w, r); },
                                std::move(limits));
    const int port = servers.front()->Port();

    // 13. The program's own database.
    std::shared_ptr<tavrodb::DB> db;
    if (!o.dbUser.empty()) {
        auto d = tavrodb::NewDB(o.dbServer, o.dbUser, o.dbPass, o.dbName);
        if (!d) log::Panic().Err(d.error(), "could not connect to tavro db");
        db = *d;
        cleanups.Add([db] { (void)db->Close(); });
    }

    // The payment service's key, read once: a key that is set but unreadable stops the start.
    if (auto err = lib::zvbase::payapi::LoadPublicKey()) log::Panic().Err(err, "error reading the payment service's key");

    // 14. The web server object.
    std::shared_ptr<accesskey::AccessKey> organiserKey;
    if (local) organiserKey = openAccessKey(dataPath, o.newAccessKey);
    webserver::Access access;
    if (servesOthers) access = othersAccess(o, organiserKey, port);
    std::unique_ptr<webserver::WebServer> ws =
        webserver::NewWebServer(o.vqel, o.vqelPort, dataPath, build.Version, db, o.adminUserAPIKey, o.translationDir,
                                o.crmSystemAPIKey, o.instance, access);
    cleanups.Add([&ws] {
        if (auto r = ws->Close(); !r) log::Error().Err(r.error(), "error closing web server");
    });
    ws->eventLimits = {.timeout = std::chrono::seconds(o.eventTimeout),
                       .longTimeout = std::chrono::seconds(o.eventLongTimeout),
                       .handlerThreads = o.httpThreads > 0 ? std::size_t(o.httpThreads) : httpserver::kDefaultHandlerThreads};

    // 15. The local session.
    std::shared_ptr<sessions::Session> localSession = ws->GetLocalSession();

    std::unique_ptr<LocalTiming> timing;
    if (local) {
        // 16. The hand-over poll; a poll in progress ends before the services it uses go.
        if (instance.Held()) {
            auto poll = startIPCService(localSession);
            cleanups.Add([poll] { poll->ShutDown(true); });
        }
        // 17. Local timing: its listeners, watch task and expiry task end and are joined at shutdown.
        // A file-size limit reached by a passing journal is a refused write ("disk full"), not the end.
        std::signal(SIGXFSZ, SIG_IGN);
        auto timingOptions = LocalTimingOptions::FromSettings(build.Version);
        timingOptions.organiserKey = organiserKey;
        timing = startLocalTiming(localSession, std::move(timingOptions));
        cleanups.Add([&timing] { timing->Stop(); });
    }

    // 18. Serve.
    *handler = ws->GetHandler();
    *upgrades = [web = ws.get()](std::string_view method, std::string_view path) { return web->Upgrades(method, path); };
    std::vector<std::jthread> serving;
    for (auto& server : servers) {
        serving.emplace_back([srv = server.get()] {
            if (auto r = srv->Run(); !r) log::Fatal().Err(r.error(), "webserver failed");
        });
    }
    // 19.
    log::Info().Msgf("Listening on port %d", port);

    // 20. Requests get 5 s to finish; then their connections close and their tasks are joined, before
    //     any service they use goes.
    cleanups.Add([&servers, &serving] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (auto& server : servers) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            (void)server->Shutdown(std::max(left, std::chrono::milliseconds(0)));
        }
        for (auto& server : servers) server->Close();
        for (auto& t : serving) {
            if (t.joinable()) t.join();
        }
        servers.clear();
    });

    // 21. Quit signals.
    quitsignals::ReadSignals(signals, quit);

    // 22. The window, until the application quits.
    const auto busy = [&localSession, &timing] {
        return (localSession && localSession->Pool() && localSession->Pool()->CountEventConns() > 0) ||
               (timing && timing->Events() && timing->Events()->ConnectionCount() > 0);
    };
    lib::version::ProductInfo product{.Name = gui::kDevProduct.Name, .Channel = "", .Tag = {}, .Hash = build.Hash};
    if (auto tag = lib::version::NewTag(build.Major + "." + build.Minor + "." + build.Patch + "." + build.Build)) product.Tag = *tag;
    gui::tavroWindow window({.files = parsed->positional,
                             .listen = o.listen,
                             .accessKey = organiserKey ? std::function<std::string()>([organiserKey] { return organiserKey->Key(); })
                                                       : std::function<std::string()>(),
                             .renewAccessKey = organiserKey ? std::function<Result<void>()>([organiserKey] { return organiserKey->Renew(); })
                                                            : std::function<Result<void>()>(),
                             .siteHost = gui::DefaultSiteHost(),
                             .product = product,
                             .refused = timing ? std::function<std::vector<std::string>()>([&timing] { return linkRefusals(*timing->Events()); })
                                               : std::function<std::vector<std::string>()>()});
    if (auto r = window.Init(versionText, port, localSession, *ws, busy); !r) log::Error().Err(r.error(), "error starting GUI");
    window.RunGUI(quit);

    // 23.
    log::Info().Msg("Shutting down...");
    cleanups.Run();
    return 0;
}

}  // namespace tavro::cmd::tavro
