// agegroups: the age-group command group of one open event: the age-group definitions read, deleted
// and saved. Reads come from the in-memory table under the event's read lock the dispatcher holds;
// every change is one write job with the configuration flag set, so clients reload their copies.
//
//   agegroups::AgeGroups groups(engine, sync);                 // engine::Engine&, jobsync::Sync&
//   auto ids = groups.Save({m40, w40}, job);                   // Result<std::vector<std::int64_t>>
//   auto list = groups.Get(contestID, 1, "", false);           // set 1 of the contest
//   auto done = groups.Delete(0, 0, 0, job);                   // every age group
//
// Reassigning participants to their groups is a participant write (participantscmd).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "eventmodel/contest.h"
#include "qelserver/pkg/events/command/entities/entities.h"

namespace qelserver::events::command::agegroups {

using entities::IDs;
using entities::Refs;
using lib::log::errors::Result;
using lib::qelbase::job::QELJob;

class AgeGroups : public entities::Group {
public:
    using Group::Group;
    // Returns the groups of the contest and set (0: any) with that name ("" any) in table order; with
    // generatePerContest a copy of every shared group per contest whose dates differ.
    Result<Refs<eventmodel::AgeGroup>> Get(std::int64_t contest, std::int64_t set, std::string_view name,
                                           bool generatePerContest);
    // Deletes every group that matches id, contest and set (0 or less matches all: all three 0 delete
    // every group); a failure reads "could not delete one ore more age groups for filter ...".
    Result<void> Delete(std::int64_t id, std::int64_t contest, std::int64_t set, const QELJob& job);
    // Creates or changes the groups, all or none; returns their IDs in input order.
    Result<IDs> Save(const std::vector<eventmodel::AgeGroup>& items, const QELJob& job);
};

}  // namespace qelserver::events::command::agegroups
