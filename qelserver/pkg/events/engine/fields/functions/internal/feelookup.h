// The per-run look-up of an entry-fee rule shared by "entryFeeAmount" and "entryFeeName".
#pragma once

#include <cstddef>
#include <optional>

#include "qelserver/pkg/events/engine/entryfees/entryfees.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"

namespace qelserver::events::engine::fields::functions::internal {

// Fills out[i] with take(rule) for the rule named by ids[i], looking each run of equal IDs up once;
// rows of an unknown rule keep their value.
template <class T, class Take>
void EachFeeRule(entryfees::EntryFees& fees, const std::vector<std::int64_t>& ids, std::vector<T>& out, Take take) {
    std::optional<std::int64_t> lastID;
    std::optional<T> last;  // the answer for lastID; none when that rule is unknown
    for (std::size_t i = 0; i < out.size() && i < ids.size(); ++i) {
        if (!lastID || *lastID != ids[i]) {
            lastID = ids[i];
            auto rule = fees.GetByID(ids[i]);
            last = rule ? std::optional<T>(take(**rule)) : std::nullopt;
        }
        if (last) out[i] = *last;
    }
}

}  // namespace qelserver::events::engine::fields::functions::internal
