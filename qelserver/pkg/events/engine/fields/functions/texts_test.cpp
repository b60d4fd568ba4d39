// The text, text-test and number-word functions through the expression parser, over a column [V]
// whose value per handle each case sets.
#include "qelserver/pkg/events/engine/fields/functions/builtins.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lib/log/log.h"
#include "qelserver/pkg/events/engine/enginetest/enginetest.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/numberwords.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/testfixture.h"
#include "qelserver/pkg/events/engine/fields/valuefields/valuefields.h"
#include "qelserver/pkg/events/engine/participants/participants.h"

namespace qelserver::events::engine::fields::functions {
namespace {

namespace lists = eventmodel::variant::lists;
namespace vt = eventmodel::variant;
using vt::RInt;
using vt::RString;

// value of [V], call, result ("~" for the empty value)
struct TextCase {
    Variant value;
    const char* call;
    std::string want;
};

class TextsTest : public internal::fixture::BuiltinsTest {
protected:
    // Runs every case with its value as [V] of its own handle, unfolded and folded alike.
    void run(std::span<const TextCase> cases) {
        std::map<PartID, Variant> values;
        for (std::size_t i = 0; i < cases.size(); ++i) values[static_cast<PartID>(i + 1)] = cases[i].value;
        probes->Set("V", values);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const auto& c = cases[i];
            const PartIDList pid{static_cast<PartID>(i + 1)};
            EXPECT_EQ(eval(c.call, pid, false), c.want) << c.call << " of " << c.value.toString();
            EXPECT_EQ(eval(c.call, pid), c.want) << c.call << " of " << c.value.toString() << " folded";
        }
    }

    lists::ListKind kind(const std::string& text) {
        return reg.GetField(text, nullptr)->GetValueMulti({1, 2}, nullptr)->Kind();
    }
};

const std::string kBad =
    "a\xff"
    "b";  // a byte that is no UTF-8 between two letters
const std::string kFFFD = "\xEF\xBF\xBD";

TEST_F(TextsTest, PositionsCountCharactersOverNonASCIIAndInvalidText) {
    const Variant grosse = RString("Größe"), bad = RString(kBad);
    const std::string badRight = kFFFD + "b", badLeft = "a" + kFFFD;
    const TextCase cases[] = {
        {grosse, "left([V]; 3)", "Grö"},
        {grosse, "left([V]; 0)", ""},
        {grosse, "left([V]; -1)", ""},
        {grosse, "left([V]; 10)", "Größe"},
        {RString("€uro"), "left([V]; 1)", "€"},
        {bad, "left([V]; 2)", badLeft},
        {bad, "left([V]; 5)", "a" + kFFFD + "b"},
        {grosse, "right([V]; 3)", "öße"},
        {grosse, "right([V]; -2)", ""},
        {grosse, "right([V]; 9)", "Größe"},
        {bad, "right([V]; 2)", badRight},
        {grosse, "mid([V]; 3)", "öße"},
        {grosse, "mid([V]; 0; 2)", "Gr"},
        {grosse, "mid([V]; -5; 2)", "Gr"},
        {grosse, "mid([V]; 3; 1)", "ö"},
        {grosse, "mid([V]; 4; 99)", "ße"},
        {grosse, "mid([V]; 6)", ""},
        {grosse, "mid([V]; 2; -1)", ""},
        {bad, "mid([V]; 2; 1)", kFFFD},
        {grosse, "len([V])", "5"},
        {bad, "len([V])", "3"},
        {Variant(), "len([V])", "0"},
        {grosse, "instr(0; [V]; \"Ö\")", "3"},
        {grosse, "instr(1; [V]; \"ö\")", "3"},
        {grosse, "instr(1; [V]; \"GRÖ\")", "1"},
        {grosse, "instr(3; [V]; \"ö\")", "3"},
        {grosse, "instr(4; [V]; \"ö\")", "0"},
        {grosse, "instr(5; [V]; \"E\")", "5"},
        {grosse, "instr(6; [V]; \"e\")", "0"},
        {grosse, "instr(1; [V]; \"ss\")", "0"},  // ß has no simple upper case
        {RString("abc"), "instr(3; [V]; \"\")", "3"},
        {RString("abc"), "instr(4; [V]; \"\")", "0"},
        {RString("äb"), "instr(3; [V]; \"\")", "3"},  // the empty search compares bytes: 3 of them
        {bad, "instr(2; [V]; \"B\")", "3"},
        {RString("Carlos"), "instr2(1; [V]; \"karl\")", "1"},
        {RString("KARL"), "instr2(1; [V]; \"Carl\")", "1"},
        {RString("Jürgen Müller"), "instr2(1; [V]; \"muller\")", "8"},
        {RString("Straße"), "instr2(2; [V]; \"rase\")", "3"},
        {RString("Jürgen Müller"), "instr2(9; [V]; \"muller\")", "0"},
    };
    run(cases);
}

TEST_F(TextsTest, ReplaceSplitCountAndSearch) {
    const Variant abc = RString("abc");
    const TextCase cases[] = {
        {abc, "replace([V]; \"\"; \"-\")", "-a-b-c-"},
        {RString("äö"), "replace([V]; \"\"; \"|\")", "|ä|ö|"},
        {RString("aaaa"), "replace([V]; \"aa\"; \"b\")", "bb"},
        {RString("Aa"), "replace([V]; \"a\"; \"x\")", "Ax"},
        {abc, "replace([V]; \"x\"; \"y\")", "abc"},
        {RString("a/b//c"), "SplitString([V]; \"/\"; 2)", "b"},
        {RString("a/b//c"), "SplitString([V]; \"/\"; 3)", ""},
        {RString("a/b//c"), "SplitString([V]; \"/\"; 4)", "c"},
        {RString("a/b//c"), "SplitString([V]; \"/\"; 5)", "~"},
        {RString("a/b//c"), "SplitString([V]; \"/\"; 0)", "~"},
        {RString("a/b//c"), "SplitString([V]; \"/\"; -1)", "~"},
        {RString("aXbxc"), "SplitString([V]; \"x\"; 2)", "c"},
        {abc, "SplitString([V]; \";\"; 1)", "abc"},
        {RString("äöü"), "SplitString([V]; \"\"; 2)", "ö"},
        {RString(""), "SplitString([V]; \"\"; 1)", "~"},
        {RString(""), "SplitString([V]; \",\"; 1)", ""},
        {RString("aaa"), "stringCount([V]; \"aa\")", "1"},
        {RString("Anna ANNA"), "stringCount([V]; \"nn\")", "2"},
        {abc, "stringCount([V]; \"\")", "0"},
        {RString("Große Straße"), "stringCount([V]; \"SSE\")", "0"},
        {RString("Hans Peter Meier"), "search([V]; \"meier  HANS\")", "1"},
        {RString("Hans Peter Meier"), "search([V]; \"pet eie\")", "1"},
        {RString("Hans Peter Meier"), "search([V]; \"hans otto\")", "0"},
        {RString("Hans"), "search([V]; \"   \")", "1"},
        {RString("ab"), "string(3; [V])", "ababab"},
        {RString("ab"), "string(0; [V])", ""},
        {RString("ab"), "string(-2; [V])", ""},
        {RString("ab"), "string(\"x\"; [V])", ""},
    };
    run(cases);
}

TEST_F(TextsTest, CaseTrimTextAndCharacterFilters) {
    const TextCase cases[] = {
        {RString("straße Ärger"), "ucase([V])", "STRAßE ÄRGER"},
        {RString("ÉCOLE Ω"), "lcase([V])", "école ω"},
        {RString(kBad), "ucase([V])", "A" + kFFFD + "B"},
        {RString("\u00a0\t x y \n\u2003"), "trim([V])", "x y"},
        {RString("{de:Hallo|en:Hello|fr:Salut}"), "text([V]; \"fr\")", "Salut"},
        {RString("{de:Hallo|en:Hello}"), "text([V]; \"it\")", "Hello"},
        {RString("{de:Hallo|en:Hello}"), "text([V])", "Hallo"},
        {RString("plain"), "text([V]; \"en\")", "plain"},
        {RString("A-12 b!ä"), "reduceChars([V]; \"0123456789-ä\")", "-12"},
        {RString("Ærøskøbing Straße"), "removeAccents([V])", "AEroskobing Strasse"},
    };
    run(cases);
}

TEST_F(TextsTest, LongResultsAreCappedToTheEmptyText) {
    // One mebibyte is the largest text a call builds.
    const std::string big(600'000, 'x');
    probes->Set("Big", {{1, RString(big)}});
    EXPECT_EQ(eval("len(string(1048576; \"x\"))", {1}), "1048576");
    EXPECT_EQ(eval("string(1048577; \"x\")", {1}), "");
    EXPECT_EQ(eval("string(2000000000; \"abc\")", {1}), "");
    EXPECT_EQ(eval("string(9223372036854775807; \"abc\")", {1}), "");
    EXPECT_EQ(eval("len(replace([Big]; \"\"; \"\"))", {1}), "600000");
    EXPECT_EQ(eval("replace([Big]; \"\"; \"y\")", {1}), "");
    EXPECT_EQ(eval("replace([Big]; \"x\"; \"yy\")", {1}), "");
    EXPECT_EQ(eval("len(replace([Big]; \"x\"; \"y\"))", {1}), "600000");  // no growth, no cap
    EXPECT_EQ(eval("ucisort(2000000000; 1)", {1}), "");
}

TEST_F(TextsTest, TooFewParametersGiveEachFunctionsDefault) {
    // call, result for two handles, list kind
    struct Case {
        const char* call;
        const char* want;
        lists::ListKind kind;
    };
    const Case cases[] = {
        {"text()", "~|~", lists::ListKind::kVariant},
        {"left(\"ab\")", "|", lists::ListKind::kString},
        {"right(\"ab\")", "|", lists::ListKind::kString},
        {"mid(\"ab\")", "|", lists::ListKind::kString},
        {"len()", "0|0", lists::ListKind::kInt},
        {"ucase()", "|", lists::ListKind::kString},
        {"instr(1; \"a\")", "0|0", lists::ListKind::kInt},
        {"search(\"a\")", "~|~", lists::ListKind::kVariant},
        {"replace(\"a\"; \"b\")", "|", lists::ListKind::kString},
        {"SplitString(\"a\"; \"b\")", "~|~", lists::ListKind::kVariant},
        {"string(2)", "|", lists::ListKind::kString},
        {"stringCount(\"a\")", "0|0", lists::ListKind::kInt},
        {"isAlpha()", "0|0", lists::ListKind::kBool},
        {"match(\"a\")", "~|~", lists::ListKind::kVariant},
        {"matchname()", "0|0", lists::ListKind::kBool},
        {"similarity(\"a\")", "~|~", lists::ListKind::kVariant},
        {"correctSpelling()", "~|~", lists::ListKind::kVariant},
        {"ucisort()", "|", lists::ListKind::kString},
        {"translate()", "|", lists::ListKind::kString},
        {"numberToWords()", "|", lists::ListKind::kString},
        {"zahlinwort()", "|", lists::ListKind::kString},
        {"ordinal()", "|", lists::ListKind::kString},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(eval(c.call, {1, 2}, false), c.want) << c.call;
        EXPECT_EQ(kind(c.call), c.kind) << c.call;
    }
}

TEST_F(TextsTest, LiteralCallsFoldToWhatEvaluationGives) {
    probes->Set("X", {});
    // text, printed after simplification
    const std::pair<const char*, const char*> cases[] = {
        {"len(\"Größe\")", "5"},
        {"len(NULL)", "0"},
        {"ucase(\"abc\")", "\"ABC\""},
        {"lcase(\"ABC\")", "\"abc\""},
        {"trim(\" a \")", "\"a\""},
        {"string(3; \"ab\")", "\"ababab\""},
        {"string(3; [X])", "string(3; [X])"},
        {"stringCount(\"aaaa\"; \"aa\")", "2"},
        {"urlencode(\"a b&c\")", "\"a%20b%26c\""},
        {"ordinal(22)", "\"22nd\""},
        {"ordinal(-3)", "\"\""},
        {"left(\"abc\"; 1)", "left(\"abc\"; 1)"},
    };
    for (const auto& [text, printed] : cases) {
        EXPECT_EQ(reg.GetField(text, nullptr)->ToString(false, 0), printed) << text;
        EXPECT_EQ(eval(text, {1, 2}), eval(text, {1, 2}, false)) << text;
    }
}

TEST_F(TextsTest, TextTests) {
    const TextCase cases[] = {
        {RString(""), "isAlpha([V])", "1"},
        {RString("Meyer"), "isAlpha([V])", "1"},
        {RString("Müller"), "isAlpha([V])", "0"},
        {RString("ab1"), "isAlpha([V])", "0"},
        {RString(""), "isNumeric([V])", "0"},
        {RString("007"), "isNumeric([V])", "1"},
        {RString("-5"), "isNumeric([V])", "0"},
        {RString("1.5"), "isNumeric([V])", "0"},
        {RInt(5), "isNumeric([V])", "1"},
        {RString("GER19900115"), "isUcicode([V])", "1"},
        {RString("ger21001231"), "isUcicode([V])", "1"},
        {RString("GER18991231"), "isUcicode([V])", "0"},
        {RString("GER21010101"), "isUcicode([V])", "0"},
        {RString("GER19900015"), "isUcicode([V])", "0"},
        {RString("GER19901315"), "isUcicode([V])", "0"},
        {RString("GER19900100"), "isUcicode([V])", "0"},
        {RString("GER19900132"), "isUcicode([V])", "0"},
        {RString("GER1990011"), "isUcicode([V])", "0"},
        {RString("GER199001150"), "isUcicode([V])", "0"},
        {RString("G3R19900115"), "isUcicode([V])", "0"},
        {RString("10012345678"), "isUciid([V])", "1"},
        {RString("1001234567"), "isUciid([V])", "0"},
        {RString("100123456789"), "isUciid([V])", "0"},
        {RString("1001234567a"), "isUciid([V])", "0"},
        {RString("first.last@mail.example.com"), "isValidEmail([V])", "1"},
        {RString("no-at-sign.example.com"), "isValidEmail([V])", "0"},
    };
    run(cases);
    // A column of numbers is no text, whatever its values.
    EXPECT_EQ(eval("isAlpha(5)", {1, 2}), "0|0");
    EXPECT_EQ(eval("isAlpha(\"abc\")", {1, 2}), "1|1");
}

TEST_F(TextsTest, MatchNumbersAgainstRangesAndTextsAgainstAlternatives) {
    const TextCase cases[] = {
        {RInt(3), "match([V]; \"1-5;8\")", "1"},
        {RInt(5), "match([V]; \"1-5;8\")", "1"},
        {RInt(8), "match([V]; \"1-5,8\")", "1"},
        {RInt(6), "match([V]; \"1-5;8\")", "0"},
        {RInt(11), "match([V]; \"10–12\")", "1"},
        {vt::RBool(true), "match([V]; \"1\")", "1"},
        {vt::RBool(false), "match([V]; \"1\")", "0"},
        {RString("Jürgen Müller"), "match([V]; \"muller jurg\")", "1"},
        {RString("Carl"), "match([V]; \"KARL\")", "1"},
        {RString("Anna Weiß"), "match([V]; \"otto, weis ann\")", "1"},
        {RString("Anna"), "match([V]; \"otto, berta\")", "0"},
        {RString("Anna"), "match([V]; \"\")", "0"},
        {RString("Anna"), "match([V]; \" , \")", "0"},
        {RString("5"), "match([V]; \"1-9\")", "0"},  // a text is matched as words
        {vt::RDecimal(eventmodel::decimal::FromInt(3)), "match([V]; \"3\")", "1"},
    };
    run(cases);
    // A term per handle is read for each handle.
    probes->Set("N", {{1, RInt(4)}, {2, RString("Berta Otto")}, {3, RInt(9)}});
    probes->Set("T", {{1, RString("1-5")}, {2, RString("x,otto")}, {3, RString("1-5")}});
    EXPECT_EQ(eval("match([N]; [T])", {1, 2, 3}), "1|1|0");
    EXPECT_EQ(eval("match([N]; \"1-5, otto\")", {1, 2, 3}), "1|1|0");
}

TEST_F(TextsTest, SimilarityIsJaroWinklerOverCharacters) {
    const std::pair<std::pair<const char*, const char*>, double> pairs[] = {
        {{"MARTHA", "MARHTA"}, 0.961111},   // jaro 0.944, prefix 3
        {{"DWAYNE", "DUANE"}, 0.84},        // jaro 0.822, prefix 1
        {{"DIXON", "DICKSONX"}, 0.813333},  // jaro 0.767, prefix 2
        {{"Jörg", "Jorg"}, 0.85},           // three of four characters, not bytes
        {{"ab", "ba"}, 0.0},                // window 0: no match across places
        {{"abcd", "abdc"}, 0.933333},       // two transposed matches: jaro 0.917, prefix 2
        {{"abc", "xyz"}, 0.0},
        {{"abc", "abc"}, 1.0},
        {{"", ""}, 1.0},
        {{"abc", ""}, 0.0},
    };
    for (const auto& [texts, want] : pairs) {
        const FuncSimilarity f;
        FieldParams args({valuefields::NewField(RString(texts.first)), valuefields::NewField(RString(texts.second))});
        EXPECT_NEAR(f.GetValueMulti({1}, args, nullptr)->Item(0).asFloat(), want, 1e-6)
            << texts.first << "/" << texts.second;
    }
    EXPECT_LT(std::stod(eval("similarity(\"Anna\"; \"ANNA\")", {1})), 1.0);
}

TEST_F(TextsTest, NamesSortKeysEscapesAndChoicesBySex) {
    probes->Set("Code", {{1, RString("F")},
                         {2, RString("m")},
                         {3, RString("A")},
                         {4, RString("x")},
                         {5, RString("")},
                         {6, RString("fm")}});
    const std::pair<const char*, const char*> cases[] = {
        {"correctSpelling(\"  hans   PETER \")", "Hans Peter"},
        {"correctSpelling(\"anna--lena müller\")", "Anna-Lena Müller"},
        {"correctSpelling(\"DE la cruz\")", "de La Cruz"},
        {"correctSpelling(\"ludwig VAN beethoven\")", "Ludwig van Beethoven"},
        {"correctSpelling(\"o'neill\")", "O'Neill"},
        {"correctSpelling(\"o'\")", "O'"},
        {"correctSpelling(\"ÉMILE zola\")", "Émile Zola"},
        {"ucisort(3; 1; 1; 2)", "210"},
        {"ucisort(2; 5; 1; NULL; 0)", "10"},
        {"ucisort(0; 1)", ""},
        {"ucisort(1; 1; 1; 1; 1; 1; 1; 1; 1; 1; 1; 1)", "B"},
        {"urlencode(\"Zürich 1/2\")", "Z%C3%BCrich%201%2F2"},
        {"translate([Code]; \"Frau\"; \"Herr\"; \"Divers\")", "Frau|Herr|Divers|x||fm"},
        {"translate([Code]; \"Frau\")", "Frau|~|A|x||fm"},
    };
    for (const auto& [text, want] : cases) {
        const bool column = std::string(text).find("[Code]") != std::string::npos;
        EXPECT_EQ(eval(text, column ? PartIDList{1, 2, 3, 4, 5, 6} : PartIDList{1}), want) << text;
    }
    // The chosen parameter keeps its kind.
    EXPECT_EQ(reg.GetField("translate(\"f\"; 5)", nullptr)->GetValueMulti({1}, nullptr)->Item(0).getType(),
              vt::kTypeInt);
}

TEST(NumberWords, EnglishAndGermanWordsOfIntegers) {
    const std::pair<std::int64_t, const char*> english[] = {
        {0, "zero"},
        {7, "seven"},
        {342, "three hundred forty-two"},
        {1001, "one thousand one"},
        {12345, "twelve thousand three hundred forty-five"},
        {2500000, "two million five hundred thousand"},
        {-12, "minus twelve"},
        {999999999999,
         "nine hundred ninety-nine billion nine hundred ninety-nine million nine hundred ninety-nine "
         "thousand nine hundred ninety-nine"},
        {1000000000000, ""},
        {1000000000001, "one"},
    };
    for (const auto& [x, want] : english) EXPECT_EQ(internal::numberToWord1(x), want) << x;
    const std::pair<std::int64_t, const char*> german[] = {
        {0, "null"},
        {1, "eins"},
        {6, "sechs"},
        {7, "sieben"},
        {12, "zwölf"},
        {16, "sechzehn"},
        {17, "siebzehn"},
        {21, "einundzwanzig"},
        {36, "sechsunddreißig"},
        {60, "sechzig"},
        {70, "siebzig"},
        {77, "siebenundsiebzig"},
        {101, "einhunderteins"},
        {111, "einhundertelf"},
        {1001, "eintausendundeins"},
        {1005, "eintausendundfünf"},
        {1010, "eintausendzehn"},
        {1101, "eintausendeinhunderteins"},
        {100000, "einhunderttausend"},
        {1000000, "einemillion"},
        {2000003, "zweimillionenunddrei"},
        {101000000, "einhunderteinmillionen"},
        {200000000, "zweihundertmillionen"},
        {1000000000, ""},
        {-5, ""},
    };
    for (const auto& [x, want] : german) EXPECT_EQ(internal::zahlInWort1(x), want) << x;
}

TEST_F(TextsTest, AmountFrameAndOrdinals) {
    const TextCase cases[] = {
        {RString("12.50"), "numberToWords([V]; \"dollars\"; \"cents\")", "twelve dollars and fifty cents"},
        {RInt(12), "numberToWords([V])", "twelve  and zero"},
        {RString("0,05"), "numberToWords([V]; \"euro\"; \"cent\")", "zero euro and five cent"},
        {RString("-12.50"), "numberToWords([V]; \"dollars\"; \"cents\")", "minus twelve dollars and minus fifty cents"},
        {RString("12.509"), "numberToWords([V]; \"dollars\"; \"cents\")", "twelve dollars and fifty cents"},
        {RString("12.50 EUR"), "numberToWords([V]; \"EUR\")", "twelve EUR and fifty"},
        {RString("abc"), "numberToWords([V]; \"x\"; \"y\")", "zero x and zero y"},
        {RString("12,50"), "zahlinwort([V]; \"Euro\"; \"Cent\")", "zwölf Euro und fünfzig Cent"},
        {RString("21.01"), "zahlinwort([V]; \"Euro\"; \"Cent\")", "einundzwanzig Euro und eins Cent"},
        {RInt(3), "zahlinwort([V])", "drei  und null"},
        {RString("-12.50"), "zahlinwort([V]; \"Euro\"; \"Cent\")", "Euro und  Cent"},
        {RInt(1), "ordinal([V])", "1st"},
        {RInt(2), "ordinal([V])", "2nd"},
        {RInt(3), "ordinal([V])", "3rd"},
        {RInt(4), "ordinal([V])", "4th"},
        {RInt(11), "ordinal([V])", "11th"},
        {RInt(12), "ordinal([V])", "12th"},
        {RInt(13), "ordinal([V])", "13th"},
        {RInt(21), "ordinal([V])", "21st"},
        {RInt(101), "ordinal([V])", "101st"},
        {RInt(111), "ordinal([V])", "111th"},
        {RInt(112), "ordinal([V])", "112th"},
        {RInt(122), "ordinal([V])", "122nd"},
        {RInt(0), "ordinal([V])", ""},
        {RInt(-3), "ordinal([V])", ""},
    };
    run(cases);
}

// matchname reads the names of the event's participants.
class MatchnameTest : public enginetest::EngineEvent {};

TEST_F(MatchnameTest, WordsOfTheTermInEitherOrderAndMissingRecords) {
    participants::Participants parts(mdb().Participants(), graph());
    const auto add = [&](std::int64_t bib, const char* first, const char* last) {
        auto a = parts.Add(bib, [&](eventmodel::Participant& p) {
            p.Firstname = first;
            p.Lastname = last;
        });
        EXPECT_TRUE(a) << a.error.Text();
        return a.pid;
    };
    const PartID carl = add(1, "Carl", "Müller"), anna = add(2, "Anna", "Weiß"), none = add(3, "", "");
    const PartID missing = 9999;
    const FuncMatchname f(&parts);
    const auto match = [&](FieldPtr term, const PartIDList& pids) {
        FieldParams args({std::move(term)});
        const RListPtr r = f.GetValueMulti(pids, args, nullptr);
        std::string out;
        for (std::int64_t i = 0; i < r->Len(); ++i) out += r->Item(i).asBool() ? '1' : '0';
        return out;
    };
    const auto literal = [](const char* s) { return valuefields::NewField(RString(s)); };
    const PartIDList all{carl, anna, none};
    EXPECT_EQ(match(literal("karl mul"), all), "100");
    EXPECT_EQ(match(literal("MULLER CARL"), all), "100");
    EXPECT_EQ(match(literal("weis"), all), "010");
    EXPECT_EQ(match(literal("a"), all), "110");
    EXPECT_EQ(match(literal(""), all), "111");  // every participant that exists, nameless ones too
    EXPECT_EQ(match(literal("anna  x"), all), "000");

    // A handle without a record gives false and a warning.
    std::string logged;
    class Sink final : public lib::log::ByteSink {
    public:
        explicit Sink(std::string& out) : out_(out) {}
        lib::log::errors::Result<void> Write(std::string_view data) override {
            out_ += data;
            return {};
        }

    private:
        std::string& out_;
    };
    {
        lib::testsupport::LogWriters keep;
        lib::log::SetDefaultWriter(
            {lib::log::Level::Warn, lib::log::FormatJSON, lib::log::WithOutput(std::make_shared<Sink>(logged))});
        EXPECT_EQ(match(literal(""), {missing, anna}), "01");
    }
    EXPECT_NE(logged.find("error getting participant in FuncMatchname"), std::string::npos) << logged;

    // The value follows participant changes.
    Dependency dep;
    f.AddDependency(dep, {});
    EXPECT_TRUE(dep.HasEntityID(parts.EntityID()));
}

}  // namespace
}  // namespace qelserver::events::engine::fields::functions
