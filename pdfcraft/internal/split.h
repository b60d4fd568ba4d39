// Split: a text cut at every separator, as the layout and the colour forms read their texts.
#pragma once

#include <string_view>
#include <vector>

namespace pdfcraft::internal {

// Returns the parts of text between the separators; an empty text is one empty part.
inline std::vector<std::string_view> Split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    for (std::size_t from = 0;;) {
        const std::size_t at = text.find(sep, from);
        parts.push_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos) return parts;
        from = at + 1;
    }
}

}  // namespace pdfcraft::internal
