#include "lib/helpers/internal/decodegate.h"

#include "lib/helpers/thumbnail.h"

namespace lib::helpers::internal {

DecodeGate& DecodeGate::Process() {
    static DecodeGate gate(kThumbnailDecodesBytes, std::chrono::seconds(30));
    return gate;
}

bool DecodeGate::Reserve(std::uint64_t bytes, std::chrono::milliseconds wait) {
    std::unique_lock lock(mu_);
    // One alone always goes: a decode is never larger than the total.
    const bool fits = freed_.wait_for(lock, wait, [&] { return used_ == 0 || used_ + bytes <= total_; });
    if (!fits) return false;
    used_ += bytes;
    return true;
}

void DecodeGate::Release(std::uint64_t bytes) {
    {
        std::lock_guard lock(mu_);
        used_ -= bytes;
    }
    freed_.notify_all();
}

}  // namespace lib::helpers::internal
