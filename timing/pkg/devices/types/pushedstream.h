// pushedstream: what every stream of a device that sends passings on its own (a decoder in push mode,
// a USB box polled by its stream, a timing system's call; not numbered, a serial timer or the tag
// reader, see livestream.h) does with them, once: which it takes (PushOrder: the position, the gaps
// below it, repeats left out, ranges given up asked for again; Plausible: a number far past all that
// is known set aside), where it holds them until its reader takes them, and how Recv waits.
//
// The driver's task offers each passing and never waits: a stream holds what it takes in memory up
// to a bound in bytes, then in a spill file of its own (unlinked at once, so it goes with the
// stream), read back in order once the reader has taken what memory held. Past the spill file's bound
// it takes nothing more (Refused), logs that once, and when the reader has taken everything calls the
// driver's drained hook, which asks the device again from the position. Passings come out once each,
// in the order they were taken.
//
//   types::PushedStream core({.device = "192.168.1.20", .kind = "decoder", .drained = [&] { askAgain(); }});
//   core.Reset({3, 10}, false);                          // Continue after passing 10 of file 3
//   core.Open();
//   core.Offer(passing, {3, deviceCount}, askedAs, answers);   // driver's task: kNew, kFill, kRepeat, ...
//   while (auto p = core.Recv()) Handle(*p);            // reader; none once closed or ended and drained
//   core.Close();
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "eventmodel/timing.h"
#include "lib/log/throttle.h"
#include "timing/pkg/devices/types/pushorder.h"
#include "timing/pkg/devices/types/types.h"

namespace timing::devices::types {

namespace internal {
class SpillFile;
}

// The bytes of passings a stream holds in memory that its reader has not taken.
inline constexpr std::size_t kPushBufferBytes = std::size_t{64} << 20;
// The bytes its spill file holds beyond that.
inline constexpr std::uint64_t kPushSpillBytes = std::uint64_t{1} << 30;
// Asks again for what a stream is owed go out this often at most.
inline constexpr std::chrono::milliseconds kAskPause{200};
// Passings given up are asked for again this long after, the pause doubling with each ask up to
// kRetryMost, for as long as the stream lives; one of them coming starts the pauses over.
inline constexpr std::chrono::seconds kRetryFirst{1};
inline constexpr std::chrono::seconds kRetryMost{60};

// A passing as a driver's task hands it to its streams, with the answers to asks it had read before
// it (PushOrder::PassedGaps).
struct PushedPassing {
    eventmodel::Passing passing;
    std::uint64_t answers = 0;
};

class PushedStream {
public:
    struct Options {
        std::string device{};    // the name log lines carry
        std::string kind{};      // how log lines name the device type: "decoder", "usb timing box", ...
        std::string spillDir{};  // where the spill file is made; empty: the system's temp directory
        std::size_t memoryBytes = kPushBufferBytes;
        std::uint64_t spillBytes = kPushSpillBytes;
        // A device without files: its passings, all of file 0, count as one file when judged far ahead.
        bool oneFile = false;
        // false: the device numbers nothing it sends (a serial timer, the tag reader): every passing
        // offered is taken, in the order offered, and nothing is asked for again.
        bool numbered = true;
        // Called (without locks held) when the reader has taken everything after passings were refused.
        std::function<void()> drained{};
    };
    enum class Take { kNew, kFill, kRepeat, kFarAhead, kRefused, kClosed };
    // What the stream counted since it was made.
    struct Counts {
        std::int64_t taken = 0;
        std::int64_t repeats = 0;
        std::int64_t farAhead = 0;
        std::int64_t refused = 0;  // no room: neither memory nor the spill file
        std::int64_t spilled = 0;  // went through the spill file
        std::int64_t missing = 0;  // passings of gaps given up
    };

    explicit PushedStream(Options o);
    ~PushedStream();
    PushedStream(const PushedStream&) = delete;
    PushedStream& operator=(const PushedStream&) = delete;

    // ---- the position ----
    // Sets the position (and what FileIndex says was delivered), forgetting every gap; fromNow as
    // PushOrder::Reset.
    void Reset(FileIndex at, bool fromNow);
    // Moves the position to the start of its file for a replay; returns the order before, which
    // UndoReplay puts back when the ask fails and nothing of the file was taken meanwhile.
    PushOrder BeginReplay();
    void UndoReplay(const PushOrder& before, FileIndex delivered);
    FileIndex Position() const;
    // Returns the place of the last passing Recv handed out, or the position last set.
    FileIndex Delivered() const { return {deliveredFile_.load(), deliveredNo_.load()}; }
    // Returns the place before the lowest passing still owed or given up; none before the position
    // was set.
    std::optional<FileIndex> ResumeLimit() const;

    // ---- asking again ----
    bool NeedsAsk() const;
    void MarkAsked(std::uint64_t answer);
    void Unask(std::uint64_t answer);
    // Marks the gaps as asked by the stream's own next ask and returns where to ask from: the place
    // before the lowest passing owed, or before the lowest given up when asking for those again is due
    // (RetryAt), which then waits a longer pause. Due: only when a gap waits for an ask and the last of
    // these is kAskPause ago, or when asking again for passings given up is due.
    FileIndex Ask(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
    std::optional<FileIndex> AskDue(std::chrono::steady_clock::time_point now);
    // Returns where an ask of the driver's own (one for all its streams) goes from for this stream, as
    // Ask does, marking nothing as asked; deviceFile: the device's current file (PushOrder::AskFrom).
    FileIndex AskFrom(std::chrono::steady_clock::time_point now, std::int64_t deviceFile);
    // The last ask was not answered (it could not be sent, or timed out): when it asked for passings
    // given up again, that is due again after kRetryFirst, its pause not grown.
    void AskFailed(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
    // Returns when passings given up are to be asked for again; none while none is given up.
    std::optional<std::chrono::steady_clock::time_point> RetryAt() const;
    // Returns the number of the stream's own asks so far.
    std::uint64_t Asks() const;
    // Returns how many passings were given up since the position was set and have not come since.
    std::int64_t Missing() const;

    // ---- taking ----
    // Takes the passing when the stream is owed it and has room. known: what the driver knows of the
    // device (its count); askedAs and answers as PushOrder::Offer and PassedGaps. Without them, the
    // stream's own asks count as answered once made.
    Take Offer(const eventmodel::Passing& p, FileIndex known, std::uint64_t askedAs, std::uint64_t answers);
    Take Offer(eventmodel::Passing&& p, FileIndex known);
    // Offers each passing of a batch as Offer does, under one lock, waking the reader once; returns how
    // many were set aside as far ahead. moveOut: the passings taken are moved out of the batch (the last
    // of the streams that share it), else copied.
    std::size_t OfferBatch(std::span<PushedPassing> batch, FileIndex known, std::uint64_t askedAs, bool moveOut);
    // Returns whether passings are refused until the reader has taken what is held.
    bool Refusing() const;

    // ---- the reader ----
    // Lets Recv wait for passings; a stream not open has nothing coming.
    void Open();
    // Nothing more is coming: Recv hands out what is held, then none.
    void End();
    // Ends for good: Recv returns none at once, later offers are refused as kClosed.
    void Close();
    bool Closed() const;
    // Waits for the next passing; none once closed, or once ended (or never opened) and drained.
    std::optional<eventmodel::Passing> Recv();

    Counts Counters() const;

private:
    // What an offer leaves to do once the lock is released.
    struct Offered {
        bool started = false;
        bool wasEmpty = false;  // nothing was held before the offer
        bool wake = false;
        const eventmodel::Passing* firstFar = nullptr;
        std::int64_t farCount = 0;         // the stream's count after the last one
        std::size_t far = 0;               // set aside by this offer
        std::vector<PushOrder::Gap> gaps;  // given up
    };
    // The one locked step of Offer and OfferBatch: sets p aside when it is far ahead, else judges and
    // holds it; under mu_.
    template <class P>
    Take offerLocked(P&& p, FileIndex known, std::uint64_t askedAs, std::uint64_t answers, Offered& o);
    // Wakes the reader and logs what the offer set aside or gave up; without the lock.
    void afterOffer(Offered& o);
    // Returns whether p can follow what is known and the position (under mu_).
    bool plausible(const eventmodel::Passing& p, FileIndex known) const;
    // Logs a passing set aside, once a minute, with the count so far.
    void logFar(const eventmodel::Passing& p, std::int64_t count);
    FileIndex askFrom(std::chrono::steady_clock::time_point now, std::int64_t deviceFile);  // under mu_
    // Judges p by the order and holds it; under mu_.
    template <class P>
    Take take(P&& p, std::uint64_t askedAs, std::uint64_t answers);
    // Holds a passing taken: in memory, or in the spill file (false: it has no room, the stream now
    // refuses); under mu_.
    template <class P>
    bool hold(P&& p, std::size_t bytes, bool toSpill);
    // Takes what the order gave up, and asks for given-up passings again soon when some were given up
    // or came (missedBefore: the order's Missing before the passing); under mu_.
    void settle(std::int64_t missedBefore);
    void refuse();
    void logMissing(const std::vector<PushOrder::Gap>& gaps);

    const Options opt_;
    ::lib::log::Throttle farLog_;
    mutable std::mutex mu_;  // guards all below up to recvMu_
    std::condition_variable cv_;
    PushOrder order_;
    bool positioned_ = false;
    // Held passings come in chunks of a fixed size: a backlog grows by chunks, never moving what is
    // held, and the chunks Recv has emptied are used again.
    using Chunk = std::vector<eventmodel::Passing>;
    static constexpr std::size_t kChunk = 1024;
    static constexpr std::size_t kPooledChunks = 16;
    // Returns an empty chunk, from the pool when it has one (under mu_).
    Chunk freshChunk();

    std::vector<Chunk> held_;  // taken, in memory, not yet by Recv
    std::vector<Chunk> pool_;  // emptied, with their room
    std::size_t heldBytes_ = 0;
    std::unique_ptr<internal::SpillFile> spill_;  // made on the first spill
    bool refusing_ = false;
    bool open_ = false;
    bool closed_ = false;
    std::uint64_t asks_ = 0;
    std::chrono::steady_clock::time_point lastAsk_{};
    bool retryArmed_ = false;  // retryAt_ holds for the passings given up
    std::chrono::steady_clock::time_point retryAt_{};
    std::chrono::steady_clock::duration retryPause_ = kRetryFirst;
    bool retried_ = false;  // the last ask asked for passings given up, with retryPause_ before it
    std::chrono::steady_clock::duration retriedPause_ = kRetryFirst;
    Counts counts_{};
    std::vector<PushOrder::Gap> missing_;  // given up, to be logged outside the lock

    std::atomic<bool> closing_{false};  // closed_, read by Recv without the lock
    std::mutex recvMu_;                 // one Recv at a time; guards taking_, chunk_ and next_
    std::vector<Chunk> taking_;
    std::size_t chunk_ = 0, next_ = 0;  // the chunk, and the passing in it, handed out next
    std::atomic<std::int64_t> deliveredFile_{0};
    std::atomic<std::int64_t> deliveredNo_{0};
};

// Returns roughly what a held passing costs in memory: its record and its texts.
std::size_t HeldBytes(const eventmodel::Passing& p);

}  // namespace timing::devices::types
