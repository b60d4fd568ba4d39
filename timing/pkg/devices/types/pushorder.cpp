#include "timing/pkg/devices/types/pushorder.h"

#include <algorithm>

namespace timing::devices::types {

bool Plausible(std::int64_t fileNo, std::int64_t passingNo, FileIndex known) {
    if (known.FileNo == 0 || fileNo < known.FileNo) return true;
    if (fileNo == known.FileNo) return passingNo <= known.PassingNo + kPlausibleAhead;
    return fileNo == known.FileNo + 1 && passingNo <= kPlausibleAhead;
}

void PushOrder::Reset(FileIndex at, bool fromNow) {
    pos_ = at;
    fromNow_ = fromNow;
    gaps_.clear();
    lost_.clear();
    missed_ = 0;
}

void PushOrder::giveUp(std::size_t i) {
    const Gap g = gaps_[i];
    missing_.push_back(g);
    missed_ += g.to - g.from + 1;
    gaps_.erase(gaps_.begin() + static_cast<std::ptrdiff_t>(i));
    if (g.fileNo != pos_.FileNo) return;
    const auto at = std::lower_bound(lost_.begin(), lost_.end(), g.from,
                                     [](const Gap& l, std::int64_t from) { return l.from < from; });
    lost_.insert(at, g);
    if (lost_.size() > kMaxGaps) lost_.erase(lost_.begin());
}

bool PushOrder::fill(std::vector<Gap>& ranges, std::int64_t passingNo) {
    // Ranges are few and short-lived: a search from the back finds the one being filled at once.
    for (std::size_t i = ranges.size(); i-- > 0;) {
        Gap& g = ranges[i];
        if (passingNo > g.to) return false;
        if (passingNo < g.from) continue;
        // The device is sending the range (a box answers it a batch at a time): only asks that bring
        // none of it count toward giving it up.
        g.tries = 0;
        if (g.from == g.to) {
            ranges.erase(ranges.begin() + static_cast<std::ptrdiff_t>(i));
        } else if (passingNo == g.from) {
            ++g.from;
        } else if (passingNo == g.to) {
            --g.to;
        } else {
            Gap upper = g;
            upper.from = passingNo + 1;
            g.to = passingNo - 1;
            ranges.insert(ranges.begin() + static_cast<std::ptrdiff_t>(i) + 1, upper);
        }
        return true;
    }
    return false;
}

void PushOrder::advance(std::int64_t fileNo, std::int64_t passingNo, std::uint64_t askedAs) {
    std::int64_t owed = pos_.PassingNo + 1;
    if (fileNo > pos_.FileNo) {
        // The file before cannot be asked for again: what it still owes is missing.
        while (!gaps_.empty()) giveUp(0);
        lost_.clear();
        owed = pos_.FileNo == 0 ? passingNo : 1;
    }
    if (!fromNow_ && passingNo > owed) {
        if (gaps_.size() >= kMaxGaps) giveUp(0);
        gaps_.push_back(Gap{fileNo, owed, passingNo - 1, askedAs});
    }
    pos_ = {fileNo, passingNo};
    fromNow_ = false;
}

PushOrder::Take PushOrder::Offer(std::int64_t fileNo, std::int64_t passingNo, std::uint64_t askedAs) {
    if (fileNo < pos_.FileNo) return Take::kRepeat;
    if (fileNo > pos_.FileNo || passingNo > pos_.PassingNo) {
        advance(fileNo, passingNo, askedAs);
        return Take::kNew;
    }
    if (fill(gaps_, passingNo)) return Take::kFill;
    // Given up, and sent after all: late, not a repeat.
    if (fill(lost_, passingNo)) {
        if (lost_.size() > kMaxGaps) lost_.erase(lost_.begin());
        --missed_;
        return Take::kFill;
    }
    return Take::kRepeat;
}

void PushOrder::PassedGaps(std::int64_t fileNo, std::int64_t passingNo, std::uint64_t answers) {
    if (fileNo != pos_.FileNo) return;
    for (std::size_t i = 0; i < gaps_.size();) {
        Gap& g = gaps_[i];
        if (g.from > passingNo) break;
        // The ask was answered and the device pushed past the gap after its answer: it did not have it.
        if (g.asked != 0 && answers >= g.asked && passingNo > g.to) {
            if (++g.tries >= kTries) {
                giveUp(i);
                continue;
            }
            g.asked = 0;
        }
        ++i;
    }
}

void PushOrder::MarkAsked(std::uint64_t answer) {
    for (Gap& g : gaps_) {
        if (g.asked == 0) g.asked = answer;
    }
}

void PushOrder::Unask(std::uint64_t answer) {
    for (Gap& g : gaps_) {
        if (g.asked == answer) g.asked = 0;
    }
}

bool PushOrder::NeedsAsk() const {
    return std::any_of(gaps_.begin(), gaps_.end(), [](const Gap& g) { return g.asked == 0; });
}

FileIndex PushOrder::AskFrom(std::int64_t deviceFile, bool lost) const {
    if (deviceFile > pos_.FileNo) return {deviceFile, 0};
    std::int64_t from = gaps_.empty() ? pos_.PassingNo + 1 : gaps_.front().from;
    if (lost && !lost_.empty()) from = std::min(from, lost_.front().from);
    return {pos_.FileNo, from - 1};
}

std::optional<std::int64_t> PushOrder::LostFrom() const {
    if (lost_.empty()) return std::nullopt;
    return lost_.front().from;
}

std::vector<PushOrder::Gap> PushOrder::TakeMissing() {
    std::vector<Gap> out;
    out.swap(missing_);
    return out;
}

}  // namespace timing::devices::types
