#include "lib/helpers/httpparams.h"

#include <array>
#include <cstdint>
#include <optional>

#include "eventmodel/variant/variant.h"
#include "lib/helpers/internal/numbers.h"
#include "lib/helpers/internal/unicase.h"
#include "lib/helpers/win1252.h"

namespace lib::helpers {

namespace {

// The value of each byte as a hexadecimal digit; -1 for a byte that is none.
constexpr std::array<std::int8_t, 256> kQueryHexValues = [] {
    std::array<std::int8_t, 256> t{};
    t.fill(-1);
    for (int c = '0'; c <= '9'; ++c) t[std::size_t(c)] = std::int8_t(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) t[std::size_t(c)] = std::int8_t(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) t[std::size_t(c)] = std::int8_t(c - 'A' + 10);
    return t;
}();

// True when every "%" is followed by two hexadecimal digits, as QueryUnescape requires; the same
// selection loop, without writing.
bool QueryEscapesValid(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* const end = p + s.size();
    const auto* const withDigits = s.size() > 2 ? end - 2 : p;
    int bad = 0;
    while (p < withDigits) {
        const bool escape = p[0] == '%';
        bad |= escape ? (kQueryHexValues[p[1]] | kQueryHexValues[p[2]]) : 0;
        p += escape ? 3 : 1;
    }
    for (; p < end; ++p) bad |= *p == '%' ? -1 : 0;
    return bad >= 0;
}

// True when the text reads the same decoded: no escapes, no "+", and (asciiOnly) no byte a
// Windows-1252 reading would change.
bool QueryPlain(std::string_view s, bool asciiOnly) {
    bool plain = true;
    for (const char c : s) {
        plain &= c != '%' && c != '+' && !(asciiOnly && static_cast<unsigned char>(c) >= 0x80);
    }
    return plain;
}

char QueryAsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Every query
// of a path-addressed job passes here, escapes every few bytes: the loop decides by selection, not by
// branches, and writes straight into a buffer of the input's size.
std::optional<std::string> QueryUnescape(std::string_view s) {
    std::string out(s.size(), '\0');
    char* w = out.data();
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* const end = p + s.size();
    int bad = 0;
    // While two more bytes follow, an escape's digits are inside the text.
    const auto* const withDigits = s.size() > 2 ? end - 2 : p;
    while (p < withDigits) {
        const bool escape = p[0] == '%';
        const int hi = kQueryHexValues[p[1]];
        const int lo = kQueryHexValues[p[2]];
        const char plain = p[0] == '+' ? ' ' : static_cast<char>(p[0]);
        *w++ = escape ? static_cast<char>(hi * 16 + lo) : plain;
        bad |= escape ? (hi | lo) : 0;
        p += escape ? 3 : 1;
    }
    for (; p < end; ++p) {
        if (*p == '%') return std::nullopt;  // fewer than two digits left
        *w++ = *p == '+' ? ' ' : static_cast<char>(*p);
    }
    if (bad < 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(w - out.data()));
    return out;
}

void HTTPParams::Parse(std::string_view query, bool windows1252) {
    text_.assign(query);
    windows1252_ = windows1252;
    count_ = 0;
    more_.clear();
    const std::string_view all = text_;
    std::size_t at = 0;
    while (at < all.size()) {
        std::size_t amp = all.find('&', at);
        if (amp == std::string_view::npos) amp = all.size();
        const std::string_view pair = all.substr(at, amp - at);
        const std::size_t start = at;
        at = amp + 1;
        if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
        const std::size_t eq = pair.find('=');
        Pair p;
        if (eq == std::string_view::npos) {
            p.key = {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(pair.size())};
            p.value = {static_cast<std::uint32_t>(start + pair.size()), 0};
        } else {
            p.key = {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(eq)};
            p.value = {static_cast<std::uint32_t>(start + eq + 1), static_cast<std::uint32_t>(pair.size() - eq - 1)};
        }
        if (count_ < kInline) {
            first_[count_] = p;
        } else {
            more_.push_back(p);
        }
        ++count_;
    }
}

const HTTPParams::Pair* HTTPParams::Find(std::string_view name) const {
    // The sought name lower-cased: ASCII on the stack, anything else the Unicode way.
    char shortName[64];
    std::string longName;
    std::string_view sought;
    if (name.size() <= sizeof shortName && QueryPlain(name, true)) {
        for (std::size_t i = 0; i < name.size(); ++i) shortName[i] = QueryAsciiLower(name[i]);
        sought = std::string_view(shortName, name.size());
    } else {
        longName = internal::UnicodeLower(name);
        sought = longName;
    }
    // The first pair of that name whose escapes are sound: a malformed pair does not exist.
    for (std::size_t i = 0; i < count_; ++i) {
        const Pair& p = i < kInline ? first_[i] : more_[i - kInline];
        const std::string_view key = text(p.key);
        if (QueryPlain(key, true)) {
            if (key.size() != sought.size()) continue;
            bool same = true;
            for (std::size_t j = 0; same && j < key.size(); ++j) same = QueryAsciiLower(key[j]) == sought[j];
            if (!same) continue;
        } else {
            const auto decoded = QueryUnescape(key);
            if (!decoded || internal::UnicodeLower(*decoded) != sought) continue;
        }
        if (QueryEscapesValid(text(p.value))) return &p;
    }
    return nullptr;
}

std::string_view HTTPParams::Value(const Pair& p, std::string& scratch) const {
    const std::string_view raw = text(p.value);
    if (QueryPlain(raw, windows1252_)) return raw;
    scratch = *QueryUnescape(raw);
    if (windows1252_) scratch = Windows1252ToString(scratch);
    return scratch;
}

bool HTTPParams::Exists(std::string_view name) const { return Find(name) != nullptr; }

std::string HTTPParams::GetString(std::string_view name) const {
    const Pair* p = Find(name);
    if (p == nullptr) return std::string();
    std::string scratch;
    const std::string_view v = Value(*p, scratch);
    return v.data() == scratch.data() ? std::move(scratch) : std::string(v);
}

std::int64_t HTTPParams::GetInt(std::string_view name) const {
    const Pair* p = Find(name);
    if (p == nullptr) return 0;
    std::string scratch;
    return internal::ParseInt64(Value(*p, scratch)).value_or(0);
}

eventmodel::decimal::Decimal HTTPParams::GetDecimal(std::string_view name) const {
    const Pair* p = Find(name);
    if (p == nullptr) return eventmodel::decimal::Decimal{};
    std::string scratch;
    return eventmodel::decimal::FromString(Value(*p, scratch)).value_or(eventmodel::decimal::Decimal{});
}

bool HTTPParams::GetBool(std::string_view name) const {
    const Pair* p = Find(name);
    if (p == nullptr) return false;
    std::string scratch;
    return eventmodel::variant::RString(Value(*p, scratch)).toBool();
}

}  // namespace lib::helpers
