#include "qelserver/pkg/events/engine/webhooks/internal/sender.h"

#include <system_error>
#include <thread>
#include <utility>

#include "eventmodel/record/record.h"
#include "lib/helpers/httpclient/httpclient.h"
#include "lib/helpers/rpanic/rpanic.h"
#include "lib/log/log.h"

namespace qelserver::events::engine::webhooks::internal {

namespace errors = lib::log::errors;

Result<void> Post(const std::string& url, std::string_view body) {
    namespace httpclient = lib::helpers::httpclient;
    // One pool for every event's hooks: most events post to one or two receivers.
    static httpclient::Client client({.maxIdle = 4,
                                      .idleTimeout = std::chrono::seconds(15),
                                      .timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kPostTimeout),
                                      .followRedirects = true});
    httpclient::Request request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = std::string(body);
    auto answer = client.Do(std::move(request));
    if (!answer) return std::unexpected(answer.error());
    if (answer->status >= 500)
        return std::unexpected(errors::New("http response code " + std::to_string(answer->status)));
    return {};
}

std::shared_ptr<Sender> Sender::New(std::string eventID, std::shared_ptr<const SendClock> clock) {
    return std::shared_ptr<Sender>(new Sender(std::move(eventID), std::move(clock)));
}

Sender::Sender(std::string eventID, std::shared_ptr<const SendClock> clock)
    : eventID_(std::move(eventID)), clock_(std::move(clock)) {}

void Sender::Enqueue(eventmodel::WebHookMessage m, eventmodel::WebHook wh) {
    std::lock_guard lock(queueMux_);
    queue_.push_back(QueueItem{std::move(m), std::move(wh)});
    if (const std::size_t n = queue_.size(); n > kQueueWarning && n % 100 == 0) {
        lib::log::Warn().Msg("webhook queue length for event " + eventID_ + " is " + std::to_string(n));
    }
    std::int32_t idle = 0;
    if (!sending_.compare_exchange_strong(idle, 1, std::memory_order_acq_rel)) return;
    try {
        // The task keeps the sender alive by itself: the event may close while messages wait.
        std::thread([self = shared_from_this()] { self->process(); }).detach();
    } catch (const std::system_error& e) {
        sending_.store(0, std::memory_order_release);  // the next Enqueue tries again; the queue stays
        lib::log::Error().EventID(eventID_).Msg(std::string("error starting webhook sender: ") + e.what());
    }
}

void Sender::process() {
    std::chrono::nanoseconds pause{0};
    int failures = 0;
    for (;;) {
        QueueItem item;
        {
            std::lock_guard lock(queueMux_);
            if (queue_.empty()) {
                sending_.store(0, std::memory_order_release);
                return;
            }
            item = std::move(queue_.front());
            queue_.pop_front();
        }
        // A crash while sending counts as a failure of this message, not the end of the task.
        const Result<void> r = lib::helpers::rpanic::Handler("webhooks.send", [&] { return send(item); });
        if (!r) {
            lib::log::Error().EventID(eventID_).Msg("error sending webhook message: " + r.error().Text());
            if (pause == std::chrono::nanoseconds{0}) {
                pause = kFirstBackOff;
            } else if (pause < kBackOffCeiling) {
                pause *= 2;
            }
            if (++failures < kMaxFailures) {
                std::lock_guard lock(queueMux_);
                queue_.push_back(std::move(item));
            }
        } else {
            pause = kPacing;
            failures = 0;
        }
        clock_->Sleep(pause);
    }
}

Result<void> Sender::send(const QueueItem& item) const {
    if (item.wh.URL.empty()) return {};
    const auto started = clock_->Now();
    const Result<void> r = Post(item.wh.URL, eventmodel::record::ToJSON(item.m));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(clock_->Now() - started);
    if (took > kSlowPost) {
        lib::log::Warn().Msg("Took " + std::to_string(took.count()) + "ms to send webhook for event " + eventID_);
    }
    return r;
}

}  // namespace qelserver::events::engine::webhooks::internal
