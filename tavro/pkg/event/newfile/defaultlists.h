// defaultlists: the library of output-list definitions a new event starts with: participant lists,
// lists for the event website, result lists, presenter and team result lists, the lists of team lap
// events (type 5), the extra lap-race lists (type 6) and the French results export (country 250, types
// 1 and 7). Which lists an event receives depends on its event type, country (ISO 3166-1 numeric),
// mode (type 4 only) and laps (type 6 only); every name, headline and column head is a key of the
// user's translation (looked up upper-cased, empty when missing).
//
//   auto lists = newfile::DefaultLists(1, 276, 0, 0, *lang);     // 17 definitions, save order
//   if (auto err = newfile::defaultLists(conn.Lists.get(), 1, 276, 0, 0, *lang)) return err;
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "eventmodel/list/list.h"
#include "lib/log/errors/errors.h"
#include "tavro/pkg/translator/translator.h"

namespace tavro::event::lists {
class Command;
}

namespace tavro::event::newfile {

using eventmodel::list::List;
using tavro::translator::Translation;

// Returns the definitions of the library in the order they are saved.
std::vector<List> DefaultLists(std::int64_t eventType, std::int64_t country, std::int64_t mode, std::int64_t laps,
                               const Translation& translation);

// Saves the library through the lists feature in order, without translation; the first refused save
// ends it with that error, naming the list refused and those saved before it (which stay saved).
lib::log::errors::Error defaultLists(const lists::Command& lists, std::int64_t eventType, std::int64_t country,
                                     std::int64_t mode, std::int64_t laps, const Translation& translation);

// Returns every translation key the library looks up, upper-cased.
std::span<const std::string_view> TranslationKeys();

// Appends the time columns of the event type for ranking k (1 overall, 2 by sex, 3 by age group) to the
// list's columns; types 3 and 4 also make the list landscape.
void addTimeFields(List& list, std::int64_t eventType, std::int64_t country, std::int64_t mode, std::int64_t k,
                   const Translation& translation);

}  // namespace tavro::event::newfile
