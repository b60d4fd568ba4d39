// The settings store over a real event file: keys, type codes, versions, the write path, long values and
// their release, the special cache, the listeners and the settings folder.
#include "qelserver/pkg/events/memdb/settings/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "eventmodel/date/date.h"
#include "lib/helpers/hash.h"
#include "lib/information/information.h"
#include "lib/log/errors/errors.h"
#include "lib/log/log.h"
#include "qelserver/pkg/database/sqlite/internal/test_store.h"

namespace qelserver::events::memdb::settings {
namespace {

namespace variant = eventmodel::variant;
using database::dbmodel::Setting;
using variant::RString;

// 2024-07-03 12:00:00 UTC: summer time in Berlin.
constexpr std::int64_t kSummerNoon = 1720008000;

class SettingsTest : public database::sqlite::internal::TestStore {
protected:
    void SetUp() override {
        TestStore::SetUp();
        if (HasFatalFailure()) return;
        open("");
    }
    void open(std::string settingsDir) {
        auto st = Settings::NewSettings(db(), aug_, std::move(settingsDir), clock_);
        ASSERT_TRUE(st) << st.error().Text();
        st_ = std::move(*st);
    }
    void exec(std::string_view sql, std::initializer_list<database::sqlite::Value> args = {}) {
        auto r = db().Exec(sql, args);
        ASSERT_TRUE(r) << r.error().Text();
    }
    // The file row of a name (foreign ID 0 unless given).
    Setting fileRow(const std::string& name, std::int64_t foreignID = 0) {
        auto s = db().SettingLoad(name, foreignID);
        EXPECT_TRUE(s) << (s ? "" : s.error().Text());
        return s ? *s : Setting{};
    }
    bool fileHas(const std::string& name, std::int64_t foreignID) {
        return db().SettingLoad(name, foreignID).has_value();
    }
    void save(std::string_view name, const Variant& v, std::int64_t result = 0, std::int64_t contest = 0) {
        auto r = st_->SaveValue(name, v, result, contest);
        ASSERT_TRUE(r) << r.error().Text();
    }
    Variant get(std::string_view name, std::int64_t result = 0, std::int64_t contest = 0) {
        auto v = st_->GetValueExt(name, result, contest);
        EXPECT_TRUE(v) << (v ? "" : v.error().Text());
        return v ? *v : Variant{};
    }
    // Whether the row of the key holds its value in memory.
    bool held(std::string_view name) {
        auto r = st_->Read([&](const Settings::Reader& rd) -> Result<bool> {
            const auto& row = rd.GetByPK(CreateKey(name, 0, 0));
            return row && row->IsLoaded();
        });
        return r && *r;
    }
    // Makes every later write of a settings row fail in the file.
    void refuseWrites() {
        exec("CREATE TRIGGER refuse_update BEFORE UPDATE ON settings BEGIN SELECT RAISE(ABORT, 'refused'); END");
        exec("CREATE TRIGGER refuse_insert BEFORE INSERT ON settings BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    void allowWrites() {
        exec("DROP TRIGGER refuse_update");
        exec("DROP TRIGGER refuse_insert");
    }

    gen::LogAugmentor aug_;
    gen::locked::ManualClock clock_{kSummerNoon};
    std::unique_ptr<Settings> st_;
};

TEST(SettingsKeys, ForeignIDAndNameFolding) {
    struct Case {
        std::int64_t result, contest, foreignID;
    } cases[] = {{3, 5, -3}, {0, 5, 5}, {-1, 5, 5}, {0, 0, 0}, {-4, -2, 0}, {1, 0, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(CreateKey("x", c.result, c.contest).foreignID, c.foreignID) << c.result << "/" << c.contest;
    }
    // Only a to z fold, as the file's NOCASE does: "Straße" and "STRASSE" are two rows there and here.
    EXPECT_EQ(CreateKey("Straße", 0, 0).name, "STRAßE");
    EXPECT_NE(CreateKey("Straße", 0, 0), CreateKey("STRASSE", 0, 0));
    EXPECT_EQ(CreateKey("eventCountry", 0, 0), CreateKey("EVENTCOUNTRY", 0, 0));
}

TEST_F(SettingsTest, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
    EXPECT_TRUE(variant::IsEmpty(get("EventCountry")));  // never saved: empty, no error
    save("EventCountry", RString("DE"));
    EXPECT_EQ(get("eventcountry").toString(), "DE");
    save("EVENTCOUNTRY", RString("AT"));
    EXPECT_EQ(fileRow("EventCountry").Name, "EventCountry");
    EXPECT_EQ(fileRow("EventCountry").Value, "AT");

    // Names that differ beyond A to Z are separate rows, in the file as in memory.
    save("Straße", RString("a"));
    save("STRASSE", RString("b"));
    EXPECT_EQ(get("straße").toString(), "a");
    EXPECT_EQ(get("strasse").toString(), "b");
}

TEST_F(SettingsTest, TypeCodesAndTheirValues) {
    const auto day = variant::RDate(eventmodel::date::New(2024, 5, 17));
    struct Case {
        const char* name;
        Variant value;
        std::int64_t type;
        std::string text;
        Variant readBack;
    } cases[] = {
        {"Short", RString(std::string(255, 'a')), 0, std::string(255, 'a'), RString(std::string(255, 'a'))},
        {"Long", RString(std::string(256, 'a')), 1, std::string(256, 'a'), RString(std::string(256, 'a'))},
        {"Int", variant::RInt(5), 2, "5", variant::RDecimal(eventmodel::decimal::FromInt(5))},
        {"Float", variant::RFloat(1.25), 2, "1.25", variant::RDecimal(eventmodel::decimal::Decimal::FromRaw(12500))},
        {"True", variant::RBool(true), 3, "1", variant::RBool(true)},
        {"False", variant::RBool(false), 3, "0", variant::RBool(false)},
        {"Day", day, 4, "2024-05-17", variant::RDateTime(day.toDateTime())},
        {"Nothing", Variant{}, 0, "", RString("")},
    };
    for (const auto& c : cases) {
        save(c.name, c.value);
        const Setting row = fileRow(c.name);
        EXPECT_EQ(row.Type, c.type) << c.name;
        EXPECT_EQ(row.Value, c.text) << c.name;
        EXPECT_GE(row.RandomVersionID, 1) << c.name;
        EXPECT_LE(row.RandomVersionID, 2000000000) << c.name;
        const Variant got = get(c.name);
        EXPECT_EQ(got.getType(), c.readBack.getType()) << c.name;
        EXPECT_EQ(got.toString(), c.readBack.toString()) << c.name;
    }
}

TEST_F(SettingsTest, RowsWrittenByOthersReadByTheirCode) {
    struct Case {
        std::int64_t type;
        const char* text;
        std::string want;
        variant::Type kind;
    } cases[] = {{3, "true", "0", variant::kTypeBool},
                 {2, "abc", "0", variant::kTypeDecimal},
                 {4, "not a date", "", variant::kTypeDateTime},
                 {7, "x", "", variant::kTypeEmpty}};
    int n = 0;
    for (const auto& c : cases) {
        exec("INSERT INTO settings (Name, Type, Value) VALUES (?, ?, ?)", {"R" + std::to_string(n++), c.type, c.text});
    }
    n = 0;
    for (const auto& c : cases) {
        const Variant v = get("R" + std::to_string(n++));
        EXPECT_EQ(v.getType(), c.kind) << c.text;
        EXPECT_EQ(v.toString(), c.want) << c.text;
    }
}

TEST_F(SettingsTest, UnchangedValueWritesNothing) {
    auto first = st_->SaveValue("EventName", RString("Run"), 0, 0);
    ASSERT_TRUE(first && *first);
    const Setting before = fileRow("EventName");
    exec("UPDATE settings SET Value = 'edited elsewhere'");  // a second write would overwrite this
    auto again = st_->SaveValue("eventname", RString("Run"), 0, 0);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    EXPECT_EQ(fileRow("EventName").Value, "edited elsewhere");
    EXPECT_EQ(fileRow("EventName").RandomVersionID, before.RandomVersionID);

    auto changed = st_->SaveValue("EventName", RString("Race"), 0, 0);
    ASSERT_TRUE(changed && *changed);
    EXPECT_EQ(fileRow("EventName").Value, "Race");
}

TEST_F(SettingsTest, FailedWriteLeavesMemoryAsItWas) {
    save("EventName", RString("Run"));
    refuseWrites();
    EXPECT_FALSE(st_->SaveValue("EventName", RString("Race"), 0, 0));
    EXPECT_FALSE(st_->SaveValue("NewOne", RString("x"), 0, 0));
    EXPECT_EQ(get("EventName").toString(), "Run");
    EXPECT_TRUE(variant::IsEmpty(get("NewOne")));
    allowWrites();
    // A retry of the same value is still a change and reaches the file.
    auto retry = st_->SaveValue("EventName", RString("Race"), 0, 0);
    ASSERT_TRUE(retry) << retry.error().Text();
    EXPECT_TRUE(*retry);
    EXPECT_EQ(fileRow("EventName").Value, "Race");
}

TEST_F(SettingsTest, Delete) {
    save("Gone", RString("x"), 0, 4);
    auto missing = st_->Delete("Gone", 0, 0);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Text(), "setting not found");
    EXPECT_EQ(lib::log::errors::No(missing.error()), -400);
    ASSERT_TRUE(st_->Delete("GONE", 0, 4));
    EXPECT_FALSE(fileHas("Gone", 4));
    EXPECT_TRUE(variant::IsEmpty(get("Gone", 0, 4)));
}

TEST_F(SettingsTest, UTCOffsetNameAnswersFromTheCache) {
    save("EventTimeZone", RString("Europe/Berlin"));
    save("UTCOffset", RString("row"), 7, 0);
    const Variant v = get("utcoffset", 7, 0);
    EXPECT_EQ(v.getType(), variant::kTypeInt);
    EXPECT_EQ(v.asInt(), 7200);
}

TEST_F(SettingsTest, LongValuesAreReadFromTheFileWhenUsed) {
    const std::string long1(1025, 'a'), long2(1025, 'b');
    exec("INSERT INTO settings (Name, Type, Value, RandomVersionID) VALUES ('Big', 1, ?, 9)", {long1});
    EXPECT_TRUE(variant::IsEmpty(get("Other")));  // loads the map
    EXPECT_FALSE(held("Big"));
    exec("UPDATE settings SET Value = ? WHERE Name = 'Big'", {long2});
    EXPECT_EQ(get("Big").toString(), long2);  // read from the file, not from memory
    EXPECT_TRUE(held("Big"));

    // Saving into a row not held counts as a change even with the same text.
    exec("INSERT INTO settings (Name, Type, Value, RandomVersionID) VALUES ('Big2', 1, ?, 9)", {long1});
    auto fresh = Settings::NewSettings(db(), aug_, "", clock_);
    ASSERT_TRUE(fresh);
    auto changed = (*fresh)->SaveValue("Big2", RString(long1), 0, 0);
    ASSERT_TRUE(changed);
    EXPECT_TRUE(*changed);
    EXPECT_NE(fileRow("Big2").RandomVersionID, 9);
}

TEST_F(SettingsTest, ReleaseTimingsByLength) {
    struct Case {
        const char* name;
        std::size_t bytes;
        std::int64_t after;  // 0: never; -1: never held
    } cases[] = {{"B99", 99, 0},
                 {"B100", 100, 1800},
                 {"B2000", 2000, 600},
                 {"B1M", setting::kMaxKeptBytes, 600},
                 {"B2M", 2 * 1024 * 1024, -1}};
    for (const auto& c : cases) save(c.name, RString(std::string(c.bytes, 'x')));
    for (const auto& c : cases) {
        if (c.after < 0) {
            // Neither the save nor a read keeps it.
            EXPECT_FALSE(held(c.name)) << c.name;
            EXPECT_EQ(get(c.name).toString(), std::string(c.bytes, 'x'));
            EXPECT_FALSE(held(c.name)) << c.name;
        }
        if (c.after <= 0) continue;
        SCOPED_TRACE(c.name);
        clock_.Set(kSummerNoon);
        for (const auto& o : cases) (void)get(o.name);  // every row just read
        clock_.Advance(std::chrono::seconds(c.after - 1));
        st_->ReduceMem();
        EXPECT_TRUE(held(c.name));
        clock_.Advance(std::chrono::seconds(1));
        st_->ReduceMem();
        EXPECT_FALSE(held(c.name));
        EXPECT_TRUE(held("B99"));
        EXPECT_EQ(get(c.name).toString(), std::string(c.bytes, 'x'));  // back from the file
        EXPECT_TRUE(held(c.name));
    }
    clock_.Advance(std::chrono::hours(24));
    st_->ReduceMem();
    EXPECT_TRUE(held("B99"));
}

TEST_F(SettingsTest, TimeZoneCache) {
    EXPECT_EQ(st_->TimeZone(), eventmodel::zone::Location::Local());  // unset
    save("EventTimeZone", RString("Europe/Berlin"));
    EXPECT_EQ(st_->UTCOffset(), 7200);
    EXPECT_EQ(st_->TimeZone().Name(), "Europe/Berlin");

    save("EventTimeZone", RString("No/Such_Zone"));  // a save drops the cache at once
    EXPECT_EQ(st_->UTCOffset(), 0);
    EXPECT_EQ(st_->TimeZone(), eventmodel::zone::Location::Local());

    save("EventTimeZone", RString("Asia/Tokyo"));
    EXPECT_EQ(st_->UTCOffset(), 9 * 3600);
    ASSERT_TRUE(st_->Delete("EventTimeZone", 0, 0));  // a delete does not
    clock_.Set(kSummerNoon + 3599);
    EXPECT_EQ(st_->UTCOffset(), 9 * 3600);
    clock_.Set(kSummerNoon + 3600);  // the next full hour
    EXPECT_EQ(st_->UTCOffset(), eventmodel::zone::Location::Local().OffsetAt(kSummerNoon + 3600));
}

TEST_F(SettingsTest, Collation) {
    EXPECT_EQ(st_->CollationLanguage(), "de");
    save("Collation", RString("Swedish"));
    EXPECT_EQ(st_->CollationLanguage(), "sv");
    // Swedish sorts Ä after Z, German with A.
    EXPECT_TRUE(st_->GetCollator().Less("Zebra", "Ärger"));
    save("Collation", RString("swedish"));  // names compare exactly
    EXPECT_EQ(st_->CollationLanguage(), "de");
    const auto coll = st_->GetCollator();
    EXPECT_TRUE(coll.Less("Ärger", "Zebra"));
    // Letter case does not order, accents do.
    EXPECT_TRUE(coll.Less("anna", "ANNE"));
    EXPECT_TRUE(coll.Less("ANNA", "anne"));
    EXPECT_TRUE(coll.Less("Ole", "Olé"));
    EXPECT_TRUE(coll.Less("OLE", "olé"));
    const std::pair<const char*, const char*> tags[] = {{"ModernStandardArabic", "ar-001"},
                                                        {"AmericanEnglish", "en-US"},
                                                        {"SerbianLatin", "sr-Latn"},
                                                        {"LatinAmericanSpanish", "es-419"},
                                                        {"TraditionalChinese", "zh-Hant"},
                                                        {"Filipino", "fil"},
                                                        {"Norwegian", "no"},
                                                        {"Afrikaans", "af"},
                                                        {"Zulu", "zu"},
                                                        {"German", "de"},
                                                        {"", "de"},
                                                        {"Klingon", "de"},
                                                        {"SWEDISH", "de"}};
    for (const auto& [name, tag] : tags) EXPECT_EQ(CollationTag(name), tag) << name;
}

TEST_F(SettingsTest, NamesByPrefixAndExternalVersions) {
    save("List_b", RString("1"));
    save("List_A", RString("1"));
    save("List_A", RString("1"), 0, 2);
    save("LIST_", RString("1"));
    save("Other", RString("1"));
    auto names = st_->NamesByPrefix("list_");
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (std::vector<std::string>{"A", "A", "b"}));
    auto none = st_->NamesByPrefix("");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    exec("INSERT INTO settings (Name, Type, Value, RandomVersionID) VALUES ('PictureThumb_1', 8, ?, 42)",
         {std::string(32, 'a')});
    auto fresh = Settings::NewSettings(db(), aug_, "", clock_);
    ASSERT_TRUE(fresh);
    auto ids = (*fresh)->ExternalSettingsVersionIDs();
    ASSERT_TRUE(ids);
    EXPECT_EQ(*ids, (std::vector<std::string>{std::string(32, 'a') + ":PictureThumb_1--42"}));
}

TEST_F(SettingsTest, CheckCellPhone) {
    ASSERT_TRUE(lib::information::LoadCountriesFromFile("testdata"));
    save("EventCountry", RString("DE"));
    const std::pair<const char*, const char*> cases[] = {
        {"0171 234 567", "+49171234567"},
        {"0049 171 234", "+49171234"},
        {"+41 (0) 79 12", "+4107912"},
        {"0171 1;0172 2", "+491711;+491722"},
        {"0171;;0172", "+49171;+49;+49172"},  // an empty part becomes the area code alone
        {"   ", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(st_->CheckCellPhone(in), want) << in;
}

TEST_F(SettingsTest, EventID) {
    exec("INSERT INTO settings (Name, Value) VALUES ('FileGUID', 'guid-1')");
    open("");
    EXPECT_EQ(st_->EventID(), "guid-1");
    ASSERT_TRUE(st_->EventIDUpdate("guid-2"));
    EXPECT_EQ(st_->EventID(), "guid-2");
    EXPECT_EQ(fileRow("FileGUID").Value, "guid-2");
}

TEST_F(SettingsTest, EventIDChangesWhileOthersRead) {
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            auto e = lib::log::Debug();
            aug_.AugmentLog(e).Msg("reading");  // the augmentor is read by every log line of the event
            (void)st_->EventID();
        }
    });
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(st_->EventIDUpdate("guid-" + std::to_string(i)));
    stop = true;
    reader.join();
    EXPECT_EQ(st_->EventID(), "guid-19");
}

TEST_F(SettingsTest, ReadersDuringSavesAndReleases) {
    const std::string a(2000, 'a'), b(2000, 'b');
    save("Big", RString(a));
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            while (!stop) {
                auto v = st_->GetValueExt("big", 0, 0);
                if (!v || (v->toString() != a && v->toString() != b)) ++bad;
            }
        });
    }
    for (int i = 0; i < 40; ++i) {
        save("Big", RString(i % 2 ? a : b));
        clock_.Advance(std::chrono::seconds(600));
        st_->ReduceMem();
    }
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(get("Big").toString(), a);
}

TEST_F(SettingsTest, ListenersFollowResultsAndContests) {
    save("Label", RString("r4"), 4, 0);
    save("Big", RString(std::string(2000, 'z')), 4, 0);
    save("Label", RString("c2"), 0, 2);
    save("Label", RString("event"));
    // Result 4 becomes 9; the long value is carried whole even when not held.
    clock_.Advance(std::chrono::seconds(600));
    st_->ReduceMem();
    ASSERT_TRUE(st_->OnResultIDChanged(4, 9));
    EXPECT_EQ(get("Label", 9, 0).toString(), "r4");
    EXPECT_EQ(get("Big", 9, 0).toString(), std::string(2000, 'z'));
    EXPECT_TRUE(variant::IsEmpty(get("Label", 4, 0)));
    EXPECT_TRUE(fileHas("Label", -9));
    EXPECT_FALSE(fileHas("Label", -4));

    // A row already under the new key gives way.
    save("Label", RString("c3"), 0, 3);
    ASSERT_TRUE(st_->OnContestIDChanged(2, 3));
    EXPECT_EQ(get("Label", 0, 3).toString(), "c2");
    EXPECT_EQ(fileRow("Label", 3).Value, "c2");

    ASSERT_TRUE(st_->OnContestDeleted(3));
    EXPECT_FALSE(fileHas("Label", 3));
    ASSERT_TRUE(st_->OnResultDeleted(9));
    EXPECT_FALSE(fileHas("Label", -9));
    ASSERT_TRUE(st_->OnResultDeleted(0));  // names no result: the event-wide rows stay
    EXPECT_EQ(get("Label").toString(), "event");
}

TEST_F(SettingsTest, FailedMoveKeepsTheSetting) {
    save("Label", RString("r4"), 4, 0);
    exec("CREATE TRIGGER refuse_update BEFORE UPDATE ON settings BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_FALSE(st_->OnResultIDChanged(4, 9));
    EXPECT_EQ(get("Label", 4, 0).toString(), "r4");
    EXPECT_EQ(fileRow("Label", -4).Value, "r4");
    EXPECT_FALSE(fileHas("Label", -9));
}

// ---- the settings folder ----

class SettingsFolderTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        if (HasFatalFailure()) return;
        folder_ = dir_ / "settings";
        open(folder_.string());
    }
    std::filesystem::path fileOf(const std::string& key) { return folder_ / key.substr(0, 2) / (key + ".dat"); }
    static std::string bytesOf(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::path folder_;
};

TEST_F(SettingsFolderTest, PicturesGoToTheFolder) {
    const std::string text = "Grüße €";
    save("ListPictures_Logo", RString(text));
    const Setting row = fileRow("ListPictures_Logo");
    const std::string key = lib::helpers::GetMD5Hash(text);
    EXPECT_EQ(row.Type, 8);
    EXPECT_EQ(row.Value, key);
    EXPECT_EQ(bytesOf(fileOf(key)),
              "Gr\xfc\xdf"
              "e \x80");  // Windows-1252, the euro sign one byte
    struct stat st {};
    ASSERT_EQ(::stat(fileOf(key).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(fileOf(key).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(get("listpictures_logo").toString(), text);

    // Another name with "/" after the folder: the same file, which is neither emptied nor rewritten.
    { std::ofstream(fileOf(key), std::ios::binary | std::ios::trunc) << "marker"; }
    open(folder_.string() + "/");
    save("PictureThumb_Other", RString(text));
    EXPECT_EQ(fileRow("PictureThumb_Other").Value, key);
    EXPECT_EQ(bytesOf(fileOf(key)), "marker");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(fileOf(key).parent_path()), {}), 1);

    // Names without the prefixes, and the empty folder option, keep the text in the event file.
    save("Pictures_Logo", RString(text));
    EXPECT_EQ(fileRow("Pictures_Logo").Type, 0);
    open("");
    save("ListPictures_X", RString(text));
    EXPECT_EQ(fileRow("ListPictures_X").Type, 0);
}

TEST_F(SettingsFolderTest, TextsTheFolderCannotHoldStayInTheEventFile) {
    save("ListPictures_Greek", RString("Ω"));  // outside Windows-1252
    EXPECT_EQ(fileRow("ListPictures_Greek").Type, 1);
    EXPECT_EQ(get("ListPictures_Greek").toString(), "Ω");

    std::filesystem::create_directories(folder_);
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    save("ListPictures_Locked", RString("abc"));  // folder not writable
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
    if (::geteuid() != 0) {
        EXPECT_EQ(fileRow("ListPictures_Locked").Type, 1);
    }
    EXPECT_EQ(get("ListPictures_Locked").toString(), "abc");
}

TEST_F(SettingsFolderTest, ExternalFiles) {
    auto empty = setting::SaveExternal(folder_.string(), "");
    ASSERT_TRUE(empty) << empty.error().Text();
    EXPECT_EQ(*empty, "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_TRUE(std::filesystem::exists(fileOf(*empty)));
    EXPECT_EQ(std::filesystem::file_size(fileOf(*empty)), 0u);

    for (const char* bad :
         {"a", "../../etc/passwd", "D41D8CD98F00B204E9800998ECF8427E", "d41d8cd98f00b204e9800998ecf8427"}) {
        auto r = setting::GetExternal(folder_.string(), bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().Text(), "md5 hash value invalid") << bad;
    }
    auto missing = setting::GetExternal(folder_.string(), std::string(32, '0'));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(lib::log::errors::Is(missing.error(), lib::log::errors::ErrNotExist()));

    // A type-8 row of an imported file cannot lead out of the folder.
    exec("INSERT INTO settings (Name, Type, Value) VALUES ('ListPictures_Evil', 8, '../../../x')");
    open(folder_.string());
    auto evil = st_->GetValue("ListPictures_Evil");
    ASSERT_FALSE(evil);
    EXPECT_EQ(evil.error().Text(), "md5 hash value invalid");
}

// A picture in the folder is read back from its file a piece at a time: its base64 as it lies, a text
// of other Windows-1252 characters converted on the way; either gives the text GetValue gives. An
// evil key is refused as GetValue refuses it.
TEST_F(SettingsFolderTest, LongTextsOfTheFolderReadFromTheirFile) {
    std::string base64, accented;
    for (std::size_t i = 0; base64.size() < (3u << 20); ++i) base64 += char("ABCDEFGHIJKLMNOPQRSTUVWXYZ+/="[i % 29]);
    for (std::size_t i = 0; accented.size() < (2u << 20); ++i) accented += i % 7 ? "a" : "é€";
    for (const std::string* text : {&base64, &accented}) {
        save("ListPictures_Big.png", RString(*text));
        ASSERT_EQ(fileRow("ListPictures_Big.png").Type, 8);
        auto long_ = st_->GetLongText("ListPictures_Big.png", 0, 0);
        ASSERT_TRUE(long_) << long_.error().Text();
        ASSERT_TRUE(*long_);
        EXPECT_EQ((*long_)->length, text->size());
        auto read = lib::qelbase::job::ReadAll(*(*long_)->source);
        ASSERT_TRUE(read) << read.error().Text();
        EXPECT_TRUE(*read == *text) << read->size() << " bytes read of " << text->size();
        EXPECT_EQ(get("ListPictures_Big.png").toString(), *text);
    }
    exec("INSERT INTO settings (Name, Type, Value) VALUES ('ListPictures_Evil', 8, '../../../x')");
    open(folder_.string());
    auto evil = st_->GetLongText("ListPictures_Evil", 0, 0);
    ASSERT_FALSE(evil);
    EXPECT_EQ(evil.error().Text(), "md5 hash value invalid");
}

}  // namespace
}  // namespace qelserver::events::memdb::settings
