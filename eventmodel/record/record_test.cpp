#include "eventmodel/record/record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "eventmodel/record/fields.h"
#include "eventmodel/record/reader.h"

namespace eventmodel::record {
namespace {

struct Inner {
    double Lat = 0;
    std::string Flag;
};
const Table& JSONTable(const Inner*) {
    static constexpr Field kFields[] = {F<&Inner::Lat>("Lat"), F<&Inner::Flag>("Flag")};
    static constexpr Table kTable{"Inner", kFields};
    return kTable;
}

enum class Kind : std::int64_t { kText = 0, kTime = 11 };

struct Sample {
    std::int64_t ID = 0;
    std::string Name;
    bool On = false;
    std::uint8_t Loop = 0;
    Kind FieldType = Kind::kText;
    Inner Pos;
    List<std::int64_t> Items;
    Bytes Loops;
    Timestamp Seen;
    RawJSON Any;
    std::optional<std::map<std::string, RawJSON>> Extra;
    std::int32_t Small = 0;
};
const Table& JSONTable(const Sample*) {
    static constexpr Field kFields[] = {
        F<&Sample::ID>("ID"),
        F<&Sample::Name>("Name"),
        F<&Sample::On>("On", {.omitEmpty = true}),
        F<&Sample::Loop>("Loop"),
        F<&Sample::FieldType>("Type"),
        F<&Sample::Pos>("Pos"),
        F<&Sample::Items>("Items"),
        F<&Sample::Loops>("Loops", {.omitEmpty = true}),
        F<&Sample::Seen>("Seen"),
        F<&Sample::Any>("Any", {.omitEmpty = true}),
        F<&Sample::Extra>("Extra", {.omitEmpty = true}),
        F<&Sample::Small>("Small"),
    };
    static constexpr Table kTable{"Sample", kFields};
    return kTable;
}

struct Derived : Sample {
    std::int64_t Bib = 0;
};
const Table& JSONTable(const Derived*) {
    static constexpr Field kFields[] = {Embed<Derived, Sample>(), F<&Derived::Bib>("Bib")};
    static constexpr Table kTable{"Derived", kFields};
    return kTable;
}

constexpr std::string_view kZeroSample =
    R"({"ID":0,"Name":"","Loop":0,"Type":0,"Pos":{"Lat":0,"Flag":""},"Items":null,)"
    R"("Seen":"0001-01-01T00:00:00Z","Small":0})";

TEST(Codec, ZeroRecordWritesEveryKeyButOmitEmptyOnesAndNullForAbsentLists) { EXPECT_EQ(ToJSON(Sample{}), kZeroSample); }

TEST(Codec, FullRecordRoundTripsByteForByte) {
    const std::string golden =
        R"({"ID":-42,"Name":"a\u003cb\u0026\"c\"\\\n\u0001é","On":true,"Loop":255,"Type":11,)"
        R"("Pos":{"Lat":47.0625,"Flag":"G"},"Items":[],"Loops":"AQI=","Seen":"2024-05-01T10:20:30.5+02:00",)"
        R"("Any":{"x": [1, 2.50]},"Extra":{"A":1,"B":"x"},"Small":-7})";
    auto s = FromJSON<Sample>(golden);
    ASSERT_TRUE(s) << s.error().Text();
    EXPECT_EQ(s->Name, "a<b&\"c\"\\\n\x01\xC3\xA9");
    EXPECT_EQ(s->FieldType, Kind::kTime);
    ASSERT_TRUE(s->Items);
    EXPECT_TRUE(s->Items->empty());
    EXPECT_EQ(*s->Loops, (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(s->Seen.nanos, 500000000);
    EXPECT_EQ(s->Seen.offsetSeconds, 7200);
    EXPECT_EQ(s->Any.text, R"({"x": [1, 2.50]})");
    EXPECT_EQ(ToJSON(*s), golden);
}

TEST(Codec, ReaderMatchesKeysExactlyFirstThenWithoutCase) {
    // "name" matches Name only when no key matches exactly; an exact key always wins.
    auto s = FromJSON<Sample>(R"({"nAmE":"fold","id":5,"TYPE":3,"unknown":{"deep":[1,{"x":null}]},"pos":{"lat":1.5}})");
    ASSERT_TRUE(s) << s.error().Text();
    EXPECT_EQ(s->Name, "fold");
    EXPECT_EQ(s->ID, 5);
    EXPECT_EQ(s->FieldType, Kind{3});
    EXPECT_EQ(s->Pos.Lat, 1.5);
    // A key "FieldType" is no field of Sample: its JSON key is "Type".
    auto t = FromJSON<Sample>(R"({"FieldType":4})");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->FieldType, Kind::kText);
}

TEST(Codec, NullLeavesFieldsAndMakesListsAbsent) {
    Sample s;
    s.ID = 9;
    s.Name = "keep";
    s.Items = std::vector<std::int64_t>{1};
    s.Loops = std::vector<std::uint8_t>{3};
    ASSERT_TRUE(ReadJSON(R"({"ID":null,"Name":null,"Pos":null,"Items":null,"Loops":null,"Seen":null,"Any":null})", s));
    EXPECT_EQ(s.ID, 9);
    EXPECT_EQ(s.Name, "keep");
    EXPECT_FALSE(s.Items);
    EXPECT_FALSE(s.Loops);
    EXPECT_TRUE(s.Any.IsEmpty());
    EXPECT_TRUE(ReadJSON("null", s));
    EXPECT_EQ(s.ID, 9);
}

TEST(Codec, BytesReadFromBase64OrFromAnArrayOfNumbers) {
    for (std::string_view in : {R"({"Loops":"AQI="})", R"({"Loops":[1,2]})"}) {
        auto s = FromJSON<Sample>(in);
        ASSERT_TRUE(s) << in;
        EXPECT_EQ(*s->Loops, (std::vector<std::uint8_t>{1, 2})) << in;
    }
    const std::pair<std::vector<std::uint8_t>, std::string_view> cases[] = {
        {{}, R"("")"}, {{0xFF}, R"("/w==")"}, {{1, 2, 3}, R"("AQID")"}, {{1, 2, 3, 4}, R"("AQIDBA==")"}};
    for (const auto& [bytes, text] : cases) {
        std::string out;
        AppendBase64(out, bytes);
        EXPECT_EQ(out, text);
        auto s = FromJSON<Sample>(std::string(R"({"Loops":)") + std::string(text) + "}");
        ASSERT_TRUE(s) << text;
        EXPECT_EQ(*s->Loops, bytes);
    }
    EXPECT_FALSE(FromJSON<Sample>(R"({"Loops":"AQI"})"));
    EXPECT_FALSE(FromJSON<Sample>(R"({"Loops":"A*I="})"));
    EXPECT_FALSE(FromJSON<Sample>(R"({"Loops":[256]})"));
}

TEST(Codec, EmbeddedRecordKeysComeInPlaceAndAreFoundOnRead) {
    Derived d;
    d.ID = 3;
    d.Bib = 17;
    const std::string json = ToJSON(d);
    EXPECT_EQ(json, std::string(kZeroSample.substr(0, kZeroSample.size() - 1)).replace(6, 1, "3") + R"(,"Bib":17})");
    auto back = FromJSON<Derived>(R"({"bib":18,"id":4,"Pos":{"Flag":"x"}})");
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ(back->Bib, 18);
    EXPECT_EQ(back->ID, 4);
    EXPECT_EQ(back->Pos.Flag, "x");
}

TEST(Codec, ReadErrorsNameTheFieldAndKind) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"ID":"5"})", "cannot read string into Sample.ID"},
        {R"({"ID":1.5})", "Sample.ID: number 1.5 does not fit"},
        {R"({"ID":1e2})", "Sample.ID"},
        {R"({"ID":9223372036854775808})", "Sample.ID"},
        {R"({"Loop":-1})", "Sample.Loop"},
        {R"({"Small":2147483648})", "Sample.Small"},
        {R"({"On":1})", "cannot read number into Sample.On"},
        {R"({"Pos":{"Lat":"x"}})", "cannot read string into Inner.Lat"},
        {R"({"Pos":[1]})", "cannot read array into Sample.Pos (wants object)"},
        {R"({"Items":{}})", "cannot read object into Sample.Items"},
        {R"({"Seen":"2024-02-30T00:00:00Z"})", "Sample.Seen: time stamp"},
        {R"([])", "cannot read array into Sample"},
        {R"({"ID":1,})", "invalid character '}'"},
        {R"({"ID":1} x)", "after the top-level value"},
        {R"({"ID":01})", "invalid character '1'"},
        {R"({"Name":"a)", "unexpected end of input"},
        {R"({"Name":"a	b"})", "invalid character byte 0x09"},
        {R"({"Name":"\x"})", "a valid escape"},
        {R"({"X":[1,]})", "invalid character ']'"},
        {R"({"X":tru})", "invalid character 't'"},
        {R"({"ID":nul})", "invalid character 'n'"},
        {R"({"On":fals})", "invalid character 'f'"},
        {"", "unexpected end of input"},
    };
    for (const auto& [in, want] : cases) {
        auto s = FromJSON<Sample>(in);
        ASSERT_FALSE(s) << in;
        EXPECT_NE(s.error().Text().find(want), std::string::npos) << in << " -> " << s.error().Text();
    }
}

TEST(Codec, DeepNestingIsAnErrorNotACrash) {
    std::string deep = R"({"X":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    auto s = FromJSON<Sample>(deep);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().Text().find("nesting"), std::string::npos);
}

TEST(Codec, StringsDecodeEscapesAndRepairInvalidText) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"("\u00e9\/\b\f\t")", "\xC3\xA9/\b\f\t"},   {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\ud83d x")", "\xEF\xBF\xBD x"},          {"\"a\xFF\"", "a\xEF\xBF\xBD"},
        {"\"\xC0\xAF\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& [in, want] : cases) {
        auto s = FromJSON<Sample>(std::string(R"({"Name":)") + std::string(in) + "}");
        ASSERT_TRUE(s) << in;
        EXPECT_EQ(s->Name, want) << in;
    }
}

// Plain bytes are passed over sixteen (or eight) at a time: whatever ends that (quote, escape, control
// character, UTF-8, a bad byte) must be found at every offset within and across those blocks.
TEST(Codec, StringsReadTheSameAtEveryOffset) {
    struct Case {
        std::string_view json, text;  // what is put at the offset, and what it reads as
        bool escaped;                 // read through the scratch, not as a view
    };
    const Case cases[] = {
        {"", "", false},
        {"\\\"", "\"", true},
        {"\\n", "\n", true},
        {"\\u00e9", "\xC3\xA9", true},
        {"\xC3\xA9", "\xC3\xA9", false},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", false},
        {"\xFF", "\xEF\xBF\xBD", true},
        {"\x7F", "\x7F", false},
    };
    for (const auto& c : cases) {
        for (std::size_t before = 0; before < 40; ++before) {
            for (std::size_t after : {std::size_t(0), std::size_t(3), std::size_t(17)}) {
                const std::string json =
                    "\"" + std::string(before, 'a') + std::string(c.json) + std::string(after, 'b') + "\",1";
                const std::string want = std::string(before, 'a') + std::string(c.text) + std::string(after, 'b');
                Reader in(json);
                std::string_view got;
                std::string scratch;
                ASSERT_TRUE(in.ReadString(got, scratch)) << json << ": " << in.Error();
                EXPECT_EQ(got, want) << json;
                EXPECT_EQ(got.data() == scratch.data(), c.escaped) << json;
                EXPECT_EQ(in.Offset(), json.size() - 2) << json;
                Reader skip(json);
                EXPECT_TRUE(skip.SkipValue()) << json;
                EXPECT_EQ(skip.Offset(), json.size() - 2) << json;
            }
        }
    }
    // A control character ends nothing: it is an error wherever it stands.
    for (std::size_t before = 0; before < 40; ++before) {
        const std::string json = "\"" + std::string(before, 'a') + "\x01" + std::string(9, 'b') + "\"";
        Reader in(json);
        std::string_view got;
        std::string scratch;
        EXPECT_FALSE(in.ReadString(got, scratch)) << before;
    }
}

// Raw JSON fields kept invalid UTF-8 of their input byte for byte, so the written answer was not UTF-8.
TEST(Codec, RawJSONIsWrittenAsValidUTF8) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"\"a\xFF\"", R"("a\ufffd")"},
        {"[\"\xC0\xAF\",{\"k\xED\xA0\x80\":1}]", R"(["\ufffd\ufffd",{"k\ufffd\ufffd\ufffd":1}])"},
        {"\"\xE2\x82\"", R"("\ufffd\ufffd")"},  // cut sequence
        {"\"é 中 \xF0\x9F\x98\x80\"", "\"é 中 \xF0\x9F\x98\x80\""},
    };
    for (const auto& [in, want] : cases) {
        auto s = FromJSON<Sample>(std::string(R"({"Any":)") + std::string(in) + "}");
        ASSERT_TRUE(s) << in;
        const std::string out = ToJSON(*s);
        EXPECT_NE(out.find(std::string(R"("Any":)") + std::string(want)), std::string::npos) << out;
        auto back = FromJSON<Sample>(out);
        ASSERT_TRUE(back);
        EXPECT_EQ(ToJSON(*back), out);
    }
}

TEST(Codec, StringWriterEscapesLikeTheGenericWriter) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"plain é 中", "\"plain é 中\""},
        {"<>&", R"("\u003c\u003e\u0026")"},
        {"\b\f\x1f\x7f", "\"\\u0008\\u000c\\u001f\x7f\""},
        {"\t\n\r\"\\", R"("\t\n\r\"\\")"},
        {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
        {"a\xFF"
         "b\xED\xA0\x80",
         R"("a\ufffdb\ufffd\ufffd\ufffd")"},
    };
    for (const auto& [in, want] : cases) {
        std::string out;
        AppendJSONString(out, in);
        EXPECT_EQ(out, want);
    }
}

TEST(Codec, StringWriterFindsAnEscapeAnywhereInALongText) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"<", R"(\u003c)"}, {">", R"(\u003e)"},    {"&", R"(\u0026)"},    {"\"", R"(\")"},
        {"\\", R"(\\)"},    {"\x01", R"(\u0001)"}, {"\xff", R"(\ufffd)"}, {"中", "中"},
    };
    for (const auto& [in, want] : cases) {
        for (std::size_t at = 0; at <= 17; ++at) {
            const std::string before(at, 'a'), after(20 - at, 'b');
            std::string out;
            AppendJSONString(out, before + std::string(in) + after);
            EXPECT_EQ(out, "\"" + before + std::string(want) + after + "\"") << in << " at " << at;
        }
    }
}

// Keys of every length class the writer copies differently (under 4, under 8, up to 16, longer).
struct KeyLengths {
    bool A = true;
    bool Abc = false;
    std::int64_t Abcd = std::numeric_limits<std::int64_t>::min();
    std::uint64_t Abcdefg = std::numeric_limits<std::uint64_t>::max();
    std::string Abcdefgh = "x";
    std::int8_t Sixteen = -128;
    std::string Seventeen;
    std::string Long = "a text of more than sixteen bytes";
};
const Table& JSONTable(const KeyLengths*) {
    using T = KeyLengths;
    static constexpr Field kFields[] = {
        F<&T::A>("A"),
        F<&T::Abc>("Abc"),
        F<&T::Abcd>("Abcd"),
        F<&T::Abcdefg>("Abcdefg"),
        F<&T::Abcdefgh>("Abcdefgh"),
        F<&T::Sixteen>("SixteenCharsKey!"),
        F<&T::Seventeen>("SeventeenCharsKey"),
        F<&T::Long>("AKeyOfMoreThanThirtyTwoBytesInAll"),
    };
    static constexpr Table kTable{"KeyLengths", kFields};
    return kTable;
}

TEST(Codec, KeysAndValuesOfEveryLengthAreWrittenWhole) {
    std::string out = "[";
    AppendJSON(out, KeyLengths{});
    EXPECT_EQ(out, R"([{"A":true,"Abc":false,"Abcd":-9223372036854775808,"Abcdefg":18446744073709551615,)"
                   R"("Abcdefgh":"x","SixteenCharsKey!":-128,"SeventeenCharsKey":"",)"
                   R"("AKeyOfMoreThanThirtyTwoBytesInAll":"a text of more than sixteen bytes"})");
    for (std::size_t n = 0; n <= 40; ++n) {
        std::string text(n, 'a');
        for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + i % 26);
        std::string written = "x";
        AppendJSONString(written, text);
        EXPECT_EQ(written, "x\"" + text + "\"") << n;
    }
}

TEST(Codec, FloatsAreWrittenInTheirShortestForm) {
    const std::pair<double, std::string_view> cases[] = {
        {0, "0"},
        {-0.0, "-0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.5, "1.5"},
        {100, "100"},
        {1e20, "100000000000000000000"},
        {123456789012345678901.0, "123456789012345680000"},
        {1e21, "1e+21"},
        {1.5e300, "1.5e+300"},
        {0.000001, "0.000001"},
        {0.0000001, "1e-7"},
        {-2.5e-10, "-2.5e-10"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& [f, want] : cases) {
        std::string out;
        AppendJSONFloat(out, f);
        EXPECT_EQ(out, want) << f;
        if (std::isfinite(f)) {
            auto s = FromJSON<Inner>(std::string(R"({"Lat":)") + out + "}");
            ASSERT_TRUE(s) << out;
            EXPECT_EQ(s->Lat, f);
        }
    }
    EXPECT_FALSE(FromJSON<Inner>(R"({"Lat":1e400})"));
    auto tiny = FromJSON<Inner>(R"({"Lat":1e-400})");
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->Lat, 0);
}

struct Single {
    float Volt = 0;
};
const Table& JSONTable(const Single*) {
    static constexpr Field kFields[] = {F<&Single::Volt>("Volt")};
    static constexpr Table kTable{"Single", kFields};
    return kTable;
}

TEST(Codec, Float32sAreWrittenWithTheirOwnShortestDigits) {
    const std::pair<float, std::string_view> cases[] = {
        {0.0f, "0"},
        {-0.0f, "-0"},
        {2.3f, "2.3"},
        {12.6f, "12.6"},
        {123456789.0f, "123456790"},  // the float holds 123456792; its shortest digits are fewer
        {16777216.0f, "16777216"},
        {1e20f, "100000000000000000000"},
        {1e21f, "1e+21"},
        {1e-7f, "1e-7"},
        {std::numeric_limits<float>::max(), "3.4028235e+38"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
    };
    for (const auto& [f, want] : cases) {
        std::string out;
        AppendJSONFloat32(out, f);
        EXPECT_EQ(out, want) << f;
        if (std::isfinite(f)) {
            auto s = FromJSON<Single>(std::string(R"({"Volt":)") + out + "}");
            ASSERT_TRUE(s) << out;
            EXPECT_EQ(s->Volt, f) << out;
        }
    }
    EXPECT_EQ(ToJSON(Single{2.3f}), R"({"Volt":2.3})");
    // A double that rounds to a float reads as that float; beyond the float range is an error naming the key.
    auto near = FromJSON<Single>(R"({"Volt":2.2999999523162842})");
    ASSERT_TRUE(near);
    EXPECT_EQ(near->Volt, 2.3f);
    auto big = FromJSON<Single>(R"({"Volt":1e39})");
    ASSERT_FALSE(big);
    EXPECT_NE(big.error().Text().find("Single.Volt"), std::string::npos) << big.error().Text();
}

TEST(Timestamps, WrittenInRFC3339WithUpToNineFractionDigits) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
        {"2024-05-01T10:20:30.123456789Z", "2024-05-01T10:20:30.123456789Z"},
        {"2024-05-01T10:20:30.100Z", "2024-05-01T10:20:30.1Z"},
        {"2024-05-01T10:20:30.000Z", "2024-05-01T10:20:30Z"},
        {"2024-05-01T10:20:30.1234567891Z", "2024-05-01T10:20:30.123456789Z"},
        {"2024-05-01T00:30:00-05:30", "2024-05-01T00:30:00-05:30"},
        {"2024-05-01T00:30:00+00:00", "2024-05-01T00:30:00Z"},
        {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.5Z"},
        {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"},
    };
    for (const auto& [in, want] : cases) {
        auto t = ParseRFC3339(in);
        ASSERT_TRUE(t) << in << ": " << t.error().Text();
        EXPECT_EQ(FormatRFC3339(*t), want);
    }
    EXPECT_TRUE(ParseRFC3339("0001-01-01T00:00:00Z")->IsZero());
    EXPECT_TRUE(ParseRFC3339("0001-01-01T02:00:00+02:00")->IsZero());
    EXPECT_EQ(ParseRFC3339("1970-01-01T01:00:00+01:00")->seconds, 0);
    for (std::string_view bad :
         {"", "2024-05-01", "2024-05-01 10:20:30Z", "2024-13-01T00:00:00Z", "2024-05-01T24:00:00Z",
          "2024-05-01T10:20:30", "2024-05-01T10:20:30.Z", "2024-05-01T10:20:30+0200", "2024-05-01T10:20:30Zx"}) {
        EXPECT_FALSE(ParseRFC3339(bad)) << bad;
    }
}

TEST(Timestamps, ConvertToAndFromTheSystemClock) {
    using namespace std::chrono;
    const auto t = sys_days{2024y / 5 / 1} + 10h + 123456789ns;
    const Timestamp ts = Timestamp::FromSysTime(t, 3600);
    EXPECT_EQ(FormatRFC3339(ts), "2024-05-01T11:00:00.123456789+01:00");
    EXPECT_EQ(ts.ToSysTime(), t);
    EXPECT_EQ(Timestamp::FromSysTime(sys_days{1969y / 12 / 31} + 23h + 59min + 59s + 900ms).nanos, 900000000);
}

TEST(Codec, RecordListsRoundTrip) {
    std::vector<Inner> list{{1.25, "a"}, {-3, ""}};
    const std::string json = ToJSON(list);
    EXPECT_EQ(json, R"([{"Lat":1.25,"Flag":"a"},{"Lat":-3,"Flag":""}])");
    auto back = ListFromJSON<Inner>(json);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ((*back)[1].Lat, -3);
    EXPECT_TRUE(ListFromJSON<Inner>("null")->empty());
    EXPECT_EQ(ToJSON(std::vector<Inner>{}), "[]");
    EXPECT_FALSE(ListFromJSON<Inner>(R"([{"Lat":1},)"));
}

struct Rates {
    std::optional<std::map<decimal::Decimal, decimal::Decimal>> ByRate;
};
const Table& JSONTable(const Rates*) {
    static constexpr Field kFields[] = {F<&Rates::ByRate>("ByRate")};
    static constexpr Table kTable{"Rates", kFields};
    return kTable;
}

TEST(Codec, DecimalKeyedMapsWriteKeyTextsInByteOrder) {
    const auto D = [](std::int64_t raw) { return decimal::Decimal::FromRaw(raw); };
    Rates r;
    EXPECT_EQ(ToJSON(r), R"({"ByRate":null})");
    r.ByRate.emplace();
    EXPECT_EQ(ToJSON(r), R"({"ByRate":{}})");
    (*r.ByRate)[D(700)] = D(15000);
    (*r.ByRate)[D(-1900)] = D(95800);
    (*r.ByRate)[D(0)] = D(1);
    (*r.ByRate)[D(1900)] = D(114000);
    const std::string json = ToJSON(r);
    EXPECT_EQ(json, R"({"ByRate":{"-0.19":9.58,"0":0.0001,"0.07":1.5,"0.19":11.4}})");
    auto back = FromJSON<Rates>(json);
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ(back->ByRate, r.ByRate);
    auto bad = FromJSON<Rates>(R"({"ByRate":{"19%":1}})");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().Text().find("19%"), std::string::npos) << bad.error().Text();
}

struct MaybeEmbedded {
    std::optional<Inner> In;
    std::int64_t Sum = 0;
};
const Table& JSONTable(const MaybeEmbedded*) {
    static constexpr Field kFields[] = {EmbedOptional<&MaybeEmbedded::In>(), F<&MaybeEmbedded::Sum>("Sum")};
    static constexpr Table kTable{"MaybeEmbedded", kFields};
    return kTable;
}

TEST(Codec, OptionalEmbeddedRecordsWriteTheirKeysOnlyWhenHeld) {
    MaybeEmbedded m;
    m.Sum = 3;
    EXPECT_EQ(ToJSON(m), R"({"Sum":3})");
    auto absent = FromJSON<MaybeEmbedded>(R"({"Sum":3,"Other":{"Lat":1}})");
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->In) << "unknown and own keys leave it absent";
    m.In.emplace();
    EXPECT_EQ(ToJSON(m), R"({"Lat":0,"Flag":"","Sum":3})");
    auto held = FromJSON<MaybeEmbedded>(R"({"flag":"x","Sum":4})");
    ASSERT_TRUE(held);
    ASSERT_TRUE(held->In);
    EXPECT_EQ(held->In->Flag, "x");
    EXPECT_EQ(ToJSON(*held), R"({"Lat":0,"Flag":"x","Sum":4})");
}

}  // namespace
}  // namespace eventmodel::record

namespace eventmodel::record {
namespace {

// The column side of a table: tag, value access by the member's type, and the inner table of a record member.
TEST(ColumnAccess, TagsAccessAndInnerTable) {
    struct Tagged {
        std::int64_t ID = 0;
        std::optional<std::string> Note;
        Inner Pos;
        List<std::int64_t> Items;
    };
    static constexpr Field kFields[] = {
        F<&Tagged::ID>("ID", {.db = "id"}),
        F<&Tagged::Note>("Note"),
        F<&Tagged::Pos>("Pos", {.db = "pos_,nested"}),
        F<&Tagged::Items>("Items", {.db = "-"}),
    };
    EXPECT_EQ(kFields[0].db, "id");
    EXPECT_EQ(kFields[1].db, "");
    EXPECT_EQ(kFields[2].inner, &internal::TableOf<Inner>);
    EXPECT_EQ(kFields[0].inner, nullptr);
    EXPECT_EQ(kFields[3].sql, nullptr) << "a list has no column form";
    EXPECT_EQ(kFields[2].sql, nullptr) << "a record is reached through its inner table";

    Tagged t;
    ASSERT_NE(kFields[0].sql, nullptr);
    ASSERT_TRUE(kFields[0].sql->set(kFields[0].member(&t), sqlvalue::Value(std::int64_t{42})));
    EXPECT_EQ(t.ID, 42);
    EXPECT_EQ(kFields[0].sql->get(kFields[0].member(&t)), sqlvalue::Value(std::int64_t{42}));
    EXPECT_EQ(kFields[1].sql->get(kFields[1].member(&t)), sqlvalue::Value(sqlvalue::Null{}));
    ASSERT_TRUE(kFields[1].sql->set(kFields[1].member(&t), sqlvalue::Value(std::string("x"))));
    EXPECT_EQ(t.Note, "x");
    const auto bad = kFields[0].sql->set(kFields[0].member(&t), sqlvalue::Value(std::string("4x")));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "converting text \"4x\" to integer: invalid syntax");
    EXPECT_EQ(t.ID, 42) << "a failed conversion leaves the member";
}

// Every member type the database layer binds, there and back, and the values each refuses.
TEST(ColumnAccess, ConversionsAndRefusals) {
    using sqlvalue::Value;
    std::uint8_t small = 0;
    EXPECT_FALSE(sqlvalue::AccessOf<std::uint8_t>()->set(&small, Value(std::int64_t{300})));
    EXPECT_FALSE(sqlvalue::AccessOf<std::uint8_t>()->set(&small, Value(std::int64_t{-1})));
    std::int64_t n = 0;
    EXPECT_EQ(sqlvalue::AccessOf<std::int64_t>()->set(&n, Value(sqlvalue::Null{})).error(),
              "converting NULL to integer is unsupported");
    bool b = false;
    ASSERT_TRUE(sqlvalue::AccessOf<bool>()->set(&b, Value(std::int64_t{1})));
    EXPECT_TRUE(b);
    decimal::Decimal d;
    ASSERT_TRUE(sqlvalue::AccessOf<decimal::Decimal>()->set(&d, Value(std::string("12.5"))));
    EXPECT_EQ(sqlvalue::AccessOf<decimal::Decimal>()->get(&d), Value(std::string("12.5")));
    Timestamp ts;
    EXPECT_EQ(sqlvalue::AccessOf<Timestamp>()->get(&ts), Value(sqlvalue::Null{})) << "zero time";
    const sqlvalue::TimePoint tp{std::chrono::sys_days(std::chrono::year(2024) / 5 / 17) + std::chrono::hours(8), 7200};
    ASSERT_TRUE(sqlvalue::AccessOf<Timestamp>()->set(&ts, Value(tp)));
    EXPECT_EQ(FormatRFC3339(ts), "2024-05-17T10:00:00+02:00");
    EXPECT_EQ(sqlvalue::AccessOf<Timestamp>()->get(&ts), Value(tp));
    std::string s;
    ASSERT_TRUE(sqlvalue::AccessOf<std::string>()->set(&s, Value(sqlvalue::Blob{'a', 'b'})));
    EXPECT_EQ(s, "ab");
}

}  // namespace
}  // namespace eventmodel::record
