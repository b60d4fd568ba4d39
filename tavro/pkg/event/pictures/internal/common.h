// Small helpers the files of the pictures feature share: prefix tests without regard to ASCII case,
// coded errors, and the cache categories.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/log/errors/errors.h"
#include "tavro/pkg/event/pictures/pictures.h"

namespace tavro::event::pictures::internal {

inline constexpr std::string_view kPictures = "PICTURES";
// An event picture once more under the settings counter it was read at: while that counter stands,
// no setting (its change number neither) has changed, so one lookup serves it.
inline constexpr std::string_view kPicturesAtCounter = "PICTURESATMID";
inline constexpr std::string_view kPicThumbs = "PICTHUMBS";

inline char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// True when text begins with prefix (prefix in lower case), ASCII letters compared without case.
inline bool startsNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (asciiLower(text[i]) != prefix[i]) return false;
    }
    return true;
}

// True when text ends with suffix (suffix in lower case), ASCII letters compared without case.
inline bool endsNoCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && startsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

inline lib::log::errors::Error coded(std::string message, std::int64_t code) {
    return lib::log::errors::New(std::move(message), lib::log::errors::ErrNo{code});
}

// True for an outside address: "http://" or "https://" in any letter case.
inline bool isOutside(std::string_view name) { return startsNoCase(name, "http://") || startsNoCase(name, "https://"); }

// Returns the file at the path opened, from the offset to its end; a missing file or a folder gives
// notFound.
lib::log::errors::Result<Picture> openFile(const std::string& path, const lib::log::errors::Error& notFound,
                                           std::uint64_t offset = 0);

}  // namespace tavro::event::pictures::internal
