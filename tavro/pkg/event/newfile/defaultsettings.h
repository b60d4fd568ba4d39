// defaultsettings: the first steps of a new event: its settings (name, date, country with its time zone
// (timezones.h),
// date format, currency and units, the participant fields shown, the timing rules), six user-defined
// fields, the T-shirt size field, the default contests (three for template 7, two for the others) and
// one basic entry fee per contest. Names are texts of the user's translation (keys looked up
// upper-cased, empty when missing). Countries are ISO 3166-1 numeric codes.
//
//   auto values = newfile::DefaultSettings(1, "City Run", day, 840);   // "EventTimeZone" "America/Chicago"
//   auto contests = newfile::DefaultContests(7, 276, 0, 0, *lang, 2026);   // Marathon, Half Marathon, 10K
//   if (auto err = newfile::defaultSettings(*conn.QEL(), 1, "City Run", day, 840, *lang)) return err;
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "eventmodel/contest.h"
#include "eventmodel/date/date.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/qelclient/settings.h"
#include "tavro/pkg/translator/translator.h"

namespace lib::qelbase::qelclient {
class QELClient;
}

namespace tavro::event::newfile {

using Settings = lib::qelbase::qelclient::Settings::Values;

// Returns the number of default contests of the template: 3 for 7, else 2.
std::int64_t DefaultContestCount(std::int64_t eventTemplate);

// Returns the settings of a new event. An empty date (undefined, 0001-01-01, 1899-12-30) is stored as
// 1899-12-30; "EventCurrency" only for a country of the reference data.
Settings DefaultSettings(std::int64_t eventTemplate, std::string_view name, eventmodel::date::Date date,
                         std::int64_t country);
// Returns the date layout of the country's documents ("mm/dd/yyyy" for 840, "dd/mm/yyyy" where the
// event setting "SpecialDateFormat" holds it, else "dd.mm.yyyy").
std::string_view DateFormat(std::int64_t country);
// Returns the six user-defined fields: full name, two sexes, rank or status, club or city, yes or no.
std::vector<eventmodel::UserDefinedField> DefaultUserDefinedFields(const tavro::translator::Translation& translation);
// Returns the drop-down field "TShirt" of the sizes S to XL after an empty choice.
eventmodel::CustomField TShirtField(const tavro::translator::Translation& translation);
// Returns the contests 1 to DefaultContestCount of the template, born from 1900 to the end of year.
// Template 6 keeps laps as given, even 0 or below.
std::vector<eventmodel::Contest> DefaultContests(std::int64_t eventTemplate, std::int64_t country, std::int64_t mode,
                                                 std::int64_t laps, const tavro::translator::Translation& translation,
                                                 std::int64_t year);
// Returns one basic fee of 10 per contest 1 to count, valid from 1900 to 2100.
std::vector<eventmodel::EntryFee> DefaultEntryFees(std::int64_t count,
                                                   const tavro::translator::Translation& translation);

// Stores DefaultSettings in one call, then replaces the user-defined fields. The event server refuses
// fields with an empty name or two names equal in any case.
lib::log::errors::Error defaultSettings(lib::qelbase::qelclient::QELClient& qel, std::int64_t eventTemplate,
                                        std::string_view name, eventmodel::date::Date date, std::int64_t country,
                                        const tavro::translator::Translation& translation);
// Reads "InputAgeGroupsBasedOn" (age mode when above 0) and "EventDate" back and stores the age-group
// table of the country and template for all contests, set 1.
lib::log::errors::Error defaultAgeGroupsFromSettings(lib::qelbase::qelclient::QELClient& qel,
                                                     std::int64_t eventTemplate, std::int64_t country,
                                                     const tavro::translator::Translation& translation);
// Stores each contest with a call of its own, in order (year: the computer's current one), then the
// entry fees in one call.
lib::log::errors::Error defaultContests(lib::qelbase::qelclient::QELClient& qel, std::int64_t eventTemplate,
                                        std::int64_t country, std::int64_t mode, std::int64_t laps,
                                        const tavro::translator::Translation& translation);
lib::log::errors::Error defaultEntryFees(lib::qelbase::qelclient::QELClient& qel, std::int64_t count,
                                         const tavro::translator::Translation& translation);

// Returns every translation key the steps above look up, upper-cased.
std::span<const std::string_view> SettingsTranslationKeys();

}  // namespace tavro::event::newfile
