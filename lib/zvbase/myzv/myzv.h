// myzv: the records of the portal's services for online events linked to an event. Statistic is one
// period of the usage figures the portal statistics service keeps for an online event.
//
//   auto list = eventmodel::record::ListFromJSON<myzv::Statistic>(body);   // Result<vector<Statistic>>
//   if (list && !list->empty() && (*list)[0].Month == 0) ...              // a whole year
#pragma once

#include <cstdint>

#include "eventmodel/record/record.h"

namespace lib::zvbase::myzv {

// Usage figures of one period (a year, a month or a day: Month and Day 0 when not given).
struct Statistic {
    std::int64_t EventID = 0;
    std::int64_t Year = 0;
    std::int64_t Month = 0;
    std::int64_t Day = 0;
    std::int64_t Registrations = 0;
    std::int64_t ListParticipants = 0;  // views of participant lists
    std::int64_t ListResults = 0;
    std::int64_t ListLive = 0;
    std::int64_t Certificates = 0;  // certificates fetched
    std::int64_t Complaints = 0;
    std::int64_t Visitors = 0;
    std::int64_t Hits = 0;
    std::int64_t HitsMobile = 0;
    std::int64_t Bytes = 0;  // traffic
};

const eventmodel::record::Table& JSONTable(const Statistic*);

}  // namespace lib::zvbase::myzv
