#include "qelserver/pkg/events/command/triggers/replaypool.h"

#include <chrono>
#include <string>
#include <utility>

#include "lib/helpers/rpanic/rpanic.h"

namespace qelserver::events::command::triggers {

namespace errors = lib::log::errors;

ReplayPool::ReplayPool(Limits limits) : limits_(limits), threads_(std::chrono::seconds(10), limits.threads) {}

const std::shared_ptr<ReplayPool>& ReplayPool::Default() {
    static const auto* pool = new std::shared_ptr<ReplayPool>(std::make_shared<ReplayPool>(Limits{}));
    return *pool;
}

Error ReplayPool::Post(std::int64_t connectionID, std::function<void()> work) {
    {
        std::lock_guard lock(mu_);
        std::size_t& mine = perConnection_[connectionID];
        if (mine >= limits_.perConnection || inAll_ >= limits_.inAll) {
            const bool connection = mine >= limits_.perConnection;
            if (mine == 0) perConnection_.erase(connectionID);
            return errors::New(std::string("too many replays under way") + (connection ? " on this connection" : "") +
                                   " (at most " + std::to_string(connection ? limits_.perConnection : limits_.inAll) +
                                   ")",
                               errors::ErrNo{-400});
        }
        ++mine;
        ++inAll_;
    }
    const bool posted = threads_.Post([this, connectionID, work = std::move(work)] {
        lib::helpers::rpanic::Handler("trigger replay", work);
        release(connectionID);
    });
    if (posted) return {};
    release(connectionID);
    return errors::New("could not start the replay: no thread", errors::ErrNo{-500});
}

void ReplayPool::release(std::int64_t connectionID) {
    std::lock_guard lock(mu_);
    --inAll_;
    if (const auto at = perConnection_.find(connectionID); at != perConnection_.end() && --at->second == 0) {
        perConnection_.erase(at);
    }
}

std::size_t ReplayPool::UnderWay() const {
    std::lock_guard lock(mu_);
    return inAll_;
}

}  // namespace qelserver::events::command::triggers
