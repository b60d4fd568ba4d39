// livestream: the passing stream of a device that can only read from now on and numbers nothing it
// sends (a serial timer, the tag reader), on the one stream core (PushedStream, not numbered): the
// device's task offers each passing to the cores of its started streams (LiveStreams) and never waits
// on them; while a reader takes none its stream holds what comes in memory, then in its spill file,
// and counts what it has no room for beyond that (Dropped). The device (Owner) provides
// addStream(core) -> Error and removeStream(core), and lets LiveStream<Owner> call them; a driver's
// Stream adds Continue and Replay with its own answers.
//
//   class Stream final : public types::LiveStream<Box> {
//   public:
//       using LiveStream::LiveStream;
//       Error Continue(std::int64_t, std::int64_t) override;   // not supported
//       Error Replay() override;
//   };
//   streams_.Offer(passing);                       // the device's task: to every started stream
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "timing/pkg/devices/types/pushedstream.h"
#include "timing/pkg/devices/types/types.h"

namespace timing::devices::types {

// The cores of a device's started streams, in the order they started.
class LiveStreams {
public:
    // Notes that a stream was asked for at now: the start of streaming when none is started.
    void NoteRequest(const zone::Reading& now);
    // Returns when streaming began: the last request made while no stream was started.
    zone::Reading Since() const;
    void Add(PushedStream* core);
    // Takes the core out; unknown ones are left alone.
    void Remove(const PushedStream* core);
    std::size_t Count() const;
    // Offers the passing to every core; returns how many took it.
    std::size_t Offer(const eventmodel::Passing& p);
    // Ends every core (its reader takes what it holds, then none) and takes all out.
    void EndAll();
    // Closes every core and takes all out.
    void CloseAll();

private:
    mutable std::mutex mu_;
    std::vector<PushedStream*> cores_;
    zone::Reading since_{};
};

template <class Owner>
class LiveStream : public PassingStream {
public:
    // kind: how log lines name the device type.
    LiveStream(std::shared_ptr<Owner> device, std::string kind)
        : device_(std::move(device)), core_({.device = device_->Name(), .kind = std::move(kind), .numbered = false}) {}
    ~LiveStream() override { (void)LiveStream::Close(); }

    // Takes the stream out of the device's list and ends a waiting Recv; never fails.
    Error Close() override {
        core_.Close();
        bool listed;
        {
            std::lock_guard l(mu_);
            listed = std::exchange(listed_, false);
        }
        if (listed) device_->removeStream(&core_);
        return {};
    }
    // Returns 0 and 0: such devices keep no files.
    types::FileIndex FileIndex() override { return {}; }
    // Waits for the next passing; none once the stream is closed or the device stopped delivering.
    std::optional<eventmodel::Passing> Recv(zone::Location) override { return core_.Recv(); }
    // Returns how many passings the stream had no room for, in memory or its spill file.
    std::int64_t Dropped() const override { return core_.Counters().refused; }
    // Registers the stream with the device; on its error nothing is registered.
    Error Start() override {
        std::lock_guard l(mu_);
        if (core_.Closed()) return ::lib::log::errors::New("passing stream closed");
        if (listed_) device_->removeStream(&core_);
        listed_ = false;
        core_.Open();
        if (Error err = device_->addStream(&core_)) {
            core_.End();  // a Recv ends at once
            return err;
        }
        listed_ = true;
        return {};
    }

protected:
    std::shared_ptr<Owner> device_;

private:
    PushedStream core_;
    std::mutex mu_;  // guards listed_ and starting
    bool listed_ = false;
};

}  // namespace timing::devices::types
