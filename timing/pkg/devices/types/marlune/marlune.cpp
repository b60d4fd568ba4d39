// The tag reader device: detection, the scan started by the first stream, and the streams.
#include "timing/pkg/devices/types/marlune/marlune.h"

#include "lib/log/log.h"

namespace timing::devices::types::marlune {

namespace errors = ::lib::log::errors;

namespace {

Error notSupported(std::string_view text, std::int64_t no = 0) {
    return no ? errors::New(std::string(text), errors::ErrNo{no}) : errors::New(std::string(text));
}

}  // namespace

std::shared_ptr<Marlune> Detect() {
    auto reader = mk2::NewTagReader();
    if (reader->Connect()) return nullptr;
    auto device = std::make_shared<Marlune>(reader);
    (void)reader->Disconnect();
    return device;
}

Marlune::~Marlune() { Close(); }

// ---- the scan ----

Error Marlune::addStream(PushedStream* core) {
    std::jthread ended;  // a scan task that ended by itself, joined outside the lock
    std::unique_lock lock(mu_);
    if (!cancel_) {
        std::stop_source stop;
        auto scans = conn_->GetScanChannel(stop.get_token());
        if (!scans) return scans.error();
        ended = std::move(scanner_);
        cancel_ = stop;
        scanner_ = std::jthread([this, stop, q = *scans] { scan(stop.get_token(), q); });
    }
    streams_.Add(core);
    lock.unlock();
    return {};
}

void Marlune::scan(std::stop_token stop, std::shared_ptr<mk2::ScanQueue> queue) {
    while (auto tag = queue->Receive(stop)) {
        eventmodel::Passing p;
        p.Transponder = std::move(tag->TranspCode);
        p.UTCTime = record::Timestamp::Now();
        streams_.Offer(p);
    }
    if (stop.stop_requested()) return;
    // The backend ended the scan (the reader is gone): the streams end, and the next start scans anew.
    std::lock_guard lock(mu_);
    if (!cancel_ || cancel_->get_token() != stop) return;
    lib::log::Warn().Msg("tag reader scan ended");
    cancel_->request_stop();
    cancel_.reset();
    streams_.EndAll();
}

void Marlune::stopScan(std::unique_lock<std::mutex>& lock) {
    if (cancel_) cancel_->request_stop();
    cancel_.reset();
    std::jthread scanner = std::move(scanner_);
    lock.unlock();
    if (scanner.joinable()) scanner.join();
}

void Marlune::removeStream(const PushedStream* core) {
    streams_.Remove(core);
    std::unique_lock lock(mu_);
    if (streams_.Count() == 0 && cancel_) stopScan(lock);
}

// ---- Device ----

void Marlune::Close() {
    streams_.CloseAll();
    std::unique_lock lock(mu_);
    stopScan(lock);
}

Result<std::optional<CommandResponse>> Marlune::Command(std::string_view, std::string_view) {
    return std::optional<CommandResponse>();
}

types::DeviceEntryData Marlune::DeviceEntryData(std::optional<zone::Time>, std::optional<zone::Location>) {
    types::DeviceEntryData e;
    e.Name = std::string(kMarlune);
    e.Type = DeviceType();
    e.Connected = true;
    return e;
}

std::string Marlune::DeviceID() const {
    auto serial = conn_->GetSerialNumber();
    return serial ? *serial : std::string();
}

Result<std::string> Marlune::File(std::int64_t) { return std::unexpected(notSupported(kNotSupportedByType, 400)); }

Result<std::vector<::devices::File>> Marlune::Files() {
    return std::unexpected(notSupported(kNotSupportedByType, 400));
}

std::shared_ptr<PassingStream> Marlune::GetPassingsStream() { return std::make_shared<Stream>(shared_from_this()); }

bool Marlune::IsExpired() {
    if (StreamCount() > 0) return false;
    if (conn_->Connect()) return true;
    (void)conn_->Disconnect();
    return false;
}

zone::Time Marlune::Time(zone::Location) { return zone::Time::Now(); }

// ---- Stream ----

Error Stream::Continue(std::int64_t, std::int64_t) { return notSupported(kNotSupported); }

Error Stream::Replay() { return notSupported(kNotSupported); }

}  // namespace timing::devices::types::marlune
