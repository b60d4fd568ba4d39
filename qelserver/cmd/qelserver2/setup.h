// setup: the first steps of the event server's start-up: options (each also from the upper-case
// environment variable of its name), the build's version values, the configuration globals, the log
// writers ("guiLogWriter" for the window, "file" buffered in front of the rotating log file), the
// crash log and the reference data.
//
//   auto options = setup::ParseOptions(argc, argv);       // Result<Options>
//   setup::BuildInfo build = setup::ValidateVersionInfo(setup::CompiledBuildInfo());
//   setup::Logging logging = setup::Start(*options, build);
#pragma once

#include <signal.h>

#include <chrono>
#include <memory>
#include <string>

#include "lib/helpers/channel/channel.h"
#include "lib/helpers/logwriter/logwriter.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/job/job.h"
#include "qelserver/pkg/server/server.h"

namespace qelserver::cmd::qelserver2 {

using lib::log::errors::Result;

struct Options {
    int port = lib::qelbase::job::kDefaultPort;
    bool portGiven = false;  // by option or environment; otherwise a refused port falls back
    std::string crmSystemAPIKey{};
    std::string settingsDir{};
    std::string workingDir{};
    std::string logDir{};
    std::string hostname{};  // accepted, without effect
    std::string dbserver{};
    std::string dbuser{};
    std::string dbpass{};
    std::string listenAddress = "127.0.0.1";
    std::string jobKey{};
    std::uint64_t jobMaxFrameMB = qelserver::server::connections::kDefaultMaxFrameBody >> 20;
    int jobIdleTimeout = 300;  // seconds; 0: never
    int jobMaxPerAddress = 64;
    int jobMaxRemote = 512;
};

// Returns the options of the command line, each falling back to its environment variable, or the
// parse error (with the help text for --help).
Result<Options> ParseOptions(int argc, const char* const* argv);

struct BuildInfo {
    std::string Version{}, Major{}, Minor{}, Patch{}, Build{}, Meta{}, Hash{}, BuildTime{};
};

// Returns the values the build took from the checkout's revision (all empty without git); defined in
// the source the build makes from build_info.cpp.in.
BuildInfo CompiledBuildInfo();
// Returns the time as the start line gives the build time: "2024-05-01 12:03:04 UTC".
std::string BuildTimeText(std::chrono::system_clock::time_point t);
// Returns the build values completed: without any of the four numbers a development build "0.0.0.0"
// (warned once), whose Meta is "development" and Hash "dev".
BuildInfo ValidateVersionInfo(BuildInfo b);

// Returns the log file's path: "logfile.txt" in logDir for port 1023, else "logfile<port>.txt" in the
// per-user data folder.
std::string LogFilePath(int port, const std::string& logDir, const std::string& dataDir);

struct Logging {
    std::shared_ptr<lib::helpers::logwriter::ChannelWriter> gui;
    std::string logFilePath;  // empty without log file
    std::shared_ptr<lib::helpers::logwriter::RotatingFile> file;
    std::shared_ptr<lib::helpers::logwriter::BufferedLogWriter> buffered;
    int crashLog = -1;
};

// Runs the start-up steps after the options: version values, configuration globals, resources,
// log writers, crash log (0600) and reference data. Fatal failures end the process with code 1.
Logging Start(const Options& options, const BuildInfo& build);

// Starts the watchdog: after the limit the process ends with code 1, whatever else is running.
void StartWatchdog(std::chrono::milliseconds limit);

// Runs the shutdown after the window's loop: the log lines, the watchdog, the window's log writer
// closed, the server shut down, the log files closed. Returns the exit code 0.
int ShutDown(Logging& logging, server::Server& server, std::chrono::milliseconds watchdog = std::chrono::seconds(10));

}  // namespace qelserver::cmd::qelserver2
