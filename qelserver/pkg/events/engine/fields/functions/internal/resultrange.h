// The frame of the functions over a range of results: the parameter forms, one look-up of the range's
// result IDs and one of their times per call, the per-participant test of the range, the best-of
// window, and the template that runs a member's reduction over it.
//
//   struct Avg {
//     static constexpr RangeParams kParams = RangeParams::kRange;
//     static constexpr bool kFormat = false;
//     using List = lists::VariantList;
//     static void Put(Variant& out, const RangeRow& row);
//   };
//   PartReader reader(*results);
//   return EvalRange<Avg>(reader, pids, params, env);
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"
#include "qelserver/pkg/events/engine/results/results.h"

namespace qelserver::events::engine::fields::functions::internal {

using engine::results::TimeRecords;
using eventmodel::decimal::Decimal;

// What the range functions read of the results part; a counting stand-in in tests.
class ResultsReader {
public:
    virtual ~ResultsReader() = default;
    // Returns the stored result IDs from..to ascending, 0 first when from <= 0.
    virtual lib::log::errors::Result<std::vector<std::int64_t>> IDsFromTo(std::int64_t from, std::int64_t to) = 0;
    // Returns per ID the records of all participants (formatted texts with format).
    virtual std::vector<TimeRecords> TimesExt(const PartIDList& pids, const std::vector<std::int64_t>& ids, bool format,
                                              GetValueEnv* env) = 0;
    // Returns the record of participant i in ids[i] (formatted texts with format).
    virtual TimeRecords Times(const PartIDList& pids, const std::vector<std::int64_t>& ids, bool format,
                              GetValueEnv* env) = 0;
    // Returns per list of IDs the record of participant i in list[i].
    virtual std::vector<TimeRecords> TimesExt2(const PartIDList& pids,
                                               const std::vector<std::vector<std::int64_t>>& ids, bool format,
                                               GetValueEnv* env) = 0;
    // Returns one definition name per ID (empty for a negative or unknown one).
    virtual lists::StringListPtr Names(const lists::IntList& ids) = 0;
    // Returns the event's log augmentor.
    virtual const memdb::gen::LogAugmentor& Log() const = 0;
};

// The reader over the engine's results part.
class PartReader final : public ResultsReader {
public:
    explicit PartReader(engine::results::Results& results) : results_(results) {}
    lib::log::errors::Result<std::vector<std::int64_t>> IDsFromTo(std::int64_t from, std::int64_t to) override;
    std::vector<TimeRecords> TimesExt(const PartIDList& pids, const std::vector<std::int64_t>& ids, bool format,
                                      GetValueEnv* env) override;
    TimeRecords Times(const PartIDList& pids, const std::vector<std::int64_t>& ids, bool format,
                      GetValueEnv* env) override;
    std::vector<TimeRecords> TimesExt2(const PartIDList& pids, const std::vector<std::vector<std::int64_t>>& ids,
                                       bool format, GetValueEnv* env) override;
    lists::StringListPtr Names(const lists::IntList& ids) override;
    const memdb::gen::LogAugmentor& Log() const override;

private:
    engine::results::Results& results_;
};

// Return parameter k of the evaluated args as n integers, decimals or booleans (0 where missing).
lists::IntListPtr IntsOf(const std::vector<RListPtr>& args, std::size_t k, std::size_t n);
lists::DecimalListPtr DecimalsOf(const std::vector<RListPtr>& args, std::size_t k, std::size_t n);
lists::BoolListPtr BoolsOf(const std::vector<RListPtr>& args, std::size_t k, std::size_t n);
// Returns parameter k of the evaluated args as n texts, or null when the call has no such parameter.
lists::StringListPtr TextsOf(const std::vector<RListPtr>& args, std::size_t k, std::size_t n);

// Which parameter forms a member takes.
enum class RangeParams : std::uint8_t {
    kRange,     // from; to [; start; end [; descending]]
    kRangeNth,  // as kRange, and from; to; -; -; -; n from six parameters on
    kBounds,    // from; to; lower; upper
    kLimit,     // from; to; limit
};

// The form of one call, by the number of parameters.
enum class RangeForm : std::uint8_t { kEmpty, kPlain, kBest, kNth, kBounds, kLimit };

// Returns the form of a call of a member taking params with count parameters.
RangeForm FormOf(RangeParams params, std::size_t count);

// One time of a participant that counts: the record and its result's ID.
struct Candidate {
    const engine::times::Time* time;
    std::int64_t id;
};

// What a member reduces for one participant.
struct RangeRow {
    // Plain form: the counting results with a time by ascending ID; best-of: the window, best first.
    std::span<const Candidate> candidates;
    // Whether any result of the range counts for the participant (with a time or not).
    bool anyCounts = false;
    // The bounds of the If members (inclusive); the limit of "DMaxMin" in upper.
    Decimal lower, upper;
};

// What one call read: its form, its parameters per participant, the range and its times.
struct RangeCall {
    RangeForm form = RangeForm::kEmpty;
    std::vector<RListPtr> args;
    lists::IntListPtr from, to, start, end, nth;
    lists::BoolListPtr descending;
    lists::DecimalListPtr lower, upper;
    std::vector<std::int64_t> ids;   // ascending
    std::vector<TimeRecords> times;  // times[k][i]: participant i in ids[k]

    // Returns whether result k counts for participant i.
    bool Counts(std::size_t k, std::size_t i) const { return from->Values()[i] <= ids[k] && ids[k] <= to->Values()[i]; }
};

// Returns whether a first or last member reads the results of a call of this form one at a time.
constexpr bool Walks(RangeForm form) { return form == RangeForm::kPlain || form == RangeForm::kNth; }

// Returns the call's form and, unless it is kEmpty, every parameter evaluated, the range's IDs (the
// union of all participants' ranges) and their times, except for a form that walk says is walked.
RangeCall ReadRange(ResultsReader& reader, const PartIDList& pids, const FuncParams& params, GetValueEnv* env,
                    RangeParams kinds, bool format, bool walk = false);

// Returns participant i's row, its candidates kept in buf.
RangeRow RowOf(const RangeCall& call, std::size_t i, std::vector<Candidate>& buf);

// Returns a member's values: P::Put(value of participant i, its row) for each participant, or empty
// values (texts for text lists) when the call has too few parameters.
template <class P>
RListPtr EvalRange(ResultsReader& reader, const PartIDList& pids, const FuncParams& params, GetValueEnv* env) {
    const std::int64_t n = RowCount(pids);
    RangeCall call = ReadRange(reader, pids, params, env, P::kParams, P::kFormat);
    if (call.form == RangeForm::kEmpty) {
        if constexpr (std::is_same_v<typename P::List, lists::StringList>) return lists::NewStringList(n);
        return lists::NewVariantList(n);
    }
    auto out = P::List::New(n);
    auto& values = out->Values();
    std::vector<Candidate> buf;
    buf.reserve(call.ids.size());
    for (std::size_t i = 0; i < pids.size(); ++i) P::Put(values[i], RowOf(call, i, buf));
    return out;
}

// Returns the smallest possible from and the greatest possible to of a call's first two parameters
// (0 for an empty set), or none when either set is open.
std::optional<std::pair<std::int64_t, std::int64_t>> PossibleRange(const std::vector<FieldPtr>& params);

// Adds the entities of all results with the inter-record flag and marks the record as holding them.
void AddAllResults(Dependency& dep, engine::results::Results& results);

// Returns EvalRange over the results part; empty values without one.
template <class P>
RListPtr EvalRangeOf(engine::results::Results* results, const PartIDList& pids, const FuncParams& params,
                     GetValueEnv* env) {
    if (!results) return lists::NewVariantList(RowCount(pids));
    PartReader reader(*results);
    return EvalRange<P>(reader, pids, params, env);
}

}  // namespace qelserver::events::engine::fields::functions::internal
