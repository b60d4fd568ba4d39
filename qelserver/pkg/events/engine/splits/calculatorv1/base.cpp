#include "qelserver/pkg/events/engine/splits/calculatorv1/base.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <stdexcept>

#include "eventmodel/collate/collate.h"
#include "eventmodel/record/record.h"
#include "qelserver/pkg/events/engine/fields/fields.h"
#include "qelserver/pkg/events/engine/rawdata/rawdata.h"

namespace qelserver::events::engine::splits::calculatorv1 {

namespace sp = eventmodel::split;
using eventmodel::decimal::Int128;

namespace {

constexpr std::int64_t kSportPreStart = sp::kSportFromStart;  // 254

// The unit codes in the order of their numbers.
constexpr std::array<std::string_view, 7> kUnitCodes = {"none", "min/km", "min/mile", "min/100m", "km/h", "mph", "m/s"};

Decimal truncDiv(Decimal a, std::int64_t b) { return Decimal::FromRaw(a.Raw() / b); }

// a × m ÷ d on the raw value, exact in 128 bits, truncated toward zero.
Decimal mulDiv(Decimal a, std::int64_t m, std::int64_t d) {
    return Decimal::FromRaw(static_cast<std::int64_t>(static_cast<Int128>(a.Raw()) * m / d));
}

// The serial number of the next calculator; 0 is none.
std::atomic<std::uint64_t> nextSerial{1};

// Leg and split lookups by index, with the zero value outside the list.
template <class T>
const T* at(const std::vector<T>& v, int i) {
    return i >= 0 && static_cast<std::size_t>(i) < v.size() ? &v[static_cast<std::size_t>(i)] : nullptr;
}

}  // namespace

int defineSpeedOrPaceUnit(std::string_view speedOrPace, std::int64_t typeOfSport, std::int64_t unitsOfMeasurement) {
    Split s;
    s.SpeedOrPace = std::string(speedOrPace);
    s.TypeOfSport = typeOfSport;
    const std::string_view unit = s.SpeedOrPaceUnit(unitsOfMeasurement != 0);
    return static_cast<int>(std::find(kUnitCodes.begin(), kUnitCodes.end(), unit) - kUnitCodes.begin());
}

Base::Base(SplitDefs defs, rawdata::RawData* rawData, fields::Fields* fields, int timeRounding, std::string timeFormat,
           std::string dayTimeFormat, int timingMode, std::string timingModeFilter, std::int64_t contestID,
           std::int64_t unitsOfMeasurement, GetValueEnv* /*env*/)
    : timeRounding_(timeRounding),
      roundsNothing_(times::RoundsNothing(timeRounding)),
      timeFormat_(std::move(timeFormat)),
      dayTimeFormat_(std::move(dayTimeFormat)),
      timeFormatKey_(times::InternFormat(timeFormat_)),
      dayTimeFormatKey_(times::InternFormat(dayTimeFormat_)),
      timingMode_(timingMode),
      timingModeFilter_(std::move(timingModeFilter)),
      contestID_(contestID),
      serial_(nextSerial.fetch_add(1, std::memory_order_relaxed)) {
    if (timingMode_ == 2 && fields) timingModeFilterField_ = fields->GetField(timingModeFilter_, nullptr);
    initSplits(defs, rawData, unitsOfMeasurement);
    initLegs(defs, unitsOfMeasurement);
}

void Base::initSplits(SplitDefs defs, rawdata::RawData* rawData, std::int64_t unitsOfMeasurement) {
    for (const auto& ref : defs) {
        if (!ref || ref->Contest != contestID_ || ref->SplitType == sp::kLeg) continue;
        const Split& d = *ref;
        splitCalc c;
        c.ID = d.ID;
        c.Name = d.Name;
        c.NameUC = eventmodel::collate::ToUpper(d.Name);
        c.Label = d.Label;
        c.SplitType = d.SplitType;
        c.BackupOffset = d.BackupOffset;
        c.TypeOfSport = d.TypeOfSport;
        c.DistanceUnit = d.DistanceUnit;
        c.Color = d.Color;
        c.OrderPos = d.OrderPos;

        c.Distance = d.DistanceInMeters();
        const Decimal previous = splits_.empty() ? Decimal{} : splits_.back().Distance;
        if (d.DistanceFrom == -1) {
            c.Distance += previous;
        } else if (d.DistanceFrom > 0) {
            auto from = std::find_if(splits_.begin(), splits_.end(),
                                     [&](const splitCalc& s) { return s.ID == d.DistanceFrom; });
            if (from != splits_.end() && d.OrderPos >= from->OrderPos) c.Distance += from->Distance;
        }

        if (rawData && !d.TimingPoint.empty()) c.RDSMain = &rawData->GetRawDataStore(d.TimingPoint);
        if (rawData && !d.Backup.empty()) c.RDSBackup = &rawData->GetRawDataStore(d.Backup);

        const Decimal seg = c.Distance - previous;
        c.TimeMin = d.TimeMin;
        c.TimeMax = d.TimeMax;
        c.TimeMode = d.TimeMode;
        // Paces: the window is the segment at that pace; speeds swap ends, the higher speed being earlier.
        auto pace = [&](auto perPace) {
            c.TimeMin = perPace(seg.Mult(d.TimeMin));
            c.TimeMax = perPace(seg.Mult(d.TimeMax));
            c.TimeMode = sp::kFromPrevious;
        };
        auto speed = [&](Decimal k) {
            c.TimeMin = d.TimeMax.Raw() == 0 ? Decimal{} : k.DivDecimal(d.TimeMax);
            c.TimeMax = d.TimeMin.Raw() == 0 ? Decimal{} : k.DivDecimal(d.TimeMin);
            c.TimeMode = sp::kFromPrevious;
        };
        switch (d.TimeMode) {
            case sp::kPacePerKm:
                pace([](Decimal v) { return truncDiv(v, 1000); });
                break;
            case sp::kPacePerMile:
                pace([](Decimal v) { return mulDiv(v, 1000, 1609344); });
                break;
            case sp::kPacePer100m:
                pace([](Decimal v) { return truncDiv(v, 100); });
                break;
            case sp::kSpeedKmh:
                speed(mulDiv(seg, 3600, 1000));
                break;
            case sp::kSpeedMph:
                speed(mulDiv(seg, 360000, 160934));
                break;  // 160934, as the window has it
            case sp::kSpeedMs:
                speed(seg);
                break;
            default:
                if (d.TimeMode > 0) {
                    auto ref = std::find_if(splits_.begin(), splits_.end(),
                                            [&](const splitCalc& s) { return s.ID == d.TimeMode; });
                    if (ref != splits_.end() && d.OrderPos >= ref->OrderPos) {
                        c.TimeMode = 1;
                        c.TimeModeRefIndex = static_cast<int>(ref - splits_.begin());
                    } else {
                        c.TimeMode = sp::kFromStart;
                    }
                }
                break;
        }
        c.SpeedOrPaceUnit = defineSpeedOrPaceUnit(d.SpeedOrPace, d.TypeOfSport, unitsOfMeasurement);
        splits_.push_back(std::move(c));
    }
}

void Base::initLegs(SplitDefs defs, std::int64_t unitsOfMeasurement) {
    for (const auto& ref : defs) {
        if (!ref || ref->Contest != contestID_ || ref->SplitType != sp::kLeg) continue;
        const Split& d = *ref;
        legCalc l;
        l.ID = d.ID;
        l.Name = d.Name;
        l.NameUC = eventmodel::collate::ToUpper(d.Name);
        l.Label = d.Label;
        l.OrderPos = d.OrderPos;
        l.Color = d.Color;
        l.SplitFromIndex2 = d.SectorFrom2 == 0 ? kRaceStart : kNoAlternative;
        int matches = 0;
        for (std::size_t j = 0; j < splits_.size(); ++j) {
            const std::int64_t id = splits_[j].ID;
            const int idx = static_cast<int>(j);
            if (id == d.SectorFrom) {
                l.SplitFromIndex = idx;
                ++matches;
            } else if (id == d.SectorTo) {
                l.SplitToIndex = idx;
                ++matches;
            } else if (id == d.SectorFrom2) {
                l.SplitFromIndex2 = idx;
            } else if (id == d.SectorTo2) {
                l.SplitToIndex2 = idx;
            }
        }
        if (matches + (d.SectorFrom == 0 ? 1 : 0) + (d.SectorTo == 0 ? 1 : 0) != 2) continue;
        const splitCalc* to = at(splits_, l.SplitToIndex);
        const splitCalc* from = at(splits_, l.SplitFromIndex);
        l.Distance = (to ? to->Distance : Decimal{}) - (from ? from->Distance : Decimal{});
        l.SpeedOrPaceUnit = to ? defineSpeedOrPaceUnit(d.SpeedOrPace, to->TypeOfSport, unitsOfMeasurement) : 0;
        legs_.push_back(std::move(l));
    }
}

// ---- getters ----

std::pair<bool, int> Base::GetColIndex(std::string_view nameUC) const {
    for (std::size_t i = 0; i < splits_.size(); ++i)
        if (splits_[i].NameUC == nameUC) return {false, static_cast<int>(i)};
    for (std::size_t i = 0; i < legs_.size(); ++i)
        if (legs_[i].NameUC == nameUC) return {true, static_cast<int>(i)};
    return {false, -1};
}

#define ZV_SPLIT_OR_LEG(expr, zero)          \
    if (leg) {                               \
        const legCalc* x = at(legs_, index); \
        return x ? (expr) : (zero);          \
    }                                        \
    const splitCalc* x = at(splits_, index); \
    return x ? (expr) : (zero)

std::string_view Base::GetColorByIndex(bool leg, int index) const {
    ZV_SPLIT_OR_LEG(std::string_view(x->Color), std::string_view{});
}
Decimal Base::GetDistanceByIndex(bool leg, int index) const { ZV_SPLIT_OR_LEG(x->Distance, Decimal{}); }
std::int64_t Base::GetIDByIndex(bool leg, int index) const { ZV_SPLIT_OR_LEG(x->ID, std::int64_t{0}); }
std::string_view Base::GetLabelByIndex(bool leg, int index) const {
    ZV_SPLIT_OR_LEG(std::string_view(x->Label.empty() ? x->Name : x->Label), std::string_view{});
}
std::string_view Base::GetNameByIndex(bool leg, int index) const {
    ZV_SPLIT_OR_LEG(std::string_view(x->Name), std::string_view{});
}
std::int64_t Base::GetOrderPosByIndex(bool leg, int index) const { ZV_SPLIT_OR_LEG(x->OrderPos, std::int64_t{0}); }
int Base::GetSpeedOrPaceUnit(bool leg, int index) const { ZV_SPLIT_OR_LEG(x->SpeedOrPaceUnit, 0); }
#undef ZV_SPLIT_OR_LEG

std::string_view Base::GetDistanceUnitByIndex(bool leg, int index) const {
    const splitCalc* x = leg ? nullptr : at(splits_, index);
    return x ? std::string_view(x->DistanceUnit) : std::string_view{};
}

int Base::GetFirstSplitIndexNonStartCheck() const {
    for (std::size_t i = 0; i < splits_.size(); ++i)
        if (splits_[i].TypeOfSport != kSportPreStart) return static_cast<int>(i);
    return 0;
}

Decimal Base::GetSplitBackupOffsetByIndex(int index) const {
    const splitCalc* x = at(splits_, index);
    return x ? x->BackupOffset : Decimal{};
}
bool Base::GetSplitHasBackupByIndex(int index) const {
    const splitCalc* x = at(splits_, index);
    return x && x->RDSBackup;
}
Decimal Base::GetSplitSectorDistanceByIndex(int index) const {
    const splitCalc* x = at(splits_, index);
    if (!x) return {};
    for (int j = index - 1; j >= 0; --j)
        if (splits_[static_cast<std::size_t>(j)].SplitType != sp::kInternal)
            return x->Distance - splits_[static_cast<std::size_t>(j)].Distance;
    return x->Distance;
}
std::int64_t Base::GetSplitTypeByIndex(int index) const {
    const splitCalc* x = at(splits_, index);
    return x ? x->SplitType : 0;
}
std::int64_t Base::GetTypeOfSportByIndex(int index) const {
    const splitCalc* x = at(splits_, index);
    return x ? x->TypeOfSport : 0;
}

// ---- the shared steps ----

namespace {
constexpr std::int64_t kDoubleAbove = 1'000'000'000;  // statistics switch to double above this
constexpr Int128 kRateScale = 10'000'000;             // interpolation rates are kept × 10^7
}  // namespace

Decimal PaceStats::Weight(Decimal distance, Decimal segment) {
    return Decimal::FromRaw(distance.Raw() / 100).Mult(Decimal::FromRaw(segment.Raw() / 100));
}

void PaceStats::Add(Decimal weight, Decimal elapsed, Decimal growth) {
    if (weight.Raw() > kDoubleAbove) {
        ratioSum += eventmodel::decimal::FromFloat(weight.ToFloat64() * elapsed.ToFloat64() / growth.ToFloat64());
    } else {
        ratioSum += weight.Mult(elapsed).DivDecimal(growth);
    }
    weightSum += weight;
}

Decimal PaceStats::Estimate(Decimal prev, Decimal d) const {
    if (ratioSum.Raw() > kDoubleAbove) {
        const double q = static_cast<double>(ratioSum.Raw()) / static_cast<double>(weightSum.Raw());
        return prev + d.MultFloat(q);  // q exactly 1 gives d itself
    }
    return prev + ratioSum.Mult(d).DivDecimal(weightSum);
}

namespace internal {
namespace {
thread_local Work tWork;
thread_local bool tWorkLeased = false;
}  // namespace

WorkLease::WorkLease() {
    if (tWorkLeased) {
        own_ = std::make_unique<Work>();
        work_ = own_.get();
    } else {
        tWorkLeased = true;
        work_ = &tWork;
    }
}
WorkLease::~WorkLease() {
    if (!own_) tWorkLeased = false;
}
}  // namespace internal

void Base::interpolateSplits(SplitDataSet& ds, Work& w, Interpolation how) const {
    const std::size_t n = splits_.size();
    auto er = [&](std::size_t m) { return static_cast<Int128>(w.splits[m].earliest.Raw()); };
    auto fill = [&](std::size_t m, Int128 base) {
        setTime(w, static_cast<int>(m), Decimal::FromRaw(static_cast<std::int64_t>(base)), true);
        ds.Splits[m].IsPredicted = true;
        ds.Splits[m].IsFromBackup = false;
    };

    // Gaps between two read split points (or the start and the first read), along the earliest times.
    Int128 rate = 0;
    std::optional<std::size_t> k;
    bool leading = false;
    for (std::size_t j = 0; j < n; ++j) {
        const auto& vj = w.splits[j];
        if (!(vj.has && (how.predictedAnchors || !vj.predicted))) {
            if (!k && (splits_[j].Distance.Raw() > 0 || splits_[j].IsStart())) leading = true;
            continue;
        }
        const std::size_t from = k ? *k + 1 : 0;
        if (j > from && er(j) > 0) {
            Int128 base;
            if (!k) {
                base = w.t0.Raw();
                rate = (static_cast<Int128>(vj.tod.Raw()) - w.t0.Raw()) * kRateScale / er(j);
            } else {
                base = w.splits[*k].tod.Raw();
                const Int128 d = er(j) - er(*k);
                if (d > 0) rate = (static_cast<Int128>(vj.tod.Raw()) - base) * kRateScale / d;
            }
            for (std::size_t m = from; m < j; ++m) {
                base += (er(m) - (m == 0 ? 0 : er(m - 1))) * rate / kRateScale;
                if (how.fillWithoutDistance || splits_[m].Distance.Raw() > 0) fill(m, base);
            }
        }
        k = j;
    }

    // Leading split points before the first time, back from it.
    if (!leading) return;
    std::size_t i = 0;
    while (i < n && !w.splits[i].has) ++i;
    if (i == n) return;
    const Int128 ti = w.splits[i].tod.Raw();
    rate = er(i) > 0 ? (ti - w.t0.Raw()) * kRateScale / er(i) : 100'000'000;
    if (i + 1 < n && w.splits[i + 1].has && er(i + 1) > er(i)) {
        const Int128 next = (static_cast<Int128>(w.splits[i + 1].tod.Raw()) - ti) * kRateScale / (er(i + 1) - er(i));
        if (next < rate) rate = next;
    }
    for (std::size_t m = i; m-- > 0;) {
        if (!(splits_[m].Distance.Raw() > 0 || splits_[m].IsStart())) break;
        fill(m, static_cast<Int128>(w.splits[m + 1].tod.Raw()) - (er(m + 1) - er(m)) * rate / kRateScale);
    }
}

void Base::checkDataSet(SplitDataSet& ds, Work& w, GetValueEnv* env) const {
    w.changed = false;
    w.freed.clear();
    if (ds.Splits.size() != splits_.size() || ds.Legs.size() != legs_.size()) {
        for (const auto& s : ds.Splits)
            for (times::Slot slot : {s.TOD, s.Gun, s.Chip, s.Sector})
                if (slot) w.freed.push_back(slot);
        for (const auto& l : ds.Legs)
            if (l.Sector) w.freed.push_back(l.Sector);
        ds.Splits.assign(splits_.size(), {});
        ds.Legs.assign(legs_.size(), {});
        w.changed = true;
    }
    if (ds.ContestID != contestID_) {
        ds.ContestID = contestID_;
        w.changed = true;
    }
    // The pass reads and writes the data set's times between its read-store queries.
    for (std::size_t at = 0; at < ds.Splits.size(); at += 64 / sizeof(ds.Splits[0]))
        __builtin_prefetch(&ds.Splits[at], 1);
    ds.LastSplitIndex = -1;
    ds.LastSplitIndexNoInternal = -1;
    if (timingMode_ == 2) {
        ds.AutoIsChipTime = !(timingModeFilterField_ && timingModeFilterField_->GetValue(w.pid, env).toBool());
    } else {
        ds.AutoIsChipTime = timingMode_ == 1;
    }
    // The thread's Work keeps its lists from the last calculation: only the flags that the steps read
    // before they set them go back; the other values count only where a flag says they were set.
    if (w.splits.size() == splits_.size()) {
        for (auto& v : w.splits) v.has = v.predicted = v.compareOld = false;
    } else {
        w.splits.assign(splits_.size(), {});
    }
    if (w.legs.size() == legs_.size()) {
        for (auto& v : w.legs) v.compareOld = false;
    } else {
        w.legs.assign(legs_.size(), {});
    }
}

Base::LegEnd Base::getSplitTimeByIndexWithFallback(const SplitDataSet& ds, const Work& w, int index,
                                                   int fallback) const {
    auto timeOf = [&](int i) -> LegEnd {
        const auto& v = w.splits[static_cast<std::size_t>(i)];
        if (!v.has) return {};
        const Decimal t = ds.AutoIsChipTime ? v.chip : v.gun;
        return {true, {t, roundTime(t)}, v.predicted};
    };
    if (index == kRaceStart) return {true, {}, false};
    if (index < 0 || static_cast<std::size_t>(index) >= splits_.size()) return {};
    const LegEnd own = timeOf(index);
    if (own.has && !own.predicted) return own;
    if (fallback >= 0) return static_cast<std::size_t>(fallback) < splits_.size() ? timeOf(fallback) : LegEnd{};
    if (fallback == kRaceStart) return {true, {}, false};
    return own;
}

void Base::calculateLegs(SplitDataSet& ds, Work& w) const {
    for (std::size_t i = 0; i < legs_.size(); ++i) {
        const legCalc& l = legs_[i];
        const LegEnd from = getSplitTimeByIndexWithFallback(ds, w, l.SplitFromIndex, l.SplitFromIndex2);
        const LegEnd to = getSplitTimeByIndexWithFallback(ds, w, l.SplitToIndex, l.SplitToIndex2);
        auto& v = w.legs[i];
        if (from.has && to.has) {
            v.has = true;
            v.time = {to.time.time - from.time.time, to.time.rounded - from.time.rounded};
            if (ds.Legs[i].Sector == 0) {
                w.changed = true;
            } else {
                v.compareOld = !w.changed;
            }
            ds.Legs[i].IsPredicted = from.predicted || to.predicted;
        } else {
            v.has = false;
            ds.Legs[i].IsPredicted = false;
        }
    }
}

namespace {

// The writer of a data set without slots: it only adds records, to the task's own block. The commit
// below asks it for no old record and frees nothing, since there is no slot to look at.
struct BlockAdder {
    times::TimeStoreBlock& block;
    std::optional<Decimal> GetDecimalTime(times::Slot) const { return std::nullopt; }
    times::Slot Put(times::Slot, Decimal t, Decimal rounded, const times::FormatKey& format) {
        return block.Put(t, rounded, format);
    }
    times::Slot RemoveItem(times::Slot) { return 0; }
    template <std::size_t N>
    bool HoldsRun(times::Slot, const times::TimeStoreWriter::PutValue (&)[N]) const {
        return false;
    }
};

// The writer of a calculation that finds every slot as it left it: writeSlots asks it nothing.
struct NoWriter {
    [[noreturn]] static void unexpected() { throw std::logic_error("split slots written without the store's lock"); }
    std::optional<Decimal> GetDecimalTime(times::Slot) const { unexpected(); }
    times::Slot Put(times::Slot, Decimal, Decimal, const times::FormatKey&) { unexpected(); }
    times::Slot RemoveItem(times::Slot) { unexpected(); }
    template <std::size_t N>
    bool HoldsRun(times::Slot, const times::TimeStoreWriter::PutValue (&)[N]) const {
        unexpected();
    }
};

// Returns whether the split point's slots hold what was last written for it, given that the data set
// was last written by this calculator from the same T0 and start time (see writeSlots).
bool sameAsWritten(const dataset::SplitTime& s, const Work::SplitValues& v) {
    return v.has ? s.TOD != 0 && s.Written == v.tod : s.TOD == 0;
}

bool holdsSlots(const SplitDataSet& ds) {
    for (const auto& s : ds.Splits)
        if (s.TOD || s.Gun || s.Chip || s.Sector) return true;
    for (const auto& l : ds.Legs)
        if (l.Sector) return true;
    return false;
}

}  // namespace

template <class Writer>
void Base::writeSlots(SplitDataSet& ds, Writer& tw, Work& w) const {
    for (times::Slot slot : w.freed) tw.RemoveItem(slot);
    auto differs = [&](times::Slot slot, Decimal want) {
        const std::optional<Decimal> old = tw.GetDecimalTime(slot);
        return !old || *old != want;
    };
    // A recalculation mostly finds what it wrote last time: Put leaves an equal unformatted record alone.
    auto put = [&](times::Slot& slot, bool has, const Value& t, const times::FormatKey& format) {
        slot = has ? tw.Put(slot, t.time, t.rounded, format) : tw.RemoveItem(slot);
    };
    // A data set's slots are its own. They hold their values still where this calculator wrote them from
    // the same T0, start time and times of day, back to the first split point (a sector hangs on those
    // before it): a recalculation that finds the same times leaves them without a look at the store.
    bool same = writtenFrom(ds, w);
    ds.WrittenBy = 0;  // until every slot is written
    // The sector of a split point: its chip time minus that of the previous one with a time, the race
    // start being a zero chip time; internal and pre-start split points have none and are passed over.
    bool prevHas = true;
    Value prevChip{};
    bool prevPredicted = false;
    for (std::size_t i = 0, n = splits_.size(); i < n; ++i) {
        const auto& v = w.splits[i];
        auto& s = ds.Splits[i];
        const Value tod{v.tod, roundTime(v.tod)}, gun{v.gun, roundTime(v.gun)}, chip{v.chip, roundTime(v.chip)};
        bool hasSector = false;
        Value sector{};
        if (splits_[i].SplitType != sp::kInternal && splits_[i].TypeOfSport != kSportPreStart) {
            if (v.has && prevHas) {
                hasSector = true;
                sector = {chip.time - prevChip.time, chip.rounded - prevChip.rounded};
                s.IsPredictedSector = prevPredicted || v.predicted;
                prevPredicted = v.predicted;
            }
            prevHas = v.has;
            prevChip = chip;
        }
        same = same && sameAsWritten(s, v);
        s.Written = v.tod;
        if (same) {
            if (v.compareOld && v.tod != v.compareWith) w.changed = true;
            continue;
        }
        // A split point's four slots were made one after another: most often they are checked in one look.
        if (hasSector && s.Gun == s.TOD + 1 && s.Chip == s.TOD + 2 && s.Sector == s.TOD + 3 &&
            tw.HoldsRun(s.TOD, {{tod.time, tod.rounded, &dayTimeFormatKey_},
                                {gun.time, gun.rounded, &timeFormatKey_},
                                {chip.time, chip.rounded, &timeFormatKey_},
                                {sector.time, sector.rounded, &timeFormatKey_}})) {
            if (v.compareOld && v.tod != v.compareWith) w.changed = true;
            continue;
        }
        if (v.compareOld && !w.changed && differs(s.TOD, v.compareWith)) w.changed = true;
        put(s.TOD, v.has, tod, dayTimeFormatKey_);
        put(s.Gun, v.has, gun, timeFormatKey_);
        put(s.Chip, v.has, chip, timeFormatKey_);
        put(s.Sector, hasSector, sector, timeFormatKey_);
    }
    for (std::size_t i = 0; i < legs_.size(); ++i) {
        const auto& v = w.legs[i];
        auto& l = ds.Legs[i];
        if (v.compareOld && !w.changed && differs(l.Sector, v.time.time)) w.changed = true;
        put(l.Sector, v.has, v.time, timeFormatKey_);
    }
    ds.WrittenBy = serial_;
    ds.WrittenT0 = w.t0;
    ds.WrittenStart = w.startTime;
}

bool Base::writtenFrom(const SplitDataSet& ds, const Work& w) const {
    return ds.WrittenBy == serial_ && ds.WrittenT0 == w.t0 && ds.WrittenStart == w.startTime;
}

void Base::commit(SplitDataSet& ds, TimeStore& store, Work& w) const {
    calculateLegs(ds, w);
    // Legs and freed slots always go to the store; split points only where their times changed.
    auto allSame = [&] {
        for (std::size_t i = 0; i < splits_.size(); ++i)
            if (!sameAsWritten(ds.Splits[i], w.splits[i])) return false;
        return true;
    };
    if (legs_.empty() && w.freed.empty() && writtenFrom(ds, w) && allSame()) {
        NoWriter none;
        writeSlots(ds, none, w);
        return;
    }
    store.Write([&](times::TimeStoreWriter& tw) { writeSlots(ds, tw, w); });
}

void Base::commit(SplitDataSet& ds, times::TimeStoreBlock& block, Work& w) const {
    if (w.freed.empty() && !holdsSlots(ds)) {
        calculateLegs(ds, w);
        BlockAdder adder{block};
        writeSlots(ds, adder, w);
        return;
    }
    // Old slots may lie in the block's own segment: readers and the writer must see it first.
    block.Publish();
    commit(ds, block.Store(), w);
}

}  // namespace qelserver::events::engine::splits::calculatorv1
