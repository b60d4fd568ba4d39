#include <algorithm>
#include <optional>

#include "qelserver/pkg/events/command/participantscmd/participantscmd.h"

namespace qelserver::events::command::participantscmd {

namespace errors = lib::log::errors;
using memdb::gen::IndexReader;
using Interval = engine::participants::forbiddenbibs::Interval;

struct Participants::Allocation {
    bool firstFree = false;
    std::int64_t preferred = 0;
    std::int64_t minimum = 1;
    bool useRanges = false;
    std::vector<BibRange> ranges{};  // the applicable ones
    PartID pid = 0;
};

namespace {

bool inside(const BibRange& r, std::int64_t bib) { return bib >= r.BibStart && bib <= r.BibEnd; }

// The bib index, the forbidden bibs and every bib range, as one allocation sees them.
class BibView {
public:
    BibView(const IndexReader& index, const std::vector<Interval>& forbidden, const std::vector<BibRange>& all,
            PartID pid)
        : index_(index), forbidden_(forbidden), all_(all), pid_(pid) {}

    bool forbidden(std::int64_t bib) const { return forbiddenUpTo(bib) >= bib; }
    // The first bib from bib upward that is not forbidden (the intervals are merged: one jump).
    std::int64_t firstAllowed(std::int64_t bib) const {
        const std::int64_t end = forbiddenUpTo(bib);
        return end >= bib ? end + 1 : bib;
    }
    // Held by a participant other than the one the bib is for.
    bool heldByOther(std::int64_t bib) const {
        auto [holder, found] = index_.Get(bib);
        return found && holder != pid_;
    }
    bool ownBib(std::int64_t bib) const {
        auto [holder, found] = index_.Get(bib);
        return pid_ > 0 && found && holder == pid_;
    }
    bool usable(std::int64_t bib) const { return !forbidden(bib) && !heldByOther(bib); }
    // The first usable bib from `from` to `to` (both included); with jumpRanges every bib range of the
    // event is stepped over. Forbidden intervals are stepped over whole, in one upward pass.
    std::optional<std::int64_t> firstUsable(std::int64_t from, std::int64_t to, bool jumpRanges) const {
        auto f = std::lower_bound(forbidden_.begin(), forbidden_.end(), from,
                                  [](const Interval& iv, std::int64_t b) { return iv.second < b; });
        for (std::int64_t b = from; b <= to;) {
            if (jumpRanges) {
                if (const BibRange* r = anyRange(b)) {
                    b = r->BibEnd + 1;
                    continue;
                }
            }
            while (f != forbidden_.end() && f->second < b) ++f;
            if (f != forbidden_.end() && f->first <= b) {
                b = f->second + 1;
                continue;
            }
            // Up to the next forbidden bib or range nothing but the index decides: one tight loop.
            std::int64_t end = to;
            if (f != forbidden_.end()) end = std::min(end, f->first - 1);
            if (jumpRanges) {
                for (const auto& r : all_) {
                    if (r.BibStart > b) end = std::min(end, r.BibStart - 1);
                }
            }
            const IndexReader& index = index_;
            const PartID self = pid_;
            if (self <= 0) {  // no bib of its own: any empty slot
                for (; b <= end; ++b) {
                    if (!index.Get(b).second) return b;
                }
            }
            for (; b <= end; ++b) {
                const auto [holder, found] = index.Get(b);
                if (!found || holder == self) return b;
            }
        }
        return std::nullopt;
    }
    // The first range of the event (list order, disabled ones too) that holds the bib.
    const BibRange* anyRange(std::int64_t bib) const {
        for (const auto& r : all_) {
            if (inside(r, bib)) return &r;
        }
        return nullptr;
    }

private:
    const IndexReader& index_;
    const std::vector<Interval>& forbidden_;
    const std::vector<BibRange>& all_;
    PartID pid_;

    // The end of the forbidden interval holding bib, or bib - 1 when none does.
    std::int64_t forbiddenUpTo(std::int64_t bib) const {
        auto it = std::upper_bound(forbidden_.begin(), forbidden_.end(), bib,
                                   [](std::int64_t b, const Interval& iv) { return b < iv.first; });
        return it != forbidden_.begin() && bib <= std::prev(it)->second ? std::prev(it)->second : bib - 1;
    }
};

bool tryPreferredBib(const BibView& v, std::int64_t bib, std::int64_t minimum, bool useRanges,
                     const std::vector<BibRange>& ranges) {
    if (bib < minimum || !v.usable(bib)) return false;
    if (!useRanges) return true;
    bool anyEnabled = false;
    for (const auto& r : ranges) {
        anyEnabled = anyEnabled || !r.Disabled;
        if (inside(r, bib) && (!r.Disabled || v.ownBib(bib))) return true;
    }
    return !anyEnabled && v.anyRange(bib) == nullptr;
}

std::optional<std::int64_t> tryNewBibInBetween(const BibView& v, std::int64_t minimum, bool useRanges,
                                               const std::vector<BibRange>& ranges, std::int64_t highest,
                                               std::int64_t rangesEnd) {
    if (useRanges) {
        for (const auto& r : ranges) {
            if (r.Disabled || r.BibEnd < minimum) continue;
            if (auto b = v.firstUsable(std::max(r.BibStart, minimum), r.BibEnd, false)) return b;
        }
    }
    // The limit itself is not tried.
    const std::int64_t limit = useRanges ? std::max(highest, rangesEnd) : highest;
    return v.firstUsable(minimum, limit - 1, useRanges);
}

std::optional<std::int64_t> tryBibAboveMaxInRanges(const BibView& v, std::int64_t minimum,
                                                   const std::vector<BibRange>& ranges, std::int64_t highest) {
    for (const auto& r : ranges) {
        if (r.Disabled || r.BibEnd < minimum) continue;
        std::int64_t start = r.BibStart;
        for (std::int64_t b = std::min(highest, r.BibEnd); b >= r.BibStart; --b) {
            if (v.heldByOther(b)) {
                start = b + 1;
                break;
            }
        }
        if (auto b = v.firstUsable(std::max(start, minimum), r.BibEnd, false)) return b;
    }
    return std::nullopt;
}

std::int64_t getGlobalFallbackBib(const BibView& v, std::int64_t minimum, bool useRanges, std::int64_t highest,
                                  std::int64_t rangesEnd) {
    std::int64_t candidate = highest > 0 && v.ownBib(highest) ? highest : highest + 1;
    if (useRanges && rangesEnd > candidate) candidate = rangesEnd + 1;
    return v.firstAllowed(std::max(candidate, minimum));
}

std::vector<BibRange> copyRanges(const std::vector<memdb::bibranges::Ref<BibRange>>& refs) {
    std::vector<BibRange> out;
    out.reserve(refs.size());
    for (const auto& r : refs) out.push_back(*r);
    return out;
}

}  // namespace

Result<std::int64_t> Participants::getNewBibWithSettings(const Allocation& a) {
    const std::int64_t minimum = a.minimum <= 0 ? 1 : a.minimum;
    std::vector<BibRange> all;
    std::int64_t rangesEnd = 0;
    if (a.useRanges) {
        auto refs = engine_.BibRanges->Get();
        if (!refs) return std::unexpected(refs.error());
        all = copyRanges(*refs);
        for (const auto& r : all) rangesEnd = std::max(rangesEnd, r.BibEnd);
    }
    const std::vector<Interval> forbidden = engine_.ForbiddenBibs->Intervals();
    return engine_.PartIDs().BibIndex->Read([&](const IndexReader& index) -> std::int64_t {
        const BibView v(index, forbidden, all, a.pid);
        const std::int64_t highest = index.MaxExisting();
        if (a.preferred > 0 && tryPreferredBib(v, a.preferred, minimum, a.useRanges, a.ranges)) return a.preferred;
        std::optional<std::int64_t> found;
        if (a.firstFree) {
            found = tryNewBibInBetween(v, minimum, a.useRanges, a.ranges, highest, rangesEnd);
        } else if (a.useRanges && !a.ranges.empty()) {
            found = tryBibAboveMaxInRanges(v, minimum, a.ranges, highest);
        }
        return found ? *found : getGlobalFallbackBib(v, minimum, a.useRanges, highest, rangesEnd);
    });
}

Result<std::vector<BibRange>> Participants::getBibRangesForPidAndChanges(PartID pid, const VariantMap* changes) {
    std::int64_t contest = 0;
    if (pid > 0) {
        if (auto f = engine_.Fields->GetField("CONTEST", nullptr)) contest = f->GetValue(pid, nullptr).toInt();
    }
    if (changes) {
        if (auto c = changes->GetItem("CONTEST")) contest = c->toInt();
    }
    if (contest <= 0) return std::vector<BibRange>{};
    auto refs = engine_.BibRanges->GetByContest(contest);
    if (!refs) return std::unexpected(refs.error());

    std::vector<BibRange> out;
    std::vector<BibRange> ranges = copyRanges(*refs);
    const bool anyFilter = std::any_of(ranges.begin(), ranges.end(), [](const BibRange& r) {
        return r.Filter.find_first_not_of(" \t\r\n") != std::string::npos;
    });
    if (!anyFilter) return ranges;
    // One temporary record serves every filter of the contest: they all see the same values.
    static const VariantMap kNoChanges;
    auto checked = withDummy(pid, changes ? *changes : kNoChanges, [&](PartID dummy) -> Result<void> {
        for (const auto& r : ranges) {
            if (r.Filter.find_first_not_of(" \t\r\n") == std::string::npos) {
                out.push_back(r);
                continue;
            }
            auto f = engine_.Fields->GetField(r.Filter, nullptr);
            if (f && f->GetValue(dummy, nullptr).toBool()) out.push_back(r);
        }
        return {};
    });
    if (!checked) return std::unexpected(checked.error());
    return out;
}

Result<std::int64_t> Participants::GetNewBib(bool firstFree, std::int64_t preferred, std::int64_t minimum) {
    return getNewBibWithSettings({.firstFree = firstFree, .preferred = preferred, .minimum = minimum});
}

Result<std::int64_t> Participants::GetNewBibInRangesForContest(bool firstFree, std::int64_t preferred,
                                                               std::int64_t contest) {
    auto refs = engine_.BibRanges->GetByContest(contest);
    if (!refs) return std::unexpected(refs.error());
    return getNewBibWithSettings(
        {.firstFree = firstFree, .preferred = preferred, .useRanges = true, .ranges = copyRanges(*refs)});
}

Result<std::int64_t> Participants::GetNewBibInRangesForPID(bool firstFree, std::int64_t minimum, std::int64_t preferred,
                                                           PartID pid) {
    auto ranges = getBibRangesForPidAndChanges(pid, nullptr);
    if (!ranges) return std::unexpected(ranges.error());
    return getNewBibWithSettings({.firstFree = firstFree,
                                  .preferred = preferred,
                                  .minimum = minimum,
                                  .useRanges = true,
                                  .ranges = std::move(*ranges),
                                  .pid = pid});
}

Result<std::int64_t> Participants::GetNewBibInRangesForRecord(bool firstFree, std::int64_t preferred,
                                                              const VariantMap& changes) {
    auto ranges = getBibRangesForPidAndChanges(0, &changes);
    if (!ranges) return std::unexpected(ranges.error());
    return getNewBibWithSettings(
        {.firstFree = firstFree, .preferred = preferred, .useRanges = true, .ranges = std::move(*ranges)});
}

Result<std::int64_t> Participants::FreeBib(bool maxBibPlus1, std::int64_t contest, std::int64_t preferred,
                                           std::int64_t minimum) {
    if (contest <= 0) return GetNewBib(!maxBibPlus1, preferred, minimum);
    return GetNewBibInRangesForContest(!maxBibPlus1, preferred, contest);
}

Result<std::int64_t> Participants::FreeBibInRange(bool maxBibPlus1, std::int64_t rangeID) {
    auto range = engine_.BibRanges->GetByID(rangeID);
    if (!range) return std::unexpected(range.error());
    return getNewBibWithSettings({.firstFree = !maxBibPlus1, .useRanges = true, .ranges = {**range}});
}

Result<std::vector<BibRange>> Participants::BibRanges(std::int64_t participantID, const VariantMap* changes) {
    if (participantID <= 0) return getBibRangesForPidAndChanges(0, changes);
    auto [pid, found] = engine_.Participants->PIDByID(participantID);
    if (!found) return std::unexpected(errors::New("pid not found", errors::ErrNo{-400}));
    return getBibRangesForPidAndChanges(pid, changes);
}

Result<std::vector<std::int64_t>> Participants::ForbiddenBibs() { return engine_.ForbiddenBibs->Get(); }

}  // namespace qelserver::events::command::participantscmd
