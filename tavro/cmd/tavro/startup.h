// startup: the program tavro from its command line to its exit. Run reads the options, prepares the
// folders and the log, hands files to an instance already running (and ends), loads the reference
// data, binds the HTTP port, opens the own database, builds the web server, starts the hand-over poll
// and local timing (local mode), serves, and runs the window until the first quit signal; then the
// clean-ups run in reverse order of their registration.
//
//   int main(int argc, char** argv) { return tavro::cmd::tavro::Run(argc, argv); }
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lib/helpers/channel/channel.h"
#include "lib/log/errors/errors.h"
#include "lib/zvweb/httpserver/httpserver.h"

namespace tavro::cmd::tavro {

namespace httpserver = lib::zvweb::httpserver;

// Runs the web server from its command line until a quit signal; returns the exit code: 0 done or
// handed over, 2 bad options (start-up failures end the process with 1 through a panic record).
int Run(int argc, char** argv);

struct BuildInfo {
    std::string Version, Major, Minor, Patch, Build, BuildTime;
};
// Returns the values the build took from the revision (empty without git); the build makes its
// source from build_info.cpp.in.
BuildInfo CompiledBuildInfo();
// Returns the values completed: without any of the four numbers a development build "0.0.0.0"
// (warned), whose build time is now.
BuildInfo validateVersionInfo(BuildInfo b);

// Returns the folder "Resources" beside the executable's folder (logged), "" when the executable is
// unknown (logged as fatal).
std::string defaultWorkDir();

// Returns the ports tried without a port option: 80, then 4880 to 4999.
std::vector<int> DefaultPorts();
// Returns a server bound on the first port of the list that binds (a refused bind counts as used), or
// null when none does; it serves `handler` once Run is called.
std::unique_ptr<httpserver::Server> BindFirst(std::span<const int> ports, const std::string& address,
                                              httpserver::Handler handler);
// Returns the bound server for the port option (0: the default ports); logs at level panic, which
// ends the process with 1, when the port given is taken or none is free.
std::unique_ptr<httpserver::Server> findFreePort(int port, const std::string& address, httpserver::Handler handler);

// Clean-ups, run in reverse order of registration.
class Cleanups {
public:
    void Add(std::function<void()> f) { steps_.push_back(std::move(f)); }
    // Runs every registered clean-up, the last one first, and forgets them.
    void Run();

private:
    std::vector<std::function<void()>> steps_;
};

}  // namespace tavro::cmd::tavro
