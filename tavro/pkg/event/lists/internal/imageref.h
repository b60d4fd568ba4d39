// imageref: list values that stand for pictures in the page-oriented outputs, "[img:" name "]" with
// the prefix in any case; a name may carry options after "|", which are not part of it.
//
//   internal::PictureName("[IMG:logo.png|h=5]");   // "logo.png"
#pragma once

#include <optional>
#include <string_view>

namespace tavro::event::lists::internal {

// Returns the picture name of an image reference (a text of more than 6 bytes opening with "[img:"
// in any case and ending with "]"), cut before the first "|" that does not open it; none otherwise.
constexpr std::optional<std::string_view> PictureName(std::string_view text) {
    constexpr std::string_view kOpen = "[img:";
    if (text.size() <= 6 || text.back() != ']') return std::nullopt;
    for (std::size_t i = 0; i < kOpen.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != kOpen[i]) return std::nullopt;
    }
    std::string_view name = text.substr(kOpen.size(), text.size() - kOpen.size() - 1);
    if (const auto bar = name.find('|'); bar != std::string_view::npos && bar != 0) name = name.substr(0, bar);
    return name;
}

}  // namespace tavro::event::lists::internal
