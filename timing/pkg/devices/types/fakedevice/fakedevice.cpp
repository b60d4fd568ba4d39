#include "timing/pkg/devices/types/fakedevice/fakedevice.h"

namespace timing::devices::types::fakedevice {

namespace errors = ::lib::log::errors;

Device::Device(std::string name, ::devices::DeviceType type, std::shared_ptr<const Clock> clock)
    : name_(std::move(name)), type_(std::move(type)), clock_(std::move(clock)) {}

void Device::SetExpired(bool expired) { expired_.store(expired); }

void Device::SetCustomer(std::int64_t custNo, std::string custMD5) {
    std::lock_guard lock(mu_);
    custNo_ = custNo;
    custMD5_ = std::move(custMD5);
}

void Device::SetEntry(types::DeviceEntryData entry) {
    std::lock_guard lock(mu_);
    entry_ = std::move(entry);
}

void Device::SetStartError(Error err) {
    std::lock_guard lock(mu_);
    startErr_ = std::move(err);
}

std::size_t Device::Deliver(const eventmodel::Passing& p) { return streams_.Deliver(p); }

std::vector<std::int64_t> Device::RemovedBoxes() const {
    std::lock_guard lock(mu_);
    return removedBoxes_;
}

std::optional<zone::Time> Device::LastStartDay() const {
    std::lock_guard lock(mu_);
    return lastStartDay_;
}

std::optional<zone::Location> Device::LastLocation() const {
    std::lock_guard lock(mu_);
    return lastLocation_;
}

void Device::Close() {
    ++closes_;
    streams_.CloseAll();
}

Result<std::optional<CommandResponse>> Device::Command(std::string_view command, std::string_view value) {
    return CommandResponse{std::string(command) + "=" + std::string(value), true, ""};
}

std::string Device::CustMD5() const {
    std::lock_guard lock(mu_);
    return custMD5_;
}

std::int64_t Device::CustNo() const {
    std::lock_guard lock(mu_);
    return custNo_;
}

types::DeviceEntryData Device::DeviceEntryData(std::optional<zone::Time> startDay, std::optional<zone::Location> loc) {
    std::lock_guard lock(mu_);
    lastStartDay_ = startDay;
    lastLocation_ = loc;
    types::DeviceEntryData e = entry_;
    e.Name = name_;
    e.Type = type_;
    e.Customer = custNo_;
    return e;
}

Result<std::string> Device::File(std::int64_t) {
    return std::unexpected(errors::New(std::string(kNotSupportedByType), errors::ErrNo{400}));
}

Result<std::vector<::devices::File>> Device::Files() {
    return std::unexpected(errors::New(std::string(kNotSupportedByType), errors::ErrNo{400}));
}

std::shared_ptr<PassingStream> Device::GetPassingsStream() {
    streams_.NoteRequest(clock_->Now());
    return std::make_shared<Stream>(shared_from_this());
}

bool Device::IsExpired() {
    const bool expired = streams_.Count() == 0 && expired_.load();
    std::function<void()> after;
    {
        std::lock_guard lock(mu_);
        after = afterIsExpired_;
    }
    if (after) after();
    return expired;
}

void Device::SetAfterIsExpired(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    afterIsExpired_ = std::move(fn);
}

void Device::RemoveLoopBox(std::int64_t boxID) {
    std::lock_guard lock(mu_);
    removedBoxes_.push_back(boxID);
}

Stream::Stream(std::shared_ptr<Device> device)
    : device_(std::move(device)),
      queue_(device_->hold_.load() == 0
                 ? std::make_shared<HandOver<eventmodel::Passing>>()
                 : std::make_shared<HandOver<eventmodel::Passing>>(device_->hold_.load(), WhenFull::Drop)) {}

Error Stream::begin(types::FileIndex at) {
    {
        std::lock_guard lock(device_->mu_);
        if (device_->startErr_) return device_->startErr_;
    }
    std::lock_guard lock(mu_);
    if (queue_->Closed()) return errors::New("stream closed");
    started_ = true;
    index_ = at;
    device_->streams_.Add(queue_);
    return {};
}

Error Stream::Start() { return begin({}); }

Error Stream::Continue(std::int64_t fileNo, std::int64_t passingNo) { return begin({fileNo, passingNo}); }

types::FileIndex Stream::FileIndex() {
    std::lock_guard lock(mu_);
    return index_;
}

std::optional<eventmodel::Passing> Stream::Recv(zone::Location) {
    auto p = queue_->Take();
    if (p) {
        std::lock_guard lock(mu_);
        index_ = {p->FileNo, p->PassingNo};
    }
    return p;
}

Error Stream::Replay() {
    std::lock_guard lock(mu_);
    if (!started_) return errors::New("stream not started");
    ++replays_;
    return {};
}

Error Stream::Close() {
    // The queue first, before any lock: a delivery waiting on this stream ends and lets the stream list's
    // lock be taken; a start that runs meanwhile sees it closed.
    queue_->Close();
    std::lock_guard lock(mu_);
    device_->streams_.Remove(queue_);
    return {};
}

}  // namespace timing::devices::types::fakedevice
