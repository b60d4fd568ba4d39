#include "eventmodel/variant/json.h"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "eventmodel/record/record.h"
#include "eventmodel/variant/jsonstring/jsonstring.h"

namespace eventmodel::variant {

namespace {
namespace jsonform {

bool DateShape(std::string_view s, std::size_t first) { return s[first + 4] == '-' && s[first + 7] == '-'; }

Variant DateOrText(std::string_view whole, std::string_view date) {
    auto d = date::ParseISO(date);
    return d ? RDate(*d) : RString(whole);
}

Variant DateTimeOrText(std::string_view whole, std::string_view dateTime) {
    auto t = datetime::Parse(dateTime);
    return t ? RDateTime(*t) : RString(whole);
}

void AppendInt(std::string& out, std::int64_t n) {
    char buf[24];
    out.append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, n).ptr - buf));
}

enum class Texts { kGeneric, kCell };

void AppendCell(std::string& out, const Variant& v, bool typed, Texts texts) {
    const char* const mark = typed ? "\"#" : "\"";
    const char* const endMark = typed ? "#\"" : "\"";
    switch (v.getType()) {
        case kTypeBool:
            out.append(v.asBool() ? "true" : "false");
            return;
        case kTypeString:
            if (texts == Texts::kGeneric) {
                record::AppendJSONString(out, v.asText());
            } else {
                jsonstring::WriteJSONString(v.asText(), out);
            }
            return;
        case kTypeInt:
            AppendInt(out, v.asInt());
            return;
        case kTypeFloat:
            // JSON has no number for these: the form of an empty cell, so one value cannot spoil a table.
            if (!std::isfinite(v.asFloat())) break;
            AppendFloat(out, v.asFloat());
            return;
        case kTypeDecimal:
            v.asDecimal().AppendTo(out);
            return;
        case kTypeDate:
            if (v.asDate().IsZero()) break;
            out.append(mark);
            v.asDate().WriteTo(out);
            out.append(endMark);
            return;
        case kTypeDateTime:
            if (v.asDateTime().IsZero()) break;
            out.append(mark);
            v.asDateTime().AppendString(out);
            out.append(endMark);
            return;
        default:
            break;
    }
    out.append("\"\"");
}

}  // namespace jsonform
}  // namespace

Variant TextToVariant(std::string_view s, bool typed) {
    const std::size_t n = s.size();
    if (!typed) {
        if (n == 10 && jsonform::DateShape(s, 0)) return jsonform::DateOrText(s, s);
        if ((n == 19 || n == 20 || n == 25) && jsonform::DateShape(s, 0)) return jsonform::DateTimeOrText(s, s);
    } else {
        if (n == 12 && jsonform::DateShape(s, 1)) return jsonform::DateOrText(s, s.substr(1, 10));
        if ((n == 21 || n == 22 || n == 27) && jsonform::DateShape(s, 1)) {
            return jsonform::DateTimeOrText(s, s.substr(1, n - 2));
        }
    }
    return RString(s);
}

Variant ToVariant2(const nlohmann::json& v, bool typed) {
    switch (v.type()) {
        case nlohmann::json::value_t::number_float:
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
            return RFloat(v.get<double>());
        case nlohmann::json::value_t::boolean:
            return RBool(v.get<bool>());
        case nlohmann::json::value_t::string:
            return TextToVariant(v.get_ref<const std::string&>(), typed);
        default:
            return Variant();
    }
}

Variant ToVariant(const nlohmann::json& v) { return ToVariant2(v, false); }

std::string ToJSON(const Variant& v, bool typed) {
    std::string out;
    jsonform::AppendCell(out, v, typed, jsonform::Texts::kGeneric);
    return out;
}

void writeAsJSON(const Variant& v, std::string& out, bool typed) {
    jsonform::AppendCell(out, v, typed, jsonform::Texts::kCell);
}

void AppendJSON(std::string& out, const Variant& v) {
    switch (v.getType()) {
        case kTypeEmpty:
            out.append("null");
            return;
        case kTypeString:
            record::AppendJSONString(out, v.asText());
            return;
        case kTypeFloat:
            if (!std::isfinite(v.asFloat())) {
                out.append("\"\"");
            } else {
                record::AppendJSONFloat(out, v.asFloat());
            }
            return;
        case kTypeDate:
            v.asDate().AppendJSON(out);
            return;
        case kTypeDateTime:
            v.asDateTime().AppendJSON(out);
            return;
        default:
            jsonform::AppendCell(out, v, false, jsonform::Texts::kGeneric);
            return;  // Booleans and numbers
    }
}

std::string MarshalJSON(const Variant& v) {
    std::string out;
    AppendJSON(out, v);
    return out;
}

}  // namespace eventmodel::variant
