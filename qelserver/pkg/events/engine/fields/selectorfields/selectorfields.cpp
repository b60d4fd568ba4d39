#include "qelserver/pkg/events/engine/fields/selectorfields/selectorfields.h"

#include <array>
#include <memory>
#include <optional>

#include "qelserver/pkg/events/engine/fields/family.h"

namespace qelserver::events::engine::fields::selectorfields {

namespace {

namespace lists = eventmodel::variant::lists;
using Code = subFieldData;

constexpr std::size_t kMinName = 8;
constexpr std::size_t kMaxName = 20;

constexpr std::array<std::string_view, 9> kNames{
    "SelectorTime",     "SelectorTimeText", "SelectorID",        "SelectorName",     "SelectorTimeSet",
    "SelectorProgress", "SelectorTime2",    "SelectorTime2Text", "SelectorTime2Set",
};

constexpr NameEntry<Code> kUpperNames[] = {
    {"SELECTORTIME", Code::kTime},   {"SELECTORTIMETEXT", Code::kTimeText},   {"SELECTORID", Code::kID},
    {"SELECTORNAME", Code::kName},   {"SELECTORTIMESET", Code::kTimeSet},     {"SELECTORPROGRESS", Code::kProgress},
    {"SELECTORTIME2", Code::kTime2}, {"SELECTORTIME2TEXT", Code::kTime2Text}, {"SELECTORTIME2SET", Code::kTime2Set},
};

selectorEntry parseLine(std::string_view line) {
    selectorEntry e;
    if (const std::size_t colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
        e.showAs = std::string(line.substr(colon + 1));
        line = line.substr(0, colon);
    }
    const std::size_t comma = line.find(',');
    e.resultID = FamilyInt(line.substr(0, comma)).value_or(-1);
    if (comma != std::string_view::npos) {
        std::string_view second = line.substr(comma + 1);
        second = second.substr(0, second.find(','));
        e.resultID2 = FamilyInt(second).value_or(-1);
    }
    return e;
}

// Returns the IDs (first or second) of the entries from minID on, joined by ";".
std::string idList(const std::vector<selectorEntry>& entries, bool second, std::int64_t minID) {
    std::string out;
    for (const auto& e : entries) {
        const std::int64_t id = second ? e.resultID2 : e.resultID;
        if (id < minID) continue;
        if (!out.empty()) out += ';';
        out += std::to_string(id);
    }
    return out;
}

}  // namespace

std::vector<selectorEntry> parseSelector(const GetValueEnv* env) {
    std::vector<selectorEntry> out;
    if (!env || env->Selector.empty()) return out;
    std::string_view text = env->Selector;
    for (;;) {
        const std::size_t end = text.find("\r\n");
        out.push_back(parseLine(text.substr(0, end)));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 2);
    }
    return out;
}

FieldPtr SelectorFields::GetField(std::string_view name, IsFieldMode, GetFieldEnv*) const {
    const auto upper = FamilyName(name, kMinName, kMaxName);
    if (!upper) return nullptr;
    const auto code = FindName(kUpperNames, *upper);
    if (!code) return nullptr;
    return std::make_shared<Field>(fields_, *code);
}

std::string Field::SubstituteText(const GetValueEnv* env) const {
    const auto entries = parseSelector(env);
    const bool second = SubField == Code::kTime2 || SubField == Code::kTime2Text || SubField == Code::kTime2Set;
    const std::string list = idList(entries, second, 1);
    switch (SubField) {
        case Code::kID:
            return "TTLastID(" + list + ")";
        case Code::kProgress:
            return "TTLastIndex(" + list + ")";
        case Code::kName:
            return {};
        default:
            break;
    }
    if (entries.empty()) {
        return SubField == Code::kTimeSet || SubField == Code::kTime2Set ? "false" : "null";
    }
    if (entries.size() == 1) {
        const std::int64_t id = second ? entries[0].resultID2 : entries[0].resultID;
        const std::string time = "Time" + std::to_string(id);
        switch (SubField) {
            case Code::kTime:
            case Code::kTime2:
                return id > 0 ? time + ".Decimal" : "0";
            case Code::kTimeText:
            case Code::kTime2Text:
                return id > 0 ? time + ".Text" : "\"\"";
            default:
                return id > 0 ? time + ".TimeSet" : "false";
        }
    }
    switch (SubField) {
        case Code::kTime:
        case Code::kTime2:
            return "TTLast(" + list + ")";
        case Code::kTimeText:
        case Code::kTime2Text:
            return "TTLastText(" + list + ")";
        // Both "set" forms compare the decimal time: a text compared with 0 would count "0:00:00" as set.
        default:
            return "TTLast(" + list + ")>0";
    }
}

FieldPtr Field::GetSubstitute(const GetValueEnv* env) const {
    if (SubField == Code::kName) return nullptr;
    return fields_.GetField(SubstituteText(env), nullptr);
}

RListPtr Field::GetValueMulti(const PartIDList& pids, GetValueEnv* env) const {
    if (SubField == Code::kName) return getValueMultiName(pids, env);
    if (FieldPtr f = GetSubstitute(env)) return f->GetValueMulti(pids, env);
    return lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
}

RListPtr Field::getValueMultiName(const PartIDList& pids, GetValueEnv* env) const {
    auto out = lists::NewStringList(static_cast<std::int64_t>(pids.size()));
    const auto entries = parseSelector(env);
    // The name keeps IDs of 0 too (T0 has a name), unlike the other rewrites.
    const std::string list = idList(entries, false, 0);
    FieldPtr idField = fields_.GetField("TTLastID(" + list + ")", nullptr);
    FieldPtr nameField = fields_.GetField("TTLastName(" + list + ")", nullptr);
    if (!idField || !nameField) return out;
    auto ids = idField->GetValueMulti(pids, env);
    auto names = nameField->GetValueMulti(pids, env)->ToString();
    auto& values = out->Values();
    for (std::size_t i = 0; i < values.size(); ++i) {
        const Variant id = ids->Item(static_cast<std::int64_t>(i));
        if (eventmodel::variant::IsEmpty(id)) continue;
        values[i] = names->Values()[i];
        const std::int64_t n = eventmodel::variant::ToInt(id);
        for (const auto& e : entries) {
            if (e.resultID != n) continue;
            if (!e.showAs.empty()) values[i] = e.showAs;
            break;
        }
    }
    return out;
}

std::string Field::ToString(bool, int) const {
    const auto i = static_cast<std::size_t>(SubField);
    return i < kNames.size() ? std::string(kNames[i]) : std::string();
}

}  // namespace qelserver::events::engine::fields::selectorfields
