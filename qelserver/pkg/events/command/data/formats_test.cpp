#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <string>
#include <vector>

#include "eventmodel/date/date.h"
#include "eventmodel/datelayout/datelayout.h"
#include "qelserver/pkg/events/command/data/data.h"
#include "qelserver/pkg/events/command/data/internal/formats.h"

namespace qelserver::events::command::data {
namespace {

namespace lists = eventmodel::variant::lists;

RListPtr Strs(std::vector<std::string> v) { return lists::StringList::FromValues(std::move(v)); }
RListPtr Ints(std::vector<std::int64_t> v) { return lists::IntList::FromValues(std::move(v)); }

struct Case {
    const char* name;
    std::string format;
    std::vector<RListPtr> values;
    std::vector<std::string> columns;
    int groups;
    int code;
    std::string body;
};

void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const Output out = formatOutput(c.values, c.format, c.columns, c.groups, "");
        EXPECT_EQ(out.Code, c.code) << c.name;
        EXPECT_EQ(out.Body, c.body) << c.name;
    }
}

TEST(FormatOutputTest, CSVAndSimple) {
    RunCases({
        {"csv lower case, quotes doubled, CR LF pair as blank, lone CR and LF kept",
         "csv",
         {Strs({"a\"b", "x\r\ny", "l\rm\nn"}), Ints({1, 2, 3})},
         {"A", "B"},
         0,
         kResultText,
         "\"a\"\"b\";\"1\"\r\n\"x y\";\"2\"\r\n\"l\rm\nn\";\"3\"\r\n"},
        {"csv: a quote and a pair at the ends of a cell",
         "CSV",
         {Strs({"\"x\r\n", "\r\n\"\""})},
         {"A"},
         0,
         kResultText,
         "\"\"\"x \"\r\n\" \"\"\"\"\"\r\n"},
        {"csv without columns", "CSV", {}, {}, 0, kResultText, ""},
        {"csv with columns but no rows", "CSV", {Strs({})}, {"A"}, 0, kResultText, ""},
        {"simple writes cells unchanged, no line end after the last row",
         "SIMPLE",
         {Strs({"a\"b", "x\r\ny"}), Strs({"1", "2"})},
         {"A", "B"},
         0,
         kResultText,
         "a\"b;1\r\nx\r\ny;2"},
        {"simple without columns", "simple", {}, {}, 0, kResultText, ""},
    });
}

TEST(FormatOutputTest, FixedWidthsInCharacters) {
    RunCases({
        {"every cell padded to the column width plus one blank",
         "FIXED",
         {Strs({"abcde", "ab"}), Strs({"x", "yy"})},
         {"A", "B"},
         0,
         kResultText,
         "abcde x  \r\nab    yy \r\n"},
        {"width counts code points, not bytes",
         "FIXED",
         {Strs({"äöü", "abcd"}), Strs({"1", "2"})},
         {"A", "B"},
         0,
         kResultText,
         "äöü  1 \r\nabcd 2 \r\n"},
        // FIXED measures the cell with its line break and writes it one character shorter.
        {"fixed measures before replacing",
         "FIXED",
         {Strs({"a\r\nb", "abcd"}), Strs({"1", "2"})},
         {"A", "B"},
         0,
         kResultText,
         "a b 1 \r\nabcd 2 \r\n"},
        {"fixed2 replaces first and stays aligned",
         "FIXED2",
         {Strs({"a\r\nb", "ab"}), Strs({"1", "2"})},
         {"A", "B"},
         0,
         kResultText,
         "a b 1 \r\nab  2 \r\n"},
        {"fixed without columns", "FIXED", {}, {}, 0, kResultText, ""},
    });
}

TEST(FormatOutputTest, HTMLAndXML) {
    RunCases({
        {"html escapes five characters only, keeps line breaks",
         "HTML",
         {Strs({"<a href='x'>&\"\r\n"})},
         {"A"},
         0,
         kResultText,
         "<table>\r\n<tr>\r\n<td>&lt;a href=&#39;x&#39;&gt;&amp;&#34;\r\n</td>\r\n</tr>\r\n</table>"},
        {"html without rows", "HTML", {Strs({})}, {"A"}, 0, kResultText, "<table>\r\n</table>"},
        {"html without columns", "HTML", {}, {}, 0, kResultText, "<table></table>"},
        {"xml escapes and references tab, CR and LF",
         "XML",
         {Strs({"a\"'&<>\t\r\nb"})},
         {"Name"},
         0,
         kResultXML,
         "<list>\r\n<record>\r\n<Name>a&#34;&#39;&amp;&lt;&gt;&#x9;&#xD;&#xA;b</Name>\r\n</record>\r\n</list>"},
        {"xml: characters XML cannot hold become U+FFFD",
         "XML",
         {Strs({std::string("a\x01") + "\xff" + "b\xEF\xBF\xBE"})},
         {"N"},
         0,
         kResultXML,
         "<list>\r\n<record>\r\n<N>a\xEF\xBF\xBD\xEF\xBF\xBD"
         "b\xEF\xBF\xBD</N>\r\n</record>\r\n</list>"},
        {"any other name gives xml",
         "PDF",
         {Strs({"1"})},
         {"A"},
         0,
         kResultXML,
         "<list>\r\n<record>\r\n<A>1</A>\r\n</record>\r\n</list>"},
        {"the empty name gives xml without rows", "", {Strs({})}, {"A"}, 0, kResultXML, "<list>\r\n</list>"},
        {"xml without columns", "XML", {}, {}, 0, kResultXML, "<list></list>"},
    });
}

TEST(FormatOutputTest, XMLElementNamesAreRepaired) {
    // A column text built to close the record and open elements of its own stays one element.
    const std::vector<std::string> columns{"x></record><evil>", "[Bib]+1"};
    const Output out = formatOutput({Strs({"1"}), Strs({"2"})}, "XML", columns, 0, "");
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(out.Body.c_str())) << out.Body;
    const pugi::xml_node record = doc.child("list").child("record");
    EXPECT_FALSE(doc.child("list").child("evil"));
    EXPECT_EQ(std::distance(record.begin(), record.end()), 2);
    EXPECT_STREQ(record.child("_Bib__1").text().get(), "2");
}

TEST(FormatOutputTest, JSONForms) {
    auto dates = lists::NewDateList(2);
    dates->Values() = {eventmodel::date::New(2024, 5, 1), eventmodel::date::Date()};
    RunCases({
        {"json rows of typed values",
         "json",
         {Ints({1, 2}), Strs({"a", "b\""})},
         {"A", "B"},
         0,
         kResultJSON,
         R"([[1,"a"],[2,"b\""]])"},
        {"json# encloses dates in #", "JSON#", {dates}, {"D"}, 0, kResultJSON, R"([["#2024-05-01#"],[""]])"},
        {"json without columns", "JSON", {}, {}, 0, kResultJSON, "[]"},
    });
}

TEST(FormatOutputTest, JSONObjectNestsRowsByGroups) {
    const auto people = [] {
        return std::vector<RListPtr>{Strs({"10km", "10km", "5km"}), Strs({"M", "W", "M"}), Strs({"Ann", "Bea", "Cid"})};
    };
    RunCases({
        {"two levels; inner counters go on under the second outer group",
         "JSONOBJECT",
         people(),
         {"C", "S", "N"},
         2,
         kResultJSON,
         R"({"#1_10km":{"#1_M":[["Ann"]],"#2_W":[["Bea"]]},"#2_5km":{"#3_M":[["Cid"]]}})"},
        {"one level, several rows in a group",
         "JSONOBJECT",
         people(),
         {"C", "S", "N"},
         1,
         kResultJSON,
         R"({"#1_10km":[["M","Ann"],["W","Bea"]],"#2_5km":[["M","Cid"]]})"},
        {"groups differing in case stay one, keyed as first written",
         "JSONOBJECT",
         {Strs({"Club", "CLUB", "club"}), Strs({"a", "b", "c"})},
         {"G", "N"},
         1,
         kResultJSON,
         R"({"#1_Club":[["a"],["b"],["c"]]})"},
        {"a group value met again after another starts a new group",
         "JSONOBJECT",
         {Strs({"A", "B", "A"}), Strs({"1", "2", "3"})},
         {"G", "N"},
         1,
         kResultJSON,
         R"({"#1_A":[["1"]],"#2_B":[["2"]],"#3_A":[["3"]]})"},
        {"three levels close the inner objects",
         "JSONOBJECT",
         {Strs({"a", "b"}), Strs({"x", "x"}), Strs({"p", "p"}), Strs({"1", "2"})},
         {"A", "B", "C", "D"},
         3,
         kResultJSON,
         R"({"#1_a":{"#1_x":{"#1_p":[["1"]]}},"#2_b":{"#2_x":{"#2_p":[["2"]]}}})"},
        {"no groups: an array of rows of strings",
         "JSONOBJECT",
         {Ints({1, 2}), Strs({"<", "b"})},
         {"A", "B"},
         0,
         kResultJSON,
         R"([["1","\u003c"],["2","b"]])"},
        {"as many groups as columns: empty rows",
         "JSONOBJECT",
         {Strs({"a"})},
         {"A"},
         1,
         kResultJSON,
         R"({"#1_a":[[]]})"},
        {"more groups than columns", "JSONOBJECT", people(), {"C", "S", "N"}, 4, kResultJSON, "[]"},
        {"no rows", "JSONOBJECT", {Strs({}), Strs({})}, {"A", "B"}, 1, kResultJSON, "[]"},
        {"group keys are escaped",
         "JSONOBJECT",
         {Strs({"a\"b"}), Strs({"1"})},
         {"G", "N"},
         1,
         kResultJSON,
         R"({"#1_a\"b":[["1"]]})"},
    });
}

TEST(FormatOutputTest, TextFormatsUseTheDateLayout) {
    auto dates = lists::NewDateList(1);
    dates->Values() = {eventmodel::date::New(2024, 5, 1)};
    const Output out = formatOutput({dates}, "SIMPLE", std::vector<std::string>{"D"}, 0,
                                    eventmodel::datelayout::FromUserFormat("dd.mm.yyyy"));
    EXPECT_EQ(out.Body, "01.05.2024");
}

TEST(FormatOutputTest, MissingOrShortColumnsReadAsEmpty) {
    const std::vector<std::string> columns{"A", "B"};
    EXPECT_EQ(formatOutput({Strs({"x", "y"}), nullptr}, "CSV", columns, 0, "").Body, "\"x\";\"\"\r\n\"y\";\"\"\r\n");
    EXPECT_EQ(formatOutput({Ints({1, 2}), Ints({3})}, "JSON", columns, 0, "").Body, R"([[1,3],[2,""]])");
}

TEST(ListSizeGuardTest, CountsTextTemplatesAtTheExactBoundary) {
    using internal::listSizeGuard;
    // 2 template bytes x 2^28 records are exactly 2^29 bytes and run; 3 x 178,956,971 is one byte more.
    EXPECT_FALSE(listSizeGuard(std::vector<std::string>{"#a", "[Bib]"}, 268'435'456));
    const lib::log::errors::Error over = listSizeGuard(std::vector<std::string>{"#a", "#"}, 178'956'971);
    ASSERT_TRUE(over);
    EXPECT_EQ(over.Text(), "Canceled list, would create about 512 MB of data.");
    EXPECT_EQ(lib::log::errors::No(over), 0);
    // Columns that are no text templates never count, however long.
    EXPECT_FALSE(listSizeGuard(std::vector<std::string>{std::string(1 << 20, 'x')}, 1'000'000));
    EXPECT_TRUE(listSizeGuard(std::vector<std::string>{"#x"}, SIZE_MAX));
}

}  // namespace
}  // namespace qelserver::events::command::data
