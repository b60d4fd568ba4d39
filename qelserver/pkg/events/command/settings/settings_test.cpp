#include "qelserver/pkg/events/command/settings/settings.h"
#include "qelserver/pkg/events/command/jobsync/storetx.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelserver/pkg/database/sqlite/sqlite.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace qelserver::events::command::settings {
namespace {

namespace variant = eventmodel::variant;
using engine::enginetest::SameValue;
using variant::RBool;
using variant::RString;

class SettingsTest : public engine::enginetest::EventFixture {
protected:
    std::string JSON(const std::vector<std::string>& names, std::string_view mode) {
        auto m = st.GetSettings(names, mode);
        EXPECT_TRUE(m) << (m ? "" : m.error().Text());
        return m ? m->MarshalJSON() : "";
    }
    Variant Get(std::string_view name, std::int64_t contest = 0, std::int64_t result = 0) {
        auto v = st.GetSetting(name, contest, result);
        EXPECT_TRUE(v) << (v ? "" : v.error().Text());
        return v ? *v : Variant();
    }
    // Makes the event file refuse to store the setting of that (upper-case) name, as a failing disk
    // would.
    void RefuseInFile(std::string_view upperName) {
        auto* db = dynamic_cast<database::sqlite::SQLite*>(&E().Tables().DB());
        ASSERT_NE(db, nullptr);
        for (const char* when : {"INSERT", "UPDATE"}) {
            const std::string sql = std::string("CREATE TRIGGER refuse_") + when + " BEFORE " + when +
                                    " ON settings WHEN upper(NEW.Name) = '" + std::string(upperName) +
                                    "' BEGIN SELECT RAISE(ABORT, 'refused'); END";
            auto r = db->Exec(sql);
            ASSERT_TRUE(r) << r.error().Text();
        }
    }

    jobsync::NoTransaction tx;
    int writeJobs = 0;
    int settingsJobs = 0;
    jobsync::Sync sync{tx, [this](const QELJob&, bool settingsChanged) {
                           ++writeJobs;
                           settingsJobs += settingsChanged ? 1 : 0;
                       }};
    Settings st{E(), sync};
    QELJob job;
};

TEST_F(SettingsTest, GetSettingsModesAndKeys) {
    AddContest(1, "10km");
    AddContest(3, "5km");
    AddResult(4, "Finish");
    SetSetting("EventName", RString("City Run"));
    SetSetting("List_Results", RString("x"));
    SetSetting("List_", RString("y"));
    ASSERT_TRUE(E().Settings->SaveValue("Color", RString("red"), 0, 3));
    ASSERT_TRUE(E().Settings->SaveValue("Color", RString("blue"), 4, 3));  // result 4 wins over contest 3
    ASSERT_TRUE(E().Settings->SaveValue("Laps", variant::RInt(5), 0, 0));

    // Names as given, the empty one skipped, a repeated name (other case) kept.
    EXPECT_EQ(JSON({"EventName", "", "eventname", "Unset", "Laps"}, ""),
              R"({"EventName":"City Run","eventname":"City Run","Unset":"","Laps":5})");
    EXPECT_EQ(JSON({"Color", "Color/7", "Color/x"}, "Contest"),
              R"({"Color/1":"","Color/3":"red","Color/7":"","Color/x":""})");
    EXPECT_EQ(JSON({"Color", "EventName/abc"}, "RESULT"), R"({"Color/4":"blue","EventName/abc":"City Run"})");
    EXPECT_EQ(JSON({}, "contest"), "{}");

    EXPECT_TRUE(SameValue(Get("color", 3), RString("red")));
    EXPECT_TRUE(SameValue(Get("Color", 3, 4), RString("blue")));
    auto names = st.SettingNamesByPrefix("list_");
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, std::vector<std::string>{"Results"});
}

TEST_F(SettingsTest, SaveSettingConvertsByType) {
    SetSetting("Flag", RBool(false));
    SetSetting("Money", variant::RDecimal(eventmodel::decimal::FromInt(2)));
    const auto date = eventmodel::date::New(2024, 5, 1);
    ASSERT_TRUE(E().Settings->SaveValue("Day", variant::RDate(date), 0, 0));
    const struct {
        const char* name;
        const char* type;
        const char* value;
        Variant want;
    } cases[] = {
        {"B", "Boolean", "yes", RBool(true)},
        {"S", "string", "yes", RString("yes")},
        {"C", "currency", "12.5", variant::RDecimal(eventmodel::decimal::Val("12.5"))},
        {"Flag", "", "ja", RBool(true)},  // the kind the setting holds
        {"Money", "", "7.25", variant::RDecimal(eventmodel::decimal::Val("7.25"))},
        {"Day", "other", "2023-02-03", variant::RDateTime(variant::RString("2023-02-03").toDateTime())},
        {"New", "", "true", RString("true")},  // unset: the text as it is
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(st.SaveSetting(c.name, 0, 0, c.type, c.value, job));
        EXPECT_TRUE(SameValue(Get(c.name), c.want));
    }
    EXPECT_EQ(settingsJobs, 7);
    EXPECT_EQ(writeJobs, 7);
}

TEST_F(SettingsTest, SaveWithoutChangeRunsNoJob) {
    EXPECT_FALSE(st.SaveSetting("Certified", 0, 0, "boolean", "yes", job));
    EXPECT_EQ(writeJobs, 1);
    EXPECT_FALSE(st.SaveSetting("Certified", 0, 0, "boolean", "1", job));
    EXPECT_FALSE(st.SaveSettings({{.Name = "Certified", .Value = {"true"}}}, job));
    EXPECT_EQ(writeJobs, 1);
    EXPECT_FALSE(st.SaveSettings({}, job));
    EXPECT_EQ(writeJobs, 1);
}

TEST_F(SettingsTest, BatchFailingAtSecondItemStillCountsTheFirst) {
    RefuseInFile("BAD");
    const std::vector<SettingToSave> items = {
        {.Name = "First", .Value = {"1"}},
        {.Name = "Bad", .Value = {"\"x\""}},
        {.Name = "Third", .Value = {"3"}},
    };
    const Error err = st.SaveSettings(items, job);
    ASSERT_TRUE(err);
    EXPECT_TRUE(SameValue(Get("First"), variant::RDecimal(eventmodel::decimal::FromInt(1))));
    EXPECT_TRUE(variant::IsEmpty(Get("Bad")));
    EXPECT_TRUE(variant::IsEmpty(Get("Third")));
    EXPECT_EQ(settingsJobs, 1);  // the saved first item is counted and forwarded

    // Failing at the first item: nothing changed, no job.
    EXPECT_TRUE(st.SaveSettings({{.Name = "Bad", .Value = {"2"}}}, job));
    EXPECT_EQ(writeJobs, 1);
    EXPECT_TRUE(st.SaveSetting("Bad", 0, 0, "string", "x", job));
    EXPECT_EQ(writeJobs, 1);
}

// A listener that refuses after the value was stored: the change still counts.
struct RefusingListener final : engine::dependencies::ListenerSettingChanged {
    lib::log::errors::Result<void> OnSettingChanged(std::string_view name, std::int64_t) override {
        if (name == "WATCHED") return std::unexpected(lib::log::errors::New("listener refused"));
        return {};
    }
};

TEST_F(SettingsTest, ListenerFailureAfterSaveStillCounts) {
    RefusingListener l;
    Graph().Listeners().AddSettingChangedListener(&l);
    const Error err = st.SaveSetting("Watched", 0, 0, "string", "on", job);
    Graph().Listeners().RemoveSettingChangedListener(&l);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), "listener refused");
    EXPECT_TRUE(SameValue(Get("Watched"), RString("on")));
    EXPECT_EQ(writeJobs, 1);
}

TEST_F(SettingsTest, DeleteAddressesResultAndContestApart) {
    ASSERT_TRUE(E().Settings->SaveValue("Color", RString("red"), 2, 0));
    const Error wrong = st.DeleteSetting("Color", 2, 0, job);  // contest 2: another setting
    ASSERT_TRUE(wrong);
    EXPECT_EQ(lib::log::errors::No(wrong), -400);
    EXPECT_EQ(writeJobs, 0);
    EXPECT_FALSE(st.DeleteSetting("COLOR", 0, 2, job));
    EXPECT_EQ(settingsJobs, 1);
    EXPECT_TRUE(variant::IsEmpty(Get("Color", 0, 2)));
}

TEST(SettingToSaveTest, DecodeAndValueKinds) {
    auto items = DecodeSettingsToSave(R"([{"name":"A","VALUE":1.5,"Result":2},{"Name":"B","Value":null,"contest":3}])");
    ASSERT_TRUE(items) << items.error().Text();
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ((*items)[0].Name, "A");
    EXPECT_EQ((*items)[0].Result, 2);
    EXPECT_EQ((*items)[1].Contest, 3);
    EXPECT_TRUE(variant::IsEmpty(ValueToSave((*items)[1].Value)));

    const struct {
        const char* json;
        variant::Type kind;
    } cases[] = {
        {"1.5", variant::kTypeFloat},
        {"7", variant::kTypeFloat},
        {"true", variant::kTypeBool},
        {R"("2024-05-01")", variant::kTypeDate},
        {R"("2024-05-01 10:00:00")", variant::kTypeDateTime},
        {R"("2024-05-01T10:00:00Z")", variant::kTypeDateTime},
        {R"("2024-05-01T10:00:00+02:00")", variant::kTypeDateTime},
        {R"("2024-5-01")", variant::kTypeString},
        {R"("#2024-05-01#")", variant::kTypeString},
        {R"("2024-05-01 x")", variant::kTypeString},
        {"[1]", variant::kTypeEmpty},
        {"{}", variant::kTypeEmpty},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ValueToSave({c.json}).getType(), c.kind) << c.json;
    }
    // Plain texts are read where they lie, the others by the parser: both give what the JSON says,
    // and a text the parser refuses (not UTF-8) saves nothing.
    const std::pair<std::string, std::string> texts[] = {
        {R"("QUJDRA==")", "QUJDRA=="},          {R"("")", ""},
        {R"("a\"b\\c\n")", "a\"b\\c\n"},        {R"("\u00e9t\u00e9")", "\xc3\xa9t\xc3\xa9"},
        {"\"Z\xc3\xbcrich\"", "Z\xc3\xbcrich"},
    };
    for (const auto& [json, text] : texts) {
        const Variant v = ValueToSave({json});
        EXPECT_EQ(v.getType(), variant::kTypeString) << json;
        EXPECT_EQ(v.toString(), text) << json;
    }
    EXPECT_EQ(ValueToSave({"\"bad \xff\""}).getType(), variant::kTypeEmpty);

    for (const char* bad : {"", "{", R"({"Name":"A"})", R"([{"Name":5}])"}) {
        auto r = DecodeSettingsToSave(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().Text(), "invalid parameters");
        EXPECT_EQ(lib::log::errors::No(r.error()), -400);
    }
}

}  // namespace
}  // namespace qelserver::events::command::settings
