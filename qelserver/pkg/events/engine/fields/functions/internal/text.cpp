#include "qelserver/pkg/events/engine/fields/functions/internal/text.h"

#include <re2/re2.h>

#include "lib/helpers/text.h"
#include "lib/utf8/utf8.h"

namespace qelserver::events::engine::fields::functions::internal {

std::string Folded(std::string_view text) { return lib::helpers::ReplaceForSmartSearch(lib::helpers::ToLower(text)); }

std::vector<std::string_view> SplitWords(std::string_view text, char sep, bool keepEmpty) {
    std::vector<std::string_view> out;
    for (std::size_t from = 0;;) {
        const std::size_t at = text.find(sep, from);
        const std::string_view part =
            text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
        if (keepEmpty || !part.empty()) out.push_back(part);
        if (at == std::string_view::npos) return out;
        from = at + 1;
    }
}

bool ContainsAll(std::string_view text, const std::vector<std::string_view>& words) {
    for (const std::string_view w : words) {
        if (text.find(w) == std::string_view::npos) return false;
    }
    return true;
}

std::int64_t FindFrom(std::int64_t start, std::string_view text, std::string_view search) {
    if (start < 1) start = 1;
    // The one place that compares bytes: an empty search text tests the start against the byte length.
    if (search.empty()) return static_cast<std::int64_t>(text.size()) >= start ? start : 0;
    const auto skip = static_cast<std::size_t>(start - 1);
    const lib::utf8::Step from = lib::utf8::Advance(text, 0, skip);
    // Fewer characters than the start: nothing to search (with start 1 an empty text finds nothing).
    if (from.chars < skip || (skip > 0 && from.offset >= text.size())) return 0;
    const std::size_t hit = text.find(search, from.offset);
    if (hit == std::string_view::npos) return 0;
    // Both texts come out of the same case mapping, so every byte is part of valid UTF-8 and a hit
    // starts on a character.
    return start + static_cast<std::int64_t>(lib::utf8::Count(text.substr(from.offset, hit - from.offset)));
}

namespace {

bool FullMatchOf(std::string_view text, const RE2& pattern) {
    return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), pattern);
}

}  // namespace

bool MatchesAlpha(std::string_view text) {
    static const RE2 isAlphaExp("^[a-zA-Z]*$");
    return FullMatchOf(text, isAlphaExp);
}

bool MatchesNumeric(std::string_view text) {
    static const RE2 isNumericExp("^[0-9]+$");
    return FullMatchOf(text, isNumericExp);
}

bool MatchesUciID(std::string_view text) {
    static const RE2 uciIDexp("^[0-9]{11}$");
    return FullMatchOf(text, uciIDexp);
}

}  // namespace qelserver::events::engine::fields::functions::internal
