#include "lib/qelbase/qelclient/times.h"

#include <gtest/gtest.h>

#include <functional>

#include "eventmodel/record/record.h"
#include "lib/qelbase/qelclient/clienttest/clienttest.h"
#include "lib/qelbase/qelclient/qelclient.h"

namespace lib::qelbase::qelclient {
namespace {

using clienttest::FakeEventServer;
using eventmodel::decimal::Decimal;

struct TimesClient {
    TimesClient() { EXPECT_FALSE(client->Connect("127.0.0.1", server.Port(), 0)); }
    FakeEventServer server;
    std::shared_ptr<QELClient> client = NewQELClient();
};

eventmodel::RawDataFilter loops() {
    eventmodel::RawDataFilter f;
    f.MinID = 3;
    f.LoopID = std::vector<std::uint8_t>{1, 2};
    return f;
}

TEST(TimesAndRawData, RequestTexts) {
    TimesClient c;
    const std::vector<eventmodel::PassingToProcess> passings{{.Bib = 12, .TimingPoint = "Finish"}};
    struct Case {
        std::string what;
        std::function<void(QELClient&)> call;
        std::string text;
        std::string body;
    };
    const Case cases[] = {
        {"add without fields", [&](QELClient& q) { (void)q.Times().Add(passings, {}, 0); }, "times/add?contestFilter=0",
         eventmodel::record::ToJSON(passings)},
        {"add with fields",
         [&](QELClient& q) {
             (void)q.Times().Add(passings, {"Bib", "Name"}, 3);
         },
         "times/add?contestFilter=3&returnfields=%5B%22Bib%22%2C%22Name%22%5D", eventmodel::record::ToJSON(passings)},
        {"times get", [](QELClient& q) { (void)q.Times().Get("pid", 3, 2); }, "times/get?pid=3&result=2", ""},
        {"set invalid", [](QELClient& q) { (void)q.RawData().SetInvalid(9, true); },
         "rawdata/setinvalid?id=9&invalid=1", ""},
        {"set invalid batch", [](QELClient& q) { (void)q.RawData().SetInvalidBatch("[Contest]=1", false, loops()); },
         "rawdata/"
         "setinvalidbatch?filter=%5BContest%5D%3D1&invalid=0&rdFilter=%7B%22MinID%22%3A3%2C%22LoopID%22%3A%22AQI%3D%22%"
         "7D",
         ""},
        {"delete id", [](QELClient& q) { (void)q.RawData().DeleteID(4); }, "rawdata/deleteid?id=4", ""},
        {"delete", [](QELClient& q) { (void)q.RawData().Delete("pid", 3, "", {}); },
         "rawdata/delete?filter=&pid=3&rdFilter=%7B%7D", ""},
        {"get", [](QELClient& q) { (void)q.RawData().Get("bib", 0, "", {"Name"}, 10, 20, "Time", {}); },
         "rawdata/get?addFields=%5B%22Name%22%5D&bib=0&filter=&firstRow=10&maxRows=20&rdFilter=%7B%7D&sortBy=Time", ""},
        {"export", [](QELClient& q) { (void)q.RawData().Export("bib", 5, "", {}, "", {}); },
         "rawdata/export?bib=5&fields=%5B%5D&filter=&rdFilter=%7B%7D&sortBy=", ""},
        {"count", [](QELClient& q) { (void)q.RawData().Count("bib", 12, "", {}); },
         "rawdata/count?bib=12&filter=&rdFilter=%7B%7D", ""},
        {"distinct values", [](QELClient& q) { (void)q.RawData().DistinctValues(); }, "rawdata/distinctvalues", ""},
        {"manual marker",
         [](QELClient& q) {
             (void)q.RawData().AddManual("Finish Line", -1, eventmodel::decimal::FromString("3600.5").value(), true);
         },
         "rawdata/addmanual?addT0=1&bib=-1&time=3600.5&timingPoint=Finish+Line", ""},
        {"copy", [](QELClient& q) { (void)q.RawData().Copy("bib", 5, "pid", 7); }, "rawdata/copy?bibFrom=5&pidTo=7",
         ""},
        {"swap", [](QELClient& q) { (void)q.RawData().Swap("bib", 1, "bib", 2); }, "rawdata/swap?bib1=1&bib2=2", ""},
    };
    for (const auto& tc : cases) {
        const auto before = c.server.Requests().size();
        tc.call(*c.client);
        const auto sent = c.server.Requests();
        ASSERT_EQ(sent.size(), before + 1) << tc.what;
        const auto& r = sent.back();
        EXPECT_EQ(r.Category, 21) << tc.what;
        EXPECT_EQ(r.SubCategory, 1) << tc.what;
        EXPECT_EQ(r.Params, (std::vector<std::string>{tc.text, "1"})) << tc.what;
        EXPECT_EQ(r.Body, tc.body) << tc.what;
    }
}

TEST(TimesAndRawData, AnswersAreDecoded) {
    TimesClient c;
    c.server.Answer(
        "times/add",
        {.Code = 1, .Body = R"([{"Status":1,"Time":3600.5,"RawDataID":99,"Fields":{"Bib":12}},{"Status":7}])"});
    auto items = c.client->Times().Add({{.Bib = 12}, {.Bib = 13}}, {"Bib"}, 0);
    ASSERT_TRUE(items) << items.error().Text();
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ((*items)[0].Status, 1);
    EXPECT_EQ((*items)[0].Time.ToString(), "3600.5");
    EXPECT_EQ((*items)[0].RawDataID, 99);
    EXPECT_EQ((*items)[0].Fields->at("Bib").text, "12");
    EXPECT_EQ((*items)[1].Status, 7);

    c.server.Answer("times/get", {.Code = 1, .Body = R"([{"PID":3,"Result":2,"TimeText":"1:00:00"}])"});
    auto times = c.client->Times().Get("bib", 5, 2);
    ASSERT_TRUE(times);
    ASSERT_EQ(times->size(), 1u);
    EXPECT_EQ((*times)[0].PID, 3);
    EXPECT_EQ((*times)[0].TimeText, "1:00:00");

    c.server.Answer("rawdata/get", {.Code = 1, .Body = "null"});  // the participant filter selects nobody
    auto none = c.client->RawData().Get("bib", 5, "", {}, 0, 0, "", {});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    c.server.Answer("rawdata/get", {.Code = 1, .Body = R"([{"ID":8,"TimingPoint":"Start","Bib":5}])"});
    auto rows = c.client->RawData().Get("bib", 5, "", {}, 0, 0, "", {});
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].ID, 8);
    EXPECT_EQ((*rows)[0].Bib, 5);

    c.server.Answer("rawdata/export", {.Code = 1, .Body = R"([[1,"Start",null],[2,"Finish",true]])"});
    auto exported = c.client->RawData().Export("bib", 0, "", {"RD_ID", "RD_TimingPoint", "X"}, "", {});
    ASSERT_TRUE(exported) << exported.error().Text();
    ASSERT_EQ(exported->size(), 2u);
    ASSERT_EQ((*exported)[1].size(), 3u);
    EXPECT_EQ(eventmodel::variant::ToString((*exported)[1][1]), "Finish");
    EXPECT_EQ(eventmodel::variant::ToInt((*exported)[1][0]), 2);
    EXPECT_TRUE(eventmodel::variant::IsEmpty((*exported)[0][2]));

    c.server.Answer("rawdata/count", {.Code = 1, .Body = "42"});
    auto n = c.client->RawData().Count("bib", 12, "", {});
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 42);

    c.server.Answer("rawdata/distinctvalues", {.Code = 1, .Body = R"({"DecoderID":["D1","D2"],"Hits":[3]})"});
    auto distinct = c.client->RawData().DistinctValues();
    ASSERT_TRUE(distinct);
    EXPECT_EQ(distinct->DecoderID, (std::vector<std::string>{"D1", "D2"}));
}

TEST(TimesAndRawData, FailuresComeBackUnchanged) {
    TimesClient c;  // the fake answers every path it was not given with "command unknown", -404
    auto items = c.client->Times().Add({{.Bib = 1}}, {}, 0);
    ASSERT_FALSE(items);
    EXPECT_EQ(items.error().Text(), "command unknown");
    EXPECT_EQ(errors::No(items.error()), -404);
    auto err = c.client->RawData().Copy("bib", 1, "bib", 2);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), "command unknown");
    EXPECT_EQ(errors::No(err), -404);

    // Answers that do not decode.
    c.server.Answer("rawdata/count", {.Code = 1, .Body = R"("many")"});
    EXPECT_FALSE(c.client->RawData().Count("bib", 1, "", {}));
    c.server.Answer("rawdata/count", {.Code = 1, .Body = "4x"});
    EXPECT_FALSE(c.client->RawData().Count("bib", 1, "", {}));
    c.server.Answer("rawdata/export", {.Code = 1, .Body = R"([1,2])"});
    EXPECT_FALSE(c.client->RawData().Export("bib", 1, "", {}, "", {}));
    c.server.Answer("times/get", {.Code = 1, .Body = R"({"PID":1})"});
    EXPECT_FALSE(c.client->Times().Get("bib", 1, 0));

    // With the connection gone, every method fails the same way.
    ASSERT_FALSE(c.client->Close());
    auto gone = c.client->RawData().DistinctValues();
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().Text(), "not connected");
}

}  // namespace
}  // namespace lib::qelbase::qelclient
