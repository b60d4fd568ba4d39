// events: the registry of open events and the dispatch of each job to its event.
//
// An Event stands for one event file that at least one connection holds: the file's engine, the
// commands and the path-addressed API built on it, and the reader/writer lock that decides which jobs
// run side by side (the write side for opening, creating and replacing the file, the read side for
// engine and API jobs). Connections find or create events by event ID or file name in the Registry,
// which hands each of them a hold; the connection that gives up the last hold closes the event.
//
//   auto ev = registry.GetOrCreateEvent("/data/run.qel", "", onFatal);   // with a hold for the caller
//   JobResult answer = ev->ProcessJob(job);                              // 1/1 opens the file
//   registry.Release(ev, connectionID, true);                            // the last hold closes it
//
// Locks: an event's lock comes before the registry's; the registry's is never held while an event's
// lock is taken or while an event shuts down.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/helpers/dofrequently/dofrequently.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/job/job.h"
#include "qelserver/pkg/events/api/api.h"
#include "qelserver/pkg/events/command/command.h"
#include "qelserver/pkg/events/engine/engine.h"

namespace qelserver::events {

using lib::log::errors::Error;
using lib::log::errors::Result;
using lib::qelbase::job::JobResult;
using lib::qelbase::job::QELJob;
using Clock = std::chrono::system_clock;

class Event;
class Registry;

// Hears of a fatal storage error of an event's file.
using FatalErrorHandler = std::function<void(Event& event, const Error& err)>;

// The largest event file an upload (job 16/1) may unpack to.
inline constexpr std::uint64_t kMaxUploadFile = std::uint64_t(4) << 30;

// The event ID of an event without open file.
inline constexpr std::string_view kNoEventID = "nil";

// Returns a new event ID: 5 letters, each drawn uniformly from "A" to "Y".
std::string NewEventID();

// One row of the window's table of open events.
struct FileItem {
    std::int64_t Index = 0;
    std::string EventID{};
    std::string OpenSince{};  // "2024-05-01 12:03"
    std::string FileName{};   // after the last "/"
    std::string FilePath{};   // up to and including the last "/"; empty when that is the first character
    std::string EventName{};
};

class Event {
public:
    Event(Registry& registry, std::int64_t id, std::string filename, FatalErrorHandler onFatal);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Returns the answer to the job: 1/1 opens the file, 1/8 creates it, 16/1 replaces it with an
    // upload, other category-1 jobs go to the engine and category 21 to the API. Runs under the crash
    // guard: a crash is answered "Panic handled in Event.ProcessJob" (-500) and the locks are released.
    JobResult ProcessJob(const QELJob& job);
    // Stops the memory saver, closes the commands and then the engine (compacted when asked); the file
    // is not open afterwards.
    void ShutDown(bool compact);

    // Returns the setting "FileGUID" of the open file, "nil" without one.
    std::string EventID() const;
    // Returns the setting "EventName" ("" when unset or without open file).
    std::string EventName() const;
    const std::string& FileName() const noexcept { return filename_; }
    std::int64_t ID() const noexcept { return id_; }
    Clock::time_point OpenSince() const noexcept { return openSince_; }
    std::int32_t GetConnectionCount() const noexcept { return connectionCount_.load(); }
    // Returns the open file's engine, or null; the caller's copy stays usable while the file closes.
    std::shared_ptr<engine::Engine> File() const;
    // Returns {"EventName","FileID","FileName"}, or "File not set" without open file.
    Result<std::string> MarshalJSON() const;

private:
    friend class Registry;

    JobResult dispatch(const QELJob& job);
    JobResult openFile(const QELJob& job, bool fileOpen);
    JobResult newFile(const QELJob& job);
    JobResult processJobSynchronization(const QELJob& job);
    JobResult overwrite(const QELJob& job);
    Result<void> startFile(const std::string& filename);
    void setFile(std::shared_ptr<engine::Engine> file, std::shared_ptr<command::Commands> commands,
                 std::shared_ptr<api::HTTPAPI> httpAPI);
    // Closes the commands and the engine; the file is not open afterwards.
    void closeFile(bool compact);
    // Fills the engine's tables and calculations in the background after an open has answered.
    void startWarm();
    void stopWarm();
    void reduceMem();

    Registry& registry_;
    const std::int64_t id_;
    const std::string filename_;
    const Clock::time_point openSince_;
    std::function<void(const Error&)> cbFatalError_;
    std::atomic<std::int32_t> connectionCount_{0};

    // Over the open file: write side to open, create and replace it, read side for the other jobs.
    std::shared_mutex localMux_;
    // Guards the three pointers, which readers outside localMux (lists, the window) copy.
    mutable std::mutex fileMu_;
    std::shared_ptr<engine::Engine> file_;
    std::shared_ptr<command::Commands> commands_;
    std::shared_ptr<api::HTTPAPI> httpAPI_;

    std::shared_ptr<lib::helpers::dofrequently::DoFrequently> memSaver_;
    // The warm-up of the open file; stopped and joined before the file closes.
    std::mutex warmMu_;
    std::jthread warm_;
    // Ready once this event has shut down; an event made later for the same file waits for it first.
    std::promise<void> closed_;
    std::shared_future<void> closedFuture_;
    std::shared_future<void> predecessorClosed_;
};

struct RegistryOptions {
    // How often an event drops idle cached data.
    std::chrono::nanoseconds memSaverInterval = std::chrono::seconds(60);
    // An event closed more than this after the last close is compacted.
    std::chrono::nanoseconds compactAfter = std::chrono::seconds(15);
    // How long an upload (job 16/1) waits between closing the old file and replacing it.
    std::chrono::nanoseconds overwritePause = std::chrono::milliseconds(100);
    // Where setting values kept outside the event files lie; empty keeps them in the files.
    std::string settingsDir{};
    // What every event's command layer is built with (the mirrors' ports, this server's job key).
    command::Options commands{};
};

class Registry {
public:
    explicit Registry(RegistryOptions options = {});
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // Returns the first registered event with exactly this event ID, else (file name not empty) the
    // first whose file name equals it without regard to case; null when none.
    std::shared_ptr<Event> GetEvent(std::string_view fileName, std::string_view eventID) const;
    // Returns the event found as GetEvent does, else a new event without file for the file name (none
    // without a file name), with one hold taken for the caller under the registry's lock, so that it
    // cannot be closed before the caller holds it.
    std::shared_ptr<Event> GetOrCreateEvent(std::string_view fileName, std::string_view eventID,
                                            const FatalErrorHandler& onFatal);
    // Gives up one hold on the event. When the connection leaves it, the event's triggers forget the
    // connection first. The last hold removes the event and shuts it down (compacted when more than
    // compactAfter has passed since the last close).
    void Release(const std::shared_ptr<Event>& event, std::int64_t connectionID, bool connectionLeaves);
    // Returns the number of registered events.
    std::size_t GetEventCount() const;
    // Returns the JSON file list of job 1/3: the event with that ID ("null" when not found or not open),
    // or every open non-backup event; "null" when there is none.
    Result<std::string> GetFileList(std::string_view eventID, const std::vector<std::string>& keys) const;
    // Returns one row per registered event, in registry order.
    std::vector<FileItem> GetFiles() const;
    // Returns the registered events, in registry order.
    std::vector<std::shared_ptr<Event>> GetEvents() const { return snapshot(); }
    // Returns whether a registered event has the file at this path open (without regard to case).
    bool FileIsOpen(std::string_view path) const;
    const RegistryOptions& Options() const noexcept { return options_; }

private:
    std::vector<std::shared_ptr<Event>> snapshot() const;

    const RegistryOptions options_;
    mutable std::shared_mutex muxEvents_;
    std::vector<std::shared_ptr<Event>> events_;
    std::int64_t maxID_ = 0;
    Clock::time_point lastClose_{};
    // Removed events still shutting down, by file name, so that a successor waits for them.
    std::vector<std::weak_ptr<Event>> closing_;
};

}  // namespace qelserver::events
