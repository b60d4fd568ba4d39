#include "qelserver/pkg/server/server.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#include "lib/helpers/rpanic/rpanic.h"
#include "lib/log/log.h"

namespace qelserver::server {

namespace {

std::int64_t drawServerID() {
    std::random_device rd;
    const std::uint64_t v = (std::uint64_t(rd()) << 32) ^ rd();
    return std::int64_t(v >> 1);
}

}  // namespace

Server::Server(ServerOptions options, events::Registry& registry)
    : options_(std::move(options)),
      registry_(registry),
      rndServerID_(drawServerID()),
      connections_({.port = options_.port,
                    .address = options_.address,
                    .jobKey = options_.jobKey,
                    .rndServerID = rndServerID_,
                    .fallbackPort = options_.fallbackPort,
                    .dataDir = options_.dataDir,
                    .frameLimits = {.MaxBody = options_.maxFrameBody},
                    .idleTimeout = options_.jobIdleTimeout,
                    .maxPerAddress = options_.maxConnsPerAddress,
                    .maxRemote = options_.maxRemoteConns},
                   registry) {
    if (options_.debugPort != 0) {
        debugHandler_ =
            std::make_unique<DebugHandler>(DebugOptions{.port = options_.debugPort < 0 ? 0 : options_.debugPort,
                                                        .address = options_.address,
                                                        .apiKey = options_.apiKey,
                                                        .logFileName = options_.logFilePath,
                                                        .version = options_.version},
                                           connections_, registry_);
    }
}

Server::~Server() {
    logger_.request_stop();
    loggerCv_.notify_all();
    if (debugHandler_) debugHandler_->Stop();
    connections_.ShutDown();
    for (auto* t : {&accept_, &debug_, &logger_}) {
        if (t->joinable()) t->join();
    }
}

std::unique_ptr<Server> NewServer(ServerOptions options, events::Registry& registry) {
    return std::make_unique<Server>(std::move(options), registry);
}

Result<void> Server::Start() {
    if (auto r = connections_.Listen(); !r) return r;
    if (debugHandler_) {
        if (auto r = debugHandler_->Listen(); !r) return r;
    }
    accept_ = std::jthread([this] { connections_.Run(); });
    if (debugHandler_) {
        debug_ = std::jthread([this] {
            enum Ended { kCrashed, kStopped, kFailed };
            for (;;) {
                std::string why;
                const Ended e = lib::helpers::rpanic::Handler("RunDebugHandler", [&] {
                    auto r = debugHandler_->Run();
                    if (r) return kStopped;
                    why = r.error().Text();
                    return kFailed;
                });
                if (e == kStopped) return;
                if (e == kFailed) {
                    std::printf("%s\n", why.c_str());
                    std::fflush(stdout);
                    std::exit(1);
                }
            }
        });
    }
    logger_ = std::jthread([this](std::stop_token stop) { runPeriodicLogger(stop); });
    return {};
}

void Server::ShutDown() {
    connections_.ShutDown();
    if (accept_.joinable()) accept_.join();
    const auto start = std::chrono::steady_clock::now();
    do {
        std::this_thread::sleep_for(options_.shutDownStep);
    } while (registry_.GetEventCount() > 0 && std::chrono::steady_clock::now() - start <= options_.shutDownLimit);
}

std::string Server::StatusLine() const {
    return std::to_string(MemoryInUse() / 1048576) + " MB mem used, " + std::to_string(RunningTasks()) +
           " tasks running, " + std::to_string(registry_.GetEventCount()) + " events running, " +
           std::to_string(connections_.GetConnectionCount()) + " connections open";
}

void Server::runPeriodicLogger(std::stop_token stop) {
    std::unique_lock lock(loggerMu_);
    while (!loggerCv_.wait_for(lock, stop, options_.statusInterval, [] { return false; })) {
        if (stop.stop_requested()) return;
        lib::log::Info().Msg(StatusLine());
    }
}

}  // namespace qelserver::server
