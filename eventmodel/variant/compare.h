// compare: equality and order between two Variants of any kinds.
//
// The left operand's kind chooses the rule, and the right operand is converted to what that kind needs:
//   - a text against any other kind compares as texts (the other value's text form), so the integer 5 is
//     greater than the text "10"; against a Boolean a text counts as its Boolean reading ("yes" = true);
//   - numbers compare as numbers; a float against a Decimal is first rounded to ten-thousandths;
//   - two Booleans order true before false, while a Boolean against a number counts as 0 or 1;
//   - a date on the left equals a date-time of the same calendar day, a date-time on the left equals only
//     an identical date-time (same instant, zone and zone flag), which a date becomes at 00:00 without zone;
//   - the empty Variant equals the zero of each kind (0, "", false, the zero date …).
// Texts are equal byte for byte (case-sensitive) or under Unicode simple case folding, and are ordered by
// a collator when one is given (case ignored, ties by bytes), else by their bytes.
//
//   using namespace eventmodel::variant;
//   Equals(RString("Anna"), RString("ANNA"), false);   // true
//   Less(RInt(5), RString("10"));                       // false: "5" > "10" as texts
//   auto de = eventmodel::collate::Collator::ForLanguage("de");
//   Less(RString("Äpfel"), RString("Birne"), &*de);     // true
#pragma once

#include "eventmodel/collate/collate.h"
#include "eventmodel/variant/variant.h"

namespace eventmodel::variant {

using collate::Collator;

// Returns whether a equals b; caseSensitive false compares texts under simple case folding.
bool Equals(const Variant& a, const Variant& b, bool caseSensitive);
// Returns !Equals(a, b, caseSensitive).
bool NotEquals(const Variant& a, const Variant& b, bool caseSensitive);

// Return whether a sorts before (after) b; texts against texts by the collator when given, else by bytes.
// The collator is used by this call alone while it runs (one task at a time).
bool Less(const Variant& a, const Variant& b, const Collator* collator = nullptr);
bool Greater(const Variant& a, const Variant& b, const Collator* collator = nullptr);
// Return !Greater(a, b, collator) and !Less(a, b, collator).
bool LessOrEquals(const Variant& a, const Variant& b, const Collator* collator = nullptr);
bool GreaterOrEquals(const Variant& a, const Variant& b, const Collator* collator = nullptr);

}  // namespace eventmodel::variant
