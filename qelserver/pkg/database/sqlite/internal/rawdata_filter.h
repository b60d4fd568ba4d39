// What the raw-data options put into a statement on the table rawdata: the conditions of a SELECT or
// DELETE, the ORDER BY terms of a load, and the two fixed maps (status-flag tests, sort columns).
//
//   auto b = Builder::Select(kRawDataColumns).From("rawdata");
//   ApplyRawDataColumnFilterSelect(b, opts);
//   auto order = RawDataSortTerms(opts);         // "[Time] DESC, [ID] DESC"
//   if (!order) return ...;
//   b.OrderBy(*order);
//
// Only this package's table code includes this file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lib/log/errors/errors.h"
#include "qelserver/pkg/database/dbmodel/dbmodel.h"
#include "qelserver/pkg/database/sqlite/builder.h"

namespace qelserver::database::sqlite::internal {

// Returns the condition text of a status-flag test, or an empty text for a value without one.
std::string_view RawDataStatusFlagCondition(dbmodel::RawDataStatusFlagFilter filter);
// Returns the column a sort order sorts by, or an empty text for a value outside the 27 orders.
std::string_view RawDataSortColumn(dbmodel::RawDataSortOrder order);

// Adds the conditions of the set criteria to a SELECT. An empty ID/PID/loop/channel list restricts
// nothing; an empty list of any other kind matches no row. No criterion set adds no WHERE.
void ApplyRawDataColumnFilterSelect(Builder& b, const dbmodel::RawDataOptions& o);

// Adds the same conditions to a DELETE, but every empty list matches no row. Returns an error, and
// adds nothing, when no criterion is set: a delete without one would empty the table.
lib::log::errors::Result<void> ApplyRawDataColumnFilterDelete(Builder& b, const dbmodel::RawDataOptions& o);

// Returns the ORDER BY terms of a load: the sort column when SortOrderFilter is set, then ID, both in
// the asked direction. Fails for a sort order outside the 27 orders.
lib::log::errors::Result<std::string> RawDataSortTerms(const dbmodel::RawDataOptions& o);

}  // namespace qelserver::database::sqlite::internal
