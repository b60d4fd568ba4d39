#include "eventmodel/variant/internal/upper.h"

#include <unicode/ucasemap.h>

#include <algorithm>

namespace eventmodel::variant::internal {

std::string UpperCase(std::string_view s) {
    std::string out(s);
    if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return out;
    }
    static const UCaseMap* const map = [] {
        UErrorCode status = U_ZERO_ERROR;
        UCaseMap* m = ucasemap_open("", 0, &status);
        return U_FAILURE(status) ? nullptr : m;
    }();
    if (map == nullptr) return out;
    // Upper-casing may lengthen a text (ß gives SS): try a buffer with room, then the size ICU asks for.
    out.resize(s.size() * 3 + 8);
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t n = ucasemap_utf8ToUpper(map, out.data(), static_cast<int32_t>(out.size()), s.data(),
                                               static_cast<int32_t>(s.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(static_cast<std::size_t>(n));
            continue;
        }
        if (U_FAILURE(status)) return std::string(s);
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    return std::string(s);
}

}  // namespace eventmodel::variant::internal
