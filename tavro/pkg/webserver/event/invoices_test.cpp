#include <gtest/gtest.h>

#include "eventmodel/record/record.h"
#include "lib/information/information.h"
#include "tavro/pkg/event/invoices/fixture_test.h"
#include "tavro/pkg/event/invoices/invoices.h"
#include "tavro/pkg/webserver/event/documents_test.h"

namespace tavro::webserver::event {
namespace {

namespace invoice = eventmodel::invoice;
namespace variant = eventmodel::variant;
using lib::testsupport::CommandOutput;

// Invoices 17 ("2024-0017") and 18 ("2025/001"), each with its e-invoice.
struct InvoiceRoutes : ::testing::Test, docstest::Docs {
    InvoiceRoutes() {
        if (!lib::information::GetCountry(276))
            (void)lib::information::LoadCountriesFromFile("../../event/invoices/testdata");
        ev.AnswerData("entryfees/get", "", {.Code = 1, .Body = "[]"});
        Answer(17, "2024-0017", "");
        Answer(18, "2025/001", "id=18");
    }
    void Answer(std::int64_t id, const std::string& number, const std::string& match) {
        auto d = tavro::event::invoices::fixture::Transfer();
        auto inv = std::make_shared<invoice::Invoice>(*d.Invoice);
        inv->ID = id;
        inv->Number = number;
        d.Invoice = inv;
        d.Fields = variant::VariantMap{};
        (*d.Fields)["INVOICE.ITEM1.DESCRIPTION"] = variant::RString("Half marathon " + std::to_string(id));
        ev.AnswerData("invoices/details", match, {.Code = 1, .Body = eventmodel::record::ToJSON(d)});
        details[id] = d;
    }
    std::map<std::int64_t, invoice::WithDetails> details;
};

TEST_F(InvoiceRoutes, OneInvoiceCarriesItsEInvoice) {
    EXPECT_EQ(Get("invoices/show").body, R"({"error":"no id given"})");
    EXPECT_EQ(Get("invoices/show?id=-3").status, 400);
    const auto a = Get("invoices/show?id=17");
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.Header("Content-Type"), "application/pdf");
    EXPECT_EQ(a.Header("Content-Disposition"), "inline;filename=\"2024-0017.pdf\"");
    const std::string pdf = File("i.pdf", a.body);
    EXPECT_TRUE(CommandOutput("pdftoppm -r 20 -png '" + pdf + "' '" + (data.Path() / "page").string() + "'"));
    const std::string xml = (data.Path() / "e.xml").string();
    ASSERT_TRUE(CommandOutput("pdfdetach -save 1 -o '" + xml + "' '" + pdf + "'"));
    std::ifstream in(xml, std::ios::binary);
    const std::string attached(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(attached, tavro::event::invoices::eInvoiceXML(details[17]).value_or("<none>"));
    EXPECT_TRUE(CommandOutput("xmllint --noout '" + xml + "'")) << "not well-formed";
}

TEST_F(InvoiceRoutes, SeveralAsOneArchiveInTheirOrder) {
    EXPECT_EQ(Get("invoices/download").body, R"({"error":"no id given"})");
    const auto a = Get("invoices/download?id=18,17,18");
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.Header("Content-Type"), "application/zip");
    EXPECT_FALSE(a.Header("Last-Modified").empty());
    EXPECT_FALSE(a.Header("ModJobID").empty());
    const std::string zip = File("invoices.zip", a.body);
    EXPECT_TRUE(CommandOutput("unzip -t '" + zip + "'")) << "unzip -t failed";
    // The number "2025/001" is one flat entry, however often it comes.
    EXPECT_EQ(CommandOutput("zipinfo -1 '" + zip + "'").value_or(""), "2025_001.pdf\n2024-0017.pdf\n2025_001.pdf\n");
    const auto text = CommandOutput("unzip -p '" + zip + "' 2024-0017.pdf | pdftotext - -");
    EXPECT_NE(text.value_or("").find("Half marathon 17"), std::string::npos);

    const auto part = Get("invoices/download?id=17", {"Range: bytes=0-3"});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, "PK\x03\x04");
    const auto since = Get("invoices/download?id=17", {"If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT"});
    EXPECT_EQ(since.status, 304);

    // One failing invoice answers only its error.
    ev.AnswerData("invoices/details", "id=19", {.Code = -404, .Body = R"({"error":"invoice not found"})"});
    const auto failed = Get("invoices/download?id=17,19");
    EXPECT_EQ(failed.status, 404);
    EXPECT_EQ(failed.Header("Content-Type"), "application/json");
}

TEST_F(InvoiceRoutes, Layout) {
    const auto builtIn = Get("invoices/template/get");
    ASSERT_EQ(builtIn.status, 200) << builtIn.body;
    EXPECT_EQ(builtIn.body, Get("invoices/template/default").body);
    auto layout = eventmodel::record::FromJSON<eventmodel::certificate::Certificate>(builtIn.body);
    ASSERT_TRUE(layout);
    layout->Name = "Ours";
    layout->PageWidth = 123;
    const auto saved = Post("invoices/template/save", eventmodel::record::ToJSON(*layout));
    EXPECT_EQ(saved.status, 200) << saved.body;
    ev.Changed();
    const auto back =
        eventmodel::record::FromJSON<eventmodel::certificate::Certificate>(Get("invoices/template/get").body);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->PageWidth, 123);
    EXPECT_EQ(Post("invoices/template/save", "[").status, 400);
}

}  // namespace
}  // namespace tavro::webserver::event
