// teamscorefields: the field family of team scores: per participant the team's rank, times, member
// counts and values, the team's and the participant's own lap statistics, single laps, and fields of
// other team members, each read through the team score's calculator.
//
// Forms (letter case ignored, at most 100 bytes): a reference, ".", and a sub-field.
//   references    "TS3" (ID form: sign and leading zeros allowed; team score 3 must exist), or the
//                 team score's own name ("Relay"); only the first name, in ID order, that is followed
//                 by "." is tried
//   fixed words   "Rank", "Rank.Th", "TimeText2", "DecimalTimePrev1", "TeamLaps.Count", "Laps.Max", ...
//   functions     "P(2).Lastname" (a field of the member at place 2), "TeamLap(3).Gun" (the team's
//                 lap 3), "Lap([Bib]-100).P.Bib" (the participant's own lap); the parameter is any
//                 expression
//   older forms   "LapTimeTeamAbs4", "LapTime2", "L4.Bib", "P1.Firstname"
// Lookup mode kAll and kBuiltIn take the ID form only, kUserNames the name form only; the engine adds
// the family twice, right after each entry of the ranking fields.
//
//   auto tf = std::make_shared<TeamScoreFields>(teamScores, registry, log);
//   registry.AddHandler(tf, IsFieldMode::kBuiltIn, true);
//   FieldPtr f = tf->GetField("ts3.laptimeteamabs4", IsFieldMode::kBuiltIn, nullptr);
//   f->ToString(false, 0);                  // "TS3.TeamLap(4).Abs.Decimal"
//   f->GetValueMulti(pids, env);            // the absolute time of each participant's team's lap 4
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qelserver/pkg/events/engine/fields/expressions/filter.h"
#include "qelserver/pkg/events/engine/fields/field.h"
#include "qelserver/pkg/events/engine/fields/fields.h"
#include "qelserver/pkg/events/engine/teamscores/teamscores.h"
#include "qelserver/pkg/events/memdb/gen/env.h"

namespace qelserver::events::engine::fields::teamscorefields {

using teamscores::calculator::LapFieldType;

// What a field reads of its team score; the values are the field's codes.
enum class SubFieldTeamScore : std::int8_t {
    kPosition = 0,
    kRank = 1,
    kRankP = 2,
    kRankTH = 3,
    kSex = 4,
    kSexAll = 5,
    kNumberOfMembers = 6,
    kNumberOfMembersScored = 7,
    kNumberOfWomen = 8,
    kNumberOfWomenScored = 9,
    kTimeText = 10,
    kDecimalTime = 11,
    kScored = 12,
    kDecimalTimePrev = 13,
    kTimeTextPrev = 14,
    kDecimalTimeTop = 15,
    kTimeTextTop = 16,
    kTeamValues = 17,
    kGroupValues = 18,
    kTeamID = 19,
    kRankMax = 20,
    kTeamNumber = 21,
    // 22 to 44: the team's laps; 45 to 61: the participant's own laps (see the fixed words).
    kLapTimeTeamMax = 22,
    kLapTimeStages = 61,
    kParticipantField = 62,  // "P(n).<field>": a field of the member at place n
    kTeamLap = 63,           // "TeamLap(n)...": the team's lap n
    kLap = 64,               // "Lap(n)...": the participant's own lap n
};

class Field;

class TeamScoreFields final : public Handler {
public:
    // The family over the team scores part; the registry parses parameters and member fields. All must
    // outlive the family and its fields.
    TeamScoreFields(teamscores::TeamScores& teamScores, Fields& fields, const memdb::gen::LogAugmentor& log)
        : teamScores_(teamScores), fields_(fields), log_(log) {}

    // Returns the field of the name in the lookup mode, or null when the family does not recognise it;
    // env is not used.
    FieldPtr GetField(std::string_view name, IsFieldMode mode, GetFieldEnv* env) const override;
    // Returns the field of the sub-field text (as given, after the reference's ".") of the team score,
    // or null when the text is no sub-field.
    FieldPtr getSubField(std::int64_t teamScoreID, std::string_view sub, bool byName) const;

    // The parameter and suffix of a lap function.
    struct LapFunction {
        FieldPtr indexField;
        LapFieldType kind = LapFieldType::kText;
        std::string memberField;
    };
    // Returns the lap function of a text beginning with "(" ("(2).Gun", "([Bib]).P.Lastname"), or
    // nullopt when the parameter is empty or unclosed or the suffix unknown.
    std::optional<LapFunction> parseFuncWithSubField(std::string_view text) const;
    // Returns the text inside the leading pair of parentheses ("(a(b))c" gives "a(b)"; a ")" inside
    // [] does not count, quotes mean nothing); empty when the text does not begin with "(" or the pair
    // is not closed.
    static std::string_view splitParam(std::string_view text);

    // Returns the field of the parts; what the text form shows follows from them (the team score's stored
    // name with byName while the definition exists, else "TS" and the ID).
    FieldPtr newField(SubFieldTeamScore code, std::int64_t teamScoreID, std::int64_t index, FieldPtr indexField,
                      LapFieldType lapField, bool byName, std::string forwardField) const;

    // Return the team scores part and the registry.
    teamscores::TeamScores& TeamScores() const noexcept { return teamScores_; }
    Fields& Registry() const noexcept { return fields_; }

private:
    FieldPtr idForm(std::string_view name, std::string_view upper, const std::vector<std::size_t>& origin) const;
    FieldPtr nameForm(std::string_view name, std::string_view upper, const std::vector<std::size_t>& origin) const;
    // Returns the ID of the first definition whose name followed by "." begins the upper-case text.
    std::optional<std::int64_t> firstNameMatch(std::string_view upper, std::size_t* prefixLength) const;
    friend class Field;

    teamscores::TeamScores& teamScores_;
    Fields& fields_;
    const memdb::gen::LogAugmentor& log_;
};

// One team score field; never changes once made.
class Field final : public LeafField, public expressions::TeamScoreFieldKind {
public:
    Field(const TeamScoreFields& family, SubFieldTeamScore code, std::int64_t teamScoreID, std::int64_t index,
          FieldPtr indexField, LapFieldType lapField, bool byName, std::string forwardField);

    const std::int64_t TSID;
    const SubFieldTeamScore SubField;
    // The lap value kind of codes 63 and 64 (0 otherwise), the time index 1 to 4 of the time codes (0
    // otherwise), the member field's text (code 62 and kind kP) and the field of the member's place or
    // the lap number (codes 62 to 64).
    LapFieldType LapField() const noexcept { return lapField_; }
    std::int64_t Index() const noexcept { return index_; }
    const std::string& ForwardText() const noexcept { return forwardField_; }
    const FieldPtr& IndexField() const noexcept { return indexField_; }

    // Returns the registry's field of the member field's text (null when there is none).
    FieldPtr ForwardField() const;
    // Adds the calculator with the inter-record flag, and what the member field and the index field
    // read; nothing when the team score no longer exists. A crash inside is logged and swallowed.
    void AddDependency(Dependency& dep) const override;
    // Returns a field with the same parts (the index field shared).
    FieldPtr Copy() const override;
    // Returns one value per handle; empty values when the team score has no calculator.
    RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv* env) const override;
    // Returns the numeric rank for the rank texts (in the ID form), so lists sort by the number; else the
    // field itself.
    FieldPtr SelfForSort(int depth) const override;
    // Returns the field with its member field and index field simplified, or null when neither does.
    FieldPtr Simplify(const VariantMap* args, GetFieldEnv* env) const override;
    // Returns the text form, which parses back to an equivalent field; both arguments are ignored.
    std::string ToString(bool multiLine, int indent) const override;

    std::int64_t TeamScoreID() const override { return TSID; }
    int TeamScoreSubField() const override { return static_cast<int>(SubField); }

private:
    using Calculator = teamscores::calculator::TeamScore;
    using Evaluate = RListPtr (Field::*)(Calculator&, const PartIDList&, GetValueEnv*) const;
    using Plain = RListPtr (Calculator::*)(const PartIDList&, GetValueEnv*);
    using Timed = RListPtr (Calculator::*)(const PartIDList&, int, GetValueEnv*);

    RListPtr plain(Calculator& c, const PartIDList& pids, GetValueEnv* env) const;
    RListPtr timed(Calculator& c, const PartIDList& pids, GetValueEnv* env) const;
    RListPtr participantField(Calculator& c, const PartIDList& pids, GetValueEnv* env) const;
    RListPtr teamLap(Calculator& c, const PartIDList& pids, GetValueEnv* env) const;
    RListPtr ownLap(Calculator& c, const PartIDList& pids, GetValueEnv* env) const;
    std::string textForm() const;

    const TeamScoreFields& family_;
    LapFieldType lapField_;
    std::string forwardField_;
    std::int64_t index_;
    FieldPtr indexField_;
    bool byName_;
    Evaluate evaluate_ = nullptr;
    Plain plain_ = nullptr;
    Timed timed_ = nullptr;
    std::string fieldName_;
};

}  // namespace qelserver::events::engine::fields::teamscorefields
