// triggers: the trigger subscriptions of one typed client. Create defines a trigger on the event
// server and, once the server has answered with its ID, registers the subscriber's queue under it; a
// dispatcher task hands every message the connection receives for that ID to the queue. A subscriber
// that does not take a message within 10 ms loses it, so the connection never waits longer than that
// for one subscriber; an exporter's trigger is waited for instead, as its messages must all arrive. Messages for an ID
// not yet registered are kept while a create waits for its answer (a replay may come right behind the answer) and
// handed to that ID's queue first. Three creators convert the messages of exporter, change-counter and settings
// triggers into records.
//
// Share is the fan-out for many alike subscribers (the trigger WebSocket): every sink subscribed with
// the same settings and encoder shares one trigger on the server; each message is encoded once and
// the frame handed to every sink without waiting, and a sink that cannot take it is cut off. The
// dispatcher gathers what arrives within a millisecond, so a burst reaches each sink in one hand-over.
//
//   auto id = client.Triggers()->Share(sink, 0, settings, EncodeForBrowser);
//   ...                                                       // sink->Take(frames) per burst
//   client.Triggers()->Leave(*id, sink);                      // the last one deletes the trigger
//
//   auto q = std::make_shared<Triggers::Queue>(100);
//   auto id = client.Triggers()->Create(q, 0, settings);     // the server's trigger ID
//   while (auto m = q->Receive()) Show(m->Data);              // ends when the subscription ends
//   client.Triggers()->Delete(*id);                           // closes q, then tells the server
//
// A subscription ends, and its queue is closed exactly once, with Delete, Close or the end of the
// connection (then it stays registered, closed). Lock order: the map's lock before a subscription's.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "eventmodel/trigger.h"
#include "eventmodel/variant/variantmap.h"
#include "lib/helpers/channel/channel.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/job/job.h"
#include "lib/qelbase/qelclient/cache/cache.h"
#include "lib/qelbase/qelconn/qelconn.h"

namespace lib::qelbase::qelclient::triggers {

namespace errors = lib::log::errors;
using lib::qelbase::job::TriggerResult;
template <class T>
using Channel = lib::helpers::channel::Channel<T>;

// The exporter data the event server composes for one raw data (body of an exporter message).
struct ExporterData {
    std::string DestType;
    std::string Dest;
    std::string Data;
    std::int64_t MTB = 0;
    std::int64_t MQL = 0;
};

// One exporter message: the raw data's bib and ID with the exporter data; or, with ReplayEnd above 0
// (and nothing else set), the end of that replay of the trigger: every message it owed came before.
struct ExporterMessage {
    std::int64_t Bib = 0;
    std::int64_t RawDataID = 0;
    ExporterData Data;
    std::int64_t ReplayEnd = 0;
};

// One pushed pair of change counters.
struct ModJobIDs {
    std::int64_t ModJobID = 0;
    std::int64_t ModJobIDSettings = 0;
};

// Return the records of the three converted trigger types made from one message; bodies that do not
// decode give empty fields (exporter), an empty map (settings) or 0 (counters).
ExporterMessage ToExporterMessage(const TriggerResult& message);
ModJobIDs ToModJobIDs(const TriggerResult& message);
eventmodel::variant::VariantMap ToSettings(const TriggerResult& message);

// One encoded message, shared by every sink it goes to.
using Frame = std::shared_ptr<const std::string>;
// The frames of one burst, in order, shared as a whole by every sink they go to.
using Burst = std::shared_ptr<const std::vector<Frame>>;
// Makes the frame of a message; sinks that share a trigger share its encoder.
using Encoder = Frame (*)(const TriggerResult&);

// A subscriber of a shared trigger.
class Sink {
public:
    virtual ~Sink() = default;
    // Takes the frames of one burst, in order, without waiting; false when it can take no more: it is
    // then cut off. Called by one task at a time.
    virtual bool Take(const Burst& frames) = 0;
    // Called once when the sink's subscription ends: cut off, deleted, closed or the connection gone.
    virtual void End() = 0;
};

// One registered subscriber queue, or the sinks of a shared trigger.
class Subscription {
public:
    using Queue = Channel<TriggerResult>;
    // waits: a full queue is waited for (until it is taken or closed) instead of losing the message.
    explicit Subscription(std::shared_ptr<Queue> ch, bool waits = false) : ch_(std::move(ch)), waits_(waits) {}
    explicit Subscription(Encoder encode) : encode_(encode) {}
    // Returns whether the subscription has ended (its queue closed).
    bool Closed() const;
    // Returns the number of sinks of a shared trigger.
    std::size_t Sinks() const;

private:
    friend class Triggers;
    // Offers the message until the deadline; drops it when the queue is closed or full until then.
    void deliver(TriggerResult message, const cache::Clock& clock, std::chrono::nanoseconds limit);
    // Hands the frames to every sink; cuts off those that refuse them.
    void fanOut(const Burst& frames);
    void addSink(std::shared_ptr<Sink> sink);
    void removeSink(const std::shared_ptr<Sink>& sink);
    // Closes the queue (ends the sinks) once; later calls do nothing.
    void close();

    mutable std::mutex mu_;  // guards ch_, sinks_ and ended_; never held while a delivery waits
    std::shared_ptr<Queue> ch_;
    const bool waits_ = false;
    const Encoder encode_ = nullptr;  // set for a shared trigger
    std::vector<std::shared_ptr<Sink>> sinks_;
    bool ended_ = false;
};

class Triggers {
public:
    using Queue = Subscription::Queue;
    static constexpr auto kDeliveryLimit = std::chrono::milliseconds(10);
    // The most messages kept for IDs not yet registered while creates wait.
    static constexpr std::size_t kEarlyLimit = 10000;
    // The messages the connection hands over without waiting for the dispatcher: a burst of triggers
    // never holds the answers read behind it.
    static constexpr std::size_t kHandOver = 4096;
    // The most messages the dispatcher takes in one turn, and the longest it waits for more of a turn
    // that goes to shared triggers.
    static constexpr std::size_t kBurst = 256;
    static constexpr auto kGather = std::chrono::milliseconds(1);

    // Makes an empty set of subscriptions on the connection, which must outlive it until Close; the
    // clock times the delivery limit.
    Triggers(lib::qelbase::qelconn::QELConn& qel, std::shared_ptr<cache::Cache> midGetter,
             std::shared_ptr<const cache::Clock> clock = cache::SystemClock());
    // Closes the subscriptions and ends the tasks.
    ~Triggers();
    Triggers(const Triggers&) = delete;
    Triggers& operator=(const Triggers&) = delete;

    // Defines the trigger ("trigger/create", replayFrom always sent) and registers ch under the ID the
    // server answers; "invalid triggerID creating trigger" for an answer that is not a number above 0.
    errors::Result<std::int64_t> Create(std::shared_ptr<Queue> ch, std::int64_t replayFrom,
                                        const eventmodel::TriggerSettings& settings);
    // Changes the trigger on the server; the registration stays as it is.
    errors::Error Update(std::int64_t id, const eventmodel::TriggerSettings& settings);
    // Ends the local subscription first, then deletes the trigger on the server; returns its error.
    errors::Error Delete(std::int64_t id);
    // Asks the server to push the trigger's raw data again from the raw-data ID from on.
    errors::Error Replay(std::int64_t id, std::int64_t from);
    // Returns the number of registered subscriptions (ended ones included after the connection ended).
    std::size_t Count() const;
    // Returns the subscription of the ID, or null.
    std::shared_ptr<Subscription> GetTrigger(std::int64_t id) const;
    // Ends every subscription and the tasks; nothing is sent. Later calls fail ("trigger
    // subscriptions closed") without using the connection, so this object may outlive it from then on.
    void Close();

    // Subscribes the sink to the trigger of the settings that every sink with the same settings and
    // encoder shares (replayFrom 0); with replayFrom above 0 to a trigger of its own, as the replay is
    // its alone. The first sink creates the trigger on the server; returns its ID, or the create's
    // error. The sink's End comes at once when the shared subscription has ended already.
    errors::Result<std::int64_t> Share(std::shared_ptr<Sink> sink, std::int64_t replayFrom,
                                       const eventmodel::TriggerSettings& settings, Encoder encode);
    // Ends the sink's share of the trigger; no Take is running or comes once it has returned. The last
    // sink leaving deletes the trigger, locally and on the server.
    void Leave(std::int64_t id, const std::shared_ptr<Sink>& sink);

    // Return Create of an exporter trigger (type 5), a change-counter trigger (type 8, no replay) or a
    // settings trigger (type 9, no replay) whose messages a task converts and puts on ch, waiting for
    // the subscriber as long as it takes; ch is closed when the subscription ends. On failure ch stays
    // open. The exporter trigger brings the end of each replay too (ExporterMessage::ReplayEnd): the
    // create's replay is number 1, each Replay asked of the trigger the next.
    errors::Result<std::int64_t> CreateExporterTrigger(std::int64_t exporterID, std::int64_t replayFrom,
                                                       std::shared_ptr<Channel<ExporterMessage>> ch);
    errors::Result<std::int64_t> CreateModJobIDTrigger(std::shared_ptr<Channel<ModJobIDs>> ch);
    errors::Result<std::int64_t> CreateSettingsTrigger(const std::vector<std::string>& names,
                                                       std::shared_ptr<Channel<eventmodel::variant::VariantMap>> ch);

private:
    struct Task {
        std::int64_t id;
        std::shared_ptr<std::atomic<bool>> done;
        std::jthread thread;
    };
    // The sinks of one shared trigger; made by the first sink, gone with the last.
    struct Group {
        std::string key;                    // empty for a trigger of one sink's own
        std::mutex createMu;                // held while the trigger is created
        std::int64_t id = 0;                // guarded by createMu; 0 until created
        std::shared_ptr<Subscription> sub;  // guarded by createMu
        int members = 0;                    // guarded by groupsMu_
    };
    errors::Error refuseClosed() const;
    // tellReplayEnd: the server is asked to tell the end of each replay (job::kReplayEndParam).
    errors::Result<std::int64_t> create(std::shared_ptr<Subscription> sub, std::int64_t replayFrom,
                                        const eventmodel::TriggerSettings& settings, bool tellReplayEnd = false);
    void release(const std::shared_ptr<Group>& g);
    errors::Error startDispatcher();
    void dispatch(std::shared_ptr<Queue> in);
    void stopTasks(bool all, std::int64_t id);
    template <class T, class Convert>
    // waits: the dispatcher waits for the subscriber rather than drop a message (exporters).
    errors::Result<std::int64_t> createConverted(std::int64_t replayFrom, const eventmodel::TriggerSettings& settings,
                                                 std::shared_ptr<Channel<T>> out, Convert convert, bool waits = false,
                                                 bool tellReplayEnd = false);

    lib::qelbase::qelconn::QELConn& qel_;
    const std::shared_ptr<cache::Cache> midGetter_;
    const std::shared_ptr<const cache::Clock> clock_;

    std::mutex dispatcherMu_;
    std::shared_ptr<Queue> triggerChan_;  // guarded by dispatcherMu_; null before the first create
    bool triggerChanStarted_ = false;     // guarded by dispatcherMu_
    std::thread dispatcher_;              // guarded by dispatcherMu_

    mutable std::shared_mutex triggersMux_;
    std::map<std::int64_t, std::shared_ptr<Subscription>> triggers_;
    bool ended_ = false;                // guarded by triggersMux_: the connection's receiver has ended
    bool closed_ = false;               // guarded by triggersMux_
    int creating_ = 0;                  // guarded by triggersMux_: creates waiting for their answer or registration
    std::vector<TriggerResult> early_;  // guarded by triggersMux_: unregistered IDs' messages meanwhile

    std::mutex groupsMu_;
    std::map<std::string, std::shared_ptr<Group>> groups_;       // guarded by groupsMu_: shared, by key
    std::map<std::int64_t, std::shared_ptr<Group>> groupsByID_;  // guarded by groupsMu_: created ones

    std::mutex tasksMu_;
    std::vector<Task> tasks_;  // conversion tasks; finished ones are reaped at the next create
};

}  // namespace lib::qelbase::qelclient::triggers
