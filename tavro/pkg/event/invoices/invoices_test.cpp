#include "tavro/pkg/event/invoices/invoices.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "eventmodel/contest.h"
#include "eventmodel/record/record.h"
#include "eventmodel/variant/variant.h"
#include "lib/helpers/files.h"
#include "lib/testsupport/testsupport.h"
#include "tavro/pkg/event/eventtest/documents.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/gen/gen.h"
#include "tavro/pkg/event/invoices/fixture_test.h"

namespace tavro::event::invoices {
namespace {

namespace variant = eventmodel::variant;
namespace record = eventmodel::record;
using eventmodel::certificate::Element;
using eventmodel::certificate::ElementType;
using eventmodel::certificate::Zone;
using eventmodel::decimal::FromInt;
using eventmodel::decimal::Val;
using fixture::err;

// Runs the command line and returns its standard output; the exit status goes to status.
std::string run(const std::string& command, int* status = nullptr) {
    std::string out;
    if (std::FILE* f = ::popen(command.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
        const int rc = ::pclose(f);
        if (status) *status = rc;
    }
    return out;
}

const std::map<std::string, std::string> kTexts = {
    {"MAIN_INV_VIEW_LABEL5", "Invoice"},
    {"MAIN_INV_VIEW_LABEL8", "Your reference:"},
    {"MAIN_INV_PAYMENTTERMS", "Terms:"},
    {"GEN_LABELS_IBAN", "IBAN"},
    {"GEN_LABELS_BIC", "BIC"},
    {"OUT_FIELD_PAGE", "Page"},
    {"MAIN_INV_NETAMOUNT", "Net amount"},
    {"MAIN_INV_INCLTAX", "incl. tax"},
    {"MAIN_INV_INVOICESUM", "Total"},
    {"MAIN_INV_PLUSTAX", "plus tax"},
    {"MAIN_INV_VIEW_HEAD2", "Item"},
    {"MAIN_INV_LABEL10", "Your club"},
    {"MAIN_INV_LABEL11", "Main street 1"},
    {"MAIN_INV_LABEL12", "Hometown"},
    {"MAIN_INV_INVOICE", "Invoice"},
    {"GEN_DATEFORMAT", "dd.mm.yyyy"},
};

struct InvoicesTest : ::testing::Test {
    eventtest::Event ev;
    TranslationPtr lang = eventtest::NewTranslation("en", kTexts);

    InvoicesTest() { fees(false); }
    Command make() { return Command(ev.Client(), nullptr, {.fonts = eventtest::SansFonts()}); }
    void fees(bool withTax) {
        std::vector<eventmodel::EntryFee> list{{.ID = 4, .Name = "Half marathon"}, {.ID = 7, .Name = "T-shirt"}};
        if (withTax) list[1].Tax = Val("0.19");
        ev.AnswerData("entryfees/get", "", {.Code = 1, .Body = record::ToJSON(list)});
        ev.Changed();
    }
    Certificate builtIn() {
        auto l = make().DefaultTemplate(lang);
        EXPECT_TRUE(l) << err(l.error());
        return l ? *l : Certificate{};
    }
};

// ---- settings ----

TEST_F(InvoicesTest, SettingsDefaultsOnlyWithoutNumberScheme) {
    ev.SetSetting("EventCountry", variant::RInt(276));
    ev.SetSetting("InvoiceIssuerName", variant::RString("Kim Organiser"));
    auto s = make().GetSettingsWithDefaults(lang);
    ASSERT_TRUE(s) << err(s.error());
    EXPECT_EQ(s->NumberScheme, "[yyyy]0001");
    const std::vector<std::string> receiver = {s->ReceiverFieldCompany, s->ReceiverFieldAddressLine1,
                                               s->ReceiverFieldCity,    s->ReceiverFieldZIP,
                                               s->ReceiverFieldState,   s->ReceiverFieldCountry};
    EXPECT_EQ(receiver, (std::vector<std::string>{"Club", "Street", "City", "ZIP", "State2", "Country"}));
    EXPECT_EQ(s->ReceiverFieldName, "");
    EXPECT_EQ(s->Issuer.Company, "Your club");
    EXPECT_EQ(s->Issuer.Name, "Kim Organiser");
    EXPECT_EQ(s->Issuer.AddressLine1, "Main street 1");
    EXPECT_EQ(s->Issuer.City, "Hometown");
    EXPECT_EQ(s->Issuer.ZIP, "12345");
    EXPECT_EQ(s->Issuer.Country, 276);

    // Any number scheme: no default at all, not even for empty fields.
    ev.SetSetting("InvoiceNumberScheme", variant::RString("R-100"));
    ev.SetSetting("InvoiceIssuerCountry", variant::RString(""));
    ev.SetSetting("InvoicePaymentTermsDueDays", variant::RString("14"));
    ev.SetSetting("InvoiceExcludedEntryFees", variant::RString("3,x,-5"));
    ev.SetSetting("InvoicePerformanceDate", variant::RString("2024-05-12"));
    ev.SetSetting("InvoiceEInvoice", variant::RString("zugferd"));
    ev.Changed();
    s = make().GetSettingsWithDefaults(lang);
    ASSERT_TRUE(s) << err(s.error());
    EXPECT_EQ(s->NumberScheme, "R-100");
    EXPECT_EQ(s->ReceiverFieldCompany, "");
    EXPECT_EQ(s->Issuer.ZIP, "");
    EXPECT_EQ(s->Issuer.Country, 0);
    EXPECT_EQ(s->PaymentTerms.DueDays, 14);
    EXPECT_EQ(s->ExcludedEntryFees, (std::vector<std::int64_t>{3, 0, -5}));
    EXPECT_EQ(s->PerformanceDate.String(), "2024-05-12");
    EXPECT_EQ(s->EInvoice, "zugferd");
}

TEST_F(InvoicesTest, SettingsReadErrorComesBack) {
    ev.AnswerData("settings/getsettings", "", {.Code = -500, .Body = R"({"error":"down"})"});
    ev.Changed();
    EXPECT_FALSE(make().GetSettingsWithDefaults(lang));
}

// ---- layouts ----

TEST_F(InvoicesTest, DefaultTemplateWithAndWithoutTax) {
    const Certificate plain = builtIn();
    ASSERT_EQ(plain.Elements->size(), 37u);
    EXPECT_EQ(plain.PageWidth, 210);
    EXPECT_EQ(plain.PageHeight, 297);
    EXPECT_EQ(plain.Version, 2);
    std::vector<std::string> zones;
    for (const Zone& z : *plain.Zones) zones.push_back(z.Type + "@" + z.Top.ToString());
    EXPECT_EQ(zones, (std::vector<std::string>{"PageHeader@0", "Head@31", "ItemHead@122", "Items@133", "Foot@143",
                                               "Empty@190", "PageFooter@280"}));
    const auto& e = *plain.Elements;
    EXPECT_EQ(e[2].Data, R"("Invoice " & [INVOICE.Number])");
    EXPECT_EQ(e[3].Data, R"(if([INVOICE.ReceiverReference]<>"";"Your reference: " & [INVOICE.ReceiverReference]))");
    EXPECT_EQ(e[31].Data, "Page {n}");
    EXPECT_EQ(e[5].Type, ElementType::kPictureField);
    EXPECT_EQ(e[5].VAlignment, 1);
    EXPECT_TRUE(e[0].FontUnderlined);
    EXPECT_EQ(e[34].Data, "incl. tax");
    EXPECT_EQ(e[36].Data, R"x("Terms: " & [INVOICE.Payment.Terms] & if([Invoice.Payment.Method]=0;" (IBAN " & )x"
                          R"x([Invoice.Payment.IBAN] & ", BIC " & [Invoice.Payment.BIC] & ")"))x");
    EXPECT_EQ(e[36].Top, FromInt(170));

    fees(true);
    const Certificate taxed = builtIn();
    ASSERT_EQ(taxed.Elements->size(), 39u);
    EXPECT_EQ((*taxed.Elements)[32].Data, "Net amount");
    EXPECT_EQ((*taxed.Elements)[34].Data, "plus tax");
    EXPECT_EQ((*taxed.Elements)[37].Data, "INVOICE.GrossAmount");
    EXPECT_EQ((*taxed.Elements)[38].Top, FromInt(175));
}

TEST_F(InvoicesTest, TemplateStoredReadAndRefused) {
    Command inv = make();
    Certificate mine = builtIn();
    mine.Name = "Mine";
    (*mine.Elements)[0].Data = "changed";
    ASSERT_FALSE(inv.TemplateSave(mine));
    auto back = inv.TemplateGet(lang);
    ASSERT_TRUE(back) << err(back.error());
    EXPECT_EQ(record::ToJSON(*back), record::ToJSON(mine));

    ev.SetSetting("InvoiceTemplate", variant::RString("{not json"));
    ev.Changed();
    back = inv.TemplateGet(lang);
    ASSERT_FALSE(back);
    EXPECT_EQ(errors::No(back.error()), 422);
}

// ---- pagination ----

// Returns "page:top" of the elements whose Data is data, in the order they were placed.
std::vector<std::string> where(const Certificate& l, std::string_view data) {
    std::vector<std::string> out;
    for (const Element& e : *l.Elements) {
        if (e.Data == data) out.push_back(std::to_string(e.Page) + ":" + e.Top.ToString());
    }
    return out;
}

TEST_F(InvoicesTest, PaginationOfTheBuiltInLayout) {
    const Certificate layout = builtIn();
    struct Case {
        std::int64_t items;
        std::int64_t pages;
        std::vector<std::string> first, last;  // position of the first and the last item
        std::vector<std::string> itemHead, foot, footers;
    };
    const Case cases[] = {
        {0, 1, {}, {}, {"1:124"}, {"1:136"}, {"Page 1"}},
        {3, 1, {"1:134"}, {"1:154"}, {"1:124"}, {"1:166"}, {"Page 1"}},
        {14, 2, {"1:134"}, {"1:264"}, {"1:124"}, {"2:34"}, {"Page 1", "Page 2"}},
        {20, 2, {"1:134"}, {"2:93"}, {"1:124", "2:33"}, {"2:105"}, {"Page 1", "Page 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.items) + " items");
        auto out = adaptCertificate(layout, c.items);
        ASSERT_TRUE(out) << err(out.error());
        EXPECT_EQ(out->PageCount(), c.pages);
        EXPECT_EQ(where(*out, "INVOICE.ITEM1.POSITION"), c.first);
        EXPECT_EQ(where(*out, "INVOICE.ITEM" + std::to_string(c.items) + ".POSITION"),
                  c.items > 0 ? c.last : std::vector<std::string>{});
        EXPECT_EQ(where(*out, "Item"), c.itemHead);
        EXPECT_EQ(where(*out, "INVOICE.Amount"), c.foot);
        std::vector<std::string> footers;
        for (const Element& e : *out->Elements) {
            if (e.Data.starts_with("Page ")) footers.push_back(e.Data);
        }
        EXPECT_EQ(footers, c.footers);
        // The head only on page 1; rows 10 mm apart.
        EXPECT_EQ(where(*out, "Invoice.Receiver"), (std::vector<std::string>{"1:55"}));
        if (c.items >= 2) {
            EXPECT_EQ(where(*out, "INVOICE.ITEM2.POSITION"), (std::vector<std::string>{"1:144"}));
        }
    }
    // Items 15 to 20 stand on page 2 under the item heading.
    auto twenty = adaptCertificate(layout, 20);
    ASSERT_TRUE(twenty);
    EXPECT_EQ(where(*twenty, "INVOICE.ITEM14.POSITION"), (std::vector<std::string>{"1:264"}));
    EXPECT_EQ(where(*twenty, "INVOICE.ITEM15.POSITION"), (std::vector<std::string>{"2:43"}));
}

TEST_F(InvoicesTest, PaginationNumbersDynamicFormats) {
    Certificate l = builtIn();
    for (Element& e : *l.Elements) {
        if (e.Data == "INVOICE.ITEM{n}.PRICE") e.DynamicFormat = "[INVOICE.ITEM{n}.Colour]";
        if (e.Data == "Page {n}") e.DynamicFormat = "{n}{n}";
    }
    auto out = adaptCertificate(l, 2);
    ASSERT_TRUE(out);
    std::vector<std::string> formats;
    for (const Element& e : *out->Elements) {
        if (!e.DynamicFormat.empty()) formats.push_back(e.DynamicFormat);
    }
    EXPECT_EQ(formats, (std::vector<std::string>{"11", "[INVOICE.ITEM1.Colour]", "[INVOICE.ITEM2.Colour]"}));
}

TEST(Pagination, LayoutWithoutZonesIsUnchanged) {
    Certificate l;
    l.PageSize = eventmodel::certificate::PageSize::kA4;
    l.Elements = std::vector<Element>{{.Type = ElementType::kText, .Data = "Page {n}", .Top = FromInt(5), .Page = 1}};
    auto out = adaptCertificate(l, 30);
    ASSERT_TRUE(out);
    EXPECT_EQ(record::ToJSON(*out), record::ToJSON(l));
}

// Zones out of Top order make bands of negative height, and the room left for the items or the foot
// can be smaller than the band on every page: that fails, not 999 pages of page headers.
TEST(Pagination, ZoneThatFitsNoPageFails) {
    const auto z = [](int top, const char* type) { return Zone{FromInt(top), 1, type}; };
    struct Case {
        const char* name;
        std::vector<Zone> zones;
        std::int64_t items;
        bool fits;
    };
    // A5 is 210 mm high.
    const Case cases[] = {
        {"in order", {z(0, "PageHeader"), z(50, "Items"), z(150, "Foot"), z(190, "PageFooter")}, 30, true},
        {"items band beyond the room",
         {z(0, "PageHeader"), z(50, "Items"), z(150, "Empty"), z(100, "PageFooter")},
         1,
         false},
        {"foot beyond the room", {z(0, "PageHeader"), z(50, "Foot"), z(100, "Empty"), z(60, "PageFooter")}, 0, false},
    };
    for (const Case& c : cases) {
        Certificate l;
        l.PageSize = eventmodel::certificate::PageSize::kA5;
        l.Zones = c.zones;
        l.Elements = std::vector<Element>{{.Type = ElementType::kText, .Data = "x", .Top = FromInt(55), .Page = 1}};
        auto out = adaptCertificate(l, c.items);
        if (c.fits) {
            ASSERT_TRUE(out) << c.name << ": " << err(out.error());
            EXPECT_EQ(out->PageCount(), 30);  // one 100 mm row a page
            continue;
        }
        ASSERT_FALSE(out) << c.name;
        EXPECT_EQ(err(out.error()), "422 invoice zone does not fit on a page") << c.name;
    }
}

// ---- the document ----

struct ShowTest : InvoicesTest {
    invoice::WithDetails details = fixture::Transfer();
    void answer() {
        details.Fields = variant::VariantMap{};
        (*details.Fields)["INVOICE.ITEM1.DESCRIPTION"] = variant::RString("Half marathon");
        (*details.Fields)["INVOICE.ITEM2.DESCRIPTION"] = variant::RString("T-shirt");
        (*details.Fields)["INVOICE.Amount"] = variant::RString("35,70");
        ev.AnswerData("invoices/details", "", {.Code = 1, .Body = record::ToJSON(details)});
        ev.Changed();
    }
    void kind(const std::string& k) {
        auto inv = std::make_shared<invoice::Invoice>(*details.Invoice);
        inv->EInvoice = k;
        details.Invoice = inv;
    }
};

TEST_F(ShowTest, PDFCarriesTheEInvoice) {
    answer();
    auto shown = make().Show(17, lang);
    ASSERT_TRUE(shown) << err(shown.error());
    EXPECT_EQ(shown->Number, "2024-0017");
    lib::testsupport::TempDir dir;
    const std::string pdf = (dir.Path() / "i.pdf").string();
    ASSERT_TRUE(lib::helpers::WriteFile(pdf, shown->PDF, 0644));
    int status = -1;
    run("pdftoppm -r 30 -png '" + pdf + "' '" + (dir.Path() / "page").string() + "'", &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / "page-1.png"));
    const std::string text = run("pdftotext '" + pdf + "' -");
    EXPECT_NE(text.find("Half marathon"), std::string::npos) << text;
    EXPECT_NE(text.find("Page 1"), std::string::npos) << text;

    const std::string list = run("pdfdetach -list '" + pdf + "'");
    EXPECT_NE(list.find("1 embedded files"), std::string::npos) << list;
    EXPECT_NE(list.find("zugferd-invoice.xml"), std::string::npos) << list;
    const std::string saved = (dir.Path() / "out.xml").string();
    run("pdfdetach -save 1 -o '" + saved + "' '" + pdf + "'", &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(lib::helpers::ReadFile(saved).value_or(""),
              lib::helpers::ReadFile("testdata/zugferd-transfer.xml").value_or("<no golden>"));

    // Asked twice: the invoice, then the layout's fields.
    EXPECT_EQ(ev.Count("invoices/details"), 2);
}

TEST_F(ShowTest, EInvoiceKinds) {
    struct Case {
        const char* kind;
        const char* wantError;  // "" for a PDF
        bool attached;
    };
    const Case cases[] = {
        {"", "", false},
        {"ZUGFeRD", "", true},
        {"XRechnung", "422 error creating e-invoice XML: Unknown e-invoice type: XRechnung", false},
    };
    for (const Case& c : cases) {
        kind(c.kind);
        answer();
        auto shown = make().Show(17, lang);
        SCOPED_TRACE(c.kind);
        ASSERT_EQ(shown ? std::string() : err(shown.error()), c.wantError);
        if (!shown) continue;
        lib::testsupport::TempDir dir;
        const std::string pdf = (dir.Path() / "i.pdf").string();
        ASSERT_TRUE(lib::helpers::WriteFile(pdf, shown->PDF, 0644));
        EXPECT_EQ(run("pdfdetach -list '" + pdf + "'").find("zugferd-invoice.xml") != std::string::npos, c.attached);
    }
}

TEST_F(ShowTest, ErrorsOfTheEInvoiceAndTheServer) {
    auto inv = std::make_shared<invoice::Invoice>(*details.Invoice);
    inv->Issuer.Country = 999;
    details.Invoice = inv;
    answer();
    auto shown = make().Show(17, lang);
    ASSERT_FALSE(shown);
    EXPECT_EQ(err(shown.error()), "422 error creating e-invoice XML: issuer country not found");

    ev.AnswerData("invoices/details", "", {.Code = -404, .Body = R"({"error":"invoice not found"})"});
    ev.Changed();
    shown = make().Show(18, lang);
    ASSERT_FALSE(shown);
}

TEST_F(InvoicesTest, ThinCommandsReachTheServer) {
    ev.AnswerData("invoices/get", "", {.Code = 1, .Body = "[]"});
    ev.AnswerData("invoices/sent", "", {.Code = 0, .Body = ""});
    Command inv = make();
    auto all = inv.Get(nullptr);
    ASSERT_TRUE(all) << err(all.error());
    EXPECT_TRUE(all->empty());
    EXPECT_FALSE(inv.Sent({3, 4}));
    EXPECT_EQ(ev.Count("invoices/get"), 1);
    EXPECT_EQ(ev.Count("invoices/sent"), 1);
}

}  // namespace
}  // namespace tavro::event::invoices
