#include "qelserver/pkg/events/engine/fields/splitfields/internal/names.h"

namespace qelserver::events::engine::fields::splitfields::internal {

std::optional<std::vector<std::string_view>> dotSplit(std::string_view text) {
    std::vector<std::string_view> parts;
    bool quoted = false, date = false;
    int brackets = 0, parens = 0;
    std::size_t start = 0;
    // One pass, each rule in turn: an open quote hides everything, an open bracket everything but
    // brackets and quotes, an open parenthesis everything but those and parentheses.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (quoted) continue;
        if (c == '[') {
            ++brackets;
            continue;
        }
        if (c == ']') {
            if (brackets == 0) return std::nullopt;
            --brackets;
            continue;
        }
        if (brackets > 0) continue;
        if (c == '(') {
            ++parens;
            continue;
        }
        if (c == ')') {
            if (parens == 0) return std::nullopt;
            --parens;
            continue;
        }
        if (parens > 0) continue;
        if (c == '#') {
            date = !date;
            continue;
        }
        if (date) continue;
        if (c == '.') {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    if (quoted || date || brackets != 0 || parens != 0 || start == text.size()) return std::nullopt;
    parts.push_back(text.substr(start));
    return parts;
}

}  // namespace qelserver::events::engine::fields::splitfields::internal
