// strutils: the character sets of font files, decoded to Unicode.
//
// Character codes of a font's character maps and the texts of its 'name' table come in the character
// set of their platform: UTF-16 or UTF-32 big-endian, Mac OS Roman, Shift JIS, GBK, Big5 or UTF-8.
// A Decoder turns the bytes of one code into its character; the whole-text forms serve the names.
//
//   strutils::Decoder d(strutils::Charset::MacRoman);
//   char32_t e = d.DecodeRune(std::array<std::uint8_t, 1>{0x8E});   // U+00E9
//   std::vector<char32_t> ab = strutils::UTF16ToRunes(bytes);        // 00 41 00 42 -> A, B
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace pdfcraft::pdf::unitype::internal::strutils {

inline constexpr char32_t kReplacement = 0xFFFD;

enum class Charset { UTF16BE, UTF32BE, MacRoman, ShiftJIS, GBK, Big5, UTF8 };

// Returns the characters of UTF-16 big-endian bytes: a single byte is one character of its value, an
// odd count is padded with a zero byte, a surrogate without its partner gives U+FFFD.
std::vector<char32_t> UTF16ToRunes(std::span<const std::uint8_t> b);

// Returns the character of one Mac OS Roman byte.
char32_t MacRomanRune(std::uint8_t b);

// Decodes the first character of a byte text in one character set. Not shared between tasks: the
// multi-byte sets keep a converter.
class Decoder {
public:
    explicit Decoder(Charset cs);
    ~Decoder();
    Decoder(Decoder&&) noexcept;
    Decoder& operator=(Decoder&&) noexcept;

    // Returns the first character the bytes decode to, or U+FFFD when they are empty or do not start
    // with a valid character.
    char32_t DecodeRune(std::span<const std::uint8_t> b);

private:
    struct Converter;
    Charset cs_;
    std::unique_ptr<Converter> conv_;
};

}  // namespace pdfcraft::pdf::unitype::internal::strutils
