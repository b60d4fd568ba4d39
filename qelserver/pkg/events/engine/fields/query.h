// query.h: a query over the participants of an event: all handles, kept by a filter, sorted by keys,
// repeated by a multiplier and cut to a range of rows.
//
// Sort keys are evaluated once for the whole list (MultiEvalArraySimple); integer and decimal keys
// compare as numbers, texts by the event's collator (modes 0 and 1: letter case ignored) or byte by
// byte (modes 2 and 3); rows equal in every key go by handle. The multiplier repeats each record n
// times in a row (n below 1 removes it) and numbers the copies; limitTo applies before limitFrom.
//
//   Query q = GetQuery(registry, filter, {contest, lastname}, {SortMode::kAscending}, nullptr, 1, 10, env);
//   for (PartID pid : q.ResultArray()) ...;   // the first ten of the filtered, sorted handles
//
// A caller that needs the sort values as well (a ranking stores them) asks the query to keep them
// rather than evaluating the sort fields a second time:
//   Query q = GetQuery(registry, filter, {time}, {}, nullptr, 0, 0, env, true);
//   Variant t = q.SortValues()[0]->Item(q.SortRows()[i]);   // the time of result row i
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qelserver/pkg/events/engine/fields/field.h"
#include "qelserver/pkg/events/engine/fields/fields.h"

namespace qelserver::events::engine::fields {

// The order of one sort key; the numbers are stored in lists and settings.
enum class SortMode : int {
    kAscending = 0,  // texts by the collator, letter case ignored
    kDescending = 1,
    kAscendingExact = 2,  // texts equal only when identical, ordered byte by byte
    kDescendingExact = 3,
};

class Query {
public:
    // Returns the result rows.
    const PartIDList& ResultArray() const noexcept { return pids_; }
    // Returns the number of result rows.
    std::size_t ResultSize() const noexcept { return pids_.size(); }
    // Returns the handle of row i (from 0; the caller stays below ResultSize).
    PartID ResultIndex(std::size_t i) const noexcept { return pids_[i]; }
    // Returns the copy number (1 to n) of each result row within its record; none without multiplier.
    const std::optional<std::vector<std::int64_t>>& MultiplierFieldArray() const noexcept { return multiplierNs_; }
    // Returns, when the query kept them, one value list per sort field (the values it sorted by, empty
    // values where the field gave none); otherwise, and for a query without rows, nothing.
    const std::vector<RListPtr>& SortValues() const noexcept { return sortValues_; }
    // Returns, beside SortValues, the row of each result row in the sort value lists.
    const std::vector<std::uint32_t>& SortRows() const noexcept { return sortRows_; }

private:
    friend Query GetQuery(Fields&, FieldPtr, std::vector<FieldPtr>, std::vector<SortMode>, FieldPtr, std::int64_t,
                          std::int64_t, GetValueEnv*, bool);
    Query() = default;
    void execute(Fields& fields, GetValueEnv* env);
    void sort(Fields& fields, GetValueEnv* env);
    void multiply(GetValueEnv* env);
    void applyLimits();

    FieldPtr filter_;
    std::vector<FieldPtr> sort_;
    std::vector<SortMode> sortMode_;
    FieldPtr multiplier_;
    std::int64_t limitFrom_ = 0;
    std::int64_t limitTo_ = 0;
    std::string selector_;
    std::int64_t autoRankID_ = 0;
    std::optional<std::vector<std::int64_t>> multiplierNs_;
    PartIDList pids_;
    bool keepSortValues_ = false;
    std::vector<RListPtr> sortValues_;
    std::vector<std::uint32_t> sortRows_;
};

// Returns the executed query over all handles of the registry's event. filter and multiplier may be
// null; missing sort modes count as kAscending; limitFrom is the first row kept counted from 1 (0 or 1
// from the start), limitTo the last (0 to the end). The query takes the selector and auto-rank ID of
// env (a fresh context when env is null).
Query GetQuery(Fields& fields, FieldPtr filter, std::vector<FieldPtr> sort, std::vector<SortMode> sortMode,
               FieldPtr multiplier, std::int64_t limitFrom, std::int64_t limitTo, GetValueEnv* env);
// Returns the same query; with keepSortValues it also keeps the values it sorted by (SortValues and
// SortRows), evaluated once for sorting and reading.
Query GetQuery(Fields& fields, FieldPtr filter, std::vector<FieldPtr> sort, std::vector<SortMode> sortMode,
               FieldPtr multiplier, std::int64_t limitFrom, std::int64_t limitTo, GetValueEnv* env,
               bool keepSortValues);

}  // namespace qelserver::events::engine::fields
