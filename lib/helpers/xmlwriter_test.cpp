#include "lib/helpers/xmlwriter.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <string>

namespace lib::helpers {
namespace {

TEST(XMLEscape, FixedEscapes) {
    const struct {
        std::string text, want;
    } cases[] = {
        {"plain Straße", "plain Straße"},
        {"a&b<c>d", "a&amp;b&lt;c&gt;d"},
        {"\"q\" 'a'", "&#34;q&#34; &#39;a&#39;"},
        {"t\tl\nc\r", "t&#x9;l&#xA;c&#xD;"},
        {"bad\xff byte", "bad\xEF\xBF\xBD byte"},
        {"cut \xC3", "cut \xEF\xBF\xBD"},
        {std::string("nul\0x", 5), "nul\xEF\xBF\xBDx"},
        {"bell\x07", "bell\xEF\xBF\xBD"},
        {"\xEF\xBF\xBE", "\xEF\xBF\xBD"},  // U+FFFE is no XML character
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string out = "x";
        AppendXMLEscaped(out, c.text);
        EXPECT_EQ(out, "x" + c.want) << c.text;
    }
}

TEST(XMLElementName, ValidNamesStayOthersAreRepaired) {
    const struct {
        std::string text, name;
    } cases[] = {
        {"Lastname", "Lastname"},
        {"Contest.Name", "Contest.Name"},
        {"Straße_1-x", "Straße_1-x"},
        {"[Bib]", "_Bib_"},
        {"a<b", "a_b"},
        {"1st", "_1st"},
        {"-x", "_-x"},
        {"T1 & T2", "T1___T2"},
        {"ns:name", "ns_name"},
        {"", "_"},
        {"a\xff", "a_"},
    };
    for (const auto& c : cases) EXPECT_EQ(xmlElementName(c.text), c.name) << c.text;
}

TEST(XMLWriter, ListFormWithCRLF) {
    const struct {
        int rows;
        std::string want;
    } cases[] = {
        {0, "<list>\r\n</list>"},
        {2,
         "<list>\r\n<record>\r\n<A>1&amp;</A>\r\n<B></B>\r\n</record>\r\n<record>\r\n<A>1&amp;</A>\r\n<B></B>\r\n"
         "</record>\r\n</list>"},
    };
    for (const auto& c : cases) {
        std::string out;
        XMLWriter w(out);
        w.Start("list");
        for (int r = 0; r < c.rows; ++r) {
            w.Start("record");
            w.Leaf("A", "1&");
            w.Leaf("B", "");
            w.End();
        }
        w.End();
        w.End();  // nothing open: no effect
        EXPECT_EQ(out, c.want);
    }
}

TEST(XMLWriter, IndentedTreeWithAttributesParses) {
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n";
    XMLWriter w(out, {.lineEnd = "\n", .indent = "\t"});
    w.Start("rsm:Doc");
    w.Attr("xmlns:rsm", "urn:a");
    w.Attr("xmlns:ram", "urn:\"b\"");
    w.Start("ram:Date");
    w.Attr("format", "102");
    w.Text("20240328");
    w.End();
    w.Start("ram:Party");
    w.Leaf("ram:Name", "Müller & Söhne");
    w.Leaf("ram:Empty", "");
    EXPECT_EQ(w.Depth(), 2u);
    w.EndAll();
    EXPECT_EQ(w.Depth(), 0u);
    EXPECT_EQ(out,
              "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n"
              "<rsm:Doc xmlns:rsm=\"urn:a\" xmlns:ram=\"urn:&#34;b&#34;\">\n"
              "\t<ram:Date format=\"102\">20240328</ram:Date>\n"
              "\t<ram:Party>\n"
              "\t\t<ram:Name>Müller &amp; Söhne</ram:Name>\n"
              "\t\t<ram:Empty></ram:Empty>\n"
              "\t</ram:Party>\n"
              "</rsm:Doc>");
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(out.c_str()));
    EXPECT_STREQ(doc.child("rsm:Doc").attribute("xmlns:ram").value(), "urn:\"b\"");
    EXPECT_STREQ(doc.child("rsm:Doc").child("ram:Party").child_value("ram:Name"), "Müller & Söhne");
}

}  // namespace
}  // namespace lib::helpers
