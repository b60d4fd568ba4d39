// sender: the per-event queue of webhook messages and its one send task. The task is started by the
// first Enqueue into an idle sender and ends when it finds the queue empty; it holds the sender through
// shared ownership, so it may outlive the webhooks that made it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "eventmodel/trigger.h"
#include "lib/log/errors/errors.h"
#include "qelserver/pkg/events/engine/webhooks/webhooks.h"

namespace qelserver::events::engine::webhooks::internal {

using namespace std::chrono_literals;

// The longest a post may take.
inline constexpr std::chrono::milliseconds kPostTimeout = 20s;
// A post slower than this is logged.
inline constexpr std::chrono::milliseconds kSlowPost = 5s;
// The pause after a success; after failures the pause starts at kFirstBackOff and doubles while below
// kBackOffCeiling.
inline constexpr std::chrono::milliseconds kPacing = 1ms;
inline constexpr std::chrono::milliseconds kFirstBackOff = 1s;
inline constexpr std::chrono::milliseconds kBackOffCeiling = 60s;
// The failure in a row that drops its message.
inline constexpr int kMaxFailures = 20;
// Above this many waiting messages, every hundredth is logged.
inline constexpr std::size_t kQueueWarning = 1000;

// Posts body with the content type "application/json" to url (http or https, redirects followed);
// returns the transport error, or "http response code N" for an answer of 500 or above.
Result<void> Post(const std::string& url, std::string_view body);

class Sender : public std::enable_shared_from_this<Sender> {
public:
    // Returns a sender for the event ID (used in log lines) with the clock of its task.
    static std::shared_ptr<Sender> New(std::string eventID, std::shared_ptr<const SendClock> clock);

    // Appends the message, to go to the webhook as given, and starts the task when none runs.
    void Enqueue(eventmodel::WebHookMessage m, eventmodel::WebHook wh);
    // Returns whether the task runs.
    bool Sending() const noexcept { return sending_.load(std::memory_order_acquire) != 0; }

private:
    struct QueueItem {
        eventmodel::WebHookMessage m;
        eventmodel::WebHook wh;
    };

    Sender(std::string eventID, std::shared_ptr<const SendClock> clock);
    // The task: sends until the queue is empty.
    void process();
    Result<void> send(const QueueItem& item) const;

    std::deque<QueueItem> queue_;
    std::mutex queueMux_;
    const std::string eventID_;
    std::atomic<std::int32_t> sending_{0};
    const std::shared_ptr<const SendClock> clock_;
};

}  // namespace qelserver::events::engine::webhooks::internal
