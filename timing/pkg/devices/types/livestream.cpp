#include "timing/pkg/devices/types/livestream.h"

#include <algorithm>

namespace timing::devices::types {

void LiveStreams::NoteRequest(const zone::Reading& now) {
    std::lock_guard lock(mu_);
    if (cores_.empty()) since_ = now;
}

zone::Reading LiveStreams::Since() const {
    std::lock_guard lock(mu_);
    return since_;
}

void LiveStreams::Add(PushedStream* core) {
    std::lock_guard lock(mu_);
    cores_.push_back(core);
}

void LiveStreams::Remove(const PushedStream* core) {
    std::lock_guard lock(mu_);
    std::erase(cores_, core);
}

std::size_t LiveStreams::Count() const {
    std::lock_guard lock(mu_);
    return cores_.size();
}

std::size_t LiveStreams::Offer(const eventmodel::Passing& p) {
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    for (PushedStream* core : cores_) {
        const PushedStream::Take t = core->Offer(p, {}, 0, 0);
        n += t == PushedStream::Take::kNew ? 1 : 0;
    }
    return n;
}

void LiveStreams::EndAll() {
    std::lock_guard lock(mu_);
    for (PushedStream* core : cores_) core->End();
    cores_.clear();
}

void LiveStreams::CloseAll() {
    std::lock_guard lock(mu_);
    for (PushedStream* core : cores_) core->Close();
    cores_.clear();
}

}  // namespace timing::devices::types
