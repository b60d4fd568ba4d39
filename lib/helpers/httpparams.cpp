#include "lib/helpers/httpparams.h"

#include <optional>

#include "eventmodel/variant/variant.h"
#include "lib/helpers/internal/numbers.h"
#include "lib/helpers/internal/unicase.h"
#include "lib/helpers/win1252.h"

namespace lib::helpers {

namespace {

int QueryHexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The form-decoded text: "+" is a blank, "%XX" that byte; nullopt for a malformed escape.
std::optional<std::string> QueryUnescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out.push_back(' ');
        } else if (s[i] == '%') {
            if (i + 2 >= s.size()) return std::nullopt;
            const int hi = QueryHexValue(s[i + 1]);
            const int lo = QueryHexValue(s[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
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
