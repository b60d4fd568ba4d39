// server: the event server as one object: the job server, the debug HTTP interface and the status
// line logged every minute.
//
// The debug interface lists the open events and the connections, shows one event, runs a path of the
// event's API, returns the log file, the version and the process's status figures. It listens on the
// job port's address (127.0.0.1 unless other computers are served). Every request must name this
// computer in "Host" unless other computers are served, and then carry "Authorization: Bearer <key>";
// the API routes can change the event, so they need the key always.
//
//   auto srv = server::NewServer({.port = 1023, .debugPort = 11023, .apiKey = key, .version = "v14.0.24"},
//                                registry);
//   if (auto r = srv->Start(); !r) Exit(1);   // a port that cannot listen
//   ...
//   srv->ShutDown();                         // closes the connections, waits for the events
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>

#include "lib/helpers/procinfo.h"
#include "lib/log/errors/errors.h"
#include "qelserver/pkg/events/events.h"
#include "qelserver/pkg/server/connections/connections.h"

namespace lib::zvweb::httpserver {
class Server;
}

namespace qelserver::server {

using lib::log::errors::Result;

struct DebugOptions {
    int port = 0;                       // 0 picks a free port (tests)
    std::string address = "127.0.0.1";  // other than loopback serves other computers
    std::string apiKey{};               // the Bearer key; never empty where the interface runs
    std::string logFileName{};          // empty without log file
    std::string version{};
    std::string publicDir = "public";  // static files, relative to the current folder
};

class DebugHandler {
public:
    DebugHandler(DebugOptions options, connections::Connections& connections, events::Registry& registry);
    // Stops serving and waits for the requests in flight.
    ~DebugHandler();
    DebugHandler(const DebugHandler&) = delete;
    DebugHandler& operator=(const DebugHandler&) = delete;

    // Binds and listens; returns "Can't listen on debug port N" when that fails, and refuses to serve
    // other computers without a key.
    Result<void> Listen();
    // Serves until Stop; call after Listen, in a task of its own. Returns the error that ended it
    // otherwise (descriptors running out only pause it).
    Result<void> Run();
    // Stops accepting and closes the open client connections.
    void Stop();
    // Returns the port listened on (the one picked when 0 was asked for).
    int Port() const noexcept { return port_; }

    struct Impl;

private:
    const DebugOptions options_;
    connections::Connections& connections_;
    events::Registry& registry_;
    std::unique_ptr<Impl> impl_;
    std::unique_ptr<lib::zvweb::httpserver::Server> http_;  // after impl_: it goes first
    int port_ = 0;
    std::stop_source stopped_;  // cuts a running CPU profile short
};

struct ServerOptions {
    int port = 1023;                    // job port; 0 picks a free one (tests)
    int debugPort = 0;                  // 0: no debug interface; below 0 picks a free port (tests)
    std::string address = "127.0.0.1";  // of both ports
    std::string jobKey{};
    int fallbackPort = 0;   // job port when the system refuses port (0: none)
    std::string dataDir{};  // where bare event-file names lie (empty: as given)
    std::uint64_t maxFrameBody = connections::kDefaultMaxFrameBody;  // the largest job body after login
    std::chrono::milliseconds jobIdleTimeout{300'000};  // a connection without event closes after this quiet (0: never)
    int maxConnsPerAddress = 64;                        // job connections of one other computer (0: no limit)
    int maxRemoteConns = 512;                           // job connections of all other computers (0: no limit)
    std::string apiKey{};                               // of the debug interface
    std::string logFilePath{};
    std::string version{};
    std::chrono::milliseconds statusInterval = std::chrono::seconds(60);
    std::chrono::milliseconds shutDownLimit = std::chrono::seconds(60);  // wait for the events
    std::chrono::milliseconds shutDownStep = std::chrono::seconds(1);
};

class Server {
public:
    Server(ServerOptions options, events::Registry& registry);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Listens on both ports and starts the job server, the debug interface and the status logger, each
    // in a task of its own; returns the listen error of either port.
    Result<void> Start();
    // Closes every connection, then waits in steps until no event is open or the limit has passed
    // (at least one step).
    void ShutDown();
    connections::Connections& Connections() noexcept { return connections_; }
    // Returns the debug interface, null without one.
    DebugHandler* Debug() noexcept { return debugHandler_.get(); }
    std::int64_t ServerID() const noexcept { return rndServerID_; }
    // Returns "N MB mem used, N tasks running, N events running, N connections open".
    std::string StatusLine() const;

private:
    void runPeriodicLogger(std::stop_token stop);

    const ServerOptions options_;
    events::Registry& registry_;
    const std::int64_t rndServerID_;
    connections::Connections connections_;
    std::unique_ptr<DebugHandler> debugHandler_;
    std::jthread accept_, debug_, logger_;
    std::mutex loggerMu_;
    std::condition_variable_any loggerCv_;
};

// Returns the server with a random non-negative 63-bit server ID; the debug interface exists only
// when the debug port is not 0.
std::unique_ptr<Server> NewServer(ServerOptions options, events::Registry& registry);

using lib::helpers::MemoryInUse;
using lib::helpers::RunningTasks;

}  // namespace qelserver::server
