// collate: the order of texts by language, and Unicode case mapping, on UTF-8 texts (through ICU).
//
// This file holds:
//   - `Collator`: the order of one language that ignores letter case (accents still count), with the
//     bytes as tie-break, so that two different texts never compare equal. Made per language once and
//     cloned on each ForLanguage call: a collator serves one task at a time, so each task takes its own.
//   - `ToUpper` (full Unicode upper-casing, ß gives SS), `ToUpperSimple` (simple upper-case mapping),
//     `FoldCase` and `EqualFold` (Unicode simple case folding, one code point at a time).
// Every package that sorts texts by language or maps letter case goes through here.
//
//   using namespace eventmodel::collate;
//   auto de = Collator::ForLanguage("de");     // std::expected<Collator, std::string>
//   de->Compare("Äpfel", "Birne");             // < 0: Ä sorts with A in German
//   de->Compare("anna", "Anna");               // > 0: the collator ties, the bytes decide
//   EqualFold("STRASSE", "straße");            // false: simple folding keeps ß
//   ToUpper("straße");                         // "STRASSE"
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Collator;
U_NAMESPACE_END

namespace eventmodel::collate {

class Collator {
public:
    // Returns a collator of the language tag ("de", "sv-SE", "" for the root order) ignoring case; an
    // unknown language gets the root order. An error text only when ICU cannot make one at all.
    static std::expected<Collator, std::string> ForLanguage(std::string_view languageTag);

    Collator(Collator&&) noexcept;
    Collator& operator=(Collator&&) noexcept;
    ~Collator();

    // Returns another collator of the same order, for another task.
    Collator Clone() const;

    // Returns a negative number, 0 or a positive number as a sorts before, like or after b: by the
    // language's order ignoring case, then by bytes. 0 only for identical bytes. Does not allocate.
    int Compare(std::string_view a, std::string_view b) const;
    // Returns Compare(a, b) < 0.
    bool Less(std::string_view a, std::string_view b) const { return Compare(a, b) < 0; }
    // Appends the sort key of s (no zero byte in it): two keys compare by their bytes as the texts
    // compare by the language's order ignoring case, before the bytes tie-break. For sorting many texts.
    void AppendSortKey(std::string_view s, std::string& out) const;

private:
    explicit Collator(std::unique_ptr<icu::Collator> c);
    std::unique_ptr<icu::Collator> c_;
};

// Returns s upper-cased by the Unicode rules of the root locale (ß gives SS); bytes that are not valid
// UTF-8 are kept as they are.
std::string ToUpper(std::string_view s);

// Returns ToUpper(s) and fills origin with one entry per byte of the result plus one for its end: the
// offset in s of the character that byte came from (s.size() for the end). A position found in the
// upper-cased text maps back to s even where upper-casing changed a length (ß gives SS, ı gives I).
std::string ToUpperWithOrigin(std::string_view s, std::vector<std::size_t>& origin);

// Returns s with every character replaced by its simple upper-case mapping (ß stays, one code point
// stays one); bytes that are not valid UTF-8 are kept as they are.
std::string ToUpperSimple(std::string_view s);

// Returns s with every character replaced by its simple case folding (U+0041 gives U+0061, ß stays);
// bytes that are not valid UTF-8 are kept as they are.
std::string FoldCase(std::string_view s);

// Returns whether FoldCase(a) == FoldCase(b), without allocating.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace eventmodel::collate
