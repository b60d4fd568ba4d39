// agegraded2015: the 2015 edition of the age-grading tables, "AgeGraded2015M.csv" and
// "AgeGraded2015F.csv" in the event server's working folder, read once per process at the first
// lookup and shared by every event. Only "M" and "F" (any case) find a
// table, any other sex gives 0; columns 99,999,999 metres or more away are
// never taken.
//
//   agegraded2015::Factor(10000, "m", 45);                       // the nearest column's factor at 45
//   agegraded2015::OC(42195, "F");                               // the standard in whole seconds
//   agegraded2015::Level(FromInt(2400).Raw(), 10000, "M", 45);   // OC / seconds / factor
#pragma once

#include <cstdint>
#include <string_view>

#include "qelserver/pkg/events/engine/fields/functions/agegraded/agegraded.h"

namespace qelserver::events::engine::fields::functions::agegraded2015 {

using ageGradedItem = agegraded::Column;

// The edition's files, sex rule, bound and the text logged for a file that cannot be read.
inline constexpr agegraded::Rules kRules{
    .menFile = "AgeGraded2015M.csv",
    .womenFile = "AgeGraded2015F.csv",
    .exactSex = true,
    .bound = 99'999'999,
    .notLoaded = "cound not load ",
};

// Returns the process-wide edition over the working folder's files.
const agegraded::Edition& Values();

// Return the lookups of Values(): the factor (0 when nothing fits), the open-class standard in whole
// seconds (0 when nothing fits) and the level for a raw time (1/10000 s; 0 when it cannot be formed).
double Factor(std::int64_t distance, std::string_view sex, std::int64_t age);
std::int64_t OC(std::int64_t distance, std::string_view sex);
double Level(std::int64_t rawTime, std::int64_t distance, std::string_view sex, std::int64_t age);

}  // namespace qelserver::events::engine::fields::functions::agegraded2015
