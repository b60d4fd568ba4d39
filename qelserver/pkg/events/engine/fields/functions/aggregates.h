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

#define ZV_RANGE_FUNCTION(Type, name)                                                                              \
    class Type final : public ResultRangeFunction {                                                                \
    public:                                                                                                        \
        explicit Type(engine::results::Results* results) : ResultRangeFunction(name, results) {}                   \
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

#define ZV_LIST_FUNCTION(Type, name)                                                                               \
    class Type final : public ResultListFunction {                                                                 \
    public:                                                                                                        \
        explicit Type(engine::results::Results* results) : ResultListFunction(name, results) {}                    \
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

// ---- gap times ----

// Which participant of the group a gap is measured against.
enum class GapTo : std::uint8_t { kTop, kPrev, kNext, kLast };

// GapTimeTop / GapTimePrev / GapTimeNext / GapTimeLast(result; ranking [; fixed [; format [; prefix]]]):
// the participant's rounded time in the result minus that of the participant at the first, previous,
// next or last position of its group in the ranking (-1: the context's automatic ranking), written in
// the format ("+HH:MM:ss,kk"), the prefix in front of a written gap. The participant compared with
// itself gets the fixed text ("-"): under Top and Last only with a time, under Prev every rank 1 and
// under Next every rank equal to the group's size, time or not. Empty texts where a time, the
// ranking or the group is missing; empty values with fewer than two parameters.
class GapTimeFunction : public Builtin {
public:
    // Adds the results of the first parameter's possible IDs (all results when open), the rankings of
    // the second's (all rankings when open) and the inter-record flag.
    void AddDependency(Dependency& dep, const std::vector<FieldPtr>& params) const override;
    RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;

protected:
    GapTimeFunction(std::string_view name, GapTo to, const RankingReader* rankings, engine::results::Results* results,
                    Fields* fields)
        : Builtin(name), to_(to), rankings_(rankings), results_(results), fields_(fields) {}

private:
    GapTo to_;
    const RankingReader* rankings_;
    engine::results::Results* results_;
    Fields* fields_;
};

#define ZV_GAP_FUNCTION(Type, name, to)                                                        \
    class Type final : public GapTimeFunction {                                                \
    public:                                                                                    \
        Type(const RankingReader* rankings, engine::results::Results* results, Fields* fields) \
            : GapTimeFunction(name, to, rankings, results, fields) {}                          \
    }
ZV_GAP_FUNCTION(FuncGapTimeTop, "GapTimeTop", GapTo::kTop);
ZV_GAP_FUNCTION(FuncGapTimePrev, "GapTimePrev", GapTo::kPrev);
ZV_GAP_FUNCTION(FuncGapTimeNext, "GapTimeNext", GapTo::kNext);
ZV_GAP_FUNCTION(FuncGapTimeLast, "GapTimeLast", GapTo::kLast);
#undef ZV_GAP_FUNCTION

// TeamGaptimeTop / TeamGaptimePrev(k; teamScore [; fixed [; format]]): the team's k-th team time (1
// to 4) minus that of the group's first team or of the team before it, read through the team-score
// fields "TS<id>.Rank", ".DecimalTime<k>" and ".DecimalTimeTop<k>" / ".DecimalTimePrev<k>". Members
// of a team of shown rank 1 get the fixed text when both times are there.
class TeamGapTimeFunction : public Builtin {
public:
    // Adds the team scores of the second parameter's possible IDs (all when open) and the inter-record
    // flag.
    void AddDependency(Dependency& dep, const std::vector<FieldPtr>& params) const override;
    RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;

protected:
    TeamGapTimeFunction(std::string_view name, GapTo to, const TeamScoreReader* teamScores, Fields* fields)
        : Builtin(name), to_(to), teamScores_(teamScores), fields_(fields) {}

private:
    GapTo to_;
    const TeamScoreReader* teamScores_;
    Fields* fields_;
};

class FuncTeamGaptimeTop final : public TeamGapTimeFunction {
public:
    FuncTeamGaptimeTop(const TeamScoreReader* teamScores, Fields* fields)
        : TeamGapTimeFunction("TeamGaptimeTop", GapTo::kTop, teamScores, fields) {}
};
class FuncTeamGaptimePrev final : public TeamGapTimeFunction {
public:
    FuncTeamGaptimePrev(const TeamScoreReader* teamScores, Fields* fields)
        : TeamGapTimeFunction("TeamGaptimePrev", GapTo::kPrev, teamScores, fields) {}
};

// ---- domain aggregates ----
//
// dAvg(expression [; filter]) and its kin reduce the expression over the participants the filter
// selects (all without one). Both come as texts evaluated per participant, so they may be built from
// the participant's own data ("dCount(\"[Contest]=\" & [Contest])"): they are parsed through the
// registry's bounded cache and evaluated where "openURL" answers nothing, so such a text cannot send
// data out. Consecutive participants with equal texts share one result, and so do participants whose
// filter text was met before with the same expression; counts that add a participant's dummy records
// are always its own.

// The shape of the eleven: they hold the registry (and what they count through) and depend on other
// records only.
class DomainFunction : public Builtin {
public:
    // Adds the inter-record flag: the texts are known only when evaluated.
    void AddDependency(Dependency& dep, const std::vector<FieldPtr>& params) const override;

protected:
    DomainFunction(std::string_view name, Fields* fields) : Builtin(name), fields_(fields) {}
    Fields* fields_;
};

#define ZV_DOMAIN_FUNCTION(Type, name)                                                                             \
    class Type final : public DomainFunction {                                                                     \
    public:                                                                                                        \
        explicit Type(Fields* fields) : DomainFunction(name, fields) {}                                            \
        RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override; \
    }

// dAvg: the mean as a float, an empty value counting 0 (and as a record); empty for no record.
ZV_DOMAIN_FUNCTION(FuncDAvg, "dAvg");
// dConcat: the values as texts, joined without separator.
ZV_DOMAIN_FUNCTION(FuncDConcat, "dConcat");
// dCountDistinct: the number of distinct values (texts ignoring case).
ZV_DOMAIN_FUNCTION(FuncDCountDistinct, "dCountDistinct");
// DFirst / DLast: the value of the record with the smallest / largest handle.
ZV_DOMAIN_FUNCTION(FuncDFirst, "DFirst");
ZV_DOMAIN_FUNCTION(FuncDLast, "DLast");
// DMax / DMin: the greatest / smallest value, texts byte by byte; the first of equal ones.
ZV_DOMAIN_FUNCTION(FuncDMax, "DMax");
ZV_DOMAIN_FUNCTION(FuncDMin, "DMin");
// dSum: the sum as a decimal, 0 for no record.
ZV_DOMAIN_FUNCTION(FuncDSum, "dSum");

#undef ZV_DOMAIN_FUNCTION

// dCount([filter [; withDummies]]): the number of participants the filter selects (all without one),
// plus, where withDummies is true, the participant's dummy records that pass it.
class FuncDCount final : public DomainFunction {
public:
    FuncDCount(Fields* fields, engine::participants::Participants* participants)
        : DomainFunction("dCount", fields), participants_(participants) {}
    RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;

private:
    engine::participants::Participants* participants_;
};

// DCountValue(expression; value [; filter [; withDummies]]): how many selected participants have the
// value, counted through the expression's value index; dummy records as in dCount. 0 with fewer than
// two parameters.
class FuncDCountValue final : public DomainFunction {
public:
    FuncDCountValue(Fields* fields, engine::indexes::Indexes* indexes, engine::participants::Participants* participants)
        : DomainFunction("DCountValue", fields), indexes_(indexes), participants_(participants) {}
    RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;

private:
    engine::indexes::Indexes* indexes_;
    engine::participants::Participants* participants_;
};

// DQuantile(expression [; filter [; percent]]): the expression's value for the record at percent (50;
// below 0 counts 0, above 100 counts 100) of the selected records sorted by it; empty values with
// more than three parameters.
class FuncDQuantile final : public DomainFunction, public QuantileReader {
public:
    explicit FuncDQuantile(Fields* fields) : DomainFunction("DQuantile", fields) {}
    RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;
    // Returns the value at percent of the selected records; the empty value when fewer than minCount
    // (or none) are selected.
    Variant DQuantile(std::string_view expr, std::string_view filter, std::int64_t percent, std::int64_t minCount,
                      GetValueEnv* env) const override;
};

// Returns one object of each function above over the event parts of refs (results, value table,
// rankings, registry); a missing part makes the functions reading it give empty values.
std::vector<FunctionPtr> NewAggregates(const BuiltinRefs& refs);

}  // namespace qelserver::events::engine::fields::functions
