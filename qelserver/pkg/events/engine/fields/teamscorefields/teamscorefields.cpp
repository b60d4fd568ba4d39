#include "qelserver/pkg/events/engine/fields/teamscorefields/teamscorefields.h"

#include <array>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "eventmodel/collate/collate.h"
#include "lib/helpers/rpanic/rpanic.h"
#include "qelserver/pkg/events/engine/fields/family.h"

namespace qelserver::events::engine::fields::teamscorefields {

namespace {

namespace lists = eventmodel::variant::lists;
using Code = SubFieldTeamScore;
using Calc = teamscores::calculator::TeamScore;
using PlainGetter = RListPtr (Calc::*)(const PartIDList&, GetValueEnv*);
using TimedGetter = RListPtr (Calc::*)(const PartIDList&, int, GetValueEnv*);

constexpr std::size_t kMaxTeamScoreName = 100;
constexpr int kCodes = 65;

// What each code reads and its part of the text form; exactly one getter for codes 0 to 61.
struct CodeInfo {
    std::string_view text;
    PlainGetter plain = nullptr;
    TimedGetter timed = nullptr;
};

const std::array<CodeInfo, kCodes>& codeInfos() {
    static const std::array<CodeInfo, kCodes> kInfos{{
        {"Position", &Calc::GetValueMultiPosition},
        {"Rank", &Calc::GetValueMultiRank},
        {"Rank.P", &Calc::GetValueMultiRankP},
        {"Rank.Th", &Calc::GetValueMultiRankTH},
        {"Sex", &Calc::GetValueMultiSex},
        {"SexAll", &Calc::GetValueMultiSexAll},
        {"NumberOfMembers", &Calc::GetValueMultiNumberOfMembers},
        {"NumberOfMembersScored", &Calc::GetValueMultiNumberOfMembersScored},
        {"NumberOfWomen", &Calc::GetValueMultiNumberOfWomen},
        {"NumberOfWomenScored", &Calc::GetValueMultiNumberOfWomenScored},
        {"TimeText", nullptr, &Calc::GetValueMultiTimeText},
        {"DecimalTime", nullptr, &Calc::GetValueMultiDecimalTime},
        {"Scored", &Calc::GetValueMultiScored},
        {"DecimalTimePrev", nullptr, &Calc::GetValueMultiDecimalTimePrev},
        {"TimeTextPrev", nullptr, &Calc::GetValueMultiTimeTextPrev},
        {"DecimalTimeTop", nullptr, &Calc::GetValueMultiDecimalTimeTop},
        {"TimeTextTop", nullptr, &Calc::GetValueMultiTimeTextTop},
        {"TeamValues", &Calc::GetValueMultiTeamValues},
        {"GroupValues", &Calc::GetValueMultiGroupValues},
        {"TeamID", &Calc::GetValueMultiTeamID},
        {"Rank.Max", &Calc::GetValueMultiRankMax},
        {"TeamNumber", &Calc::GetValueMultiTeamNumber},
        {"TeamLaps.Max.Decimal", &Calc::GetValueMultiLapTimeTeamMax},
        {"TeamLaps.Min.Decimal", &Calc::GetValueMultiLapTimeTeamMin},
        {"TeamLaps.Avg.Decimal", &Calc::GetValueMultiLapTimeTeamAvg},
        {"TeamLaps.Sum.Decimal", &Calc::GetValueMultiLapTimeTeamSum},
        {"TeamLaps.Last.Decimal", &Calc::GetValueMultiLapTimeTeamLastLap},
        {"TeamLaps.Total.Decimal", &Calc::GetValueMultiLapTimeTeamTotal},
        {"TeamLaps.Max", &Calc::GetValueMultiLapTimeTeamMaxText},
        {"TeamLaps.Min", &Calc::GetValueMultiLapTimeTeamMinText},
        {"TeamLaps.Avg", &Calc::GetValueMultiLapTimeTeamAvgText},
        {"TeamLaps.Sum", &Calc::GetValueMultiLapTimeTeamSumText},
        {"TeamLaps.Last", &Calc::GetValueMultiLapTimeTeamLastLapText},
        {"TeamLaps.Total", &Calc::GetValueMultiLapTimeTeamTotalText},
        {"TeamLaps.Max.Lap", &Calc::GetValueMultiLapTimeTeamMaxLap},
        {"TeamLaps.Min.Lap", &Calc::GetValueMultiLapTimeTeamMinLap},
        {"TeamLaps.Count", &Calc::GetValueMultiLapTimeTeamNumber},
        {"TeamLaps.Count.Women", &Calc::GetValueMultiLapTimeTeamNumberWomen},
        {"TeamLaps.Lemans.Decimal", &Calc::GetValueMultiLapTimeTeamLemans},
        {"TeamLaps.Lemans", &Calc::GetValueMultiLapTimeTeamLemansText},
        {"TeamLaps.Penalty.Time.Decimal", &Calc::GetValueMultiLapTimeTeamPenaltyTime},
        {"TeamLaps.Penalty.Laps.Decimal", &Calc::GetValueMultiLapTimeTeamPenaltyLaps},
        {"TeamLaps.Penalty.Time", &Calc::GetValueMultiLapTimeTeamPenaltyTimeText},
        {"TeamLaps.Lemans.Bib", &Calc::GetValueMultiLapTimeTeamLemansBib},
        {"TeamLaps.Stages", &Calc::GetValueMultiLapTimeTeamStages},
        {"Laps.Lemans.Decimal", &Calc::GetValueMultiLapTimeLemans},
        {"Laps.Lemans", &Calc::GetValueMultiLapTimeLemansText},
        {"Laps.Active", &Calc::GetValueMultiLapTimeActive},
        {"Laps.Max.Decimal", &Calc::GetValueMultiLapTimeMax},
        {"Laps.Min.Decimal", &Calc::GetValueMultiLapTimeMin},
        {"Laps.Avg.Decimal", &Calc::GetValueMultiLapTimeAvg},
        {"Laps.Sum.Decimal", &Calc::GetValueMultiLapTimeSum},
        {"Laps.Last.Decimal", &Calc::GetValueMultiLapTimeLastLap},
        {"Laps.Max", &Calc::GetValueMultiLapTimeMaxText},
        {"Laps.Min", &Calc::GetValueMultiLapTimeMinText},
        {"Laps.Avg", &Calc::GetValueMultiLapTimeAvgText},
        {"Laps.Sum", &Calc::GetValueMultiLapTimeSumText},
        {"Laps.Max.Lap", &Calc::GetValueMultiLapTimeMaxLap},
        {"Laps.Min.Lap", &Calc::GetValueMultiLapTimeMinLap},
        {"Laps.Last", &Calc::GetValueMultiLapTimeLastLapText},
        {"Laps.Count", &Calc::GetValueMultiLapTimeNumber},
        {"Laps.Stages", &Calc::GetValueMultiLapTimeStages},
        {"P("},
        {"TeamLap("},
        {"Lap("},
    }};
    return kInfos;
}

Code codeOf(int c) { return static_cast<Code>(c); }

// The fixed words without a time index, upper-case.
constexpr NameEntry<int> kWords[] = {
    {"POSITION", 0},
    {"RANK", 1},
    {"RANKP", 2},
    {"RANK.P", 2},
    {"RANKTH", 3},
    {"RANK.TH", 3},
    {"SEX", 4},
    {"GENDER", 4},
    {"SEXALL", 5},
    {"NUMBEROFMEMBERS", 6},
    {"NUMBEROFMEMBERSSCORED", 7},
    {"NUMBEROFWOMEN", 8},
    {"NUMBEROFWOMENSCORED", 9},
    {"SCORED", 12},
    {"TEAMVALUES", 17},
    {"GROUPVALUES", 18},
    {"TEAMID", 19},
    {"RANKMAX", 20},
    {"RANK.MAX", 20},
    {"TEAMNUMBER", 21},
    {"TEAMLAPS.MAX.DECIMAL", 22},
    {"LAPTIMETEAMMAX", 22},
    {"TEAMLAPS.MIN.DECIMAL", 23},
    {"LAPTIMETEAMMIN", 23},
    {"TEAMLAPS.AVG.DECIMAL", 24},
    {"LAPTIMETEAMAVG", 24},
    {"TEAMLAPS.SUM.DECIMAL", 25},
    {"LAPTIMETEAMSUM", 25},
    {"TEAMLAPS.LAST.DECIMAL", 26},
    {"LAPTIMETEAMLASTLAP", 26},
    {"TEAMLAPS.TOTAL.DECIMAL", 27},
    {"LAPTIMETEAMTOTAL", 27},
    {"TEAMLAPS.MAX", 28},
    {"TEAMLAPS.MAX.TEXT", 28},
    {"LAPTIMETEAMMAXTEXT", 28},
    {"TEAMLAPS.MIN", 29},
    {"TEAMLAPS.MIN.TEXT", 29},
    {"LAPTIMETEAMMINTEXT", 29},
    {"TEAMLAPS.AVG", 30},
    {"TEAMLAPS.AVG.TEXT", 30},
    {"LAPTIMETEAMAVGTEXT", 30},
    {"TEAMLAPS.SUM", 31},
    {"TEAMLAPS.SUM.TEXT", 31},
    {"LAPTIMETEAMSUMTEXT", 31},
    {"TEAMLAPS.LAST", 32},
    {"TEAMLAPS.LAST.TEXT", 32},
    {"LAPTIMETEAMLASTLAPTEXT", 32},
    {"TEAMLAPS.TOTAL", 33},
    {"TEAMLAPS.TOTAL.TEXT", 33},
    {"LAPTIMETEAMTOTALTEXT", 33},
    {"TEAMLAPS.MAX.LAP", 34},
    {"LAPTIMETEAMMAXLAP", 34},
    {"TEAMLAPS.MIN.LAP", 35},
    {"LAPTIMETEAMMINLAP", 35},
    {"TEAMLAPS.COUNT", 36},
    {"LAPTIMETEAMNUMBER", 36},
    {"TEAMLAPS.COUNT.WOMEN", 37},
    {"LAPTIMETEAMNUMBERWOMEN", 37},
    {"TEAMLAPS.LEMANS.DECIMAL", 38},
    {"LAPTIMETEAMLEMANS", 38},
    {"TEAMLAPS.LEMANS", 39},
    {"TEAMLAPS.LEMANS.TEXT", 39},
    {"LAPTIMETEAMLEMANSTEXT", 39},
    {"TEAMLAPS.PENALTY.TIME.DECIMAL", 40},
    {"LAPTIMETEAMPENALTYTIME", 40},
    {"TEAMLAPS.PENALTY.LAPS.DECIMAL", 41},
    {"TEAMLAPS.PENALTY.LAPS", 41},
    {"LAPTIMETEAMPENALTYLAPS", 41},
    {"LAPTIMETEAMPENALTYLAPSTEXT", 41},
    {"TEAMLAPS.PENALTY.TIME", 42},
    {"TEAMLAPS.PENALTY.TIME.TEXT", 42},
    {"LAPTIMETEAMPENALTYTIMETEXT", 42},
    {"TEAMLAPS.LEMANS.BIB", 43},
    {"LAPTIMETEAMLEMANSBIB", 43},
    {"TEAMLAPS.STAGES", 44},
    {"LAPTIMETEAMETAPS", 44},
    {"LAPS.LEMANS.DECIMAL", 45},
    {"LAPTIMELEMANS", 45},
    {"LAPS.LEMANS", 46},
    {"LAPS.LEMANS.TEXT", 46},
    {"LAPTIMELEMANSTEXT", 46},
    {"LAPS.ACTIVE", 47},
    {"LAPTIMEACTIVE", 47},
    {"LAPS.MAX.DECIMAL", 48},
    {"LAPTIMEMAX", 48},
    {"LAPS.MIN.DECIMAL", 49},
    {"LAPTIMEMIN", 49},
    {"LAPS.AVG.DECIMAL", 50},
    {"LAPTIMEAVG", 50},
    {"LAPS.SUM.DECIMAL", 51},
    {"LAPTIMESUM", 51},
    {"LAPS.LAST.DECIMAL", 52},
    {"LAPTIMELASTLAP", 52},
    {"LAPS.MAX", 53},
    {"LAPS.MAX.TEXT", 53},
    {"LAPTIMEMAXTEXT", 53},
    {"LAPS.MIN", 54},
    {"LAPS.MIN.TEXT", 54},
    {"LAPTIMEMINTEXT", 54},
    {"LAPS.AVG", 55},
    {"LAPS.AVG.TEXT", 55},
    {"LAPTIMEAVGTEXT", 55},
    {"LAPS.SUM", 56},
    {"LAPS.SUM.TEXT", 56},
    {"LAPTIMESUMTEXT", 56},
    {"LAPS.MAX.LAP", 57},
    {"LAPTIMEMAXLAP", 57},
    {"LAPS.MIN.LAP", 58},
    {"LAPTIMEMINLAP", 58},
    {"LAPS.LAST", 59},
    {"LAPS.LAST.TEXT", 59},
    {"LAPTIMELASTLAPTEXT", 59},
    {"LAPS.COUNT", 60},
    {"LAPTIMENUMBER", 60},
    {"LAPS.STAGES", 61},
    {"LAPTIMEETAPS", 61},
};

// The time words, followed by a digit 1 to 4 (the time index).
constexpr NameEntry<int> kTimeWords[] = {
    {"TIME", 10},         {"TIMETEXT", 10},       {"DECIMALTIME", 11}, {"DECIMALTIMEPREV", 13},
    {"TIMETEXTPREV", 14}, {"DECIMALTIMETOP", 15}, {"TIMETEXTTOP", 16},
};

// The older lap forms, tried top to bottom: prefix, code, lap value kind, member field.
struct OldLapForm {
    std::string_view prefix;
    Code code;
    LapFieldType kind;
    std::string_view member;
};
constexpr OldLapForm kOldLapForms[] = {
    {"LAPTIMETEAMBIB", Code::kTeamLap, LapFieldType::kP, "Bib"},
    {"LAPTIMETEAMABSTEXT", Code::kTeamLap, LapFieldType::kAbs, ""},
    {"LAPTIMETEAMABS", Code::kTeamLap, LapFieldType::kAbsDecimal, ""},
    {"LAPTIMETEAMTEXT", Code::kTeamLap, LapFieldType::kText, ""},
    {"LAPTIMETEAM", Code::kTeamLap, LapFieldType::kDecimal, ""},
    {"LAPTIMETEXT", Code::kLap, LapFieldType::kText, ""},
    {"LAPTIME", Code::kLap, LapFieldType::kDecimal, ""},
};

// The suffixes of a lap function after its ")", upper-case (".P." and a member field is the other form).
constexpr NameEntry<LapFieldType> kLapSuffixes[] = {
    {"", LapFieldType::kText},    {".TEXT", LapFieldType::kText},    {".DECIMAL", LapFieldType::kDecimal},
    {".GUN", LapFieldType::kGun}, {".GUN.TEXT", LapFieldType::kGun}, {".GUN.DECIMAL", LapFieldType::kGunDecimal},
    {".TOD", LapFieldType::kTOD}, {".TOD.TEXT", LapFieldType::kTOD}, {".TOD.DECIMAL", LapFieldType::kTODDecimal},
    {".ABS", LapFieldType::kAbs}, {".ABS.TEXT", LapFieldType::kAbs}, {".ABS.DECIMAL", LapFieldType::kAbsDecimal},
};

// A text as given with its upper-case form; positions found in the upper-case form cut the original
// at the character they came from, so letters whose upper case is longer or shorter cut nothing apart.
struct Folded {
    explicit Folded(std::string_view text)
        : original(text), upper(eventmodel::collate::ToUpperWithOrigin(text, origin)) {}
    // Returns the original text from the character of upper-case position pos on.
    std::string_view from(std::size_t pos) const { return original.substr(origin[pos]); }
    // Returns the original text of the upper-case positions begin..end.
    std::string_view between(std::size_t begin, std::size_t end) const {
        return original.substr(origin[begin], origin[end] - origin[begin]);
    }
    std::string_view original;
    std::vector<std::size_t> origin;
    std::string upper;
};

// The end of the parameter: the position of the ")" that closes the leading "(", or npos.
std::size_t paramEnd(std::string_view text) {
    if (!text.starts_with('(')) return std::string_view::npos;
    int brackets = 0, parens = 0;
    // Byte by byte: the delimiters are ASCII and never part of a longer UTF-8 character.
    for (std::size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
            case '[':
                ++brackets;
                break;
            case ']':
                if (--brackets < 0) return std::string_view::npos;
                break;
            case '(':
                if (brackets == 0) ++parens;
                break;
            case ')':
                if (brackets > 0) break;
                if (parens == 1) return i;
                --parens;
                break;
            default:
                break;
        }
    }
    return std::string_view::npos;
}

}  // namespace

// ---- TeamScoreFields ----

std::string_view TeamScoreFields::splitParam(std::string_view text) {
    const std::size_t end = paramEnd(text);
    return end == std::string_view::npos ? std::string_view() : text.substr(1, end - 1);
}

FieldPtr TeamScoreFields::GetField(std::string_view name, IsFieldMode mode, GetFieldEnv*) const {
    if (name.size() > kMaxTeamScoreName || name.find('.') == std::string_view::npos) return nullptr;
    std::vector<std::size_t> origin;
    const std::string upper = eventmodel::collate::ToUpperWithOrigin(name, origin);
    switch (mode) {
        case IsFieldMode::kAll:
        case IsFieldMode::kBuiltIn:
            return idForm(name, upper, origin);
        case IsFieldMode::kUserNames:
            return nameForm(name, upper, origin);
    }
    return nullptr;
}

FieldPtr TeamScoreFields::idForm(std::string_view name, std::string_view upper,
                                 const std::vector<std::size_t>& origin) const {
    if (!upper.starts_with("TS")) return nullptr;
    const std::size_t dot = upper.find('.');
    if (dot == std::string_view::npos) return nullptr;
    // Too large for 64 bits is no ID at all, never one that wrapped around.
    const auto id = FamilyInt(upper.substr(2, dot - 2));
    if (!id || !teamScores_.GetByID(*id)) return nullptr;
    return getSubField(*id, name.substr(origin[dot + 1]), false);
}

std::optional<std::int64_t> TeamScoreFields::firstNameMatch(std::string_view upper, std::size_t* prefixLength) const {
    auto defs = teamScores_.Get();
    if (!defs) {
        FamilyReadWarning(log_, defs.error(), "error getting teamscores in TeamScoreFields.GetField");
        return std::nullopt;
    }
    for (const auto& d : *defs) {
        const std::string n = eventmodel::collate::ToUpper(d->Name);
        if (upper.size() > n.size() && upper[n.size()] == '.' && upper.starts_with(n)) {
            *prefixLength = n.size() + 1;
            return d->ID;
        }
    }
    return std::nullopt;
}

FieldPtr TeamScoreFields::nameForm(std::string_view name, std::string_view upper,
                                   const std::vector<std::size_t>& origin) const {
    std::size_t prefix = 0;
    const auto id = firstNameMatch(upper, &prefix);
    // Only the first match counts, whatever its sub-field gives.
    if (!id) return nullptr;
    return getSubField(*id, name.substr(origin[prefix]), true);
}

FieldPtr TeamScoreFields::getSubField(std::int64_t teamScoreID, std::string_view sub, bool byName) const {
    const Folded f(sub);
    const std::string_view u = f.upper;
    auto make = [&](Code code, std::int64_t index = 0, FieldPtr indexField = nullptr,
                    LapFieldType kind = static_cast<LapFieldType>(0), std::string member = {}) {
        return newField(code, teamScoreID, index, std::move(indexField), kind, byName, std::move(member));
    };
    // Fixed words.
    if (const auto code = FindName(kWords, u)) return make(codeOf(*code));
    if (!u.empty() && u.back() >= '1' && u.back() <= '4') {
        if (const auto code = FindName(kTimeWords, u.substr(0, u.size() - 1)))
            return make(codeOf(*code), u.back() - '0');
    }
    // A member field by parameter: "P(" parameter ")." member field.
    if (u.starts_with("P(")) {
        const std::size_t end = paramEnd(u.substr(1));
        if (end == std::string_view::npos || end == 1) return nullptr;
        const std::size_t close = end + 1;  // position of ")" in u
        if (close + 2 >= u.size() || u[close + 1] != '.') return nullptr;
        return make(Code::kParticipantField, 0, fields_.GetField(f.between(2, close), nullptr),
                    static_cast<LapFieldType>(0), std::string(f.from(close + 2)));
    }
    // Lap functions.
    for (auto [word, code] :
         {std::pair{std::string_view("TEAMLAP("), Code::kTeamLap}, {std::string_view("LAP("), Code::kLap}}) {
        if (!u.starts_with(word)) continue;
        auto lap = parseFuncWithSubField(f.from(word.size() - 1));
        if (!lap) return nullptr;
        return make(code, 0, std::move(lap->indexField), lap->kind, std::move(lap->memberField));
    }
    // Older lap forms: the first prefix that matches decides.
    for (const OldLapForm& form : kOldLapForms) {
        if (!u.starts_with(form.prefix)) continue;
        const auto n = FamilyInt(u.substr(form.prefix.size()));
        if (!n) return nullptr;
        return make(form.code, 0, fields_.GetField(std::to_string(*n), nullptr), form.kind, std::string(form.member));
    }
    // A letter, a number and ".": "L4.Bib" (the runner of the team's lap 4), "P1.Lastname".
    const std::size_t dot = u.find('.');
    if (dot == std::string_view::npos || dot < 2) return nullptr;
    const auto n = FamilyInt(u.substr(1, dot - 1));
    if (!n) return nullptr;
    FieldPtr index = fields_.GetField(std::to_string(*n), nullptr);
    std::string member(f.from(dot + 1));
    if (u.front() == 'L') return make(Code::kTeamLap, 0, std::move(index), LapFieldType::kP, std::move(member));
    if (u.front() == 'P')
        return make(Code::kParticipantField, 0, std::move(index), static_cast<LapFieldType>(0), std::move(member));
    return nullptr;
}

std::optional<TeamScoreFields::LapFunction> TeamScoreFields::parseFuncWithSubField(std::string_view text) const {
    const Folded f(text);
    const std::size_t end = paramEnd(f.upper);
    if (end == std::string_view::npos || end == 1) return std::nullopt;
    const std::string_view suffix = std::string_view(f.upper).substr(end + 1);
    LapFunction out;
    if (suffix.starts_with(".P.")) {
        out.kind = LapFieldType::kP;
        out.memberField = std::string(f.from(end + 4));
    } else if (const auto kind = FindName(kLapSuffixes, suffix)) {
        out.kind = *kind;
    } else {
        return std::nullopt;
    }
    out.indexField = fields_.GetField(f.between(1, end), nullptr);
    return out;
}

FieldPtr TeamScoreFields::newField(SubFieldTeamScore code, std::int64_t teamScoreID, std::int64_t index,
                                   FieldPtr indexField, LapFieldType lapField, bool byName,
                                   std::string forwardField) const {
    return std::make_shared<Field>(*this, code, teamScoreID, index, std::move(indexField), lapField, byName,
                                   std::move(forwardField));
}

// ---- Field ----

Field::Field(const TeamScoreFields& family, SubFieldTeamScore code, std::int64_t teamScoreID, std::int64_t index,
             FieldPtr indexField, LapFieldType lapField, bool byName, std::string forwardField)
    : TSID(teamScoreID),
      SubField(code),
      family_(family),
      lapField_(lapField),
      forwardField_(std::move(forwardField)),
      index_(index),
      indexField_(std::move(indexField)),
      byName_(byName) {
    const int c = static_cast<int>(code);
    if (c < 0 || c >= kCodes) throw std::logic_error("team score field code out of range");
    const CodeInfo& info = codeInfos()[static_cast<std::size_t>(c)];
    if (info.plain) {
        plain_ = info.plain;
        evaluate_ = &Field::plain;
    } else if (info.timed) {
        timed_ = info.timed;
        evaluate_ = &Field::timed;
    } else if (code == Code::kParticipantField) {
        evaluate_ = &Field::participantField;
    } else {
        evaluate_ = code == Code::kTeamLap ? &Field::teamLap : &Field::ownLap;
    }
    fieldName_ = textForm();
}

std::string Field::textForm() const {
    std::string part(codeInfos()[static_cast<std::size_t>(SubField)].text);
    auto textOf = [](const FieldPtr& f) { return f ? f->ToString(false, 0) : std::string(); };
    if (timed_) part += std::to_string(index_);
    const std::string indexText = textOf(indexField_);
    if (SubField == Code::kParticipantField && forwardField_.empty() && FamilyInt(indexText)) {
        // "P(1)." would not read back: only the short form takes an empty member field.
        part = "P" + indexText + ".";
    } else if (SubField >= Code::kParticipantField) {
        part += indexText;
        part += ')';
        if (SubField == Code::kParticipantField) {
            part += '.';
        } else {
            part += teamscores::calculator::ToString(lapField_);
            if (lapField_ == LapFieldType::kP) part += '.';
        }
        if (SubField == Code::kParticipantField || lapField_ == LapFieldType::kP) part += textOf(ForwardField());
    }
    if (byName_) {
        if (auto def = family_.TeamScores().GetByID(TSID)) {
            std::string text = (*def)->Name + "." + part;
            // The stored name, unless an earlier team score's name would claim the text.
            std::size_t prefix = 0;
            if (family_.firstNameMatch(eventmodel::collate::ToUpper(text), &prefix) == TSID) return text;
        }
    }
    return "TS" + std::to_string(TSID) + "." + part;
}

FieldPtr Field::ForwardField() const {
    if (forwardField_.empty()) return nullptr;
    return family_.Registry().GetField(forwardField_, nullptr);
}

void Field::AddDependency(Dependency& dep) const {
    lib::helpers::rpanic::Handler("Field.AddDependency", [&] {
        auto calc = family_.TeamScores().GetCalculator(TSID);
        if (!calc) return;
        dep.InterRecordDependency = true;
        dep.AddEntity(calc->EntityID());
        if (SubField == Code::kParticipantField || lapField_ == LapFieldType::kP) {
            if (const FieldPtr f = ForwardField()) f->AddDependency(dep);
        }
        if (indexField_) indexField_->AddDependency(dep);
    });
}

FieldPtr Field::Copy() const { return std::make_shared<Field>(*this); }

RListPtr Field::GetValueMulti(const PartIDList& pids, GetValueEnv* env) const {
    auto calc = family_.TeamScores().GetCalculator(TSID);
    if (!calc) return lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
    return (this->*evaluate_)(*calc, pids, env);
}

RListPtr Field::plain(Calculator& c, const PartIDList& pids, GetValueEnv* env) const { return (c.*plain_)(pids, env); }
RListPtr Field::timed(Calculator& c, const PartIDList& pids, GetValueEnv* env) const {
    return (c.*timed_)(pids, static_cast<int>(index_ - 1), env);
}
RListPtr Field::participantField(Calculator& c, const PartIDList& pids, GetValueEnv* env) const {
    return c.GetValueMultiParticipantField(pids, indexField_.get(), forwardField_, env);
}
RListPtr Field::teamLap(Calculator& c, const PartIDList& pids, GetValueEnv* env) const {
    return c.GetValueMultiTeamLapFct(pids, indexField_.get(), lapField_, forwardField_, env);
}
RListPtr Field::ownLap(Calculator& c, const PartIDList& pids, GetValueEnv* env) const {
    return c.GetValueMultiLapFct(pids, indexField_.get(), lapField_, forwardField_, env);
}

FieldPtr Field::SelfForSort(int) const {
    if (SubField == Code::kRankP || SubField == Code::kRankTH) {
        return family_.newField(Code::kRank, TSID, index_, nullptr, static_cast<LapFieldType>(0), false, "");
    }
    return shared_from_this();
}

FieldPtr Field::Simplify(const VariantMap* args, GetFieldEnv* env) const {
    if (forwardField_.empty() && !indexField_) return nullptr;
    bool changed = false;
    std::string forward = forwardField_;
    if (!forward.empty()) {
        if (const FieldPtr f = family_.Registry().GetField(forward, env)) {
            if (const FieldPtr simpler = f->Simplify(args, env)) {
                forward = simpler->ToString(false, 0);
                changed = true;
            }
        }
    }
    FieldPtr index = indexField_;
    if (index) {
        if (FieldPtr simpler = index->Simplify(args, env)) {
            index = std::move(simpler);
            changed = true;
        }
    }
    if (!changed) return nullptr;
    return family_.newField(SubField, TSID, index_, std::move(index), lapField_, byName_, std::move(forward));
}

std::string Field::ToString(bool, int) const { return fieldName_; }

}  // namespace qelserver::events::engine::fields::teamscorefields
