// exporter: one running exporter of a timing event. It subscribes the exporter trigger of its
// definition on the event server (through the client of the user who started it), queues what
// arrives within the definition's limits, sends it through the sender of its destination with up to
// the sender's parallel limit of sending tasks, re-subscribes from the last raw data (or from what a
// replay still owed) when the trigger stream breaks, and answers the remote commands STOP, PAUSE, RESUME, REPLAY and
// GETINFO of a peer that talks back. A failed send keeps the message and retries it; a final failure drops it with the
// error shown.
//
//   auto e = exporter::NewExporter(user, def, {.Host = "localhost", .Port = 1023, .EventID = "ab12"}, admin);
//   if (auto err = e->Connect(webAddr, nullptr)) return err;   // sender made, trigger subscribed
//   std::thread([e] { e->Run(); registry.Remove(e); }).detach();
//   e->Pause(); e->Resume(); e->Stop();
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "eventmodel/trigger.h"
#include "lib/qelbase/qelclient/cache/clock.h"
#include "timing/pkg/dbtiming/dbtiming.h"
#include "timing/pkg/events/event/exporters/exporter/types/types.h"

namespace lib::zvbase::genapi {
class API;
}
namespace timing::lib::zv12token {
class Token;
}

namespace timing::events::event::exporters::exporter {

namespace internal {
class SentLog;
}

using Clock = ::lib::qelbase::qelclient::cache::Clock;
using types::Error;
using types::ExporterMessage;
using types::Result;
using types::Sender;
using Token = timing::lib::zv12token::Token;

// Where the exporter runs: event server, event and the starting user.
struct Info {
    std::string Host;
    std::int64_t Port = 0;
    std::string EventID;
    std::int64_t UserID = 0;
};

// Makes the sender of a definition for the web address and login token (the factory by default).
using SenderSource = std::function<Result<std::shared_ptr<Sender>>(const std::string& webAddr, std::shared_ptr<Token>)>;

// Subscribes the exporter trigger of the definition ID from the replay position onto the channel;
// returns the trigger ID (benchmarks feed the channel themselves).
using TriggerSource = std::function<Result<std::int64_t>(std::int64_t exporterID, std::int64_t replayFrom,
                                                         std::shared_ptr<types::Channel<ExporterMessage>> ch)>;

struct Options {
    std::shared_ptr<const Clock> clock;  // null: the system clock
    SenderSource senders;                // empty: shared sender or factory::NewSender
    TriggerSource triggers;              // empty: the event user's client; no delete at the end
    std::function<void()> sent{};        // after each message that reached its end (sent or dropped)
    // The file that records each finished message before it counts, so that a restart after a kill
    // sends none twice; empty: none (a restart then goes on from the last saved position).
    std::string sentLog{};
};

class Exporter : public std::enable_shared_from_this<Exporter> {
public:
    Exporter(std::shared_ptr<types::EventUser> eventuser, std::shared_ptr<const eventmodel::Exporter> data, Info info,
             std::shared_ptr<::lib::zvbase::genapi::API> zvAdminToken, Options options);
    // Stops the exporter and waits for its sending tasks.
    ~Exporter();
    Exporter(const Exporter&) = delete;
    Exporter& operator=(const Exporter&) = delete;

    // Obtains the sender and subscribes the trigger without replay; paused first when the definition
    // says so. Its position starts at the event's last raw data, so that a restart after a kill sends
    // what was stored since even when nothing was sent yet. Returns the sender's or the subscription's
    // error.
    Error Connect(std::string webAddr, std::shared_ptr<Token> tokenForSMS);
    // Connect for a restored exporter: counters, last texts and flags from the record, replay from the
    // raw data after the saved position (or the sent record's, when that is further), skipping what the
    // sent record names. A login token that does not parse is returned as the error.
    Error Continue(const dbtiming::Exporter& saved);
    // Receives until stopped, then deletes the trigger and closes the sender 1 s later.
    void Run();

    // Empties the queue, zeroes the counters and ends the exporter.
    void Stop();
    void Pause();
    // Clears the pause and starts sending what waits.
    void Resume();
    // Empties the queue and counters and asks the event server to send the trigger's history again.
    Error Replay();

    // Returns the saved state; WebAddr and TokenForSMS only for a template sender. Its LastRawDataID is
    // the last raw data up to which every message was sent (or dropped by the definition's limits),
    // and never past a raw data a replay still owes (until the event server tells its end), so that a
    // restored exporter sends each of the others once.
    dbtiming::Exporter State() const;
    // Returns the status object: ExporterID, Paused, Connected, TriggerRead, TriggerWritten, LastTrigger.
    std::string MarshalJSON() const;
    std::int64_t ID() const { return data_->ID; }
    bool IsPaused() const;
    std::int64_t Received() const;
    std::int64_t Written() const;
    // Returns whether the stop signal fired.
    bool Stopped() const;

    // Returns the answer (without line ending) to a remote command line.
    std::string processCommand(const std::string& line);
    // Returns the bytes the definition's line ending stands for.
    std::string getLineEnding() const;

private:
    struct State_ {
        bool paused = false;
        bool disconnected = false;
        std::int64_t countReceived = 0;
        std::int64_t countWritten = 0;
        std::int64_t countDone = 0;  // received and finished in any way
        std::int64_t lastRawDataID = 0;
        Clock::TimePoint lastSendStart{};
        std::string lastData;
        std::string lastError;
        Clock::TimePoint lastSuccessfulSend{};
    };

    Error start(const std::string& webAddr, std::shared_ptr<Token> token, std::int64_t replayFrom);
    Result<std::shared_ptr<Sender>> getSender(const std::string& webAddr, std::shared_ptr<Token> token);
    std::string getConnectString() const;
    Error startTrigger(std::int64_t replayFrom);
    Error deleteTrigger();
    void listen();
    // Subscribes anew from the raw-data ID, trying again with growing waits until it works or stops.
    void reconnect(std::int64_t from);
    // Appends the message within the queue limits; with send, starts a sending task when needed.
    bool addToQueue(ExporterMessage message, bool send);
    void needSend();
    void needSendLocked();
    void work();
    void sendMessage(ExporterMessage message);
    void clearQueue();
    void listenResponse();
    std::stop_token stopToken() const;
    void fireStop();
    // Waits until the clock reaches when; false when the exporter was stopped first.
    bool sleepUntil(Clock::TimePoint when);

    const std::shared_ptr<const eventmodel::Exporter> data_;
    std::atomic<std::int64_t> triggerID_{0};
    const std::shared_ptr<types::EventUser> eventuser_;
    const Info info_;
    const std::shared_ptr<::lib::zvbase::genapi::API> zvAdminToken_;
    const std::shared_ptr<const Clock> clock_;
    const SenderSource senders_;
    const TriggerSource triggers_;
    const bool ascii_;

    std::mutex queueMux_;
    std::condition_variable_any wake_;  // with queueMux_: a parked sending task is asked to send
    std::deque<ExporterMessage> queue_;
    int queueSendingRoutines_ = 0;
    int busy_ = 0;     // sending tasks inside a send
    int parked_ = 0;   // sending tasks waiting for work
    int wakeups_ = 0;  // wake-ups not yet taken by a parked task
    std::vector<std::jthread> workers_;

    // Marks the message of the raw-data ID done (sent, refused for good or dropped) and records it;
    // under stateMux_.
    void doneLocked(std::int64_t rawDataID);
    // Returns whether the raw-data ID is in done_; under stateMux_.
    bool doneBefore(std::int64_t rawDataID) const;
    // Returns the raw data up to which every message is done, and no further than a replay still owes;
    // under stateMux_.
    std::int64_t positionLocked() const;
    // Returns whether a replay asked of the current trigger has not told its end; under stateMux_.
    bool replayOwedLocked() const { return replaysEnded_ < replaysAsked_; }
    // Returns the event's last raw-data ID (0 with a trigger source of its own); none when it cannot be
    // asked.
    std::optional<std::int64_t> lastStored();
    // Begins the sent record anew at the base with what is done above it; a failure is logged and the
    // exporter runs without a record.
    void beginLog(std::unique_ptr<internal::SentLog> log, std::int64_t base);

    mutable std::shared_mutex stateMux_;
    State_ state_;
    std::multiset<std::int64_t> unsent_;      // raw-data IDs received and not done; under stateMux_
    std::vector<std::int64_t> done_;          // done above the sent record's base, ascending; under stateMux_
    std::unique_ptr<internal::SentLog> log_;  // under stateMux_
    // The replays of the current trigger: asked (the create's is 1) and ended, and the raw data before
    // the first one still owed. Live messages come before the replayed older ones, so until the
    // replay's end the position stays below what it owes. Under stateMux_.
    std::int64_t replaysAsked_ = 0;
    std::int64_t replaysEnded_ = 0;
    std::int64_t replayFloor_ = 0;
    const std::string logPath_;
    const std::function<void()> sentHook_;

    std::shared_ptr<types::Channel<ExporterMessage>> ch_;  // the Run task's after the start
    std::shared_ptr<Sender> sender_;
    int maxParallel_ = 1;

    mutable std::mutex stopMu_;
    std::stop_source stop_;
    std::mutex sleepMu_;
    std::condition_variable_any sleepCv_;
};

// Returns a new exporter of the definition, its queue empty and its last successful send now.
std::shared_ptr<Exporter> NewExporter(std::shared_ptr<types::EventUser> eventuser,
                                      std::shared_ptr<const eventmodel::Exporter> data, Info info,
                                      std::shared_ptr<::lib::zvbase::genapi::API> zvAdminToken, Options options = {});

// Returns the wait written as Go writes durations of whole seconds: "5s", "1m0s", "5m0s", "1h0m0s".
std::string FormatWait(std::chrono::seconds wait);

}  // namespace timing::events::event::exporters::exporter
