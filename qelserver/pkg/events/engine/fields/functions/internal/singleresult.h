// What the functions over one result share: the result IDs of the first parameter with their time
// records, and the fold of a constant ID into a result field.
#pragma once

#include <string>
#include <vector>

#include "qelserver/pkg/events/engine/fields/functions/internal/resultrange.h"

namespace qelserver::events::engine::fields::functions::internal {

// Participant i's result ID in ids[i] and its record in times[i].
struct SingleTimes {
    lists::IntListPtr ids;
    TimeRecords times;
};

// Returns every parameter evaluated with the first as result IDs, and the records (formatted texts
// with format) unless only the IDs are wanted.
SingleTimes ReadSingle(engine::results::Results& results, const PartIDList& pids, const FuncParams& params,
                       GetValueEnv* env, bool format, bool readTimes = true);

// Returns the registry's field of the name made of the constant first parameter (nameOf(n)), or null
// when that parameter is no constant.
FieldPtr FoldConstantID(Fields* fields, const std::vector<FieldPtr>& params, GetFieldEnv* env,
                        std::string (*nameOf)(std::int64_t n, int code), int code);

}  // namespace qelserver::events::engine::fields::functions::internal
