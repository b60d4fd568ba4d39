// live: the trigger subscriptions of one live presenter window, shared by all browsers that watch
// it, and the fan-out of each trigger result to their message channels.
//
// channelsMux (mu_) guards the channels and the current start. It is held during a start (which
// subscribes on the event server), while a result is forwarded (puts that never wait) and while a
// channel is removed. A start ended by removing the last channel or by a restart is only signalled
// under the lock; its tasks end on their own and are joined later without the lock, so a task that
// waits for the lock to forward never deadlocks a stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "eventmodel/trigger.h"
#include "lib/qelbase/qelclient/triggers/triggers.h"
#include "tavro/pkg/event/presenters/presenters.h"

namespace tavro::event::presenters::internal {

class windowTrigger : public std::enable_shared_from_this<windowTrigger> {
public:
    windowTrigger(Handler* handler, std::int64_t screen, std::int64_t window)
        : handler_(handler), screenIndex_(screen), windowIndex_(window) {}
    ~windowTrigger() { shutdown(); }

    // Adds a channel; the first one starts the subscriptions, whose error comes with it.
    std::pair<std::shared_ptr<MessageChannel>, errors::Error> newChannel(const TranslationPtr& lang);
    // Removes the channel; the last one stops the subscriptions.
    void removeChannel(const MessageChannel* ch);
    // Stops everything and waits for the tasks; nothing starts afterwards.
    void shutdown();

    // Returns the number of channels and of starts whose tasks still run (for tests).
    std::size_t channelCount();
    std::size_t runningStarts();

private:
    // One start: its subscriptions' receiver tasks and its watcher.
    struct Run {
        std::stop_source stop;
        TranslationPtr lang;
        WindowRef window;  // as at start
        std::string filter;
        std::vector<std::string> fields;
        std::atomic<bool> ignoreManual{false};
        std::vector<std::thread> threads;
        std::atomic<int> running{0};    // tasks not yet finished
        std::atomic<int> receivers{0};  // receiver tasks not yet finished
    };

    errors::Error start(const TranslationPtr& lang);  // under mu_
    void stopLocked();                                // under mu_
    void reapLocked();                                // under mu_
    void receive(const std::shared_ptr<Run>& run, std::int64_t id,
                 const std::shared_ptr<lib::qelbase::qelclient::triggers::Triggers::Queue>& q, bool rawData);
    void forward(const Run& run, const lib::qelbase::job::TriggerResult& r);
    void watch(const std::shared_ptr<Run>& run);
    bool changed(Run& run);
    void restart(const std::shared_ptr<Run>& run);

    Handler* handler_;
    const std::int64_t screenIndex_, windowIndex_;
    std::mutex mu_;  // channelsMux
    std::vector<std::shared_ptr<MessageChannel>> channels_;
    std::shared_ptr<Run> current_;
    std::vector<std::shared_ptr<Run>> retired_;
    bool closing_ = false;
};

}  // namespace tavro::event::presenters::internal
