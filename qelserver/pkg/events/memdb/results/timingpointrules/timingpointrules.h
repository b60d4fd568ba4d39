// timingpointrules: the timing-point rules of an open event in memory, and the search for the rule
// that files an incoming passing.
//
// Rules are tried in OrderPos order, equal OrderPos by ID; the first whose criteria all hold wins. A
// criterion of 0 or the empty text holds for any passing; DecoderID compares with the passing's
// DeviceID under Unicode simple case folding, DecoderName takes no part. The rules follow the renames
// and deletions of their timing points (any letter case), rule by rule, through InsertChange and Delete.
//
//   TimingPointRules rules(db, aug);
//   auto id = rules.InsertChange(rule);                  // OrderPos 0: after the last rule
//   auto hit = rules.GetFirstMatchingRules(rawData);     // Result<Ref<TimingPointRule>>; empty: none
//   if (hit && *hit) rawData.TimingPoint = (*hit)->TimingPoint;
//   rules.OnTimingPointRenamed("Finish", "Goal");
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/timing.h"
#include "qelserver/pkg/events/memdb/entitytable/entitytable.h"

namespace qelserver::events::memdb::results::timingpointrules {

using entitytable::Ref;
using entitytable::Result;
using eventmodel::TimingPointRule;

// A stored rule with its DecoderID folded once, for the search that runs per passing.
struct StoredRule : TimingPointRule {
    std::string foldedDecoderID;
};

class TimingPointRules : public entitytable::ListTable<StoredRule> {
public:
    // A table that is not loaded; no file access.
    TimingPointRules(database::Connection& db, const gen::LogAugmentor& aug,
                     const gen::locked::Clock& clock = gen::locked::CoarseClock());

    // Returns all rules in the order they are tried.
    Result<std::vector<Ref<TimingPointRule>>> Get();

    // Returns the rule with that ID; missing: "timing point rule <id> not found" with -404.
    Result<Ref<TimingPointRule>> GetByID(std::int64_t id);

    // Saves the rule (ID 0: a new one) in the file, then in memory; OrderPos 0 or below becomes the
    // highest stored OrderPos (at least 0) plus 100. Returns the rule's ID; file errors unchanged.
    Result<std::int64_t> InsertChange(const TimingPointRule& rule);

    // Returns the first rule in order that matches the passing, or an empty Ref when none does; an
    // error only when the rules cannot be loaded.
    Result<Ref<TimingPointRule>> GetFirstMatchingRules(const eventmodel::RawData& rd);

    // Listeners: the rules of the timing point (its name in any letter case) take the new name / are
    // deleted, one by one; the first error stops and is returned, the rules handled before stay changed.
    Result<void> OnTimingPointRenamed(std::string_view oldName, std::string_view newName);
    Result<void> OnTimingPointDeleted(std::string_view name);

    // Delete (-400 for a missing ID, nothing written) and the list operations come from ListTable.
};

}  // namespace qelserver::events::memdb::results::timingpointrules
