// sepaxml: the restricted Latin character set of SEPA payment data. ValidChars reduces a name to ASCII
// letters, digits, "-", "." and "," with single blanks between, transliterating German umlauts, Latin
// accents, Greek and Bulgarian Cyrillic letters and the euro sign on the way; anything else vanishes.
//
//   lib::sepaxml::ValidChars("Müller/Straße (Köln)");   // "Mueller Strasse Koeln "
//   lib::sepaxml::ValidChars("Αθήνα");                  // "Athina"
//
// A name that keeps nothing but blanks cannot stand as account owner or payer.
#pragma once

#include <string>
#include <string_view>

namespace lib::sepaxml {

// The characters that survive the reduction before runs of separators become one blank.
inline constexpr std::string_view kKeptChars =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/-?:().,+ ";

// Returns the text in the SEPA character set, in this order: umlauts and "ß" as two letters, accents
// removed (lib::helpers::RemoveAccents), Greek, Cyrillic and "€" transliterated, every byte outside
// kKeptChars dropped, every run of characters other than letters, digits, "-", "." and "," made one
// blank. Not trimmed; never fails.
std::string ValidChars(std::string_view text);

}  // namespace lib::sepaxml
