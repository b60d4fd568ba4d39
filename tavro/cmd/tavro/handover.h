// handover: one running instance per data folder. The instance that holds the lock "TAVRO.lock" in
// the per-user data folder receives hand-overs; a start without a port option that finds the lock
// taken hands the event files of its command line to it and waits until they are opened: each start
// writes a file of its own, "TAVRO.<pid>.dat", which the running instance looks for every second,
// opens the named files in its local session and answers in "TAVRO.<pid>.done". A start beside an
// instance of another data folder (another home) finds its own lock free and serves.
//
//   InstanceLock lock = InstanceLock::Take().value_or(InstanceLock{});
//   if (!lock.Held() && options.port == 0) return forwardEventOpen(positional) ? 0 : 1;
//   auto poll = startIPCService(sessions->GetLocalSession());
//   ...
//   poll->ShutDown(true);
//
// A hand-over file holds the JSON {"files":[...]} in standard base64 on one line; it is written under
// a temporary name and renamed, so the running instance never reads it half-written. It renames the
// file it takes to "<name>.open", so the start sees it taken. The answer lists the files that could
// not be opened, one "<path>: <error>" a line; empty when all were. "TAVRO.dat", the single hand-over
// file of older starts, is still taken, without an answer.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/helpers/dofrequently/dofrequently.h"
#include "lib/log/errors/errors.h"
#include "tavro/pkg/sessions/sessions.h"

namespace tavro::cmd::tavro {

using lib::log::errors::Result;

// The hand-over file of older starts, in the per-user data folder.
inline constexpr std::string_view kIPCFile = "TAVRO.dat";
// The lock file of the running instance, in the per-user data folder.
inline constexpr std::string_view kInstanceLock = "TAVRO.lock";

// The lock of the running instance of the per-user data folder: held from Take until it is destroyed
// (or the process ends, however it ends). Not inherited by the programs the process starts.
class InstanceLock {
public:
    InstanceLock() = default;
    // Returns the lock taken, or one not held when another process holds it. Error: the lock file
    // cannot be made.
    static Result<InstanceLock> Take();
    InstanceLock(InstanceLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    InstanceLock& operator=(InstanceLock&& o) noexcept;
    ~InstanceLock();
    // Returns whether this process holds the lock.
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// How long a second start waits for the running instance.
struct HandOverLimits {
    std::chrono::milliseconds take{20000};    // until it takes the file (it may still be starting)
    std::chrono::milliseconds answer{60000};  // until it answers (an event server may have to start)
};

// Hands the positional arguments to the running instance: writeHandOver, then awaitAnswer.
Result<void> forwardEventOpen(const std::vector<std::string>& args, HandOverLimits limits = {});
// Writes this process's hand-over file from the positional arguments: the paths at which something
// exists, made absolute, in order; returns the file's name. Errors: "failed to marshall ipc data",
// "failed to store ipc data".
Result<std::string> writeHandOver(const std::vector<std::string>& args);
// Waits until the running instance took the hand-over file and answered; returns its failures as
// one error. Errors: "the running instance did not take the event files", "the running instance did
// not answer", "opening event from ipc failed" (with the answer's lines).
Result<void> awaitAnswer(const std::string& name, HandOverLimits limits = {});

// Removes the hand-over files left by starts that ended and starts the poll every second with the
// local session.
std::shared_ptr<lib::helpers::dofrequently::DoFrequently> startIPCService(std::shared_ptr<sessions::Session> local);
// Runs one poll: opens the files of every hand-over file in the session, answers and removes it.
void pollIPC(sessions::Session& local);

// Opens one event file in the session. Errors: "no event file given", "event file not found",
// "failed to open event file".
Result<void> openLocalEvent(sessions::Session& session, const std::string& path);

}  // namespace tavro::cmd::tavro
