// fakedevice: a timing device and its passing stream for tests of what uses devices (the registry,
// device connections, the timing API). The test sets what the device answers and hands passings to its
// started streams; the device counts what was asked of it. Not for production code.
//
//   auto dev = std::make_shared<fakedevice::Device>("192.168.1.20");
//   dev->SetExpired(true);                           // expired once no stream is open
//   auto stream = dev->GetPassingsStream();
//   stream->Start();
//   dev->Deliver(passing);                           // waits while the stream's queue is full
//   auto p = stream->Recv(zone::Location::UTC());
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "timing/pkg/devices/types/clock.h"
#include "timing/pkg/devices/types/fakedevice/handover.h"
#include "timing/pkg/devices/types/types.h"

namespace timing::devices::types::fakedevice {

class Stream;

class Device final : public LoopBoxReceiverDevice, public std::enable_shared_from_this<Device> {
public:
    explicit Device(std::string name, ::devices::DeviceType type = ::devices::DeviceType(::devices::kDecoder),
                    std::shared_ptr<const Clock> clock = SystemClock());

    // ---- what the test sets ----
    // Sets whether the device counts as expired while no stream is open.
    void SetExpired(bool expired);
    // Sets the owning proxy user.
    void SetCustomer(std::int64_t custNo, std::string custMD5);
    // Sets the entry's LastSeen, Status, Manual and Connected (Name, Type and Customer are the device's).
    void SetEntry(types::DeviceEntryData entry);
    // Makes Start and Continue fail with err (empty: succeed).
    void SetStartError(Error err);
    // Runs fn after each IsExpired has decided (empty: nothing), so a test can act between a caller's
    // look at expiry and its next one.
    void SetAfterIsExpired(std::function<void()> fn);
    // Makes the streams asked for from now on those of a device that cannot send a passing again: each
    // holds up to n passings its reader has not taken and drops the rest (0: waits, the start value).
    void SetHold(std::size_t n) { hold_.store(n); }
    // Hands a copy of p to every started stream, waiting on each while its queue is full; returns how
    // many took it.
    std::size_t Deliver(const eventmodel::Passing& p);

    // ---- what the test reads ----
    // Returns how often Close was called.
    int CloseCount() const { return closes_.load(); }
    // Returns the box IDs given to RemoveLoopBox, in order.
    std::vector<std::int64_t> RemovedBoxes() const;
    // Returns the arguments of the last DeviceEntryData call.
    std::optional<zone::Time> LastStartDay() const;
    std::optional<zone::Location> LastLocation() const;

    // ---- Device ----
    void Close() override;
    // Answers "command=value" with Success true.
    Result<std::optional<CommandResponse>> Command(std::string_view command, std::string_view value) override;
    std::string CustMD5() const override;
    std::int64_t CustNo() const override;
    types::DeviceEntryData DeviceEntryData(std::optional<zone::Time> startDay,
                                           std::optional<zone::Location> loc) override;
    std::string DeviceID() const override { return "F-" + name_; }
    ::devices::DeviceType DeviceType() const override { return type_; }
    // File and Files fail with "not supported by this device type", code 400.
    Result<std::string> File(std::int64_t fileNo) override;
    Result<std::vector<::devices::File>> Files() override;
    std::shared_ptr<PassingStream> GetPassingsStream() override;
    // True when set expired and no stream is open.
    bool IsExpired() override;
    std::string Name() const override { return name_; }
    void RemoveLoopBox(std::int64_t boxID) override;
    std::int64_t StreamCount() override { return static_cast<std::int64_t>(streams_.Count()); }
    // Returns the clock's instant in loc.
    zone::Time Time(zone::Location loc) override { return clock_->Now().wall.In(loc); }

private:
    friend class Stream;

    const std::string name_;
    const ::devices::DeviceType type_;
    const std::shared_ptr<const Clock> clock_;
    StreamList<eventmodel::Passing> streams_;
    std::atomic<bool> expired_{false};
    std::atomic<int> closes_{0};
    std::atomic<std::size_t> hold_{0};
    mutable std::mutex mu_;  // guards what follows
    std::int64_t custNo_ = 0;
    std::string custMD5_;
    types::DeviceEntryData entry_;
    Error startErr_;
    std::vector<std::int64_t> removedBoxes_;
    std::optional<zone::Time> lastStartDay_;
    std::optional<zone::Location> lastLocation_;
    std::function<void()> afterIsExpired_;
};

// A stream of a fake Device. Recv hands out what Device::Deliver gave and moves FileIndex to the
// passing's FileNo and PassingNo.
class Stream final : public PassingStream {
public:
    explicit Stream(std::shared_ptr<Device> device);

    Error Close() override;
    Error Continue(std::int64_t fileNo, std::int64_t passingNo) override;
    types::FileIndex FileIndex() override;
    std::optional<eventmodel::Passing> Recv(zone::Location loc) override;
    // Fails with "stream not started" before a successful start; counts otherwise.
    Error Replay() override;
    Error Start() override;

    // Returns how many passings a holding stream had no room for.
    std::int64_t Dropped() const override { return queue_->Dropped(); }
    // Returns how often Replay succeeded.
    int ReplayCount() const { return replays_.load(); }

private:
    Error begin(types::FileIndex at);

    const std::shared_ptr<Device> device_;
    const std::shared_ptr<HandOver<eventmodel::Passing>> queue_;
    std::atomic<int> replays_{0};
    mutable std::mutex mu_;  // guards what follows
    bool started_ = false;
    types::FileIndex index_;
};

}  // namespace timing::devices::types::fakedevice
