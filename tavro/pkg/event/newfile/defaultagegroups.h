// defaultagegroups: the built-in age-group tables a new event starts with, and that the age-group
// generator offers: "US" (five-year groups, every country without a table of its own), "DLV", "DTU",
// "BDR" (German-language classes), "FFA" and "FraTri" (French classes). Each table is a run of pairs,
// the male row first, the female second, over the same ages. Names are partly fixed texts, partly texts
// of the user's translation (looked up upper-cased, empty when missing).
//
// In age mode a group holds its ages; in date mode it holds the birth dates of those who reach those
// ages in the calendar year of the reference date. "FFA" follows the athletics season: from November on
// its age bounds move up by one year, except the lowest and the highest.
//
//   auto groups = newfile::DefaultAgeGroups("DLV", 0, 1, true, eventDate, *lang);     // 46 records
//   auto key = newfile::AgeGroupTableFor(276, 3);                                      // "DTU"
//   if (auto err = newfile::defaultAgeGroups(*conn.QEL(), 276, 1, true, eventDate, *lang)) return err;
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "eventmodel/contest.h"
#include "eventmodel/date/date.h"
#include "lib/log/errors/errors.h"
#include "tavro/pkg/translator/translator.h"

namespace lib::qelbase::qelclient {
class QELClient;
}

namespace tavro::event::newfile {

// Returns the records of the table named by key (matched with case; an unknown key gives none) in table
// order, OrderPos counted from 1, each with the given contest and age-group set. Age mode fills AgeFrom
// and AgeTo; date mode DateStart and DateEnd from the year of refDate, read even when refDate is unset.
std::vector<eventmodel::AgeGroup> DefaultAgeGroups(std::string_view key, std::int64_t contest, std::int64_t agSet,
                                                   bool ageMode, eventmodel::date::Date refDate,
                                                   const tavro::translator::Translation& translation);

// Returns the key of the table a new event gets: "DTU" (template 3) or "DLV" in Austria, Germany and
// Switzerland, "FraTri" (template 3) or "FFA" in France, else "US". Countries are ISO 3166-1 numeric.
std::string_view AgeGroupTableFor(std::int64_t country, std::int64_t eventTemplate);

// Saves the table of AgeGroupTableFor as the new event's groups of all contests, set 1, in one call.
lib::log::errors::Error defaultAgeGroups(lib::qelbase::qelclient::QELClient& qel, std::int64_t country,
                                         std::int64_t eventTemplate, bool ageMode, eventmodel::date::Date eventDate,
                                         const tavro::translator::Translation& translation);

// Returns every table key, and every translation key the tables look up (upper case).
std::span<const std::string_view> AgeGroupTableKeys();
std::span<const std::string_view> AgeGroupTranslationKeys();

}  // namespace tavro::event::newfile
