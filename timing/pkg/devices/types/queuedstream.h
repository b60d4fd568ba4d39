// queuedstream: the passing stream of a device that can only start reading from now on: its passings
// come through one hand-over queue that the device registers when the stream starts and removes when
// it closes. Such a device cannot send a passing again, so while the reader takes none the queue
// holds up to kHeldPassings of them in memory (besides those the reader's last take still has) and
// counts what it drops beyond that (Dropped); the device's task never waits on it. The device (Owner) provides
// addStream(queue) -> Error and removeStream(queue), and lets QueuedStream<Owner> call them; a driver's Stream adds
// Continue and Replay with its own answers.
//
//   class Stream final : public types::QueuedStream<Box> {
//   public:
//       using QueuedStream::QueuedStream;
//       Error Continue(std::int64_t, std::int64_t) override;   // not supported
//       Error Replay() override;
//   };
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "timing/pkg/devices/types/handover.h"
#include "timing/pkg/devices/types/types.h"

namespace timing::devices::types {

// The most passings a stream of a device that cannot send them again holds while its reader takes
// none: some 40 minutes at 20 a second.
inline constexpr std::size_t kHeldPassings = 50000;

template <class Owner>
class QueuedStream : public PassingStream {
public:
    using Queue = std::shared_ptr<HandOver<eventmodel::Passing>>;

    // held: the most passings the stream holds while its reader takes none.
    explicit QueuedStream(std::shared_ptr<Owner> device, std::size_t held = kHeldPassings)
        : device_(std::move(device)), held_(held) {}
    ~QueuedStream() override { (void)QueuedStream::Close(); }

    // Unregisters the stream and ends a waiting Recv; never fails.
    Error Close() override {
        Queue queue;
        {
            std::lock_guard l(mu_);
            queue = std::move(ch_);
            if (queue) dropped_ = queue->Dropped();
        }
        if (queue) device_->removeStream(queue);
        return {};
    }
    // Returns 0 and 0: such devices keep no files.
    types::FileIndex FileIndex() override { return {}; }
    // Waits for the next passing; none once the stream is closed or the device stopped delivering.
    std::optional<eventmodel::Passing> Recv(zone::Location) override {
        Queue queue;
        {
            std::lock_guard l(mu_);
            queue = ch_;
        }
        if (!queue) return std::nullopt;
        return queue->Take();
    }
    // Returns how many passings the current queue had no room for (since the last Start).
    std::int64_t Dropped() const override {
        std::lock_guard l(mu_);
        return ch_ ? ch_->Dropped() : dropped_;
    }
    // Registers the stream with the device; on its error nothing is registered.
    Error Start() override {
        auto queue = std::make_shared<HandOver<eventmodel::Passing>>(held_, WhenFull::Drop);
        {
            std::lock_guard l(mu_);
            ch_ = queue;
        }
        Error err = device_->addStream(queue);
        if (err) {
            // Not registered: a Recv ends at once.
            queue->Close();
            std::lock_guard l(mu_);
            if (ch_ == queue) ch_.reset();
        }
        return err;
    }

protected:
    std::shared_ptr<Owner> device_;

private:
    const std::size_t held_;
    mutable std::mutex mu_;  // guards ch_ and dropped_
    Queue ch_;
    std::int64_t dropped_ = 0;  // of the queue closed last
};

}  // namespace timing::devices::types
