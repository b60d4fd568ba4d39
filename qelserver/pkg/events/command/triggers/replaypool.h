// replaypool: the threads the trigger replays of every open event run on, and the bounds on the
// replays under way (waiting for a thread or running), per connection and in all. A replay waits its
// turn in the order it came; past a bound it is refused, so that no client can fill the server with
// threads or with copies of its raw data.
//
//   auto pool = ReplayPool::Default();                          // the process's
//   if (Error err = pool->Post(job.ConnectionID, [=] { replay(); })) return err;   // refused
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "lib/helpers/pool/growing.h"
#include "lib/log/errors/errors.h"

namespace qelserver::events::command::triggers {

using lib::log::errors::Error;

// A replay reads a page of raw data and writes what it hands over to a connection: a few at once keep
// the disk and the senders busy, more only hold more pages.
inline constexpr std::size_t kReplayThreads = 4;
// The product's clients replay once per exporter or live page they start, a few tens at most at once
// (the timing service starting every exporter of an event); a waiting replay holds no page.
inline constexpr std::size_t kReplaysPerConnection = 64;
inline constexpr std::size_t kReplaysInAll = 1024;

class ReplayPool {
public:
    struct Limits {
        std::size_t threads = kReplayThreads;
        std::size_t perConnection = kReplaysPerConnection;
        std::size_t inAll = kReplaysInAll;
    };

    explicit ReplayPool(Limits limits);
    // Runs the replays still waiting, then joins the threads.
    ~ReplayPool() = default;
    ReplayPool(const ReplayPool&) = delete;
    ReplayPool& operator=(const ReplayPool&) = delete;

    // Returns the process's pool, with the default limits; never destroyed.
    static const std::shared_ptr<ReplayPool>& Default();

    // Runs work on a thread of the pool once one is free, its place kept until it returns. Returns
    // "too many replays under way on this connection (at most N)" or "too many replays under way (at
    // most N)" (-400), with work dropped, when the connection or the pool has as many already.
    Error Post(std::int64_t connectionID, std::function<void()> work);
    // Returns the replays waiting or running.
    std::size_t UnderWay() const;
    // Returns the pool's threads now.
    std::size_t Threads() const { return threads_.Threads(); }

private:
    void release(std::int64_t connectionID);

    const Limits limits_;
    mutable std::mutex mu_;
    std::unordered_map<std::int64_t, std::size_t> perConnection_;  // guarded by mu_
    std::size_t inAll_ = 0;                                        // guarded by mu_
    lib::helpers::pool::GrowingPool threads_;  // last: its end runs what waits, which releases places
};

}  // namespace qelserver::events::command::triggers
