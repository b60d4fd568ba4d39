// builtins: the built-in functions of the expression language written so far, on one common base:
// control flow, numbers and digests, texts, text tests and matching, number words.
//
// Every function has its own source named after it (if.cpp, crc7.cpp, ...). Builtin gives them the
// common shape: type 0, the name as written, no dependencies of their own. The helpers of internal/
// give the common course: a result pre-filled for every handle, the early return when parameters are
// missing, and selective evaluation of a parameter for a sub-list of the handles, scattered back.
// Control flow ("if", "switch", "choose", "first", "last") evaluates a parameter only for the handles
// that reach it; literal parameters fold at parse time where the function says so.
//
//   for (FunctionPtr f : NewBuiltins(BuiltinRefs{&registry})) table.emplace(ToUpper(f->GetName()), f);
//   FieldParams args({valuefields::NewField(RString("123456789"))});
//   FuncCrc7().GetValueMulti(PartIDList{1}, args, env);   // an IntList [117]
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qelserver/pkg/events/engine/fields/fields.h"
#include "qelserver/pkg/events/engine/fields/functions/functions.h"

namespace qelserver::events::engine::participants {
class Participants;
}

namespace qelserver::events::engine::fields::functions {

// What functions reading event data hold; set once when the table is built.
struct BuiltinRefs {
  Fields* fields = nullptr;  // "Eval" parses its texts here; without it Eval gives empty values
  engine::participants::Participants* participants = nullptr;  // "matchname" reads names; without it false
};

// The shape every built-in shares: a fixed name, GetType 0, nothing read besides the parameters.
class Builtin : public Function {
 public:
  void AddDependency(Dependency&, const std::vector<FieldPtr>&) const override {}
  std::string GetName() const override { return std::string(name_); }
  FuncType GetType() const override { return FuncType::kFunction; }

 protected:
  explicit Builtin(std::string_view name) : name_(name) {}

 private:
  std::string_view name_;
};

// ---- control flow ----

// if(condition; then; else): then where the condition is true, else (or empty) where it is not.
class FuncIf final : public Builtin, public FuncWithSimplify, public FuncWithPossibleValues {
 public:
  FuncIf() : Builtin("if") {}
  RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;
  // Returns then for a true literal condition, else for a false one when there is an else; else null.
  FieldPtr Simplify(const std::vector<FieldPtr>& params, GetFieldEnv* env) const override;
  // Returns then's possible values followed by else's, with three parameters and both known; else null.
  RListPtr PossibleValues(const FuncParams& params) const override;
};

// switch(c1; v1; c2; v2; ...): the value of the first true condition; no default.
class FuncSwitch final : public Builtin, public FuncWithSimplify, public FuncWithPossibleValues {
 public:
  FuncSwitch() : Builtin("switch") {}
  RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;
  // Returns the value of the first true literal condition met before any non-literal one, else null.
  FieldPtr Simplify(const std::vector<FieldPtr>& params, GetFieldEnv* env) const override;
  // Returns the values of the pairs that can be taken and then one empty value, or null when open.
  RListPtr PossibleValues(const FuncParams& params) const override;
};

// choose(index; v1; v2; ...): the value at the index (1 is v1), empty out of range.
class FuncChoose final : public Builtin, public FuncWithSimplify, public FuncWithPossibleValues {
 public:
  FuncChoose() : Builtin("choose") {}
  RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;
  // Returns the chosen parameter for a literal index, the empty literal when it is out of range.
  FieldPtr Simplify(const std::vector<FieldPtr>& params, GetFieldEnv* env) const override;
  // Returns the possible values of every value the index can choose, or null when open.
  RListPtr PossibleValues(const FuncParams& params) const override;
};

// first(v1; v2; ...) / last(...): the first (last) value that is neither empty nor the empty text.
class FuncFirst final : public Builtin {
 public:
  FuncFirst() : Builtin("first") {}
  RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;
};
class FuncLast final : public Builtin {
 public:
  FuncLast() : Builtin("last") {}
  RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;
};

// min(...): the smallest value by byte order; a later empty value wins over a larger one.
class FuncMin final : public Builtin {
 public:
  FuncMin() : Builtin("min") {}
  RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;
};
// max(...): the largest value; empty values are skipped, equal ones take the later parameter.
class FuncMax final : public Builtin {
 public:
  FuncMax() : Builtin("max") {}
  RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;
};

// nz(value): the value with empty values replaced by the integer 0; typed lists unchanged.
class FuncNz final : public Builtin {
 public:
  FuncNz() : Builtin("nz") {}
  RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;
};

// Eval(text): the text parsed as a field and evaluated for each handle; records no dependency.
class FuncEval final : public Builtin {
 public:
  explicit FuncEval(Fields* fields) : Builtin("Eval"), fields_(fields) {}
  RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;

 private:
  Fields* fields_;
};

// ---- numbers, check numbers and digests ----

// Declares a function that folds literal parameters.
#define ZV_FOLDING_BUILTIN(Type, name)                                                                        \
  class Type final : public Builtin, public FuncWithSimplify {                                               \
   public:                                                                                                  \
    Type() : Builtin(name) {}                                                                                \
    RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override; \
    FieldPtr Simplify(const std::vector<FieldPtr>& params, GetFieldEnv* env) const override;                 \
  }
#define ZV_PLAIN_BUILTIN(Type, name)                                                                          \
  class Type final : public Builtin {                                                                        \
   public:                                                                                                  \
    Type() : Builtin(name) {}                                                                                \
    RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override; \
  }

// abs(value): the magnitude in the value's own kind; texts read with ParseNumber.
ZV_FOLDING_BUILTIN(FuncAbs, "abs");
// int(value): Val truncated toward zero; an IntList unless the parameter gives a VariantList.
ZV_FOLDING_BUILTIN(FuncInt, "int");
// round(value; places): a Decimal rounded half away from zero to 0..3 places, else unchanged.
ZV_PLAIN_BUILTIN(FuncRound, "round");
// sqrt(value): the float square root; empty for an empty or negative value.
ZV_FOLDING_BUILTIN(FuncSqrt, "sqrt");
// val(value): the parameter list's Val (the number at the front of a text).
ZV_FOLDING_BUILTIN(FuncVal, "val");
// inrange(value; ranges): whether the strict integer of value lies in the range text.
ZV_PLAIN_BUILTIN(FuncInRange, "inrange");
// quersumme(text): the sum of the ASCII digits of the text.
ZV_PLAIN_BUILTIN(FuncQuersumme, "quersumme");
// crc7(text): the CRC-7 (MMC/SD: x^7 + x^3 + 1, initial 0) of the text's bytes.
ZV_PLAIN_BUILTIN(FuncCrc7, "crc7");
// md5(text): the MD5 digest as 32 upper-case hexadecimal digits.
ZV_PLAIN_BUILTIN(FuncMd5, "md5");
// asc(text): the code point of the first character (65533 for a bad byte); empty for "".
ZV_FOLDING_BUILTIN(FuncAsc, "asc");
// chr(code): the one-character text of the code point; U+FFFD for negatives, surrogates, > U+10FFFF.
ZV_FOLDING_BUILTIN(FuncChr, "chr");

// ---- texts ----
// Positions, counts and lengths are characters (code points), 1 the first; a byte that is not valid
// UTF-8 is one character, written as U+FFFD where a function takes characters out of a text.

// text(value; language): the language's part of a multi-language text "{de:..|en:..}".
ZV_PLAIN_BUILTIN(FuncText, "text");
// left(text; n) / right(text; n): the first / last n characters; "" for a negative n.
ZV_PLAIN_BUILTIN(FuncLeft, "left");
ZV_PLAIN_BUILTIN(FuncRight, "right");
// mid(text; start; length): the characters from start (below 1 counts as 1), to the end without a length.
ZV_PLAIN_BUILTIN(FuncMid, "mid");
// len(text): the number of characters.
ZV_FOLDING_BUILTIN(FuncLen, "len");
// lcase(text) / ucase(text): simple one-to-one case mapping (ß stays).
ZV_FOLDING_BUILTIN(FuncLcase, "lcase");
ZV_FOLDING_BUILTIN(FuncUcase, "ucase");
// trim(text): without leading and trailing Unicode white space.
ZV_FOLDING_BUILTIN(FuncTrim, "trim");
// instr(start; text; search): the position of search in text from start on, ignoring case; 0 if none.
ZV_PLAIN_BUILTIN(FuncInstr, "instr");
// instr2(start; text; search): as instr on the folded texts (c as k, ß as s, plain vowels).
ZV_PLAIN_BUILTIN(FuncInstr2, "instr2");
// search(text; words): whether every blank-separated word occurs in the text, ignoring case.
ZV_PLAIN_BUILTIN(FuncSearch, "search");
// replace(text; old; new): every occurrence of old replaced, from the left; "" past the size cap.
ZV_PLAIN_BUILTIN(FuncReplace, "replace");
// SplitString(text; separator; k): part k of the text cut at the separator, empty out of range.
ZV_PLAIN_BUILTIN(FuncSplitString, "SplitString");
// string(n; text): the text n times; "" for n below 1 and past the size cap.
ZV_FOLDING_BUILTIN(FuncString, "string");
// stringCount(text; search): non-overlapping occurrences, ignoring case; 0 for an empty search.
ZV_FOLDING_BUILTIN(FuncStringCount, "stringCount");
// reduceChars(text; allowed): the characters of the text found among the allowed ASCII ones.
ZV_PLAIN_BUILTIN(FuncReduceChars, "reduceChars");
// removeAccents(text): Latin letters from U+00C0 to U+02AB in their plain form (Ä A, ß ss).
ZV_PLAIN_BUILTIN(FuncRemoveAccents, "removeAccents");

// ---- text tests and matching ----

// isAlpha(value): whether a text holds only A-Z and a-z (also ""); false for lists not of texts.
ZV_PLAIN_BUILTIN(FuncIsAlpha, "isAlpha");
// isNumeric(value): whether the text form is one or more digits 0-9.
ZV_PLAIN_BUILTIN(FuncIsNumeric, "isNumeric");
// isUcicode(value): three letters and a birth date YYYYMMDD (1900-2100, months 01-12, days 01-31).
ZV_PLAIN_BUILTIN(FuncIsUcicode, "isUcicode");
// isUciid(value): exactly eleven digits.
ZV_PLAIN_BUILTIN(FuncIsUciID, "isUciid");
// isValidEmail(value): the system's e-mail address check.
ZV_PLAIN_BUILTIN(FuncIsValidEmail, "isValidEmail");
// match(value; term): integers and booleans against a range text, the rest against folded
// comma-separated alternatives of words.
ZV_PLAIN_BUILTIN(FuncMatch, "match");
// similarity(a; b): the Jaro-Winkler similarity of the characters, 0 to 1, case respected.
ZV_PLAIN_BUILTIN(FuncSimilarity, "similarity");
// correctSpelling(name): a personal name with capitals ("de", "von", ... stay lower-case).
ZV_PLAIN_BUILTIN(FuncCorrectSpelling, "correctSpelling");
// ucisort(n; place; ...): per place 1..n how often it was reached, one character each (10 is "A").
ZV_PLAIN_BUILTIN(FuncUCISort, "ucisort");
// urlencode(text): the text escaped for a query value (a blank as "%20").
ZV_FOLDING_BUILTIN(FuncURLEncode, "urlencode");
// translate(code; f; m; a): the parameter chosen by the sex code, else the code itself.
ZV_PLAIN_BUILTIN(FuncTranslate, "translate");

// matchname(term): whether every word of the folded term occurs in the participant's folded name.
class FuncMatchname final : public Builtin {
 public:
  explicit FuncMatchname(engine::participants::Participants* participants)
      : Builtin("matchname"), participants_(participants) {}
  // Adds the participants' entity, so that the value follows changed names.
  void AddDependency(Dependency& dep, const std::vector<FieldPtr>& params) const override;
  RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;

 private:
  engine::participants::Participants* participants_;
};

// ---- number words ----

// numberToWords(amount; currency; cents) / zahlinwort(...): the amount in English / German words.
ZV_PLAIN_BUILTIN(FuncNumberToWords, "numberToWords");
ZV_PLAIN_BUILTIN(FuncZahlInWort, "zahlinwort");
// ordinal(n): "1st", "22nd", "111th"; "" below 1.
ZV_FOLDING_BUILTIN(FuncOrdinal, "ordinal");

#undef ZV_FOLDING_BUILTIN
#undef ZV_PLAIN_BUILTIN

// Returns one object of each function above, sharing the stateless ones between events.
std::vector<FunctionPtr> NewBuiltins(const BuiltinRefs& refs);

}  // namespace qelserver::events::engine::fields::functions
