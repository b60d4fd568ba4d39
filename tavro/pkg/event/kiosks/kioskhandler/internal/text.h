// text: ASCII letter case of field names, shared by the engine's sources.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace tavro::event::kiosks::kioskhandler::internal {

inline std::string Lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

inline std::string Upper(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace tavro::event::kiosks::kioskhandler::internal
