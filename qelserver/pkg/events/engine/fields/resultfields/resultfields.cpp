#include "qelserver/pkg/events/engine/fields/resultfields/resultfields.h"

#include <array>
#include <charconv>
#include <memory>
#include <utility>

namespace qelserver::events::engine::fields::resultfields {

namespace {

namespace lists = eventmodel::variant::lists;
using results::calculator::kFinishResultID;
using results::calculator::kFinishTimeLimitID;
using results::calculator::kStartResultID;
using Code = SubFieldResult;

constexpr std::size_t kMinName = 2;
constexpr std::size_t kMaxName = 100;

struct Word {
    std::string_view text;
    Code code;
};

constexpr std::array<Word, 9> kSubFieldWords{{
    {"EXISTS", Code::kExists},
    {"TIMESET", Code::kTimeSet},
    {"POSITIVE", Code::kTimeSet},
    {"TEXT", Code::kText},
    {"ROUNDED", Code::kRounded},
    {"DECIMAL", Code::kDecimal},
    {"INFO", Code::kInfo},
    {"NAME", Code::kName},
    {"OVERWRITTEN", Code::kOverwritten},
}};

struct FixedWord {
    std::string_view text;
    std::int64_t result;
    Code code;
};

constexpr std::array<FixedWord, 15> kFixedWords{{
    {"TIME", kFinishResultID, Code::kText},
    {"TIMETEXT", kFinishResultID, Code::kText},
    {"TIMESET", kFinishResultID, Code::kTimeSet},
    {"FINISHED", kFinishResultID, Code::kTimeSet},
    {"TIMEINFO", kFinishResultID, Code::kInfo},
    {"DECIMALTIME", kFinishResultID, Code::kDecimal},
    {"ROUNDEDTIME", kFinishResultID, Code::kRounded},
    {"STARTED", kStartResultID, Code::kExists},
    {"TIMEDIFFERENCE", 0, Code::kDecimal},
    {"TIMEDIFFERENCETEXT", 0, Code::kText},
    {"FINISHTIMELIMIT", kFinishTimeLimitID, Code::kDecimal},
    {"FINISHTIMELIMITTEXT", kFinishTimeLimitID, Code::kText},
    {"MINTIMEID", 0, Code::kMinTimeID},
    {"MAXTIMEID", 0, Code::kMaxTimeID},
    {"NUMBEROFTIMES", 0, Code::kNumberOfTimes},
}};

// The forms "<prefix><n>", tried in this order before "TIME<n>.<word>" and "TIME.<word>".
constexpr std::array<Word, 8> kNumberForms{{
    {"TIMESET", Code::kTimeSet},
    {"TIMETEXT", Code::kText},
    {"DECIMALTIME", Code::kDecimal},
    {"ROUNDEDTIME", Code::kRounded},
    {"TIMEINFO", Code::kInfo},
    {"TIME", Code::kText},
    {"T", Code::kDecimal},
    {"TR", Code::kRounded},
}};

constexpr std::array<std::string_view, 11> kSuffixes{"",         "",         "",      ".Exists", ".TimeSet",    ".Text",
                                                     ".Rounded", ".Decimal", ".Info", ".Name",   ".Overwritten"};

constexpr std::array<std::string_view, 3> kSummaryNames{"MinTimeID", "MaxTimeID", "NumberOfTimes"};
constexpr std::array<std::string_view, 3> kSummaryExpressions{"TMinID(1;999999)", "TMaxID(1;999999)",
                                                              "TCount(1;999999)"};

bool isSummary(Code c) { return c <= Code::kNumberOfTimes; }

// Returns the text with ASCII letters upper-cased; the words and forms are ASCII.
std::string upperASCII(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Returns the decimal number of a text made of digits only (leading zeros allowed); none for an
// empty text, any other character or a value beyond 64 bits.
std::optional<std::int64_t> number(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return n;
}

}  // namespace

std::optional<SubFieldResult> ParseSubField(std::string_view word) {
    if (word.size() > 11) return std::nullopt;
    const std::string upper = upperASCII(word);
    for (const auto& w : kSubFieldWords) {
        if (w.text == upper) return w.code;
    }
    return std::nullopt;
}

// ---- ResultFields ----

bool ResultFields::exists(std::int64_t id) const { return id == 0 || results_.Definitions().GetByID(id).has_value(); }

FieldPtr ResultFields::GetField(std::string_view name, IsFieldMode mode, GetFieldEnv*) const {
    const auto t = Find(name, mode);
    if (!t) return nullptr;
    return std::make_shared<Field>(*this, t->code, t->resultID, t->foundByName);
}

std::optional<ResultFields::Target> ResultFields::Find(std::string_view name, IsFieldMode mode) const {
    if (name.size() < kMinName || name.size() > kMaxName) return std::nullopt;
    if (mode != IsFieldMode::kUserNames) {
        if (auto t = builtIn(upperASCII(name))) return t;
        if (mode == IsFieldMode::kBuiltIn) return std::nullopt;
    }
    return byName(name);
}

std::optional<ResultFields::Target> ResultFields::builtIn(std::string_view upper) const {
    for (const auto& w : kFixedWords) {
        if (w.text == upper) return Target{w.result, w.code, false};
    }
    for (const auto& form : kNumberForms) {
        if (!upper.starts_with(form.text)) continue;
        const auto n = number(upper.substr(form.text.size()));
        if (n && exists(*n)) return Target{*n, form.code, false};
    }
    if (!upper.starts_with("TIME")) return std::nullopt;
    const std::string_view rest = upper.substr(4);
    const std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos || dot + 1 == rest.size()) return std::nullopt;
    const auto code = ParseSubField(rest.substr(dot + 1));
    if (!code) return std::nullopt;
    // "TIME.<word>" reads the finish result, which always exists.
    if (dot == 0) return Target{kFinishResultID, *code, false};
    const auto n = number(rest.substr(0, dot));
    if (n && exists(*n)) return Target{*n, *code, false};
    return std::nullopt;
}

std::optional<ResultFields::Target> ResultFields::byName(std::string_view name) const {
    auto& defs = results_.Definitions();
    if (auto whole = defs.FindByName(name); whole && *whole) return Target{(*whole)->ID, Code::kText, true};
    // A "." is one byte in UTF-8 and never part of another character, so the original text is cut.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    const auto code = ParseSubField(name.substr(dot + 1));
    if (!code) return std::nullopt;
    if (auto def = defs.FindByName(name.substr(0, dot)); def && *def) return Target{(*def)->ID, *code, true};
    return std::nullopt;
}

// ---- Field ----

namespace {

using Calc = results::calculator::Result;

RListPtr getExists(Calc& c, const PartIDList& p, GetValueEnv* e) { return c.GetValueMultiExists(p, e); }
RListPtr getTimeSet(Calc& c, const PartIDList& p, GetValueEnv* e) { return c.GetValueMultiTimeSet(p, e); }
RListPtr getText(Calc& c, const PartIDList& p, GetValueEnv* e) { return c.GetValueMultiTimeText(p, e); }
RListPtr getRounded(Calc& c, const PartIDList& p, GetValueEnv* e) { return c.GetValueMultiRounded(p, e); }
RListPtr getDecimal(Calc& c, const PartIDList& p, GetValueEnv* e) { return c.GetValueMultiDecimal(p, e); }
RListPtr getInfo(Calc& c, const PartIDList& p, GetValueEnv* e) { return c.GetValueMultiInfo(p, e); }
RListPtr getName(Calc& c, const PartIDList& p, GetValueEnv* e) { return c.GetValueMultiName(p, e); }
RListPtr getOverwritten(Calc& c, const PartIDList& p, GetValueEnv* e) { return c.GetValueMultiOverwritten(p, e); }

// The text form of a field not found by name (or whose definition is gone).
std::string builtInText(Code code, std::int64_t id) {
    if (isSummary(code)) return std::string(kSummaryNames[static_cast<std::size_t>(code)]);
    if (id == kStartResultID && code == Code::kExists) return "Started";
    if (id == kFinishTimeLimitID) {
        if (code == Code::kText) return "FinishTimeLimitText";
        if (code == Code::kDecimal) return "FinishTimeLimit";
    }
    const std::string suffix(kSuffixes[static_cast<std::size_t>(code)]);
    if (id == kFinishResultID) {
        switch (code) {
            case Code::kTimeSet:
                return "Finished";
            case Code::kText:
                return "Time";
            case Code::kRounded:
                return "RoundedTime";
            case Code::kDecimal:
                return "DecimalTime";
            case Code::kInfo:
                return "TimeInfo";
            default:
                return "Time" + suffix;  // "Time.Exists", read back by "TIME.<word>"
        }
    }
    return "Time" + std::to_string(id) + suffix;
}

}  // namespace

Field::Field(const ResultFields& family, SubFieldResult code, std::int64_t resultID, bool foundByName)
    : Kind(resultID, code), ResultID(resultID), SubField(code), family_(family), getter_(nullptr) {
    switch (code) {
        case Code::kExists:
            getter_ = &getExists;
            break;
        case Code::kTimeSet:
            getter_ = &getTimeSet;
            break;
        case Code::kText:
            getter_ = &getText;
            break;
        case Code::kRounded:
            getter_ = &getRounded;
            break;
        case Code::kDecimal:
            getter_ = &getDecimal;
            break;
        case Code::kInfo:
            getter_ = &getInfo;
            break;
        case Code::kName:
            getter_ = &getName;
            break;
        case Code::kOverwritten:
            getter_ = &getOverwritten;
            break;
        default:
            break;
    }
    if (foundByName && !isSummary(code)) {
        if (auto def = family.Results().Definitions().GetByID(resultID)) {
            std::string text = (*def)->Name + std::string(kSuffixes[static_cast<std::size_t>(code)]);
            const auto back = family.Find(text, IsFieldMode::kAll);
            if (back && back->resultID == resultID && back->code == code) {
                fieldName_ = std::move(text);
                return;
            }
        }
    }
    fieldName_ = builtInText(code, resultID);
}

void Field::AddDependency(Dependency& dep) const {
    auto& results = family_.Results();
    if (!getter_) {
        auto [ids, interRecord] = results.EntityIDsAllResults();
        dep.AddEntities(ids);
        if (interRecord) dep.InterRecordDependency = true;
        return;
    }
    auto calc = results.GetCalculator(ResultID);
    if (!calc) return;
    dep.AddEntity(calc->EntityID());
    // Works the calculator's own inputs out first when that was not done yet.
    if (!calc->HasInterRecordDependency()) dep.InterRecordDependency = true;
}

FieldPtr Field::Copy() const { return std::make_shared<Field>(*this); }

RListPtr Field::GetValueMulti(const PartIDList& pids, GetValueEnv* env) const {
    if (!getter_) {
        // Parsed through the registry's cache on every evaluation; the field keeps no expression.
        FieldPtr f = family_.Registry().GetField(kSummaryExpressions[static_cast<std::size_t>(SubField)], nullptr);
        if (!f) return lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
        return f->GetValueMulti(pids, env);
    }
    auto calc = family_.Results().GetCalculator(ResultID);
    if (!calc) return lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
    return getter_(*calc, pids, env);
}

FieldPtr Field::SelfForSort(int) const {
    if (SubField == Code::kText) return std::make_shared<Field>(family_, Code::kDecimal, ResultID, false);
    return shared_from_this();
}

std::string Field::ToString(bool, int) const { return fieldName_; }

}  // namespace qelserver::events::engine::fields::resultfields
