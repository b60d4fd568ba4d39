#include "lib/qelbase/qelclient/entities.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "lib/qelbase/qelclient/internal/testclient.h"

namespace lib::qelbase::qelclient {
namespace {

namespace errors = lib::log::errors;
using internal::Paths;
using internal::TestClient;

TEST(ClientEntities, RequestTextsBodiesAndAnswers) {
    TestClient c;
    for (const char* path : {"bibranges/save", "entryfees/save", "ranks/save", "rawdatarules/save", "splits/save"}) {
        c.server.Answer(path, {.Code = 0, .Body = "[4,7]"});
    }
    for (const char* path : {"exporters/save", "teamscores/save"}) c.server.Answer(path, {.Code = 0, .Body = "12"});
    for (const char* path :
         {"bibranges/delete", "contests/delete", "contests/save", "entryfees/delete", "exporters/delete",
          "ranks/delete", "rawdatarules/delete", "results/delete", "results/save", "splits/delete", "teamscores/delete",
          "timingpoints/save", "timingpoints/delete", "chipfile/save"}) {
        c.server.Answer(path, {.Code = 0, .Body = "ok"});
    }
    const IDList ids{4, 7};
    struct Case {
        std::string what;
        std::function<void(QELClient&)> call;
        std::string text;
        std::string body;
    };
    const Case cases[] = {
        {"bib ranges save",
         [&](QELClient& q) { EXPECT_EQ(q.BibRanges().Save({{.ID = 0, .BibStart = 1, .BibEnd = 9}}), ids); },
         "bibranges/save", R"([{"ID":0,"BibStart":1,"BibEnd":9)"},
        {"bib ranges delete", [](QELClient& q) { EXPECT_FALSE(q.BibRanges().Delete(3)); }, "bibranges/delete?id=3", ""},
        {"contest save, new", [](QELClient& q) { EXPECT_FALSE(q.Contests().Save({.ID = 2, .Name = "10 km"}, 0)); },
         "contests/save?OldID=0", R"({"ID":2,"Name":"10 km")"},
        {"contest save, renumbered", [](QELClient& q) { EXPECT_FALSE(q.Contests().Save({.ID = 2}, 5)); },
         "contests/save?OldID=5", R"({"ID":2,)"},
        {"contest delete", [](QELClient& q) { EXPECT_FALSE(q.Contests().Delete(8)); }, "contests/delete?id=8", ""},
        {"entry fees save", [&](QELClient& q) { EXPECT_EQ(q.EntryFees().Save({{}}), ids); }, "entryfees/save", "[{"},
        {"entry fee delete", [](QELClient& q) { EXPECT_FALSE(q.EntryFees().Delete(1)); }, "entryfees/delete?id=1", ""},
        {"exporter save", [](QELClient& q) { EXPECT_EQ(q.Exporters().Save({.Name = "x"}), 12); }, "exporters/save",
         R"({"ID":0,"Name":"x")"},
        {"exporter delete", [](QELClient& q) { EXPECT_FALSE(q.Exporters().Delete(6)); }, "exporters/delete?id=6", ""},
        {"rankings save",
         [&](QELClient& q) {
             EXPECT_EQ(q.Rankings().Save({{}, {}}), ids);
         },
         "ranks/save", "[{"},
        {"ranking delete", [](QELClient& q) { EXPECT_FALSE(q.Rankings().Delete(2)); }, "ranks/delete?id=2", ""},
        {"raw-data rules save", [&](QELClient& q) { EXPECT_EQ(q.RawDataRules().Save({{}}), ids); }, "rawdatarules/save",
         "[{"},
        {"raw-data rule delete", [](QELClient& q) { EXPECT_FALSE(q.RawDataRules().Delete(9)); },
         "rawdatarules/delete?id=9", ""},
        {"results save", [](QELClient& q) { EXPECT_FALSE(q.Results().Save({{.ID = 3}})); }, "results/save",
         R"([{"ID":3,)"},
        {"result delete", [](QELClient& q) { EXPECT_FALSE(q.Results().Delete(3)); }, "results/delete?id=3", ""},
        {"splits save", [&](QELClient& q) { EXPECT_EQ(q.Splits().Save({{.Name = "5 km"}}), ids); }, "splits/save",
         R"([{"ID":0,"Contest":0,"Name":"5 km")"},
        {"splits delete",
         [](QELClient& q) {
             EXPECT_FALSE(q.Splits().Delete({3, -1, 12}));
         },
         "splits/delete?id=3%2C-1%2C12", ""},
        {"team score save", [](QELClient& q) { EXPECT_EQ(q.TeamScores().Save({}), 12); }, "teamscores/save", "{"},
        {"team score delete", [](QELClient& q) { EXPECT_FALSE(q.TeamScores().Delete(4)); }, "teamscores/delete?id=4",
         ""},
        {"timing point save, new", [](QELClient& q) { EXPECT_FALSE(q.TimingPoints().Save({.Name = "Finish"}, "")); },
         "timingpoints/save?OldName=", R"({"Name":"Finish",)"},
        {"timing point renamed", [](QELClient& q) { EXPECT_FALSE(q.TimingPoints().Save({.Name = "B"}, "Start & go")); },
         "timingpoints/save?OldName=Start+%26+go", R"({"Name":"B",)"},
        {"timing point delete", [](QELClient& q) { EXPECT_FALSE(q.TimingPoints().Delete("Km 5")); },
         "timingpoints/delete?name=Km+5", ""},
        {"chip file save",
         [](QELClient& q) {
             EXPECT_FALSE(q.ChipFile().Save({{"a1", "101"}, {"B2", "x y"}}));
         },
         "chipfile/save", "a1;101\r\nB2;x y"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        tc.call(*c.client);
        EXPECT_EQ(c.Sent(), Paths{tc.text});
        EXPECT_TRUE(c.server.Requests().back().Body.starts_with(tc.body)) << c.server.Requests().back().Body;
    }
}

TEST(ClientEntities, ReadsWithoutKeeping) {
    TestClient c;
    c.server.Answer("ranks/get", {.Code = 0, .Body = R"([{"ID":1,"Name":"Overall"}])"});
    c.server.Answer("rawdatarules/get", {.Code = 0, .Body = "null"});
    c.server.Answer("results/get", {.Code = 0, .Body = R"([{"ID":1},{"ID":2}])"});
    c.server.Answer("teamscores/get", {.Code = 0, .Body = "[]"});
    c.server.Answer("timingpointrules/get", {.Code = 0, .Body = R"([{"ID":3}])"});
    c.server.Answer("timingpoints/get", {.Code = 0, .Body = R"([{"Name":"Finish","Type":1}])"});
    c.server.Answer("vouchers/get", {.Code = 0, .Body = "null"});
    c.server.Answer("exporters/get", {.Code = 0, .Body = R"([{"ID":5,"Name":"Live"}])"});

    auto ranks = c.client->Rankings().GetAll();
    ASSERT_TRUE(ranks);
    ASSERT_EQ(ranks->size(), 1u);
    EXPECT_EQ((*ranks)[0].Name, "Overall");
    auto rules = c.client->RawDataRules().GetAll();
    ASSERT_TRUE(rules);
    EXPECT_TRUE(rules->empty());
    EXPECT_EQ(c.client->Results().Get()->size(), 2u);
    EXPECT_TRUE(c.client->TeamScores().GetAll()->empty());
    EXPECT_EQ(c.client->TimingPointRules().GetAll()->size(), 1u);
    EXPECT_EQ(c.client->TimingPoints().GetAll()->at(0).Type, 1);
    auto all = c.client->Vouchers().Get("");
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->empty());  // null
    EXPECT_TRUE(c.client->Vouchers().Get("EARLY bird&co"));
    EXPECT_EQ(c.client->Exporters().Get(5)->Name, "Live");
    EXPECT_EQ(c.client->Exporters().GetAll()->size(), 1u);
    // Nothing kept: a second read asks again.
    EXPECT_TRUE(c.client->Results().Get());
    EXPECT_EQ(c.Sent(), (Paths{"ranks/get", "rawdatarules/get", "results/get", "teamscores/get", "timingpointrules/get",
                               "timingpoints/get", "vouchers/get", "vouchers/get?code=EARLY+bird%26co",
                               "exporters/get?id=5", "exporters/get?id=0", "results/get"}));
}

TEST(ClientEntities, ErrorsComeBackUnchanged) {
    TestClient c;
    // Checked before anything is sent.
    for (std::int64_t id : {0, -3}) {
        auto bad = c.client->Exporters().Get(id);
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().Text(), "invalid id");
        EXPECT_EQ(errors::No(bad.error()), 400);
    }
    EXPECT_TRUE(c.Sent().empty());
    c.server.Answer("exporters/get", {.Code = 0, .Body = "[]"});
    auto none = c.client->Exporters().Get(4);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().Text(), "exporter not found");
    EXPECT_EQ(errors::No(none.error()), 404);

    c.server.Answer("contests/get", {.Code = -404, .Body = R"({"error":"contest 9 not found"})"});
    auto missing = c.client->Contests().Get(9);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Text(), "contest 9 not found");
    EXPECT_EQ(errors::No(missing.error()), -404);
    c.server.Answer("teamscores/save", {.Code = 0, .Body = "twelve"});
    EXPECT_FALSE(c.client->TeamScores().Save({}));
    c.server.Answer("splits/save", {.Code = 0, .Body = R"({"ID":1})"});
    EXPECT_FALSE(c.client->Splits().Save({}));
    c.server.Answer("results/get", {.Code = 0, .Body = "[{"});
    EXPECT_FALSE(c.client->Results().Get());
    c.server.Answer("entryfees/delete", {.Code = -400, .Body = R"({"error":"entry fee 3 not found"})"});
    auto del = c.client->EntryFees().Delete(3);
    ASSERT_TRUE(del);
    EXPECT_EQ(del.Text(), "entry fee 3 not found");
}

TEST(ClientEntities, CachedReadsPerCounter) {
    TestClient c;
    c.Counters(3);
    c.server.Answer("entryfees/get", {.Code = 0, .Body = R"([{"ID":1,"Name":"Early"}])"});
    c.server.Answer("splits/get", {.Code = 0, .Body = "[]"});
    const auto readAll = [&] {
        auto all = c.client->Contests().Get(0);
        auto one = c.client->Contests().Get(5);
        auto fees = c.client->EntryFees().GetAll();
        auto splits = c.client->Splits().GetAll();
        EXPECT_TRUE(all && one && fees && splits);
        if (!all || !one || !fees) return;
        EXPECT_EQ((*all)->size(), 2u);
        ASSERT_EQ((*one)->size(), 1u);
        EXPECT_EQ((*one)->front().Name, "5 km");
        EXPECT_EQ((*fees)->front().Name, "Early");
    };
    c.server.Answer("contests/get", {.Code = 0, .Body = R"([{"ID":1},{"ID":5}])"});
    c.server.OnRequest([&](const clienttest::Recorded& r) {
        // One answer for the whole list, another for the one contest.
        if (r.Text() == "contests/get?id=5") {
            c.server.Answer("contests/get", {.Code = 0, .Body = R"({"ID":5,"Name":"5 km"})"});
        }
    });
    readAll();
    const Paths once{"contests/get", "contests/get?id=5", "entryfees/get", "splits/get"};
    EXPECT_EQ(c.Sent(), once);
    c.server.Answer("contests/get", {.Code = 0, .Body = R"([{"ID":1},{"ID":5}])"});
    // The same list again, shared.
    const auto first = c.client->Splits().GetAll();
    EXPECT_EQ(first->get(), c.client->Splits().GetAll()->get());
    EXPECT_TRUE(c.Sent().empty());
    // A failure keeps nothing.
    c.Counters(4);
    c.server.Answer("splits/get", {.Code = -500, .Body = R"({"error":"busy"})"});
    EXPECT_FALSE(c.client->Splits().GetAll());
    c.server.Answer("splits/get", {.Code = 0, .Body = "[]"});
    readAll();
    EXPECT_EQ(c.Sent(), (Paths{"splits/get", "contests/get", "contests/get?id=5", "entryfees/get", "splits/get"}));
}

TEST(ClientBibRanges, StaleStartOneFetchPerCounterAndCopies) {
    TestClient c;
    // At counter 0 nothing was fetched yet: the first read asks.
    c.server.Answer("bibranges/get", {.Code = 0,
                                      .Body = R"([{"ID":1,"BibStart":1,"BibEnd":99,"Contest":3},)"
                                              R"({"ID":2,"Contest":4},{"ID":3,"Contest":3}])"});
    auto contest3 = c.client->BibRanges().Get(0, 3);
    ASSERT_TRUE(contest3) << contest3.error().Text();
    ASSERT_EQ(contest3->size(), 2u);
    EXPECT_EQ((*contest3)[1].ID, 3);
    (*contest3)[0].BibEnd = 5;  // a copy: the kept range stays
    auto byID = c.client->BibRanges().Get(1, 0);
    ASSERT_EQ(byID->size(), 1u);
    EXPECT_EQ((*byID)[0].BibEnd, 99);
    EXPECT_TRUE(c.client->BibRanges().Get(2, 3)->empty());
    EXPECT_EQ(c.client->BibRanges().Get(0, 0)->size(), 3u);
    EXPECT_EQ(c.Sent(), Paths{"bibranges/get"});

    // A failed refresh returns its error and tries again at the next read.
    c.Counters(1);
    c.server.Answer("bibranges/get", {.Code = -500, .Body = R"({"error":"busy"})"});
    auto failed = c.client->BibRanges().Get(0, 0);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().Text(), "busy");
    c.server.Answer("bibranges/get", {.Code = 0, .Body = "null"});
    EXPECT_TRUE(c.client->BibRanges().Get(0, 0)->empty());
    EXPECT_TRUE(c.client->BibRanges().Get(0, 0));
    EXPECT_EQ(c.Sent(), (Paths{"bibranges/get", "bibranges/get"}));
}

TEST(ClientBibRanges, CallersAtOnceShareOneFetch) {
    TestClient c;
    c.server.Answer("bibranges/get", {.Code = 0, .Body = R"([{"ID":1,"Contest":2}])"});
    c.Counters(6);
    lib::testsupport::Gate gate;
    lib::testsupport::Threads threads;
    std::atomic<int> found{0};
    for (int i = 0; i < 8; ++i) {
        threads.Start([&](std::stop_token st) {
            gate.Wait(st);
            auto got = c.client->BibRanges().Get(0, 2);
            if (got && got->size() == 1) ++found;
        });
    }
    gate.Open();
    threads.Join();
    EXPECT_EQ(found, 8);
    EXPECT_EQ(c.Sent(), Paths{"bibranges/get"});
}

TEST(ClientChipFile, MapsModeAndRefresh) {
    TestClient c;
    c.server.Answer("settings/getsettings", {.Code = 0, .Body = R"({"ChipFileSearchTransponder":true})"});
    // Lines that are not exactly "code;identification" are skipped; a bare LF ends no line.
    c.server.Answer("chipfile/get",
                    {.Code = 0, .Body = "a1;101\r\nA1;102\r\nt1;7\r\nt2;7\r\nbad\r\nx;y;z\r\n\r\nb;1\nc;2\r\nä1;Ö"});
    auto n = c.client->ChipFile().Count();
    ASSERT_TRUE(n) << n.error().Text();
    EXPECT_EQ(*n, 5u);
    EXPECT_EQ(c.client->ChipFile().GetIdentification("a1")->value_or("-"), "102");  // the later entry wins
    EXPECT_EQ(c.client->ChipFile().GetTransponder("101")->value_or("-"), "a1");
    EXPECT_EQ(c.client->ChipFile().GetTransponder("7")->value_or("-"), "t1;t2");
    EXPECT_FALSE(c.client->ChipFile().GetIdentification("B")->has_value());
    EXPECT_EQ(c.client->ChipFile().GetIdentification("Ä1")->value_or("-"), "Ö");
    EXPECT_EQ(c.client->ChipFile().GetTransponder("ö")->value_or("-"), "ä1");
    EXPECT_FALSE(c.client->ChipFile().GetIdentification("zz")->has_value());
    EXPECT_TRUE(*c.client->ChipFile().ModeSearchTransponder());
    auto entries = c.client->ChipFile().Get();
    ASSERT_TRUE(entries);
    EXPECT_EQ((*entries)->at(1).Transponder, "A1");
    EXPECT_EQ(c.Sent(), (Paths{"settings/getsettings?name=ChipFileSearchTransponder", "chipfile/get"}));

    // A save leaves the copy; the raised counter makes the next read fetch.
    c.server.Answer("chipfile/save", {.Code = 0, .Body = ""});
    EXPECT_FALSE(c.client->ChipFile().Save({{"q", "1"}}));
    c.server.Answer("settings/getsettings", {.Code = 0, .Body = R"({"ChipFileSearchTransponder":""})"});
    c.server.Answer("chipfile/get", {.Code = 0, .Body = "q;1"});
    EXPECT_EQ(*c.client->ChipFile().Count(), 5u);
    c.Counters(2);
    EXPECT_EQ(*c.client->ChipFile().Count(), 1u);
    EXPECT_FALSE(*c.client->ChipFile().ModeSearchTransponder());
    // The old list handed out before stays as it was.
    EXPECT_EQ((*entries)->size(), 5u);

    c.Counters(3);
    c.server.Answer("chipfile/get", {.Code = -500, .Body = R"({"error":"busy"})"});
    EXPECT_FALSE(c.client->ChipFile().GetTransponder("1"));
    c.server.Answer("chipfile/get", {.Code = 0, .Body = ""});
    EXPECT_EQ(*c.client->ChipFile().Count(), 0u);
    EXPECT_EQ(c.Sent(), (Paths{"chipfile/save", "settings/getsettings?name=ChipFileSearchTransponder", "chipfile/get",
                               "settings/getsettings?name=ChipFileSearchTransponder", "chipfile/get",
                               "settings/getsettings?name=ChipFileSearchTransponder", "chipfile/get"}));
}

}  // namespace
}  // namespace lib::qelbase::qelclient
