#include "eventmodel/split.h"

#include "eventmodel/internal/units.h"
#include "eventmodel/record/fields.h"

namespace eventmodel {

using record::F;

Decimal Split::DistanceInMeters() const {
    // A split's mile is 1609.344 m, unlike the contest's 1609.34 m.
    return internal::LengthInMeters(Distance, DistanceUnit, Decimal::FromRaw(16093440));
}

std::optional<SplitWindow> Split::WindowAfterPrevious(Decimal meters) const {
    const double m = meters.ToFloat64();
    double perUnit = 0;    // metres per unit of a pace
    double speedToMs = 0;  // factor from the speed's unit to m/s
    switch (TimeMode) {
        case split::kPacePerKm:
            perUnit = 1000;
            break;
        case split::kPacePerMile:
            perUnit = 1609.344;
            break;
        case split::kPacePer100m:
            perUnit = 100;
            break;
        case split::kSpeedKmh:
            speedToMs = 1 / 3.6;
            break;
        case split::kSpeedMph:
            speedToMs = 1609.344 / 3600;
            break;
        case split::kSpeedMs:
            speedToMs = 1;
            break;
        default:
            return std::nullopt;
    }
    const auto bound = [&](Decimal v) -> std::optional<Decimal> {
        if (v.Raw() == 0) return std::nullopt;
        if (perUnit != 0) return decimal::FromFloat(v.ToFloat64() * m / perUnit);
        return decimal::FromFloat(m / (v.ToFloat64() * speedToMs));
    };
    if (perUnit != 0) return SplitWindow{bound(TimeMin), bound(TimeMax)};
    return SplitWindow{bound(TimeMax), bound(TimeMin)};
}

std::string_view Split::SpeedOrPaceUnit(bool imperial) const {
    for (std::string_view unit : {"min/km", "min/mile", "min/100m", "km/h", "mph", "m/s", "none"}) {
        if (record::EqualFoldASCII(SpeedOrPace, unit)) return unit;
    }
    switch (TypeOfSport) {
        case 4:
            return "min/100m";
        case 5:
        case 11:
            return imperial ? "mph" : "km/h";
        case 250:
            return "none";
        default:
            return imperial ? "min/mile" : "min/km";
    }
}

record::Result<GroupTimesType> ParseGroupTimesType(std::string_view type) {
    if (record::EqualFoldASCII(type, "starttimes")) return GroupTimesType::kStartTimes;
    if (record::EqualFoldASCII(type, "finishtimelimits")) return GroupTimesType::kFinishTimeLimits;
    return std::unexpected(lib::log::errors::New("unsupported type", lib::log::errors::ErrNo{-400}));
}

const record::Table& JSONTable(const Split*) {
    using T = Split;
    static constexpr record::Field kFields[] = {
        F<&T::ID>("ID"),
        F<&T::Contest>("Contest"),
        F<&T::Name>("Name"),
        F<&T::TimingPoint>("TimingPoint"),
        F<&T::Backup>("Backup"),
        F<&T::BackupOffset>("BackupOffset"),
        F<&T::TypeOfSport>("TypeOfSport"),
        F<&T::Distance>("Distance"),
        F<&T::DistanceUnit>("DistanceUnit"),
        F<&T::DistanceFrom>("DistanceFrom"),
        F<&T::TimeMin>("TimeMin"),
        F<&T::TimeMax>("TimeMax"),
        F<&T::Color>("Color"),
        F<&T::OrderPos>("OrderPos"),
        F<&T::SplitType>("SplitType"),
        F<&T::SectorFrom>("SectorFrom"),
        F<&T::SectorTo>("SectorTo"),
        F<&T::SpeedOrPace>("SpeedOrPace"),
        F<&T::TimeMode>("TimeMode"),
        F<&T::Label>("Label"),
        F<&T::SectorFrom2>("SectorFrom2"),
        F<&T::SectorTo2>("SectorTo2"),
    };
    static constexpr record::Table kTable{"Split", kFields};
    return kTable;
}

const record::Table& JSONTable(const Ranking*) {
    using T = Ranking;
    static constexpr record::Field kFields[] = {
        F<&T::ID>("ID"),
        F<&T::Name>("Name"),
        F<&T::Group>("Group"),
        F<&T::Sort>("Sort"),
        F<&T::SortDesc>("SortDesc"),
        F<&T::UseTies>("UseTies"),
        F<&T::ContestSort>("ContestSort"),
        F<&T::Filter>("Filter"),
        F<&T::GroupName>("GroupName"),
    };
    static constexpr record::Table kTable{"Ranking", kFields};
    return kTable;
}

const record::Table& JSONTable(const TeamScore*) {
    using T = TeamScore;
    static constexpr record::Field kFields[] = {
        F<&T::ID>("ID"),
        F<&T::ResultID1>("ResultID1"),
        F<&T::ResultID2>("ResultID2"),
        F<&T::ResultID3>("ResultID3"),
        F<&T::ResultID4>("ResultID4"),
        F<&T::ResultMode1>("ResultMode1"),
        F<&T::ResultMode2>("ResultMode2"),
        F<&T::ResultMode3>("ResultMode3"),
        F<&T::ResultMode4>("ResultMode4"),
        F<&T::SortDesc1>("SortDesc1"),
        F<&T::SortDesc2>("SortDesc2"),
        F<&T::SortDesc3>("SortDesc3"),
        F<&T::RealTime>("RealTime"),
        F<&T::MinTotal>("MinTotal"),
        F<&T::MaxTotal>("MaxTotal"),
        F<&T::MinFemale>("MinFemale"),
        F<&T::MaxFemale>("MaxFemale"),
        F<&T::MaxTeams>("MaxTeams"),
        F<&T::Filter>("Filter"),
        F<&T::TimeFormat>("TimeFormat"),
        F<&T::LapTimes>("LapTimes"),
        F<&T::LapTimesLemans>("LapTimesLemans"),
        F<&T::LapTimesZeroStart>("LapTimesZeroStart"),
        F<&T::Name>("Name"),
        F<&T::LapModeLocation>("LapModeLocation"),
        F<&T::TeamSort>("TeamSort"),
        F<&T::Assigning1>("Assigning1"),
        F<&T::Grouping1>("Grouping1"),
        F<&T::Assigning2>("Assigning2"),
        F<&T::Grouping2>("Grouping2"),
        F<&T::Assigning3>("Assigning3"),
        F<&T::Grouping3>("Grouping3"),
        F<&T::Assigning4>("Assigning4"),
        F<&T::Grouping4>("Grouping4"),
        F<&T::UseTies>("UseTies"),
        F<&T::LapTimesSubtractT0>("LapTimesSubtractT0"),
        F<&T::LapTimesCountLemansAsLap>("LapTimesCountLemansAsLap"),
        F<&T::LapTimesPenaltyTimeResult>("LapTimesPenaltyTimeResult"),
        F<&T::LapTimesPenaltyLapsResult>("LapTimesPenaltyLapsResult"),
        F<&T::LapTimesMinLapTime>("LapTimesMinLapTime"),
        F<&T::LapTimesIgnoreBefore>("LapTimesIgnoreBefore"),
        F<&T::LapTimesIgnoreAfter>("LapTimesIgnoreAfter"),
    };
    static constexpr record::Table kTable{"TeamScore", kFields};
    return kTable;
}

const record::Table& JSONTable(const GroupTime*) {
    using T = GroupTime;
    static constexpr record::Field kFields[] = {
        F<&T::ID>("ID"),
        F<&T::Time>("Time"),
        F<&T::Item>("Item", {.omitEmpty = true}),
        F<&T::Count>("Count"),
    };
    static constexpr record::Table kTable{"GroupTime", kFields};
    return kTable;
}

const record::Table& JSONTable(const GroupTimes*) {
    using T = GroupTimes;
    static constexpr record::Field kFields[] = {
        F<&T::Mode>("Mode"),
        F<&T::WaveField>("WaveField"),
        F<&T::Items>("Items"),
    };
    static constexpr record::Table kTable{"GroupTimes", kFields};
    return kTable;
}

}  // namespace eventmodel
