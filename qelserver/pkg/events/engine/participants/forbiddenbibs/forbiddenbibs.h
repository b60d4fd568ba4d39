// forbiddenbibs: the bib numbers that must not be given to anybody, from the event setting
// "ForbiddenBibs": numbers and ranges "a-b" separated by ",", ";" or line breaks, for example
// "1;5-7\r\n10 - 12". Unreadable pieces are skipped. The set is read at its first query and again
// after the setting was saved or deleted through the settings entity.
//
// The set is held as sorted, merged intervals, so a range of any size costs one entry and a query is
// a binary search: "1-999999999" is as cheap as "7".
//
//   ForbiddenBibs forbidden(settings, &graph);        // listens for changes of the setting
//   if (forbidden.IsForbidden(13)) ...;
//   std::vector<bool> free(1001, true);
//   forbidden.UnsetForbiddenBibs(free);                // the forbidden ones among 1..1000 become false
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/log/errors/errors.h"
#include "qelserver/pkg/events/engine/dependencies/dependencies.h"
#include "qelserver/pkg/events/engine/settings/settings.h"
#include "qelserver/pkg/events/memdb/gen/locked/rw_lock.h"

namespace qelserver::events::engine::participants::forbiddenbibs {

using dependencies::Dependencies;
using lib::log::errors::Result;

// From, to, both included.
using Interval = std::pair<std::int64_t, std::int64_t>;

// Returns the bibs a setting text forbids as sorted intervals, overlapping and adjacent ones merged.
std::vector<Interval> ParseForbiddenBibs(std::string_view text);

class ForbiddenBibs final : public dependencies::ListenerSettingChanged {
public:
    // Bibs Get lists at most; a larger set is refused there (its intervals stay readable).
    static constexpr std::int64_t kMaxListed = 1'000'000;

    // Reads the setting through settings; with a graph, listens for its changes. Both must outlive it.
    ForbiddenBibs(settings::Settings& settings, Dependencies* graph);
    ~ForbiddenBibs() override;
    ForbiddenBibs(const ForbiddenBibs&) = delete;
    ForbiddenBibs& operator=(const ForbiddenBibs&) = delete;

    // Returns whether the bib is forbidden.
    bool IsForbidden(std::int64_t bib);
    // Returns every forbidden bib in ascending order; "too many forbidden bibs to list" (-400) when
    // there are more than kMaxListed.
    Result<std::vector<std::int64_t>> Get();
    // Returns the forbidden bibs as sorted, merged intervals.
    std::vector<Interval> Intervals();
    // Sets to false the entries of the list (indexed by bib) whose bib is forbidden; entry 0 (no bib)
    // and bibs beyond the list stay as they are.
    void UnsetForbiddenBibs(std::vector<bool>& list);

    // Marks the set stale when the event-wide setting "FORBIDDENBIBS" changed; never fails.
    Result<void> OnSettingChanged(std::string_view name, std::int64_t foreignID) override;

private:
    void fillMap();

    settings::Settings& settings_;
    Dependencies* dependencies_;
    std::vector<Interval> items_;
    std::atomic<bool> isLoaded_{false};
    memdb::gen::locked::RwLock localMux_;  // guards items_
};

}  // namespace qelserver::events::engine::participants::forbiddenbibs
