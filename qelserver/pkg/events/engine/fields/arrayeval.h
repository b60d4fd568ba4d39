// arrayeval.h: several fields evaluated for the same handle list, one column per field, each column a
// task on the process-wide bounded pool.
//
// MultiEvalArraySimple takes parsed fields (query sorting, rankings, team scores); MultiEvalArray takes
// column texts (lists, exports, searches) and also fills the position columns ("POSITION", "POSITION"n),
// whose numbers depend on the columns to their left, and expands the copy-number template "{n}" of
// multiplied queries. Each task works on a copy of the caller's context; a column whose task crashes
// becomes a list of empty values and the other columns are complete.
//
//   std::vector<RListPtr> keys = MultiEvalArraySimple(registry, pids, sortFields, env);
//   std::vector<std::string> columns{"[Contest]", "[Lastname]", "Position1"};
//   std::vector<RListPtr> table = MultiEvalArray(registry, pids, columns, {}, env);   // 3 columns
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "qelserver/pkg/events/engine/fields/field.h"
#include "qelserver/pkg/events/engine/fields/fields.h"

namespace qelserver::events::engine::fields {

// Returns one value list per field, in field order, each with one value per handle. A single field is
// evaluated in the calling task with env itself; more run one task each on copies of env.
std::vector<RListPtr> MultiEvalArraySimple(const Fields& fields, const PartIDList& pids,
                                           std::span<const FieldPtr> fieldList, GetValueEnv* env);

// Returns one value list per column text, in column order, each with one value per handle. copyNumbers
// is empty (none), one number (every record repeated that often in a row) or one number per handle.
// Position columns are evaluated last, in the calling task, and leave their position table in
// env->PositionXList (a fresh context is used when env is null).
std::vector<RListPtr> MultiEvalArray(Fields& fields, const PartIDList& pids, std::span<const std::string> columns,
                                     std::span<const std::int64_t> copyNumbers, GetValueEnv* env);

// Returns the position of each handle (at its first row): the row number counted from 1, restarting
// whenever one of the first n columns changes from the row before. A column without values yet (null)
// counts as changed on every row; fewer columns than n give an empty table.
std::unordered_map<PartID, std::int64_t> GetPositionXList(const PartIDList& pids, int n,
                                                          std::span<const RListPtr> columns);

}  // namespace qelserver::events::engine::fields
