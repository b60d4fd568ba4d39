// aggregates: the functions of the expression language that read participants' result times.
//
// Single results: "T" (with a sub-field after the call: "T(5).Text"), "TR", "TText", "TInfo", "TName"
// and the value-table look-up "Table". Each reads the result ID (or the keys) as a parameter per
// participant; a constant ID makes "T" and "TR" fold into the result fields ("T5", "Time5.Exists").
//
// Result ranges: "TAvg(from; to [; start; end [; descending]])" and its kin reduce each participant's
// times in the results from..to (its own range; one look-up of the union serves all); with a window
// they reduce the start-th to end-th best times only. "TCountIf", "TMaxIf" and "TMinIf" take bounds,
// "DMaxMin" a limit. Every member returns one value per participant and never an error: too few
// parameters give empty values, no time the member's empty value (0 for counts and some sums).
//
// Picks over a range ("TFirst", "TMaxID", ...) return one result's time, rounded time, ID, name or
// text. Explicit lists ("TTMin(3; 7; 12)") take one result ID per parameter.
//
// Every type has its own source named after it (tavg.cpp, dmaxmin.cpp, ...); the range members share
// the frame of internal/resultrange.h, the picks the rules of internal/picks.h, the lists the frame
// of internal/resultlist.h.
//
//   for (FunctionPtr f : NewAggregates(refs)) table.emplace(ToUpper(f->GetName()), f);
//   registry.GetField("TAvg(1;50;1;3)", nullptr)->GetValueMulti(pids, env);   // the 3 best, averaged
//   registry.GetField("T([Contest]).Text", nullptr);                          // per participant
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "qelserver/pkg/events/engine/fields/functions/builtins.h"

namespace qelserver::events::engine::results {
class Results;
}
namespace qelserver::events::engine::table {
class Table;
}

namespace qelserver::events::engine::fields::functions {

namespace lists = eventmodel::variant::lists;

// ---- single results ----

// What "T" and its sub-fields give (the codes of the result fields' sub-fields).
enum class TimeSubField : std::int8_t {
  kNone = 0,
  kExists = 3,
  kTimeSet = 4,
  kText = 5,
  kRounded = 6,
  kDecimal = 7,
  kInfo = 8,
  kName = 9,
  kOverwritten = 10,
};

// The shape of the functions over one result: the result ID is the first parameter; the calculators
// of the IDs it can take are what the call reads.
class SingleResultFunction : public Builtin {
 public:
  // Adds the calculators of the first parameter's possible IDs, or of all results when it has none.
  void AddDependency(Dependency& dep, const std::vector<FieldPtr>& params) const override;

 protected:
  SingleResultFunction(std::string_view name, engine::results::Results* results) : Builtin(name), results_(results) {}
  engine::results::Results* results_;
};

// T(id): the exact time; T(id).Exists, .TimeSet (above 0), .Text, .Rounded, .Decimal, .Info, .Name,
// .Overwritten by the sub-field.
class FuncT final : public SingleResultFunction, public FuncWithSimplify, public FuncWithSubField {
 public:
  // "Overwritten" reads the overwrite values the results part holds.
  FuncT(Fields* fields, engine::results::Results* results, TimeSubField sub = TimeSubField::kNone);
  RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;
  // Returns the result field of a constant ID ("T5", "Time5.Exists"), else null.
  FieldPtr Simplify(const std::vector<FieldPtr>& params, GetFieldEnv* env) const override;
  // Returns the function of the sub-field after the call's last ")" and the call without it.
  SubField ParseSubfield(std::string_view text) const override;
  // Returns the sub-field read.
  TimeSubField Sub() const noexcept { return sub_; }

 private:
  Fields* fields_;
  TimeSubField sub_;
  // The functions of the sub-fields, owned by the one without (the parser keeps them through it).
  std::array<std::unique_ptr<const FuncT>, 11> subs_;
};

// TR(id): the rounded time.
class FuncTR final : public SingleResultFunction, public FuncWithSimplify {
 public:
  FuncTR(Fields* fields, engine::results::Results* results) : SingleResultFunction("TR", results), fields_(fields) {}
  RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;
  // Returns the result field "TR<n>" of a constant ID, else null.
  FieldPtr Simplify(const std::vector<FieldPtr>& params, GetFieldEnv* env) const override;

 private:
  Fields* fields_;
};

// TText(id): the time in the result's time format (texts, also without parameters).
class FuncTText final : public SingleResultFunction {
 public:
  explicit FuncTText(engine::results::Results* results) : SingleResultFunction("TText", results) {}
  RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;
};

// TInfo(id): the time's info text.
class FuncTInfo final : public SingleResultFunction {
 public:
  explicit FuncTInfo(engine::results::Results* results) : SingleResultFunction("TInfo", results) {}
  RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;
};

// TName(id): the name of the stored result definition; empty text for none.
class FuncTName final : public Builtin {
 public:
  explicit FuncTName(engine::results::Results* results) : Builtin("TName"), results_(results) {}
  // Adds the result definitions as a whole.
  void AddDependency(Dependency& dep, const std::vector<FieldPtr>& params) const override;
  RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;

 private:
  engine::results::Results* results_;
};

// Table(k1 [; k2 [; k3 [; k4]]]): the value-table value of the keys (an empty key is "0"); the
// integer 0 without a matching row.
class FuncTable final : public Builtin {
 public:
  explicit FuncTable(engine::table::Table* table) : Builtin("Table"), table_(table) {}
  // Adds the value table.
  void AddDependency(Dependency& dep, const std::vector<FieldPtr>& params) const override;
  RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;

 private:
  engine::table::Table* table_;
};

// ---- result ranges ----

// The shape of the functions over a range of results: from and to are the first two parameters.
class ResultRangeFunction : public Builtin {
 public:
  // Adds the calculators of the results between the smallest possible from and the greatest possible
  // to, or of all results when either is open.
  void AddDependency(Dependency& dep, const std::vector<FieldPtr>& params) const override;

 protected:
  ResultRangeFunction(std::string_view name, engine::results::Results* results) : Builtin(name), results_(results) {}
  engine::results::Results* results_;
};

#define ZV_RANGE_FUNCTION(Type, name)                                                                         \
  class Type final : public ResultRangeFunction {                                                            \
   public:                                                                                                  \
    explicit Type(engine::results::Results* results) : ResultRangeFunction(name, results) {}                 \
    RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override; \
  }

// TAvg / TRAvg: the average of the exact / rounded times, cut toward zero to 0.0001 s.
ZV_RANGE_FUNCTION(FuncTAvg, "TAvg");
ZV_RANGE_FUNCTION(FuncTRAvg, "TRAvg");
// TSum / TRSum: the sum; 0 when results count but hold no time, empty when none counts.
ZV_RANGE_FUNCTION(FuncTSum, "TSum");
ZV_RANGE_FUNCTION(FuncTRSum, "TRSum");
// TMax / TMin: the greatest / smallest time; TRMax / TRMin: the rounded time of that record.
ZV_RANGE_FUNCTION(FuncTMax, "TMax");
ZV_RANGE_FUNCTION(FuncTRMax, "TRMax");
ZV_RANGE_FUNCTION(FuncTMin, "TMin");
ZV_RANGE_FUNCTION(FuncTRMin, "TRMin");
// TCount: how many times (integers).
ZV_RANGE_FUNCTION(FuncTCount, "TCount");
// TCountIf / TMaxIf / TMinIf(from; to; lower; upper): over the times within the bounds (inclusive).
ZV_RANGE_FUNCTION(FuncTCountIf, "TCountIf");
ZV_RANGE_FUNCTION(FuncTMaxIf, "TMaxIf");
ZV_RANGE_FUNCTION(FuncTMinIf, "TMinIf");

// The picks of a range: the lowest (First) or highest (Last) result ID with a time, or the n-th from
// six parameters on (from; to; -; -; -; n); in the window the smallest or greatest ID. They return
// the exact time, the rounded one (TR...), the result ID, its name or the time's text.
ZV_RANGE_FUNCTION(FuncTFirst, "TFirst");
ZV_RANGE_FUNCTION(FuncTFirstID, "TFirstID");
ZV_RANGE_FUNCTION(FuncTFirstName, "TFirstName");
ZV_RANGE_FUNCTION(FuncTFirstText, "TFirstText");
ZV_RANGE_FUNCTION(FuncTLast, "TLast");
ZV_RANGE_FUNCTION(FuncTLastID, "TLastID");
ZV_RANGE_FUNCTION(FuncTLastName, "TLastName");
ZV_RANGE_FUNCTION(FuncTLastText, "TLastText");
ZV_RANGE_FUNCTION(FuncTRFirst, "TRFirst");
ZV_RANGE_FUNCTION(FuncTRLast, "TRLast");
// The result of the greatest / smallest time (the lowest ID among equal): its ID, name or text.
ZV_RANGE_FUNCTION(FuncTMaxID, "TMaxID");
ZV_RANGE_FUNCTION(FuncTMaxName, "TMaxName");
ZV_RANGE_FUNCTION(FuncTMaxText, "TMaxText");
ZV_RANGE_FUNCTION(FuncTMinID, "TMinID");
ZV_RANGE_FUNCTION(FuncTMinName, "TMinName");
ZV_RANGE_FUNCTION(FuncTMinText, "TMinText");
// TMaxIfID / TMinIfID(from; to; lower; upper): the ID of that result among the times within bounds.
ZV_RANGE_FUNCTION(FuncTMaxIfID, "TMaxIfID");
ZV_RANGE_FUNCTION(FuncTMinIfID, "TMinIfID");

#undef ZV_RANGE_FUNCTION

// DMaxMin(from; to; limit): the greatest time strictly below the limit.
class FuncTMaxMin final : public ResultRangeFunction {
 public:
  FuncTMaxMin(Fields* fields, engine::results::Results* results)
      : ResultRangeFunction("DMaxMin", results), fields_(fields) {}
  // Adds what "DecimalTime<n>" reads for each stored result n of the possible range (and T0 in it).
  void AddDependency(Dependency& dep, const std::vector<FieldPtr>& params) const override;
  RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;

 private:
  Fields* fields_;
};

// ---- explicit result lists ----

// The shape of the functions whose every parameter names one result.
class ResultListFunction : public Builtin {
 public:
  // Adds the calculators of each parameter's possible IDs, up to the first parameter whose IDs are
  // open: then all results.
  void AddDependency(Dependency& dep, const std::vector<FieldPtr>& params) const override;

 protected:
  ResultListFunction(std::string_view name, engine::results::Results* results) : Builtin(name), results_(results) {}
  engine::results::Results* results_;
};

#define ZV_LIST_FUNCTION(Type, name)                                                                          \
  class Type final : public ResultListFunction {                                                             \
   public:                                                                                                  \
    explicit Type(engine::results::Results* results) : ResultListFunction(name, results) {}                  \
    RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override; \
  }

// TTAvg / TTRAvg, TTSum / TTRSum (decimals, 0 without a time), TTCount over the records present.
ZV_LIST_FUNCTION(FuncTTAvg, "TTAvg");
ZV_LIST_FUNCTION(FuncTTRAvg, "TTRAvg");
ZV_LIST_FUNCTION(FuncTTSum, "TTSum");
ZV_LIST_FUNCTION(FuncTTRSum, "TTRSum");
ZV_LIST_FUNCTION(FuncTTCount, "TTCount");
// The first / last parameter with a record, and the greatest / smallest exact time (the earliest
// parameter among equal): its time, rounded time (TTR...), result ID, position, result name or text.
ZV_LIST_FUNCTION(FuncTTFirst, "TTFirst");
ZV_LIST_FUNCTION(FuncTTRFirst, "TTRFirst");
ZV_LIST_FUNCTION(FuncTTFirstID, "TTFirstID");
ZV_LIST_FUNCTION(FuncTTFirstIndex, "TTFirstIndex");
ZV_LIST_FUNCTION(FuncTTFirstName, "TTFirstName");
ZV_LIST_FUNCTION(FuncTTFirstText, "TTFirstText");
ZV_LIST_FUNCTION(FuncTTLast, "TTLast");
ZV_LIST_FUNCTION(FuncTTRLast, "TTRLast");
ZV_LIST_FUNCTION(FuncTTLastID, "TTLastID");
ZV_LIST_FUNCTION(FuncTTLastIndex, "TTLastIndex");
ZV_LIST_FUNCTION(FuncTTLastName, "TTLastName");
ZV_LIST_FUNCTION(FuncTTLastText, "TTLastText");
ZV_LIST_FUNCTION(FuncTTMax, "TTMax");
ZV_LIST_FUNCTION(FuncTTRMax, "TTRMax");
ZV_LIST_FUNCTION(FuncTTMaxID, "TTMaxID");
ZV_LIST_FUNCTION(FuncTTMaxIndex, "TTMaxIndex");
ZV_LIST_FUNCTION(FuncTTMaxName, "TTMaxName");
ZV_LIST_FUNCTION(FuncTTMaxText, "TTMaxText");
ZV_LIST_FUNCTION(FuncTTMin, "TTMin");
ZV_LIST_FUNCTION(FuncTTRMin, "TTRMin");
ZV_LIST_FUNCTION(FuncTTMinID, "TTMinID");
ZV_LIST_FUNCTION(FuncTTMinIndex, "TTMinIndex");
ZV_LIST_FUNCTION(FuncTTMinName, "TTMinName");
ZV_LIST_FUNCTION(FuncTTMinText, "TTMinText");

#undef ZV_LIST_FUNCTION

// ---- ranks ----

// The shape of "Rank" and "RankP": the ranking ID is the first parameter, per participant.
class RankFunction : public Builtin, public FuncWithSimplify {
 public:
  // Adds the rankings of the first parameter's possible IDs (all rankings when they are open) and the
  // inter-record flag.
  void AddDependency(Dependency& dep, const std::vector<FieldPtr>& params) const override;
  // Returns the ranking field of a constant ID ("Rank5", "Rank5.P"), else null.
  FieldPtr Simplify(const std::vector<FieldPtr>& params, GetFieldEnv* env) const override;

 protected:
  RankFunction(std::string_view name, Fields* fields, const RankingReader* rankings)
      : Builtin(name), fields_(fields), rankings_(rankings) {}
  // Returns the ranks (-1 unranked, empty without the ranking), or null without parameters.
  lists::VariantListPtr ranks(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const;

  Fields* fields_;
  const RankingReader* rankings_;
};

// Rank(id): the participant's rank in the ranking, -1 when it does not rank the participant.
class FuncRank final : public RankFunction {
 public:
  FuncRank(Fields* fields, const RankingReader* rankings) : RankFunction("Rank", fields, rankings) {}
  RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;
};

// RankP(id): the rank with a point ("3."); the empty text for no rank above 0.
class FuncRankP final : public RankFunction {
 public:
  FuncRankP(Fields* fields, const RankingReader* rankings) : RankFunction("RankP", fields, rankings) {}
  RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;
};

// Returns one object of each function above over the event parts of refs (results, value table,
// rankings, registry); a missing part makes the functions reading it give empty values.
std::vector<FunctionPtr> NewAggregates(const BuiltinRefs& refs);

}  // namespace qelserver::events::engine::fields::functions
