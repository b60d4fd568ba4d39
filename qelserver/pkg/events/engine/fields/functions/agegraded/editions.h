// editions: the editions of the age-grading tables the event server knows (2015, 2020, 2025), each
// "AgeGraded<year>M.csv" and "AgeGraded<year>F.csv" in the event server's working folder, read once
// per process at its first lookup and shared by every event.
//
//   agegraded::Values(2015).Factor(10000, "m", 45);                      // the nearest column's factor
//   agegraded::Values(2025).OC(42195, "F");                              // the standard in whole seconds
//   agegraded::Values(2020).Level(FromInt(2400).Raw(), 10000, "M", 45);  // OC / seconds / factor
#pragma once

#include <array>

#include "qelserver/pkg/events/engine/fields/functions/agegraded/agegraded.h"

namespace qelserver::events::engine::fields::functions::agegraded {

// One edition: its year and what tells it from the others.
struct EditionRules {
    int year = 0;
    Rules rules;
};

// 2015: only "M" and "F" (any case) find a table, any other sex gives 0, columns 99,999,999 metres or
// more away are never taken. 2020 and 2025: "F" finds the women's table, any other sex the men's;
// columns 999,999 metres or more away are never taken.
inline constexpr std::array<EditionRules, 3> kEditions{{
    {2015,
     {.menFile = "AgeGraded2015M.csv",
      .womenFile = "AgeGraded2015F.csv",
      .exactSex = true,
      .bound = 99'999'999,
      .notLoaded = "cound not load "}},
    {2020,
     {.menFile = "AgeGraded2020M.csv",
      .womenFile = "AgeGraded2020F.csv",
      .exactSex = false,
      .bound = 999'999,
      .notLoaded = "could not load "}},
    {2025,
     {.menFile = "AgeGraded2025M.csv",
      .womenFile = "AgeGraded2025F.csv",
      .exactSex = false,
      .bound = 999'999,
      .notLoaded = "could not load "}},
}};

// Returns the process-wide edition of the year over the working folder's files; a year not in
// kEditions is a programming error (std::out_of_range).
const Edition& Values(int year);

}  // namespace qelserver::events::engine::fields::functions::agegraded
