// triggers: the triggers of one open event. A connection defines a trigger (eventmodel::TriggerSettings)
// and from then on receives a pushed message (job::TriggerResult) whenever what the trigger describes
// happens: a new time (type 0), a new participant (1), a chat message (3), new raw data (4, 5, 6, 7, 10),
// a new change counter (8) or a changed event setting (9). Type 5 turns raw data into the message of an
// exporter, optionally delayed through the trigger's own Scheduler; type 2 never fires.
//
// Chat and change-counter messages go out at once; everything else the change listeners queue during a
// write job, and SendQueuedTriggers, after the job, delivers it with the job's new change counter, in the
// order it was queued, each event to every trigger in creation order; a connection's messages of one
// delivery go to its sender together (SendTriggers). Triggers of the same definition match and build
// their message once per event.
//
// Bounds: a connection holds at most kMostTriggersPerConnection triggers and an event
// kMostTriggersPerEvent; once the messages waiting for the connections of an event together pass
// kMostQueuedPerEvent, the connection that holds most of them is ended (Overflowing::Overflow of its
// sender).
//
//   Triggers triggers(registry, partIDs, graph, eventLog, triggers::NoSplits(), exporters, timingPoints, settings);
//   eventmodel::TriggerSettings def;
//   def.TriggerType = eventmodel::TriggerType::kNewTime;
//   def.ReturnFields = std::vector<std::string>{"Bib", "inserttime"};
//   std::int64_t id = *triggers.Create(def, connectionID, connectionSender);  // 1 for the first
//   ...                                                       // the write job adds a time: queued
//   triggers.SendQueuedTriggers(newModJobID);                // pushes [17,3725.5] to the connection
//   triggers.ConnectionClosed(connectionID);                 // its triggers are gone
//
// Locks: the list's reader/writer lock is held during every fan-out, so the fan-outs of one event run
// one at a time; a trigger's definition and parsed fields sit behind a small lock of its own, so that
// replays and delayed deliveries, which use single triggers without the list's lock, see a definition
// and its fields whole. The queue has its own lock and is run outside it.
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
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "eventmodel/history.h"
#include "eventmodel/timing.h"
#include "eventmodel/trigger.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/job/job.h"
#include "qelserver/pkg/events/engine/dependencies/dependencies.h"
#include "qelserver/pkg/events/engine/fields/fields.h"
#include "qelserver/pkg/events/engine/settings/settings.h"
#include "qelserver/pkg/events/engine/triggers/overflow.h"
#include "qelserver/pkg/events/memdb/exporters/exporters.h"
#include "qelserver/pkg/events/memdb/gen/env.h"
#include "qelserver/pkg/events/memdb/gen/partids.h"
#include "qelserver/pkg/events/memdb/timingpoints/timingpoints.h"

namespace qelserver::events::engine::triggers {

using eventmodel::decimal::Decimal;
using lib::log::errors::Result;
using lib::qelbase::job::TriggerResult;
using lib::qelbase::job::TriggerSender;
using memdb::gen::PartID;

// ---- neighbours ---------------------------------------------------------------------------------------

// The split of a passing, answered by the split calculation of the event.
class SplitNames {
public:
    virtual ~SplitNames() = default;
    // Returns the name of the participant's first split whose time equals time; empty when none does.
    virtual std::string GetSplitNameByRawDataTime(PartID pid, Decimal time) = 0;
};

// Returns split names that know no split (every name empty): the stand-in until the event has splits.
SplitNames& NoSplits();

// The time of delayed deliveries. Tests hand in one that moves only when told to.
class SchedulerClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~SchedulerClock() = default;
    // Returns the current time.
    virtual TimePoint Now() const = 0;
    // Returns true once Now() has reached deadline, false as soon as stop is requested.
    virtual bool WaitUntil(TimePoint deadline, std::stop_token stop) const = 0;
};

// Returns the clock of the process: std::chrono::steady_clock, waiting on a condition variable.
std::shared_ptr<const SchedulerClock> SystemSchedulerClock();

// ---- delayed work -------------------------------------------------------------------------------------

// The delayed work of one trigger. Items run in the order they were added, each once its time has come,
// in one task that exists only while items wait. Stop ends it for good: waiting items are dropped and
// later ones are not taken.
class Scheduler {
public:
    using TimePoint = SchedulerClock::TimePoint;

    explicit Scheduler(std::shared_ptr<const SchedulerClock> clock);
    // Stops, and waits for work that is running.
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Adds work to run at `at` and starts the task when none runs; nothing after Stop.
    void AddTrigger(TimePoint at, std::function<void()> work);
    // Raises the stop signal and drops what waits; the task ends without running more work.
    void Stop();
    // Stops, drops what waits and returns once no work runs.
    void StopAndWait();
    // Returns the number of items waiting.
    std::size_t Waiting() const;
    // Returns whether the task runs (false again once the list ran empty).
    bool Running() const;

private:
    struct Item {
        TimePoint At;
        std::function<void()> Fn;
    };
    void loop();
    // Runs every leading item whose time is not after t.
    void fireDue(TimePoint t);

    const std::shared_ptr<const SchedulerClock> clock_;
    mutable std::mutex listAndRunningMux_;
    std::deque<Item> itemList_;  // guarded by listAndRunningMux_
    bool running_ = false;       // guarded by listAndRunningMux_; stays true after Stop
    std::stop_source stop_;
    std::jthread task_;
};

// ---- triggers -----------------------------------------------------------------------------------------

// The most triggers one connection may hold. The product's own clients share one connection per event
// and define some tens there: one per exporter, up to three per presenter window, one per distinct
// live page and a few of their own; every one costs each passing its fan-out, so a client that makes
// thousands slows everyone's passings.
inline constexpr std::size_t kMostTriggersPerConnection = 1000;
// The most triggers the connections of one event hold together: a few connections' full share, so
// that many connections cannot multiply the cost of a passing or what waits for them.
inline constexpr std::size_t kMostTriggersPerEvent = 4000;
// The bytes of messages that may wait for the connections of one event together (each connection
// has its own bound besides); past it the one holding most, and at least kLeastQueuedToEnd, is ended.
inline constexpr std::size_t kMostQueuedPerEvent = std::size_t(64) << 20;
// A connection that reads keeps less than this waiting: it is never ended for the event's bound.
inline constexpr std::size_t kLeastQueuedToEnd = std::size_t(1) << 20;
// A connection's first definitions are logged one by one; its further ones only with the count of
// its deletion.
inline constexpr std::size_t kLoggedDefinitionsPerConnection = 10;

class Triggers;

class Trigger {
public:
    // A trigger of the list; made by Triggers::Create.
    Trigger(Triggers& owner, eventmodel::TriggerSettings settings, std::int64_t id, std::int64_t connectionID,
            std::shared_ptr<TriggerSender> sender, std::shared_ptr<const SchedulerClock> clock);
    Trigger(const Trigger&) = delete;
    Trigger& operator=(const Trigger&) = delete;

    std::int64_t ID() const noexcept { return id_; }
    std::int64_t ConnectionID() const noexcept { return connectionID_; }
    // Returns a copy of the definition.
    eventmodel::TriggerSettings Settings() const;
    // Returns the trigger's scheduler of delayed exporter messages.
    Scheduler& GetScheduler() noexcept { return scheduler_; }

    // Offers one raw-data record to this trigger alone (replays: live false, change counter 0).
    void NewRawData(PartID pid, const eventmodel::RawData& rd, bool live, std::int64_t modJobID);

    // Tells the subscriber that replay `number` has handed everything it owed (job::ReplayEndMessage),
    // behind the delayed messages scheduled so far, so that it comes after those of the replay too.
    void ReplayEnded(std::int64_t number);

    // The number of the latest replay asked of this trigger; 0 once it is deleted, which stops a replay.
    std::atomic<std::int64_t> ReplayCount{0};
    // Whether the subscriber asked to be told the end of each replay (exporter triggers only).
    std::atomic<bool> TellsReplayEnd{false};

private:
    friend class Triggers;
    struct Parsed;
    struct Subject;
    enum class Source : std::uint8_t { kNone, kResult, kSplit, kRawData };

    // Returns the definition and its parsed fields together, parsing them first when needed.
    std::shared_ptr<const Parsed> parsed() const;
    // As parsed(), for fan-outs: they hold the list's write lock, without which the parsed fields are never
    // replaced, so the object stays alive without a reference being taken.
    const Parsed& fanOutParsed() const;
    // Replaces the definition; its fields are parsed again on next use.
    void setSettings(eventmodel::TriggerSettings settings);
    // Forgets the parsed fields (the registry may be a new one).
    void resetParsed();
    Triggers& owner() const noexcept { return *owner_.load(std::memory_order_acquire); }

    bool match(const Parsed& p, Subject& s, std::int64_t resultID, const eventmodel::RawData* rd) const;
    bool filterTrue(const fields::FieldPtr& filter, PartID pid, const eventmodel::RawData* rd) const;
    // Returns the values of the return fields for the source.
    std::vector<eventmodel::variant::Variant> returnValues(const Parsed& p, PartID pid, Source source,
                                                           std::int64_t resultID, std::string_view splitName,
                                                           const eventmodel::RawData* rd) const;
    void send(TriggerResult message) const;

    // The message of the event for this trigger, or nothing when it does not match; for an exporter
    // with a processing delay the message is scheduled instead.
    std::optional<TriggerResult> newTime(const Parsed& p, Subject& s, std::int64_t resultID, std::int64_t modJobID);
    std::optional<TriggerResult> newParticipant(const Parsed& p, Subject& s, std::int64_t modJobID);
    std::optional<TriggerResult> newRawData(const Parsed& p, Subject& s, const eventmodel::RawData& rd, bool live,
                                            std::int64_t modJobID);
    void newModJobID(const Parsed& p, std::int64_t general, std::int64_t settings);
    void newSettingValue(const Parsed& p, std::string_view name, std::int64_t modJobID);
    void newChatMessage(const Parsed& p, const eventmodel::ChatMessage& m);

    // Returns the exporter message for the raw data, or nothing; without delayed, an exporter with a
    // processing delay schedules the delayed call instead and gives nothing now.
    std::optional<std::string> createExporterTriggerData(std::int64_t exporterID, const eventmodel::RawData& rd,
                                                         PartID pid, std::int64_t bib, bool delayed);
    std::string trackingLine(const memdb::exporters::Exporter& ex, const eventmodel::RawData& rd, PartID pid,
                             std::int64_t bib) const;

    std::atomic<Triggers*> owner_;
    const std::int64_t id_;
    const std::int64_t connectionID_;
    const std::shared_ptr<TriggerSender> triggerSender_;
    mutable std::mutex mux_;  // guards settings_ and parsed_
    std::shared_ptr<const eventmodel::TriggerSettings> settings_;
    mutable std::shared_ptr<const Parsed> parsed_;         // null: not built
    mutable std::atomic<const Parsed*> current_{nullptr};  // parsed_.get()
    std::shared_ptr<const Parsed> retiredParsed_;          // the one before the last hand-over
    Scheduler scheduler_;
};

using TriggerPtr = std::shared_ptr<Trigger>;

class Triggers final : public dependencies::ListenerNewModJobID,
                       public dependencies::ListenerParticipantAdded,
                       public dependencies::ListenerRawDataAdded,
                       public dependencies::ListenerTimeAdded,
                       public dependencies::ListenerSettingChanged {
public:
    // An empty list; registers the listeners NewModJobID, ParticipantAdded, RawDataAdded, TimeAdded and
    // SettingChanged, in this order. Everything passed in must outlive the triggers.
    Triggers(fields::Fields& fields, memdb::gen::PartIDs& partIDs, dependencies::Dependencies& dependencies,
             const memdb::gen::LogAugmentor& logAugmentor, SplitNames& splits, memdb::exporters::Exporters& exporters,
             memdb::timingpoints::TimingPoints& timingPoints, settings::Settings& settings,
             std::shared_ptr<const SchedulerClock> clock = SystemSchedulerClock());
    // Takes the listeners out and stops the schedulers of the triggers still pointing here.
    ~Triggers() override;
    Triggers(const Triggers&) = delete;
    Triggers& operator=(const Triggers&) = delete;

    // ---- definitions ----

    // Returns the new trigger's ID (one above the last handed out by this list) and logs its definition
    // (the connection's first ones); "too many triggers on this connection" (-400) once the connection
    // holds kMostTriggersPerConnection, "too many triggers in this event" (-400) once the list holds
    // kMostTriggersPerEvent.
    Result<std::int64_t> Create(const eventmodel::TriggerSettings& def, std::int64_t connectionID,
                                std::shared_ptr<TriggerSender> sender);
    // Replaces the definition of the trigger with the ID, whatever its connection; "trigger not found"
    // (-400) when there is none.
    Result<void> Update(std::int64_t triggerID, const eventmodel::TriggerSettings& def);
    // Removes the connection's trigger with the ID, or all of the connection's triggers for an ID of 0 or
    // below, stopping their schedulers and replays; logs one line, with the count when it removed
    // several. An ID the connection has not is no error.
    void Delete(std::int64_t connectionID, std::int64_t triggerID);
    // Removes all triggers of the connection.
    void ConnectionClosed(std::int64_t connectionID) { Delete(connectionID, 0); }
    // Returns the trigger when both connection and ID match, else null.
    TriggerPtr GetByID(std::int64_t connectionID, std::int64_t triggerID) const;
    // Returns a copy of the list, taken under the lock (to hand the triggers to the engine of a replaced
    // event file).
    std::vector<TriggerPtr> Get() const;
    // Makes the list the trigger list, pointing each trigger here and parsing its fields again at their next
    // use; the ID count stays this list's own.
    void Set(std::vector<TriggerPtr> list);

    // ---- events: each offered to every trigger in list order ----

    void NewTime(PartID pid, std::int64_t resultID, std::int64_t modJobID);
    void NewParticipant(PartID pid, std::int64_t modJobID);
    void NewRawData(PartID pid, const eventmodel::RawData& rd, bool live, std::int64_t modJobID);
    // Only event-level settings (foreign ID 0) reach type 9.
    void NewSettingValue(std::string_view name, std::int64_t foreignID, std::int64_t modJobID);
    void NewMobJobID(std::int64_t general, std::int64_t settings);
    void NewChatMessage(const eventmodel::ChatMessage& message);

    // ---- listeners: the change counter at once, the others queued; none fails ----

    Result<void> OnNewMobJobID(std::int64_t modJobID, std::int64_t modJobIDAllSettings) override;
    Result<void> OnParticipantAdded(PartID pid) override;
    Result<void> OnRawDataAdded(PartID pid, const eventmodel::RawData& rawData, bool isNew) override;
    Result<void> OnTimeAdded(PartID pid, std::int64_t resultID) override;
    Result<void> OnSettingChanged(std::string_view name, std::int64_t foreignID) override;

    // Delivers everything queued so far, in order, with the change counter; what is queued meanwhile waits
    // for the next call.
    void SendQueuedTriggers(std::int64_t modJobID);

private:
    friend class Trigger;
    using Delivery = std::function<void(std::int64_t modJobID)>;

    template <class Fn>
    void fanOut(Fn fn);
    // Offers an event to every trigger, building the message once per definition: build(trigger,
    // parsed) returns a trigger's message or nothing.
    template <class Build>
    void fanOutShared(Build build);
    void enqueue(Delivery d);
    // Counts one trigger of the connection less; itemsMux_ is held.
    void forgetOne(const Trigger& t);
    // Ends the connections holding most while what waits for the event's connections is past
    // kMostQueuedPerEvent.
    void boundQueued();

    // A connection of the list's triggers: its sender and how many triggers it holds.
    struct Held {
        std::shared_ptr<TriggerSender> sender;
        std::size_t triggers = 0;
    };
    // The triggers of the list by their definition (its JSON text): a message is built once for all.
    using Definitions = std::unordered_map<std::string, std::size_t>;
    struct Item {
        TriggerPtr trigger;
        Definitions::value_type* definition;
    };
    // Counts the trigger's definition in definitions_ and returns it; itemsMux_ is held.
    Definitions::value_type* define(const eventmodel::TriggerSettings& def);
    // Counts one trigger of the definition less; itemsMux_ is held.
    void undefine(Definitions::value_type* definition);

    fields::Fields& fields_;
    memdb::gen::PartIDs& partIDs_;
    dependencies::Dependencies& dependencies_;
    const memdb::gen::LogAugmentor& logAugmentor_;
    SplitNames& splits_;
    memdb::exporters::Exporters& exporters_;
    memdb::timingpoints::TimingPoints& timingPoints_;
    settings::Settings& settings_;
    const std::shared_ptr<const SchedulerClock> clock_;

    std::vector<Item> items_;
    mutable std::shared_mutex itemsMux_;
    Definitions definitions_;                               // guarded by itemsMux_
    std::int64_t maxID_ = 0;                                // guarded by itemsMux_
    std::unordered_map<std::int64_t, Held> perConnection_;  // items_ by connection; guarded by itemsMux_
    std::vector<Delivery> queue_;
    std::mutex queueMux_;
};

}  // namespace qelserver::events::engine::triggers
