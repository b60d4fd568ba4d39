#include "qelserver/pkg/events/engine/results/rawdatarules/internal/window.h"

namespace qelserver::events::engine::results::rawdatarules::internal {

namespace {

using Rule = eventmodel::RawDataRule;

// Result times above T0's own are relative to T0 when the timing point subtracts it.
Decimal shift(std::int64_t ref, const Participant& p, bool subtractT0) noexcept {
    return ref > 0 && subtractT0 ? p.t0 : Decimal{};
}

bool isZero(const std::optional<Decimal>& v) noexcept { return !v || v->Raw() == 0; }

}  // namespace

Column::Column(lists::RListPtr list) {
    if (!list) return;
    switch (list->Kind()) {
        case lists::ListKind::kDecimal:
            dec_ = std::static_pointer_cast<lists::DecimalList>(std::move(list));
            break;
        case lists::ListKind::kVariant:
            var_ = std::static_pointer_cast<lists::VariantList>(std::move(list));
            break;
        default:
            dec_ = list->ToDecimal();
    }
}

IntColumn::IntColumn(lists::RListPtr list) {
    if (!list) return;
    if (list->Kind() == lists::ListKind::kVariant) {
        var_ = std::static_pointer_cast<lists::VariantList>(std::move(list));
    } else {
        int_ = list->ToInt();
    }
}

std::optional<Decimal> Value(const Rule& rule, const Participant& p, const RawDataStore::Reader& store, bool subtractT0,
                             bool ignorePreStart) {
    // Lower bound: one step after the reference, so a read exactly there is outside.
    Decimal from = kNoFrom;
    bool bounded = true;
    if (rule.Min >= 0) {
        if (!p.min) return std::nullopt;
        from = *p.min + rule.MinOffset + kStep + shift(rule.Min, p, subtractT0);
    } else if (rule.Min == Rule::kOffsetOnly) {
        from = rule.MinOffset + kStep;
    } else if (rule.Min == Rule::kFinishTimeLimit) {
        if (isZero(p.min)) return std::nullopt;  // no limit: no read lies after it
        from = *p.min + rule.MinOffset + kStep;
    } else {
        bounded = false;
    }
    if (ignorePreStart && bounded && from < p.t0) from = p.t0;

    // Upper bound, exclusive; after the finish time limit one step later, so a read at it is inside.
    Decimal until = rawdata::rawdatastore::kNoUntil;
    if (rule.Max >= 0) {
        if (p.max) until = *p.max + rule.MaxOffset + shift(rule.Max, p, subtractT0);
    } else if (rule.Max == Rule::kOffsetOnly) {
        until = rule.MaxOffset;
    } else if (rule.Max == Rule::kFinishTimeLimit) {
        if (!isZero(p.max)) until = *p.max + rule.MaxOffset + kStep;
    }

    std::optional<Decimal> v;
    switch (rule.Mode) {
        case 0:
            if (auto r = store.Min(p.pid, from, until, p.limit)) v = r->Time;
            break;
        case 1:
            if (auto r = store.Max(p.pid, from, until, p.limit)) v = r->Time;
            break;
        case 2:
            v = store.NthRead(p.pid, rule.N, from, until, p.limit, p.minLap);
            break;
        case 3:
            v = store.LapNth(p.pid, rule.N, from, until, p.limit, p.minLap);
            if (rule.N != 1) return v;  // a lap duration
            break;
        case 4:
            if (auto r = store.MinMarker(from, until, p.limit)) v = r->Time;
            break;
        case 5:
            if (auto r = store.MaxMarker(from, until, p.limit)) v = r->Time;
            break;
        case 6: {
            Decimal target{};
            if (rule.Ref >= 0) {
                if (!p.ref) return std::nullopt;
                target = *p.ref + rule.RefOffset + shift(rule.Ref, p, subtractT0);
            } else if (rule.Ref == Rule::kOffsetOnly) {
                target = rule.RefOffset;
            } else if (rule.Ref == Rule::kFinishTimeLimit) {
                if (!p.ref) return std::nullopt;  // a limit of 0 is the time 0
                target = *p.ref + rule.RefOffset;
            } else {
                return std::nullopt;
            }
            v = store.ClosestTo(p.pid, from, until, p.limit, target);
            break;
        }
        case 7:
            if (auto r = store.MaxRSSI(p.pid, from, until, p.limit)) v = r->Time;
            break;
        default:
            return std::nullopt;
    }
    if (v && subtractT0) *v = *v - p.t0;
    return v;
}

}  // namespace qelserver::events::engine::results::rawdatarules::internal
