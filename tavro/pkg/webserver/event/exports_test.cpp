#include "tavro/pkg/webserver/event/exports.h"

#include <gtest/gtest.h>

#include "tavro/pkg/webserver/event/transfer_test.h"

namespace tavro::webserver::event {
namespace {

const std::string kBOM = "\xEF\xBB\xBF";

const std::map<std::string, std::string> kLanguages = {
    {"de",
     "GEN_DIGITSEP\t,\nCSVSEP\t;\nGEN_FIELDS_ID\tID\nPART_2_LBLLABEL2\tErgebnis\nGEN_FIELDS_DECIMALTIME\tZeit\n"
     "GEN_FIELDS_TIMETEXT\tText\nGEN_FIELDS_TIMEINFO\tInfo\nGEN_FIELDS_BIB\tStNr\nGEN_FIELDS_LASTNAME\tNachname"},
    // English without a digit separator and without a CSV separator.
    {"en",
     "GEN_FIELDS_ID\tID\nPART_2_LBLLABEL2\tResult\nGEN_FIELDS_DECIMALTIME\tTime\nGEN_FIELDS_TIMETEXT\tText\n"
     "GEN_FIELDS_TIMEINFO\tInfo"},
};

TEST(Exports, TimesSelectorSeparatorAndDigitSeparator) {
    Transfer t(kLanguages);
    t.ev.server.Answer(
        "times/get",
        {.Code = 1, .Body = R"([{"PID":5,"Result":2,"DecimalTime":3661.5,"TimeText":"1:01:01,5","InfoText":"a;b"}])"});
    struct Case {
        std::string target;
        std::vector<std::string> headers;
        std::string sent;
        std::string body;
    } cases[] = {
        {"?pid=0&bib=17&lang=de",
         {},
         "times/get?bib=17&result=0",
         "ID;Ergebnis;Zeit;Text;Info\r\n5;2;3661,5;1:01:01,5;\"a;b\"\r\n"},
        {"?pid=5&bib=17&result=2",
         {"Accept-Language: de-CH,de"},
         "times/get?pid=5&result=2",
         "ID;Ergebnis;Zeit;Text;Info\r\n5;2;3661,5;1:01:01,5;\"a;b\"\r\n"},
        // Not exactly "de": German texts with the comma; English has no digit separator, so the point stays.
        {"?lang=de-CH&pid=x",
         {},
         "times/get?bib=0&result=0",
         "ID,Ergebnis,Zeit,Text,Info\r\n5,2,\"3661,5\",\"1:01:01,5\",a;b\r\n"},
        {"?lang=en", {}, "times/get?bib=0&result=0", "ID,Result,Time,Text,Info\r\n5,2,3661.5,\"1:01:01,5\",a;b\r\n"},
    };
    for (const auto& c : cases) {
        const auto before = t.ev.server.Paths().size();
        const auto r = t.served->Get("/_ev1/api/times/excelexport" + c.target, c.headers);
        EXPECT_EQ(r.status, 200) << c.target << r.body;
        EXPECT_EQ(r.body, kBOM + c.body) << c.target;
        EXPECT_EQ(r.Header("Content-Type"), "text/csv; charset=utf-8");
        EXPECT_EQ(r.Header("Content-Disposition"), "attachment; filename=\"Times.csv\"");
        EXPECT_EQ(r.Header("Content-Length"), "");
        EXPECT_EQ(r.Header("ModJobID"), "41");
        const auto paths = t.ev.server.Paths();
        ASSERT_EQ(paths.size(), before + 1);
        EXPECT_EQ(paths.back(), c.sent);
    }
}

TEST(Exports, RawDataColumnsCellsAndSeparatorOfTheTranslation) {
    Transfer t(kLanguages);
    t.ev.server.Answer("rawdata/export",
                       {.Code = 1, .Body = R"([[7,"A.B",12.5,null,"x\n\"y\""],[8," lead",true,0.25,""]])"});
    const auto de =
        t.served->Get("/_ev1/api/rawdata/excelexport?lang=de&fields=RD_Bib,RD_TimingPoint,X,Y,Z&filter=%5BBib%5D%3E1");
    EXPECT_EQ(de.status, 200) << de.body;
    EXPECT_EQ(de.body,
              kBOM + "RD_Bib;RD_TimingPoint;X;Y;Z\r\n7;A.B;12,5;;\"x\r\n\"\"y\"\"\"\r\n8;\" lead\";1;0,25;\r\n");
    EXPECT_EQ(de.Header("Content-Disposition"), "attachment; filename=\"RawData.csv\"");
    EXPECT_EQ(t.ev.server.Paths().back(),
              "rawdata/export?bib=0&fields=%5B%22RD_Bib%22%2C%22RD_TimingPoint%22%2C%22X%22%2C%22Y%22%2C%22Z%22%5D"
              "&filter=%5BBib%5D%3E1&rdFilter=%7B%7D&sortBy=");

    // The language's separator does not count here: English has no CSVSEP, so the comma.
    const auto en =
        t.served->Get("/_ev1/api/rawdata/excelexport?lang=en&pid=4&fields=%5B%22RD_Bib%22%2C%22B%22%5D&sortBy=RD_Time");
    EXPECT_TRUE(en.body.starts_with(kBOM + "RD_Bib,B\r\n7,A.B,12.5,,")) << en.body;
    EXPECT_TRUE(t.ev.server.Paths().back().find("&pid=4&") != std::string::npos) << t.ev.server.Paths().back();
    EXPECT_TRUE(t.ev.server.Paths().back().ends_with("&sortBy=RD_Time"));

    t.ev.server.Answer("rawdata/export", {.Code = 1, .Body = "[]"});
    const auto none = t.served->Get("/_ev1/api/rawdata/excelexport?lang=de");
    std::string head;
    for (const auto f : kRawDataExportFields) head += (head.empty() ? "" : ";") + std::string(f);
    EXPECT_EQ(none.body, kBOM + head + "\r\n");
}

TEST(Exports, FailuresBeforeAnyByte) {
    Transfer t(kLanguages);
    const auto bad = t.served->Get("/_ev1/api/rawdata/excelexport?rdFilter=%7Bnope");
    EXPECT_NE(bad.status, 200);
    EXPECT_TRUE(bad.body.starts_with("{\"error\":")) << bad.body;
    EXPECT_EQ(bad.Header("Content-Disposition"), "");
    EXPECT_TRUE(t.ev.server.Paths().empty()) << "nothing asked with a bad filter";

    t.ev.server.Answer("times/get", {.Code = -403, .Body = R"({"error":"no rights"})"});
    const auto refused = t.served->Get("/_ev1/api/times/excelexport?bib=3");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body.find(kBOM), std::string::npos);
}

TEST(Exports, HistoryByParticipantWithTranslatedFieldsAndUndefinedTimes) {
    Transfer t(std::map<std::string, std::string>{
        {"de",
         "GEN_FIELDS_BIB\tStNr\nGEN_FIELDS_ID\tID\nPART_3_LBLLABEL1\tZeit\nPART_3_LBLLABEL2\tFeld\n"
         "PART_3_LBLLABEL3\tAlt\nPART_3_LBLLABEL4\tNeu\nPART_3_LBLLABEL5\tProgramm\nPART_3_LBLLABEL6\tBenutzer\n"
         "GEN_FIELDS_LASTNAME\tNachname"}});
    t.ev.server.Answer("history/get",
                       {.Code = 1,
                        .Body = R"([[17,"2024-05-01T10:00:00+02:00","Lastname","Meyer","Mey;er","anna","desk",7,12],)"
                                R"([17,"","City","","Bern","bob","web",8,12]])"});
    t.ev.server.Answer("part/getfields", {.Code = 1, .Body = R"({"ID":12})"});
    const std::string head = "StNr;ID;Zeit;Feld;Alt;Neu;Programm;Benutzer\r\n";
    const std::string rows =
        "17;12;2024-05-01 10:00:00;Nachname;Meyer;\"Mey;er\";desk;anna\r\n"
        "17;12;0001-01-01 00:00:00;City;;Bern;web;bob\r\n";
    const auto byPID = t.served->Get("/_ev1/api/history/excelexport?pid=12&lang=de");
    EXPECT_EQ(byPID.body, kBOM + head + rows);
    EXPECT_EQ(t.ev.server.Paths().back(), "history/get?format=array&pid=12");

    // A bib is the participant's ID first; the history is never asked for everybody.
    const auto byBib = t.served->Get("/_ev1/api/history/excelexport?bib=17&lang=de");
    EXPECT_EQ(byBib.body, kBOM + head + rows);
    const auto paths = t.ev.server.Paths();
    ASSERT_GE(paths.size(), 2u);
    EXPECT_TRUE(paths[paths.size() - 2].starts_with("part/getfields?bib=17")) << paths[paths.size() - 2];
    t.ev.server.Answer("part/getfields", {.Code = 1, .Body = R"({})"});
    const auto before = t.ev.server.Paths().size();
    const auto nobody = t.served->Get("/_ev1/api/history/excelexport?lang=de&bib=99");
    EXPECT_EQ(nobody.body, kBOM + head) << "the byte-order mark and the head even without rows";
    EXPECT_EQ(t.ev.server.Paths().size(), before + 1) << "no history job for a bib nobody has";
}

TEST(WithDigitSeparator, EveryPoint) {
    EXPECT_EQ(WithDigitSeparator("1.2.3", ","), "1,2,3");
    EXPECT_EQ(WithDigitSeparator("1.5", "·."), "1·.5");
    EXPECT_EQ(WithDigitSeparator("15", ","), "15");
}

}  // namespace
}  // namespace tavro::webserver::event
