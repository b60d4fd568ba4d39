// forwarding: mirrors one open event, while it changes, into a second event server. The forwarder
// sends it to an online event server (TLS, a login with the user's token when that server is a public
// one, the event opened there by its ID); the live backup to another event server that is not public
// (plain TCP, a new file there, marked as a backup). A start hands the target the whole event file
// in one job; from then on every write job of the event is queued and sent on, in the order the
// writes were made, by a sender task of the mirror's own. Answers are not waited for; the ones that
// report a failure are counted and logged as warnings.
//
//   Forwarding backup(engine, sync, true, {.jobKey = config::JobKey});
//   if (auto err = backup.Start("127.0.0.1", "/backups/run.qel", "")) return err;
//   ...                                  // in the after-write hook, inside the write lock:
//   backup.ForwardJob(job);              // queued; the sender writes it to the target
//   backup.Stop();
//
// The mirror never starts again by itself: a lost connection, a failed write or a queue that stopped
// moving stops it until a caller starts it again.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "eventmodel/server.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/job/job.h"
#include "qelserver/pkg/events/command/forwarding/internal/jobqueue.h"
#include "qelserver/pkg/events/command/jobsync/jobsync.h"
#include "qelserver/pkg/events/engine/engine.h"
#include "qelserver/pkg/events/memdb/gen/locked/clock.h"

namespace lib::qelbase::qelconn {
class QELConn;
}

namespace qelserver::events::command::forwarding {

using internal::JobRef;
using lib::log::errors::Error;
using lib::qelbase::job::QELJob;

struct Options {
    int forwardPort = 10024;      // of the online event server (TLS)
    int backupPort = 1023;        // of the live-backup target (plain TCP)
    std::string extraRootsPEM{};  // roots trusted beside the system's for the forwarder (tests)
    // This server's job key: the live backup logs in with it first, so that a target on another
    // computer admits it. Empty: no login.
    std::string jobKey{};
    const memdb::gen::locked::Clock* clock = nullptr;  // null: the process clock
    std::chrono::milliseconds idlePoll{100};           // the sender's pause when nothing is queued
};

class Forwarding {
public:
    // isBackup false: the forwarder; true: the live backup. The engine and sync outlive the mirror.
    Forwarding(engine::Engine& engine, jobsync::Sync& sync, bool isBackup, Options options = {});
    // Stops and waits for the mirror's tasks.
    ~Forwarding();
    Forwarding(const Forwarding&) = delete;
    Forwarding& operator=(const Forwarding&) = delete;

    // Stops whatever runs, remembers host and event (the forwarder: the event ID on the target; the
    // live backup: the file name there) and starts; returns the first failure (the mirror is stopped).
    Error Start(const std::string& hostName, const std::string& event, const std::string& authToken);
    // Returns Start with the host and event of the last start, also when that start failed.
    Error Restart(const std::string& authToken);
    // Stops the mirror and waits for its sender.
    void Stop();
    // Returns whether write jobs are queued and sent (from the snapshot of a start on).
    bool IsRunning() const noexcept { return started_.load(std::memory_order_acquire); }
    bool IsBackup() const noexcept { return isBackup_; }
    // Returns the connection's byte counters while running, else 0 and 0.
    eventmodel::ForwardingInfo Info() const;
    // Returns how many answers of the target since the last start reported a failure.
    std::int64_t RejectedJobs() const noexcept { return rejected_.load(); }

    // Queues the write job while running; does nothing while stopped. Runs inside the event's write
    // lock: one short mutex and an append.
    void ForwardJob(JobRef job);
    // The same for a job the caller holds by reference: copied only while running.
    void ForwardJob(const QELJob& job);

private:
    struct Run;  // what one start owns: its generation, its connection, its tasks
    using RunPtr = std::shared_ptr<Run>;
    // What a connection's disconnect callback holds: the mirror while it lives, null after.
    struct Link {
        explicit Link(Forwarding* f) : self(f) {}
        std::mutex mux;
        Forwarding* self;
    };

    Error start(const std::string& hostName, const std::string& event, const std::string& authToken);
    Error startForwarding(const RunPtr& run, const std::string& host, const std::string& eventID,
                          const std::string& authToken);
    Error startBackup(const RunPtr& run, const std::string& host, const std::string& fileName);
    Error connect(const RunPtr& run, const std::string& host, bool tls);
    Error uploadComplete(Run& run);
    // Sets started and starts the sender while the run is still the current one.
    Error goLive(const RunPtr& run);
    // The tasks of a run hold it by pointer: only reap, outside them, ends a run.
    void runForwarder(std::stop_token stop, Run* run);
    bool sendJobFromQueue(Run& run);
    void readAnswers(Run* run);
    // Stops the start of that generation (0: whatever runs); a later start is left alone. Waits for
    // nothing, so the write path and the run's own tasks may call it.
    void stop(std::uint64_t generation);
    // Ends the tasks of runs stopped before; never called from a run's own tasks.
    void reap();
    bool current(std::uint64_t generation) const noexcept { return liveGen_.load() == generation; }
    std::string prefix() const { return isBackup_ ? "Backup: " : "Forwarding: "; }
    void log(const std::string& text) const;

    engine::Engine& engine_;
    jobsync::Sync& sync_;
    const bool isBackup_;
    const Options options_;
    const memdb::gen::locked::Clock& clock_;

    internal::JobQueue jobQueue_;
    std::atomic<bool> started_{false};
    std::atomic<std::uint64_t> liveGen_{0};  // generation of run_; 0 while none
    std::atomic<std::int64_t> rejected_{0};

    std::mutex startMux_;  // one Start, Restart or Stop at a time; guards nextGen_
    std::uint64_t nextGen_ = 0;
    mutable std::mutex mux_;  // run_, retired_, lastHostName_, lastEvent_
    RunPtr run_;
    std::vector<RunPtr> retired_;
    std::string lastHostName_;
    std::string lastEvent_;
    std::shared_ptr<Link> link_;
};

}  // namespace qelserver::events::command::forwarding
