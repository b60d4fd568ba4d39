// agegraded2025: the 2025 edition of the age-grading tables, "AgeGraded2025M.csv" and
// "AgeGraded2025F.csv" in the event server's working folder, read once per process at the first
// lookup and shared by every event. "F" (any case) finds the women's
// table, any other sex the men's; columns 999,999 metres or more away are
// never taken.
//
//   agegraded2025::Factor(10000, "m", 45);                       // the nearest column's factor at 45
//   agegraded2025::OC(42195, "F");                               // the standard in whole seconds
//   agegraded2025::Level(FromInt(2400).Raw(), 10000, "M", 45);   // OC / seconds / factor
#pragma once

#include <cstdint>
#include <string_view>

#include "qelserver/pkg/events/engine/fields/functions/agegraded/agegraded.h"

namespace qelserver::events::engine::fields::functions::agegraded2025 {

using ageGradedValues = agegraded::Column;

// The edition's files, sex rule, bound and the text logged for a file that cannot be read.
inline constexpr agegraded::Rules kRules{
    .menFile = "AgeGraded2025M.csv",
    .womenFile = "AgeGraded2025F.csv",
    .exactSex = false,
    .bound = 999'999,
    .notLoaded = "could not load ",
};

// Returns the process-wide edition over the working folder's files.
const agegraded::Edition& Values();

// Return the lookups of Values(): the factor (0 when nothing fits), the open-class standard in whole
// seconds (0 when nothing fits) and the level for a raw time (1/10000 s; 0 when it cannot be formed).
double Factor(std::int64_t distance, std::string_view sex, std::int64_t age);
std::int64_t OC(std::int64_t distance, std::string_view sex);
double Level(std::int64_t rawTime, std::int64_t distance, std::string_view sex, std::int64_t age);

}  // namespace qelserver::events::engine::fields::functions::agegraded2025
