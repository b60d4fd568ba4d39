#include "lib/helpers/accents.h"

#include <unicode/unorm2.h>
#include <unicode/utypes.h>

#include <array>
#include <stdexcept>

#include "lib/utf8/utf8.h"

namespace lib::helpers {

namespace {

constexpr char32_t kAccentFirst = 0x00C0;
constexpr char32_t kAccentLast = 0x02AB;

struct AccentRange {
    char32_t first, last;
};

// Characters folded to "?": symbols and letters with no Latin base letter.
constexpr AccentRange kAccentQuestion[] = {
    {0x00D7, 0x00D7}, {0x00DE, 0x00DE}, {0x00F0, 0x00F0}, {0x00F7, 0x00F7}, {0x00FE, 0x00FE}, {0x017F, 0x01C3},
    {0x01DD, 0x01DD}, {0x01EE, 0x01F0}, {0x01F6, 0x01F7}, {0x021C, 0x021D}, {0x0220, 0x0220}, {0x0222, 0x0223},
    {0x0234, 0x0234}, {0x0236, 0x0237}, {0x0241, 0x0242}, {0x0244, 0x0245}, {0x0250, 0x025F}, {0x0264, 0x0265},
    {0x0269, 0x02A2}, {0x02A4, 0x02A4}, {0x02A7, 0x02A9},
};

struct AccentFixed {
    char32_t cp;
    const char* text;
};

// Ligatures and letters whose canonical decomposition has no ASCII base.
constexpr AccentFixed kAccentFixed[] = {
    {0x00C6, "AE"}, {0x00D0, "D"},  {0x00D8, "O"},  {0x00DF, "ss"}, {0x00E6, "ae"}, {0x00F8, "o"},  {0x0110, "D"},
    {0x0111, "d"},  {0x0126, "H"},  {0x0127, "h"},  {0x0131, "i"},  {0x0132, "IJ"}, {0x0133, "ij"}, {0x0138, "k"},
    {0x013F, "L"},  {0x0140, "l"},  {0x0141, "L"},  {0x0142, "l"},  {0x0149, "n"},  {0x014A, "n"},  {0x014B, "n"},
    {0x0152, "OE"}, {0x0153, "oe"}, {0x0166, "T"},  {0x0167, "t"},  {0x01C4, "DZ"}, {0x01C5, "Dz"}, {0x01C6, "dz"},
    {0x01C7, "LJ"}, {0x01C8, "Lj"}, {0x01C9, "lj"}, {0x01CA, "NJ"}, {0x01CB, "Nj"}, {0x01CC, "nj"}, {0x01E2, "AE"},
    {0x01E3, "ae"}, {0x01E4, "G"},  {0x01E5, "g"},  {0x01F1, "DZ"}, {0x01F2, "Dz"}, {0x01F3, "dz"}, {0x01FC, "AE"},
    {0x01FD, "ae"}, {0x01FE, "O"},  {0x01FF, "o"},  {0x0221, "d"},  {0x0224, "Z"},  {0x0225, "z"},  {0x0235, "n"},
    {0x0238, "db"}, {0x0239, "cp"}, {0x023A, "A"},  {0x023B, "C"},  {0x023C, "c"},  {0x023D, "L"},  {0x023E, "T"},
    {0x023F, "s"},  {0x0240, "z"},  {0x0243, "B"},  {0x0246, "E"},  {0x0247, "e"},  {0x0248, "J"},  {0x0249, "j"},
    {0x024A, "Q"},  {0x024B, "q"},  {0x024C, "R"},  {0x024D, "r"},  {0x024E, "Y"},  {0x024F, "y"},  {0x0260, "g"},
    {0x0261, "g"},  {0x0262, "G"},  {0x0263, "Y"},  {0x0266, "h"},  {0x0267, "h"},  {0x0268, "i"},  {0x02A3, "dz"},
    {0x02A5, "dz"}, {0x02A6, "ts"}, {0x02AA, "ls"}, {0x02AB, "lz"},
};

struct AccentReplacement {
    char text[2];
    unsigned char size;
};

using AccentTable = std::array<AccentReplacement, kAccentLast - kAccentFirst + 1>;

AccentReplacement AccentFromText(const char* text) {
    AccentReplacement r{{text[0], text[1]}, static_cast<unsigned char>(text[1] == 0 ? 1 : 2)};
    return r;
}

// The base letter of cp's canonical decomposition, taken from ICU's NFD data.
AccentReplacement AccentFromDecomposition(const UNormalizer2* nfd, char32_t cp) {
    UErrorCode status = U_ZERO_ERROR;
    UChar buf[8];
    const int32_t n = unorm2_getDecomposition(nfd, static_cast<UChar32>(cp), buf, 8, &status);
    if (U_FAILURE(status) || n < 1 || buf[0] >= 0x80) {
        throw std::logic_error("RemoveAccents: no ASCII base letter for a decomposable character");
    }
    return {{static_cast<char>(buf[0]), 0}, 1};
}

AccentTable BuildAccentTable() {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
    if (U_FAILURE(status)) throw std::logic_error("RemoveAccents: ICU has no NFD data");
    AccentTable table{};
    for (char32_t cp = kAccentFirst; cp <= kAccentLast; ++cp) {
        AccentReplacement r{{'?', 0}, 1};
        bool question = false;
        for (const auto& range : kAccentQuestion) question = question || (cp >= range.first && cp <= range.last);
        bool fixed = false;
        for (const auto& f : kAccentFixed) {
            if (f.cp == cp) {
                r = AccentFromText(f.text);
                fixed = true;
            }
        }
        if (!question && !fixed) r = AccentFromDecomposition(nfd, cp);
        table[cp - kAccentFirst] = r;
    }
    return table;
}

const AccentTable& Accents() {
    static const AccentTable table = BuildAccentTable();
    return table;
}

}  // namespace

std::string RemoveAccents(std::string_view text) {
    const AccentTable& table = Accents();
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // Copy ASCII runs in one go.
        std::size_t j = i;
        while (j < text.size() && static_cast<unsigned char>(text[j]) < 0x80) ++j;
        out.append(text.data() + i, j - i);
        i = j;
        if (i >= text.size()) break;
        const auto r = lib::utf8::Decode(text, i);
        if (r.cp >= kAccentFirst && r.cp <= kAccentLast) {
            const auto& rep = table[r.cp - kAccentFirst];
            out.append(rep.text, rep.size);
        } else if (r.valid) {
            out.append(text.data() + i, r.size);
        } else {
            lib::utf8::Append(out, lib::utf8::kRuneError);
        }
        i += r.size;
    }
    return out;
}

}  // namespace lib::helpers
