#include "tavro/pkg/event/settingspdf/settingspdf.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include "eventmodel/decimal/decimal.h"
#include "lib/helpers/timetext.h"
#include "lib/testsupport/testsupport.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/lists/lists.h"

namespace tavro::event::settingspdf {
namespace {

using eventmodel::date::New;
using eventmodel::decimal::Decimal;

std::optional<std::string> RunTool(const std::string& command) { return lib::testsupport::CommandOutput(command); }

const TranslationPtr& Lang() {
    static const TranslationPtr lang = eventtest::NewTranslation("en", {{"MAIN_7_ALL", "Always"},
                                                                        {"MAIN_7_UPTP", "Until"},
                                                                        {"MAIN_7_FROM", "From"},
                                                                        {"GEN_DIGITSEP", ","},
                                                                        {"MAIN_7_TAX2b", "incl. [x] VAT"},
                                                                        {"MAIN_7_TAX1b", "plus [x] VAT"},
                                                                        {"MAIN_GEN_ALLCONTESTS", "All contests"},
                                                                        {"MAIN_7_PDFTITLE", "Entry fees"},
                                                                        {"MAIN_7_PDFHEADC0", "Fee"},
                                                                        {"MAIN_7_PDFHEADC1", "Amount"},
                                                                        {"MAIN_7_PDFHEADC2", "Tax"},
                                                                        {"MAIN_6_PDFTITLE", "Contests"},
                                                                        {"MAIN_6_PDFHEAD1", "Day"},
                                                                        {"MAIN_6_PDFHEAD2", "Start"},
                                                                        {"MAIN_6_PDFHEAD3", "Name"},
                                                                        {"GEN_SEX_MF", "all"},
                                                                        {"GEN_DATEFORMAT", "dd.mm.yyyy"}});
    return lang;
}

TEST(SettingsPDFTexts, ClockAndDateWindows) {
    for (const auto& [seconds, want] : std::initializer_list<std::pair<Decimal, const char*>>{
             {eventmodel::decimal::FromInt(25 * 3600), "01:00:00"},
             {Decimal::FromRaw(95000), "00:00:09"},
             {Decimal::FromRaw((9 * 3600 + 30 * 60) * 10000 + 9999), "09:30:00"}}) {
        EXPECT_EQ(clockText(seconds), want);
    }
    const std::string layout = lib::helpers::GetLayoutDateFormat("dd.mm.yyyy");
    struct Case {
        eventmodel::date::Date from, to;
        const char* want;
    } cases[] = {
        {New(1900, 1, 1), New(2100, 12, 31), "Always"},
        {New(1900, 1, 1), New(2024, 12, 31), "Until 2024"},
        {New(1900, 1, 1), New(2024, 6, 30), "Until 30.06.2024"},
        {New(2024, 1, 1), New(2100, 12, 31), "From 2024"},
        {New(2024, 3, 15), New(2100, 12, 31), "From 15.03.2024"},
        {New(2024, 1, 1), New(2025, 12, 31), "2024 - 2025"},
        {New(2024, 3, 15), New(2024, 4, 1), "15.03.2024 - 01.04.2024"},
    };
    for (const Case& c : cases) EXPECT_EQ(dateWindowText(c.from, c.to, layout, Lang()), c.want) << c.want;
}

struct Printouts {
    eventtest::Event ev;
    std::shared_ptr<lists::Command> lists = std::make_shared<lists::Command>(ev.Client(), "ev1");
    Command cmd{ev.Client(), "ev1", lists};
    lib::testsupport::TempDir dir{"settingspdf"};

    // Returns the PDF's text, after checking that it renders.
    std::string Text(const std::string& pdf, const std::string& name) {
        EXPECT_TRUE(dir.Write(name + ".pdf", pdf));
        EXPECT_TRUE(RunTool("pdftoppm -r 20 -png '" + dir.File(name + ".pdf") + "' '" + dir.File(name) + "'"));
        return RunTool("pdftotext -layout '" + dir.File(name + ".pdf") + "' -").value_or("");
    }
    std::string Info(const std::string& name) {
        return RunTool("pdfinfo '" + dir.File(name + ".pdf") + "'").value_or("");
    }
};

TEST(SettingsPDF, EntryFeesByContestThenAllContests) {
    Printouts p;
    p.ev.SetSetting("EventName", eventmodel::variant::RString("City Run"));
    p.ev.SetSetting("EventCurrency", eventmodel::variant::RString("EUR"));
    p.ev.SetContests({{.ID = 2, .Name = "10 km"}, {.ID = 1, .Name = "5 km"}});
    p.ev.AnswerData(
        "entryfees/get", "",
        {.Code = 1,
         .Body = R"([{"ID":1,"Name":"Start","Contest":1,"Fee":12.5,"Tax":0.19,)"
                 R"("DateStart":"1900-01-01","DateEnd":"2100-12-31"},)"
                 R"({"ID":2,"Name":"Late","Contest":2,"Fee":1.1,"IsMultiplicator":true,"Tax":-0.07,)"
                 R"("DateStart":"2024-03-15","DateEnd":"2100-12-31"},)"
                 R"({"ID":3,"Name":"Shirt","Contest":0,"Fee":15,"DateStart":"2024-01-01","DateEnd":"2025-12-31"},)"
                 R"({"ID":4,"Name":"Gone","Contest":9,"Fee":1}])"});
    auto pdf = p.cmd.EntryFees(Lang());
    ASSERT_TRUE(pdf) << pdf.error().Text();
    const std::string text = p.Text(*pdf, "fees");
    for (const char* want :
         {"Entry fees", "Fee +Amount +Tax", "10 km", "Late +110 +plus 7% VAT +From 15.03.2024", "5 km",
          "Start +12,50 EUR +incl. 19% VAT +Always", "All contests", "Shirt +15,00 EUR +- +2024 - 2025"}) {
        EXPECT_THAT(text, ::testing::ContainsRegex(want)) << text;
    }
    EXPECT_LT(text.find("10 km"), text.find("5 km")) << "contest order";
    EXPECT_LT(text.find("5 km"), text.find("All contests"));
    EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("Gone")));
    EXPECT_THAT(p.Info("fees"), ::testing::ContainsRegex("Page size: +841.89 x 595.2")) << "landscape by default";

    // A stored list keeps its own page; the grouping and the columns are added to it.
    auto own = tavro::event::lists::NewList("__EntryFees");
    own.HeadLine2 = "Our fees";
    ASSERT_FALSE(p.lists->Save(own, nullptr));
    p.ev.Changed();
    auto stored = p.cmd.EntryFees(Lang());
    ASSERT_TRUE(stored) << stored.error().Text();
    EXPECT_THAT(p.Text(*stored, "own"), ::testing::HasSubstr("Our fees"));
    EXPECT_THAT(p.Info("own"), ::testing::ContainsRegex("Page size: +595.2.* x 841.89"));
}

TEST(SettingsPDF, ContestsWithoutDaysHaveNoDayColumn) {
    Printouts p;
    p.ev.SetContests({{.ID = 1, .Name = "Marathon", .Sex = "MF", .StartTime = Decimal::FromRaw(25 * 3600 * 10000)}});
    auto pdf = p.cmd.Contests(Lang());
    ASSERT_TRUE(pdf) << pdf.error().Text();
    std::string text = p.Text(*pdf, "c");
    EXPECT_THAT(text, ::testing::ContainsRegex("Start +Name"));
    EXPECT_THAT(text, ::testing::ContainsRegex("1 +01:00:00 +Marathon"));
    EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("Day")));

    p.ev.SetContests({{.ID = 1, .Name = "Marathon", .Day = 2}});
    p.ev.Changed();
    pdf = p.cmd.Contests(Lang());
    ASSERT_TRUE(pdf) << pdf.error().Text();
    EXPECT_THAT(p.Text(*pdf, "d"), ::testing::ContainsRegex("Day +Start +Name"));

    // Event-server errors come back, no PDF.
    p.ev.AnswerData("entryfees/get", "", {.Code = -500, .Body = R"({"error":"down"})"});
    EXPECT_FALSE(p.cmd.EntryFees(Lang()));
}

TEST(SettingsPDF, AgeGroupsGroupedByContestOnlyWhenSetAndBibRanges) {
    Printouts p;
    p.ev.SetContests({{.ID = 1, .Name = "10 km"}});
    p.ev.SetSetting("InputAgeGroupsBasedOn", eventmodel::variant::RInt(1));
    p.ev.AnswerData("agegroups/get", "",
                    {.Code = 1,
                     .Body = R"([{"ID":4,"Name":"Men 40","NameShort":"M40","Sex":"m","AgeFrom":40,"AgeTo":44,)"
                             R"("Contest":1,"AGSet":1},{"ID":5,"Name":"Open","Contest":7,"AGSet":2,"AgeTo":99}])"});
    const auto lang = eventtest::NewTranslation("en", {{"GEN_SEX_MALE", "male"}, {"MAIN_8_LABEL10", "Set"}});
    for (const bool byContest : {false, true}) {
        SCOPED_TRACE(byContest);
        p.ev.SetSetting("ContestAgeGroups", eventmodel::variant::RBool(byContest));
        p.ev.Changed();
        auto pdf = p.cmd.AgeGroups(lang);
        ASSERT_TRUE(pdf) << pdf.error().Text();
        const std::string text = p.Text(*pdf, byContest ? "ag1" : "ag0");
        EXPECT_THAT(text, ::testing::ContainsRegex("4 +Men 40 +M40 +male +40 - 44"));
        EXPECT_THAT(text, ::testing::ContainsRegex("5 +Open +0 - 99"));
        EXPECT_THAT(text, ::testing::HasSubstr("Set 1"));
        EXPECT_THAT(text, ::testing::HasSubstr("Set 2"));
        // The contest's group line only as a grouping: its ID and name in columns.
        EXPECT_EQ(text.find("10 km") != std::string::npos, byContest) << text;
    }

    p.ev.AnswerData("bibranges/get", "",
                    {.Code = 1,
                     .Body = R"([{"ID":1,"BibStart":1,"BibEnd":499,"Contest":1,"Filter":"[Age]<18","Comment":"Youth"},)"
                             R"({"ID":2,"BibStart":500,"BibEnd":999,"Contest":3}])"});
    auto ranges = p.cmd.BibRanges(lang);
    ASSERT_TRUE(ranges) << ranges.error().Text();
    const std::string text = p.Text(*ranges, "bib");
    EXPECT_THAT(text, ::testing::ContainsRegex(R"(1 - 499 +10 km +\[Age\]<18 +Youth)"));
    EXPECT_THAT(text, ::testing::ContainsRegex("500 - 999"));
}

}  // namespace
}  // namespace tavro::event::settingspdf
