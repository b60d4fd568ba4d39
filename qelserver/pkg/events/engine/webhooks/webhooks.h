// webhooks: the webhooks of an open event. Each definition (eventmodel::WebHook) names an HTTP
// address that is told about one kind of change: a participant added (type 0) or changed (1), new
// live raw data (2), any write job (3), or a write job that changed configuration (4). The list is the
// event setting "WebHooks" (a JSON array).
//
// During a write job the change listeners queue one builder per matching webhook; SendQueue, after the
// job, builds the messages from the event as the job left it and hands them to the event's sender. Its
// one send task posts each message as JSON ("EventID", "WebHookID", "TimeStamp", "Values"), 20 s at
// most per post, http and https only, pausing 1 ms after a success and 1 s doubling up to 64 s after
// failures. A 4xx answer counts as sent; a 5xx answer or a transport error puts the message back at the
// end of the queue, until the 20th failure in a row drops it. While the event is checked out nothing
// is queued or sent.
//
//   auto hooks = NewWebHooks(settingsStore, fieldRegistry, eventLog, graph.Listeners());
//   eventmodel::WebHook h;
//   h.Type = eventmodel::WebHookType::kParticipantAdded;
//   h.URL = "https://example.org/hook";
//   auto ids = hooks->InsertChange(std::span(&h, 1));    // Result<std::vector<std::int64_t>>: {1}
//   ...                                                  // the write job adds participants
//   hooks->SendQueue();                                  // after every write job
//
// The send task holds the sender, its queue and a copy of the event ID, never the event: it goes on
// after the event closed until its queue is empty, and a process that ends drops what still waits.
// Lock order: the definitions, the builder queue, the sender's queue.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "eventmodel/trigger.h"
#include "lib/log/errors/errors.h"
#include "qelserver/pkg/events/engine/dependencies/listeners.h"
#include "qelserver/pkg/events/engine/fields/fields.h"
#include "qelserver/pkg/events/memdb/gen/env.h"
#include "qelserver/pkg/events/memdb/settings/settings.h"

namespace qelserver::events::engine::webhooks {

using lib::log::errors::Result;
using memdb::gen::PartID;

namespace internal {
class Sender;
}

// The time of the send task: how long a post took, and the pauses between posts. Tests hand in one
// that does not sleep.
class SendClock {
public:
    virtual ~SendClock() = default;
    // Returns the current time of a steady clock.
    virtual std::chrono::steady_clock::time_point Now() const = 0;
    // Returns after the pause.
    virtual void Sleep(std::chrono::nanoseconds pause) const = 0;
};

// Returns the clock of the process: std::chrono::steady_clock and std::this_thread::sleep_for.
std::shared_ptr<const SendClock> SystemSendClock();

class WebHooks final : public dependencies::ListenerNewModJobID,
                       public dependencies::ListenerParticipantAdded,
                       public dependencies::ListenerParticipantUpdated,
                       public dependencies::ListenerRawDataAdded {
public:
    // Loads the definitions (a failure is logged "error loading webhooks" and leaves none), takes the
    // event ID from the store, makes the sender and adds the listeners when there are definitions. The
    // store, the registry, the augmenter and the listeners must outlive the webhooks.
    WebHooks(memdb::settings::Settings& settings, fields::Fields& fields, const memdb::gen::LogAugmentor& logAugmentor,
             dependencies::Listeners& listeners, std::shared_ptr<const SendClock> clock);
    // Takes the listeners out again; a running send task goes on.
    ~WebHooks() override;
    WebHooks(const WebHooks&) = delete;
    WebHooks& operator=(const WebHooks&) = delete;

    // Returns a copy of the definitions, by OrderPos.
    std::vector<eventmodel::WebHook> Get() const;
    // Creates or replaces (by ID) the webhooks, numbering new ones (ID or OrderPos 0 or below: the highest
    // one plus 1), sorts by OrderPos and saves; returns their IDs in the given order, or the store's
    // error (the change then stays in memory).
    Result<std::vector<std::int64_t>> InsertChange(std::span<const eventmodel::WebHook> hooks);
    // Removes the webhook and saves; returns "webhook not found" (-404) when no webhook has the ID, or the
    // store's error.
    Result<void> Delete(std::int64_t id);

    // Set and return whether the event is checked out (then nothing is queued or sent).
    void CheckedOutSet(bool checkedOut) noexcept {
        fileCheckedOut_.store(checkedOut ? 1 : 0, std::memory_order_release);
    }
    bool CheckedOutGet() const noexcept { return fileCheckedOut_.load(std::memory_order_acquire) == 1; }

    // Builds the messages of everything queued during the job and hands them to the sender.
    void SendQueue();
    // Returns whether the event's send task runs.
    bool Sending() const noexcept;

    // The listeners: each queues a builder per enabled webhook of its type; they never fail.
    Result<void> OnParticipantAdded(PartID pid) override;
    Result<void> OnParticipantUpdated(PartID pid) override;
    Result<void> OnRawDataAdded(PartID pid, const eventmodel::RawData& rawData, bool isNew) override;
    Result<void> OnNewMobJobID(std::int64_t modJobID, std::int64_t modJobIDAllSettings) override;

private:
    enum class Build : std::uint8_t { kParticipant, kRawData, kModJobID };
    // One message to build after the job, with the definition as it was when queued.
    struct Builder {
        eventmodel::WebHook wh;
        Build kind;
        PartID pid = 0;
        std::int64_t rawDataID = 0;
        std::int64_t general = 0;
        std::int64_t settings = 0;
    };

    Result<void> load();
    // Saves the list; the write lock of the definitions is held.
    Result<void> save();
    void createListeners();
    // Queues a builder for every enabled webhook for which match says yes.
    template <class Match>
    void queueFor(Match match, Build kind, PartID pid, std::int64_t rawDataID, std::int64_t general,
                  std::int64_t settings);
    // Returns whether the filter passes for the handle: empty, or true for it.
    bool checkFilter(const std::string& filter, PartID pid) const;
    // Returns the message of the builder, or nothing when its filter fails.
    std::optional<eventmodel::WebHookMessage> build(const Builder& b) const;

    memdb::settings::Settings& settings_;
    fields::Fields& fields_;
    const memdb::gen::LogAugmentor& logAugmentor_;
    dependencies::Listeners& listeners_;
    const std::string eventID_;
    std::vector<eventmodel::WebHook> items_;
    mutable std::shared_mutex itemsMux_;
    bool listenersRegistered_ = false;  // guarded by itemsMux_
    std::shared_ptr<internal::Sender> sender_;
    std::vector<Builder> queue_;
    std::mutex queueMux_;
    std::atomic<std::int32_t> fileCheckedOut_{0};
};

// Returns the webhooks of the event (see the constructor).
std::unique_ptr<WebHooks> NewWebHooks(memdb::settings::Settings& settings, fields::Fields& fields,
                                      const memdb::gen::LogAugmentor& logAugmentor, dependencies::Listeners& listeners,
                                      std::shared_ptr<const SendClock> clock = SystemSendClock());

}  // namespace qelserver::events::engine::webhooks
