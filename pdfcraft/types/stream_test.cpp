#include "pdfcraft/types/stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "pdfcraft/types/internal/testresolver.h"

namespace pdfcraft::types {
namespace {

std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s.push_back(static_cast<char>(c));
    return s;
}

std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() % 7 == 0 ? 0 : rng());  // with runs of zeros now and then
    return s;
}

// A stream as the parser gives it: a plain dictionary and the stored bytes.
StreamObject Parsed(Dictionary d, std::string bytes) {
    if (d.Find("Length") == nullptr) d.Set("Length", Int{static_cast<std::int64_t>(bytes.size())});
    return StreamObject(std::move(d), std::move(bytes));
}

const internal::TestResolver kNoObjects;

TEST(NewStream, NoFilter) {
    auto s = NewStream("0123456789");
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->Bytes, "0123456789");
    EXPECT_EQ(Object(s->Dictionary).ToRawBytes(), "<<\n/Length 10\n>>\n");
    EXPECT_EQ(StreamObject(s->Dictionary, s->Bytes).ToRawBytes(),
              "<<\n/Length 10\n>>\nstream\n0123456789\nendstream\n");
}

TEST(NewStream, FiltersRoundTrip) {
    const std::string data = RandomBytes(5000, 1) + std::string(3000, 'a');
    const std::vector<std::vector<Filter>> lists = {
        {Filter(kFlateDecode)},
        {Filter(kASCII85Decode)},
        {Filter(kASCIIHexDecode)},
        {Filter(kRunLengthDecode)},
        {Filter(kASCIIHexDecode), Filter(kFlateDecode)},
        {Filter(kASCII85Decode), Filter(kRunLengthDecode), Filter(kFlateDecode)},
    };
    for (const auto& filters : lists) {
        auto s = NewStream(data, filters);
        ASSERT_TRUE(s.has_value()) << s.error().Text();
        EXPECT_EQ(s->Dictionary.Length, static_cast<std::int64_t>(s->Bytes.size()));
        auto back = StreamObject(s->Dictionary, s->Bytes).Decode(kNoObjects);
        ASSERT_TRUE(back.has_value()) << back.error().Text();
        EXPECT_EQ(*back, data) << filters.size() << " filters, first " << filters[0].Text();
        // The same stream as the parser reads it back from the written Filter entry.
        Dictionary parsed = s->Dictionary.ToDictionary();
        auto again = StreamObject(parsed, s->Bytes).Decode(kNoObjects);
        ASSERT_TRUE(again.has_value()) << again.error().Text();
        EXPECT_EQ(*again, data);
    }
}

TEST(NewStream, EncoderForms) {
    EXPECT_EQ(NewStream(Bytes({0x0A, 0xFF}), {Filter(kASCIIHexDecode)})->Bytes, "0aff");
    // Four zero bytes in a full group become z; a short group gives one character more than its bytes.
    EXPECT_EQ(NewStream(Bytes({0, 0, 0, 0, 'M', 'a', 'n'}), {Filter(kASCII85Decode)})->Bytes, "z9jqo");
    EXPECT_EQ(NewStream("Man ", {Filter(kASCII85Decode)})->Bytes, "9jqo^");

    // Hexadecimal of the zlib form: the last filter's encoder runs first.
    auto s = NewStream("hello hello hello", {Filter(kASCIIHexDecode), Filter(kFlateDecode)});
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->Bytes.substr(0, 2), "78");  // the zlib header byte, written as text
    EXPECT_EQ(Object(s->Dictionary).ToRawBytes(),
              "<<\n/Length " + std::to_string(s->Bytes.size()) + "\n/Filter [/ASCIIHexDecode /FlateDecode]\n>>\n");
    EXPECT_EQ(Object(NewStream("x", {Filter(kFlateDecode)})->Dictionary).ToRawBytes().find("/Filter /FlateDecode\n") !=
                  std::string::npos,
              true);
}

TEST(NewStream, RefusedFilters) {
    const struct {
        std::vector<Filter> filters;
        std::string want;
    } cases[] = {
        {{Filter("DCTDecode")}, "filter DCTDecode not implemented"},
        {{Filter("LZWDecode")}, "filter LZWDecode not implemented"},
        {{Filter("JBIG2Decode")}, "filter JBIG2Decode not implemented"},
        {{Filter("CCITTFaxDecode")}, "filter CCITTFaxDecode not implemented"},
        {{Filter("JPXDecode")}, "unknown filter JPXDecode"},
        // The encoders run last filter first, so the last bad one is met first.
        {{Filter("JPXDecode"), Filter(kFlateDecode), Filter("DCTDecode")}, "filter DCTDecode not implemented"},
    };
    for (const auto& c : cases) {
        auto s = NewStream("data", c.filters);
        ASSERT_FALSE(s.has_value());
        EXPECT_EQ(s.error().Text(), c.want);
    }
}

TEST(Decode, Flate) {
    const std::string data = RandomBytes(2000, 2);
    const std::string z = NewStream(data, {Filter(kFlateDecode)})->Bytes;
    const Dictionary flate{{"Filter", Name(kFlateDecode)}};
    // Without its four checksum bytes, or with a wrong checksum, the data still decodes.
    for (const std::string& stored : {z, z.substr(0, z.size() - 4), z.substr(0, z.size() - 1) + "\x01"}) {
        auto back = Parsed(flate, stored).Decode(kNoObjects);
        ASSERT_TRUE(back.has_value()) << back.error().Text();
        EXPECT_EQ(*back, data);
    }
    // Other damage is an error.
    for (const std::string& bad : {z.substr(0, z.size() / 2), std::string("not zlib at all"), std::string()}) {
        auto back = Parsed(flate, bad).Decode(kNoObjects);
        ASSERT_FALSE(back.has_value());
        EXPECT_FALSE(back.error().Text().empty());
    }
}

TEST(Decode, TextFilters) {
    const struct {
        std::string_view filter;
        std::string stored;
        std::string want;  // empty: an error
    } cases[] = {
        {kASCII85Decode, "9jqo^\n\rz~>", "Man " + std::string(4, '\0')},
        {kASCII85Decode, "9jqo", "Man"},
        {kASCII85Decode, "9jqo^ \t9jqo", "Man Man"},
        {kASCII85Decode, "9jq{o", ""},
        {kASCII85Decode, "9jqo^9", ""},  // a final group of one character
        {kASCII85Decode, "s8W-\"", ""},  // a group above 2^32 - 1
        {kASCIIHexDecode, "0aFf", Bytes({0x0A, 0xFF})},
        {kASCIIHexDecode, "0a ff", ""},
        {kASCIIHexDecode, "0af", ""},
        {kASCIIHexDecode, "0aff>", ""},
        {kRunLengthDecode, Bytes({0x02, 'A', 'B', 'C', 0x80}), "ABC"},
        {kRunLengthDecode, Bytes({0x02, 'A', 'B', 'C'}), ""},
        {"Crypt", "left as it is", "left as it is"},
    };
    for (const auto& c : cases) {
        auto back = Parsed(Dictionary{{"Filter", Name(c.filter)}}, c.stored).Decode(kNoObjects);
        if (c.want.empty()) {
            EXPECT_FALSE(back.has_value()) << c.filter << " " << c.stored;
        } else {
            ASSERT_TRUE(back.has_value()) << c.filter << " " << c.stored << ": " << back.error().Text();
            EXPECT_EQ(*back, c.want) << c.filter << " " << c.stored;
        }
    }
    EXPECT_EQ(Parsed(Dictionary{{"Filter", Name(kRunLengthDecode)}},
                     "\x02"
                     "A")
                  .Decode(kNoObjects)
                  .error()
                  .Text(),
              "EOF");
    EXPECT_EQ(Parsed(Dictionary{{"Filter", Name("DCTDecode")}}, "x").Decode(kNoObjects).error().Text(),
              "filter DCTDecode not implemented");
}

TEST(Decode, DictionaryErrors) {
    const Dictionary params{{"Predictor", Int{12}}, {"Columns", Int{4}}};
    const struct {
        Object dictionary;
        std::string want;
    } cases[] = {
        {Dictionary{{"Length", Int{1}}, {"Filter", Int{3}}}, "stream dictionary field Filter invalid"},
        {Dictionary{{"Length", Int{1}}, {"Filter", Array{Name(kFlateDecode), Int{3}}}},
         "stream dictionary field Filter invalid"},
        {Dictionary{{"Filter", Name(kFlateDecode)}}, "stream dictionary missing Length"},
        {Dictionary{{"Length", Name("x")}}, "stream dictionary field Length invalid"},
        {Dictionary{{"Length", Int{1}}, {"DecodeParms", Array{params, Int{1}}}},
         "unexpected value in DecodeParms array"},
        {Dictionary{{"Length", Int{1}}, {"DecodeParms", Int{1}}}, "unexpected value in DecodeParms of stream"},
        {Dictionary{{"Length", Int{1}}, {"DecodeParms", Dictionary{{"Columns", Name("4")}}}},
         "DecodeParms value Columns invalid"},
        {Dictionary{{"Length", Int{1}}, {"DecodeParms", Dictionary{{"EarlyChange", Number{1}}}}},
         "DecodeParms value EarlyChange invalid"},
        {Rectangle{}, "could not get DecodeParms of stream"},
    };
    for (const auto& c : cases) {
        StreamObject s(c.dictionary, "x");
        auto back = s.Decode(kNoObjects);
        ASSERT_FALSE(back.has_value()) << c.want;
        EXPECT_EQ(back.error().Text(), c.want);
    }
}

// PNG row filters applied forward, as an encoder of the picture data would.
std::string PngEncode(const std::string& raw, std::size_t rowLen, std::size_t bpp, std::mt19937& rng) {
    std::string out;
    std::string prev(rowLen, '\0');
    for (std::size_t r = 0; r < raw.size(); r += rowLen) {
        const unsigned tag = rng() % 5;
        out.push_back(static_cast<char>(tag));
        for (std::size_t j = 0; j < rowLen; ++j) {
            const int x = static_cast<unsigned char>(raw[r + j]);
            const int a = j >= bpp ? static_cast<unsigned char>(raw[r + j - bpp]) : 0;
            const int b = static_cast<unsigned char>(prev[j]);
            const int c = j >= bpp ? static_cast<unsigned char>(prev[j - bpp]) : 0;
            const int p = a + b - c;
            const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            const int pred[] = {0, a, b, (a + b) / 2, pa <= pb && pa <= pc ? a : pb <= pc ? b : c};
            out.push_back(static_cast<char>(x - pred[tag]));
        }
        prev = raw.substr(r, rowLen);
    }
    return out;
}

TEST(Decode, Predictors) {
    const auto withParams = [](Dictionary params, std::string stored) {
        return Parsed(Dictionary{{"Filter", Name("Crypt")}, {"DecodeParms", std::move(params)}}, std::move(stored))
            .Decode(kNoObjects);
    };
    // Predictor 12, 4 columns of one 8-bit colour: rows of 5 bytes.
    const Dictionary png{{"Predictor", Int{12}}, {"Columns", Int{4}}};
    const std::string tenBytes = Bytes({0, 1, 2, 3, 4, 2, 1, 1, 1, 1});
    EXPECT_EQ(withParams(png, tenBytes).value(), Bytes({1, 2, 3, 4, 2, 3, 4, 5}));
    EXPECT_EQ(withParams(png, tenBytes + "x").error().Text(), "EOF");
    EXPECT_EQ(withParams(Dictionary{{"Predictor", Int{1}}, {"Columns", Int{4}}}, tenBytes + "x").value(),
              tenBytes + "x");
    // Predictor 10 or 15 say nothing else: every row has its tag byte.
    EXPECT_EQ(withParams(Dictionary{{"Predictor", Int{10}}, {"Columns", Int{4}}}, tenBytes).value().size(), 8u);
    // An unknown tag leaves the row as it is.
    EXPECT_EQ(withParams(png, Bytes({7, 9, 8, 7, 6})).value(), Bytes({9, 8, 7, 6}));

    // TIFF predictor 2, 3 colours, 2 columns: the second pixel adds the first.
    const Dictionary tiff{{"Predictor", Int{2}}, {"Colors", Int{3}}, {"Columns", Int{2}}};
    EXPECT_EQ(withParams(tiff, Bytes({10, 20, 30, 1, 2, 3})).value(), Bytes({10, 20, 30, 11, 22, 33}));
    EXPECT_EQ(withParams(tiff, Bytes({10, 20, 30, 1, 2})).error().Text(), "EOF");

    // Rows of no bytes cannot be decoded.
    for (const char* key : {"Columns", "Colors", "BitsPerComponent"}) {
        for (int p : {2, 12}) {
            auto r = withParams(Dictionary{{"Predictor", Int{p}}, {key, Int{0}}}, "abc");
            ASSERT_FALSE(r.has_value()) << key;
            EXPECT_EQ(r.error().Text(), "decode parameters give rows of no bytes");
        }
    }
    EXPECT_FALSE(
        withParams(Dictionary{{"Predictor", Int{12}}, {"Columns", Int{INT64_MAX / 2}}, {"Colors", Int{4}}}, "ab")
            .has_value());

    // Every PNG filter, with several bytes per pixel, against data filtered forward.
    std::mt19937 rng(3);
    for (int bits : {8, 16}) {
        const std::size_t colors = 3, columns = 7, rowLen = columns * colors * bits / 8, bpp = colors * bits / 8;
        const std::string raw = RandomBytes(rowLen * 20, 4);
        const Dictionary p{
            {"Predictor", Int{15}}, {"Colors", Int{3}}, {"BitsPerComponent", Int{bits}}, {"Columns", Int{7}}};
        EXPECT_EQ(withParams(p, PngEncode(raw, rowLen, bpp, rng)).value(), raw) << bits;
    }
}

TEST(Decode, FilterParametersPerFilter) {
    // The parameters at position i belong to the filter at position i; a reference in them is resolved.
    std::string rows = Bytes({2, 1, 1, 1, 1, 2, 1, 1, 1, 1});
    auto z = NewStream(rows, {Filter(kFlateDecode)});
    std::string stored = NewStream(z->Bytes, {Filter(kASCIIHexDecode)})->Bytes;
    internal::TestResolver r;
    r.objects[{8, 0}] = Int{4};
    const Dictionary d{
        {"Length", Int{static_cast<std::int64_t>(stored.size())}},
        {"Filter", Array{Name(kASCIIHexDecode), Name(kFlateDecode)}},
        {"DecodeParms", Array{Dictionary{}, Dictionary{{"Predictor", Int{12}}, {"Columns", Reference{8, 0}}}}}};
    auto back = StreamObject(d, stored).Decode(r);
    ASSERT_TRUE(back.has_value()) << back.error().Text();
    EXPECT_EQ(*back, Bytes({1, 1, 1, 1, 2, 2, 2, 2}));
}

TEST(Decode, SizeCap) {
    const std::string zeros(3 << 20, '\0');
    const std::string bomb = NewStream(zeros, {Filter(kFlateDecode)})->Bytes;
    ASSERT_LT(bomb.size(), 10000u);
    const StreamObject s = Parsed(Dictionary{{"Filter", Name(kFlateDecode)}}, bomb);
    auto capped = s.Decode(kNoObjects, DecodeLimits{1 << 20});
    ASSERT_FALSE(capped.has_value());
    EXPECT_EQ(capped.error().Text(), "decoded stream larger than 1048576 bytes");
    EXPECT_EQ(s.Decode(kNoObjects, DecodeLimits{3 << 20}).value().size(), zeros.size());
    EXPECT_EQ(s.Decode(kNoObjects).value().size(), zeros.size());  // under the default of 256 MiB

    const std::string runs = NewStream(zeros, {Filter(kRunLengthDecode)})->Bytes;
    auto rl = Parsed(Dictionary{{"Filter", Name(kRunLengthDecode)}}, runs).Decode(kNoObjects, DecodeLimits{1000});
    ASSERT_FALSE(rl.has_value());
    EXPECT_EQ(rl.error().Text(), "decoded stream larger than 1000 bytes");
}

TEST(StreamDictionary, Read) {
    internal::TestResolver r;
    r.objects[{5, 0}] = Int{77};
    StreamDictionary sd;
    ASSERT_FALSE(
        sd.Read(Dictionary{{"Length", Reference{5, 0}}, {"Filter", Name(kFlateDecode)}, {"F", String("f.bin")}}, r));
    EXPECT_EQ(sd.Length, 77);
    ASSERT_EQ(sd.Filter.size(), 1u);
    EXPECT_EQ(sd.Filter[0].Text(), kFlateDecode);
    EXPECT_TRUE(sd.F.Equal(String("f.bin")));
    EXPECT_FALSE(sd.DecodeParms);

    const struct {
        Dictionary d;
        std::string want;
    } bad[] = {
        {Dictionary{}, "stream dictionary missing Length"},
        {Dictionary{{"Length", Reference{6, 0}}}, "stream dictionary missing Length"},  // names no object
        {Dictionary{{"Length", Number{3}}}, "stream dictionary field Length invalid"},
        {Dictionary{{"Length", Int{1}}, {"Filter", String("x")}}, "stream dictionary field Filter invalid"},
        {Dictionary{{"Length", Int{1}}, {"FFilter", Int{1}}}, "stream dictionary field FFilter invalid"},
    };
    for (const auto& c : bad) EXPECT_EQ(sd.Read(c.d, r).Text(), c.want);
    EXPECT_EQ(sd.Length, 77);  // a failed read leaves the record as it was
}

TEST(StreamDictionary, FormEqualCopy) {
    StreamDictionary sd;
    sd.Length = 3;
    sd.Filter = {Filter(kASCIIHexDecode), Filter(kFlateDecode)};
    sd.DecodeParms = Array{Null{}, Dictionary{{"Predictor", Int{12}}}};
    sd.F = Reference{4, 0};
    sd.FFilter = {Filter(kFlateDecode)};
    EXPECT_EQ(Object(sd).ToRawBytes(),
              "<<\n/Length 3\n/Filter [/ASCIIHexDecode /FlateDecode]\n/DecodeParms [null <<\n/Predictor 12\n>>\n]\n"
              "/F 4 0 R\n/FFilter /FlateDecode\n>>\n");
    const Object copy = sd.Copy([](Reference r) { return Reference{r.Number * 10, 0}; });
    const auto* c = copy.Get<StreamDictionary>();
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->F.Equal(Reference{40, 0}));
    EXPECT_FALSE(Object(sd).Equal(copy));
    StreamDictionary other = sd;
    EXPECT_TRUE(Object(sd).Equal(other));
    other.FFilter.clear();
    EXPECT_FALSE(Object(sd).Equal(other));
    EXPECT_FALSE(Object(sd).Equal(sd.ToDictionary()));  // a plain dictionary is another kind
}

TEST(StreamObject, CopySharesBytes) {
    StreamObject s(Dictionary{{"Length", Int{3}}, {"Parent", Reference{2, 0}}}, "abc");
    const Object copy = s.Copy([](Reference) { return Reference{9, 0}; });
    const auto* c = copy.Get<StreamObject>();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Stream.get(), s.Stream.get());
    EXPECT_EQ(c->Dictionary.ToRawBytes(), "<<\n/Length 3\n/Parent 9 0 R\n>>\n");
    EXPECT_FALSE(Object(s).Equal(copy));
    EXPECT_TRUE(Object(s).Equal(StreamObject(s.Dictionary, "abc")));
    EXPECT_FALSE(Object(s).Equal(StreamObject(s.Dictionary, "abd")));
}

TEST(ObjectStreamDictionary, Read) {
    internal::TestResolver r;
    ObjectStreamDictionary os;
    ASSERT_FALSE(os.Read(Dictionary{{"Type", Name("ObjStm")},
                                    {"Length", Int{10}},
                                    {"N", Int{3}},
                                    {"First", Int{17}},
                                    {"Extends", Reference{4, 0}}},
                         r));
    EXPECT_EQ(os.N, 3);
    EXPECT_EQ(os.First, 17);
    EXPECT_EQ(os.Stream.Length, 10);
    EXPECT_EQ(os.Extends, (Reference{4, 0}));

    const Dictionary ok{{"Type", Name("ObjStm")}, {"Length", Int{10}}, {"N", Int{3}}, {"First", Int{17}}};
    const auto with = [&](std::string_view key, Object v) {
        Dictionary d = ok;
        d.Set(key, std::move(v));
        return d;
    };
    const auto without = [&](std::string_view key) {
        Dictionary d = ok;
        d.Remove(key);
        return d;
    };
    const struct {
        Dictionary d;
        std::string want;
    } bad[] = {
        {without("Type"), "ObjectStream dictionary missing type"},
        {with("Type", String("ObjStm")), "ObjectStream dictionary type is not Name"},
        {with("Type", Name("XObject")), "ObjectStream dictionary type is not ObjStm"},
        {without("Length"), "stream dictionary missing Length"},
        {without("N"), "ObjectStream dictionary field N missing"},
        {with("N", Number{3}), "ObjectStream dictionary field N invalid"},
        {without("First"), "ObjectStream dictionary field First missing"},
        {with("First", Name("x")), "ObjectStream dictionary field First invalid"},
        {with("Extends", Int{4}), "ObjectStream dictionary field Extends invalid"},
    };
    for (const auto& c : bad) EXPECT_EQ(os.Read(c.d, r).Text(), c.want);
}

}  // namespace
}  // namespace pdfcraft::types
