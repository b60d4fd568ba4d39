// The per-participant work of the rules, without locks or fields: the bound columns a rule reads and
// the window and value of one participant. GetValueMulti runs it once per participant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include "eventmodel/timing.h"
#include "eventmodel/variant/lists/lists.h"
#include "qelserver/pkg/events/engine/rawdata/rawdatastore/rawdatastore.h"

namespace qelserver::events::engine::results::rawdatarules::internal {

using eventmodel::Decimal;
using rawdata::rawdatastore::Limit;
using rawdata::rawdatastore::RawDataStore;
namespace lists = eventmodel::variant::lists;

inline constexpr Decimal kStep = Decimal::FromRaw(1);
inline constexpr Decimal kNoFrom = Decimal::FromRaw(std::numeric_limits<std::int64_t>::min());

// The values of one bound field for a participant list: a decimal, or none where the field gave an
// empty value (or there is no field, or the list is short).
class Column {
public:
    // A column that is empty everywhere.
    Column() = default;
    explicit Column(lists::RListPtr list);
    std::optional<Decimal> At(std::size_t i) const {
        if (dec_) {
            if (i < dec_->Values().size()) return dec_->Values()[i];
            return std::nullopt;
        }
        if (var_ && i < var_->Values().size()) {
            const auto& v = var_->Values()[i];
            if (eventmodel::variant::IsEmpty(v)) return std::nullopt;
            return eventmodel::variant::ToDecimal(v);
        }
        return std::nullopt;
    }

private:
    lists::DecimalListPtr dec_;
    lists::VariantListPtr var_;
};

// The participants' contests from the field "Contest": an integer, 0 where empty or missing.
class IntColumn {
public:
    explicit IntColumn(lists::RListPtr list);
    std::int64_t At(std::size_t i) const {
        if (int_) return i < int_->Values().size() ? int_->Values()[i] : 0;
        if (var_ && i < var_->Values().size()) return eventmodel::variant::ToInt(var_->Values()[i]);
        return 0;
    }

private:
    lists::IntListPtr int_;
    lists::VariantListPtr var_;
};

// Returns entry i of an input span, 0 when the span is shorter.
inline Decimal InputAt(std::span<const Decimal> in, std::size_t i) noexcept {
    return i < in.size() ? in[i] : Decimal{};
}

// What one participant's rule reads beyond the stored rule.
struct Participant {
    std::int32_t pid = 0;
    Decimal t0{};
    Decimal minLap{};
    Limit limit{};
    std::optional<Decimal> min, max, ref;  // the bound fields' values
};

// Returns the value of the rule for one participant: the read of its window by the rule's mode,
// relative to T0 with subtractT0 (a lap of N above 1 never), or none.
std::optional<Decimal> Value(const eventmodel::RawDataRule& rule, const Participant& p,
                             const RawDataStore::Reader& store, bool subtractT0, bool ignorePreStart);

}  // namespace qelserver::events::engine::results::rawdatarules::internal
