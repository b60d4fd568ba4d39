// pushorder: which numbered passings one stream of a pushing device is still owed, kept by the driver
// as it reads them, whatever order the device sends them in.
//
// A PushOrder holds the stream's position (the highest passing taken, by file number, then passing
// number) and the gaps below it: a passing past the position is taken at once, never held back, and
// the numbers it skips become a gap that is asked for again; a passing that fills a gap is taken too;
// every other one is a repeat. A gap the device goes past kTries times without sending any of it is
// given up (TakeMissing), so that a device that cannot send a passing again does not hold back the
// asks for the gaps after it; a given-up passing the device sends after all is still taken. Plausible
// tells a number the device can have sent from one far past anything it counted, which is set aside
// before it moves anything.
//
// Where each kind of stream asks its device from, and what it does with a range given up:
//
//   stream of                 | asks the device                            | a range given up
//   --------------------------+--------------------------------------------+------------------------------
//   decoder (push mode)       | to push from the lowest AskFrom of all its | asked again now and then
//                             | streams (one push position), on a gap, a   | while the link lives (see
//                             | reconnect or a retry                       | PushedStream), taken late
//   USB box (polled)          | for its memory from AskFrom, every poll    | the same
//   timing system (a call)    | for the passings after AskFrom, on a gap,  | the same
//                             | a break or a retry                         |
//   serial timer, tag reader  | never: new passings only, not numbered     | none: nothing is judged
//
// The one rule, AskFrom: the place before the lowest passing owed (the lowest gap, else the
// position), or before the lowest given up when those are asked for again, and always for a place
// saved to resume from, so that a restart asks for them once more; a stream still in an earlier file
// than the device's asks for the device's file from its start, and what the earlier file owes is then
// missing for good (as what a new file opens with: its passings from 1). A stream started from now
// opens no gap with its first passing; one continued after a place or replayed does.
//
//   types::PushOrder order;
//   order.Reset({3, 10}, false);                 // Continue after passing 10 of file 3
//   order.Offer(3, 15, 0);                       // kNew: 11..14 owed, no ask in flight
//   order.MarkAsked(1);                          // the ask's answer will be the first one read
//   order.Offer(3, 11, 0);                       // kFill
//   order.PassedGaps(3, 16, 1);                  // after the answer, past 14: 12..14 tried again or given up
//   order.AskFrom(3, false);                     // {3, 11}: asks from 12
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "timing/pkg/devices/types/types.h"

namespace timing::devices::types {

// How far past what is known of a device (its own count, the highest passing taken) a passing number
// may lie.
inline constexpr std::int64_t kPlausibleAhead = 1'000'000;

// Returns whether a passing can follow what is known of its device (the highest of its count and of
// the passings taken, by file, then number): an older file, the known file up to kPlausibleAhead past,
// or the next file starting below that; anything while nothing is known.
bool Plausible(std::int64_t fileNo, std::int64_t passingNo, FileIndex known);
// Returns the later of two places.
inline FileIndex Later(FileIndex a, FileIndex b) {
    return a.FileNo > b.FileNo || (a.FileNo == b.FileNo && a.PassingNo > b.PassingNo) ? a : b;
}

class PushOrder {
public:
    // A range of passing numbers of the current file still owed.
    struct Gap {
        std::int64_t fileNo = 0;
        std::int64_t from = 0, to = 0;  // inclusive
        std::uint64_t asked = 0;        // the answer count at which the ask that covers it is answered; 0: not asked
        int tries = 0;                  // asks that went past it since the last passing that filled part of it
    };
    enum class Take { kNew, kFill, kRepeat };

    // How often a gap is asked for before it counts as missing.
    static constexpr int kTries = 3;
    // The most gaps kept; beyond it the lowest are given up.
    static constexpr std::size_t kMaxGaps = 256;

    // Sets the position, forgetting every gap. fromNow: the device was asked for new passings only, so
    // the first one taken after the position opens no gap.
    void Reset(FileIndex at, bool fromNow);
    // Returns whether the passing is taken: past the position (which moves to it, the numbers skipped
    // becoming a gap), in a gap (which shrinks), or a repeat. A higher file gives up the gaps of the
    // one before (Missing). askedAs: the answer number of an ask in flight, which covers a new gap.
    Take Offer(std::int64_t fileNo, std::int64_t passingNo, std::uint64_t askedAs);
    // Judges the gaps by a passing pushed after `answers` answers to asks: a gap whose ask was answered
    // and that the device went past without filling is asked again, or given up after kTries.
    void PassedGaps(std::int64_t fileNo, std::int64_t passingNo, std::uint64_t answers);
    // Notes an ask whose answer will be answer number `answer`: it covers every gap not asked yet.
    void MarkAsked(std::uint64_t answer);
    // Marks the gaps of an ask that failed as not asked again.
    void Unask(std::uint64_t answer);
    // Returns whether a gap waits for an ask.
    bool NeedsAsk() const;
    // Returns the place to ask the device from by the rule above: before the lowest passing owed;
    // lost: before the lowest given up too. deviceFile: the device's current file (0: not known).
    FileIndex AskFrom(std::int64_t deviceFile, bool lost) const;
    FileIndex Position() const { return pos_; }
    // Returns and forgets the gaps given up since the last call; GaveUp: whether there are any.
    std::vector<Gap> TakeMissing();
    bool GaveUp() const { return !missing_.empty(); }
    // Returns the lowest passing number of the position's file that was given up and has not come
    // since; none when there is none.
    std::optional<std::int64_t> LostFrom() const;
    // Returns how many passings were given up since the position was set and have not come since.
    std::int64_t Missing() const { return missed_; }

private:
    // Moves the position to a passing past it; the numbers skipped become a gap (after the position in
    // its file, from 1 in a later one), unless the stream started from now or no file was known.
    void advance(std::int64_t fileNo, std::int64_t passingNo, std::uint64_t askedAs);
    void giveUp(std::size_t i);
    // Takes the passing out of the range of ranges that holds it; returns whether one did.
    static bool fill(std::vector<Gap>& ranges, std::int64_t passingNo);

    FileIndex pos_{};
    bool fromNow_ = false;
    std::vector<Gap> gaps_;  // ascending, disjoint, all below pos_.PassingNo in pos_.FileNo
    std::vector<Gap> missing_;
    // The given-up ranges of pos_.FileNo not sent since: ascending, disjoint, at most kMaxGaps.
    std::vector<Gap> lost_;
    std::int64_t missed_ = 0;
};

}  // namespace timing::devices::types
