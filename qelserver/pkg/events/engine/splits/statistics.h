// statistics: the two statistics of the calculated split data of a set of participants, per contest
// and per split: ReadRates counts the participants expected at each split and the times that came from
// the main or backup timing point or from manual entries; MinMaxTimes finds the earliest and latest
// time of day, gun, chip and sector time at each split with the matching paces or speeds as texts.
// The records' field names are the keys of their JSON forms (record::ToJSON), in record order.
//
// The splits part runs them inside its calculation guard and hands over what they read:
//
//   StatisticsSource src{.dataSet = [&](PartID p) { return dataSetOf(p); },
//                        .contestName = [&](std::int64_t id) { return nameOf(id); },
//                        .calculator = [&](std::int64_t id) { return calculatorOf(id); },
//                        .store = &timeStore};
//   std::string json = eventmodel::record::ToJSON(ReadRates(pids, src));
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "eventmodel/decimal/decimal.h"
#include "qelserver/pkg/events/engine/splits/calculator.h"
#include "qelserver/pkg/events/engine/splits/dataset/dataset.h"
#include "qelserver/pkg/events/engine/times/times.h"
#include "qelserver/pkg/events/memdb/gen/partid.h"

namespace eventmodel::record {
struct Table;
}

namespace qelserver::events::engine::splits {

using memdb::gen::PartIDList;

// What the statistics read of the splits part.
struct StatisticsSource {
    // Returns the handle's data set; null outside the data-set list or without one.
    std::function<const dataset::SplitDataSet*(PartID)> dataSet;
    // Returns the contest's name; none when the contest cannot be read.
    std::function<std::optional<std::string>(std::int64_t)> contestName;
    // Returns the contest's calculator; null counts as a contest without splits.
    std::function<const Calculator*(std::int64_t)> calculator;
    const times::TimeStore* store = nullptr;
};

namespace readrates {

struct Split {
    std::string Name;
    std::string Label;  // the label, else the name
    bool HasBackup = false;
    std::int64_t Starters = 0;  // expected here: everyone at the first split, else up to one past their last time
    std::int64_t Main = 0;      // a read of the main timing point
    std::int64_t Backup = 0;    // a read of the backup timing point
    std::int64_t Combined = 0;  // a read of either
    std::int64_t Manual = 0;    // no read, but a manual entry
    std::int64_t Total = 0;     // Combined + Manual
};
struct Contest {
    std::int64_t ID = 0;
    std::string Name;
    std::vector<Split> Splits;  // one per split of the contest, in its order; no legs
};
const eventmodel::record::Table& JSONTable(const Split*);
const eventmodel::record::Table& JSONTable(const Contest*);

}  // namespace readrates

namespace minmax {

struct MinMax {
    times::Time MinTime, MaxTime;  // the zero record when there is none
    std::string MinPace, MaxPace;  // empty when there is none
};
struct Split {
    std::string Name;
    std::string Label;
    std::int64_t PaceSpeedUnit = 0;
    Decimal Distance;         // metres
    Decimal SectorDistance;   // metres from the nearest earlier split that is not internal
    bool IsStart = false;     // type of sport 255 or 253
    bool IsPreStart = false;  // type of sport 254
    std::int64_t Total = 0;   // split times with a read or a manual entry
    MinMax TOD, Gun, Chip, Sector;
};
struct Contest {
    std::int64_t ID = 0;
    std::string Name;
    std::vector<Split> Splits;
};
const eventmodel::record::Table& JSONTable(const MinMax*);
const eventmodel::record::Table& JSONTable(const Split*);
const eventmodel::record::Table& JSONTable(const Contest*);

}  // namespace minmax

// Returns the read rates of the participants' contests, ascending by contest ID. Handles without a
// data set or in contest 0 are passed over; a contest that cannot be read waits for a later handle.
std::vector<readrates::Contest> ReadRates(const PartIDList& pids, const StatisticsSource& src);
// Returns the earliest and latest times with paces of the participants' contests, ascending by ID.
std::vector<minmax::Contest> MinMaxTimes(const PartIDList& pids, const StatisticsSource& src);

// Returns the pace or speed of the distance (metres) in the time (seconds) in the unit code's format
// and with its suffix ("5:00 min/km", "12.0 km/h"); empty for a distance or time of 0 or less and for
// codes other than 1 to 6.
std::string formatSpeedOrPace(int unit, Decimal distance, Decimal time);

}  // namespace qelserver::events::engine::splits
