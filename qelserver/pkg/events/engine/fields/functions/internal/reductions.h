// The reductions of the range members: what each makes of one participant's row. The rounded members
// select and order by the exact time and take the rounded value of what they select.
#pragma once

#include <cstdint>
#include <limits>

#include "qelserver/pkg/events/engine/fields/functions/internal/resultrange.h"

namespace qelserver::events::engine::fields::functions::internal {

using eventmodel::variant::RDecimal;

// Returns the candidate's exact or rounded time.
template <bool Rounded>
Decimal TimeOf(const Candidate& c) {
    return Rounded ? c.time->RoundedTime : c.time->DecimalTime;
}

// The parameter form and result list of the reductions to a decimal value.
struct DecimalReduction {
    static constexpr RangeParams kParams = RangeParams::kRange;
    static constexpr bool kFormat = false;
    using List = lists::VariantList;
};

template <bool Rounded>
struct Average : DecimalReduction {
    static void Put(Variant& out, const RangeRow& row) {
        if (row.candidates.empty()) return;
        std::int64_t sum = 0;
        for (const Candidate& c : row.candidates) sum += TimeOf<Rounded>(c).Raw();
        // Integer division cuts toward zero, for negative averages too.
        out = RDecimal(Decimal::FromRaw(sum / static_cast<std::int64_t>(row.candidates.size())));
    }
};

template <bool Rounded>
struct Sum : DecimalReduction {
    static void Put(Variant& out, const RangeRow& row) {
        if (!row.anyCounts) return;
        std::int64_t sum = 0;
        for (const Candidate& c : row.candidates) sum += TimeOf<Rounded>(c).Raw();
        out = RDecimal(Decimal::FromRaw(sum));
    }
};

// Returns the first candidate with the greatest (Max) or smallest exact time within the bounds, or
// null: a later one replaces it only when strictly better.
template <bool Max, bool Bounded>
const Candidate* Extreme(const RangeRow& row) {
    const Candidate* kept = nullptr;
    for (const Candidate& c : row.candidates) {
        const Decimal t = c.time->DecimalTime;
        if (Bounded && (t < row.lower || row.upper < t)) continue;
        if (!kept || (Max ? kept->time->DecimalTime < t : t < kept->time->DecimalTime)) kept = &c;
    }
    return kept;
}

template <bool Max, bool Rounded>
struct Extremum : DecimalReduction {
    static void Put(Variant& out, const RangeRow& row) {
        if (const Candidate* c = Extreme<Max, false>(row)) out = RDecimal(TimeOf<Rounded>(*c));
    }
};

struct Count {
    static constexpr RangeParams kParams = RangeParams::kRange;
    static constexpr bool kFormat = false;
    using List = lists::IntList;
    static void Put(std::int64_t& out, const RangeRow& row) { out = static_cast<std::int64_t>(row.candidates.size()); }
};

struct CountIf {
    static constexpr RangeParams kParams = RangeParams::kBounds;
    static constexpr bool kFormat = false;
    using List = lists::IntList;
    static void Put(std::int64_t& out, const RangeRow& row) {
        for (const Candidate& c : row.candidates) {
            if (!(c.time->DecimalTime < row.lower) && !(row.upper < c.time->DecimalTime)) ++out;
        }
    }
};

template <bool Max>
struct ExtremumIf {
    static constexpr RangeParams kParams = RangeParams::kBounds;
    static constexpr bool kFormat = false;
    using List = lists::VariantList;
    static void Put(Variant& out, const RangeRow& row) {
        if (const Candidate* c = Extreme<Max, true>(row)) out = RDecimal(c->time->DecimalTime);
    }
};

}  // namespace qelserver::events::engine::fields::functions::internal
