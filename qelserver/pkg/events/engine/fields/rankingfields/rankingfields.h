// rankingfields: the field family of participants' places in rankings: the rank as a number, as text
// with a point or as an ordinal, the size of the participant's ranking group, and the value of another
// field taken from the participant just ahead, just behind, at the top or at the end of the group.
//
// Forms (letter case ignored, at most 100 bytes; the whole name is upper-cased, forward texts too):
//   number forms  "Rank3", "Rank3.P", "Rank3P", "Rank3.Th", "Rank3.Max", "RankMax3", "Rank3.Rank",
//                 "Rank3.Prev.[Bib]", "Rank3.Top5" (decimal time of result 5), "Rank3.Next5R"
//                 (rounded), "Rank3.Last5Text" (time text); ranking 3 must be defined
//   names         "Overall", "Overall.Th", "OverallP", "Overall.Next.[Bib]" (ranking definitions by
//                 name, in table order), "AutoRank", "AutoRank.P" (the context's automatic ranking)
// Lookup mode kBuiltIn takes the number forms only, kUserNames the names only, kAll both; the engine
// adds the family twice, right after each entry of the result fields.
//
//   auto rf = std::make_shared<RankingFields>(rankings, registry, log);
//   registry.AddHandler(rf, IsFieldMode::kBuiltIn, true);
//   FieldPtr f = rf->GetField("RANK3PREV5R", IsFieldMode::kBuiltIn, nullptr);
//   f->ToString(false, 0);                  // "Rank3.Prev.Time5.Rounded"
//   f->GetValueMulti(pids, env);            // the rounded time 5 of the participant ranked just ahead
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qelserver/pkg/events/engine/fields/expressions/filter.h"
#include "qelserver/pkg/events/engine/fields/field.h"
#include "qelserver/pkg/events/engine/fields/fields.h"
#include "qelserver/pkg/events/engine/rankings/rankings.h"
#include "qelserver/pkg/events/memdb/gen/env.h"

namespace qelserver::events::engine::fields::rankingfields {

// What a field reads of its ranking.
enum class SubFieldRanking : std::int8_t {
    kRank = 0,     // the rank (-1 when not ranked)
    kRankP = 1,    // ".P": the rank as text with a point
    kRankTh = 2,   // ".Th": the rank as an ordinal text
    kMaxRank = 3,  // ".Max": the highest rank of the participant's group
    kPrev = 4,     // ".Prev.": the forward field of the participant ranked just ahead
    kNext = 5,     // ".Next.": ... just behind
    kTop = 6,      // ".Top.": ... at the top of the group
    kLast = 7,     // ".Last.": ... at the end of the group
};

// The ranking ID of a field that reads the evaluation context's automatic ranking.
inline constexpr std::int64_t kAutoRankID = -1;

class Field;

class RankingFields final : public Handler {
public:
    // The family over the rankings part; the registry parses forward fields. All must outlive the
    // family and its fields.
    RankingFields(rankings::Rankings& rankings, Fields& fields, const memdb::gen::LogAugmentor& log)
        : rankings_(rankings), fields_(fields), log_(log) {}

    // Returns the field of the name in the lookup mode, or null when the family does not recognise it;
    // env is not used.
    FieldPtr GetField(std::string_view name, IsFieldMode mode, GetFieldEnv* env) const override;
    // Returns the field of the upper-case sub-field text of the ranking ("", "P", "TH", "MAX", "RANK",
    // "PREV.<f>", "NEXT<n>R", ...), or null when the text is no sub-field.
    FieldPtr getSubField(std::int64_t rankingID, std::string_view sub, bool byName) const;

    // Return the rankings part and the registry.
    rankings::Rankings& Rankings() const noexcept { return rankings_; }
    Fields& Registry() const noexcept { return fields_; }

    // What a name stands for.
    struct Target {
        std::int64_t rankingID = 0;
        SubFieldRanking code = SubFieldRanking::kRank;
        std::string forward;  // upper-case text of the forward field; empty for codes 0 to 3
        bool byName = false;
    };
    // Returns what GetField would make of the name, without making a field.
    std::optional<Target> Find(std::string_view name, IsFieldMode mode) const;
    // Returns what getSubField would make of the sub-field text.
    static std::optional<Target> ParseSubField(std::int64_t rankingID, std::string_view upperSub, bool byName);

private:
    bool exists(std::int64_t id) const;
    std::optional<Target> numberForm(std::string_view upper) const;
    std::optional<Target> nameForm(std::string_view upper) const;

    rankings::Rankings& rankings_;
    Fields& fields_;
    const memdb::gen::LogAugmentor& log_;
};

// One ranking field; never changes once made.
class Field final : public LeafField, public expressions::RankingFieldKind {
public:
    // The field reading code of the ranking (kAutoRankID: the context's automatic ranking); forward is
    // the forward field's text for codes 4 to 7. byName makes the text form use the ranking's stored name
    // (or "AutoRank") while that reads back to this field; else the text form is the number form.
    Field(const RankingFields& family, std::int64_t rankingID, SubFieldRanking code, std::string forward, bool byName);

    const std::int64_t RankID;
    const SubFieldRanking SubField;

    // Returns the registry's field of the forward text (null for codes 0 to 3).
    FieldPtr ForwardField() const;
    // Adds the ranking's calculator with the inter-record flag; codes 4 to 7 add the forward field's
    // inputs and the flag for reading other positions. The automatic ranking adds nothing.
    void AddDependency(Dependency& dep) const override;
    FieldPtr Copy() const override;
    // Returns one value per handle; empty values when the ranking has no calculator.
    RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv* env) const override;
    // Returns the numeric rank of the same ranking for the rank texts, so lists sort by the number; else
    // the field itself.
    FieldPtr SelfForSort(int depth) const override;
    // Returns the field with its forward field simplified, or null when that does not simplify.
    FieldPtr Simplify(const VariantMap* args, GetFieldEnv* env) const override;
    // Returns the text form, which parses back to an equal field; both arguments are ignored.
    std::string ToString(bool multiLine, int indent) const override;

    std::int64_t RankingID() const override { return RankID; }
    int RankingSubField() const override { return static_cast<int>(SubField); }

private:
    using Evaluate = RListPtr (Field::*)(rankings::Ranking&, const PartIDList&, GetValueEnv*) const;

    RListPtr rank(rankings::Ranking& r, const PartIDList& pids, GetValueEnv* env) const;
    RListPtr rankP(rankings::Ranking& r, const PartIDList& pids, GetValueEnv* env) const;
    RListPtr rankTh(rankings::Ranking& r, const PartIDList& pids, GetValueEnv* env) const;
    RListPtr maxRank(rankings::Ranking& r, const PartIDList& pids, GetValueEnv* env) const;
    RListPtr prev(rankings::Ranking& r, const PartIDList& pids, GetValueEnv* env) const;
    RListPtr next(rankings::Ranking& r, const PartIDList& pids, GetValueEnv* env) const;
    RListPtr top(rankings::Ranking& r, const PartIDList& pids, GetValueEnv* env) const;
    RListPtr last(rankings::Ranking& r, const PartIDList& pids, GetValueEnv* env) const;
    using NeighbourGetter = RListPtr (rankings::Ranking::*)(const PartIDList&, const fields::Field&, GetValueEnv*);
    RListPtr neighbour(rankings::Ranking& r, const PartIDList& pids, GetValueEnv* env, NeighbourGetter getter) const;

    const RankingFields& family_;
    std::string forwardField_;
    bool byName_;
    Evaluate evaluate_;
    std::string fieldName_;
};

}  // namespace qelserver::events::engine::fields::rankingfields
