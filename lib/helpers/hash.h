// hash: the MD5 text of a string, used for cache keys, settings file names and the expression function
// "md5", the base64 text of bytes (whole, or decoded piece by piece as it arrives), and the comparison
// of secrets.
//
//   std::string key = helpers::GetMD5Hash(value);   // "d41d8cd98f00b204e9800998ecf8427e" for ""
//   helpers::Base64Decoder d;
//   auto n = d.Decode(piece, out);                  // out has room for MaxDecoded(piece.size())
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lib::helpers {

// The MD5 digest of the text's bytes as 32 lower-case hexadecimal digits.
std::string GetMD5Hash(std::string_view text);
// The standard base64 text of the bytes (padded, one line).
std::string EncodeBase64(std::string_view bytes);
// Writes the standard base64 text of the bytes into out, which has room for 4 * ((size + 2) / 3)
// characters; returns their number.
std::size_t EncodeBase64To(std::string_view bytes, char* out);
// The bytes of a standard, padded base64 text, line breaks skipped; nothing when it is not valid.
std::optional<std::string> DecodeBase64(std::string_view text);
// The URL-safe base64 text of the bytes ("-" and "_", no padding), as JSON Web Tokens write them.
std::string EncodeBase64URL(std::string_view bytes);
// Decodes a URL-safe base64 text without padding into out (replacing it); false when it is not one.
bool DecodeBase64URL(std::string_view text, std::string& out);
// Decodes standard, padded base64 that arrives in pieces of any size, line breaks skipped, four
// characters to three bytes at a time by table; the characters of a group a piece leaves unfinished
// wait for the next one.
class Base64Decoder {
public:
    // Returns the most bytes Decode writes for a piece of n characters.
    static constexpr std::size_t MaxDecoded(std::size_t n) { return (n + 3) / 4 * 3; }
    // Decodes the piece into out, which has room for MaxDecoded(piece.size()) bytes; returns the bytes
    // written, nothing once the text is not base64 (a character outside the alphabet, padding other
    // than at the end of the last group, anything but line breaks after it).
    std::optional<std::size_t> Decode(std::string_view piece, char* out);
    // Returns whether the text so far ends after a whole group: nothing waits.
    bool Whole() const noexcept { return held_ == 0 && pads_ == 0; }

private:
    // One character outside the fast path; false when it is not base64 there.
    bool step(unsigned char c, char*& out);

    unsigned group_ = 0;  // the bits of the characters held
    int held_ = 0;        // characters of the unfinished group
    int pads_ = 0;        // "=" in it
    bool ended_ = false;  // a group with padding ended the text
};

// Returns whether the secrets are equal, in a time that depends on their lengths only (keys, codes).
bool EqualConstantTime(std::string_view a, std::string_view b);

}  // namespace lib::helpers
