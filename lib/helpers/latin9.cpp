#include "lib/helpers/latin9.h"

#include <cstdio>

#include "lib/utf8/utf8.h"

namespace lib::helpers {

namespace {

// The byte of a code point, or -1. Latin-9 is Latin-1 with eight places given to other characters.
int latin9Byte(char32_t cp) {
    switch (cp) {
        case 0x20AC:
            return 0xA4;
        case 0x0160:
            return 0xA6;
        case 0x0161:
            return 0xA8;
        case 0x017D:
            return 0xB4;
        case 0x017E:
            return 0xB8;
        case 0x0152:
            return 0xBC;
        case 0x0153:
            return 0xBD;
        case 0x0178:
            return 0xBE;
        case 0xA4:
        case 0xA6:
        case 0xA8:
        case 0xB4:
        case 0xB8:
        case 0xBC:
        case 0xBD:
        case 0xBE:
            return -1;
        default:
            return cp <= 0xFF ? int(cp) : -1;
    }
}

}  // namespace

lib::log::errors::Result<std::string> StringToISO885915(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto r = lib::utf8::Decode(text, i);
        if (!r.valid) return std::unexpected(lib::log::errors::New("invalid UTF-8 at byte " + std::to_string(i)));
        const int b = latin9Byte(r.cp);
        if (b < 0) {
            char what[48];
            std::snprintf(what, sizeof what, "U+%04X at byte %zu", unsigned(r.cp), i);
            return std::unexpected(lib::log::errors::New(what));
        }
        out.push_back(static_cast<char>(b));
        i += r.size;
    }
    return out;
}

}  // namespace lib::helpers
