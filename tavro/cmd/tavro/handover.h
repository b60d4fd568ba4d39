// handover: one running instance per user. A second start without a port option finds the running
// instance, hands the event files of its command line over through the file "TAVRO.dat" in the
// per-user data folder and ends; the running instance looks for that file every second and opens
// each named file in its local session.
//
//   if (options.port == 0 && isRunning()) {
//       if (auto ok = forwardEventOpen(positional); !ok) lib::log::Err(ok.error(), "");
//       return 0;
//   }
//   auto poll = startIPCService(sessions->GetLocalSession());
//   ...
//   poll->ShutDown(true);
//
// The file holds the JSON {"files":[...]} in standard base64 on one line; it is written under
// "TAVRO.dat.tmp" and renamed, so the running instance never reads it half-written.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/helpers/dofrequently/dofrequently.h"
#include "lib/log/errors/errors.h"
#include "tavro/pkg/sessions/sessions.h"

namespace tavro::cmd::tavro {

using lib::log::errors::Result;

// The hand-over file's name in the per-user data folder.
inline constexpr std::string_view kIPCFile = "TAVRO.dat";

// One process as the instance test sees it: its ID, owner and the executable file (device, inode).
struct Process {
    pid_t pid = 0;
    uid_t uid = 0;
    dev_t exeDev = 0;
    ino_t exeIno = 0;
};

// Returns whether another process of the list runs the same executable file as self under the same user.
bool isRunning(const std::vector<Process>& processes, const Process& self);
// Returns whether another instance of this program runs for this user (a scan of /proc).
bool isRunning();

// Returns this process as the instance test sees it.
Result<Process> selfProcess();
// Calls visit for each process that runs the executable file (device, inode) and whose executable can
// be looked at, until visit returns false.
void scanProcesses(dev_t exeDev, ino_t exeIno, const std::function<bool(const Process&)>& visit);

// Writes the hand-over file from the positional arguments: the paths at which something exists, made
// absolute, in order. Errors: "failed to marshall ipc data", "failed to store ipc data".
Result<void> forwardEventOpen(const std::vector<std::string>& args);

// Removes a hand-over file left from before and starts the poll every second with the local session.
std::shared_ptr<lib::helpers::dofrequently::DoFrequently> startIPCService(std::shared_ptr<sessions::Session> local);
// Runs one poll: opens the files of a hand-over file in the session and removes the file.
void pollIPC(sessions::Session& local);

// Opens one event file in the session. Errors: "no event file given", "event file not found",
// "failed to open event file".
Result<void> openLocalEvent(sessions::Session& session, const std::string& path);

}  // namespace tavro::cmd::tavro
