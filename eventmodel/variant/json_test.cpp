#include "eventmodel/variant/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "eventmodel/record/record.h"
#include "eventmodel/variant/variantmap.h"
#include "eventmodel/variant/variantmap_codec.h"

namespace eventmodel::variant::json_test {
namespace {

std::string Describe(const Variant& v) {
    std::string s = std::to_string(v.getType()) + ":" + v.toString();
    if (v.getType() == kTypeDateTime) s += v.asDateTime().HasZone() ? " zone" : " no zone";
    return s;
}

Variant D(int y, int m, int d) { return RDate(date::New(y, m, d)); }

TEST(ToVariantTest, TextsUntypedAndTyped) {
    struct Case {
        std::string_view in;
        bool typed;
        std::string want;  // Describe of the result
    };
    const Case cases[] = {
        {"2024-05-01", false, "7:2024-05-01"},
        {"2024-05-01 10:00:00", false, "6:2024-05-01 10:00:00 no zone"},
        {"2024-05-01T10:00:00Z", false, "6:2024-05-01T10:00:00Z zone"},
        {"2024-05-01T10:00:00+02:00", false, "6:2024-05-01T10:00:00+02:00 zone"},
        {"2024-xx-01", false, "2:2024-xx-01"},
        {"2024-05-01T10:00:00.5Z", false, "2:2024-05-01T10:00:00.5Z"},  // 22 bytes: not a known shape
        {"0001-01-01", false, "7:"},  // a zero date becomes 1899-12-30, whose text is empty
        {"01.05.2024", false, "2:01.05.2024"},
        {"#2024-05-01#", true, "7:2024-05-01"},
        {"2024-05-01", true, "2:2024-05-01"},  // no markers: a text
        {"#2024-05-01 10:00:00#", true, "6:2024-05-01 10:00:00 no zone"},
        {"#2024-05-01T10:00:00Z#", true, "6:2024-05-01T10:00:00Z zone"},
        {"#2024-xx-01#", true, "2:#2024-xx-01#"},
        {"#2024-05-01#", false, "2:#2024-05-01#"},
        {"", false, "2:"},
    };
    for (const Case& c : cases) EXPECT_EQ(Describe(TextToVariant(c.in, c.typed)), c.want) << c.in;
}

TEST(ToVariantTest, DecodedValues) {
    const auto j = nlohmann::json::parse(R"([5, 2.5, -3, true, "2024-05-01", null, [1], {"a":1}])");
    std::vector<std::string> got;
    for (const auto& e : j) got.push_back(Describe(ToVariant(e)));
    EXPECT_EQ(got, (std::vector<std::string>{"4:5", "4:2.5", "4:-3", "1:1", "7:2024-05-01", "0:", "0:", "0:"}));
    EXPECT_EQ(Describe(ToVariant2(nlohmann::json("#2024-05-01#"), true)), "7:2024-05-01");
    EXPECT_EQ(Describe(ToVariant2(std::int64_t{7}, false)), "3:7");
}

TEST(JSONFormsTest, CellAndGenericBytes) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Variant v;
        std::string toJSON, toJSONTyped, writeAsJSON, generic;
    };
    const Case cases[] = {
        {Variant(), R"("")", R"("")", R"("")", "null"},
        {RBool(true), "true", "true", "true", "true"},
        {RBool(false), "false", "false", "false", "false"},
        {RString("a<b>&c"), R"("a\u003cb\u003e\u0026c")", R"("a\u003cb\u003e\u0026c")", R"("a<b>&c")",
         R"("a\u003cb\u003e\u0026c")"},
        {RString("\b\x7f"),
         R"("\u0008)"
         "\x7f\"",
         R"("\u0008)"
         "\x7f\"",
         "\"\\b\x7f\"",
         R"("\u0008)"
         "\x7f\""},
        {RString(""), R"("")", R"("")", R"("")", R"("")"},
        {RInt(-42), "-42", "-42", "-42", "-42"},
        {RFloat(0.1 + 0.2), "0.3", "0.3", "0.3", "0.30000000000000004"},
        {RFloat(1.0 / 3), "0.33333333", "0.33333333", "0.33333333", "0.3333333333333333"},
        {RFloat(1e21), "1000000000000000000000", "1000000000000000000000", "1000000000000000000000", "1e+21"},
        {RFloat(1e-7), "0.0000001", "0.0000001", "0.0000001", "1e-7"},
        {RFloat(1e-10), "0", "0", "0", "1e-10"},
        {RFloat(5), "5", "5", "5", "5"},
        // No JSON number for these: the empty cell, in every form.
        {RFloat(inf), R"("")", R"("")", R"("")", R"("")"},
        {RFloat(-inf), R"("")", R"("")", R"("")", R"("")"},
        {RFloat(std::nan("")), R"("")", R"("")", R"("")", R"("")"},
        {RDecimal(Decimal::FromRaw(125000)), "12.5", "12.5", "12.5", "12.5"},
        {RDecimal(Decimal::FromRaw(-1)), "-0.0001", "-0.0001", "-0.0001", "-0.0001"},
        {D(2024, 5, 1), R"("2024-05-01")", R"("#2024-05-01#")", R"("2024-05-01")", R"("2024-05-01")"},
        {RDate(date::Date{}), R"("")", R"("")", R"("")", R"("")"},
        {RDateAsIs(date::ZeroDate), R"("")", R"("")", R"("")", R"("")"},
        {RDateTime(*datetime::Parse("2024-05-01 10:00:00")), R"("2024-05-01 10:00:00")", R"("#2024-05-01 10:00:00#")",
         R"("2024-05-01 10:00:00")", R"("2024-05-01 10:00:00")"},
        {RDateTime(*datetime::Parse("2024-05-01T10:00:00+02:00")), R"("2024-05-01T10:00:00+02:00")",
         R"("#2024-05-01T10:00:00+02:00#")", R"("2024-05-01T10:00:00+02:00")", R"("2024-05-01T10:00:00+02:00")"},
        {RDateTime(datetime::DateTime{}), R"("")", R"("")", R"("")", R"("")"},
    };
    for (const Case& c : cases) {
        const std::string where = Describe(c.v);
        EXPECT_EQ(ToJSON(c.v, false), c.toJSON) << where;
        EXPECT_EQ(ToJSON(c.v, true), c.toJSONTyped) << where;
        std::string out = "[";
        writeAsJSON(c.v, out, false);
        EXPECT_EQ(out, "[" + c.writeAsJSON) << where;
        EXPECT_EQ(MarshalJSON(c.v), c.generic) << where;
        // Every form is JSON that a strict reader takes.
        EXPECT_TRUE(nlohmann::json::accept(c.toJSONTyped) && nlohmann::json::accept(c.generic) &&
                    nlohmann::json::accept(out.substr(1)))
            << where;
    }
}

TEST(JSONFormsTest, TypedCellsComeBack) {
    // The typed output and the typed reading are a round trip; a midnight without zone comes back a date.
    const Variant values[] = {D(2024, 5, 1), RDateTime(*datetime::Parse("2024-05-01 10:00:00")),
                              RDateTime(*datetime::Parse("2024-05-01T10:00:00Z")), RString("2024-05-01")};
    for (const Variant& v : values) {
        const auto j = nlohmann::json::parse(ToJSON(v, true));
        EXPECT_EQ(Describe(ToVariant2(j, true)), Describe(v));
    }
    const auto midnight = nlohmann::json::parse(ToJSON(RDateTime(*datetime::Parse("2024-05-01 00:00:00")), true));
    EXPECT_EQ(Describe(ToVariant2(midnight, true)), "7:2024-05-01");
}

TEST(VariantMapTest, ReadWriteAndLookup) {
    VariantMap m;
    ASSERT_TRUE(m.UnmarshalJSON(R"({"Paid":true,"Name":"Anna","Bib":5,"Birth":"1990-05-01","X":null,)"
                                R"("L":[1,{"a":2}],"Note":"a<b"})")
                    .has_value());
    EXPECT_EQ(Describe(*m.GetItem("Bib")), "4:5");
    EXPECT_EQ(Describe(*m.GetItem("Name")), "2:Anna");
    EXPECT_EQ(Describe(*m.GetItem("Birth")), "7:1990-05-01");
    EXPECT_EQ(Describe(*m.GetItem("Paid")), "1:1");
    EXPECT_EQ(Describe(*m.GetItem("X")), "0:");
    EXPECT_EQ(Describe(*m.GetItem("L")), "0:");
    EXPECT_EQ(m.MarshalJSON(),
              R"({"Bib":5,"Birth":"1990-05-01","L":null,"Name":"Anna","Note":"a\u003cb","Paid":true,"X":null})");

    // Exact key first, then simple case folding.
    EXPECT_EQ(Describe(*m.GetItem("name")), "2:Anna");
    EXPECT_EQ(Describe(*m.GetItem("BIRTH")), "7:1990-05-01");
    EXPECT_FALSE(m.GetItem("Nam").has_value());
    m.emplace("name", RString("anna"));
    EXPECT_EQ(Describe(*m.GetItem("Name")), "2:Anna");
    EXPECT_EQ(Describe(*m.GetItem("name")), "2:anna");
    m.emplace("Größe", RInt(3));
    EXPECT_FALSE(m.GetItem("GRÖSSE").has_value());  // ß does not fold to ss
    EXPECT_EQ(Describe(*m.GetItem("GRÖßE")), "3:3");
}

TEST(VariantMapTest, KeysInByteOrderAndInvalidInputKeepsTheMap) {
    VariantMap m{{"b", RInt(1)}, {"B", RInt(2)}, {"é", RInt(3)}, {"a", Variant()}};
    EXPECT_EQ(m.MarshalJSON(), R"({"B":2,"a":null,"b":1,"é":3})");
    const std::string before = m.MarshalJSON();
    for (std::string_view bad : {"{", R"({"a":})", R"({"a":1} x)", "[1]", R"({"a":tru})", R"({"a":1e400})", ""}) {
        EXPECT_FALSE(m.UnmarshalJSON(bad).has_value()) << bad;
        EXPECT_EQ(m.MarshalJSON(), before) << bad;
    }
    ASSERT_TRUE(m.UnmarshalJSON(R"({"k":1,"k":2})").has_value());  // a repeated key: the last one holds
    EXPECT_EQ(m.MarshalJSON(), R"({"k":2})");
    ASSERT_TRUE(m.UnmarshalJSON(" null ").has_value());
    EXPECT_TRUE(m.empty());
    EXPECT_EQ(VariantMap{}.MarshalJSON(), "{}");
}

// A record with free-form values, as the records of the shared model hold them.
struct Window {
    std::string Name;
    VariantMap Details;
    Variant Value;
};

const record::Table& JSONTable(const Window*) {
    static constexpr record::Field kFields[] = {
        record::F<&Window::Name>("Name"),
        record::F<&Window::Details>("Details"),
        record::F<&Window::Value>("Value", {.omitEmpty = true}),
    };
    static constexpr record::Table kTable{"Window", kFields};
    return kTable;
}

TEST(VariantMapTest, RecordFields) {
    auto w = record::FromJSON<Window>(R"({"Name":"w","Details":{"Size":5,"Color":"red","At":"2024-05-01"}})");
    ASSERT_TRUE(w.has_value()) << w.error().Text();
    EXPECT_EQ(Describe(*w->Details.GetItem("size")), "4:5");
    EXPECT_EQ(record::ToJSON(*w), R"({"Name":"w","Details":{"At":"2024-05-01","Color":"red","Size":5}})");
    w->Value = RFloat(0.5);
    EXPECT_EQ(record::ToJSON(*w), R"({"Name":"w","Details":{"At":"2024-05-01","Color":"red","Size":5},"Value":0.5})");
    EXPECT_FALSE(record::FromJSON<Window>(R"({"Details":{"a":}})").has_value());
}

}  // namespace
}  // namespace eventmodel::variant::json_test
