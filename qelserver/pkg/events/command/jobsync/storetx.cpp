#include "qelserver/pkg/events/command/jobsync/storetx.h"

#include <future>

#include "lib/log/log.h"

namespace qelserver::events::command::jobsync {

void StoreTransaction::Join() {
    if (auto r = db_.StartTransaction(); !r) lib::log::Error().Err(r.error(), "error starting transaction");
}

void StoreTransaction::Leave() { (void)LeaveAwaitable(); }

Outcome StoreTransaction::LeaveAwaitable() {
    auto end = db_.CommitTransactionAwaitable();
    if (end) return *end;
    std::promise<Error> failed;
    failed.set_value(end.error());
    return failed.get_future().share();
}

}  // namespace qelserver::events::command::jobsync
