// connection: one device feeding one timing event. Its task reads the device's passing stream, turns
// each passing into a passing to process (bib, timing point, seconds since midnight of the event day),
// drops those outside the ignore window and hands the rest through a pausable buffer to the passing
// writer of the user who made the connection. It keeps statistics per channel and loop, and describes
// itself as JSON and as the record it is saved by.
//
//   auto c = std::make_shared<connection::Connection>(device, info, attrs, user);
//   if (auto err = c->Start()) return err;
//   std::jthread task([c] { c->Run(); });     // until the stream ends or Stop
//   c->Pause(); c->Resume();
//   c->Stop();
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/decimal/decimal.h"
#include "eventmodel/record/record.h"
#include "eventmodel/timing.h"
#include "timing/pkg/dbtiming/dbtiming.h"
#include "timing/pkg/devices/types/types.h"
#include "timing/pkg/events/event/settings/settings.h"

namespace timing::events::event::connections::connection {

namespace zone = eventmodel::zone;
namespace record = eventmodel::record;
using eventmodel::decimal::Decimal;
using ::lib::log::errors::Error;
using ::lib::log::errors::Result;

inline constexpr int kChannels = 8;  // cells: channels and loops 1 to 8
inline constexpr int kLoops = 8;
// Passings a link's user holds in memory (its writer's queue, or the held-back list while paused)
// beyond which the link reads one passing per 100 ms; a writer with a journal holds no more than this
// in memory and keeps the rest on disk, so its links read on at full speed.
inline constexpr std::size_t kQueuedInMemory = 10000;

// The counts a passing writer raises once a passing has reached the event server. The block is shared
// by the connection and the passings in the writer's queue, so a write that lands after the connection
// ended still writes live memory.
struct WriteCounters {
    std::atomic<std::int32_t> writeCount{0};
    std::array<std::array<std::atomic<std::int32_t>, kLoops>, kChannels> perChanLoop{};
    std::atomic<std::int32_t> lastWrittenFileNo{0};
    std::atomic<std::int32_t> lastWrittenPassingNo{0};
};

// What the writer raises for one passing: the block, and the passing's cell (-1 when it has none).
struct WriteRefs {
    std::shared_ptr<WriteCounters> counters;
    int channel = -1;  // index 0..7
    int loop = -1;

    // Counts one written passing with its file and passing number.
    void Written(std::int64_t fileNo, std::int64_t passingNo) const;
};

// The user of a timing event as a connection sees it.
class EventUser {
public:
    virtual ~EventUser() = default;
    // Queues the passing for the event server; returns the length of the queue, or an error (for
    // example a full queue).
    virtual Result<std::size_t> AddPassing(eventmodel::PassingToProcess&& passing, WriteRefs refs) = 0;
    // Returns the event's settings.
    virtual Result<settings::EventSettings> GetSettings() = 0;
    // Returns the event's settings counter as last pushed (the ModJobIDSettings of the settings it
    // changes), or -1 while none is followed; cheap enough to ask at every passing.
    virtual std::int64_t SettingsCounter() const = 0;
};

// The timing event a connection feeds.
struct Info {
    std::int64_t ID = 0;  // within the event
    std::string EventID{};
    std::string Host{};
    std::int64_t Port = 0;
};

// How passings are placed: timing point, an offset added to every time, and the ignore window (0:
// no bound), all in seconds.
struct Attributes {
    std::string TimingPoint{};
    Decimal Offset{};
    Decimal IgnoreBefore{};
    Decimal IgnoreAfter{};
};

// The statistics of a connection. JSON: "LastPassingTime", "LastPassingTimePerChanLoop" (8 arrays of
// 8 date-times), "WrittenPerChanLoop" (8 arrays of 8 numbers), "WriteCount".
struct PausableBufferInfo {
    record::Timestamp LastPassingTime{};
    std::array<std::array<record::Timestamp, kLoops>, kChannels> LastPassingTimePerChanLoop{};
    std::array<std::array<std::int32_t, kLoops>, kChannels> WrittenPerChanLoop{};
    std::int32_t WriteCount = 0;

    // Returns the JSON text.
    std::string ToJSON() const;
    // Returns the statistics of a JSON text; zero statistics for a text that does not read.
    static PausableBufferInfo FromJSON(std::string_view json);
};

// Holds passings back while paused and counts what goes through.
class PausableBuffer {
public:
    explicit PausableBuffer(std::shared_ptr<EventUser> user);

    // Records the passing's time, then offers it. Returns the length of the user's queue or of the
    // held-back list; a refused passing is left with the caller.
    Result<std::size_t> Add(eventmodel::PassingToProcess&& p, const record::Timestamp& time);
    // Hands the passing to the user, or holds it back while paused; a refused passing is left with
    // the caller.
    Result<std::size_t> Offer(eventmodel::PassingToProcess&& p);
    void Pause() { paused_.store(1); }
    // Hands the held-back passings on in order; the first failure ends it and is returned, the rest kept
    // at the front of the list and the buffer paused again, so nothing is lost.
    Error Resume();
    // Empties the held-back list and zeroes the statistics; the paused flag and the last written
    // numbers stay.
    void Reset();
    // Takes over saved statistics.
    void Restore(const PausableBufferInfo& info);
    // Returns a snapshot of the statistics.
    PausableBufferInfo Info() const;
    bool Paused() const { return paused_.load() == 1; }
    std::int32_t GetWriteCount() const { return counters_->writeCount.load(); }
    std::int32_t LastWrittenFileNo() const { return counters_->lastWrittenFileNo.load(); }
    std::int32_t LastWrittenPassingNo() const { return counters_->lastWrittenPassingNo.load(); }
    void SetLastWritten(std::int64_t fileNo, std::int64_t passingNo);
    // Returns the number of passings held back.
    std::size_t HeldBack() const;

private:
    Result<std::size_t> write(eventmodel::PassingToProcess&& p);

    mutable std::shared_mutex infoMux_;  // the times below and changes of the whole record
    record::Timestamp lastPassingTime_{};
    std::array<std::array<record::Timestamp, kLoops>, kChannels> lastPerChanLoop_{};
    std::shared_ptr<WriteCounters> counters_;
    std::atomic<std::int32_t> paused_{0};
    std::shared_ptr<EventUser> user_;
    mutable std::mutex bufferMux_;
    std::vector<eventmodel::PassingToProcess> buffer_;
};

class Connection {
public:
    static constexpr auto kRefusedRetry = std::chrono::milliseconds(500);

    Connection(std::shared_ptr<devices::types::Device> device, connection::Info info, Attributes attributes,
               std::shared_ptr<EventUser> user);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Starts the device's stream with the passings from now on; the connection keeps it.
    Error Start();
    // Starts the stream after the given passing and takes over saved statistics (zero when infoJSON does
    // not read).
    Error Continue(std::int64_t lastFileNo, std::int64_t lastPassingNo, std::string_view infoJSON);
    // Reads the stream until it ends, Stop, or an error; closes the stream whenever it ends. While more
    // than kQueuedInMemory wait in memory it reads one passing per 100 ms. A passing
    // the user refuses (a full journal or disk) ends nothing: the link stops reading, says so once,
    // offers that passing again every kRefusedRetry and reads on once it is taken. A device that keeps
    // its passings waits meanwhile; the stream of one that cannot send them again holds what it sends
    // within its bound, and the link says once when the stream starts dropping.
    Error Run();
    // Returns why passings are refused now ("passing journal full", "disk full"); empty while taken.
    std::string Refused() const;
    // Clears the buffer and closes the stream; without a stream nothing happens.
    Error Stop();
    void Pause() { buffer_.Pause(); }
    Error Resume() { return buffer_.Resume(); }
    // Clears the buffer and asks the device for its current file again (400 "stream not started"
    // without a stream).
    Error Replay();
    // Replaces the attributes; the next passing uses them.
    void Update(Attributes attributes);
    // Appends the state object: "LinkID", "DeviceID", the attributes, "PassingsWritten",
    // "SinceLastPassing", "Paused", "Refused", "Dropped" (the passings the stream had no room for),
    // "Missing" (those the device went past and still owes, asked for again now and then), "Link" (how
    // the driver's link to the device holds, null without one), "WrittenPerChanLoop", "SincePerChanLoop".
    void AppendJSON(std::string& out) const;
    std::string MarshalJSON() const;
    // Returns the record the connection is saved by.
    dbtiming::Connection State() const;
    std::int64_t DeviceCustNo() const { return device_->CustNo(); }
    std::string DeviceName() const { return device_->Name(); }
    // Returns how the driver's own link to the device holds (an empty State without one).
    devices::types::LinkState Link() const { return device_->Link(); }
    const connection::Info& Info() const { return info_; }
    PausableBuffer& Buffer() { return buffer_; }

    // Returns the passing to process of a device passing, its time the real time since day zero in the
    // event's zone (midnight of startDate's date, else of the passing's own date, at the offset that date
    // has at noon), or none when that time lies outside the ignore window. Takes p over.
    std::optional<eventmodel::PassingToProcess> convertPassing(eventmodel::Passing&& p,
                                                               const std::optional<zone::Time>& startDate,
                                                               zone::Location eventZone);

private:
    std::shared_ptr<devices::types::PassingStream> stream() const;
    Error keepStream(std::shared_ptr<devices::types::PassingStream> s, std::int64_t fileNo, std::int64_t passingNo);
    // Offers the refused passing again until it is taken; the error when stopped meanwhile.
    Result<std::size_t> holdRefused(eventmodel::PassingToProcess&& p, Error why,
                                    const devices::types::PassingStream& s);
    // Logs once per refusal that the stream drops passings, when it has begun to.
    void noteDropped(const devices::types::PassingStream& s);

    const connection::Info info_;
    mutable std::shared_mutex attributesMux_;
    Attributes attributes_;
    PausableBuffer buffer_;
    std::shared_ptr<devices::types::Device> device_;
    std::shared_ptr<EventUser> eventUser_;
    mutable std::mutex streamMu_;
    std::shared_ptr<devices::types::PassingStream> stream_;
    // The stream's ResumeLimit when it was stopped, so that a link saved after Stop resumes before a
    // gap still open then (under streamMu_).
    std::optional<devices::types::FileIndex> limitAtStop_;
    mutable std::mutex waitMu_;
    std::condition_variable waitWake_;
    bool stopped_ = false;  // under waitMu_
    std::string refused_;   // under waitMu_
    // Only the reading task: the day zero of the last passing converted.
    struct DayZero {
        zone::Location loc;
        std::int64_t day = 0;   // days since 1970-01-01
        std::int64_t unix = 0;  // its day zero
        bool set = false;
    } dayZero_;
    // Only the reading task: the refusal cause logged last, and when the last refused passing went.
    std::string refusalLogged_;
    std::optional<std::chrono::steady_clock::time_point> refusedSince_;
    std::int64_t droppedBefore_ = 0;  // the stream's drops when the refusal began
    bool droppingLogged_ = false;
};

// Returns the bib a transponder code stands for: its decimal number with the fixed shift of four
// device order numbers, 0 when it is not a number.
std::int64_t bibOf(std::string_view transponder, std::int64_t orderID);

}  // namespace timing::events::event::connections::connection
