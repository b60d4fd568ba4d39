// QELServer2: the event server. Reads its options, sets up configuration and logging, starts the job
// server, the debug interface and the status line, runs the window until the application quits and
// then shuts down under a watchdog.
#include <cstdio>

#include "lib/helpers/channel/channel.h"
#include "lib/helpers/dofrequently/dofrequently.h"
#include "lib/helpers/heaptrim/heaptrim.h"
#include "lib/helpers/hugepages/hugepages.h"
#include "lib/helpers/quitsignals/quitsignals.h"
#include "lib/helpers/resources/resources.h"
#include "lib/log/log.h"
#include "lib/version/version.h"
#include "qelserver/cmd/qelserver2/setup.h"
#include "qelserver/pkg/events/events.h"
#include "qelserver/pkg/gui/gui.h"
#include "qelserver/pkg/server/config/config.h"
#include "qelserver/pkg/server/server.h"

int main(int argc, char** argv) {
    // An event's tables are built at once on open; on small pages their page faults cost more than the
    // building itself.
    lib::helpers::hugepages::RestartWithHugePageHeap(argv);
    // Before the first large job body is freed: glibc would otherwise keep the room of bodies up to
    // 32 MiB in the arenas of the threads that read and ran them.
    (void)lib::helpers::heaptrim::FixThresholds();
    namespace q = qelserver::cmd::qelserver2;
    namespace config = qelserver::server::config;
    auto options = q::ParseOptions(argc, argv);
    if (!options) {
        std::fputs((options.error().Text() + "\n").c_str(), stderr);
        return lib::log::errors::No(options.error()) == 0 ? 0 : 2;
    }
    // The quit signals reach only the one thread that waits for them.
    const sigset_t signals = lib::helpers::quitsignals::BlockQuitSignals();
    const q::BuildInfo build = q::ValidateVersionInfo(q::CompiledBuildInfo());
    q::Logging logging = q::Start(*options, build);

    // The live backups log in at their targets with this server's job key.
    qelserver::events::Registry registry(
        {.settingsDir = config::settingsDir, .commands = {.forwarding = {.jobKey = config::jobKey}}});
    const int debugPort = config::crmSystemAPIKey.empty() ? 0 : config::port + 10000;
    auto server =
        qelserver::server::NewServer({.port = config::port,
                                      .debugPort = debugPort,
                                      .address = config::listenAddress,
                                      .jobKey = config::jobKey,
                                      .fallbackPort = options->portGiven ? 0 : lib::qelbase::job::kFallbackPort,
                                      .dataDir = lib::helpers::resources::DynamicDir(),
                                      .maxFrameBody = options->jobMaxFrameMB << 20,
                                      .jobIdleTimeout = std::chrono::seconds(options->jobIdleTimeout),
                                      .maxConnsPerAddress = options->jobMaxPerAddress,
                                      .maxRemoteConns = options->jobMaxRemote,
                                      .apiKey = config::crmSystemAPIKey,
                                      .logFilePath = logging.logFilePath,
                                      .version = build.Version},
                                     registry);
    if (auto r = server->Start(); !r) {
        std::printf("%s\n", r.error().Text().c_str());
        std::fflush(stdout);
        lib::log::Error().Err(r.error(), "error starting server");
        return 1;
    }

    lib::version::ProductInfo product;
    product.Name = "qel";
    product.Hash = build.Hash;
    if (auto tag = lib::version::NewTag(build.Major + "." + build.Minor + "." + build.Patch + "." + build.Build)) {
        product.Tag = *tag;
    } else {
        lib::log::Warn().Msg("Error parsing version tag from build.");
    }
    lib::log::Info().Msgf("Quelvane started, Version %s, created at %s", product.String(), build.BuildTime);
    // Where a user reaches the server and finds its files.
    lib::log::Info().Msgf("jobs on %s port %d, data folder %s", config::listenAddress, server->Connections().Port(),
                          lib::helpers::resources::DynamicDir());

    // What closed connections and finished jobs freed goes back to the system within seconds.
    auto trimTask = lib::helpers::dofrequently::NewDoFrequently(
        [trim = std::make_shared<lib::helpers::heaptrim::Trimmer>()] { (void)trim->Tick(); }, std::chrono::seconds(3));

    lib::helpers::channel::Channel<int> quit(1);
    lib::helpers::quitsignals::ReadSignals(signals, quit);

    qelserver::gui::qelWindow window;
    if (auto r = window.Init(logging.gui, server->Connections(), registry, product.String()); !r) {
        lib::log::Error().Err(r.error(), "error starting GUI");
        return 1;
    }
    window.RunGUI(quit);
    trimTask->ShutDown(true);
    return q::ShutDown(logging, *server);
}
