// The values of split fields: times, properties, distances, speed, pace and speed-or-pace. Each
// routine fetches its inputs once for the whole handle list, then loops on raw integers.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "eventmodel/variant/variant.h"
#include "qelserver/pkg/events/engine/fields/splitfields/internal/speedpace.h"
#include "qelserver/pkg/events/engine/fields/splitfields/splitfields.h"
#include "qelserver/pkg/events/engine/times/times.h"

namespace qelserver::events::engine::fields::splitfields {

namespace {

namespace lists = eventmodel::variant::lists;
using eventmodel::decimal::Decimal;
using eventmodel::variant::RDecimal;
using eventmodel::variant::RString;
using SFv = SubFieldSplit;
using FFv = SubFieldFormat;

// Returns the time kind a speed, pace or speed-or-pace sub-field reads.
splits::SplitTimeType speedTimeKind(SFv s) {
    switch (s) {
        case SFv::kGunSpeed:
        case SFv::kGunPace:
        case SFv::kGunSpeedOrPace:
            return splits::kGunTime;
        case SFv::kChipSpeed:
        case SFv::kChipPace:
        case SFv::kChipSpeedOrPace:
            return splits::kChipTime;
        case SFv::kSectorSpeed:
        case SFv::kSectorPace:
        case SFv::kSectorSpeedOrPace:
            return splits::kSectorTime;
        default:
            return splits::kAutoTime;
    }
}

// The texts of one list in one format, made once per shown value and kept in a small direct-mapped
// table: lists repeat few values (paces in whole seconds), and text values share their bytes.
class TextMemo {
public:
    // resolution: the raw units per last shown digit (the format cuts what is below it).
    TextMemo(std::string_view format, std::int64_t resolution)
        : format_(times::GetTimeFormat(format)), resolution_(resolution), slots_(kSlots) {}
    const eventmodel::variant::Variant& Of(Decimal v) {
        // Negative values keep their raw key: they must not meet the small positive ones. The two
        // resolutions in use divide by constants.
        const std::int64_t raw = v.Raw();
        const std::int64_t key = raw < 0                ? raw
                                 : resolution_ == 10000 ? raw / 10000
                                 : resolution_ == 1000  ? raw / 1000
                                                        : raw / resolution_;
        Slot& s = slots_[static_cast<std::size_t>(key) & (kSlots - 1)];
        if (!s.used || s.key != key) {
            s.key = key, s.used = true;
            s.text = RString(format_->FormatTime(v));
        }
        return s.text;
    }

private:
    static constexpr std::size_t kSlots = 1024;
    struct Slot {
        std::int64_t key = 0;
        bool used = false;
        eventmodel::variant::Variant text;
    };
    std::shared_ptr<const times::TimeFormat> format_;
    std::int64_t resolution_;
    std::vector<Slot> slots_;
};

bool isSector(SFv s) { return s == SFv::kSectorSpeed || s == SFv::kSectorPace || s == SFv::kSectorSpeedOrPace; }

}  // namespace

RListPtr Field::getValueMultiTime(const PartIDList& pids, std::string_view split, const splits::PrevNext& pn,
                                  GetValueEnv* env) const {
    auto& sp = family_.Splits();
    const auto kind = static_cast<splits::SplitTimeType>(SubField);
    switch (Format) {
        case FFv::kDecimal:
            return sp.GetValueMultiTimeDecimal(pids, split, pn, kind, Predicted, env);
        case FFv::kRounded:
            return sp.GetValueMultiTimeRounded(pids, split, pn, kind, Predicted, env);
        default:
            return sp.GetValueMultiTimeText(pids, split, pn, kind, Predicted, env);
    }
}

RListPtr Field::getValueMultiProperty(const PartIDList& pids, std::string_view split, const splits::PrevNext& pn,
                                      GetValueEnv* env) const {
    auto& sp = family_.Splits();
    switch (SubField) {
        case SFv::kFromBackup:
            return sp.GetValueMultiFromBackup(pids, split, pn, env);
        case SFv::kTimeSet:
            return sp.GetValueMultiTimeSet(pids, split, pn, Predicted, env);
        case SFv::kName:
            return sp.GetValueMultiName(pids, split, pn, env);
        case SFv::kLabel:
            return sp.GetValueMultiLabel(pids, split, pn, env);
        case SFv::kID:
            return sp.GetValueMultiID(pids, split, pn, env);
        case SFv::kOrderPos:
            return sp.GetValueMultiOrderPos(pids, split, pn, env);
        case SFv::kColor:
            return sp.GetValueMultiColor(pids, split, pn, env);
        case SFv::kBackupOffset:
            return sp.GetValueMultiBackupOffset(pids, split, pn, env);
        case SFv::kSplitCount:
            return sp.GetValueMultiSplitCount(pids, split, pn, env);
        case SFv::kDistanceUnit:
            return sp.GetValueMultiDistanceUnit(pids, split, pn, env);
        default:
            return lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
    }
}

RListPtr Field::getValueMultiDistance(const PartIDList& pids, std::string_view split, const splits::PrevNext& pn,
                                      GetValueEnv* env) const {
    auto& sp = family_.Splits();
    lists::DecimalListPtr d = SubField == SFv::kSectorDistance ? sp.GetValueMultiDistanceSector(pids, split, pn, env)
                                                               : sp.GetValueMultiDistance(pids, split, pn, env);
    if (Format == FFv::kKM || Format == FFv::kMiles) {
        for (Decimal& v : d->Values())
            v = Decimal::FromRaw(Format == FFv::kKM ? internal::rawKilometres(v.Raw()) : internal::rawMiles(v.Raw()));
    }
    return d;
}

template <class Value>
RListPtr Field::speedOrPaceValues(const PartIDList& pids, std::string_view split, const splits::PrevNext& pn,
                                  GetValueEnv* env, std::string_view textFormat, std::int64_t resolution,
                                  Value&& value) const {
    // The decimal format reads the unrounded time, text and rounded the rounded one.
    const auto in = family_.Splits().GetTimesAndDistances(pids, split, pn, speedTimeKind(SubField),
                                                          Format != FFv::kDecimal, Predicted, isSector(SubField), env);
    const bool imperial = family_.Settings().GetValueNoError("UnitsOfMeasurement").toInt() != 0;
    auto out = lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
    auto& values = out->Values();
    std::optional<TextMemo> texts;
    if (Format == FFv::kText) texts.emplace(textFormat, resolution);
    for (std::size_t i = 0; i < pids.size(); ++i) {
        if (!in.hasTime[i]) continue;
        // An out-parameter, not an optional: the optional went through the stack on every handle.
        Decimal v;
        if (!value(in.time[i], in.distance[i], in.rounding[i], imperial, v)) continue;
        // Assigned in place: a shared text is retained once.
        if (texts) {
            values[i] = texts->Of(v);
        } else {
            values[i] = RDecimal(v);
        }
    }
    return out;
}

RListPtr Field::getValueMultiSpeed(const PartIDList& pids, std::string_view split, const splits::PrevNext& pn,
                                   GetValueEnv* env) const {
    return speedOrPaceValues(pids, split, pn, env, "s.k", 1000,
                             [](std::int64_t time, std::int64_t distance, int, bool imperial, Decimal& out) {
                                 if (time == 0) return false;
                                 out = Decimal::FromRaw(internal::rawSpeed(distance, time, imperial));
                                 return true;
                             });
}

RListPtr Field::getValueMultiPace(const PartIDList& pids, std::string_view split, const splits::PrevNext& pn,
                                  GetValueEnv* env) const {
    const bool round = Format != FFv::kDecimal;
    return speedOrPaceValues(
        pids, split, pn, env, "m:ss", 10000,
        [round](std::int64_t time, std::int64_t distance, int rounding, bool imperial, Decimal& out) {
            if (distance == 0) return false;
            const Decimal pace = Decimal::FromRaw(internal::rawPace(time, distance, imperial));
            // The rounded and text forms round the pace itself by the contest's mode (0: none).
            out = round && rounding != 0 ? times::RoundTime(pace, rounding) : pace;
            return true;
        });
}

RListPtr Field::getValueMultiSpeedOrPace(const PartIDList& pids, std::string_view split, const splits::PrevNext& pn,
                                         GetValueEnv* env) const {
    const auto in = family_.Splits().GetTimesAndDistances(pids, split, pn, speedTimeKind(SubField), true, Predicted,
                                                          isSector(SubField), env);
    static constexpr std::array<std::string_view, 7> kSuffix{"",      " min/km", " min/mile", " min/100m",
                                                             " km/h", " mph",    " m/s"};
    const auto paceFormat = times::GetTimeFormat("m:ss");
    const auto speedFormat = times::GetTimeFormat("s.k");
    auto out = lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
    auto& values = out->Values();
    for (std::size_t i = 0; i < pids.size(); ++i) {
        if (!in.hasTime[i]) continue;
        const std::int64_t distance = in.distance[i], time = in.time[i];
        const int unit = in.unit[i];
        std::string text;
        if (distance > 0 && time > 0 && unit >= 1 && unit <= 6) {
            Decimal v = Decimal::FromRaw(internal::rawSpeedOrPace(unit, distance, time));
            // Paces are rounded like times; speeds are not.
            if (unit <= 3) v = times::RoundTime(v, in.rounding[i]);
            text = (unit <= 3 ? paceFormat : speedFormat)->FormatTime(v);
            text += kSuffix[static_cast<std::size_t>(unit)];
        }
        values[i] = RString(text);
    }
    return out;
}

}  // namespace qelserver::events::engine::fields::splitfields
