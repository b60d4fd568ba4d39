// The split values: one value per handle for a split found by name (or the last split reached),
// optionally moved to a later or earlier split, read under the calculation guard.
#include <algorithm>
#include <limits>
#include <string>

#include "eventmodel/collate/collate.h"
#include "eventmodel/variant/variant.h"
#include "qelserver/pkg/events/engine/splits/splits.h"

namespace qelserver::events::engine::splits {

using memdb::gen::PartID;

namespace {

namespace sp = eventmodel::split;

// Returns the index after the steps; internal splits do not count as a step, legs count all.
int stepIndex(const Calculator& c, bool leg, int index, std::int64_t steps) {
    if (leg) {
        const std::int64_t to = static_cast<std::int64_t>(index) + steps;
        return to < 0 || to > std::numeric_limits<int>::max() ? -1 : static_cast<int>(to);
    }
    const int len = c.SplitsLen();
    std::int64_t i = index;
    while (steps > 0) {
        if (++i >= len) {
            i += steps - 1;  // beyond the list every step counts
            break;
        }
        if (c.GetSplitTypeByIndex(static_cast<int>(i)) != sp::kInternal) --steps;
    }
    while (steps < 0) {
        if (--i < 0) break;
        if (c.GetSplitTypeByIndex(static_cast<int>(i)) != sp::kInternal) ++steps;
    }
    return i < 0 || i > std::numeric_limits<int>::max() ? -1 : static_cast<int>(i);
}

template <class T>
const T* itemAt(const std::vector<T>& v, int i) {
    return i >= 0 && static_cast<std::size_t>(i) < v.size() ? &v[static_cast<std::size_t>(i)] : nullptr;
}

// How many handles ahead a pass over a list asks for what it will read: each participant's split times
// and each of its store records lie apart from the previous one's, so every read would be a miss. The
// pass over the split times does little per handle and looks further ahead.
constexpr std::size_t kSplitTimesAhead = 64;
constexpr std::size_t kRecordsAhead = 16;

// Starts fetching the record of slots[i + kRecordsAhead] (its first two cache lines) for a pass over slots.
void prefetchRecordAhead(const times::TimeStoreReader& r, const std::vector<times::Slot>& slots, std::size_t i) {
    if (i + kRecordsAhead >= slots.size()) return;
    // Without formatting, GetItem only finds the record; nothing of it is read here.
    if (const times::Time* t = r.GetItem(slots[i + kRecordsAhead], false)) {
        __builtin_prefetch(t);
        __builtin_prefetch(reinterpret_cast<const char*>(t) + 64);
    }
}

}  // namespace

const dataset::SplitDataSet* Splits::dataSet(PartID pid) const noexcept {
    if (pid < 0 || static_cast<std::size_t>(pid) >= data_.size()) return nullptr;
    const auto& ds = data_[static_cast<std::size_t>(pid)];
    return ds ? &*ds : nullptr;
}

Splits::Identified Splits::identifySplit(const PartIDList& pids, std::string_view name, const PrevNext& pn,
                                         GetValueEnv* env) {
    const std::size_t n = pids.size();
    Identified id;
    std::vector<std::int64_t> contests(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto* ds = dataSet(pids[i]);
        contests[i] = ds ? ds->ContestID : 0;
    }
    id.calcs = getCalculators(contests, env);
    id.index.assign(n, -1);
    id.leg.assign(n, 0);

    if (name == kLastSplit) {
        for (std::size_t i = 0; i < n; ++i)
            if (const auto* ds = dataSet(pids[i])) id.index[i] = ds->LastSplitIndexNoInternal;
    } else {
        const std::string nameUC = eventmodel::collate::ToUpper(name);
        const Calculator* previous = nullptr;
        ColIndex found;
        for (std::size_t i = 0; i < n; ++i) {
            const Calculator* c = id.calcs.at[i];
            if (c != previous) {
                found = c->GetColIndex(nameUC);
                previous = c;
            }
            id.index[i] = found.Index;
            id.leg[i] = found.IsLeg;
        }
    }

    if (pn.Steps == 0 && !pn.PrevField && !pn.NextField) return id;
    const lists::IntListPtr prev = pn.PrevField ? pn.PrevField->GetValueMulti(pids, env)->ToInt() : nullptr;
    const lists::IntListPtr next = pn.NextField ? pn.NextField->GetValueMulti(pids, env)->ToInt() : nullptr;
    for (std::size_t i = 0; i < n; ++i) {
        if (id.index[i] < 0) continue;
        std::int64_t steps = pn.Steps;
        if (prev) steps -= prev->Values()[i];
        if (next) steps += next->Values()[i];
        id.index[i] = stepIndex(*id.calcs.at[i], id.leg[i] != 0, id.index[i], steps);
    }
    return id;
}

std::vector<times::Slot> Splits::getStoreIDs(const PartIDList& pids, const Identified& id, SplitTimeType kind,
                                             bool includePredicted) const {
    std::vector<times::Slot> slots(pids.size(), 0);
    for (std::size_t i = 0; i < pids.size(); ++i) {
        if (const std::size_t k = i + kSplitTimesAhead; k < pids.size() && id.index[k] >= 0) {
            if (const auto* ahead = dataSet(pids[k]))
                if (const auto* st = itemAt(ahead->Splits, id.index[k])) __builtin_prefetch(st);
        }
        const auto* ds = id.index[i] >= 0 ? dataSet(pids[i]) : nullptr;
        if (!ds) continue;
        if (id.leg[i]) {
            if (const auto* l = itemAt(ds->Legs, id.index[i]); l && (includePredicted || !l->IsPredicted))
                slots[i] = l->Sector;
            continue;
        }
        const auto* st = itemAt(ds->Splits, id.index[i]);
        if (!st || (st->IsPredicted && !includePredicted)) continue;
        switch (kind) {
            case kGunTime:
                slots[i] = st->Gun;
                break;
            case kChipTime:
                slots[i] = st->Chip;
                break;
            case kTimeOfDay:
                slots[i] = st->TOD;
                break;
            case kAutoTime:
                slots[i] = ds->AutoIsChipTime ? st->Chip : st->Gun;
                break;
            case kSectorTime:
                slots[i] = st->IsPredictedSector && !includePredicted ? 0 : st->Sector;
                break;
            default:
                break;
        }
    }
    return slots;
}

template <class Fn>
void Splits::readTimes(const PartIDList& pids, std::string_view name, const PrevNext& pn, SplitTimeType kind,
                       bool includePredicted, GetValueEnv* env, Fn&& fn) {
    calculate(env, [&](GetValueEnv* e) {
        const Identified id = identifySplit(pids, name, pn, e);
        const std::vector<times::Slot> slots = getStoreIDs(pids, id, kind, includePredicted);
        timeStore_.Read([&](const times::TimeStoreReader& r) { fn(r, slots); });
    });
}

template <class List, class Getter>
std::shared_ptr<List> Splits::getterValues(const PartIDList& pids, std::string_view name, const PrevNext& pn,
                                           GetValueEnv* env, Getter&& get) {
    auto out = List::New(static_cast<std::int64_t>(pids.size()));
    calculate(env, [&](GetValueEnv* e) {
        const Identified id = identifySplit(pids, name, pn, e);
        auto& values = out->Values();
        for (std::size_t i = 0; i < pids.size(); ++i)
            if (id.index[i] >= 0) values[i] = get(*id.calcs.at[i], id.leg[i] != 0, id.index[i]);
    });
    return out;
}

// ---- getters of the definitions ----

lists::RListPtr Splits::GetValueMultiName(const PartIDList& pids, std::string_view name, const PrevNext& pn,
                                          GetValueEnv* env) {
    return getterValues<lists::StringList>(pids, name, pn, env, [](const Calculator& c, bool leg, int i) {
        return std::string(c.GetNameByIndex(leg, i));
    });
}

lists::RListPtr Splits::GetValueMultiLabel(const PartIDList& pids, std::string_view name, const PrevNext& pn,
                                           GetValueEnv* env) {
    return getterValues<lists::StringList>(pids, name, pn, env, [](const Calculator& c, bool leg, int i) {
        return std::string(c.GetLabelByIndex(leg, i));
    });
}

lists::RListPtr Splits::GetValueMultiID(const PartIDList& pids, std::string_view name, const PrevNext& pn,
                                        GetValueEnv* env) {
    return getterValues<lists::IntList>(pids, name, pn, env,
                                        [](const Calculator& c, bool leg, int i) { return c.GetIDByIndex(leg, i); });
}

lists::RListPtr Splits::GetValueMultiOrderPos(const PartIDList& pids, std::string_view name, const PrevNext& pn,
                                              GetValueEnv* env) {
    return getterValues<lists::IntList>(
        pids, name, pn, env, [](const Calculator& c, bool leg, int i) { return c.GetOrderPosByIndex(leg, i); });
}

lists::RListPtr Splits::GetValueMultiColor(const PartIDList& pids, std::string_view name, const PrevNext& pn,
                                           GetValueEnv* env) {
    return getterValues<lists::StringList>(pids, name, pn, env, [](const Calculator& c, bool leg, int i) {
        return std::string(c.GetColorByIndex(leg, i));
    });
}

lists::IntListPtr Splits::GetValueMultiSpeedPaceUnit(const PartIDList& pids, std::string_view name, const PrevNext& pn,
                                                     GetValueEnv* env) {
    return getterValues<lists::IntList>(pids, name, pn, env, [](const Calculator& c, bool leg, int i) {
        return std::int64_t{c.GetSpeedOrPaceUnit(leg, i)};
    });
}

lists::RListPtr Splits::GetValueMultiBackupOffset(const PartIDList& pids, std::string_view name, const PrevNext& pn,
                                                  GetValueEnv* env) {
    return getterValues<lists::DecimalList>(pids, name, pn, env, [](const Calculator& c, bool leg, int i) {
        return leg ? Decimal{} : c.GetSplitBackupOffsetByIndex(i);
    });
}

lists::DecimalListPtr Splits::GetValueMultiDistance(const PartIDList& pids, std::string_view name, const PrevNext& pn,
                                                    GetValueEnv* env) {
    return getterValues<lists::DecimalList>(
        pids, name, pn, env, [](const Calculator& c, bool leg, int i) { return c.GetDistanceByIndex(leg, i); });
}

lists::RListPtr Splits::GetValueMultiDistanceUnit(const PartIDList& pids, std::string_view name, const PrevNext& pn,
                                                  GetValueEnv* env) {
    return getterValues<lists::StringList>(pids, name, pn, env, [](const Calculator& c, bool leg, int i) {
        return std::string(c.GetDistanceUnitByIndex(leg, i));
    });
}

lists::DecimalListPtr Splits::GetValueMultiDistanceSector(const PartIDList& pids, std::string_view name,
                                                          const PrevNext& pn, GetValueEnv* env) {
    return getterValues<lists::DecimalList>(pids, name, pn, env, [](const Calculator& c, bool leg, int i) {
        return leg ? Decimal{} : c.GetSplitSectorDistanceByIndex(i);
    });
}

// ---- values of the participants' data sets ----

lists::RListPtr Splits::GetValueMultiSplitCount(const PartIDList& pids, std::string_view name, const PrevNext& pn,
                                                GetValueEnv* env) {
    auto out = lists::NewIntList(static_cast<std::int64_t>(pids.size()));
    calculate(env, [&](GetValueEnv* e) {
        const Identified id = identifySplit(pids, name, pn, e);
        timeStore_.Read([&](const times::TimeStoreReader& r) {
            for (std::size_t i = 0; i < pids.size(); ++i) {
                const auto* ds = id.leg[i] || id.index[i] < 0 ? nullptr : dataSet(pids[i]);
                if (!ds) continue;
                const std::size_t last = std::min(static_cast<std::size_t>(id.index[i]) + 1, ds->Splits.size());
                std::int64_t count = 0;
                for (std::size_t j = 0; j < last; ++j)
                    if (!ds->Splits[j].IsPredicted && r.GetItem(ds->Splits[j].TOD, false)) ++count;
                out->Values()[i] = count;
            }
        });
    });
    return out;
}

lists::RListPtr Splits::GetValueMultiTimeSet(const PartIDList& pids, std::string_view name, const PrevNext& pn,
                                             bool includePredicted, GetValueEnv* env) {
    auto out = lists::NewBoolList(static_cast<std::int64_t>(pids.size()));
    calculate(env, [&](GetValueEnv* e) {
        const Identified id = identifySplit(pids, name, pn, e);
        for (std::size_t i = 0; i < pids.size(); ++i) {
            const auto* ds = id.index[i] >= 0 ? dataSet(pids[i]) : nullptr;
            if (!ds) continue;
            if (id.leg[i]) {
                const auto* l = itemAt(ds->Legs, id.index[i]);
                out->Values()[i] = l && l->Sector > 0 && (includePredicted || !l->IsPredicted);
            } else {
                const auto* st = itemAt(ds->Splits, id.index[i]);
                out->Values()[i] = st && st->TOD > 0 && (includePredicted || !st->IsPredicted);
            }
        }
    });
    return out;
}

lists::RListPtr Splits::GetValueMultiFromBackup(const PartIDList& pids, std::string_view name, const PrevNext& pn,
                                                GetValueEnv* env) {
    auto out = lists::NewBoolList(static_cast<std::int64_t>(pids.size()));
    calculate(env, [&](GetValueEnv* e) {
        const Identified id = identifySplit(pids, name, pn, e);
        for (std::size_t i = 0; i < pids.size(); ++i) {
            const auto* ds = id.leg[i] || id.index[i] < 0 ? nullptr : dataSet(pids[i]);
            const auto* st = ds ? itemAt(ds->Splits, id.index[i]) : nullptr;
            out->Values()[i] = st && st->IsFromBackup;
        }
    });
    return out;
}

// Returns a reader callback that sets each handle's value from its stored time (text: the record with
// its text form).
template <class Value>
auto storedTimes(lists::VariantList& out, bool text, Value value) {
    return [&out, text, value](const times::TimeStoreReader& r, const std::vector<times::Slot>& slots) {
        auto& values = out.Values();
        for (std::size_t i = 0; i < slots.size(); ++i) {
            prefetchRecordAhead(r, slots, i);
            if (const times::Time* t = r.GetItem(slots[i], text)) values[i] = value(*t);
        }
    };
}

lists::RListPtr Splits::GetValueMultiTimeText(const PartIDList& pids, std::string_view name, const PrevNext& pn,
                                              SplitTimeType kind, bool includePredicted, GetValueEnv* env) {
    auto out = lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
    readTimes(pids, name, pn, kind, includePredicted, env,
              storedTimes(*out, true, [](const times::Time& t) { return eventmodel::variant::RString(t.TimeText); }));
    return out;
}

lists::RListPtr Splits::GetValueMultiTimeDecimal(const PartIDList& pids, std::string_view name, const PrevNext& pn,
                                                 SplitTimeType kind, bool includePredicted, GetValueEnv* env) {
    auto out = lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
    readTimes(pids, name, pn, kind, includePredicted, env, storedTimes(*out, false, [](const times::Time& t) {
                  return eventmodel::variant::RDecimal(t.DecimalTime);
              }));
    return out;
}

lists::RListPtr Splits::GetValueMultiTimeRounded(const PartIDList& pids, std::string_view name, const PrevNext& pn,
                                                 SplitTimeType kind, bool includePredicted, GetValueEnv* env) {
    auto out = lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
    readTimes(pids, name, pn, kind, includePredicted, env, storedTimes(*out, false, [](const times::Time& t) {
                  return eventmodel::variant::RDecimal(t.RoundedTime);
              }));
    return out;
}

Splits::TimesAndDistances Splits::GetTimesAndDistances(const PartIDList& pids, std::string_view name,
                                                       const PrevNext& pn, SplitTimeType kind, bool rounded,
                                                       bool includePredicted, bool sector, GetValueEnv* env) {
    const std::size_t n = pids.size();
    TimesAndDistances out{std::vector<std::int64_t>(n), std::vector<std::uint8_t>(n), std::vector<std::int64_t>(n),
                          std::vector<int>(n), std::vector<int>(n)};
    calculate(env, [&](GetValueEnv* e) {
        const Identified id = identifySplit(pids, name, pn, e);
        const std::vector<times::Slot> slots = getStoreIDs(pids, id, kind, includePredicted);
        // Runs of handles at the same split of the same calculator look it up once.
        const Calculator* lastCalc = nullptr;
        int lastIndex = -1;
        bool lastLeg = false;
        std::int64_t distance = 0;
        int unit = 0, rounding = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (id.index[i] < 0) continue;
            const Calculator* c = id.calcs.at[i];
            const bool leg = id.leg[i] != 0;
            if (c != lastCalc || id.index[i] != lastIndex || leg != lastLeg) {
                lastCalc = c, lastIndex = id.index[i], lastLeg = leg;
                const Decimal d = sector ? (leg ? Decimal{} : c->GetSplitSectorDistanceByIndex(lastIndex))
                                         : c->GetDistanceByIndex(leg, lastIndex);
                distance = d.Raw();
                unit = c->GetSpeedOrPaceUnit(leg, lastIndex);
                rounding = c->TimeRounding();
            }
            out.distance[i] = distance;
            out.unit[i] = unit;
            out.rounding[i] = rounding;
        }
        timeStore_.Read([&](const times::TimeStoreReader& r) {
            for (std::size_t i = 0; i < n; ++i) {
                prefetchRecordAhead(r, slots, i);
                if (const times::Time* t = r.GetItem(slots[i], false)) {
                    out.time[i] = (rounded ? t->RoundedTime : t->DecimalTime).Raw();
                    out.hasTime[i] = 1;
                }
            }
        });
    });
    return out;
}

// ---- single consumers ----

TimeRecords Splits::firstOrLastSplitTimes(const PartIDList& pids, GetValueEnv* env, bool first) {
    const std::size_t n = pids.size();
    TimeRecords out(n);
    calculate(env, [&](GetValueEnv* e) {
        std::vector<int> at(n, -1);
        if (first) {
            std::vector<std::int64_t> contests(n);
            for (std::size_t i = 0; i < n; ++i) {
                const auto* ds = dataSet(pids[i]);
                contests[i] = ds ? ds->ContestID : 0;
            }
            const Calculators calcs = getCalculators(contests, e);
            for (std::size_t i = 0; i < n; ++i) at[i] = calcs.at[i]->GetFirstSplitIndexNonStartCheck();
        }
        timeStore_.Read([&](const times::TimeStoreReader& r) {
            for (std::size_t i = 0; i < n; ++i) {
                const auto* ds = dataSet(pids[i]);
                if (!ds || ds->Splits.empty()) continue;
                const auto* st = first ? itemAt(ds->Splits, at[i]) : &ds->Splits.back();
                if (!st || st->IsPredicted) continue;
                out[i] = r.CopyItem(ds->AutoIsChipTime ? st->Chip : st->Gun, false);
            }
        });
    });
    return out;
}

TimeRecords Splits::GetFirstSplitTimes(const PartIDList& pids, GetValueEnv* env) {
    return firstOrLastSplitTimes(pids, env, true);
}

TimeRecords Splits::GetLastSplitTimes(const PartIDList& pids, GetValueEnv* env) {
    return firstOrLastSplitTimes(pids, env, false);
}

TimeRecord Splits::GetFirstSplitTime(PartID pid, GetValueEnv* env) {
    return std::move(firstOrLastSplitTimes({pid}, env, true).front());
}

TimeRecord Splits::GetLastSplitTime(PartID pid, GetValueEnv* env) {
    return std::move(firstOrLastSplitTimes({pid}, env, false).front());
}

std::string Splits::GetSplitNameByRawDataTime(PartID pid, Decimal time) {
    std::string out;
    calculate(nullptr, [&](GetValueEnv* e) {
        const auto* ds = dataSet(pid);
        if (!ds) return;
        const Calculators calcs = getCalculators({ds->ContestID}, e);
        const Calculator& c = *calcs.at[0];
        timeStore_.Read([&](const times::TimeStoreReader& r) {
            const int last = std::min(ds->LastSplitIndex, static_cast<int>(ds->Splits.size()) - 1);
            for (int j = 0; j <= last; ++j) {
                const auto& st = ds->Splits[static_cast<std::size_t>(j)];
                if (st.TOD == 0 || st.IsPredicted) continue;
                const times::Time* t = r.GetItem(st.TOD, false);
                if (!t) continue;
                const Decimal want = st.IsFromBackup ? time + c.GetSplitBackupOffsetByIndex(j) : time;
                if (t->DecimalTime == want) {
                    out = std::string(c.GetNameByIndex(false, j));
                    return;
                }
            }
        });
    });
    return out;
}

}  // namespace qelserver::events::engine::splits
