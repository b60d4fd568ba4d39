// The common course of the nine age-graded functions: parameters left out from the right are read
// from their default fields, then each handle gets the edition's lookup.
#pragma once

#include "qelserver/pkg/events/engine/fields/functions/agegraded/agegraded.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"

namespace qelserver::events::engine::fields::functions::internal {

// Return per handle the edition's factor (distance; sex; age) as floats, its standard (distance; sex)
// as integers and its level (time; distance; sex; age) as decimals rounded half to even.
RListPtr AgeGradedFactors(const PartIDList& pids, const FuncParams& params, GetValueEnv* env, Fields* fields,
                          const agegraded::Edition& edition);
RListPtr AgeGradedOCs(const PartIDList& pids, const FuncParams& params, GetValueEnv* env, Fields* fields,
                      const agegraded::Edition& edition);
RListPtr AgeGradedLevels(const PartIDList& pids, const FuncParams& params, GetValueEnv* env, Fields* fields,
                         const agegraded::Edition& edition);

// Adds what "Contest.Length.Meters" and "Sex" read, with "Age" and with "Time.Decimal" as asked.
void AddAgeGradedDependency(Dependency& dep, Fields* fields, bool age, bool time);

// Returns the level as the raw value of a decimal: times 10000, rounded half to even; 0 beyond range.
std::int64_t LevelRaw(double level);

}  // namespace qelserver::events::engine::fields::functions::internal
