// QELServer2: the event server. Reads its options, sets up configuration and logging, then serves jobs
// until a hang-up, interrupt, quit or terminate signal.
#include <signal.h>

#include <cstdio>
#include <random>
#include <thread>

#include "lib/log/log.h"
#include "qelserver/cmd/qelserver2/setup.h"
#include "qelserver/pkg/events/events.h"
#include "qelserver/pkg/server/config/config.h"
#include "qelserver/pkg/server/connections/connections.h"

int main(int argc, char** argv) {
  namespace q = qelserver::cmd::qelserver2;
  namespace config = qelserver::server::config;
  auto options = q::ParseOptions(argc, argv);
  if (!options) {
    std::fputs((options.error().Text() + "\n").c_str(), stderr);
    return lib::log::errors::No(options.error()) == 0 ? 0 : 2;
  }
  const q::BuildInfo build = q::ValidateVersionInfo(q::CompiledBuildInfo());
  // The signals are taken by one waiting thread; every other thread has them blocked.
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  q::Logging logging = q::Start(*options, build);
  lib::log::Info().Msg("QELServer2 " + build.Version + " (" + build.Hash + ") starting");

  qelserver::events::Registry registry({.settingsDir = config::settingsDir});
  std::mt19937_64 rng{std::random_device{}()};
  qelserver::server::connections::Connections server(
      {.port = config::port, .address = config::listenAddress, .jobKey = config::jobKey,
       .rndServerID = std::int64_t(rng() >> 1)},
      registry);
  if (auto r = server.Listen(); !r) {
    lib::log::Error().Err(r.error(), "Can't listen on port " + std::to_string(config::port));
    return 1;
  }
  std::thread accept([&] { server.Run(); });
  int sig = 0;
  sigwait(&signals, &sig);
  lib::log::Info().Msgf("signal %d, shutting down", sig);
  server.ShutDown();
  accept.join();
  for (int i = 0; i < 60 && registry.GetEventCount() > 0; ++i) std::this_thread::sleep_for(std::chrono::seconds(1));
  lib::log::Info().Msg("QELServer2 closed");
  if (logging.buffered) logging.buffered->Close();
  if (logging.file) (void)logging.file->Close();
  return 0;
}
