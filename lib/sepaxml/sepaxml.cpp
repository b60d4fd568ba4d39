#include "lib/sepaxml/sepaxml.h"

#include <array>
#include <string_view>

#include "lib/helpers/accents.h"
#include "lib/utf8/utf8.h"

namespace lib::sepaxml {
namespace {

// German umlauts and "ß": all of them are U+00C4..U+00FC, two bytes after 0xC3.
std::string replaceUmlauts(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (static_cast<unsigned char>(c) == 0xC3 && i + 1 < text.size()) {
            std::string_view pair;
            switch (static_cast<unsigned char>(text[i + 1])) {
                case 0xA4:
                    pair = "ae";
                    break;  // ä
                case 0xB6:
                    pair = "oe";
                    break;  // ö
                case 0xBC:
                    pair = "ue";
                    break;  // ü
                case 0x84:
                    pair = "Ae";
                    break;  // Ä
                case 0x96:
                    pair = "Oe";
                    break;  // Ö
                case 0x9C:
                    pair = "Ue";
                    break;  // Ü
                case 0x9F:
                    pair = "ss";
                    break;  // ß
                default:
                    break;
            }
            if (!pair.empty()) {
                out += pair;
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// The Greek (U+0386..U+03CE) and Cyrillic (U+0410..U+044F) letters with a transliteration, and "€".
struct Pair {
    char32_t cp;
    std::string_view to;
};
constexpr Pair kReplacements[] = {
    // Greek capitals, with accent or diaeresis first.
    {U'Ά', "A"},
    {U'Έ', "E"},
    {U'Ή', "I"},
    {U'Ί', "I"},
    {U'Ό', "O"},
    {U'Ύ', "Y"},
    {U'Ώ', "O"},
    {U'Ϋ', "Y"},
    {U'Ϊ', "i"},
    {U'Α', "A"},
    {U'Β', "V"},
    {U'Γ', "G"},
    {U'Δ', "D"},
    {U'Ε', "E"},
    {U'Ζ', "Z"},
    {U'Η', "I"},
    {U'Θ', "TH"},
    {U'Ι', "I"},
    {U'Κ', "K"},
    {U'Λ', "L"},
    {U'Μ', "M"},
    {U'Ν', "N"},
    {U'Ξ', "X"},
    {U'Ο', "O"},
    {U'Π', "P"},
    {U'Ρ', "R"},
    {U'Σ', "S"},
    {U'Τ', "T"},
    {U'Υ', "Y"},
    {U'Φ', "F"},
    {U'Χ', "CH"},
    {U'Ψ', "PS"},
    {U'Ω', "O"},
    // Greek small letters.
    {U'ά', "a"},
    {U'έ', "e"},
    {U'ή', "i"},
    {U'ί', "i"},
    {U'ό', "o"},
    {U'ύ', "y"},
    {U'ώ', "o"},
    {U'ϊ', "i"},
    {U'ϋ', "y"},
    {U'ΰ', "y"},
    {U'α', "a"},
    {U'β', "v"},
    {U'γ', "g"},
    {U'δ', "d"},
    {U'ε', "e"},
    {U'ζ', "z"},
    {U'η', "i"},
    {U'θ', "th"},
    {U'ι', "i"},
    {U'κ', "k"},
    {U'λ', "l"},
    {U'μ', "m"},
    {U'ν', "n"},
    {U'ξ', "x"},
    {U'ο', "o"},
    {U'π', "p"},
    {U'ρ', "r"},
    {U'ς', "s"},
    {U'σ', "s"},
    {U'τ', "t"},
    {U'υ', "y"},
    {U'φ', "f"},
    {U'χ', "ch"},
    {U'ψ', "ps"},
    {U'ω', "o"},
    // The Bulgarian alphabet (streamlined romanisation).
    {U'А', "A"},
    {U'Б', "B"},
    {U'В', "V"},
    {U'Г', "G"},
    {U'Д', "D"},
    {U'Е', "E"},
    {U'Ж', "ZH"},
    {U'З', "Z"},
    {U'И', "I"},
    {U'Й', "Y"},
    {U'К', "K"},
    {U'Л', "L"},
    {U'М', "M"},
    {U'Н', "N"},
    {U'О', "O"},
    {U'П', "P"},
    {U'Р', "R"},
    {U'С', "S"},
    {U'Т', "T"},
    {U'У', "U"},
    {U'Ф', "F"},
    {U'Х', "H"},
    {U'Ц', "TS"},
    {U'Ч', "CH"},
    {U'Ш', "SH"},
    {U'Щ', "SHT"},
    {U'Ъ', "A"},
    {U'Ь', "Y"},
    {U'Ю', "YU"},
    {U'Я', "YA"},
    {U'а', "a"},
    {U'б', "b"},
    {U'в', "v"},
    {U'г', "g"},
    {U'д', "d"},
    {U'е', "e"},
    {U'ж', "zh"},
    {U'з', "z"},
    {U'и', "i"},
    {U'й', "y"},
    {U'к', "k"},
    {U'л', "l"},
    {U'м', "m"},
    {U'н', "n"},
    {U'о', "o"},
    {U'п', "p"},
    {U'р', "r"},
    {U'с', "s"},
    {U'т', "t"},
    {U'у', "u"},
    {U'ф', "f"},
    {U'х', "h"},
    {U'ц', "ts"},
    {U'ч', "ch"},
    {U'ш', "sh"},
    {U'щ', "sht"},
    {U'ъ', "a"},
    {U'ь', "y"},
    {U'ю', "yu"},
    {U'я', "ya"},
};

constexpr char32_t kTableFirst = 0x0380, kTableLast = 0x044F;

// The replacer, one slot per code point of the Greek and Cyrillic range; the first pair of a
// character wins.
struct Replacer {
    std::array<std::string_view, kTableLast - kTableFirst + 1> slots{};
    Replacer() {
        for (const auto& p : kReplacements) {
            auto& s = slots[p.cp - kTableFirst];
            if (s.empty()) s = p.to;
        }
    }
    std::string_view find(char32_t cp) const {
        if (cp == U'€') return "E";
        if (cp < kTableFirst || cp > kTableLast) return {};
        return slots[cp - kTableFirst];
    }
};
const Replacer kReplacer;

enum class Kind : unsigned char { kDrop, kKeep, kSeparator };

// The fate of each byte: letters, digits, "-", "." and "," stay; the other kept characters are
// separators that collapse into one blank; every other byte is dropped without a trace.
constexpr std::array<Kind, 256> kKinds = [] {
    std::array<Kind, 256> k{};
    for (const char c : kKeptChars) k[static_cast<unsigned char>(c)] = Kind::kSeparator;
    for (char c = 'a'; c <= 'z'; ++c) k[static_cast<unsigned char>(c)] = Kind::kKeep;
    for (char c = 'A'; c <= 'Z'; ++c) k[static_cast<unsigned char>(c)] = Kind::kKeep;
    for (char c = '0'; c <= '9'; ++c) k[static_cast<unsigned char>(c)] = Kind::kKeep;
    for (const char c : std::string_view("-.,")) k[static_cast<unsigned char>(c)] = Kind::kKeep;
    return k;
}();

// Appends the bytes that survive, a run of separators as one blank (dropped bytes do not end a run).
struct Reducer {
    std::string& out;
    bool inRun = false;
    void add(char c) {
        switch (kKinds[static_cast<unsigned char>(c)]) {
            case Kind::kKeep:
                out += c;
                inRun = false;
                break;
            case Kind::kSeparator:
                if (!inRun) out += ' ';
                inRun = true;
                break;
            case Kind::kDrop:
                break;
        }
    }
};

}  // namespace

std::string ValidChars(std::string_view text) {
    std::string umlauts;
    if (text.find('\xC3') != std::string_view::npos) {
        umlauts = replaceUmlauts(text);
        text = umlauts;
    }
    const std::string plain = helpers::RemoveAccents(text);
    std::string out;
    out.reserve(plain.size());
    Reducer r{out};
    for (std::size_t i = 0; i < plain.size();) {
        const auto c = static_cast<unsigned char>(plain[i]);
        if (c < 0x80) {
            r.add(plain[i]);
            ++i;
            continue;
        }
        const utf8::Rune rune = utf8::Decode(plain, i);
        i += rune.size;
        for (const char t : kReplacer.find(rune.cp)) r.add(t);
    }
    return out;
}

}  // namespace lib::sepaxml
