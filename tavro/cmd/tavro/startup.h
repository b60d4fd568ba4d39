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
#include "tavro/cmd/tavro/flags.h"

namespace tavro::cmd::tavro {

namespace httpserver = lib::zvweb::httpserver;

// Runs the web server from its command line until a quit signal; returns the exit code: 0 done or
// handed over and opened, 1 a hand-over that failed, 2 bad options (start-up failures end the process with 1 through a
// panic record).
int Run(int argc, char** argv);

struct BuildInfo {
    std::string Version, Major, Minor, Patch, Build, BuildTime, Hash;
};
// Returns the values the build took from the revision (empty without git); the build makes its
// source from build_info.cpp.in.
BuildInfo CompiledBuildInfo();
// Returns the values completed: without any of the four numbers a development build "0.0.0.0"
// (warned), whose build time is now and whose hash is "dev".
BuildInfo validateVersionInfo(BuildInfo b);
// Returns the program's version text as the event server writes its own: major.minor.patch and the
// hash in parentheses ("1.2.3 (a58fa08)"); the start line, the window and the about box show it.
std::string VersionText(const BuildInfo& b);

// Returns the folder "Resources" beside the executable's folder (logged), "" when the executable is
// unknown (logged as fatal).
std::string defaultWorkDir();

// Returns the ports tried without a port option: 80, then 4880 to 4999.
std::vector<int> DefaultPorts();
// Returns the addresses served for the listen option: the option's, and 127.0.0.1 beside a concrete
// address of another computer's reach, so that this computer's own use stays on loopback.
std::vector<std::string> ListenAddresses(const std::string& listen);
// Servers on one port, one per address.
using Listeners = std::vector<std::unique_ptr<httpserver::Server>>;
// Returns servers bound on every address at the first port of the list where all of them bind (a
// refused bind counts as used), or none; they serve `handler` once Run is called, with the limits of
// `limits` (address, port and name are set here).
Listeners BindFirst(std::span<const int> ports, std::span<const std::string> addresses,
                    const httpserver::Handler& handler, httpserver::Options limits = {});
// Returns the bound servers for the port option (0: the default ports); logs at level panic, which
// ends the process with 1, when the port given is taken or none is free.
Listeners findFreePort(int port, std::span<const std::string> addresses, const httpserver::Handler& handler,
                       httpserver::Options limits = {});
// Returns the HTTP server's limits of the options.
httpserver::Options HTTPLimits(const options& o);

struct options;
// Puts the process-wide settings of the options in force: the picture cap of documents and TIFF
// decoding, and the chip-position service of the certificates.
void applyOptions(const options& o);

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
