// resultlistevent: a stored event for the tests and benchmarks of the first list after an open. n
// participants in three contests with names, clubs, nations, sexes and years of birth; a finish time
// for 19 of every 20 (one passing each at the timing point of result 1, "(RAWDATAZ)"); two rankings
// (1 by contest, 2 by contest and sex, both by the finish time); and the stored 9-column result list
// "Results" grouped by contest and sorted by rank 1. The participants go straight in through SQLite,
// the rest through the engine, and the file is closed: it opens as any stored event does.
//
//   enginetest::WriteResultListEvent(dir.File("results.qel"), 100'000);   // throws on failure
//   auto columns = enginetest::ResultListFields();                        // "Rank1P", "Bib", ...
//   QELJob list{.Category = 21, .SubCategory = 1, .Param = {enginetest::ResultListRequest(), "1"}};
#pragma once

#include <string>
#include <vector>

#include "eventmodel/list/list.h"

namespace qelserver::events::engine::enginetest {

// The name of the stored list (setting "List_Results").
inline constexpr const char* kResultListName = "Results";

// Returns the list's column expressions in column order.
std::vector<std::string> ResultListFields();
// Returns the list definition as stored.
eventmodel::list::List ResultListDefinition();
// Returns the request text of the list job (category 21) as the web server sends it for the stored
// list's JSON: every participant, the group column, "BIB", "ID" and the columns, as JSONOBJECT.
std::string ResultListRequest();
// Returns the request text of a list job of every participant with these columns, sort and groups,
// as JSONOBJECT.
std::string ListRequest(const std::vector<std::string>& columns, const std::vector<std::string>& sort,
                        const std::vector<std::string>& groups = {});
// Writes the event of n participants to path, which must not exist; throws std::runtime_error naming
// the step that failed.
void WriteResultListEvent(const std::string& path, int n);

}  // namespace qelserver::events::engine::enginetest
