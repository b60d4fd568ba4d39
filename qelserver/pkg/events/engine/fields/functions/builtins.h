// builtins: the built-in functions of the expression language written so far, on one common base:
// control flow, numbers and digests, texts, text tests and matching, number words, dates and times,
// pace, speed, bunch times, maximum ranks, age grading, and look-ups of entry fees, settings,
// direct-debit amounts, eligibility, fitting contests, chips and first names.
//
// Every function has its own source named after it (if.cpp, crc7.cpp, ...). Builtin gives them the
// common shape: type 0, the name as written, no dependencies of their own. The helpers of internal/
// give the common course: a result pre-filled for every handle, the early return when parameters are
// missing, and selective evaluation of a parameter for a sub-list of the handles, scattered back.
// Control flow ("if", "switch", "choose", "first", "last") evaluates a parameter only for the handles
// that reach it; literal parameters fold at parse time where the function says so. Functions that read
// event data hold the parts of BuiltinRefs they need; a part that is null gives their empty answer.
//
//   for (FunctionPtr f : NewBuiltins(BuiltinRefs{&registry})) table.emplace(ToUpper(f->GetName()), f);
//   FieldParams args({valuefields::NewField(RString("123456789"))});
//   FuncCrc7().GetValueMulti(PartIDList{1}, args, env);   // an IntList [117]
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "eventmodel/datetime/datetime.h"
#include "lib/log/errors/errors.h"
#include "qelserver/pkg/events/engine/fields/fields.h"
#include "qelserver/pkg/events/engine/fields/functions/functions.h"

namespace qelserver::events::engine::participants {
class Participants;
}
namespace qelserver::events::engine::settings {
class Settings;
}
namespace qelserver::events::engine::results {
class Results;
}
namespace qelserver::events::engine::table {
class Table;
}
namespace qelserver::events::engine::entryfees {
class EntryFees;
}
namespace qelserver::events::engine::contests {
class Contests;
}
namespace qelserver::events::engine::chipfile {
class ChipFile;
}
namespace qelserver::events::engine::indexes {
class Indexes;
}
namespace qelserver::events::engine::rawdata {
class RawData;
}
namespace qelserver::events::engine::timingpoints {
class TimingPoints;
}
namespace qelserver::events::engine::splits {
class Splits;
}
namespace qelserver::events::engine::rankings::calculator {
class Ranking;
}

namespace qelserver::events::engine::fields::functions {

// What "RankMax" and "bunchtime" read of the rankings part.
class RankingReader {
public:
    virtual ~RankingReader() = default;
    // Returns per handle the highest rank of its group in the ranking of the same row of ids (-1 when
    // not ranked there), the empty value where that ranking does not exist.
    virtual eventmodel::variant::lists::VariantListPtr GetMaxRanks(const PartIDList& pids,
                                                                   std::span<const std::int64_t> ids,
                                                                   GetValueEnv* env) const = 0;
    // Returns per handle its rank in the ranking of the same row of ids (-1 when not ranked there), the
    // empty value where that ranking does not exist (a reader without ranks: everywhere).
    virtual eventmodel::variant::lists::VariantListPtr GetRanks(const PartIDList& pids, std::span<const std::int64_t>,
                                                                GetValueEnv*) const {
        return eventmodel::variant::lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
    }
    // Returns the entity IDs of the rankings with these IDs that exist, in order.
    virtual std::vector<std::int64_t> EntityIDs(std::span<const std::int64_t> ids) const = 0;
    // Returns the entity IDs of every defined ranking.
    virtual std::vector<std::int64_t> EntityIDsAllRankings() const = 0;
    // Returns the ranking's calculator (-1: the context's automatic ranking), null when there is none
    // (a reader without calculators: always).
    virtual std::shared_ptr<rankings::calculator::Ranking> GetCalculatorWithEnv(std::int64_t, GetValueEnv*) const {
        return nullptr;
    }
};

// What the team gap functions declare of the team-scores part.
class TeamScoreReader {
public:
    virtual ~TeamScoreReader() = default;
    // Returns the entity IDs of the team scores with these IDs that exist, in order.
    virtual std::vector<std::int64_t> EntityIDs(std::span<const std::int64_t> ids) const = 0;
    // Returns the entity IDs of every team score.
    virtual std::vector<std::int64_t> EntityIDsAllTeamScores() const = 0;
};

// What "fittingContests" reads of "DQuantile"; the function "DQuantile" of the aggregates provides it.
class QuantileReader {
public:
    virtual ~QuantileReader() = default;
    // Returns the value of expr for the participant at percent of those passing filter, sorted by expr;
    // the empty value when fewer than minCount (or none) pass.
    virtual Variant DQuantile(std::string_view expr, std::string_view filter, std::int64_t percent,
                              std::int64_t minCount, GetValueEnv* env) const = 0;
};

// The clock of "date" and "now": the current instant.
using NowFunc = eventmodel::zone::Time (*)();

// The hosts that "ChangeLink" writes into its links: the participant portal and the online
// registration service. The defaults stand until the server has options for them.
struct ChangeLinkHosts {
    std::string portal = "portal.zelvar.example";
    std::string registrations = "registrations.zelvar.example";
};

// What functions reading event data hold; set once when the table is built.
struct BuiltinRefs {
    Fields* fields = nullptr;  // "Eval" parses its texts here, others read default fields; null: empty values
    engine::participants::Participants* participants = nullptr;  // "matchname" reads names; without it false
    // "date" and "now" read the zone and the language, "pace" and "speed" the unit system; without
    // them the computer's zone, English and metric.
    engine::settings::Settings* settings = nullptr;
    engine::results::Results* results = nullptr;        // "bunchtime" depends on all results through it
    engine::table::Table* table = nullptr;              // "Table" reads it; without it empty values
    const RankingReader* rankings = nullptr;            // "RankMax" reads it; without it empty values
    const TeamScoreReader* teamScores = nullptr;        // the team gaps depend on it
    engine::entryfees::EntryFees* entryFees = nullptr;  // the fee look-ups read it; without it empty values
    // "isEligible" and "fittingContests" read the contests, "hasChip" and "ChipFileHas" the chip file,
    // "hasChip" and "DCountValue" the value indexes; "fittingContests" the start reads through the timing
    // points, splits and raw data. Without them false, 0 or empty texts.
    engine::contests::Contests* contests = nullptr;
    engine::chipfile::ChipFile* chipFile = nullptr;
    engine::indexes::Indexes* indexes = nullptr;
    engine::rawdata::RawData* rawData = nullptr;
    engine::timingpoints::TimingPoints* timingPoints = nullptr;
    engine::splits::Splits* splits = nullptr;
    NowFunc now = nullptr;  // null: the system clock
    ChangeLinkHosts changeLinkHosts{};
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
#define ZV_FOLDING_BUILTIN(Type, name)                                                                             \
    class Type final : public Builtin, public FuncWithSimplify {                                                   \
    public:                                                                                                        \
        Type() : Builtin(name) {}                                                                                  \
        RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override; \
        FieldPtr Simplify(const std::vector<FieldPtr>& params, GetFieldEnv* env) const override;                   \
    }
#define ZV_PLAIN_BUILTIN(Type, name)                                                                               \
    class Type final : public Builtin {                                                                            \
    public:                                                                                                        \
        Type() : Builtin(name) {}                                                                                  \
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

// ---- event look-ups ----

// Declares a look-up of the entry-fee engine.
#define ZV_ENTRYFEE_BUILTIN(Type, name)                                                                            \
    class Type final : public Builtin {                                                                            \
    public:                                                                                                        \
        explicit Type(engine::entryfees::EntryFees* fees) : Builtin(name), fees_(fees) {}                          \
        void AddDependency(Dependency& dep, const std::vector<FieldPtr>& params) const override;                   \
        RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override; \
                                                                                                                   \
    private:                                                                                                       \
        engine::entryfees::EntryFees* fees_;                                                                       \
    }
// entryFeeAmount(id): the fee of the rule with that ID as a decimal; empty for an unknown rule.
ZV_ENTRYFEE_BUILTIN(FuncEntryFeeAmount, "entryFeeAmount");
// entryFeeName(id): the name of the rule with that ID; "" for an unknown rule.
ZV_ENTRYFEE_BUILTIN(FuncEntryFeeName, "entryFeeName");
// hasEntryFee(id): whether the rule with that ID applies to the participant; false when unknown.
ZV_ENTRYFEE_BUILTIN(FuncHasEntryFee, "hasEntryFee");
// entryfeematrix(filter; row; column): one cell of the fee matrix of the participants passing the
// filter (row -1: the tax sum of the rate column); empty outside the matrix.
ZV_ENTRYFEE_BUILTIN(FuncEntryfeeMatrix, "entryfeematrix");
#undef ZV_ENTRYFEE_BUILTIN

// setting(name): the event setting's value when the name is one of the few that expressions may
// read, else the text "ERR:not_allowed".
class FuncSetting final : public Builtin {
public:
    explicit FuncSetting(engine::settings::Settings* settings) : Builtin("setting"), settings_(settings) {}
    // Adds the settings' entity.
    void AddDependency(Dependency& dep, const std::vector<FieldPtr>& params) const override;
    RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;
    // Returns whether expressions may read the setting of that name.
    static bool Allowed(std::string_view name);

private:
    engine::settings::Settings* settings_;
};

// sepaAmount(table): the decimal of the first line "<ID>;<amount>" of the table for the
// participant's ID (0 when no number); empty without such a line.
class FuncSepaAmount final : public Builtin {
public:
    explicit FuncSepaAmount(Fields* fields) : Builtin("sepaAmount"), fields_(fields) {}
    // Adds what the field "ID" reads.
    void AddDependency(Dependency& dep, const std::vector<FieldPtr>& params) const override;
    RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;

private:
    Fields* fields_;
};

// isEligible(dateOfBirth; sex; contest): whether someone of that date of birth (or year) and sex may
// start in the contest; parameters left out or empty are the participant's own. False for an unknown
// contest.
class FuncIsEligible final : public Builtin {
public:
    FuncIsEligible(engine::participants::Participants* participants, engine::contests::Contests* contests,
                   Fields* fields)
        : Builtin("isEligible"), participants_(participants), contests_(contests), fields_(fields) {}
    // Adds the participants' and the contests' entities.
    void AddDependency(Dependency& dep, const std::vector<FieldPtr>& params) const override;
    RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;

private:
    engine::participants::Participants* participants_;
    engine::contests::Contests* contests_;
    Fields* fields_;
};

// What "fittingContests" needs to build its start windows and read the start reads.
struct StartWindowSources {
    engine::contests::Contests* contests = nullptr;
    engine::results::Results* results = nullptr;
    engine::timingpoints::TimingPoints* timingPoints = nullptr;
    engine::splits::Splits* splits = nullptr;
    engine::rawdata::RawData* rawData = nullptr;
    std::shared_ptr<const QuantileReader> quantiles;  // null: every window from -30 s to 120 s
};

// fittingContests(): the IDs, joined by ";", of the contests whose start window holds one of the
// participant's reads at the window's timing point (its own contest also without any read there); the
// own contest alone when that has no start result.
class FuncFittingContests final : public Builtin {
public:
    FuncFittingContests(StartWindowSources sources, Fields* fields)
        : Builtin("fittingContests"), sources_(std::move(sources)), fields_(fields) {}
    RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;

private:
    StartWindowSources sources_;
    Fields* fields_;
};

// hasChip(transponder): whether the participant carries the chip: the one holding the bib the chip
// file names for it (bib mode), else one whose Transponder1 or Transponder2 is the code (or the chip
// file's identification of it), or whose bib it is when the chip file maps bibs to bibs.
class FuncHasChip final : public Builtin {
public:
    FuncHasChip(engine::chipfile::ChipFile* chipFile, engine::indexes::Indexes* indexes, Fields* fields)
        : Builtin("hasChip"), chipFile_(chipFile), indexes_(indexes), fields_(fields) {}
    // Adds the chip file's entity and what "Bib", "Transponder1" and "Transponder2" read.
    void AddDependency(Dependency& dep, const std::vector<FieldPtr>& params) const override;
    RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;

private:
    engine::chipfile::ChipFile* chipFile_;
    engine::indexes::Indexes* indexes_;
    Fields* fields_;
};

// ChipFileHas(transponder): whether the chip file has a line for the transponder, case ignored.
class FuncChipFileHas final : public Builtin {
public:
    explicit FuncChipFileHas(engine::chipfile::ChipFile* chipFile) : Builtin("ChipFileHas"), chipFile_(chipFile) {}
    // Adds the chip file's entity.
    void AddDependency(Dependency& dep, const std::vector<FieldPtr>& params) const override;
    RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;

private:
    engine::chipfile::ChipFile* chipFile_;
};

// getSex(firstName): "m", "f", "m/f" or "f/m" from the first-name reference data; "" when unknown.
ZV_PLAIN_BUILTIN(FuncGetSex, "getSex");
// getNameFrequency(firstName): how many bearers of the first name the reference data counts; 0 unknown.
ZV_PLAIN_BUILTIN(FuncGetNameFrequency, "getNameFrequency");

// ---- number words ----

// numberToWords(amount; currency; cents) / zahlinwort(...): the amount in English / German words.
ZV_PLAIN_BUILTIN(FuncNumberToWords, "numberToWords");
ZV_PLAIN_BUILTIN(FuncZahlInWort, "zahlinwort");
// ordinal(n): "1st", "22nd", "111th"; "" below 1.
ZV_FOLDING_BUILTIN(FuncOrdinal, "ordinal");

// ---- change links and password digests ----

// ChangeLink(form; target): the signed link with which the participant (or its group) changes a
// registration made with the change form; the empty text when the form cannot give one.
class FuncChangeLink final : public Builtin {
public:
    FuncChangeLink(engine::settings::Settings* settings, Fields* fields, ChangeLinkHosts hosts)
        : Builtin("ChangeLink"), settings_(settings), fields_(fields), hosts_(std::move(hosts)) {}
    // Adds the settings' entity: the forms are settings.
    void AddDependency(Dependency& dep, const std::vector<FieldPtr>& params) const override;
    RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;

private:
    engine::settings::Settings* settings_;
    Fields* fields_;
    ChangeLinkHosts hosts_;
};

// encryptPassword(password): the digest the event keeps the password under for the participant (32
// upper-case hexadecimal digits); the empty text without a record.
class FuncEncryptPassword final : public Builtin {
public:
    explicit FuncEncryptPassword(engine::participants::Participants* participants)
        : Builtin("encryptPassword"), participants_(participants) {}
    RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;

private:
    engine::participants::Participants* participants_;
};

// How "openURL" reaches outside addresses. Null members take the defaults: the outbound address
// check and connection guard of the base helpers (urlcheck) and the steady clock.
struct OpenURLOptions {
    lib::log::errors::Result<std::string> (*check)(std::string_view url) = nullptr;  // the host, or why not
    void (*guard)(void* curl) = nullptr;                                             // per curl handle
    std::chrono::steady_clock::time_point (*now)() = nullptr;                        // the budget's clock
};

// The most "openURL" reads: per answer, per call, and the budget after which no request starts.
inline constexpr std::size_t kOpenURLMaxBody = std::size_t{1} << 20;
inline constexpr std::size_t kOpenURLMaxBodiesPerCall = std::size_t{8} << 20;
inline constexpr std::chrono::milliseconds kOpenURLBudget{10'000};

// openURL(url): the text the address answers (any status), fetched once per call and address; the
// empty value for an address the check refuses (each redirect hop too, at most 10), a failed request
// or an answer beyond the size caps; "<Timeout exceeded>" once the call has used its budget. A request
// may take what is left of the budget plus a second, at most 20 s.
class FuncOpenURL final : public Builtin {
public:
    explicit FuncOpenURL(OpenURLOptions options = {}) : Builtin("openURL"), options_(options) {}
    RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;

private:
    OpenURLOptions options_;
};

// ---- dates and times ----

// The language of month and weekday names in date formats.
enum class DateLanguage : std::uint8_t { kEnglish, kGerman };

// Returns the value formatted by the date format (see "date"); "" for a zero value. The format is
// lower-cased first, so tokens match in any case and copied characters come out lower-case.
std::string formatDate(const eventmodel::datetime::DateTime& value, std::string_view format, DateLanguage language);

// date() / date(format) / date(format; value): the current moment in the event's zone as a date-time
// without zone, or formatted; the value formatted in its own zone; empty values for more parameters.
class FuncDate final : public Builtin {
public:
    FuncDate(engine::settings::Settings* settings, NowFunc now) : Builtin("date"), settings_(settings), now_(now) {}
    // Adds the settings' entity.
    void AddDependency(Dependency& dep, const std::vector<FieldPtr>& params) const override;
    RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;

private:
    engine::settings::Settings* settings_;
    NowFunc now_;
};

// now(...): date() whatever the parameters.
class FuncNow final : public Builtin {
public:
    FuncNow(engine::settings::Settings* settings, NowFunc now) : Builtin("now"), settings_(settings), now_(now) {}
    // Adds the settings' entity.
    void AddDependency(Dependency& dep, const std::vector<FieldPtr>& params) const override;
    RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;

private:
    engine::settings::Settings* settings_;
    NowFunc now_;
};

// format(time; timeFormat): the seconds in the time format ("-D:HH:MM:Ss,kk" when none or empty);
// "UTC"/"UTC2" add them to "Contest.DateX.UTC". The empty text where the time has no value.
class FuncFormat final : public Builtin {
public:
    explicit FuncFormat(Fields* fields) : Builtin("format"), fields_(fields) {}
    // Adds what "Contest.DateX.UTC" reads.
    void AddDependency(Dependency& dep, const std::vector<FieldPtr>& params) const override;
    RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;

private:
    Fields* fields_;
};

// ageondate(year; month; day): the age in whole years on that day (out-of-range months and days
// carry over), -1 without a date of birth, the empty value where the day cannot be a date.
class FuncAgeOnDate final : public Builtin {
public:
    explicit FuncAgeOnDate(Fields* fields) : Builtin("ageondate"), fields_(fields) {}
    // Adds what "DateOfBirth" reads.
    void AddDependency(Dependency& dep, const std::vector<FieldPtr>& params) const override;
    RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;

private:
    Fields* fields_;
};

// elapsedtime(time; displayFormat): "[seconds|format]", the seconds of a time text as a decimal;
// "HH:mm:ss" without a format; the empty text for an empty time.
ZV_PLAIN_BUILTIN(FuncElapsedTime, "elapsedtime");
// timeFromString(text): the seconds of a time text ("-1:30" is -90), 0 for "".
ZV_PLAIN_BUILTIN(FuncTimeFromString, "timeFromString");

// ---- pace, speed, bunch time, maximum rank ----

// pace(time; distance; unit) / speed(time; distance; unit): seconds per km or mile / km or miles per
// hour, by the setting "UnitsOfMeasurement" (0 metric); the unit "km", "miles" or else metres;
// without distance and unit "Contest.Length" and "Contest.Length.Unit". 0 for a distance (pace) or
// time (speed) of 0; empty values without parameters.
class FuncPace final : public Builtin {
public:
    FuncPace(engine::settings::Settings* settings, Fields* fields)
        : Builtin("pace"), settings_(settings), fields_(fields) {}
    // Adds the settings' entity and what the default fields read.
    void AddDependency(Dependency& dep, const std::vector<FieldPtr>& params) const override;
    RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;

private:
    engine::settings::Settings* settings_;
    Fields* fields_;
};
class FuncSpeed final : public Builtin {
public:
    FuncSpeed(engine::settings::Settings* settings, Fields* fields)
        : Builtin("speed"), settings_(settings), fields_(fields) {}
    // Adds the settings' entity and what the default fields read.
    void AddDependency(Dependency& dep, const std::vector<FieldPtr>& params) const override;
    RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;

private:
    engine::settings::Settings* settings_;
    Fields* fields_;
};

// bunchtime(ranking; result; gap): the time of the first of the participants directly ahead in the
// ranking whose times follow each other by less than the gap; the own time when the one ahead is
// the gap or more ahead (or slower); empty without a time or with fewer than three parameters.
class FuncBunchTime final : public Builtin {
public:
    FuncBunchTime(Fields* fields, const RankingReader* rankings, engine::results::Results* results)
        : Builtin("bunchtime"), fields_(fields), rankings_(rankings), results_(results) {}
    // Adds what the predecessor and time fields read, or every ranking and result when the IDs are open.
    void AddDependency(Dependency& dep, const std::vector<FieldPtr>& params) const override;
    RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;

private:
    Fields* fields_;
    const RankingReader* rankings_;
    engine::results::Results* results_;
};

// RankMax(ranking): the highest rank of the participant's group, -1 when not ranked, empty without
// that ranking. A literal ranking ID folds into the field "Rank<ID>.Max".
class FuncRankMax final : public Builtin, public FuncWithSimplify {
public:
    FuncRankMax(Fields* fields, const RankingReader* rankings)
        : Builtin("RankMax"), fields_(fields), rankings_(rankings) {}
    // Adds the rankings the IDs may name (all when open) and marks the value as reading other records.
    void AddDependency(Dependency& dep, const std::vector<FieldPtr>& params) const override;
    RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override;
    // Returns the field "Rank<ID>.Max" for a literal first parameter, else null.
    FieldPtr Simplify(const std::vector<FieldPtr>& params, GetFieldEnv* env) const override;

private:
    Fields* fields_;
    const RankingReader* rankings_;
};

// ---- age grading (editions 2015, 2020, 2025) ----
// Parameters left out from the right are read from "Time.Decimal" (level only), "Contest.Length.Meters",
// "Sex" and "Age".

// Declares one age-graded function: holds the registry for the default fields.
#define ZV_AGEGRADED_BUILTIN(Type, name)                                                                           \
    class Type final : public Builtin {                                                                            \
    public:                                                                                                        \
        explicit Type(Fields* fields) : Builtin(name), fields_(fields) {}                                          \
        /* Adds what the default fields read, given or not. */                                                     \
        void AddDependency(Dependency& dep, const std::vector<FieldPtr>& params) const override;                   \
        RListPtr GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const override; \
                                                                                                                   \
    private:                                                                                                       \
        Fields* fields_;                                                                                           \
    }
// ageGradedFactor20xx(distance; sex; age): the age factor, a float; 0 when nothing fits.
ZV_AGEGRADED_BUILTIN(FuncAgeGradedFactor2015, "ageGradedFactor2015");
ZV_AGEGRADED_BUILTIN(FuncAgeGradedFactor2020, "ageGradedFactor2020");
ZV_AGEGRADED_BUILTIN(FuncAgeGradedFactor2025, "ageGradedFactor2025");
// ageGradedOC20xx(distance; sex): the open-class standard in whole seconds, an integer.
ZV_AGEGRADED_BUILTIN(FuncAgeGradedOC2015, "ageGradedOC2015");
ZV_AGEGRADED_BUILTIN(FuncAgeGradedOC2020, "ageGradedOC2020");
ZV_AGEGRADED_BUILTIN(FuncAgeGradedOC2025, "ageGradedOC2025");
// ageGradedLevel20xx(time; distance; sex; age): the level as a decimal, halves to even at 4 places.
ZV_AGEGRADED_BUILTIN(FuncAgeGradedLevel2015, "ageGradedLevel2015");
ZV_AGEGRADED_BUILTIN(FuncAgeGradedLevel2020, "ageGradedLevel2020");
ZV_AGEGRADED_BUILTIN(FuncAgeGradedLevel2025, "ageGradedLevel2025");

#undef ZV_AGEGRADED_BUILTIN
#undef ZV_FOLDING_BUILTIN
#undef ZV_PLAIN_BUILTIN

// Returns one object of each function above, sharing the stateless ones between events.
std::vector<FunctionPtr> NewBuiltins(const BuiltinRefs& refs);

}  // namespace qelserver::events::engine::fields::functions
