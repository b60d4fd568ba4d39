// Flags over a range of handles: the membership table of PartIDList's Intersect and Sub.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qelserver/pkg/events/memdb/gen/partid.h"

namespace qelserver::events::memdb::gen::internal {

// One bit per value from the list's minimum (starting at kMinMaxStart) to its maximum (starting
// at 0), set for every element. Its size follows the spread of the handles, not their number.
class HandleFlags {
public:
    explicit HandleFlags(const PartIDList& list) {
        auto [lo, hi] = list.MinMax();
        min_ = lo;
        max_ = hi;
        const auto span = static_cast<std::uint64_t>(std::int64_t{max_} - std::int64_t{min_}) + 1;
        words_.assign(static_cast<std::size_t>((span + 63) / 64), 0);
        for (PartID pid : list) {
            const std::uint64_t bit = offset(pid);
            words_[bit >> 6] |= std::uint64_t{1} << (bit & 63);
        }
    }

    // Returns whether pid lies in the range and its flag is set.
    bool Has(PartID pid) const noexcept {
        if (pid < min_ || pid > max_) return false;
        const std::uint64_t bit = offset(pid);
        return (words_[bit >> 6] >> (bit & 63)) & 1;
    }

private:
    std::uint64_t offset(PartID pid) const noexcept {
        return static_cast<std::uint64_t>(std::int64_t{pid} - std::int64_t{min_});
    }

    PartID min_ = 0;
    PartID max_ = 0;
    std::vector<std::uint64_t> words_;
};

}  // namespace qelserver::events::memdb::gen::internal
