// The common course of the built-in functions: pre-filled results, literal parameters, selective
// evaluation of a parameter for some rows of the handle list, and folding through evaluation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "eventmodel/variant/lists/lists.h"
#include "qelserver/pkg/events/engine/fields/functions/functions.h"
#include "qelserver/pkg/events/engine/fields/valuefields/valuefields.h"

namespace qelserver::events::engine::fields::functions::internal {

namespace lists = eventmodel::variant::lists;

// Returns the number of rows of a result for pids.
inline std::int64_t RowCount(const PartIDList& pids) { return static_cast<std::int64_t>(pids.size()); }

// Returns the literal value field behind f, or null.
const valuefields::Field* LiteralOf(const FieldPtr& f);

// Returns whether v is the empty value or the empty text.
bool EmptyOrEmptyText(const Variant& v);

// Some rows of a handle list: their places in the full list and their handles, in list order.
struct Rows {
    std::vector<std::uint32_t> at;
    PartIDList pids;

    void Reserve(std::size_t n) {
        at.reserve(n);
        pids.reserve(n);
    }
    void Add(std::size_t row, PartID pid) {
        at.push_back(static_cast<std::uint32_t>(row));
        pids.push_back(pid);
    }
    bool Empty() const noexcept { return at.empty(); }
    std::size_t Size() const noexcept { return at.size(); }
    // Returns every row of pids.
    static Rows All(const PartIDList& pids);
};

// Returns the parameter k of the call evaluated for the rows' handles (one value per row), or null
// when the call has no such parameter.
RListPtr EvalRows(const FuncParams& params, std::size_t k, const Rows& rows, GetValueEnv* env);

// Writes values item j into out[rows.at[j]].
void Scatter(lists::RList& values, const Rows& rows, std::vector<Variant>& out);

// Evaluates parameter k for the rows and scatters the values into out; nothing when rows is empty.
void EvalInto(const FuncParams& params, std::size_t k, const Rows& rows, GetValueEnv* env, std::vector<Variant>& out);

// Appends every item of l to out.
void AppendItems(std::vector<Variant>& out, const lists::RList& l);

// Returns the literal of fn evaluated once with the literal parameters (what evaluation gives).
FieldPtr FoldByEvaluation(const Function& fn, const std::vector<FieldPtr>& literals);

// Returns the fold of a one-parameter function: its evaluation when params[0] is a literal, else null.
FieldPtr FoldFirstLiteral(const Function& fn, const std::vector<FieldPtr>& params);

// Returns the fold of a call whose first k parameters decide: their evaluation when all k are
// literals, else null.
FieldPtr FoldFirstLiterals(const Function& fn, const std::vector<FieldPtr>& params, std::size_t k);

}  // namespace qelserver::events::engine::fields::functions::internal
