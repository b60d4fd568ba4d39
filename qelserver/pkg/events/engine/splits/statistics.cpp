#include "qelserver/pkg/events/engine/splits/statistics.h"

#include <algorithm>
#include <array>
#include <map>
#include <string_view>

#include "eventmodel/record/fields.h"
#include "eventmodel/split.h"

namespace qelserver::events::engine::splits {

namespace sp = eventmodel::split;
using dataset::SplitDataSet;
using dataset::TimeSource;
using eventmodel::record::F;

namespace {
// The contest records of both statistics share their keys.
template <class C>
const eventmodel::record::Table& contestTable() {
    static constexpr eventmodel::record::Field kFields[] = {F<&C::ID>("ID"), F<&C::Name>("Name"),
                                                            F<&C::Splits>("Splits")};
    static constexpr eventmodel::record::Table kTable{"Contest", kFields};
    return kTable;
}
}  // namespace

namespace readrates {
const eventmodel::record::Table& JSONTable(const Split*) {
    static constexpr eventmodel::record::Field kFields[] = {
        F<&Split::Name>("Name"),         F<&Split::Label>("Label"),   F<&Split::HasBackup>("HasBackup"),
        F<&Split::Starters>("Starters"), F<&Split::Main>("Main"),     F<&Split::Backup>("Backup"),
        F<&Split::Combined>("Combined"), F<&Split::Manual>("Manual"), F<&Split::Total>("Total"),
    };
    static constexpr eventmodel::record::Table kTable{"Split", kFields};
    return kTable;
}
const eventmodel::record::Table& JSONTable(const Contest*) { return contestTable<Contest>(); }
}  // namespace readrates

namespace minmax {
const eventmodel::record::Table& JSONTable(const MinMax*) {
    static constexpr eventmodel::record::Field kFields[] = {
        F<&MinMax::MinTime>("MinTime"), F<&MinMax::MaxTime>("MaxTime"), F<&MinMax::MinPace>("MinPace"),
        F<&MinMax::MaxPace>("MaxPace")};
    static constexpr eventmodel::record::Table kTable{"MinMax", kFields};
    return kTable;
}
const eventmodel::record::Table& JSONTable(const Split*) {
    static constexpr eventmodel::record::Field kFields[] = {
        F<&Split::Name>("Name"),
        F<&Split::Label>("Label"),
        F<&Split::PaceSpeedUnit>("PaceSpeedUnit"),
        F<&Split::Distance>("Distance"),
        F<&Split::SectorDistance>("SectorDistance"),
        F<&Split::IsStart>("IsStart"),
        F<&Split::IsPreStart>("IsPreStart"),
        F<&Split::Total>("Total"),
        F<&Split::TOD>("TOD"),
        F<&Split::Gun>("Gun"),
        F<&Split::Chip>("Chip"),
        F<&Split::Sector>("Sector"),
    };
    static constexpr eventmodel::record::Table kTable{"Split", kFields};
    return kTable;
}
const eventmodel::record::Table& JSONTable(const Contest*) { return contestTable<Contest>(); }
}  // namespace minmax

namespace {

// Visits the handles in list order: the first handle of a contest makes its record (a split record
// per split of its calculator), and every handle's split times are added to it. Returns the records
// ascending by contest ID.
template <class ContestRecord, class MakeSplit, class Add>
std::vector<ContestRecord> visitContests(const PartIDList& pids, const StatisticsSource& src, MakeSplit makeSplit,
                                         Add add) {
    std::map<std::int64_t, ContestRecord> contests;
    for (PartID pid : pids) {
        const SplitDataSet* ds = src.dataSet(pid);
        if (!ds || ds->ContestID == 0) continue;
        auto it = contests.find(ds->ContestID);
        if (it == contests.end()) {
            std::optional<std::string> name = src.contestName(ds->ContestID);
            if (!name) continue;
            ContestRecord c;
            c.ID = ds->ContestID;
            c.Name = std::move(*name);
            if (const Calculator* calc = src.calculator(ds->ContestID)) {
                for (int i = 0; i < calc->SplitsLen(); ++i) c.Splits.push_back(makeSplit(*calc, i));
            }
            it = contests.emplace(ds->ContestID, std::move(c)).first;
        }
        add(it->second, *ds);
    }
    std::vector<ContestRecord> out;
    out.reserve(contests.size());
    for (auto& [id, c] : contests) out.push_back(std::move(c));
    return out;
}

}  // namespace

std::vector<readrates::Contest> ReadRates(const PartIDList& pids, const StatisticsSource& src) {
    auto makeSplit = [](const Calculator& c, int i) {
        readrates::Split s;
        s.Name = c.GetNameByIndex(false, i);
        s.Label = c.GetLabelByIndex(false, i);
        s.HasBackup = c.GetSplitHasBackupByIndex(i);
        return s;
    };
    auto add = [](readrates::Contest& c, const SplitDataSet& ds) {
        const std::size_t n = std::min(c.Splits.size(), ds.Splits.size());
        std::size_t reached = 0;  // one past the last split whose time counted
        for (std::size_t j = 0; j < n; ++j) {
            const auto& t = ds.Splits[j];
            readrates::Split& s = c.Splits[j];
            const bool main = t.MainSource == TimeSource::kTiming, backup = t.BackupSource == TimeSource::kTiming;
            s.Main += main;
            s.Backup += backup;
            if (main || backup) {
                ++s.Combined;
            } else if (t.MainSource == TimeSource::kManual || t.BackupSource == TimeSource::kManual) {
                ++s.Manual;
            } else {
                continue;  // interpolated or predicted only
            }
            ++s.Total;
            reached = j + 1;
        }
        for (std::size_t j = 0; j <= reached && j < c.Splits.size(); ++j) ++c.Splits[j].Starters;
    };
    return visitContests<readrates::Contest>(pids, src, makeSplit, add);
}

std::vector<minmax::Contest> MinMaxTimes(const PartIDList& pids, const StatisticsSource& src) {
    enum Kind { kTOD, kGun, kChip, kSector };
    std::map<std::int64_t, std::vector<std::array<bool, 4>>> found;  // a minimum per kind, by contest and split
    auto makeSplit = [](const Calculator& c, int i) {
        minmax::Split s;
        s.Name = c.GetNameByIndex(false, i);
        s.Label = c.GetLabelByIndex(false, i);
        s.PaceSpeedUnit = c.GetSpeedOrPaceUnit(false, i);
        s.Distance = c.GetDistanceByIndex(false, i);
        s.SectorDistance = c.GetSplitSectorDistanceByIndex(i);
        const std::int64_t sport = c.GetTypeOfSportByIndex(i);
        s.IsStart = sport == sp::kSportLastIsStart || sport == sp::kSportFirstIsStart;
        s.IsPreStart = sport == sp::kSportFromStart;
        return s;
    };
    auto add = [&](minmax::Contest& c, const SplitDataSet& ds) {
        auto& seen = found[c.ID];
        seen.resize(c.Splits.size());
        const std::size_t n = std::min(c.Splits.size(), ds.Splits.size());
        for (std::size_t j = 0; j < n; ++j) {
            const auto& t = ds.Splits[j];
            if (t.MainSource == TimeSource::kNone && t.BackupSource == TimeSource::kNone) continue;
            minmax::Split& s = c.Splits[j];
            ++s.Total;
            const std::array<std::pair<times::Slot, minmax::MinMax*>, 4> kinds = {
                {{t.TOD, &s.TOD}, {t.Gun, &s.Gun}, {t.Chip, &s.Chip}, {s.IsPreStart ? 0 : t.Sector, &s.Sector}}};
            for (std::size_t k = 0; k < kinds.size(); ++k) {
                auto [slot, mm] = kinds[k];
                if (slot == 0) continue;
                std::optional<times::Time> rec = src.store->GetItem(slot, true);
                if (!rec) continue;
                if (!seen[j][k] || rec->DecimalTime < mm->MinTime.DecimalTime) {
                    mm->MinTime = *rec;
                    seen[j][k] = true;
                }
                if (rec->DecimalTime > mm->MaxTime.DecimalTime) mm->MaxTime = std::move(*rec);
            }
        }
    };
    std::vector<minmax::Contest> out = visitContests<minmax::Contest>(pids, src, makeSplit, add);
    for (minmax::Contest& c : out) {
        auto& seen = found[c.ID];
        seen.resize(c.Splits.size());
        for (std::size_t j = 0; j < c.Splits.size(); ++j) {
            minmax::Split& s = c.Splits[j];
            const bool paces = seen[j][kTOD] && !s.IsStart && !s.IsPreStart && s.Distance.Raw() > 0;
            const std::array<std::pair<minmax::MinMax*, Decimal>, 4> kinds = {
                {{&s.TOD, {}}, {&s.Gun, s.Distance}, {&s.Chip, s.Distance}, {&s.Sector, s.SectorDistance}}};
            for (std::size_t k = 0; k < kinds.size(); ++k) {
                auto [mm, distance] = kinds[k];
                if (!seen[j][kTOD] || !seen[j][k]) {
                    mm->MinTime = times::Time{};
                    continue;
                }
                if (!paces || k == kTOD) continue;
                mm->MinPace = formatSpeedOrPace(static_cast<int>(s.PaceSpeedUnit), distance, mm->MinTime.DecimalTime);
                mm->MaxPace = formatSpeedOrPace(static_cast<int>(s.PaceSpeedUnit), distance, mm->MaxTime.DecimalTime);
            }
        }
    }
    return out;
}

std::string formatSpeedOrPace(int unit, Decimal distance, Decimal time) {
    if (distance.Raw() <= 0 || time.Raw() <= 0) return {};
    static constexpr Decimal kMile = Decimal::FromRaw(16093400);  // 1609.34
    static constexpr Decimal kKmh = Decimal::FromRaw(36000);      // 3.6
    static constexpr Decimal kMph = Decimal::FromRaw(22369);      // 2.23694 to four places
    Decimal value;
    std::string_view format = "m:ss", suffix;
    switch (unit) {
        case 1:
            value = time.MultInt(1000).DivDecimal(distance), suffix = " min/km";
            break;
        case 2:
            value = time.Mult(kMile).DivDecimal(distance), suffix = " min/mile";
            break;
        case 3:
            value = time.MultInt(100).DivDecimal(distance), suffix = " min/100m";
            break;
        case 4:
            value = distance.Mult(kKmh).DivDecimal(time), format = "s.k", suffix = " km/h";
            break;
        case 5:
            value = distance.Mult(kMph).DivDecimal(time), format = "s.k", suffix = " mph";
            break;
        case 6:
            value = distance.DivDecimal(time), format = "s.k", suffix = " m/s";
            break;
        default:
            return {};
    }
    std::string text = times::FormatTime(value, format);
    text += suffix;
    return text;
}

}  // namespace qelserver::events::engine::splits
