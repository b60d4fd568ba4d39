// The values of split fields: times, properties, distances, speed, pace and speed-or-pace. Each
// routine fetches its inputs once for the whole handle list, then loops on raw integers.
#include <memory>
#include <string>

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
    case SFv::kGunSpeedOrPace: return splits::kGunTime;
    case SFv::kChipSpeed:
    case SFv::kChipPace:
    case SFv::kChipSpeedOrPace: return splits::kChipTime;
    case SFv::kSectorSpeed:
    case SFv::kSectorPace:
    case SFv::kSectorSpeedOrPace: return splits::kSectorTime;
    default: return splits::kAutoTime;
  }
}

bool isSector(SFv s) { return s == SFv::kSectorSpeed || s == SFv::kSectorPace || s == SFv::kSectorSpeedOrPace; }

// Returns the raw time held by a time getter's element, or none for the empty value.
std::optional<std::int64_t> rawTime(const eventmodel::variant::Variant& v) {
  if (v.getType() != eventmodel::variant::kTypeDecimal) return std::nullopt;
  return v.asDecimal().Raw();
}

// Returns each handle's "Contest.TimeRounding" as integers.
lists::IntListPtr roundingModes(Fields& registry, const PartIDList& pids, GetValueEnv* env) {
  FieldPtr f = registry.GetField("Contest.TimeRounding", nullptr);
  if (!f) return lists::NewIntList(static_cast<std::int64_t>(pids.size()));
  return f->GetValueMulti(pids, env)->ToInt();
}

}  // namespace

RListPtr Field::getValueMultiTime(const PartIDList& pids, std::string_view split, const splits::PrevNext& pn,
                                  GetValueEnv* env) const {
  auto& sp = family_.Splits();
  const auto kind = static_cast<splits::SplitTimeType>(SubField);
  switch (Format) {
    case FFv::kDecimal: return sp.GetValueMultiTimeDecimal(pids, split, pn, kind, Predicted, env);
    case FFv::kRounded: return sp.GetValueMultiTimeRounded(pids, split, pn, kind, Predicted, env);
    default: return sp.GetValueMultiTimeText(pids, split, pn, kind, Predicted, env);
  }
}

RListPtr Field::getValueMultiProperty(const PartIDList& pids, std::string_view split, const splits::PrevNext& pn,
                                      GetValueEnv* env) const {
  auto& sp = family_.Splits();
  switch (SubField) {
    case SFv::kFromBackup: return sp.GetValueMultiFromBackup(pids, split, pn, env);
    case SFv::kTimeSet: return sp.GetValueMultiTimeSet(pids, split, pn, Predicted, env);
    case SFv::kName: return sp.GetValueMultiName(pids, split, pn, env);
    case SFv::kLabel: return sp.GetValueMultiLabel(pids, split, pn, env);
    case SFv::kID: return sp.GetValueMultiID(pids, split, pn, env);
    case SFv::kOrderPos: return sp.GetValueMultiOrderPos(pids, split, pn, env);
    case SFv::kColor: return sp.GetValueMultiColor(pids, split, pn, env);
    case SFv::kBackupOffset: return sp.GetValueMultiBackupOffset(pids, split, pn, env);
    case SFv::kSplitCount: return sp.GetValueMultiSplitCount(pids, split, pn, env);
    case SFv::kDistanceUnit: return sp.GetValueMultiDistanceUnit(pids, split, pn, env);
    default: return lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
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

RListPtr Field::getValueMultiSpeed(const PartIDList& pids, std::string_view split, const splits::PrevNext& pn,
                                   GetValueEnv* env) const {
  auto& sp = family_.Splits();
  const auto kind = speedTimeKind(SubField);
  // The decimal format reads the unrounded time, text and rounded the rounded one.
  lists::RListPtr t = Format == FFv::kDecimal ? sp.GetValueMultiTimeDecimal(pids, split, pn, kind, Predicted, env)
                                              : sp.GetValueMultiTimeRounded(pids, split, pn, kind, Predicted, env);
  lists::DecimalListPtr d = isSector(SubField) ? sp.GetValueMultiDistanceSector(pids, split, pn, env)
                                               : sp.GetValueMultiDistance(pids, split, pn, env);
  const bool imperial = family_.Settings().GetValueNoError("UnitsOfMeasurement").toInt() != 0;
  const auto times = t->ToVariant();
  auto out = lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
  auto& values = out->Values();
  const auto format = Format == FFv::kText ? times::GetTimeFormat("s.k") : nullptr;
  for (std::size_t i = 0; i < pids.size(); ++i) {
    const auto time = rawTime(times->Values()[i]);
    if (!time || *time == 0) continue;
    const Decimal speed = Decimal::FromRaw(internal::rawSpeed(d->Values()[i].Raw(), *time, imperial));
    values[i] = format ? RString(format->FormatTime(speed)) : RDecimal(speed);
  }
  return out;
}

RListPtr Field::getValueMultiPace(const PartIDList& pids, std::string_view split, const splits::PrevNext& pn,
                                  GetValueEnv* env) const {
  auto& sp = family_.Splits();
  const auto kind = speedTimeKind(SubField);
  lists::RListPtr t = Format == FFv::kDecimal ? sp.GetValueMultiTimeDecimal(pids, split, pn, kind, Predicted, env)
                                              : sp.GetValueMultiTimeRounded(pids, split, pn, kind, Predicted, env);
  lists::DecimalListPtr d = isSector(SubField) ? sp.GetValueMultiDistanceSector(pids, split, pn, env)
                                               : sp.GetValueMultiDistance(pids, split, pn, env);
  const bool imperial = family_.Settings().GetValueNoError("UnitsOfMeasurement").toInt() != 0;
  // The rounded and text forms round the pace itself by the contest's mode.
  const lists::IntListPtr modes = Format == FFv::kDecimal ? nullptr : roundingModes(family_.Registry(), pids, env);
  const auto times = t->ToVariant();
  auto out = lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
  auto& values = out->Values();
  const auto format = Format == FFv::kText ? times::GetTimeFormat("m:ss") : nullptr;
  for (std::size_t i = 0; i < pids.size(); ++i) {
    const auto time = rawTime(times->Values()[i]);
    const std::int64_t distance = d->Values()[i].Raw();
    if (!time || distance == 0) continue;
    Decimal pace = Decimal::FromRaw(internal::rawPace(*time, distance, imperial));
    if (modes) pace = times::RoundTime(pace, static_cast<int>(modes->Values()[i]));
    values[i] = format ? RString(format->FormatTime(pace)) : RDecimal(pace);
  }
  return out;
}

RListPtr Field::getValueMultiSpeedOrPace(const PartIDList& pids, std::string_view split, const splits::PrevNext& pn,
                                         GetValueEnv* env) const {
  auto& sp = family_.Splits();
  const auto kind = speedTimeKind(SubField);
  const auto times = sp.GetValueMultiTimeRounded(pids, split, pn, kind, Predicted, env)->ToVariant();
  lists::DecimalListPtr d = isSector(SubField) ? sp.GetValueMultiDistanceSector(pids, split, pn, env)
                                               : sp.GetValueMultiDistance(pids, split, pn, env);
  const lists::IntListPtr units = sp.GetValueMultiSpeedPaceUnit(pids, split, pn, env);
  const lists::IntListPtr modes = roundingModes(family_.Registry(), pids, env);
  static constexpr std::array<std::string_view, 7> kSuffix{"",        " min/km", " min/mile", " min/100m",
                                                           " km/h",   " mph",    " m/s"};
  const auto paceFormat = times::GetTimeFormat("m:ss");
  const auto speedFormat = times::GetTimeFormat("s.k");
  auto out = lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
  auto& values = out->Values();
  for (std::size_t i = 0; i < pids.size(); ++i) {
    const auto time = rawTime(times->Values()[i]);
    if (!time) continue;
    const std::int64_t distance = d->Values()[i].Raw();
    const std::int64_t unit = units->Values()[i];
    std::string text;
    if (distance > 0 && *time > 0 && unit >= 1 && unit <= 6) {
      Decimal v = Decimal::FromRaw(internal::rawSpeedOrPace(static_cast<int>(unit), distance, *time));
      // Paces are rounded like times; speeds are not.
      if (unit <= 3) v = times::RoundTime(v, static_cast<int>(modes->Values()[i]));
      text = (unit <= 3 ? paceFormat : speedFormat)->FormatTime(v);
      text += kSuffix[static_cast<std::size_t>(unit)];
    }
    values[i] = RString(text);
  }
  return out;
}

}  // namespace qelserver::events::engine::fields::splitfields
