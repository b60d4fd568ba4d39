#include "lib/helpers/lists.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "lib/helpers/internal/numbers.h"
#include "lib/helpers/internal/unicase.h"
#include "lib/log/log.h"

namespace lib::helpers {

namespace {

namespace errors = lib::log::errors;

bool StartsWithFieldTag(std::string_view text) {
    constexpr std::string_view kTag = "<field>";
    if (text.size() <= kTag.size()) return false;
    for (std::size_t i = 0; i < kTag.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
        if (c != kTag[i]) return false;
    }
    return true;
}

template <class T>
std::string JoinNumbers(std::span<const T> values, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out.append(sep);
        out += std::to_string(values[i]);
    }
    return out;
}

}  // namespace

std::vector<std::string> SplitFieldList(std::string_view text) {
    std::vector<std::string> out;
    if (text.empty() || text == "[]") return out;
    if (StartsWithFieldTag(text)) {
        lib::log::Msg("Warning, xml field lists not supported anymore.");
        return out;
    }
    if (text.size() >= 4 && text.starts_with("[\"") && text.ends_with("\"]")) {
        const auto doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
        if (!doc.is_array()) return out;
        for (const auto& e : doc) {
            if (e.is_null()) {
                out.emplace_back();
            } else if (e.is_string()) {
                out.push_back(e.get<std::string>());
            } else {
                return {};
            }
        }
        return out;
    }
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') {
            quoted = !quoted;
        } else if (text[i] == ',' && !quoted) {
            out.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    out.emplace_back(text.substr(start));
    return out;
}

errors::Result<std::vector<std::int64_t>> SplitToInts(std::string_view text) {
    std::vector<std::int64_t> out;
    text = internal::TrimSpace(text);
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view piece = internal::TrimSpace(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        if (piece.empty()) continue;
        const auto v = internal::ParseInt64(piece);
        if (!v) {
            const char* why = v.error() == std::errc::result_out_of_range ? "value out of range" : "invalid syntax";
            return std::unexpected(errors::Errorf("parsing %q: %s", piece, why));
        }
        out.push_back(*v);
    }
    return out;
}

std::string JoinInts(std::span<const std::int64_t> values, std::string_view sep) { return JoinNumbers(values, sep); }

std::string JoinBytes(std::span<const std::uint8_t> values, std::string_view sep) { return JoinNumbers(values, sep); }

std::size_t IndexOfNotNumber(std::string_view text, std::size_t start) {
    for (std::size_t i = start; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return i;
    }
    return text.size();
}

bool ContainsInt(std::int64_t value, std::span<const std::int64_t> list) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

bool ContainsString(std::string_view value, std::span<const std::string> list) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

bool ContainsByte(std::uint8_t value, std::span<const std::uint8_t> list) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

bool IntSlicesIdentical(std::span<const std::int64_t> a, std::span<const std::int64_t> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

std::vector<std::int64_t> IntersectInt(std::span<const std::int64_t> a, std::span<const std::int64_t> b) {
    std::vector<std::int64_t> out;
    if (a.empty() || b.empty()) return out;
    const std::unordered_set<std::int64_t> inB(b.begin(), b.end());
    for (std::int64_t v : a) {
        if (inB.contains(v)) out.push_back(v);
    }
    return out;
}

}  // namespace lib::helpers
