#include "lib/sepaxml/sepaxml.h"

#include <gtest/gtest.h>

namespace lib::sepaxml {
namespace {

TEST(ValidChars, NamesInSeveralScripts) {
    struct Case {
        std::string_view in, want;
    };
    for (const auto& c : std::initializer_list<Case>{
             // Umlaut pairs come before accent removal, which would make ü a plain u.
             {"Lüdenscheid", "Luedenscheid"},
             {"Straße", "Strasse"},
             {"ÄÖÜ äöü", "AeOeUe aeoeue"},
             {"Málaga, España", "Malaga, Espana"},
             {"Ærøskøbing", "AEroskobing"},
             {"François-Noël O.", "Francois-Noel O."},
             {"Варна", "Varna"},
             {"ЖАБА", "ZHABA"},
             {"Щука Юлия", "SHTuka YUliya"},
             {"Αθήνα", "Athina"},
             {"ΘΕΜΗΣ", "THEMIS"},
             {"Ϊ", "i"},  // the one capital that turns small
             {"ς σ", "s s"},
             {"100 €", "100 E"},
             // Separators that survive the reduction become one blank with their neighbours.
             {"a/b", "a b"},
             {"a@b", "ab"},
             {"Meier (Club)", "Meier Club "},
             {"x  (y", "x y"},
             {"a?:+b", "a b"},
             {"a /@/ b", "a b"},   // a dropped byte does not split a run
             {"  lead", " lead"},  // not trimmed
             // Other scripts and characters vanish.
             {"王 Li", " Li"},
             {"مرحبا", ""},
             {"Ы Э", " "},
             {"tab\there", "tabhere"},
             {"a_b;c", "abc"},
             {"× ÷", " "},  // accent removal answers "?", a separator
             {"", ""},
             {"bad \xff byte", "bad byte"},
         }) {
        EXPECT_EQ(ValidChars(c.in), c.want) << c.in;
    }
}

TEST(ValidChars, KeepsOnlyTheSetAndSingleBlanks) {
    std::string all;
    for (int c = 1; c < 0x80; ++c) all += static_cast<char>(c);
    const std::string out = ValidChars(all);
    EXPECT_EQ(out.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-., "),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("  "), std::string::npos) << out;
}

}  // namespace
}  // namespace lib::sepaxml
