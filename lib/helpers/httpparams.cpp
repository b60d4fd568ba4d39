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

// The form-decoded text: "+" is a blank, "%XX" that byte; nullopt for a malformed escape. Every query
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

}  // namespace

void HTTPParams::Parse(std::string_view query, bool windows1252) {
    params_ = {};
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
        const std::size_t eq = pair.find('=');
        auto key = QueryUnescape(pair.substr(0, eq));
        auto value = QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
        if (!key || !value) continue;
        // The first value of a name wins, also against a later spelling in other letter case.
        params_.try_emplace(internal::UnicodeLower(*key), windows1252 ? Windows1252ToString(*value) : std::move(*value));
    }
}

const std::string* HTTPParams::Find(std::string_view name) const {
    const auto it = params_.find(internal::UnicodeLower(name));
    return it == params_.end() ? nullptr : &it->second;
}

bool HTTPParams::Exists(std::string_view name) const { return Find(name) != nullptr; }

std::string HTTPParams::GetString(std::string_view name) const {
    const std::string* v = Find(name);
    return v != nullptr ? *v : std::string();
}

std::int64_t HTTPParams::GetInt(std::string_view name) const {
    const std::string* v = Find(name);
    return v != nullptr ? internal::ParseInt64(*v).value_or(0) : 0;
}

eventmodel::decimal::Decimal HTTPParams::GetDecimal(std::string_view name) const {
    const std::string* v = Find(name);
    return v != nullptr ? eventmodel::decimal::FromString(*v).value_or(eventmodel::decimal::Decimal{})
                        : eventmodel::decimal::Decimal{};
}

bool HTTPParams::GetBool(std::string_view name) const {
    const std::string* v = Find(name);
    return v != nullptr && eventmodel::variant::RString(*v).toBool();
}

}  // namespace lib::helpers
