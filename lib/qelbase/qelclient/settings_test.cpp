#include "lib/qelbase/qelclient/settings.h"

#include <gtest/gtest.h>

#include <functional>

#include "lib/qelbase/qelclient/data.h"
#include "lib/qelbase/qelclient/internal/testclient.h"

namespace lib::qelbase::qelclient {
namespace {

namespace variant = eventmodel::variant;
using variant::Variant;

using Client = internal::TestClient;
using internal::Paths;

TEST(ClientSettings, ReadsWhatTheCacheLacks) {
    Client c;
    c.Counters(3);
    c.server.Answer("settings/getsettings", {.Code = 1, .Body = R"({"A":"x","B":5})"});
    auto first = c.client->Settings().Get({"A", "B"});
    ASSERT_TRUE(first) << first.error().Text();
    EXPECT_EQ(c.Sent(), (Paths{"settings/getsettings?names=A%2CB"}));
    EXPECT_EQ((*first)["A"].asText(), "x");
    EXPECT_EQ((*first)["B"].getType(), variant::kTypeFloat);

    c.server.Answer("settings/getsettings", {.Code = 1, .Body = R"({"C":"","D":"2024-05-01"})"});
    auto second = c.client->Settings().Get({"A", "B", "C"});
    ASSERT_TRUE(second);
    EXPECT_EQ(c.Sent(), (Paths{"settings/getsettings?name=C"}));
    EXPECT_EQ(second->size(), 4u);  // what the server answered besides is kept too
    EXPECT_EQ((*second)["D"].getType(), variant::kTypeDate);
    EXPECT_TRUE(c.client->Settings().GetValue("C"));  // cached, the empty text
    EXPECT_TRUE(c.Sent().empty());
    // The key is the name as asked: another letter case is another entry.
    EXPECT_TRUE(c.client->Settings().Get({"a"}));
    EXPECT_EQ(c.Sent(), (Paths{"settings/getsettings?name=a"}));

    c.Counters(4);
    EXPECT_TRUE(c.client->Settings().Get({"A", "B", "C"}));
    EXPECT_EQ(c.Sent(), (Paths{"settings/getsettings?names=A%2CB%2CC"}));

    auto missing = c.client->Settings().GetValue("Z");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Text(), "setting unexpectedly not in map");
    c.server.Answer("settings/getsettings", {.Code = -500, .Body = R"({"error":"broken"})"});
    EXPECT_FALSE(c.client->Settings().Get({"Y"}));
    auto bad = c.client->Settings().Get({"\xff"});
    ASSERT_FALSE(bad);
    EXPECT_EQ(lib::log::errors::No(bad.error()), 400);
}

TEST(ClientSettings, WritesPrefixesAndGroupTimes) {
    Client c;
    c.Counters(2);
    c.server.Answer("settings/savesettings", {.Code = 0, .Body = ""});
    c.server.Answer("settings/deletesetting", {.Code = 0, .Body = ""});
    EXPECT_FALSE(c.client->Settings().Save({{"B name", variant::RInt(1)}, {"A", variant::RString("x y")}}));
    EXPECT_FALSE(c.client->Settings().Delete("A b"));
    c.server.Answer("settings/settingnamesbyprefix", {.Code = 1, .Body = R"(["Results","Times"])"});
    auto names = c.client->Settings().NamesByPrefix("List_");
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (std::vector<std::string>{"Results", "Times"}));
    EXPECT_TRUE(c.client->Settings().NamesByPrefix("List_"));  // cached
    c.server.Answer("grouptimes/get", {.Code = 1, .Body = R"({"Mode":"Wave","WaveField":"[Club]","Items":null})"});
    auto fresh = c.client->GroupTimes().Get("start times", false);
    ASSERT_TRUE(fresh) << fresh.error().Text();
    EXPECT_EQ(fresh->Mode, "Wave");
    EXPECT_TRUE(c.client->GroupTimes().Get("start times", false));  // asked again
    auto cached = c.client->GroupTimes().Get("start times", true);  // the last answer
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->WaveField, "[Club]");
    EXPECT_EQ(c.Sent(), (Paths{"settings/savesettings", "settings/deletesetting?name=A+b",
                               "settings/SettingNamesByPrefix?prefix=List_", "grouptimes/get?type=start times",
                               "grouptimes/get?type=start times"}));
    const auto requests = c.server.Requests();
    bool found = false;
    for (const auto& r : requests) {
        if (r.Text() != "settings/savesettings") continue;
        found = true;
        EXPECT_EQ(r.Body, R"([{"Name":"A","Value":"x y"},{"Name":"B name","Value":1}])");
    }
    EXPECT_TRUE(found);
}

TEST(ClientData, RequestTextsAndDecoding) {
    Client c;
    struct Case {
        std::string what;
        std::function<void(QELClient&)> call;
        std::string text;
    };
    const Case cases[] = {
        {"list with every option",
         [](QELClient& q) {
             (void)q.Data().GetRaw(
                 "CSV", {"Bib", "Name"}, "[Age]>3", {1, 2}, {"Bib DESC"}, 1, 1,
                 {.groups = {"Contest"}, .multiplierField = "M", .selectorResult = "S", .dateFormat = "dd.mm"});
         },
         "data/list?fields=%5B%22Bib%22%2C%22Name%22%5D&filter=%5BAge%5D%3E3&sort=%5B%22Bib+DESC%22%5D&listformat=CSV"
         "&filterContest=1%2C2&limitFrom=1&limitto=1&groups=%5B%22Contest%22%5D&multiplierField=M&selectorResult=S"
         "&dateformat=dd.mm"},
        {"list without options", [](QELClient& q) { (void)q.Data().GetRaw("json#", {}, "", {}, {}, 0, 0, {}); },
         "data/list?fields=%5B%5D&filter=&sort=%5B%5D&listformat=json%23"},
        {"selector without multiplier",
         [](QELClient& q) { (void)q.Data().GetRaw("json#", {}, "", {}, {}, 0, 0, {.selectorResult = "2:Finish"}); },
         "data/list?fields=%5B%5D&filter=&sort=%5B%5D&listformat=json%23&selectorResult=2%3AFinish"},
        {"count without contest", [](QELClient& q) { (void)q.Data().Counter("", Variant()); },
         "data/count?filterContest="},
        {"count", [](QELClient& q) { (void)q.Data().Counter("[Sex]=\"f\"", variant::RInt(2)); },
         "data/count?filterContest=2&filter=%5BSex%5D%3D%22f%22"},
        {"cross table", [](QELClient& q) { (void)q.Data().Transformation("Contest", {"Sex"}, "", "Bib", 2, true, ""); },
         "data/"
         "transformation?colfield=Contest&field=Bib&filter=&mode=2&rowfield=%5B%22Sex%22%5D&selector=&sortByValue=1"},
    };
    for (const auto& tc : cases) {
        tc.call(*c.client);
        EXPECT_EQ(c.Sent(), (Paths{tc.text})) << tc.what;
    }

    c.server.Answer("data/count", {.Code = 1, .Body = "17"});
    EXPECT_EQ(c.client->Data().Counter("", Variant()).value_or(-1), 17);
    c.server.Answer("data/count", {.Code = 1, .Body = "x"});
    EXPECT_EQ(c.client->Data().Counter("", Variant()).value_or(-1), 0);

    // Typed lists: dates only within number signs.
    c.server.Answer("data/list",
                    {.Code = 1, .Body = R"([[1,"#2024-05-01#","#2024-05-01 10:00:00#","2024-05-01",true],[2]])"});
    auto rows = c.client->Data().Get({"A", "B", "C", "D", "E"}, "", {}, {}, 0, 0, "", {});
    ASSERT_TRUE(rows) << rows.error().Text();
    ASSERT_EQ(rows->size(), 2u);
    const std::vector<variant::Type> kinds = {variant::kTypeFloat, variant::kTypeDate, variant::kTypeDateTime,
                                              variant::kTypeString, variant::kTypeBool};
    for (std::size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ((*rows)[0][i].getType(), kinds[i]) << i;
    auto maps = c.client->Data().GetMaps({"A", "B", "C", "D", "E"}, "", {}, {}, 0, 0, "", {});
    ASSERT_FALSE(maps);
    EXPECT_EQ(maps.error().Text(), "qel response invalid");

    c.server.Answer("data/eval", {.Code = 1, .Body = R"(["2024-05-01","#2024-05-01#",3])"});
    auto values = c.client->Data().Eval({"Today", "1+2"});
    ASSERT_TRUE(values);
    ASSERT_EQ(values->size(), 3u);
    EXPECT_EQ((*values)[0].getType(), variant::kTypeDate);
    EXPECT_EQ((*values)[1].getType(), variant::kTypeString);
    const auto sent = c.server.Requests();
    EXPECT_EQ(sent.back().Body, R"(["Today","1+2"])");
}

TEST(ClientHistory, ArrayRowsAndOnlyByPID) {
    Client c;
    auto byBib = c.client->History().GetEntries("bib", 5);
    ASSERT_FALSE(byBib);
    EXPECT_EQ(lib::log::errors::No(byBib.error()), -400);
    EXPECT_TRUE(c.Sent().empty());  // never asked for everybody's history

    c.server.Answer("history/get",
                    {.Code = 1,
                     .Body = R"([[101,"2024-05-01T10:00:00+02:00","LASTNAME","A","B","anna","desk",7,12],)"
                             R"([102,"bad","BIB","1","2024-05-01",null,5],)"
                             R"([103,"2024-05-01T10:00:00Z","X","","","u"]])"});
    auto entries = c.client->History().GetEntries("pid", 12);
    ASSERT_TRUE(entries) << entries.error().Text();
    EXPECT_EQ(c.Sent(), (Paths{"history/get?format=array&pid=12"}));
    ASSERT_EQ(entries->size(), 2u);  // a row of six members is skipped
    const auto& a = (*entries)[0];
    EXPECT_EQ(a.Bib, 101);
    EXPECT_EQ(eventmodel::record::FormatRFC3339(a.DateTime), "2024-05-01T10:00:00+02:00");
    EXPECT_EQ(a.FieldName, "LASTNAME");
    EXPECT_EQ(a.OldValue.asText(), "A");
    EXPECT_EQ(a.User, "anna");
    EXPECT_EQ(a.Application, "desk");
    EXPECT_EQ(a.ID, 7);
    EXPECT_EQ(a.PartID, 12);
    const auto& b = (*entries)[1];
    EXPECT_TRUE(b.DateTime.IsZero());
    EXPECT_EQ(b.NewValue.getType(), variant::kTypeDate);
    EXPECT_EQ(b.User, "");
    EXPECT_EQ(b.Application, "");  // a number is no text
    EXPECT_EQ(b.ID, 0);
}

}  // namespace
}  // namespace lib::qelbase::qelclient
