// Line splitting shared by splitLines and AddLine, without building a list.
#pragma once

#include <string_view>

namespace lib::desktop::internal {

// Calls fn with every piece of text between line feeds, the empty ones included.
template <class F>
void forEachLine(std::string_view text, F&& fn) {
    while (true) {
        const std::size_t nl = text.find('\n');
        fn(text.substr(0, nl));
        if (nl == std::string_view::npos) return;
        text.remove_prefix(nl + 1);
    }
}

}  // namespace lib::desktop::internal
