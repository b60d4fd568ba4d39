#include "tavro/pkg/event/certificatesets/certificatesets.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "eventmodel/record/record.h"
#include "eventmodel/variant/variant.h"
#include "lib/helpers/files.h"
#include "lib/helpers/hash.h"
#include "lib/helpers/picture.h"
#include "lib/testsupport/testsupport.h"
#include "pdfcraft/text.h"
#include "tavro/pkg/event/certificates/certificates.h"
#include "tavro/pkg/event/eventtest/documents.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/pictures/pictures.h"

namespace tavro::event::certificatesets {
namespace {

namespace variant = eventmodel::variant;
namespace record = eventmodel::record;
using eventmodel::certificate::Certificate;
using eventmodel::certificate::Element;
using eventmodel::certificate::ElementType;
using eventmodel::certificateset::Type;

using eventtest::CodeAndText;
using eventtest::kSans;
using eventtest::PDFText;

std::optional<std::string> run(const std::string& command) { return lib::testsupport::CommandOutput(command); }

TEST(GetFilter, Table) {
    struct Case {
        const char* what;
        CertificateSet set;
        std::vector<std::int64_t> contests;
        std::string want;
        std::int64_t teamScore = -1;  // what the set holds afterwards; -1: not checked
    };
    const Case cases[] = {
        {"type 0 with rank and finishers",
         {.FilterRankID = 2, .FilterRankOperator = "<=", .FilterRankCompare = 3, .FilterOnlyFinishers = true},
         {3, 5},
         R"([Contest] IN "3,5" AND [RANK2]<=3 AND [FINISHED])"},
        {"one contest", {}, {7}, "[Contest]=7"},
        {"empty operator drops the rank clause", {.FilterRankID = 2, .FilterRankCompare = 3}, {}, ""},
        {"rank compare 0 drops it", {.FilterRankID = 2, .FilterRankOperator = "=", .FilterRankCompare = 0}, {}, ""},
        {"team score 0 becomes 1",
         {.CertificateSetType = Type::kTeam, .TeamScore = 0, .FilterOnlyFinishers = true},
         {},
         "[TS1.RANK]>0 AND [TS1.Position]=1",
         1},
        {"team members with rank",
         {.CertificateSetType = Type::kTeamMembers,
          .TeamScore = 2,
          .FilterRankID = 1,
          .FilterRankOperator = "<",
          .FilterRankCompare = 4},
         {},
         "[TS2.RANK]>0 AND [TS2.RANK]<4",
         2},
        {"unknown type: no type clause", {.CertificateSetType = Type(9), .FilterOnlyFinishers = true}, {}, ""},
        {"AYN, unshown and a bare field",
         {.FilterAYN = 3, .FilterGeneral = "Paid", .OnlyUnshownCertificates = true},
         {},
         "[AYN3] AND [CertificatePrinted]=0 AND [Paid]"},
        {"an expression in parentheses", {.FilterGeneral = "[Age]>30"}, {}, "([Age]>30)"},
        {"a bracket alone also", {.FilterGeneral = "Age]"}, {}, "(Age])"},
    };
    for (const auto& c : cases) {
        CertificateSet s = c.set;
        EXPECT_EQ(GetFilter(s, c.contests), c.want) << c.what;
        if (c.teamScore >= 0) {
            EXPECT_EQ(s.TeamScore, c.teamScore) << c.what;
        }
    }
}

TEST(GetSort, EmptyLeftOutDescendingMarked) {
    const CertificateSet s{.Sort1 = "Rank", .Sort3 = "Name", .Sort4 = "Bib", .SortDesc1 = true, .SortDesc2 = true};
    EXPECT_EQ(GetSort(s), (std::vector<std::string>{"Rank DESC", "Name", "Bib"}));
}

TEST(SelectPages, Table) {
    using V = std::vector<std::size_t>;
    struct Case {
        const char* what;
        std::size_t pages;
        const char* ranges;
        std::int64_t copies, perRecord;
        std::optional<V> want;  // none: refused with 422
    };
    const Case cases[] = {
        {"all", 3, "", 0, 1, V{0, 1, 2}},
        {"a range", 5, "2-3", 1, 2, V{1, 2}},
        {"ranges with a dash and a comma", 6, "1,4–5", -1, 1, V{0, 3, 4}},
        {"copies of the selection", 3, "", 2, 1, V{0, 1, 2, 0, 1, 2}},
        {"copies of each record", 4, "", -2, 2, V{0, 1, 0, 1, 2, 3, 2, 3}},
        {"nothing selected", 3, "7-9", 1, 1, std::nullopt},
        {"records not whole", 3, "", -2, 2, std::nullopt},
        {"too many copies", 1, "", 1001, 1, std::nullopt},
        {"too many copies per record", 1, "", -1001, 1, std::nullopt},
        {"a thousand is allowed", 1, "", 1000, 1, V(1000, 0)},
    };
    for (const auto& c : cases) {
        auto got = selectPages(c.pages, c.ranges, c.copies, c.perRecord);
        if (!c.want) {
            ASSERT_FALSE(got) << c.what;
            EXPECT_EQ(errors::No(got.error()), 422) << c.what;
        } else {
            ASSERT_TRUE(got) << c.what << ": " << got.error().Text();
            EXPECT_EQ(*got, *c.want) << c.what;
        }
    }
}

TEST(Unmarshal, DefaultsAndErrors) {
    auto json = Unmarshal(R"({"Name":"A","Sort2":"Name"})", "Stored");
    ASSERT_TRUE(json);
    EXPECT_EQ(json->Name, "A");
    EXPECT_TRUE(json->FilterOnlyFinishers);
    EXPECT_EQ(json->Sort1, "Bib");
    auto xml = Unmarshal(
        "<CertificateSet><Name>X</Name><FilterOnlyFinishers>false</FilterOnlyFinishers></CertificateSet>", "Stored");
    ASSERT_TRUE(xml) << xml.error().Text();
    EXPECT_EQ(xml->Name, "Stored");
    EXPECT_FALSE(xml->FilterOnlyFinishers);
    EXPECT_EQ(CodeAndText(ErrorOf(Unmarshal("{\"Name\":", "x"))), "400 error parsing certificate set from json");
    EXPECT_EQ(CodeAndText(ErrorOf(Unmarshal("<a><b></a>", "x"))), "400 error parsing certificate set from xml");
    EXPECT_EQ(CodeAndText(ErrorOf(Unmarshal("", "x"))), "400 empty certificate set");
}

// A PDF of pages "P1" .. "Pn", each 100 x 50 mm.
std::string sourcePDF(int n) {
    pdfcraft::Builder b;
    b.Info.Keywords = "scan,2026";
    auto font = b.NewCompositeFont(lib::helpers::ReadFile(kSans).value());
    for (int i = 1; i <= n; ++i) {
        b.NewPage({pdfcraft::Length{100, pdfcraft::kMillimeter}, pdfcraft::Length{50, pdfcraft::kMillimeter}});
        auto t = std::make_shared<pdfcraft::TextBoxElement>();
        t->Text = "P" + std::to_string(i);
        t->Font = *font;
        t->FontSize = 20;
        t->Left = {40, pdfcraft::kMillimeter};
        t->Top = {20, pdfcraft::kMillimeter};
        t->Width = {30, pdfcraft::kMillimeter};
        b.AddElement(t);
    }
    return b.Build().value();
}

class Sets : public ::testing::Test {
protected:
    Sets() {
        pics = std::make_shared<pictures::Command>(ev.Client(), pictures::Options{.eventID = "17"});
        certs = std::make_shared<certificates::Command>(ev.Client(), pics,
                                                        certificates::Options{.fonts = eventtest::SansFonts({"Sans"})});
        Certificate l;
        l.Name = "Finisher";
        l.PageSize = eventmodel::certificate::PageSize::kUserDefined;
        l.PageWidth = 50;
        l.PageHeight = 30;
        l.Elements = std::vector<Element>{{.Type = ElementType::kFieldText,
                                           .Data = "Lastname",
                                           .Left = eventmodel::decimal::FromInt(2),
                                           .Top = eventmodel::decimal::FromInt(2),
                                           .Width = eventmodel::decimal::FromInt(40),
                                           .Height = eventmodel::decimal::FromInt(10),
                                           .FontName = "Sans",
                                           .FontSize = 12,
                                           .Page = 1},
                                          {.Type = ElementType::kSetLetter,
                                           .Left = eventmodel::decimal::FromInt(2),
                                           .Top = eventmodel::decimal::FromInt(15),
                                           .Width = eventmodel::decimal::FromInt(40),
                                           .Height = eventmodel::decimal::FromInt(10),
                                           .FontName = "Sans",
                                           .FontSize = 12,
                                           .Page = 1}};
        ev.SetSetting("Certificate_Finisher", variant::RString(record::ToJSON(l)));
        ev.SetSetting("OUT_CSOrder", variant::RString("Other\nFinishers"));
        ev.SetSetting("CertificateSet_Other", variant::RString(R"({"Name":"Other"})"));
        ev.SetSetting("CertificateSet_Finishers",
                      variant::RString(R"({"Name":"Finishers","CertificateName":"Finisher"})"));
        ev.AnswerData("part/savevaluearray", "", {.Code = 1, .Body = ""});
    }
    // A set printed from the uploaded file: the file is the event picture "Scan.pdf", its layout
    // "Scan.pdf/" has pages pages, cuts left 10 and right 0 and the given copies.
    void scanSet(int filePages, std::int64_t layoutPages, std::int64_t copies = 0) {
        ev.SetSetting("ListPictures_Scan.pdf", variant::RString(lib::helpers::EncodeBase64(sourcePDF(filePages))));
        ev.SetSetting("PictureModID_Scan.pdf", variant::RInt(++uploads));  // a new file, a new change number
        Certificate l;
        l.Name = "Scan.pdf/";
        l.CutLeft = 10;
        l.Copies = copies;
        l.Elements = std::vector<Element>{};
        for (std::int64_t p = 1; p <= layoutPages; ++p) l.Elements->push_back({.Type = ElementType::kText, .Page = p});
        ev.SetSetting("Certificate_Scan.pdf/", variant::RString(record::ToJSON(l)));
        ev.Changed();
    }
    Command make() { return Command(ev.Client(), pics, certs); }
    std::vector<eventtest::Request> requests(std::string_view path) {
        std::vector<eventtest::Request> out;
        for (auto& r : ev.Log()) {
            if (r.Path == path) out.push_back(r);
        }
        return out;
    }

    eventtest::Event ev;
    std::shared_ptr<pictures::Command> pics;
    std::shared_ptr<certificates::Command> certs;
    int uploads = 0;
};

TEST_F(Sets, NamedObjects) {
    Command c = make();
    EXPECT_EQ(*c.Names(), (std::vector<std::string>{"Other", "Finishers"}));
    auto fresh = c.New("Fresh");
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->FilterOnlyFinishers);
    EXPECT_EQ(fresh->Sort1, "Bib");
    EXPECT_EQ(CodeAndText(ErrorOf(c.Get("None"))), "404 certificate set None not found");
    ev.AnswerData("settings/savesettings", "Moved", {.Code = -500, .Body = R"({"error":"disk full"})"});
    EXPECT_TRUE(c.Rename("Other", "Moved"));
    EXPECT_TRUE(c.Get("Other"));
}

TEST_F(Sets, CreateMarksExactlyThePrinted) {
    Command c = make();
    auto set = c.Get("Finishers");
    ASSERT_TRUE(set);
    set->OnlyUnshownCertificates = true;
    ev.AnswerData("data/list", "CertificatePrinted", {.Code = 1, .Body = R"([["1","3","Muster"],["2","5","Okafor"]])"});
    auto pdf = c.Create(*set, {4}, "[Age]>30", false, false, nullptr);
    ASSERT_TRUE(pdf) << pdf.error().Text();
    const auto lists = requests("data/list");
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].Query.at("filter"), "([Contest]=4 AND [FINISHED] AND [CertificatePrinted]=0) AND ([Age]>30)");
    EXPECT_EQ(lists[0].Query.at("sort"), R"(["Bib"])");
    // Marked by the IDs printed, with history, and nobody else by a second filter.
    const auto marks = requests("part/savevaluearray");
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].Query.at("nohistory"), "0");
    const auto items = record::ListFromJSON<eventmodel::SaveValueArrayItem>(marks[0].Body);
    ASSERT_TRUE(items) << marks[0].Body;
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ((*items)[0].PID, 3);
    EXPECT_EQ((*items)[1].PID, 5);
    EXPECT_EQ((*items)[0].FieldName, "CertificatePrinted");
    EXPECT_TRUE((*items)[0].Value.toBool());
    EXPECT_EQ(requests("part/datamanipulation").size(), 0u);

    // The set number is the set's place in the order: "Finishers" is second.
    const std::string text = PDFText(*pdf);
    EXPECT_NE(text.find("Okafor"), std::string::npos) << text;
    EXPECT_NE(text.find("[B-2]"), std::string::npos) << text;

    // Not updated on request; nobody printed, nobody marked; a failed marking is the answer.
    ASSERT_TRUE(c.Create(*set, {}, "", false, true, nullptr));
    ev.AnswerData("data/list", "", {.Code = 1, .Body = "[]"});
    ASSERT_TRUE(c.Create(*set, {}, "", false, false, nullptr));
    EXPECT_EQ(requests("part/savevaluearray").size(), 1u);
    ev.AnswerData("data/list", "", {.Code = 1, .Body = R"([["1","3","Muster"]])"});
    ev.AnswerData("part/savevaluearray", "", {.Code = -500, .Body = R"({"error":"locked"})"});
    EXPECT_FALSE(c.Create(*set, {}, "", false, false, nullptr));
}

TEST_F(Sets, ExtraFilterAloneWithoutParentheses) {
    Command c = make();
    CertificateSet set{.Name = "Finishers", .Certificate = "Finisher"};
    ev.AnswerData("data/list", "", {.Code = 1, .Body = "[]"});
    ASSERT_TRUE(c.Create(set, {}, "[Bib]<10", false, true, nullptr));
    EXPECT_EQ(requests("data/list").at(0).Query.at("filter"), "[Bib]<10");
}

TEST_F(Sets, CountOfPDFFilesAndParticipants) {
    Command c = make();
    const struct Case {
        int filePages;
        std::int64_t layoutPages;
        std::int64_t want;
    } cases[] = {{5, 2, 2}, {1, 2, 1}, {4, 1, 4}};
    for (const auto& cs : cases) {
        scanSet(cs.filePages, cs.layoutPages);
        // Counting recognises the file in any letter case.
        auto n = c.Count({.Name = "Scan.pdf/", .Certificate = "Scan.PDF/"}, {});
        ASSERT_TRUE(n) << n.error().Text();
        EXPECT_EQ(*n, cs.want) << cs.filePages;
        n = c.Count({.Name = "Scan.pdf/", .Certificate = "Scan.pdf/"}, {});
        ASSERT_TRUE(n) << n.error().Text();
        EXPECT_EQ(*n, cs.want) << cs.filePages;
    }
    ev.AnswerData("data/count", "", {.Code = 1, .Body = "42"});
    auto n = c.Count({.Certificate = "Finisher", .FilterOnlyFinishers = true}, {2});
    ASSERT_TRUE(n) << n.error().Text();
    EXPECT_EQ(*n, 42);
    EXPECT_EQ(requests("data/count").at(0).Query.at("filter"), "[Contest]=2 AND [FINISHED]");
    // Printing takes the exact case only: "Scan.PDF/" prints as a layout, from a data request.
    ev.AnswerData("data/list", "", {.Code = 1, .Body = "[]"});
    ASSERT_TRUE(c.Create({.Name = "Scan.pdf/", .Certificate = "Scan.PDF/"}, {}, "", false, true, nullptr));
    EXPECT_EQ(requests("data/list").size(), 1u);
}

// The grey of the left and right edge of each page, at 10 dpi.
std::vector<std::pair<int, int>> edges(const std::string& pdf) {
    lib::testsupport::TempDir dir;
    const std::string file = (dir.Path() / "s.pdf").string();
    std::ofstream(file, std::ios::binary) << pdf;
    std::vector<std::pair<int, int>> out;
    if (!run("pdftoppm -r 20 -gray -png '" + file + "' '" + (dir.Path() / "p").string() + "'")) return out;
    for (int page = 1;; ++page) {
        auto png = lib::helpers::ReadFile((dir.Path() / ("p-" + std::to_string(page) + ".png")).string());
        if (!png) break;
        auto pic = lib::helpers::DecodePicture(*png, 1'000'000);
        if (!pic) break;
        const auto px = [&](int x, int y) {
            const std::size_t bpp = pic->kind == lib::helpers::RawPicture::kGray ? 1 : 4;
            return int(static_cast<unsigned char>(
                pic->pixels[(std::size_t(y) * std::size_t(pic->width) + std::size_t(x)) * bpp]));
        };
        out.emplace_back(px(2, pic->height / 2), px(pic->width - 3, pic->height / 2));
    }
    return out;
}

TEST_F(Sets, PagesOfAnUploadedPDF) {
    Command c = make();
    scanSet(4, 2);
    CertificateSet set{.Name = "Scan.pdf/", .Certificate = "Scan.pdf/", .FilterGeneral = "2-3"};
    auto pdf = c.Create(set, {}, "", false, false, nullptr);
    ASSERT_TRUE(pdf) << pdf.error().Text();
    const std::string text = PDFText(*pdf);
    EXPECT_NE(text.find("P2"), std::string::npos) << text;
    EXPECT_NE(text.find("P3"), std::string::npos);
    EXPECT_EQ(text.find("P1"), std::string::npos);
    EXPECT_EQ(text.find("P4"), std::string::npos);
    EXPECT_NE(pdf->find("scan,2026"), std::string::npos);  // the source's keywords
    // Layout page 1 (source page 2) has the cut band on the left; the mirrored layout page 2 on the right.
    const auto grey = edges(*pdf);
    ASSERT_EQ(grey.size(), 2u);
    EXPECT_LT(grey[0].first, 230);
    EXPECT_GT(grey[0].second, 250);
    EXPECT_GT(grey[1].first, 250);
    EXPECT_LT(grey[1].second, 230);
    EXPECT_EQ(requests("part/savevaluearray").size(), 0u);  // nobody marked

    // For a new print the pages alone.
    auto plain = c.Create(set, {}, "", true, false, nullptr);
    ASSERT_TRUE(plain);
    for (const auto& [left, right] : edges(*plain)) {
        EXPECT_GT(left, 250);
        EXPECT_GT(right, 250);
    }

    // Copies of each record.
    scanSet(4, 2, -2);
    auto copies = c.Create({.Name = "Scan.pdf/", .Certificate = "Scan.pdf/"}, {}, "", true, false, nullptr);
    ASSERT_TRUE(copies) << copies.error().Text();
    EXPECT_EQ(edges(*copies).size(), 8u);
}

TEST_F(Sets, PDFSelectionsRefused) {
    Command c = make();
    scanSet(3, 2, -2);
    EXPECT_EQ(
        errors::No(ErrorOf(c.Create({.Name = "Scan.pdf/", .Certificate = "Scan.pdf/"}, {}, "", false, false, nullptr))),
        422);
    scanSet(3, 1);
    EXPECT_EQ(errors::No(ErrorOf(c.Create({.Name = "Scan.pdf/", .Certificate = "Scan.pdf/", .FilterGeneral = "8"}, {},
                                          "", false, false, nullptr))),
              422);
    scanSet(1, 1, 1001);
    EXPECT_EQ(
        errors::No(ErrorOf(c.Create({.Name = "Scan.pdf/", .Certificate = "Scan.pdf/"}, {}, "", false, false, nullptr))),
        422);
}

}  // namespace
}  // namespace tavro::event::certificatesets
