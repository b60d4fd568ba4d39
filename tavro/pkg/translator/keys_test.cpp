// The shipped translation files against the code: every key the web server and the window ask for
// has an English text, and the other languages hold only keys English has, with the same markers.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/testsupport/logcapture.h"
#include "tavro/pkg/translator/translator.h"

namespace tavro::translator {
namespace {

namespace fs = std::filesystem;

// The families of translation keys: a quoted text of one of these prefixes, then letters, digits,
// "_" and "/", is a key.
const std::regex kKeyLiteral(
    R"re("((?:YVK|GEN|MAIN|REGISTRATION|REG|KIO|CON|LOGIN|PART|OVERVIEW|OUT|MYZV|YS|START2|PRESENTER)_[A-Za-z0-9_/]*)")re");
// The language markers of the static web files: "[lang_KEY]", "[lang2_KEY]", "[lang3_KEY]", "[langq_KEY]".
const std::regex kWebMarker(R"re(\[lang[23q]?_([A-Za-z0-9_]+)\])re");
// Texts of those shapes that name no key: settings and field families.
const std::set<std::string> kNoKeys = {"OUT_CSORDER", "OUT_LISTORDER", "GEN_FIELDS_", "GEN_FIELDSBACK_"};
// Keys the code joins from a prefix and a number or a value: the prefix and every key made from it.
const std::map<std::string, std::vector<std::string>> kComposedKeys = {
    {"YVK_NEW_TYPENAME", {"1", "3", "4", "5", "6", "7", "8"}},
    {"MAIN_6_PDFHEAD", {"0", "1", "2", "3", "4", "5", "6"}},
    {"MAIN_7_PDFHEADC", {"0", "1", "2", "3", "4", "5", "6", "7"}},
    {"MAIN_8_PDFHEAD", {"0", "1", "2", "3", "4"}},
    {"MAIN_13_PDFHEAD2_", {"0", "1", "2", "3"}},
    {"MAIN_43_PARTSTAT_HEAD", {"1", "2", "3", "4", "5", "6", "7", "8"}},
    {"MAIN_43_PARTSTAT_HEADB", {"1", "2", "3", "4", "5"}},
    {"PART_1_STATUS", {"0", "1", "2", "3", "4", "5"}},
    {"GEN_SEX_", {"", "M/F", "M", "F", "A"}},
    // The kiosk's fields without a label of their own.
    {"GEN_LABELS_", {"AGEGROUP1", "AGEGROUP2", "AGEGROUP3"}},
};

std::string upperKey(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Every key named in the program's sources (tests left out) and in the language markers of its web
// files, upper-cased, with one place it stands.
std::map<std::string, std::string> keysOfTheSources() {
    std::map<std::string, std::string> keys;
    for (const auto& e : fs::recursive_directory_iterator(TAVRO_SOURCE_DIR)) {
        const std::string name = e.path().filename().string();
        const bool web = name.ends_with(".htm") || name.ends_with(".html") || name.ends_with(".js");
        if (!e.is_regular_file() || name.ends_with("_test.cpp") ||
            !(web || name.ends_with(".cpp") || name.ends_with(".h")))
            continue;
        std::ifstream in(e.path());
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        for (std::sregex_iterator it(text.begin(), text.end(), web ? kWebMarker : kKeyLiteral), end; it != end; ++it) {
            const std::string key = upperKey((*it)[1].str());
            if (!kNoKeys.contains(key)) keys.emplace(key, fs::relative(e.path(), TAVRO_SOURCE_DIR).string());
        }
    }
    return keys;
}

// The markers a text fills in ("[x]", "[FirstName]", "[ButtonText]"), in order.
std::vector<std::string> markersOf(const std::string& text) {
    static const std::regex marker(R"(\[[^\]]*\])");
    std::vector<std::string> out;
    for (std::sregex_iterator it(text.begin(), text.end(), marker), end; it != end; ++it) out.push_back(it->str());
    return out;
}

class ShippedTranslations : public ::testing::Test {
protected:
    std::shared_ptr<const Translation> own(const std::string& code) { return tr_.GetOrLoadTranslation(code, false); }
    // The items of the language's own file, read as the store reads them.
    std::map<std::string, std::string> fileOf(const std::string& code) {
        auto items = own(code)->GetTranslationFile();
        EXPECT_TRUE(items) << items.error().Text();
        std::map<std::string, std::string> out;
        if (items) {
            for (const auto& i : *items) out[i.Key] = i.Value;
        }
        return out;
    }
    Translator tr_{{.translationsDir = TAVRO_TRANSLATIONS_DIR,
                    .dataPath = "",
                    .build = "",
                    .watchInterval = std::chrono::hours(1),
                    .now = {}}};
};

TEST_F(ShippedTranslations, EveryKeyOfTheCodeHasAnEnglishText) {
    const auto keys = keysOfTheSources();
    ASSERT_TRUE(keys.contains("YVK_NEW_UFNAME") && keys.contains("GEN_YES") && keys.contains("YVK_MNUFILE"))
        << "the scan finds the keys of the new-event defaults and of the window";
    ASSERT_TRUE(keys.contains("WWW_KIOSK_SEARCH") && keys.contains("WWW_EVENT_LISTS"))
        << "the scan finds the web pages' markers";
    const auto en = own("en");
    for (const auto& [key, where] : keys) {
        if (kComposedKeys.contains(key)) continue;
        EXPECT_FALSE(en->GetItem(key).empty()) << key << " (" << where << ") has no English text";
    }
    for (const auto& [prefix, suffixes] : kComposedKeys) {
        EXPECT_TRUE(keys.contains(prefix)) << prefix << " is no longer joined in the code: drop it here";
        for (const auto& s : suffixes)
            EXPECT_FALSE(en->GetItem(prefix + s).empty()) << prefix + s << " has no English text";
    }
}

TEST_F(ShippedTranslations, OtherLanguagesHoldEnglishKeysWithTheSameMarkers) {
    lib::testsupport::CapturedLog log(lib::log::Level::Warn);
    const auto en = fileOf("en");
    ASSERT_GT(en.size(), 400u);
    for (const auto& [key, text] : en) EXPECT_FALSE(text.empty()) << key;
    for (const std::string code : {"de", "fr"}) {
        const auto lang = fileOf(code);
        EXPECT_GT(lang.size(), en.size() * 9 / 10) << code << " translates most keys";
        for (const auto& [key, text] : lang) {
            const auto english = en.find(key);
            if (english == en.end()) {
                ADD_FAILURE() << code << ": " << key << " is no English key";
                continue;
            }
            EXPECT_FALSE(text.empty()) << code << ": " << key;
            EXPECT_EQ(markersOf(text), markersOf(english->second)) << code << ": " << key;
        }
        // A key the language leaves out reads as English.
        const auto table = tr_.GetOrLoadTranslation(code, true);
        for (const auto& [key, text] : en) {
            if (!lang.contains(key)) {
                EXPECT_EQ(table->GetItem(key), text) << code << ": " << key;
            }
        }
    }
    EXPECT_FALSE(log.sink->Has("invalid line")) << log.sink->Text();
}

// The names the new-event defaults build from texts go into expressions as "[Name]": one word each,
// and the user-defined fields' names differ from each other ignoring case.
TEST_F(ShippedTranslations, NamesOfNewEventsAreWords) {
    const char* names[] = {"YVK_NEW_UFNAME",
                           "YVK_NEW_UFSEX",
                           "YVK_NEW_UFSEX2",
                           "YVK_NEW_RANKSTATUS",
                           "YVK_NEW_UFCLUB",
                           "GEN_YES",
                           "GEN_NO",
                           "YVK_NEW_TNSTART",
                           "YVK_NEW_TNFINISH",
                           "YVK_NEW_TNLAP",
                           "YVK_NEW_TNSTARTCHECK",
                           "YVK_NEW_TNTRANSITION",
                           "YVK_NEW_TNMEASUREMENT",
                           "YVK_NEW_TNSHOOTING",
                           "YVK_NEW_TNPENALTY",
                           "YVK_NEW_TNPOINTS",
                           "YVK_NEW_TNTOTAL2",
                           "YVK_NEW_ANNOUNCER",
                           "YVK_NEW_AFTER",
                           "YVK_NEW_SWIM",
                           "YVK_NEW_BIKE",
                           "YVK_NEW_RUN",
                           "YVK_NEW_TRANSITION1",
                           "YVK_NEW_TRANSITION2",
                           "YVK_NEW_LAP",
                           "YVK_NEW_MIN",
                           "YVK_NEW_AVG",
                           "YVK_NEW_MAX",
                           "YVK_NEW_LAST",
                           "YVK_NEW_NUMBER",
                           "YVK_NEW_TOTALRANK",
                           "YVK_NEW_MFRANK",
                           "YVK_NEW_AGRANK"};
    for (const std::string code : {"en", "de", "fr"}) {
        const auto t = tr_.GetOrLoadTranslation(code, true);
        for (const char* key : names) {
            const std::string name = t->GetItem(key);
            EXPECT_TRUE(!name.empty() &&
                        std::all_of(name.begin(), name.end(),
                                    [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
                << code << ": " << key << " = \"" << name << "\"";
        }
        std::set<std::string> fields;
        for (const char* key :
             {"YVK_NEW_UFNAME", "YVK_NEW_UFSEX", "YVK_NEW_UFSEX2", "YVK_NEW_RANKSTATUS", "YVK_NEW_UFCLUB"}) {
            EXPECT_TRUE(fields.insert(upperKey(t->GetItem(key))).second) << code << ": " << key;
        }
    }
}

}  // namespace
}  // namespace tavro::translator
