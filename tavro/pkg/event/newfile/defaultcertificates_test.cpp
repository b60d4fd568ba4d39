#include "tavro/pkg/event/newfile/defaultcertificates.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "eventmodel/record/record.h"
#include "eventmodel/variant/variant.h"
#include "lib/helpers/files.h"
#include "lib/helpers/picture.h"
#include "lib/helpers/text.h"
#include "lib/testsupport/testsupport.h"
#include "tavro/pkg/event/certificates/certificates.h"
#include "tavro/pkg/event/certificatesets/certificatesets.h"
#include "tavro/pkg/event/eventtest/documents.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/pictures/pictures.h"

namespace tavro::event::newfile {
namespace {

namespace record = eventmodel::record;
using eventmodel::certificate::Certificate;
using eventmodel::certificate::Element;
using eventmodel::certificate::ElementType;
using eventmodel::certificate::PageFormat;
using eventmodel::certificate::PageSize;
using eventmodel::certificateset::CertificateSet;
using eventmodel::decimal::FromInt;
using TranslationPtr = std::shared_ptr<const tavro::translator::Translation>;

// Texts name their keys in lower case. The texts of a regional code ("de-AT") come from the file of its
// language, as for real users.
TranslationPtr certificateKeyNaming(std::string_view lang) {
    lib::testsupport::TempDir dir("translation");
    std::string file;
    for (const auto k : CertificateTranslationKeys()) {
        file += "2024-05-01 10:00:00\ttest\t" + std::string(k) + "\t~" + lib::helpers::ToLower(k) + "\r\n";
    }
    const std::string_view base = lang.substr(0, lang.find('-'));
    if (!dir.Write(std::string(base) + ".translation", file)) throw std::runtime_error("cannot write translation");
    tavro::translator::Options o;
    o.translationsDir = dir.Path().string();
    o.dataPath = dir.Path().string();
    return tavro::translator::Translator(std::move(o)).GetOrLoadTranslation(lang, false);
}

std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> names(const auto& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.Name);
    return out;
}

class Certificates_ : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const char* l : {"de", "de-AT", "en"}) langs[l] = certificateKeyNaming(l);
    }
    static void TearDownTestSuite() { langs.clear(); }
    static const tavro::translator::Translation& lang(const std::string& l) { return *langs.at(l); }
    static std::map<std::string, TranslationPtr> langs;
};
std::map<std::string, TranslationPtr> Certificates_::langs;

TEST_F(Certificates_, Golden) {
    struct Case {
        std::string file, lang;
        std::int64_t type, country;
    };
    const Case cases[] = {{"type1-de", "de", 1, 276}, {"type1-840-en", "en", 1, 840}, {"type5-de-AT", "de-AT", 5, 40}};
    for (const Case& c : cases) {
        const std::string got = record::ToJSON(DefaultCertificates(c.type, c.country, lang(c.lang))) + "\n" +
                                record::ToJSON(DefaultCertificateSets(c.type, lang(c.lang))) + "\n";
        const std::filesystem::path path = "testdata/certificates/" + c.file + ".json";
        if (std::getenv("ZV_UPDATE_GOLDEN") != nullptr) {
            std::filesystem::create_directories(path.parent_path());
            std::ofstream(path) << got;
            continue;
        }
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        EXPECT_EQ(got, readBytes(path)) << c.file;
    }
    // The receipt on its own, one element a line, so that a change shows which one.
    const auto layouts = DefaultCertificates(1, 276, lang("de"));
    std::string receipt;
    for (const Element& e : *layouts.back().Elements) receipt += record::ToJSON(e) + "\n";
    const std::filesystem::path path = "testdata/certificates/receipt-elements.json";
    if (std::getenv("ZV_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(path) << receipt;
    } else {
        EXPECT_EQ(receipt, readBytes(path));
    }
}

TEST_F(Certificates_, LayoutsByTypeLanguageAndCountry) {
    struct Case {
        std::int64_t type, country;
        std::string lang;
        std::vector<std::string> layouts;
        std::int64_t pageWidth, pageHeight;
    };
    const std::string fin = "~yvk_new_certificate", bg = "~yvk_new_certificatebackground",
                      team = "~yvk_new_certificateteam";
    const std::string rc = "~yvk_new_certificatetereceipt";
    const Case cases[] = {
        {1, 276, "de", {fin, bg, team, rc}, 210, 297},
        {3, 840, "de", {fin, bg, team, rc}, 216, 279},
        {7, 826, "en", {fin, bg, team}, 210, 297},
        {1, 276, "de-AT", {fin, bg, team}, 210, 297},  // only "de" itself gets the receipt
        {4, 840, "en", {fin, bg}, 216, 279},
        {5, 276, "de", {fin, bg, rc}, 210, 297},
        {6, 276, "en", {fin, bg}, 210, 297},
        {8, 276, "de", {fin, bg, rc}, 210, 297},
        {2, 276, "en", {fin, bg}, 210, 297},
    };
    for (const Case& c : cases) {
        const std::string at = std::to_string(c.type) + "/" + std::to_string(c.country) + "/" + c.lang;
        const auto layouts = DefaultCertificates(c.type, c.country, lang(c.lang));
        EXPECT_EQ(names(layouts), c.layouts) << at;
        for (const Certificate& l : layouts) {
            if (l.Name == rc) continue;
            EXPECT_EQ(l.PageSize, c.pageWidth == 216 ? PageSize::kLetter : PageSize::kA4) << at;
            EXPECT_EQ(l.PageWidth, c.pageWidth) << at;
            EXPECT_EQ(l.PageHeight, c.pageHeight) << at;
            EXPECT_EQ(l.PageFormat, PageFormat::kPortrait) << at;
            int fullWidth = 0;
            for (const Element& e : *l.Elements) {
                EXPECT_EQ(e.FontName, "Arial");
                EXPECT_EQ(e.Page, 1);
                EXPECT_EQ(e.Type, ElementType::kFieldText);
                if (e.Left == FromInt(0)) {
                    EXPECT_EQ(e.Width, FromInt(c.pageWidth)) << at << " " << e.Data;
                    ++fullWidth;
                }
            }
            EXPECT_EQ(fullWidth, l.Name == team ? 5 : 6) << at << " " << l.Name;
        }
    }
    // The background copy is the finisher certificate under another name.
    const auto layouts = DefaultCertificates(1, 276, lang("en"));
    EXPECT_EQ(record::ToJSON(*layouts[0].Elements), record::ToJSON(*layouts[1].Elements));
    EXPECT_EQ((*layouts[0].Elements)[3].Data, "~yvk_new_mfrank.p");
    // The place and date line: a comma only after a place, the date as the country writes it.
    for (const auto& [country, layout] : std::vector<std::pair<std::int64_t, std::string>>{
             {276, "dd.mm.yyyy"}, {840, "mm/dd/yyyy"}, {826, "dd/mm/yyyy"}, {999, "dd.mm.yyyy"}}) {
        const std::string line =
            R"(if([EVENTLOCATION]<>"";[EVENTLOCATION] & ", ") & date(")" + layout + R"(";[EVENTDATE]))";
        for (const auto& l : DefaultCertificates(1, country, lang("en"))) {
            const auto& e = *l.Elements;
            EXPECT_EQ(e[l.Name == team ? 11 : 5].Data, line) << country << " " << l.Name;
        }
    }
    EXPECT_EQ(layouts[2].Elements->size(), 12u);
}

TEST_F(Certificates_, EveryListedKeyIsUsed) {
    std::string all;
    for (std::int64_t type : {1, 5}) {
        all += record::ToJSON(DefaultCertificates(type, 276, lang("de"))) +
               record::ToJSON(DefaultCertificateSets(type, lang("de")));
    }
    for (const auto k : CertificateTranslationKeys())
        EXPECT_NE(all.find("~" + lib::helpers::ToLower(k)), std::string::npos) << k;
}

TEST_F(Certificates_, ReceiptIsAnUprightA6TurnedLandscape) {
    const auto layouts = DefaultCertificates(8, 276, lang("de"));
    const Certificate& r = layouts.back();
    EXPECT_EQ(r.PageSize, PageSize::kA6);
    EXPECT_EQ(r.PageFormat, PageFormat::kLandscape);
    EXPECT_EQ(r.PageWidth, 105);
    EXPECT_EQ(r.PageHeight, 148);
    EXPECT_EQ(r.GetWidth(), FromInt(148));
    ASSERT_EQ(r.Elements->size(), 31u);
    const auto& els = *r.Elements;
    for (std::size_t i : {0u, 27u}) {
        EXPECT_EQ(els[i].Data.size(), 239u);
        EXPECT_EQ(els[i].Data, std::string(79, '_') + "\n" + std::string(79, '_') + "\n" + std::string(79, '_'));
        EXPECT_EQ(els[i].FontColor, 0xDFDFDF);
    }
    for (std::size_t i : {10u, 14u, 15u, 25u}) EXPECT_EQ(els[i].Data, std::string(81, '_')) << i;
    for (std::size_t i : {11u, 12u, 13u, 29u}) EXPECT_EQ(els[i].Data, "|") << i;
    EXPECT_EQ(els[8].Data, "Stempel/Unterschrift des Empfängers");
    EXPECT_EQ(els[30].Data, R"("Startgeld " & [EVENTNAME])");
    EXPECT_EQ(els[30].Type, ElementType::kFieldText);
    EXPECT_EQ(els[1].Type, ElementType::kText);
}

TEST_F(Certificates_, SetsByType) {
    for (std::int64_t type : {1, 2, 3, 4, 5, 6, 7, 8}) {
        const auto sets = DefaultCertificateSets(type, lang("en"));
        const bool team = type == 1 || type == 3 || type == 7;
        ASSERT_EQ(sets.size(), team ? 6u : 5u) << type;
        EXPECT_EQ(sets[4].Name, "~yvk_new_certificatetereceipt");
        EXPECT_EQ(sets[4].Certificate, sets[4].Name);
        EXPECT_FALSE(sets[4].FilterOnlyFinishers);
        if (team) {
            EXPECT_EQ(sets[5].CertificateSetType, eventmodel::certificateset::Type::kTeam);
            EXPECT_EQ(sets[5].TeamScore, 1);
            EXPECT_EQ(sets[5].Certificate, "~yvk_new_certificateteam");
        }
    }
    const auto sets = DefaultCertificateSets(1, lang("en"));
    EXPECT_EQ(sets[2].FilterRankID, 3);
    EXPECT_EQ(sets[2].FilterRankOperator, "<=");
    EXPECT_EQ(sets[2].FilterRankCompare, 3);
    EXPECT_EQ(sets[2].Sort3, "AGEGROUP.OrderPos");
    EXPECT_EQ(sets[2].Sort4, "RANK3");
    EXPECT_EQ(sets[3].Certificate, "~yvk_new_certificatebackground");
    EXPECT_EQ(sets[3].Sort1, "BIB");
}

// The layouts and sets as the certificate features store them on a fake event server.
class SavedCertificates : public Certificates_ {
protected:
    SavedCertificates() {
        pics = std::make_shared<pictures::Command>(ev.Client(), pictures::Options{.eventID = "17"});
        certs = std::make_shared<certificates::Command>(ev.Client(), pics,
                                                        certificates::Options{.fonts = eventtest::SansFonts()});
        sets = std::make_shared<certificatesets::Command>(ev.Client(), pics, certs);
    }
    // The layout and set names in the order their settings were saved.
    std::vector<std::string> savedNames(std::string_view prefix) {
        std::vector<std::string> out;
        for (const auto& r : ev.Log()) {
            if (r.Path != "settings/savesettings") continue;
            for (const auto& item : nlohmann::json::parse(r.Body)) {
                const std::string n = item.value("Name", "");
                if (n.starts_with(prefix)) out.push_back(n.substr(prefix.size()));
            }
        }
        return out;
    }

    eventtest::Event ev;
    std::shared_ptr<pictures::Command> pics;
    std::shared_ptr<certificates::Command> certs;
    std::shared_ptr<certificatesets::Command> sets;
};

TEST_F(SavedCertificates, InOrderAndReadBack) {
    ASSERT_FALSE(defaultCertificates(*certs, 3, 840, lang("de")));
    ASSERT_FALSE(defaultCertificateSets(*sets, 3, lang("de")));
    const auto layouts = DefaultCertificates(3, 840, lang("de"));
    EXPECT_EQ(savedNames("Certificate_"), names(layouts));
    for (const Certificate& l : layouts) {
        auto back = certs->Get(l.Name);
        ASSERT_TRUE(back) << l.Name << ": " << back.error().Text();
        EXPECT_EQ(record::ToJSON(*back->Elements), record::ToJSON(*l.Elements)) << l.Name;
    }
    // Readers get the receipt's landscape page.
    auto receipt = certs->Get(layouts.back().Name);
    EXPECT_EQ(receipt->PageWidth, 148);
    EXPECT_EQ(receipt->PageHeight, 105);

    const auto want = DefaultCertificateSets(3, lang("de"));
    EXPECT_EQ(savedNames("CertificateSet_"), names(want));
    for (const CertificateSet& s : want) {
        auto back = sets->Get(s.Name);
        ASSERT_TRUE(back) << s.Name << ": " << back.error().Text();
        EXPECT_EQ(record::ToJSON(*back), record::ToJSON(s));
    }
}

TEST_F(SavedCertificates, ReceiptSetWithoutItsLayout) {
    ASSERT_FALSE(defaultCertificates(*certs, 5, 276, lang("en")));
    ASSERT_FALSE(defaultCertificateSets(*sets, 5, lang("en")));
    const std::string receipt = "~yvk_new_certificatetereceipt";
    auto set = sets->Get(receipt);
    ASSERT_TRUE(set) << set.error().Text();
    EXPECT_EQ(set->Certificate, receipt);
    EXPECT_FALSE(*certs->Exists(receipt));
    EXPECT_EQ(savedNames("CertificateSet_").size(), 5u);
}

TEST_F(SavedCertificates, MissingTextsLeaveTheLastSaved) {
    const auto none = eventtest::NewTranslation("en", {});
    ASSERT_FALSE(defaultCertificates(*certs, 1, 276, *none));
    ASSERT_FALSE(defaultCertificateSets(*sets, 1, *none));
    EXPECT_EQ(savedNames("Certificate_"), (std::vector<std::string>{"", "", ""}));
    auto layout = ev.Setting("Certificate_");
    ASSERT_TRUE(layout);
    auto kept = certificates::Unmarshal(eventmodel::variant::ToString(*layout), "");
    ASSERT_TRUE(kept) << kept.error().Text();
    EXPECT_EQ(kept->Elements->size(), 12u) << "the team certificate, saved last";
    auto set = ev.Setting("CertificateSet_");
    ASSERT_TRUE(set);
    EXPECT_NE(eventmodel::variant::ToString(*set).find("TS1.RANK"), std::string::npos) << "the team set, saved last";
}

TEST_F(SavedCertificates, FirstRefusalStops) {
    ev.AnswerData("settings/savesettings", "Certificate_~yvk_new_certificatebackground",
                  {.Code = -500, .Body = R"({"error":"disk full"})"});
    const auto err = defaultCertificates(*certs, 1, 276, lang("de"));
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.Text().starts_with("saving default certificate \"~yvk_new_certificatebackground\" failed: "))
        << err.Text();
    EXPECT_NE(err.Text().find("disk full"), std::string::npos) << err.Text();
    EXPECT_EQ(savedNames("Certificate_"),
              (std::vector<std::string>{"~yvk_new_certificate", "~yvk_new_certificatebackground"}));
    EXPECT_TRUE(*certs->Exists("~yvk_new_certificate"));
    EXPECT_FALSE(*certs->Exists("~yvk_new_certificateteam"));

    ev.AnswerData("settings/savesettings", "CertificateSet_~yvk_new_cs1to3mf",
                  {.Code = -500, .Body = R"({"error":"disk full"})"});
    const auto setErr = defaultCertificateSets(*sets, 1, lang("de"));
    ASSERT_TRUE(setErr);
    EXPECT_TRUE(setErr.Text().starts_with("saving default certificate set \"~yvk_new_cs1to3mf\" failed: "))
        << setErr.Text();
    EXPECT_EQ(savedNames("CertificateSet_"), (std::vector<std::string>{"~yvk_new_csall", "~yvk_new_cs1to3mf"}));
}

TEST_F(SavedCertificates, FinisherCertificateRendersOnLetter) {
    ASSERT_FALSE(defaultCertificates(*certs, 1, 840, lang("en")));
    // Ask once to learn the fields the layout reads, then answer them for bib 17.
    (void)certs->CreatePDF("~yvk_new_certificate", "bib", 17, langs.at("en"));
    std::string fields;
    for (const auto& r : ev.Log()) {
        if (r.Path == "data/list") fields = r.Query.at("fields");
    }
    ASSERT_FALSE(fields.empty());
    nlohmann::json row = nlohmann::json::array();
    for (const auto& f : nlohmann::json::parse(fields)) {
        const std::string name = f.get<std::string>();
        row.push_back(name == "FLNAME" ? "Erika Mustermann" : name == "EVENTNAME" ? "City Run" : "x");
    }
    ev.AnswerData("data/list", "[bib]=17", {.Code = 1, .Body = nlohmann::json::array({row}).dump()});
    auto pdf = certs->CreatePDF("~yvk_new_certificate", "bib", 17, langs.at("en"));
    ASSERT_TRUE(pdf) << pdf.error().Text();

    lib::testsupport::TempDir dir("certificate");
    ASSERT_TRUE(dir.Write("c.pdf", *pdf));
    // At 25.4 dpi a pixel is a millimetre: the page is US Letter.
    const std::string cmd = "pdftoppm -r 25.4 -png '" + dir.File("c.pdf") + "' '" + dir.File("page") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::vector<std::filesystem::path> pages;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
        if (e.path().extension() == ".png") pages.push_back(e.path());
    }
    ASSERT_EQ(pages.size(), 1u);
    auto probe = lib::helpers::ProbePicture(readBytes(pages[0]));
    ASSERT_TRUE(probe) << probe.error().Text();
    EXPECT_NEAR(double(probe->width), 216, 1);
    EXPECT_NEAR(double(probe->height), 279, 1);

    const std::string text = eventtest::PDFText(*pdf);
    EXPECT_NE(text.find("Erika Mustermann"), std::string::npos) << text;
    EXPECT_NE(text.find("City Run"), std::string::npos) << text;
}

}  // namespace
}  // namespace tavro::event::newfile
