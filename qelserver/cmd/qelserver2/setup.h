// setup: the first steps of the event server's start-up: options (each also from the upper-case
// environment variable of its name), the build's version values, the configuration globals, the log
// writers ("guiLogWriter" for the window, "file" buffered in front of the rotating log file), the
// crash log and the reference data.
//
//   auto options = setup::ParseOptions(argc, argv);       // Result<Options>
//   setup::BuildInfo build = setup::ValidateVersionInfo(setup::CompiledBuildInfo());
//   setup::Logging logging = setup::Start(*options, build);
#pragma once

#include <memory>
#include <string>

#include "lib/helpers/logwriter/logwriter.h"
#include "lib/log/errors/errors.h"

namespace qelserver::cmd::qelserver2 {

using lib::log::errors::Result;

struct Options {
  int port = 1023;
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
};

// Returns the options of the command line, each falling back to its environment variable, or the
// parse error (with the help text for --help).
Result<Options> ParseOptions(int argc, const char* const* argv);

struct BuildInfo {
  std::string Version{}, Major{}, Minor{}, Patch{}, Build{}, Meta{}, Hash{}, BuildTime{};
};

// Returns the values compiled into the program (empty in a build without them).
BuildInfo CompiledBuildInfo();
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

}  // namespace qelserver::cmd::qelserver2
