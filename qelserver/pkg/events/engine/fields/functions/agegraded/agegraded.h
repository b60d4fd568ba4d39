// agegraded: the age-grading tables and their lookups, shared by the editions of editions.h, which
// differ only in their Rules.
//
// An edition keeps two tables, men (index 0) and women (index 1), each read from a ";"-separated
// file: line 1 the distances in metres, line 2 the open-class standard of each column in seconds,
// then one line per age 0 to 100 with a factor per column. A lookup takes the nearest column (the
// first of equal gaps, an exact distance ends the search) closer than the edition's bound; there is
// no interpolation. The tables are read at the first lookup, once, and only read afterwards.
//
//   agegraded::Edition edition(rules, dir);          // reads nothing yet
//   edition.Factor(10000, "m", 45);                  // loads both files, then 0.9013 or the like
//   edition.Level(FromInt(2400).Raw(), 10000, "F", 45);   // OC / seconds / factor
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qelserver::events::engine::fields::functions::agegraded {

// The ages a table holds factors for: 0 to kMaxAge.
inline constexpr std::int64_t kMaxAge = 100;

// What tells one edition from another.
struct Rules {
    std::string_view menFile;    // "AgeGraded2020M.csv"
    std::string_view womenFile;  // "AgeGraded2020F.csv"
    // True: only "M" and "F" (after upper-casing) find a table, anything else gives 0. False: "F"
    // finds the women's table, anything else the men's.
    bool exactSex = false;
    // Columns whose distance lies this far from the wanted one or farther are never taken.
    std::int64_t bound = 0;
    // Logged in front of the name of a file that cannot be read.
    std::string_view notLoaded;
};

// One column of a table.
struct Column {
    std::int64_t Distance = 0;                  // metres
    std::int64_t OC = 0;                        // open-class standard, whole seconds
    std::array<double, kMaxAge + 1> Factors{};  // by age; 0 where the file gives none
};
using Table = std::vector<Column>;

// Returns the table in the file's text: CR removed, lines at LF, cells at ";". Lines 3 on whose cell
// count differs from line 1, and lines whose age lies outside 0..100, are skipped; a standard
// missing from line 2 is 0; non-numbers are 0. problems receives a short note of what was skipped
// or missing (empty when nothing was).
Table ParseTable(std::string_view text, std::string& problems);

// Returns both tables of the edition read from dir (men, women). A file that cannot be read gives an
// empty table and the info line rules.notLoaded + file name; a file with skipped lines or missing
// standards gives one info line naming the file.
std::array<Table, 2> LoadTables(const Rules& rules, const std::string& dir);

// Returns the table the sex reads (0 men, 1 women), or -1 when it reads none.
int TableOf(const Rules& rules, std::string_view sex);

// An edition: the rules and the two tables, read at the first lookup.
class Edition {
public:
    // An edition whose tables come from the folder that dir() names at the first lookup.
    Edition(const Rules& rules, std::string (*dir)()) : rules_(rules), dir_(dir) {}
    // An edition over tables already read (tests).
    Edition(const Rules& rules, std::array<Table, 2> tables);
    Edition(const Edition&) = delete;
    Edition& operator=(const Edition&) = delete;

    // Returns the factor of the nearest column at the age; 0 when no column is near enough, the sex
    // finds no table or the age lies outside 0..100.
    double Factor(std::int64_t distance, std::string_view sex, std::int64_t age) const;
    // Returns the open-class standard of the nearest column in whole seconds; 0 when none fits.
    std::int64_t OC(std::int64_t distance, std::string_view sex) const;
    // Returns OC / (rawTime / 10000) / Factor; 0 for a time of 0 or less, a factor of 0 or less, and a
    // level that is no finite number.
    double Level(std::int64_t rawTime, std::int64_t distance, std::string_view sex, std::int64_t age) const;

private:
    const std::array<Table, 2>& values() const;
    // Returns the nearest column of the sex's table, or null.
    const Column* nearest(std::int64_t distance, std::string_view sex, bool forAge, std::int64_t age) const;

    Rules rules_;
    std::string (*dir_)() = nullptr;
    mutable std::once_flag loadOnce_;
    mutable std::array<Table, 2> values_;
};

}  // namespace qelserver::events::engine::fields::functions::agegraded
