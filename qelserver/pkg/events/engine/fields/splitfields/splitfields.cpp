// The names of split fields: recognition, the canonical text and the field record.
#include "qelserver/pkg/events/engine/fields/splitfields/splitfields.h"

#include <array>
#include <charconv>
#include <span>
#include <utility>
#include <vector>

#include "eventmodel/collate/collate.h"
#include "qelserver/pkg/events/engine/fields/family.h"
#include "qelserver/pkg/events/engine/fields/splitfields/internal/names.h"

namespace qelserver::events::engine::fields::splitfields {

namespace {

using SF = SubFieldSplit;
using FF = SubFieldFormat;
using Parts = std::span<const std::string_view>;

constexpr std::array<std::string_view, 4> kPlaceholders{"{Selector}", "{Selector.Splits}", "{Selector.Legs}",
                                                        "{LastSplit}"};
constexpr std::array<std::string_view, 4> kPlaceholdersUpper{"{SELECTOR}", "{SELECTOR.SPLITS}", "{SELECTOR.LEGS}",
                                                             "{LASTSPLIT}"};

// The canonical suffixes, indexed by code.
constexpr std::array<std::string_view, 46> kSubFieldSuffix{"",
                                                           ".Gun",
                                                           ".Chip",
                                                           ".TOD",
                                                           "",
                                                           ".Sector",
                                                           ".FromBackup",
                                                           ".Distance",
                                                           ".Sector.Distance",
                                                           ".Speed",
                                                           ".Gun.Speed",
                                                           ".Chip.Speed",
                                                           ".Pace",
                                                           ".Gun.Pace",
                                                           ".Chip.Pace",
                                                           ".SpeedOrPace",
                                                           ".Gun.SpeedOrPace",
                                                           ".Chip.SpeedOrPace",
                                                           ".Sector.Speed",
                                                           ".Sector.Pace",
                                                           ".Sector.SpeedOrPace",
                                                           ".TimeSet",
                                                           ".Name",
                                                           ".Label",
                                                           ".ID",
                                                           ".OrderPos",
                                                           ".Color",
                                                           ".BackupOffset",
                                                           ".SplitCount",
                                                           ".AutoRank",
                                                           ".Overall",
                                                           ".Gender",
                                                           ".AgeGroup",
                                                           ".TOD.Overall",
                                                           ".TOD.Gender",
                                                           ".TOD.AgeGroup",
                                                           ".Gun.Overall",
                                                           ".Gun.Gender",
                                                           ".Gun.AgeGroup",
                                                           ".Chip.Overall",
                                                           ".Chip.Gender",
                                                           ".Chip.AgeGroup",
                                                           ".Sector.Overall",
                                                           ".Sector.Gender",
                                                           ".Sector.AgeGroup",
                                                           ".DistanceUnit"};

constexpr std::array<std::string_view, 28> kFormatSuffix{"",
                                                         ".Decimal",
                                                         ".Rounded",
                                                         "",
                                                         "",
                                                         ".P",
                                                         ".Th",
                                                         ".Max",
                                                         ".Change",
                                                         ".GapTop",
                                                         ".GapTop.Rounded",
                                                         ".GapTop.Decimal",
                                                         ".GapPrev",
                                                         ".GapPrev.Rounded",
                                                         ".GapPrev.Decimal",
                                                         ".GapNext",
                                                         ".GapNext.Rounded",
                                                         ".GapNext.Decimal",
                                                         ".GapLast",
                                                         ".GapLast.Rounded",
                                                         ".GapLast.Decimal",
                                                         ".Top.",
                                                         ".Prev.",
                                                         ".Last.",
                                                         ".Next.",
                                                         ".Meter",
                                                         ".KM",
                                                         ".Miles"};

constexpr std::size_t code(SF s) { return static_cast<std::size_t>(s); }
constexpr std::size_t code(FF f) { return static_cast<std::size_t>(f); }

SF sub(std::int64_t c) { return static_cast<SF>(c); }
FF fmt(std::int64_t c) { return static_cast<FF>(c); }

// The result of a keyword and the parts after it.
struct Tail {
    SF sub = SF::kAuto;
    FF format = FF::kText;
    FieldPtr forward;
};

std::optional<FF> timeFormatWord(std::string_view p) {
    if (p == "DECIMAL") return FF::kDecimal;
    if (p == "ROUNDED") return FF::kRounded;
    if (p == "TEXT") return FF::kText;
    return std::nullopt;
}

// No part: text; else the first part alone decides, later parts are ignored.
std::optional<FF> timeFormat(Parts rest) {
    if (rest.empty()) return FF::kText;
    return timeFormatWord(rest[0]);
}

// No part: text; else exactly one time format word.
std::optional<FF> speedFormat(Parts rest) {
    if (rest.empty()) return FF::kText;
    if (rest.size() != 1) return std::nullopt;
    return timeFormatWord(rest[0]);
}

// Returns the text of the parts from the first to the last, dots included (they are views of one text).
std::string_view joined(Parts parts) {
    const char* begin = parts.front().data();
    const char* end = parts.back().data() + parts.back().size();
    return {begin, static_cast<std::size_t>(end - begin)};
}

std::optional<Tail> rankTail(SF s, Parts rest, Fields& registry) {
    if (rest.empty()) return Tail{s, FF::kRank, nullptr};
    const std::string_view w = rest[0];
    const auto alone = [&](FF f) -> std::optional<Tail> {
        if (rest.size() != 1) return std::nullopt;
        return Tail{s, f, nullptr};
    };
    if (w == "P") return alone(FF::kRankP);
    if (w == "TH") return alone(FF::kRankTh);
    if (w == "MAX") return alone(FF::kMaxRank);
    if (w == "CHANGE") return alone(FF::kChange);
    static constexpr std::array<std::pair<std::string_view, FF>, 4> kGaps{
        {{"GAPTOP", FF::kGapTop}, {"GAPPREV", FF::kGapPrev}, {"GAPNEXT", FF::kGapNext}, {"GAPLAST", FF::kGapLast}}};
    for (const auto& [word, base] : kGaps) {
        if (w != word) continue;
        if (rest.size() == 1) return Tail{s, base, nullptr};
        if (rest.size() != 2) return std::nullopt;
        const auto b = static_cast<std::int64_t>(base);
        if (rest[1] == "TEXT") return Tail{s, base, nullptr};
        if (rest[1] == "ROUNDED") return Tail{s, fmt(b + 1), nullptr};
        if (rest[1] == "DECIMAL") return Tail{s, fmt(b + 2), nullptr};
        return std::nullopt;
    }
    static constexpr std::array<std::pair<std::string_view, FF>, 4> kForward{
        {{"TOP", FF::kTop}, {"PREV", FF::kPrev}, {"LAST", FF::kLast}, {"NEXT", FF::kNext}}};
    for (const auto& [word, f] : kForward) {
        if (w != word) continue;
        if (rest.size() < 2) return std::nullopt;
        FieldPtr forward = registry.GetField(joined(rest.subspan(1)), nullptr);
        if (!forward) return std::nullopt;
        return Tail{s, f, std::move(forward)};
    }
    return std::nullopt;
}

// The forms after "GUN", "CHIP", "TOD" and "SECTOR": a time format first, then the kind's words.
std::optional<Tail> timeKind(std::string_view kind, Parts rest, Fields& registry) {
    struct Kind {
        std::string_view word;
        SF time, speed, pace, speedOrPace, overall;
    };
    static constexpr std::array<Kind, 4> kKinds{{
        {"GUN", SF::kGun, SF::kGunSpeed, SF::kGunPace, SF::kGunSpeedOrPace, SF::kGunOverall},
        {"CHIP", SF::kChip, SF::kChipSpeed, SF::kChipPace, SF::kChipSpeedOrPace, SF::kChipOverall},
        {"TOD", SF::kTOD, SF(0), SF(0), SF(0), SF::kTODOverall},
        {"SECTOR", SF::kSector, SF::kSectorSpeed, SF::kSectorPace, SF::kSectorSpeedOrPace, SF::kSectorOverall},
    }};
    const Kind* k = nullptr;
    for (const auto& e : kKinds)
        if (e.word == kind) k = &e;
    if (!k) return std::nullopt;
    if (auto f = timeFormat(rest)) return Tail{k->time, *f, nullptr};
    const std::string_view w = rest[0];
    const Parts after = rest.subspan(1);
    const bool speeds = k->speed != SF(0);
    if (speeds && (w == "SPEED" || w == "PACE")) {
        auto f = speedFormat(after);
        if (!f) return std::nullopt;
        return Tail{w == "SPEED" ? k->speed : k->pace, *f, nullptr};
    }
    if (speeds && w == "SPEEDORPACE") {
        // The sector form must end there; the gun and chip forms ignore what follows.
        if (k->time == SF::kSector && !after.empty()) return std::nullopt;
        return Tail{k->speedOrPace, FF::kText, nullptr};
    }
    if (k->time == SF::kSector && w == "TIMESET") {
        auto f = speedFormat(after);
        if (!f) return std::nullopt;
        return Tail{SF::kTimeSet, *f, nullptr};
    }
    if (k->time == SF::kSector && w == "DISTANCE") {
        if (after.empty()) return Tail{SF::kSectorDistance, FF::kMeter, nullptr};
        if (after.size() != 1) return std::nullopt;
        if (after[0] == "METER") return Tail{SF::kSectorDistance, FF::kMeter, nullptr};
        if (after[0] == "KM") return Tail{SF::kSectorDistance, FF::kKM, nullptr};
        if (after[0] == "MILES") return Tail{SF::kSectorDistance, FF::kMiles, nullptr};
        return std::nullopt;
    }
    const auto overall = static_cast<std::int64_t>(k->overall);
    if (w == "OVERALL") return rankTail(sub(overall), after, registry);
    if (w == "GENDER") return rankTail(sub(overall + 1), after, registry);
    if (w == "AGEGROUP") return rankTail(sub(overall + 2), after, registry);
    return std::nullopt;
}

// What a first part after the modifiers is.
struct Keyword {
    bool known = false;  // false: not a keyword (the modifiers with text are tried next)
    std::optional<Tail> tail;
};

Keyword keyword(std::string_view w, Parts rest, Fields& registry) {
    static constexpr std::array<std::pair<std::string_view, SF>, 12> kAlone{{
        {"ID", SF::kID},
        {"NAME", SF::kName},
        {"LABEL", SF::kLabel},
        {"COLOR", SF::kColor},
        {"ORDERPOS", SF::kOrderPos},
        {"BACKUPOFFSET", SF::kBackupOffset},
        {"SPLITCOUNT", SF::kSplitCount},
        {"FROMBACKUP", SF::kFromBackup},
        {"DISTANCEUNIT", SF::kDistanceUnit},
        {"TIMESET", SF::kTimeSet},
        {"EXISTS", SF::kTimeSet},
        {"POSITIVE", SF::kTimeSet},
    }};
    for (const auto& [word, s] : kAlone) {
        if (w != word) continue;
        if (!rest.empty()) return {true, std::nullopt};
        return {true, Tail{s, FF::kNone, nullptr}};
    }
    if (w == "DISTANCE") {
        if (rest.empty()) return {true, Tail{SF::kDistance, FF::kMeter, nullptr}};
        if (rest.size() != 1) return {true, std::nullopt};
        if (rest[0] == "METER") return {true, Tail{SF::kDistance, FF::kMeter, nullptr}};
        if (rest[0] == "KM") return {true, Tail{SF::kDistance, FF::kKM, nullptr}};
        if (rest[0] == "MILES") return {true, Tail{SF::kDistance, FF::kMiles, nullptr}};
        return {true, std::nullopt};
    }
    if (w == "SPEED" || w == "PACE") {
        auto f = speedFormat(rest);
        if (!f) return {true, std::nullopt};
        return {true, Tail{w == "SPEED" ? SF::kSpeed : SF::kPace, *f, nullptr}};
    }
    if (w == "SPEEDORPACE") {
        if (!rest.empty()) return {true, std::nullopt};
        return {true, Tail{SF::kSpeedOrPace, FF::kText, nullptr}};
    }
    static constexpr std::array<std::pair<std::string_view, SF>, 4> kRanks{
        {{"AUTORANK", SF::kAutoRank}, {"OVERALL", SF::kOverall}, {"GENDER", SF::kGender}, {"AGEGROUP", SF::kAgeGroup}}};
    for (const auto& [word, s] : kRanks)
        if (w == word) return {true, rankTail(s, rest, registry)};
    if (w == "GUN" || w == "CHIP" || w == "TOD" || w == "SECTOR") return {true, timeKind(w, rest, registry)};
    return {};
}

// Returns the count of "NEXT<n>" / "PREV<n>": digits (an optional "+" first) giving at least 1.
std::optional<std::int64_t> stepCount(std::string_view text) {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || n < 1) return std::nullopt;
    return n;
}

}  // namespace

// ---- SplitFields ----

FieldPtr SplitFields::GetField(std::string_view name, IsFieldMode, GetFieldEnv* env) const {
    auto parsed = getField(name, env);
    if (!parsed) return nullptr;
    return newField(std::move(*parsed));
}

std::optional<ParsedName> SplitFields::getField(std::string_view name, GetFieldEnv* env) const {
    if (name.empty() || name.size() > kMaxNameBytes) return std::nullopt;
    // Only the upper-cased text is cut from here on: upper-casing may change byte lengths.
    const std::string upper = eventmodel::collate::ToUpper(name);
    for (std::size_t i = 0; i < kPlaceholders.size(); ++i) {
        if (auto s = parseField(upper, kPlaceholdersUpper[i], kPlaceholders[i], env)) return s;
    }
    auto names = splits_.GetNames();
    if (!names) {
        FamilyReadWarning(fields_.LogAugmentor(), names.error(), "error getting split names in SplitFields.getField");
        return std::nullopt;
    }
    if (!*names) return std::nullopt;
    for (const std::string& candidate : **names) {
        if (candidate.empty()) continue;
        const std::string candidateUpper = eventmodel::collate::ToUpper(candidate);
        if (auto s = parseField(upper, candidateUpper, candidate, env)) return s;
    }
    return std::nullopt;
}

std::optional<ParsedName> SplitFields::parseField(std::string_view upper, std::string_view candidateUpper,
                                                  std::string_view candidate, GetFieldEnv* env) const {
    if (!upper.starts_with(candidateUpper)) return std::nullopt;
    ParsedName parsed;
    parsed.SplitName = std::string(candidate);
    if (upper.size() == candidateUpper.size()) return parsed;
    if (upper[candidateUpper.size()] != '.') return std::nullopt;
    const auto cut = internal::dotSplit(upper.substr(candidateUpper.size() + 1));
    if (!cut) return std::nullopt;
    const Parts all(*cut);

    // Modifiers, in a loop: each one consumed leaves the rest to parse with it applied.
    auto steps = [&](std::int64_t by) {
        return !__builtin_add_overflow(parsed.PrevNext.Steps, by, &parsed.PrevNext.Steps);
    };
    for (std::size_t at = 0;; ++at) {
        const std::string_view w = all[at];
        const Parts rest = all.subspan(at + 1);
        const bool last = rest.empty();
        if (w == "PREDICTED") {
            parsed.Predicted = true;
            if (last) return parsed;
            continue;
        }
        if (auto f = timeFormatWord(w)) {
            parsed.Format = *f;
            return parsed;
        }
        if (w == "NEXT" || w == "PREV") {
            if (!steps(w == "NEXT" ? 1 : -1)) return std::nullopt;
            if (last) return parsed;
            continue;
        }
        if (auto k = keyword(w, rest, fields_); k.known) {
            if (!k.tail) return std::nullopt;
            parsed.SubField = k.tail->sub;
            parsed.Format = k.tail->format;
            parsed.ForwardField = std::move(k.tail->forward);
            return parsed;
        }
        const bool next = w.starts_with("NEXT");
        if (!next && !w.starts_with("PREV")) return std::nullopt;
        const std::string_view text = w.substr(4);
        if (auto n = stepCount(text)) {
            if (!steps(next ? *n : -*n)) return std::nullopt;
        } else if (text.starts_with("(")) {
            FieldPtr f = fields_.GetField(text, env);
            if (!f) return std::nullopt;
            (next ? parsed.PrevNext.NextField : parsed.PrevNext.PrevField) = std::move(f);
        } else {
            return std::nullopt;
        }
        if (last) return parsed;
    }
}

std::shared_ptr<const Field> SplitFields::newField(ParsedName parsed) const {
    std::string text = parsed.SplitName;
    const std::int64_t steps = parsed.PrevNext.Steps;
    if (steps >= 1) text += ".Next";
    if (steps > 1) text += std::to_string(steps);
    if (steps <= -1) text += ".Prev";
    if (steps < -1) text += std::to_string(0ULL - static_cast<unsigned long long>(steps));
    if (parsed.PrevNext.PrevField) text += ".Prev(" + parsed.PrevNext.PrevField->ToString(false, 0) + ")";
    if (parsed.PrevNext.NextField) text += ".Next(" + parsed.PrevNext.NextField->ToString(false, 0) + ")";
    if (parsed.Predicted) text += ".Predicted";
    const std::int64_t s = static_cast<std::int64_t>(parsed.SubField);
    const std::int64_t f = static_cast<std::int64_t>(parsed.Format);
    if (s >= 0 && static_cast<std::size_t>(s) < kSubFieldSuffix.size()) text += kSubFieldSuffix[code(parsed.SubField)];
    // A time-set field reads the same whatever its format: no suffix, so that the text parses back.
    if (parsed.SubField != SF::kTimeSet && f >= 0 && static_cast<std::size_t>(f) < kFormatSuffix.size())
        text += kFormatSuffix[code(parsed.Format)];
    if (parsed.ForwardField && parsed.Format >= FF::kTop && parsed.Format <= FF::kNext)
        text += parsed.ForwardField->ToString(false, 0);

    Field::Routine r = nullptr;
    if (s >= 1 && s <= 5) {
        if (f >= 1 && f <= 3) r = &Field::getValueMultiTime;
    } else if (s >= 29 && s <= 44) {
        r = parsed.Format == FF::kChange ? &Field::getValueMultiRankChange : &Field::getValueMultiRank;
    } else {
        switch (parsed.SubField) {
            case SF::kDistance:
            case SF::kSectorDistance:
                r = &Field::getValueMultiDistance;
                break;
            case SF::kSpeed:
            case SF::kGunSpeed:
            case SF::kChipSpeed:
            case SF::kSectorSpeed:
                r = &Field::getValueMultiSpeed;
                break;
            case SF::kPace:
            case SF::kGunPace:
            case SF::kChipPace:
            case SF::kSectorPace:
                r = &Field::getValueMultiPace;
                break;
            case SF::kSpeedOrPace:
            case SF::kGunSpeedOrPace:
            case SF::kChipSpeedOrPace:
            case SF::kSectorSpeedOrPace:
                r = &Field::getValueMultiSpeedOrPace;
                break;
            case SF::kFromBackup:
            case SF::kTimeSet:
            case SF::kName:
            case SF::kLabel:
            case SF::kID:
            case SF::kOrderPos:
            case SF::kColor:
            case SF::kBackupOffset:
            case SF::kSplitCount:
            case SF::kDistanceUnit:
                r = &Field::getValueMultiProperty;
                break;
            default:
                break;
        }
    }
    return std::make_shared<Field>(*this, std::move(parsed), std::move(text), r);
}

// ---- Field ----

Field::Field(const SplitFields& family, ParsedName parsed, std::string fieldName, Routine routine)
    : SplitName(std::move(parsed.SplitName)),
      SubField(parsed.SubField),
      Format(parsed.Format),
      Predicted(parsed.Predicted),
      PrevNext(std::move(parsed.PrevNext)),
      ForwardField(std::move(parsed.ForwardField)),
      family_(family),
      fieldName_(std::move(fieldName)),
      routine_(routine) {}

Field::Field(const Field& o)
    : LeafField(o),
      SplitName(o.SplitName),
      SubField(o.SubField),
      Format(o.Format),
      Predicted(o.Predicted),
      PrevNext(o.PrevNext),
      ForwardField(o.ForwardField ? o.ForwardField->Copy() : nullptr),
      family_(o.family_),
      fieldName_(o.fieldName_),
      routine_(o.routine_),
      lastAutoRankID_(o.lastAutoRankID_.load(std::memory_order_relaxed)) {}

ParsedName Field::ToParsedName() const {
    return ParsedName{SplitName, SubField, Format, Predicted, PrevNext, ForwardField};
}

FieldPtr Field::Copy() const { return std::make_shared<Field>(*this); }

RListPtr Field::GetValueMulti(const PartIDList& pids, GetValueEnv* env) const {
    if (!routine_) return eventmodel::variant::lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
    std::string_view split = SplitName;
    if (env) {
        if (split == kPlaceholders[0] || split == kPlaceholders[1]) {
            split = env->Selector.empty() ? splits::kLastSplit : std::string_view(env->Selector);
        } else if (split == kPlaceholders[2]) {
            split = env->Selector;
        }
    }
    return (this->*routine_)(pids, split, PrevNext, env);
}

FieldPtr Field::SelfForSort(int) const {
    // Speed-or-pace and time-set read the same in every format: they sort as they are.
    const bool sameInEveryFormat = SubField == SF::kTimeSet || SubField == SF::kSpeedOrPace ||
                                   SubField == SF::kGunSpeedOrPace || SubField == SF::kChipSpeedOrPace ||
                                   SubField == SF::kSectorSpeedOrPace;
    if (Format != FF::kText || sameInEveryFormat) return shared_from_this();
    ParsedName s = ToParsedName();
    s.Format = FF::kDecimal;
    return family_.newField(std::move(s));
}

FieldPtr Field::Simplify(const VariantMap* args, GetFieldEnv* env) const {
    bool changed = false;
    auto simplified = [&](const FieldPtr& f) -> FieldPtr {
        if (!f) return f;
        FieldPtr s = f->Simplify(args, env);
        if (!s) return f;
        changed = true;
        return s;
    };
    ParsedName s = ToParsedName();
    s.ForwardField = simplified(ForwardField);
    s.PrevNext.PrevField = simplified(PrevNext.PrevField);
    s.PrevNext.NextField = simplified(PrevNext.NextField);
    if (!changed) return nullptr;
    return family_.newField(std::move(s));
}

void Field::AddDependency(Dependency& dep) const {
    dep.AddEntity(family_.Splits().EntityID());
    if (PrevNext.PrevField) PrevNext.PrevField->AddDependency(dep);
    if (PrevNext.NextField) PrevNext.NextField->AddDependency(dep);
    // What the forwarded field reads at the other position is read for this participant too.
    if (ForwardField) ForwardField->AddDependency(dep);
    const auto s = static_cast<std::int64_t>(SubField);
    if (SubField < SF::kAutoRank || SubField > SF::kSectorAgeGroup) return;
    // A rank depends on everybody's times, and gaps and positions on who is where.
    dep.InterRecordDependency = true;
    if (Format >= FF::kGapTop && Format <= FF::kNext) dep.TopPrevNextLastDependency = true;
    if (SubField == SF::kAutoRank) return;
    static constexpr std::array<std::string_view, 5> kKinds{"", ".TOD", ".Gun", ".Chip", ".Sector"};
    const auto c = s - static_cast<std::int64_t>(SF::kOverall);
    const auto k = static_cast<std::size_t>(c / 3);
    const auto grouping = c % 3;
    if (auto r = getAutoRank(SplitName, kKinds[k], grouping == 1, grouping == 2)) dep.AddEntity(r->EntityID());
}

}  // namespace qelserver::events::engine::fields::splitfields
