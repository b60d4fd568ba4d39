#include "tavro/pkg/webserver/documents.h"

#include <algorithm>

namespace tavro::webserver {

DocumentSlots::DocumentSlots(std::size_t slots, std::size_t waiting)
    : slots_(std::max<std::size_t>(slots, 1)), waitingMost_(waiting) {}

DocumentSlots::Held::~Held() {
    if (owner_ != nullptr) owner_->release();
}

DocumentSlots::Held DocumentSlots::Acquire(std::stop_token stop) {
    std::unique_lock lock(mu_);
    if (stop.stop_requested()) return Held();
    if (used_ >= slots_) {
        if (waiting_ >= waitingMost_) return Held(nullptr, true);
        ++waiting_;
        const bool got = freed_.wait(lock, stop, [this] { return used_ < slots_; });
        --waiting_;
        // A client that left meanwhile takes no slot, even a free one.
        if (!got || stop.stop_requested()) return Held();
    }
    ++used_;
    return Held(this);
}

std::size_t DocumentSlots::InUse() const {
    std::lock_guard lock(mu_);
    return used_;
}

std::size_t DocumentSlots::Waiting() const {
    std::lock_guard lock(mu_);
    return waiting_;
}

void DocumentSlots::release() {
    {
        std::lock_guard lock(mu_);
        --used_;
    }
    // All: a waiter whose client has left takes none, and must not swallow the wake-up.
    freed_.notify_all();
}

}  // namespace tavro::webserver
