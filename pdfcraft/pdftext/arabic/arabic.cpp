// Shaping: the presentation form of each letter chosen from its neighbours in the word.
#include "pdfcraft/pdftext/arabic/arabic.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <optional>

#include "lib/utf8/utf8.h"

namespace pdfcraft::pdftext::arabic {

namespace {

struct letterShape {
    char32_t Independent = 0, Initial = 0, Medial = 0, Final = 0;
};

struct Row {
    letterShape shape;
    bool alwaysInitial = false;  // the next letter starts a new joined group
};

constexpr char32_t kFirst = 0x0621;
// Letters U+0621 to U+064A; the gap U+063B to U+0640 has no rows.
constexpr std::array<Row, 0x064A - kFirst + 1> arabicAlphabetShapes = [] {
    std::array<Row, 0x064A - kFirst + 1> t{};
    const auto joins = [&t](char32_t letter, char32_t isolated) {  // the four standard forms
        t[letter - kFirst] = {{isolated, isolated + 2, isolated + 3, isolated + 1}, false};
    };
    const auto breaks = [&t](char32_t letter, char32_t isolated) {  // no forms towards the next letter
        t[letter - kFirst] = {{isolated, letter, isolated + 1, isolated + 1}, true};
    };
    t[0x0621 - kFirst] = {{0xFE80, 0x0621, 0x0621, 0x0621}, true};
    breaks(0x0622, 0xFE81);
    breaks(0x0623, 0xFE83);
    breaks(0x0624, 0xFE85);
    breaks(0x0625, 0xFE87);
    joins(0x0626, 0xFE89);
    breaks(0x0627, 0xFE8D);
    joins(0x0628, 0xFE8F);
    t[0x0629 - kFirst] = {{0xFE93, 0x0629, 0x0629, 0xFE94}, true};
    joins(0x062A, 0xFE95);
    joins(0x062B, 0xFE99);
    joins(0x062C, 0xFE9D);
    joins(0x062D, 0xFEA1);
    joins(0x062E, 0xFEA5);
    breaks(0x062F, 0xFEA9);
    breaks(0x0630, 0xFEAB);
    breaks(0x0631, 0xFEAD);
    breaks(0x0632, 0xFEAF);
    joins(0x0633, 0xFEB1);
    joins(0x0634, 0xFEB5);
    joins(0x0635, 0xFEB9);
    joins(0x0636, 0xFEBD);
    joins(0x0637, 0xFEC1);
    joins(0x0638, 0xFEC5);
    joins(0x0639, 0xFEC9);
    joins(0x063A, 0xFECD);
    joins(0x0641, 0xFED1);
    joins(0x0642, 0xFED5);
    joins(0x0643, 0xFED9);
    joins(0x0644, 0xFEDD);
    joins(0x0645, 0xFEE1);
    joins(0x0646, 0xFEE5);
    joins(0x0647, 0xFEE9);
    breaks(0x0648, 0xFEED);
    breaks(0x0649, 0xFEEF);
    joins(0x064A, 0xFEF1);
    return t;
}();

const Row* Find(char32_t c) {
    if (c < kFirst || c > 0x064A) return nullptr;
    const Row& r = arabicAlphabetShapes[c - kFirst];
    return r.shape.Independent == 0 ? nullptr : &r;
}

bool InBlock(char32_t c) { return c >= 0x0600 && c <= 0x06FF; }
bool IsSpace(char32_t c) { return u_isUWhiteSpace(UChar32(c)); }

bool normalizable(char32_t c) { return c == 0x0640 || (c >= 0x064B && c <= 0x0652) || c == 0x0670; }

// The form of current between its neighbours (0 for none).
char32_t adjustLetter(char32_t previous, const letterShape& current, char32_t next) {
    if (previous == 0) return next == 0 ? current.Independent : current.Initial;
    const Row* p = Find(previous);
    const bool breaks = p != nullptr && p->alwaysInitial;
    if (next == 0) return breaks ? current.Independent : current.Final;
    return breaks ? current.Initial : current.Medial;
}

std::u32string shapeWord(std::u32string_view word, const pdf::FontHandler& font) {
    if (!IsArabic(word)) return std::u32string(word);
    const std::u32string stripped = RemoveHarakat(word);
    std::u32string written;
    written.reserve(stripped.size());
    for (std::size_t i = 0; i < stripped.size(); ++i) {
        const char32_t c = stripped[i];
        const Row* row = Find(c);
        if (row == nullptr) {
            written.push_back(c);
            continue;
        }
        const char32_t form =
            adjustLetter(i == 0 ? 0 : stripped[i - 1], row->shape, i + 1 < stripped.size() ? stripped[i + 1] : 0);
        const char32_t one[] = {form};
        const std::vector<bool> has = font.HasGylph(one);
        written.push_back(!has.empty() && has[0] ? form : c);
    }
    std::u32string out;
    if (written.size() == word.size()) {
        out = std::move(written);
    } else {
        out.reserve(word.size());
        std::size_t k = 0;
        for (char32_t c : word) out.push_back(normalizable(c) ? c : written[k++]);
    }
    std::ranges::reverse(out);
    return out;
}

}  // namespace

bool IsArabic(std::u32string_view text) {
    return std::ranges::all_of(text, [](char32_t c) { return IsSpace(c) || InBlock(c); });
}

std::u32string RemoveHarakat(std::u32string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        if (normalizable(c)) continue;
        out.push_back(c == 0x0671 ? char32_t(0x0627) : c);
    }
    return out;
}

std::string Shape(std::string_view text, const pdf::FontHandler& font) {
    const std::u32string runes = lib::utf8::ToRunes(text);
    if (std::ranges::none_of(runes, InBlock)) return std::string(text);
    std::vector<std::u32string> pieces;
    for (std::size_t i = 0; i < runes.size();) {
        const bool arabic = InBlock(runes[i]);
        std::size_t j = i;
        while (j < runes.size() && InBlock(runes[j]) == arabic) ++j;
        std::u32string_view run(runes.data() + i, j - i);
        if (arabic) {
            pieces.push_back(shapeWord(run, font));
        } else {
            while (!run.empty() && IsSpace(run.front())) run.remove_prefix(1);
            while (!run.empty() && IsSpace(run.back())) run.remove_suffix(1);
            if (!run.empty()) pieces.emplace_back(run);
        }
        i = j;
    }
    std::u32string out;
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
        if (it != pieces.rbegin()) out.push_back(U' ');
        out += *it;
    }
    return lib::utf8::FromRunes(out);
}

}  // namespace pdfcraft::pdftext::arabic
