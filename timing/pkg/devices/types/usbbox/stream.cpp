// The passing streams of a USB box, its stream list and the backup file.
#include <algorithm>
#include <limits>

#include "lib/gofmt/gofmt.h"
#include "lib/log/log.h"
#include "timing/pkg/devices/types/pushorder.h"
#include "timing/pkg/devices/types/usbbox/internal/internal.h"
#include "timing/pkg/devices/types/usbbox/passingsfile/passingsfile.h"
#include "timing/pkg/devices/types/usbbox/usbbox.h"

namespace timing::devices::types::usbbox {

namespace errors = ::lib::log::errors;
using internal::splitFields;

namespace {

// How often a PASSINGGET answered "COMMANDNOTEXISTING" is sent again at once.
constexpr int kNotExistingRepeats = 3;

}  // namespace

// ---- box side ----

std::shared_ptr<PassingStream> Box::GetPassingsStream() {
    {
        std::unique_lock lock(streamListMux_);
        if (streamList_.empty()) firstStreamStart_ = opt_.clock->Now();
    }
    return std::make_shared<Stream>(shared_from_this());
}

std::int64_t Box::StreamCount() {
    std::shared_lock lock(streamListMux_);
    return static_cast<std::int64_t>(streamList_.size());
}

void Box::addStream(Stream* s) {
    std::unique_lock lock(streamListMux_);
    streamList_.push_back(s);
}

void Box::removeStream(const Stream* s) {
    bool last;
    {
        std::unique_lock lock(streamListMux_);
        auto it = std::find_if(streamList_.begin(), streamList_.end(), [&](const Stream* p) { return p == s; });
        if (it != streamList_.end()) streamList_.erase(it);
        last = streamList_.empty();
    }
    streamsGone_.notify_all();
    if (last && passingsFile_) passingsFile_->Close();
}

void Box::stopAllStreams() {
    std::unique_lock lock(streamListMux_);
    // Close only raises the stop: the streams leave the list from their own tasks.
    for (Stream* s : streamList_) (void)s->Close();
    streamsGone_.wait(lock, [&] { return streamList_.empty(); });
}

void Box::writeBackup(const std::vector<Passing>& passings) {
    if (!passingsFile_ || passings.empty()) return;
    if (auto err = passingsFile_->Write(convertPassingsToPassingsFileEntries(passings))) {
        lib::log::Error().Err(err, "error adding passings to backup file");
    }
}

std::vector<passingsfile::Entry> convertPassingsToPassingsFileEntries(const std::vector<Passing>& passings) {
    std::vector<passingsfile::Entry> out;
    out.reserve(passings.size());
    for (const Passing& bp : passings) {
        const eventmodel::Passing& p = bp.passing;
        const zone::Time t = TimeOf(p.UTCTime);
        const zone::CivilTime c = t.Civil();
        passingsfile::Entry e;
        e.PassingNo = p.PassingNo;
        e.BibTransponderCode = p.Transponder;
        e.Date = lib::gofmt::Sprintf("%04d-%02d-%02d", c.year, c.month, c.day);
        e.Time = lib::gofmt::Sprintf("%02d:%02d:%02d.%03d", c.hour, c.minute, c.second, c.nanosecond / 1000000);
        e.Hits = p.Hits;
        e.MaxRSSI = p.RSSI;
        e.InternalData = p.InternalData;
        e.IsActive = true;
        e.Channel = p.Channel;
        e.LoopID = p.LoopID;
        e.LoopOnly = bp.LoopOnly;
        e.WakeupCounter = p.WakeupCounter;
        e.Battery = p.Battery;
        e.Temperature = p.Temperature;
        e.InternalActiveData = p.StatusFlags;
        e.BoxName = p.DeviceID;
        e.FileNumber = p.FileNo;
        e.BoxID = p.DeviceID;
        out.push_back(std::move(e));
    }
    return out;
}

// ---- Stream ----

Stream::Stream(std::shared_ptr<Box> device)
    : device_(std::move(device)),
      core_(
          {.device = device_->Name(), .kind = "usb timing box", .spillDir = device_->opt_.spillDir, .oneFile = true}) {}

Stream::~Stream() {
    (void)Close();
    std::jthread old;
    {
        std::lock_guard l(mu_);
        old = std::move(poller_);
    }
}

void Stream::startPolling() {
    std::jthread old;
    {
        std::lock_guard l(mu_);
        old = std::move(poller_);
    }
    // The old task stops after its cycle.
    if (old.joinable()) {
        old.request_stop();
        old.join();
    }
    core_.Open();
    device_->addStream(this);
    std::lock_guard l(mu_);
    poller_ = std::jthread([this](std::stop_token stop) { poll(stop); });
}

void Stream::poll(std::stop_token stop) {
    const Options& opt = device_->opt_;
    std::mutex sleepMu;
    std::condition_variable_any sleepCv;
    const auto pause = [&](std::chrono::nanoseconds d) {
        std::unique_lock l(sleepMu);
        sleepCv.wait_for(l, stop, d, [] { return false; });
    };
    while (!stop.stop_requested()) {
        // A stream that holds all it can fetches again once its reader has caught up.
        if (core_.Refusing()) {
            pause(opt.streamCycle);
            continue;
        }
        auto passings = getPassings(stop);
        if (!passings) {
            lib::log::Error().Err(passings.error(), "error getting passings from usb timing box");
            core_.AskFailed();
            pause(opt.streamErrorPause);
            continue;
        }
        pause(opt.streamCycle);
    }
    core_.End();
    device_->removeStream(this);
}

Error Stream::Start() {
    auto info = device_->getPassingInfo();
    if (!info) return info.error();
    core_.Reset({0, info->Count != 0 ? std::int64_t(info->LastID) : -1}, false);
    startPolling();
    return {};
}

Error Stream::Continue(std::int64_t, std::int64_t passingNo) {
    core_.Reset({0, passingNo}, false);
    startPolling();
    return {};
}

Error Stream::Replay() {
    auto info = device_->getPassingInfo();
    if (!info) return info.error();
    core_.Reset({0, std::int64_t(info->StartID) - 1}, false);
    return {};
}

types::FileIndex Stream::FileIndex() { return core_.Delivered(); }

Error Stream::Close() {
    core_.Close();
    std::lock_guard l(mu_);
    if (poller_.joinable()) poller_.request_stop();
    return {};
}

std::optional<eventmodel::Passing> Stream::Recv(zone::Location) { return core_.Recv(); }

Result<std::vector<Passing>> Stream::getPassings(std::stop_token stop) {
    // Each fetch asks for the gaps below the position again: the box answers from the lowest one on.
    const types::FileIndex from = core_.Ask();
    const std::uint64_t ask = core_.Asks();
    std::int64_t n = from.PassingNo + 1;
    int notExisting = 0;
    for (;;) {
        auto lines = device_->sendCmd(lib::gofmt::Sprintf("PASSINGGET;%08x", static_cast<std::uint32_t>(n)));
        if (!lines) return std::unexpected(lines.error());
        if (!lines->empty() && lines->front().find("COMMANDNOTEXISTING") != std::string::npos) {
            if (++notExisting > kNotExistingRepeats || stop.stop_requested()) {
                return std::unexpected(errors::Errorf("usb timing box answered %s to PASSINGGET", lines->front()));
            }
            continue;
        }
        if (lines->size() < 2) return std::vector<Passing>{};
        std::vector<std::string_view> f;
        if (splitFields((*lines)[1], f) < 2) return std::vector<Passing>{};
        auto first = internal::parseHexStrict(f[0]);
        if (!first) return std::unexpected(first.error());
        auto count = internal::parseHexStrict(f[1]);
        if (!count) return std::unexpected(count.error());
        std::int64_t counted;
        {
            std::shared_lock lock(device_->statusMux_);
            counted = device_->status_.PassingInfo ? device_->status_.PassingInfo->LastID : 0;
        }
        const types::FileIndex known{0, std::max(n, counted)};
        if (lines->front() == "PASSINGGET;10") {
            // The box keeps nothing from n on and names where its memory goes on; a place far past its
            // count is not followed. The box keeps no files: file 1 stands for its memory.
            if (!types::Plausible(1, *count, {1, known.PassingNo})) [[unlikely]] {
                return std::unexpected(
                    errors::Errorf("usb timing box passing number far past its count, set aside: %s", (*lines)[1]));
            }
            if (*count > n) {
                n = *count;
                continue;
            }
            return std::vector<Passing>{};
        }
        const std::int64_t sent = static_cast<std::int64_t>(lines->size()) - 2;
        std::int64_t take = *count;
        if (sent != take) {
            lib::log::Error().Msgf("error in usbtiming box: returned lines %d is not equal to supposed length %d", sent,
                                   take);
            take = std::max<std::int64_t>(0, std::min(sent, take));
        }
        auto passings =
            parsePassings(*first, std::span<const std::string>(*lines).subspan(2, static_cast<std::size_t>(take)));
        if (!passings) return passings;
        device_->writeBackup(*passings);
        // Numbered from the first number the box answered with: the stream's core decides what it is
        // owed, whatever part of its memory the box sent.
        std::vector<Passing> taken;
        for (Passing& p : *passings) {
            const auto t = core_.Offer(p.passing, known, ask, ask);
            if (t == PushedStream::Take::kNew || t == PushedStream::Take::kFill) taken.push_back(std::move(p));
        }
        return taken;
    }
}
Result<std::vector<Passing>> Stream::parsePassings(std::int64_t first, std::span<const std::string> lines) {
    if (lines.empty()) return std::vector<Passing>{};
    std::int64_t firmware;
    {
        std::shared_lock lock(device_->statusMux_);
        firmware = device_->status_.FirmwareVersion;
    }
    const TimeReference ref = device_->TimeRef();
    const internal::PassingContext ctx{
        .deviceID = device_->DeviceID(),
        .received = TimestampOf(device_->opt_.clock->Now().wall.Round(std::chrono::milliseconds(10))),
        .refTime = ref.ComputerTime.Local(),
        .refTick = ref.Tick,
        .ticksPerSecond = firmware > 25 ? 2048 : 256,
    };
    return internal::passingsOfLines(first, lines, ctx);
}

}  // namespace timing::devices::types::usbbox
