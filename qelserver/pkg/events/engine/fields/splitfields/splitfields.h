// splitfields: the field family of split values. A name is a split (or a placeholder) followed by what
// is read there: the time in five kinds, distances, speed and pace, the split's own properties, and the
// rank, rank text, rank change and gaps in an automatic ranking of that split.
//
// Forms (letter case ignored, at most kMaxNameBytes bytes):
//   <split>                          the automatic time as text ("Finish")
//   <split>[.modifiers].<keyword>…   modifiers first: Predicted, Next, Prev, Next<n>, Prev<n>,
//                                    Next(<expr>), Prev(<expr>); then e.g. Gun, Chip.Decimal, TOD,
//                                    Sector.Speed, Pace.Rounded, SpeedOrPace, Distance.KM, Name, TimeSet,
//                                    Overall, Gun.Gender.Th, AgeGroup.GapTop, Overall.Top.Bib
// <split> is one of "{Selector}", "{Selector.Splits}", "{Selector.Legs}", "{LastSplit}" or a split
// name; placeholders are resolved per evaluation. A field keeps its canonical text, which parses back
// to an equal field ("finish.next2.predicted.chip" gives "Finish.Next2.Predicted.Chip").
//
// Ranks are not stored: a rank field asks the rankings part for the automatic ranking of its split,
// time kind and grouping (found again by its definition, made when missing) on every evaluation.
//
//   auto sf = std::make_shared<SplitFields>(splits, &rankings, settings, registry);
//   registry.AddHandler(sf, IsFieldMode::kAll, true);
//   FieldPtr f = sf->GetField("Finish.Gun.Pace", IsFieldMode::kAll, nullptr);
//   f->ToString(false, 0);                                 // "Finish.Gun.Pace"
//   f->GetValueMulti(pids, env);                           // "5:00"-like texts, empty without a time
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qelserver/pkg/events/engine/fields/field.h"
#include "qelserver/pkg/events/engine/fields/fields.h"
#include "qelserver/pkg/events/engine/rankings/rankings.h"
#include "qelserver/pkg/events/engine/settings/settings.h"
#include "qelserver/pkg/events/engine/splits/splits.h"

namespace qelserver::events::engine::fields::splitfields {

// Names longer than this are not split fields (modifiers may be repeated without end otherwise).
inline constexpr std::size_t kMaxNameBytes = 1000;

// What a field reads at its split.
enum class SubFieldSplit : std::int64_t {
    kGun = 1,
    kChip = 2,
    kTOD = 3,
    kAuto = 4,
    kSector = 5,
    kFromBackup = 6,
    kDistance = 7,
    kSectorDistance = 8,
    kSpeed = 9,
    kGunSpeed = 10,
    kChipSpeed = 11,
    kPace = 12,
    kGunPace = 13,
    kChipPace = 14,
    kSpeedOrPace = 15,
    kGunSpeedOrPace = 16,
    kChipSpeedOrPace = 17,
    kSectorSpeed = 18,
    kSectorPace = 19,
    kSectorSpeedOrPace = 20,
    kTimeSet = 21,
    kName = 22,
    kLabel = 23,
    kID = 24,
    kOrderPos = 25,
    kColor = 26,
    kBackupOffset = 27,
    kSplitCount = 28,
    kAutoRank = 29,  // the evaluation context's automatic ranking
    kOverall = 30,   // 30-32 automatic time: contest; contest and sex; contest and age group
    kGender = 31,
    kAgeGroup = 32,
    kTODOverall = 33,  // 33-35 time of day, 36-38 gun, 39-41 chip, 42-44 sector, same three groupings
    kTODGender = 34,
    kTODAgeGroup = 35,
    kGunOverall = 36,
    kGunGender = 37,
    kGunAgeGroup = 38,
    kChipOverall = 39,
    kChipGender = 40,
    kChipAgeGroup = 41,
    kSectorOverall = 42,
    kSectorGender = 43,
    kSectorAgeGroup = 44,
    kDistanceUnit = 45,
};

// How it is given.
enum class SubFieldFormat : std::int64_t {
    kNone = 0,  // properties
    kDecimal = 1,
    kRounded = 2,
    kText = 3,
    kRank = 4,
    kRankP = 5,
    kRankTh = 6,
    kMaxRank = 7,
    kChange = 8,
    kGapTop = 9,  // 9-11 text, rounded, decimal; likewise 12-14 prev, 15-17 next, 18-20 last
    kGapTopRounded = 10,
    kGapTopDecimal = 11,
    kGapPrev = 12,
    kGapPrevRounded = 13,
    kGapPrevDecimal = 14,
    kGapNext = 15,
    kGapNextRounded = 16,
    kGapNextDecimal = 17,
    kGapLast = 18,
    kGapLastRounded = 19,
    kGapLastDecimal = 20,
    kTop = 21,  // 21-24 the forwarded field at the top, previous, last, next position
    kPrev = 22,
    kLast = 23,
    kNext = 24,
    kMeter = 25,
    kKM = 26,
    kMiles = 27,
};

class Field;

// What a name stands for; newField makes the Field of it.
struct ParsedName {
    std::string SplitName;  // a placeholder or the split's own spelling
    SubFieldSplit SubField = SubFieldSplit::kAuto;
    SubFieldFormat Format = SubFieldFormat::kText;
    bool Predicted = false;
    splits::PrevNext PrevNext;
    FieldPtr ForwardField;  // formats 21-24
};

class SplitFields final : public Handler {
public:
    // The family over the engine's parts; rankings may be null (rank fields are then empty). Everything
    // must outlive the family and its fields.
    SplitFields(splits::Splits& splits, rankings::Rankings* rankings, settings::Settings& settings, Fields& fields)
        : splits_(splits), rankings_(rankings), settings_(settings), fields_(fields) {}

    // Returns the field of the name (every mode takes every form), or null when it is no split field.
    FieldPtr GetField(std::string_view name, IsFieldMode mode, GetFieldEnv* env) const override;

    // Returns what GetField would make of the name, without making a field.
    std::optional<ParsedName> getField(std::string_view name, GetFieldEnv* env) const;
    // Returns the field of the parsed with its canonical text and value routine.
    std::shared_ptr<const Field> newField(ParsedName parsed) const;

    splits::Splits& Splits() const noexcept { return splits_; }
    rankings::Rankings* Rankings() const noexcept { return rankings_; }
    settings::Settings& Settings() const noexcept { return settings_; }
    Fields& Registry() const noexcept { return fields_; }

private:
    // Returns the parsed of the upper-cased name against one upper-cased candidate, or none.
    std::optional<ParsedName> parseField(std::string_view upper, std::string_view candidateUpper,
                                         std::string_view candidate, GetFieldEnv* env) const;

    splits::Splits& splits_;
    rankings::Rankings* rankings_;
    settings::Settings& settings_;
    Fields& fields_;
};

// One split field; never changes once made but for the hint of the automatic ranking it used last.
class Field final : public LeafField {
public:
    // A field routine: the handles, the split name resolved for the evaluation and the move.
    using Routine = RListPtr (Field::*)(const PartIDList&, std::string_view, const splits::PrevNext&,
                                        GetValueEnv*) const;

    Field(const SplitFields& family, ParsedName parsed, std::string fieldName, Routine routine);
    Field(const Field& other);

    const std::string SplitName;
    const SubFieldSplit SubField;
    const SubFieldFormat Format;
    const bool Predicted;
    const splits::PrevNext PrevNext;
    const FieldPtr ForwardField;

    // Adds the splits part, the offset fields' inputs, the forwarded field's inputs and the automatic
    // ranking of a rank field; rank fields read other participants (gaps and positions: their places).
    void AddDependency(Dependency& dep) const override;
    // Returns a copy whose forwarded field is copied too; offset fields are shared.
    FieldPtr Copy() const override;
    // Returns one value per handle (the empty value without a time or split).
    RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv* env) const override;
    // Returns the decimal form of a text field, so lists sort by value; else the field itself.
    FieldPtr SelfForSort(int depth) const override;
    // Returns a field with the forwarded and offset fields simplified, or null when none changed.
    FieldPtr Simplify(const VariantMap* args, GetFieldEnv* env) const override;
    // Returns the canonical text; both arguments are ignored.
    std::string ToString(bool, int) const override { return fieldName_; }

    // Returns the parsed the field was made of.
    ParsedName ToParsedName() const;

    // ---- value routines (one per sub-field and format, chosen by newField) ----

    RListPtr getValueMultiTime(const PartIDList& pids, std::string_view split, const splits::PrevNext& pn,
                               GetValueEnv* env) const;
    RListPtr getValueMultiProperty(const PartIDList& pids, std::string_view split, const splits::PrevNext& pn,
                                   GetValueEnv* env) const;
    RListPtr getValueMultiDistance(const PartIDList& pids, std::string_view split, const splits::PrevNext& pn,
                                   GetValueEnv* env) const;
    RListPtr getValueMultiSpeed(const PartIDList& pids, std::string_view split, const splits::PrevNext& pn,
                                GetValueEnv* env) const;
    RListPtr getValueMultiPace(const PartIDList& pids, std::string_view split, const splits::PrevNext& pn,
                               GetValueEnv* env) const;
    RListPtr getValueMultiSpeedOrPace(const PartIDList& pids, std::string_view split, const splits::PrevNext& pn,
                                      GetValueEnv* env) const;
    RListPtr getValueMultiRank(const PartIDList& pids, std::string_view split, const splits::PrevNext& pn,
                               GetValueEnv* env) const;
    RListPtr getValueMultiRankChange(const PartIDList& pids, std::string_view split, const splits::PrevNext& pn,
                                     GetValueEnv* env) const;

    // Returns the automatic ranking of the split for the time kind suffix (".Gun", "" …) and grouping,
    // found or made by the rankings part; null without one.
    rankings::RankingPtr getAutoRank(std::string_view split, std::string_view kind, bool bySex, bool byAgeGroup) const;

private:
    // Returns per handle with a time what value(time, distance, rounding, imperial, out) puts in out, as
    // a decimal or as text in the field's text format; none where value returns false.
    template <class Value>
    RListPtr speedOrPaceValues(const PartIDList& pids, std::string_view split, const splits::PrevNext& pn,
                               GetValueEnv* env, std::string_view textFormat, std::int64_t resolution,
                               Value&& value) const;
    // Returns the ranking of the split for this field's sub-field (29: the context's automatic ranking).
    rankings::RankingPtr rankingFor(std::string_view split, GetValueEnv* env) const;
    // Return the values of a rank format: per participant when the split may differ between them.
    RListPtr rankValues(const PartIDList& pids, std::string_view split, const splits::PrevNext& pn,
                        SubFieldFormat format, GetValueEnv* env) const;
    RListPtr rankListWay(const PartIDList& pids, std::string_view split, SubFieldFormat format, GetValueEnv* env) const;
    RListPtr rankPerParticipant(const PartIDList& pids, std::string_view split, const splits::PrevNext& pn,
                                SubFieldFormat format, GetValueEnv* env) const;

    const SplitFields& family_;
    const std::string fieldName_;
    const Routine routine_;
    mutable std::atomic<std::int32_t> lastAutoRankID_{0};
};

// Returns the automatic ranking definition of a split rank: groups "CONTEST" [, "SEX"] [, "AGEGROUP1"],
// sort <split><kind>".DECIMAL" ascending, filter "[<split>.TIMESET]", ties on.
rankings::AutoRankDefinition AutoRankDefinitionOf(std::string_view split, std::string_view kind, bool bySex,
                                                  bool byAgeGroup);

// Returns the time format of a gap: "+" and the unsigned form with sign; else the text up to the last
// "." (else ",", else its last character) upper-cased, "HH:MM:Ss" for an empty format.
std::string gapTimeFormat(std::string_view format, bool withSign);

}  // namespace qelserver::events::engine::fields::splitfields
