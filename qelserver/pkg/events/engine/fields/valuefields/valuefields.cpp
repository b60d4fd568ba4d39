#include "qelserver/pkg/events/engine/fields/valuefields/valuefields.h"

#include <charconv>
#include <string>
#include <vector>

#include "eventmodel/date/date.h"
#include "eventmodel/datetime/datetime.h"

namespace qelserver::events::engine::fields::valuefields {

namespace lists = eventmodel::variant::lists;
using eventmodel::variant::RBool;
using eventmodel::variant::RDate;
using eventmodel::variant::RDateTime;
using eventmodel::variant::RInt;
using eventmodel::variant::RString;

namespace {

std::size_t count(std::int64_t n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

RListPtr buildBool(std::int64_t n, const Variant& v) {
    return lists::BoolList::FromValues(std::vector<std::uint8_t>(count(n), v.asBool() ? 1 : 0));
}
RListPtr buildString(std::int64_t n, const Variant& v) {
    return lists::StringList::FromValues(std::vector<std::string>(count(n), std::string(v.asText())));
}
RListPtr buildInt(std::int64_t n, const Variant& v) {
    return lists::IntList::FromValues(std::vector<std::int64_t>(count(n), v.asInt()));
}
RListPtr buildFloat(std::int64_t n, const Variant& v) {
    return lists::Float64List::FromValues(std::vector<double>(count(n), v.asFloat()));
}
RListPtr buildDecimal(std::int64_t n, const Variant& v) {
    return lists::DecimalList::FromValues(std::vector<eventmodel::variant::Decimal>(count(n), v.asDecimal()));
}
RListPtr buildDateTime(std::int64_t n, const Variant& v) {
    return lists::DateTimeList::FromValues(std::vector<eventmodel::variant::DateTime>(count(n), v.toDateTime()));
}
RListPtr buildDate(std::int64_t n, const Variant& v) {
    return lists::DateList::FromValues(std::vector<eventmodel::variant::Date>(count(n), v.asDate()));
}
RListPtr buildEmpty(std::int64_t n, const Variant&) { return lists::NewVariantList(n); }

Field::Builder builderOf(const Variant& v) {
    switch (v.getType()) {
        case eventmodel::variant::kTypeBool:
            return buildBool;
        case eventmodel::variant::kTypeString:
            return buildString;
        case eventmodel::variant::kTypeInt:
            return buildInt;
        case eventmodel::variant::kTypeFloat:
            return buildFloat;
        case eventmodel::variant::kTypeDecimal:
            return buildDecimal;
        case eventmodel::variant::kTypeDateTime:
            return buildDateTime;
        case eventmodel::variant::kTypeDate:
            return buildDate;
        default:
            return buildEmpty;
    }
}

bool equalFoldASCII(std::string_view a, std::string_view upper) {
    if (a.size() != upper.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != upper[i]) return false;
    }
    return true;
}

// Returns the integer of an optional sign and decimal digits; none for anything else or beyond int64.
std::optional<std::int64_t> wholeInteger(std::string_view s) {
    std::string_view digits = s;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // from_chars takes "-" but not "+".
    if (s.front() == '+') s.remove_prefix(1);
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Returns the inner text of a quoted text whose inner quotes are all doubled, the pairs made single.
std::optional<std::string> quotedText(std::string_view s) {
    if (s.size() < 2 || s.front() != '"' || s.back() != '"') return std::nullopt;
    const std::string_view inner = s.substr(1, s.size() - 2);
    std::string out;
    out.reserve(inner.size());
    for (std::size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] == '"') {
            if (i + 1 >= inner.size() || inner[i + 1] != '"') return std::nullopt;
            ++i;
        }
        out.push_back(inner[i]);
    }
    return out;
}

// Returns the inner text of "#...#" of at most maxLen characters without "#" inside.
std::optional<std::string_view> hashed(std::string_view s, std::size_t maxLen) {
    if (s.size() < 2 || s.size() > maxLen || s.front() != '#' || s.back() != '#') return std::nullopt;
    const std::string_view inner = s.substr(1, s.size() - 2);
    if (inner.find('#') != std::string_view::npos) return std::nullopt;
    return inner;
}

std::optional<Variant> literal(std::string_view text) {
    if (text.empty()) return RString("");
    if (auto i = wholeInteger(text)) return RInt(*i);
    if (auto n = eventmodel::variant::ParseNumber(text)) return *n;
    if (equalFoldASCII(text, "TRUE")) return RBool(true);
    if (equalFoldASCII(text, "FALSE")) return RBool(false);
    if (equalFoldASCII(text, "NULL")) return Variant();
    if (text == "\"") return RString("\"");
    if (auto q = quotedText(text)) return RString(*q);
    if (auto inner = hashed(text, 12)) {
        // RDate turns an undefined or zero date into the empty date.
        if (auto d = eventmodel::date::ParseISO(*inner)) return RDate(*d);
    }
    if (auto inner = hashed(text, 27)) {
        if (auto t = eventmodel::datetime::Parse(*inner)) return RDateTime(*t);
    }
    return std::nullopt;
}

}  // namespace

std::shared_ptr<const Field> NewField(Variant value) {
    Field::Builder b = builderOf(value);
    return std::make_shared<Field>(std::move(value), b);
}

FieldPtr Field::Copy() const { return std::make_shared<Field>(Value, fctGetValueMulti); }

PartIDList Field::Filter(const PartIDList& pids, GetValueEnv*) const {
    if (!eventmodel::variant::IsEmpty(Value) && Value.toBool()) return pids;
    return {};
}

// The one element of a one-row column is the value itself.
Variant Field::GetValue(PartID, GetValueEnv*) const { return Value; }

RListPtr Field::GetValueMulti(const PartIDList& pids, GetValueEnv*) const {
    return fctGetValueMulti(static_cast<std::int64_t>(pids.size()), Value);
}

RListPtr Field::PossibleValues(int) const {
    auto l = lists::NewVariantList(1);
    l->Values()[0] = Value;
    return l;
}

std::string Field::ToString(bool, int) const {
    switch (Value.getType()) {
        case eventmodel::variant::kTypeEmpty:
            return "null";
        case eventmodel::variant::kTypeBool:
            return Value.asBool() ? "true" : "false";
        case eventmodel::variant::kTypeString: {
            std::string out = "\"";
            for (char c : Value.asText()) {
                if (c == '"') out.push_back('"');
                out.push_back(c);
            }
            out.push_back('"');
            return out;
        }
        case eventmodel::variant::kTypeDate:
        case eventmodel::variant::kTypeDateTime:
            return "#" + Value.toString() + "#";
        default:
            return Value.toString();
    }
}

FieldPtr ValueFields::GetField(std::string_view text, IsFieldMode, GetFieldEnv*) const {
    if (auto v = literal(text)) return NewField(std::move(*v));
    return nullptr;
}

}  // namespace qelserver::events::engine::fields::valuefields
