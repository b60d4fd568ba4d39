#include "lib/helpers/accents.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/utf8/utf8.h"

namespace lib::helpers {
namespace {

TEST(RemoveAccents, Examples) {
    const struct {
        const char* text;
        const char* want;
    } cases[] = {
        {"Ærøskøbing", "AEroskobing"},
        {"×", "?"},
        {"ÀçŴ", "AcW"},  // from the canonical decomposition
        {"Straße Łódź Œuvre", "Strasse Lodz OEuvre"},
        {"ǅemal ǈ", "Dzemal Lj"},
        {"Ǟ Ǭ", "A O"},                              // two marks on the base letter
        {"Ωμέγα Москва 中文", "Ωμέγα Москва 中文"},  // above U+02AB: unchanged
        {"ʬ", "ʬ"},                                  // U+02AC, just past the table
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
    };
    for (const auto& c : cases) EXPECT_EQ(RemoveAccents(c.text), c.want) << c.text;
}

// Each of the 492 characters folds to one or two ASCII letters or "?"; exactly the 172 listed
// characters without a Latin base give "?".
TEST(RemoveAccents, WholeTableIsASCII) {
    int questions = 0;
    for (char32_t cp = 0xC0; cp <= 0x2AB; ++cp) {
        std::string in;
        lib::utf8::Append(in, cp);
        const std::string out = RemoveAccents(in);
        ASSERT_TRUE(out.size() == 1 || out.size() == 2) << std::hex << static_cast<unsigned>(cp);
        if (out == "?") {
            ++questions;
            continue;
        }
        for (char c : out)
            EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) << std::hex << static_cast<unsigned>(cp);
    }
    EXPECT_EQ(questions, 172);
}

}  // namespace
}  // namespace lib::helpers
