// text: small text operations used everywhere: the language part of a multi-language text, keeping
// allowed characters, folding for fuzzy search, file names, e-mail checks, URL escaping and ordinals.
// All texts are UTF-8; every function may be called from any thread.
//
//   lib::helpers::Text("{de:Hallo|en:Hello}", "fr");      // "Hello": the "en" part is the fallback
//   lib::helpers::IsEmailValid("first.last@mail.example.com");   // true
//   lib::helpers::Ordinal(22);                             // "22nd"
//
// Windows-1252 is in win1252.h, RemoveAccents in accents.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lib::helpers {

// The part of a multi-language text "{de:Hallo|en:Hello}" for the language lang ("de" when empty;
// "de-ch" tries "ch", then "de"). Falls back to the "en" part or the first non-empty one; a text that
// is not in braces, or is a JSON object, comes back unchanged. "||" in a value stands for "|".
std::string Text(std::string_view text, std::string_view lang);
// Returns Text(text, lang) as a view: text itself when it is no multi-language text, else the part
// stored in scratch. For loops over many cells that are mostly plain texts.
std::string_view TextView(std::string_view text, std::string_view lang, std::string& scratch);

// The characters of text that occur in allowed, in their order; characters outside ASCII never stay.
std::string ReduceChars(std::string_view text, std::string_view allowed);

// The text folded for fuzzy matching: "c" becomes "k", "ß" "s", and à á â ä, è é ê, ì í î, ò ó ô ö,
// ù ú û ü their base vowel; everything else (upper case included) is unchanged.
std::string ReplaceForSmartSearch(std::string_view text);

// The text made usable as a file name: accents removed, then every character other than ASCII
// letters, digits, "-", blank, "_", ".", "(" and ")" deleted.
std::string ValidFileName(std::string_view text);

// True when text is a plausible e-mail address: 3 to 254 bytes, not ending in ".", and matching the
// system's address pattern (compiled once).
bool IsEmailValid(std::string_view text);

// True when every ";"-separated, trimmed item of text passes IsEmailValid; an empty text or an empty
// item makes it false.
bool IsEmailValidList(std::string_view text);

// The text with every byte other than ASCII letters, digits, "-", ".", "_" and "~" written as "%XX".
std::string URLEscape(std::string_view text);
// The text escaped as a query component: as URLEscape, but a blank becomes "+".
std::string QueryEscape(std::string_view text);
// The text as a text constant of the expression language: in double quotes, inner ones doubled, so a
// value compared in a condition can never end the constant early.
std::string ExpressionString(std::string_view text);

// The text without leading and trailing Unicode white space (ASCII blanks and line breaks, U+0085,
// the no-break and typographic spaces, line and paragraph separators); a view into text.
std::string_view TrimSpace(std::string_view text);

// The text with every occurrence of what (not empty) replaced by with, left to right; a replacement is
// never searched again.
std::string ReplaceAll(std::string text, std::string_view what, std::string_view with);

// The text with every character lower-cased by its simple Unicode mapping (one code point stays one;
// a byte that is not valid UTF-8 becomes U+FFFD).
std::string ToLower(std::string_view text);
// The text with every character upper-cased by its simple Unicode mapping (ß stays ß; a byte that is
// not valid UTF-8 becomes U+FFFD).
std::string ToUpper(std::string_view text);
// Writes ToUpper(text) into out, reusing its storage: for loops over many texts.
void ToUpperInto(std::string_view text, std::string& out);

// The English ordinal of n: "1st", "2nd", "3rd", "11th", "22nd"; zero and negatives get "th".
std::string Ordinal(std::int64_t n);

}  // namespace lib::helpers
