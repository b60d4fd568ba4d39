// defaulttiming: the timing configuration a new event starts with: its timing points, the splits of
// each default contest, the result definitions some event types need (biathlon shootings, the laps of a
// lap race, points), three rankings and the team scores. Which records are made depends on the event
// type (1, 3 to 8; any other gets none), the country (ISO 3166-1 numeric; type 1), the mode (type 4) and
// the number of laps (type 6). Names are texts of the user's translation (keys looked up upper-cased,
// empty when missing); timing-point names, and the splits' timing points, are those texts upper-cased.
//
//   auto timing = newfile::DefaultTiming(3, 276, 0, 0, *lang, 2);   // 3 timing points, 22 splits
//   if (auto err = newfile::defaultTiming(*conn.QEL(), 3, 276, 0, 0, *lang, 2)) return err;
//   if (auto err = newfile::defaultRankings(*conn.QEL(), 3, *lang)) return err;
//   if (auto err = newfile::defaultTeamScores(*conn.QEL(), 3, *lang)) return err;
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "eventmodel/record/record.h"
#include "eventmodel/split.h"
#include "eventmodel/timing.h"
#include "lib/log/errors/errors.h"
#include "tavro/pkg/translator/translator.h"

namespace lib::qelbase::qelclient {
class QELClient;
}

namespace tavro::event::newfile {

// The timing records of a new event, each list in save order.
struct Timing {
    std::vector<eventmodel::TimingPoint> TimingPoints;
    std::vector<eventmodel::Split> Splits;  // type 3 links its splits by temporary negative IDs
    std::vector<eventmodel::Result> Results;
};
const eventmodel::record::Table& JSONTable(const Timing*);

// Returns the timing points, splits and results of the event type for contests 1 to contests (type 7
// always has 3). Laps below 1 count as 10; above 100 the lap race gets no per-lap results.
Timing DefaultTiming(std::int64_t eventType, std::int64_t country, std::int64_t mode, std::int64_t laps,
                     const tavro::translator::Translation& translation, std::int64_t contests);
// Returns the rankings of the event type (overall, by sex, by age group), none for types 2, 5 and others.
std::vector<eventmodel::Ranking> DefaultRankings(std::int64_t eventType,
                                                 const tavro::translator::Translation& translation);
// Returns the team scores of the event type in save order.
std::vector<eventmodel::TeamScore> DefaultTeamScores(std::int64_t eventType,
                                                     const tavro::translator::Translation& translation);

// Saves DefaultTiming: all splits in one call (when there are any), then each timing point as a new one,
// then all results in one call (when there are any). The first refused save ends it with that error;
// what was saved before stays.
lib::log::errors::Error defaultTiming(lib::qelbase::qelclient::QELClient& qel, std::int64_t eventType,
                                      std::int64_t country, std::int64_t mode, std::int64_t laps,
                                      const tavro::translator::Translation& translation, std::int64_t contests);
// Saves DefaultRankings in one call, none when there are none.
lib::log::errors::Error defaultRankings(lib::qelbase::qelclient::QELClient& qel, std::int64_t eventType,
                                        const tavro::translator::Translation& translation);
// Saves DefaultTeamScores one per call; the first refusal ends it, naming the team score.
lib::log::errors::Error defaultTeamScores(lib::qelbase::qelclient::QELClient& qel, std::int64_t eventType,
                                          const tavro::translator::Translation& translation);

// Returns every translation key the timing, ranking and team-score defaults look up, upper-cased.
std::span<const std::string_view> TimingTranslationKeys();

}  // namespace tavro::event::newfile
