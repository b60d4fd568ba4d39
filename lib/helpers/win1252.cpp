#include "lib/helpers/win1252.h"

#include <array>
#include <cstdint>

#include "lib/utf8/utf8.h"

namespace lib::helpers {

namespace {

// Code points of the bytes 0x80 to 0x9F; the undefined bytes map to their own value.
constexpr std::array<char16_t, 32> kWin1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

// The byte for a code point, or 0 when the code page has none (only U+0000 maps to 0 itself).
unsigned char Win1252Byte(char32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<unsigned char>(cp);
    for (std::size_t i = 0; i < kWin1252High.size(); ++i) {
        if (kWin1252High[i] == cp) return static_cast<unsigned char>(0x80 + i);
    }
    return 0;
}

}  // namespace

std::string Windows1252ToString(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out.push_back(c);
        } else if (b < 0xA0) {
            lib::utf8::Append(out, kWin1252High[b - 0x80]);
        } else {
            lib::utf8::Append(out, b);
        }
    }
    return out;
}

std::string StringToWindows1252(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto r = lib::utf8::Decode(text, i);
        i += r.size;
        const unsigned char b = r.valid ? Win1252Byte(r.cp) : 0;
        out.push_back(b != 0 || r.cp == 0 ? static_cast<char>(b) : '?');
    }
    return out;
}

}  // namespace lib::helpers
