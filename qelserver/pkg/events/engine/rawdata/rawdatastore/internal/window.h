// The window and the counting of reads over one sorted list, without any lock: the store's queries
// and its Calc… operations share them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include "qelserver/pkg/events/engine/rawdata/rawdatastore/rawdatastore.h"

namespace qelserver::events::engine::rawdata::rawdatastore::internal {

using Reads = std::span<const MemRawData>;

// a + b, held at the 64-bit limits: bounds near "no upper bound" must not wrap to the far past.
constexpr Decimal SatAdd(Decimal a, Decimal b) noexcept {
    std::int64_t r = 0;
    if (__builtin_add_overflow(a.Raw(), b.Raw(), &r)) {
        r = b.Raw() > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return Decimal::FromRaw(r);
}

// Returns the first index whose time is at least t.
inline std::size_t FirstAtOrAfter(Reads rs, Decimal t) noexcept {
    return static_cast<std::size_t>(
        std::partition_point(rs.begin(), rs.end(), [t](const MemRawData& r) { return r.Time < t; }) - rs.begin());
}

// Returns the upper bound of the window: the smaller of until and the limit's bound.
inline Decimal UpperBound(Reads rs, Decimal until, Limit limit) noexcept {
    if (limit.time.Raw() == 0) return until;
    Decimal bound = until;
    if (limit.mode == 1) {
        bound = limit.time;
    } else if (limit.mode == 2) {
        auto after =
            std::partition_point(rs.begin(), rs.end(), [&](const MemRawData& r) { return r.Time <= limit.time; });
        if (after == rs.end()) return until;
        bound = SatAdd(after->Time, Decimal::FromRaw(1));
    } else {
        return until;
    }
    return std::min(bound, until);
}

// Returns the reads with from <= t < the upper bound.
inline Reads Window(Reads rs, Decimal from, Decimal until, Limit limit) noexcept {
    const Decimal upper = UpperBound(rs, until, limit);
    if (upper <= from) return {};
    const std::size_t begin = FirstAtOrAfter(rs, from);
    const std::size_t end = FirstAtOrAfter(rs, upper);
    return begin < end ? rs.subspan(begin, end - begin) : Reads{};
}

// Calls f(time) for each counted read of the window in order: the first one counts, each later one
// when it lies at least minLap after the last counted one. Stops after cap counted reads (cap below 1:
// no cap). Returns the number counted.
template <class F>
std::int64_t ForCounted(Reads window, std::int64_t cap, Decimal minLap, F&& f) {
    std::int64_t count = 0;
    Decimal next{};
    for (const MemRawData& r : window) {
        if (count > 0 && r.Time < next) continue;
        ++count;
        next = SatAdd(r.Time, minLap);
        f(r.Time);
        if (count == cap) break;
    }
    return count;
}

// Returns the n-th counted read; none for n below 1 or fewer counted reads.
inline std::optional<Decimal> NthCounted(Reads window, std::int64_t n, Decimal minLap) {
    if (n < 1 || static_cast<std::int64_t>(window.size()) < n) return std::nullopt;
    Decimal last{};
    if (ForCounted(window, n, minLap, [&](Decimal t) { last = t; }) < n) return std::nullopt;
    return last;
}

// Returns the n-th lap, counted read 1 itself being lap 1; none for n below 1 or fewer counted reads.
inline std::optional<Decimal> NthLap(Reads window, std::int64_t n, Decimal minLap) {
    if (n < 1 || static_cast<std::int64_t>(window.size()) < n) return std::nullopt;
    Decimal prev{}, last{};
    if (ForCounted(window, n, minLap, [&](Decimal t) { prev = last, last = t; }) < n) return std::nullopt;
    return n == 1 ? last : last - prev;
}

// The laps of the first cap counted reads, lap 1 measured from start.
struct LapStats {
    std::int64_t count = 0;
    Decimal min{}, max{}, last{}, sum{};

    // The smallest, largest and last lap, the sum and the average (cut to 1/10000 s); none when no
    // read counted.
    std::optional<Decimal> Min() const { return some(min); }
    std::optional<Decimal> Max() const { return some(max); }
    std::optional<Decimal> Last() const { return some(last); }
    std::optional<Decimal> Sum() const { return some(sum); }
    std::optional<Decimal> Avg() const { return count > 0 ? some(Decimal::FromRaw(sum.Raw() / count)) : std::nullopt; }

private:
    std::optional<Decimal> some(Decimal d) const { return count > 0 ? std::optional(d) : std::nullopt; }
};

inline LapStats Laps(Reads window, std::int64_t cap, Decimal minLap, Decimal start) {
    LapStats s;
    Decimal prev = start;
    bool first = true;
    s.count = ForCounted(window, cap, minLap, [&](Decimal t) {
        const Decimal lap = t - prev;
        s.min = first ? lap : std::min(s.min, lap);
        s.max = first ? lap : std::max(s.max, lap);
        s.last = lap;
        prev = t;
        first = false;
    });
    s.sum = prev - start;
    return s;
}

// Returns the net time: the n-th counted read from from + minLap on, minus the latest read in
// [from, from + minLap) inside the limit, else minus from.
inline std::optional<Decimal> Chip(Reads rs, std::int64_t n, Decimal from, Limit limit, Decimal minLap) {
    const Decimal countFrom = SatAdd(from, minLap);
    auto nth = NthCounted(Window(rs, countFrom, kNoUntil, limit), n, minLap);
    if (!nth) return std::nullopt;
    const Reads startWindow = Window(rs, from, countFrom, limit);
    return *nth - (startWindow.empty() ? from : startWindow.back().Time);
}

}  // namespace qelserver::events::engine::rawdata::rawdatastore::internal
