#include "eventmodel/record/xml.h"

#include <gtest/gtest.h>

#include "eventmodel/record/fields.h"

namespace eventmodel::record {
namespace {

struct Line {
    std::string Text{};
    std::int64_t Size = 0;
};
const Table& JSONTable(const Line*) {
    static constexpr Field kFields[] = {F<&Line::Text>("Text", {.xml = "T"}), F<&Line::Size>("Size", {.xml = "S"})};
    static constexpr Table kTable{"Line", kFields};
    return kTable;
}

struct Sheet {
    std::string Name{};
    bool Bold = false;
    decimal::Decimal Width{};
    std::int64_t Count = 0;
    std::string JSONOnly{};
    bool Marked = false;  // no JSON form
    List<Line> Lines{};
};
const Table& JSONTable(const Sheet*) {
    static constexpr Field kFields[] = {
        F<&Sheet::Name>("SheetName", {.xml = "SheetName"}),
        F<&Sheet::Bold>("Bold", {.xml = "B"}),
        F<&Sheet::Width>("Width", {.xml = "W"}),
        F<&Sheet::Count>("Count", {.xml = "Count"}),
        F<&Sheet::JSONOnly>("JSONOnly"),
        F<&Sheet::Marked>("", {.xml = "Marked", .name = "Marked"}),
        F<&Sheet::Lines>("Lines", {.xml = "Line"}),
    };
    static constexpr Table kTable{"Sheet", kFields};
    return kTable;
}

TEST(XML, ChildElementsFillFieldsByTheirXMLNames) {
    const auto s = FromXML<Sheet>(
        "<anything><SheetName> Results </SheetName><B> True </B><W>12.5</W><Count>+7</Count>"
        "<JSONOnly>x</JSONOnly><Unknown><SheetName>no</SheetName></Unknown><Marked>1</Marked>"
        "<Line><T>a</T><S>1</S></Line><line><T>lower case is unknown</T></line><Line><T><![CDATA[<b>]]></T></Line>"
        "</anything>");
    ASSERT_TRUE(s) << s.error().Text();
    EXPECT_EQ(s->Name, " Results ") << "texts are kept as they are";
    EXPECT_TRUE(s->Bold);
    EXPECT_EQ(s->Width.ToString(), "12.5");
    EXPECT_EQ(s->Count, 7);
    EXPECT_EQ(s->JSONOnly, "") << "a field without an XML name is not read";
    EXPECT_TRUE(s->Marked);
    ASSERT_TRUE(s->Lines);
    ASSERT_EQ(s->Lines->size(), 2U);
    EXPECT_EQ((*s->Lines)[0].Text, "a");
    EXPECT_EQ((*s->Lines)[0].Size, 1);
    EXPECT_EQ((*s->Lines)[1].Text, "<b>");
}

TEST(XML, EmptyNumbersAndBooleansReadAsZero) {
    Sheet s{.Bold = true, .Count = 3};
    ASSERT_TRUE(ReadXML("<r><B></B><Count/></r>", s));
    EXPECT_FALSE(s.Bold);
    EXPECT_EQ(s.Count, 0);
}

TEST(XML, FieldsWithoutAKeyHaveNoJSONForm) {
    Sheet s{.Marked = true};
    EXPECT_EQ(ToJSON(s), R"({"SheetName":"","Bold":false,"Width":0,"Count":0,"JSONOnly":"","Lines":null})");
    ASSERT_TRUE(ReadJSON(R"({"":true,"Marked":false})", s));
    EXPECT_TRUE(s.Marked);
}

TEST(XML, BadInputFailsWithAMessage) {
    const struct {
        const char* xml;
        const char* error;
    } cases[] = {
        {"<r><B>yes</B></r>", R"(xml: Sheet.B: "yes" is not a boolean)"},
        {"<r><Count>1.5</Count></r>", R"(xml: Sheet.Count: "1.5" is not a whole number in range)"},
        {"<r><Count>99999999999999999999</Count></r>", "is not a whole number in range"},
        {"<r><W></W></r>", "xml: Sheet.W: \"\": "},
        {"<r><Line><S>x</S></Line></r>", "xml: Line.S: "},
        {"<r><B>1</B>", "xml: Sheet: Start-end tags mismatch at offset"},
        {"", "xml: Sheet: No document element found"},
    };
    for (const auto& c : cases) {
        const auto s = FromXML<Sheet>(c.xml);
        ASSERT_FALSE(s) << c.xml;
        EXPECT_NE(s.error().Text().find(c.error), std::string::npos) << c.xml << ": " << s.error().Text();
    }
}

}  // namespace
}  // namespace eventmodel::record
