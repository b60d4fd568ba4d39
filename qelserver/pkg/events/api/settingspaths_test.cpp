// The settings, group-time, history and data paths through the dispatcher.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/helpers/text.h"
#include "qelserver/pkg/events/api/internal/pathtest.h"
#include "qelserver/pkg/events/memdb/participants/participant/participant.h"

namespace qelserver::events::api {
namespace {

namespace variant = eventmodel::variant;
using lib::qelbase::job::JobResult;

class SettingsPathsTest : public internal::PathTest {};

TEST_F(SettingsPathsTest, SettingsByNameAndBinaryBytes) {
    AddContest(3, "5km");
    EXPECT_EQ(Answer("settings/savesetting?name=N&value=abc", "def"), "0 ");
    EXPECT_EQ(Answer("settings/getsetting?name=n"), "2 abcdef");
    EXPECT_EQ(Answer("settings/savesetting?name=N&value=abc&binary=1", "d\xE9"), "0 ");
    EXPECT_EQ(Answer("settings/getsetting?name=N"), "2 d\xC3\xA9");
    EXPECT_EQ(Answer("settings/savesetting?name=X&contest=3&value=c3"), "0 ");
    EXPECT_EQ(Answer("settings/getsettingbinary?name=X&contest=3"), "2 c3");
    EXPECT_EQ(Answer("settings/getsettings?name=N&names=X,Y"), "1 {\"N\":\"d\xC3\xA9\"}");
    EXPECT_EQ(Answer("settings/getsettings?names=N,,Unset"), "1 {\"N\":\"d\xC3\xA9\",\"Unset\":\"\"}");
    EXPECT_EQ(Answer("settings/getsettings"), "1 {}");
    EXPECT_EQ(Answer("settings/getsettings?names=X&mode=contest"), "1 {\"X/3\":\"c3\"}");

    // Every byte value through the binary pair and back.
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
    EXPECT_EQ(Answer("settings/savesettingbinary?name=Blob&value=", bytes), "0 ");
    JobResult back = Run("settings/getsettingbinary?name=Blob");
    EXPECT_EQ(back.Result, 2);
    EXPECT_EQ(back.Data, bytes);

    for (const char* path : {"settings/getsetting?name=%FF", "settings/savesetting?name=%FF&value=1",
                             "settings/deletesetting?name=%FF", "settings/getsettings?names=A,%FF"}) {
        JobResult r = Run(path);
        EXPECT_EQ(r.Result, -400) << path;
        EXPECT_NE(r.Data.find("is not a valid utf8 string"), std::string::npos) << path << " " << r.Data;
    }
    EXPECT_TRUE(variant::IsEmpty(E().Settings->GetValueNoError("A")));

    EXPECT_EQ(Answer("settings/savesettings", R"([{"Name":"Laps","Value":3},{"Name":"Day","Value":"2024-05-01"}])"),
              "0 ");
    EXPECT_EQ(Answer("settings/getsetting?name=Laps"), "2 3");
    EXPECT_EQ(Answer("settings/savesettings", "{"), "-400 {\"error\":\"invalid parameters\"}");
    EXPECT_EQ(Answer("settings/deletesetting?name=Laps"), "0 ");
    EXPECT_EQ(Run("settings/deletesetting?name=Laps").Result, -400);
    EXPECT_EQ(Answer("settings/settingnamesbyprefix?prefix="), "1 null");
    EXPECT_EQ(Answer("settings/settingnamesbyprefix?prefix=Nothing"), "1 []");
    EXPECT_EQ(Answer("settings/settingnamesbyprefix?prefix=b"), "1 [\"lob\"]");
    EXPECT_EQ(Answer("settings/externalsettingsversionids"), "1 []");
}

TEST_F(SettingsPathsTest, HistoryArrayBytesAndFilters) {
    SetSetting("EventTimeZone", variant::RString("Europe/Berlin"));
    AddContest(1, "10km");
    const auto pid = AddParticipant(7, 1, [](eventmodel::Participant& p) { p.Lastname = "A"; });
    const std::int64_t id = *E().Participants->IDByPID(pid);
    database::dbmodel::History h{
        .PID = id,
        .Timestamp = eventmodel::datetime::DateTime(eventmodel::datetime::New(2024, 5, 1, 8, 0, 0), true),
        .Field = memdb::participants::participant::kLastname,
        .OldValue = "A\"",
        .NewValue = "<B>",
        .User = "u",
        .Application = "app"};
    ASSERT_TRUE(E().Tables().DB().HistoryCreate(h));

    const std::string row =
        "[7,\"2024-05-01T10:00:00+02:00\",\"LASTNAME\",\"A\\\"\",\"\\u003cB\\u003e\",\"u\",\"app\",1," +
        std::to_string(id) + "]";
    EXPECT_EQ(Answer("history/get?format=ARRAY&pid=" + std::to_string(id)), "1 [" + row + "]");
    EXPECT_EQ(Answer("history/get?format=array&field=Firstname"), "1 []");
    EXPECT_EQ(Answer("history/getids?datefrom=01.05.2024+10:00:00&dateto=2024-05-01+10:00:00"), "1 [1]");
    EXPECT_EQ(Answer("history/count?pid=999", R"({"ID":[1]})"), "1 1");  // the body wins over the query
    EXPECT_EQ(Answer("history/count?datefrom=soon"), "-400 {\"error\":\"parse datefrom: invalid date format\"}");
    for (const char* format : {"", "array"}) {
        EXPECT_EQ(Answer(std::string("history/get?field=Shoe&format=") + format),
                  "-400 {\"error\":\"unknown field Shoe\"}");
    }
    EXPECT_EQ(Answer("history/get", "{"), "-400 {\"error\":\"invalid request body\"}");
    const std::string plain = Answer("history/get");
    EXPECT_NE(plain.find("\"DateTime\":\"2024-05-01T10:00:00+02:00\""), std::string::npos) << plain;

    EXPECT_EQ(Answer("history/revert", "5"), "-400 {\"error\":\"invalid request body\"}");
    EXPECT_EQ(Answer("history/revert", "[1]"), "0 ");
    EXPECT_EQ((*E().Participants->Get(pid))->Lastname, "A\"");
    EXPECT_EQ(Answer("history/counter"), "1 2");  // the second path of the count; the revert left a row
    EXPECT_EQ(Answer("history/delete?field=Lastname"), "0 ");
    EXPECT_EQ(Answer("history/count"), "1 0");
}

TEST_F(SettingsPathsTest, CompiledDataFilter) {
    AddContest(1, "10km");
    AddContest(2, "5km");
    AddParticipant(1, 1, [](eventmodel::Participant& p) { p.Sex = "f"; });
    AddParticipant(2, 2, [](eventmodel::Participant& p) { p.Sex = "f"; });
    AddParticipant(3, 2, [](eventmodel::Participant& p) { p.Sex = "m"; });
    const struct {
        const char* query;
        const char* answer;
    } cases[] = {
        {"", "1 3"},
        {"filterContest=2", "1 2"},
        {"filterContest=0", "1 3"},
        {"filterContest=1,2", "1 3"},
        {"filterContest=2&filterSex=f&filter=[Bib]>1", "1 1"},
        {"filterSex=m", "1 1"},
        {"filterContest=1,x", "-400 {\"error\":\"filterContest must be a list of contest IDs\"}"},
        {"filterContest=1\"+OR+1=1+OR+\"", "-400 {\"error\":\"filterContest must be a list of contest IDs\"}"},
        {"filterSex=f\"+OR+\"1\"=\"1", "-400 {\"error\":\"filterSex must not hold a double quote\"}"},
    };
    for (const auto& c : cases) EXPECT_EQ(Answer(std::string("data/count?") + c.query), c.answer) << c.query;
    EXPECT_EQ(Answer("data/eval", R"(["1+2","\"a\"&\"b\""])"), "1 [3,\"ab\"]");
    EXPECT_EQ(Run("data/eval", "5").Result, -400);
    EXPECT_EQ(Answer("data/counter?filterContest=2"), "1 2");  // the second path of the count
    EXPECT_EQ(Answer("data/mapdata"), Answer("DATA/TRACKINGDATA"));
    EXPECT_EQ(Answer("data/trackingdata"), "1 {}");
    JobResult list = Run("data/list?fields=Bib&filterContest=2&filterBib=3&listformat=csv");
    EXPECT_EQ(list.Data.find("3") != std::string::npos && list.Data.find("2") == std::string::npos, true) << list.Data;
}

TEST_F(SettingsPathsTest, GroupTimes) {
    EXPECT_EQ(Answer("grouptimes/get?type=starttimes"), "1 {\"Mode\":\"\",\"WaveField\":\"\",\"Items\":null}");
    AddContest(1, "10km");
    EXPECT_EQ(Answer("grouptimes/save?type=starttimes", R"({"Items":[{"ID":1,"Time":36000}]})"), "0 ");
    EXPECT_NE(Answer("grouptimes/get?type=StartTimes").find("36000"), std::string::npos);
    const JobResult bad = Run("grouptimes/save?type=starttimes", "{");
    EXPECT_EQ(bad.Result, -400);
    EXPECT_TRUE(bad.Data.starts_with("{\"error\":\"could not unmarshall JSON: ")) << bad.Data;
}

}  // namespace
}  // namespace qelserver::events::api
