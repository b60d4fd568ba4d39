#include "tavro/pkg/translator/translator.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <zip.h>
#include <nlohmann/json.hpp>

#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/testsupport.h"
#include "tavro/pkg/translator/internal/testfiles.h"

namespace tavro::translator {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using internal::Line;
using internal::TouchLater;

class Store : public ::testing::Test {
protected:
    void write(const std::string& name, const std::string& bytes) {
        fs::create_directories((dir_.Path() / name).parent_path());
        ASSERT_TRUE(dir_.Write(name, bytes));
    }
    std::unique_ptr<Translator> make(std::chrono::nanoseconds watch = 1h) {
        Options o;
        o.translationsDir = dir_.Path().string();
        o.watchInterval = watch;
        return NewTranslator(std::move(o));
    }
    lib::testsupport::TempDir dir_{"translator"};
};

TEST(CleanLang, Cases) {
    Translator tr({});
    struct Case {
        std::string lang;
        bool withDefault;
        std::string want;
    };
    const Case cases[] = {
        {"FR", true, "en-fr"},  {"de-CH", true, "de-ch"},  {"pt_BR", true, "en-ptbr"}, {"zh-hant-tw", true, "zh-hant"},
        {"fr", false, "fr"},    {"de_CH", true, "dech"},   {"EN-gb", true, "en-gb"},   {"", true, "en-"},
        {"12345678", true, ""}, {"it;q=0.8", true, "itq"}, {"ÉS", true, "en-s"},
    };
    for (const auto& c : cases) EXPECT_EQ(tr.cleanLang(c.lang, c.withDefault), c.want) << c.lang;
    tr.SetDefaultLang("DE");
    EXPECT_EQ(tr.GetDefaultLang(), "de");
    EXPECT_EQ(tr.cleanLang("fr", true), "de-fr");
}

TEST_F(Store, OverlaysSetOnlyKeysOfTheBase) {
    write("en.translation", Line("hello", "Hello") + Line("bye", "Bye") + Line("GEN_FIELDS_FIRSTNAME", "First name"));
    write("fr.translation",
          Line("hello", "Bonjour") + Line("only_fr", "Seulement") + Line("gen_fields_firstname", "Prénom"));
    auto tr = make();
    auto t = tr->GetOrLoadTranslation("fr", true);
    EXPECT_EQ(t->Name(), "en-fr");
    EXPECT_EQ(t->GetItem("HELLO"), "Bonjour");
    EXPECT_EQ(t->GetItem("bye"), "Bye");
    EXPECT_EQ(t->GetItem("only_fr"), "");
    EXPECT_EQ(t->GetItem("GEN_FIELDSBACK_PRENOM"), "FIRSTNAME");
    EXPECT_EQ(t->GetItem("GEN_FIELDSBACK_FIRST NAME"), "");  // back keys come from the final texts
    // Without the default, fr alone is its own base.
    EXPECT_EQ(tr->GetOrLoadTranslation("fr", false)->GetItem("only_fr"), "Seulement");
    // A code without a file of its own ("de_CH" becomes "dech") has the English texts.
    EXPECT_EQ(tr->GetOrLoadTranslation("de_CH", true)->GetItem("bye"), "Bye");
    // The same code twice is the same table; "" is the default language.
    EXPECT_EQ(tr->GetOrLoadTranslation("FR", true), t);
    EXPECT_EQ(tr->GetOrLoadTranslation("", true)->Name(), "en");
    tr->Close();
}

// A language's file that lacks a key shows the English text, never an empty one; its own texts win,
// back keys come from the texts it ends with, and a change of the English file renews the table.
TEST_F(Store, EnglishStandsInForKeysALanguageLacks) {
    write("en.translation", Line("hello", "Hello") + Line("bye", "Bye") + Line("GEN_FIELDS_FIRSTNAME", "FirstName") +
                                Line("GEN_FIELDS_LASTNAME", "LastName"));
    write("de.translation", Line("hello", "Hallo") + Line("GEN_FIELDS_FIRSTNAME", "Vorname"));
    write("fr.translation", Line("hello", "Bonjour"));
    auto tr = make();
    for (const auto& [code, withDefault, hello] : std::vector<std::tuple<std::string, bool, std::string>>{
             {"de", true, "Hallo"}, {"de-fr", false, "Bonjour"}, {"fr", false, "Bonjour"}, {"fr", true, "Bonjour"}}) {
        auto t = tr->GetOrLoadTranslation(code, withDefault);
        EXPECT_EQ(t->GetItem("hello"), hello) << code;
        EXPECT_EQ(t->GetItem("bye"), "Bye") << code;
        EXPECT_EQ(t->GetItem("missing everywhere"), "") << code;
    }
    auto de = tr->GetOrLoadTranslation("de", true);
    EXPECT_EQ(de->TranslateField("[FirstName] [LastName]"), "[Vorname] [LastName]");
    EXPECT_EQ(de->TranslateFieldBack("[Vorname] [LastName]"), "[FIRSTNAME] [LASTNAME]");

    write("en.translation", Line("hello", "Hello") + Line("bye", "Goodbye"));
    TouchLater(dir_.File("en.translation"), 5);
    tr->doCheckUpdated();
    EXPECT_EQ(tr->GetOrLoadTranslation("de", true)->GetItem("bye"), "Goodbye");
    EXPECT_EQ(de->GetItem("bye"), "Bye") << "a holder keeps its table";
    tr->Close();
}

TEST_F(Store, LinesEscapesAndBadInput) {
    const std::string longText(200'000, 'x');
    write("de.translation", Line("greeting", "Hi\\nthere") + Line("tab", "a\\tb\\\\tc") + Line("other", "a\\xb\\") +
                                "no tabs here\n" + "\n" + Line("long", longText) +
                                "2024-13-01 10:00:00\tu\tlast\tLast\textra\n");
    lib::testsupport::CapturedLog log(lib::log::Level::Warn);
    auto tr = make();
    auto t = tr->GetOrLoadTranslation("de", true);
    EXPECT_EQ(t->GetItem("greeting"), "Hi\r\nthere");
    EXPECT_EQ(t->GetItem("TAB"), "a\tb\\tc");
    EXPECT_EQ(t->GetItem("other"), "a\\xb\\");
    EXPECT_EQ(t->GetItem("long"), longText);  // lines of any length
    EXPECT_EQ(t->GetItem("last"), "Last");    // a bad time stamp keeps the line, later fields ignored
    EXPECT_TRUE(log.sink->Has("invalid line in translation file")) << log.sink->Text();
    EXPECT_TRUE(log.sink->Has("no tabs here"));
    EXPECT_TRUE(log.sink->Has("\"lang\":\"de\""));

    auto items = t->GetTranslationFile();
    ASSERT_TRUE(items) << items.error().Text();
    ASSERT_EQ(items->size(), 5u);
    EXPECT_EQ((*items)[0].Key, "GREETING");
    EXPECT_EQ((*items)[0].User, "anna");
    EXPECT_EQ((*items)[0].TimeStamp, std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + 10h);
    EXPECT_EQ((*items)[4].TimeStamp, kZeroTime);
    nlohmann::ordered_json j = (*items)[0];
    EXPECT_EQ(j.dump(), R"({"Key":"GREETING","Value":"Hi\r\nthere","User":"anna","TS":"2024-05-01T10:00:00Z"})");
    // A code without a file has no items and no error.
    auto none = tr->GetOrLoadTranslation("it", false)->GetTranslationFile();
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    tr->Close();
}

TEST_F(Store, AddedItemsReadBackUnchangedAndReachTheTableThroughTheWatch) {
    lib::testsupport::ScopedUmask umask(022);
    Options o;
    o.translationsDir = (dir_.Path() / "lang").string();  // missing: made by the first added line
    o.watchInterval = 10ms;
    auto tr = NewTranslator(std::move(o));
    auto t = tr->GetOrLoadTranslation("de", false);
    EXPECT_EQ(t->GetItem("a"), "");
    const std::pair<std::string, std::string> texts[] = {
        {"a", "one\r\ntwo"}, {"b", "one\ntwo"}, {"c", "lone\rcr"}, {"d", "back\\tslash\tand tab"}, {"e", ""},
    };
    const auto now = std::chrono::system_clock::now();
    for (const auto& [k, v] : texts) ASSERT_TRUE(t->AddTranslationItem(k, v, "tom", now));
    EXPECT_EQ(t->GetItem("a"), "");  // a published table never changes

    // F13: CR LF and LF come back as CR LF, a lone CR is dropped; a second round changes nothing.
    const std::string want[] = {"one\r\ntwo", "one\r\ntwo", "lonecr", "back\\tslash\tand tab", ""};
    auto first = t->GetTranslationFile();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ((*first)[i].Value, want[i]) << i;
        EXPECT_EQ((*first)[i].User, "tom");
        ASSERT_TRUE(t->AddTranslationItem((*first)[i].Key, (*first)[i].Value, "tom", now));
    }
    auto second = t->GetTranslationFile();
    ASSERT_EQ(second->size(), 10u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ((*second)[5 + i].Value, want[i]) << i;

    // F12: readable by all, writable by the owner only.
    struct stat st {};
    ASSERT_EQ(::stat((dir_.Path() / "lang" / "de.translation").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat((dir_.Path() / "lang").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    // A TAB or line break in a key or user would split the line.
    for (auto [key, user] : {std::pair{"x\ty", "u"}, {"x\ny", "u"}, {"k", "u\rv"}}) {
        auto bad = t->AddTranslationItem(key, "v", user, now);
        ASSERT_FALSE(bad);
        EXPECT_EQ(lib::log::errors::No(bad.error()), 400);
    }
    EXPECT_EQ(t->GetTranslationFile()->size(), 10u);

    // The watch drops the table; the next request reads the added lines.
    EXPECT_TRUE(
        lib::testsupport::WaitUntil([&] { return tr->GetOrLoadTranslation("de", false)->GetItem("a") == "one\r\ntwo"; },
                                    "the watch dropping the table"));
    tr->Close();
}

TEST_F(Store, WatchDropsTablesWhoseFilesChanged) {
    write("en.translation", Line("k", "old en") + Line("j", "old j"));
    write("fr.translation", Line("k", "old fr"));
    write("de.translation", Line("k", "alt"));
    auto tr = make(10ms);
    auto fr = tr->GetOrLoadTranslation("fr", true);
    auto de = tr->GetOrLoadTranslation("de", true);
    EXPECT_EQ(fr->GetItem("k"), "old fr");
    write("fr.translation", Line("k", "new fr") + Line("j", "new j"));
    TouchLater(dir_.File("fr.translation"), 5);
    ASSERT_TRUE(
        lib::testsupport::WaitUntil([&] { return tr->GetOrLoadTranslation("fr", true)->GetItem("k") == "new fr"; },
                                    "the changed overlay being read"));
    EXPECT_EQ(tr->GetOrLoadTranslation("fr", true)->GetItem("j"), "new j");
    EXPECT_EQ(fr->GetItem("k"), "old fr");                // holders keep theirs
    EXPECT_EQ(tr->GetOrLoadTranslation("de", true), de);  // untouched codes stay
    tr->Close();
}

TEST_F(Store, WatchIsOnTheInterval) {
    write("de.translation", Line("k", "alt"));
    auto tr = make(1h);  // no check during the test
    auto de = tr->GetOrLoadTranslation("de", true);
    write("de.translation", Line("k", "neu"));
    TouchLater(dir_.File("de.translation"), 5);
    EXPECT_EQ(tr->GetOrLoadTranslation("de", true), de);
    tr->doCheckUpdated();
    EXPECT_EQ(tr->GetOrLoadTranslation("de", true)->GetItem("k"), "neu");
    tr->Close();
}

std::map<std::string, std::pair<std::string, int>> readZip(const std::string& bytes) {
    std::map<std::string, std::pair<std::string, int>> out;
    zip_error_t err;
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (z == nullptr) {
        zip_source_free(src);
        return out;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(z, zip_uint64_t(i), 0, &st);
        std::string data(st.size, '\0');
        zip_file_t* f = zip_fopen_index(z, zip_uint64_t(i), 0);
        zip_fread(f, data.data(), st.size);
        zip_fclose(f);
        out[st.name] = {data, int(st.comp_method)};
    }
    zip_close(z);
    return out;
}

TEST_F(Store, ArchiveOfTheDataFolderWithoutSkippedLanguages) {
    const std::string text = Line("hello", "Hallo") + std::string(3000, 'y');
    write("data/Translations/de.translation", text);
    write("data/Translations/fr.translation", Line("hello", "Bonjour"));
    write("data/Translations/en.translation", Line("hello", "Hello"));
    write("data/Translations/notes.txt", "not a translation");
    write("data/Translations/en.translation.bak", "old");
    write("data/Translations/sub/it.translation", Line("hello", "Ciao"));
    write("elsewhere.translation", Line("x", "y"));
    Options o;
    o.translationsDir = dir_.Path().string();
    o.dataPath = dir_.File("data");
    Translator tr(o);
    auto all = tr.GetTranslationArchive({});
    ASSERT_TRUE(all) << all.error().Text();
    auto entries = readZip(*all);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries["de.translation"].first, text);
    EXPECT_EQ(entries["de.translation"].second, ZIP_CM_DEFLATE);
    EXPECT_EQ(entries["it.translation"].first, Line("hello", "Ciao"));
    auto some = tr.GetTranslationArchive({"de", "fr"});
    ASSERT_TRUE(some);
    entries = readZip(*some);
    EXPECT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries.contains("en.translation"));
    EXPECT_TRUE(entries.contains("it.translation"));

    // Without a data folder the translations folder is archived; a missing folder is an error.
    Options noData;
    noData.translationsDir = dir_.Path().string();
    auto own = Translator(noData).GetTranslationArchive({});
    ASSERT_TRUE(own);
    EXPECT_EQ(readZip(*own).size(), 5u);  // elsewhere plus the four below "data/Translations"
    Options missing;
    missing.dataPath = dir_.File("nothing");
    EXPECT_FALSE(Translator(missing).GetTranslationArchive({}));
}

}  // namespace
}  // namespace tavro::translator
