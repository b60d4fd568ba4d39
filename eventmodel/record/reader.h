// reader: the streaming JSON reader under the record codec, for codecs of value types (see fields.h).
//
// It walks one JSON text without building a tree; each call reads one token or value at the current position
// and returns false on failure, after which Error() holds the first message. Strings view the input where
// they hold no escapes. Texts are returned as valid UTF-8: invalid bytes and lone surrogates become U+FFFD.
//
//   record::Reader in(R"({"a":[1,2]})");
//   bool first = true;
//   std::string_view key;
//   std::string scratch;
//   if (in.BeginObject()) while (in.NextKey(first, key, scratch) == record::Reader::Next::kItem) in.SkipValue();
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lib/utf8/utf8.h"

namespace eventmodel::record {

// The bytes of p[0] to p[15] (all readable) that end plain text in a JSON string: bit k of Quotes marks
// a quotation mark at p[k], bit k of Others a backslash, a control character or a byte of 0x80 and up.
struct TextMarks {
    unsigned Quotes = 0, Others = 0;
};
inline TextMarks MarkText16(const char* p) {
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // As signed bytes, those of 0x80 and up are below 0x20 too.
    const __m128i others = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')), _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
    return {static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')))),
            static_cast<unsigned>(_mm_movemask_epi8(others))};
#else
    TextMarks m;
    for (unsigned k = 0; k < 16; ++k) {
        const auto c = static_cast<unsigned char>(p[k]);
        if (c == '"') m.Quotes |= 1u << k;
        if (c == '\\' || c < 0x20 || c >= 0x80) m.Others |= 1u << k;
    }
    return m;
#endif
}

namespace internal {

// Returns the first position at or after i of a quotation mark, a backslash, a control character or
// a byte of 0x80 and up, or s.size().
inline std::size_t asciiTextEnd(std::string_view s, std::size_t i) {
#if defined(__SSE2__)
    for (; i + 16 <= s.size(); i += 16) {
        const TextMarks m = MarkText16(s.data() + i);
        if (const unsigned any = m.Quotes | m.Others; any != 0)
            return i + static_cast<std::size_t>(std::countr_zero(any));
    }
#endif
    constexpr std::uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
    const auto hasZero = [](std::uint64_t w) { return (w - kOnes) & ~w & kHigh; };
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
        // A borrow runs only upward from a marked byte, so the lowest mark is the first special byte.
        const std::uint64_t special =
            (w & kHigh) | ((w - kOnes * 0x20) & ~w & kHigh) | hasZero(w ^ (kOnes * '"')) | hasZero(w ^ (kOnes * '\\'));
        if (special != 0) return i + static_cast<std::size_t>(std::countr_zero(special)) / 8;
    }
    for (; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
    }
    return i;
}

}  // namespace internal

// Returns the first position at or after i of a byte that a JSON string does not hold as it stands (a
// quotation mark, a backslash, a control character, a byte that starts no valid UTF-8 character), or
// s.size(). Plain ASCII goes sixteen bytes at a time (eight without SSE2): names and places are mostly that.
inline std::size_t PlainStringEnd(std::string_view s, std::size_t i) {
    for (;;) {
        i = internal::asciiTextEnd(s, i);
        if (i == s.size() || static_cast<unsigned char>(s[i]) < 0x80) return i;
        const std::size_t n = lib::utf8::ValidLength(s, i);
        if (n == 0) return i;
        i += n;
    }
}

struct Table;

class Reader {
public:
    enum class Next { kItem, kEnd, kError };
    static constexpr int kMaxDepth = 512;

    explicit Reader(std::string_view json) : in_(json) {}

    // Returns the next byte after blanks (without consuming it), or 0 at the end of the input.
    char Peek() {
        while (pos_ < in_.size()) {
            const char c = in_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
            ++pos_;
        }
        return '\0';
    }
    // Returns true when only blanks are left.
    bool AtEnd() { return Peek() == 0 && pos_ >= in_.size(); }
    // Consumes the literal null when it comes next; returns whether it did.
    bool ConsumeNull();

    // Reads a JSON string into out (viewing the input, or scratch when it holds escapes).
    bool ReadString(std::string_view& out, std::string& scratch);
    // Reads a JSON string into out.
    bool ReadString(std::string& out);
    // Reads a JSON number and returns its text.
    bool ReadNumber(std::string_view& text);
    // Reads true or false.
    bool ReadBool(bool& v);
    // Reads a whole number in [min, max] (no fraction, no exponent).
    bool ReadInt(std::int64_t& v, std::int64_t min, std::int64_t max);
    bool ReadUint(std::uint64_t& v, std::uint64_t max);
    // Reads a number as a 64-bit float.
    bool ReadFloat(double& v);
    // Reads one value of any kind and returns its bytes unchanged.
    bool ReadRaw(std::string_view& raw);
    // Reads one value of any kind and drops it.
    bool SkipValue();

    // Consumes '{'. Then NextKey, called with first = true at the start, gives each key with the reader at its
    // value (kItem), kEnd after the closing '}', or kError.
    bool BeginObject();
    Next NextKey(bool& first, std::string_view& key, std::string& scratch);
    // Consumes '['. Then NextElement gives kItem with the reader at the next element, kEnd after ']', or kError.
    bool BeginArray();
    Next NextElement(bool& first);

    // Records a syntax error at the current position; returns false.
    bool SyntaxError(std::string_view expected);
    // Records that the value at the current position is not of the kind the field wants; returns false.
    bool KindError(std::string_view wanted);
    // Records a value error of the current field (message from the value type); returns false.
    bool ValueError(std::string_view message);

    // The field being read, for error texts.
    void SetField(const Table* table, std::string_view key) { table_ = table, key_ = key; }
    const Table* FieldTable() const { return table_; }
    std::string_view FieldKey() const { return key_; }

    // Returns the first error message, empty when none.
    const std::string& Error() const { return error_; }
    std::size_t Offset() const { return pos_; }

private:
    bool Expect(char c, std::string_view what);
    bool ScanString(std::string_view& out, std::string* scratch);
    bool ScanNumber(std::string_view& text);
    bool ScanLiteral(std::string_view word);
    bool Enter();
    std::string FieldName() const;
    std::string_view FoundKind();

    std::string_view in_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    const Table* table_ = nullptr;
    std::string_view key_;
    std::string error_;
};

}  // namespace eventmodel::record
