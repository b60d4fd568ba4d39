// replaceExp: the placeholders of list texts, "[" then letters A-Z and a-z, digits and "." then "]".
// For the package only.
#pragma once

#include <string>
#include <string_view>

namespace tavro::event::lists::internal {

inline bool isPlaceholderChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
}

// Appends text to out with every placeholder for which fill(name, out) appends a value replaced by
// it (name: the text between the brackets); the others stay as they are.
template <class Fill>
void replaceExp(std::string_view text, std::string& out, Fill&& fill) {
    std::size_t done = 0;
    for (std::size_t at = text.find('['); at != std::string_view::npos; at = text.find('[', at + 1)) {
        std::size_t end = at + 1;
        while (end < text.size() && isPlaceholderChar(text[end])) ++end;
        if (end == at + 1 || end >= text.size() || text[end] != ']') continue;
        out.append(text.substr(done, at - done));
        if (!fill(text.substr(at + 1, end - at - 1), out)) out.append(text.substr(at, end + 1 - at));
        done = end + 1;
        at = end;
    }
    out.append(text.substr(done));
}

}  // namespace tavro::event::lists::internal
