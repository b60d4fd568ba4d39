#include "pdfcraft/types/info.h"

#include <gtest/gtest.h>

#include "pdfcraft/types/internal/fields.h"
#include "pdfcraft/types/internal/readsteps.h"
#include "pdfcraft/types/internal/testresolver.h"

namespace pdfcraft::types {
namespace {

using internal::ReadStep;
using internal::RecordingMap;
using namespace std::chrono_literals;

// The bytes of a literal that holds NUL bytes.
template <std::size_t N>
std::string Lit(const char (&s)[N]) {
    return std::string(s, N - 1);
}

const Date kNoon = Date::At(std::chrono::sys_days(std::chrono::year{2024} / 1 / 31) + 12h, 3600);

TEST(TextString, NonASCIIBecomesUTF16AndBack) {
    const struct {
        std::string_view text, written;
    } cases[] = {
        {"Results 2024", "Results 2024"},
        {"Z\xC3\xBCrich", std::string_view("\xFE\xFF\x00Z\x00\xFC\x00r\x00i\x00\x63\x00h", 14)},
        {"\xF0\x9F\x8F\x83", "\xFE\xFF\xD8\x3C\xDF\xC3"},  // beyond the BMP: a surrogate pair
        {"Z\xFCrich", "Z\xFCrich"},                        // not UTF-8: a parsed file's own bytes
        {std::string_view("\xFE\xFF\x00\x41", 4), std::string_view("\xFE\xFF\x00\x41", 4)},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(internal::EncodeText(c.text), c.written) << c.text;
        if (c.text.starts_with("\xFE\xFF")) continue;
        EXPECT_EQ(internal::DecodeText(c.written), c.text) << c.text;
    }
    // A marked string that is not UTF-16 stays as it is.
    EXPECT_EQ(internal::DecodeText(std::string_view("\xFE\xFF\x00", 3)), std::string_view("\xFE\xFF\x00", 3));
    EXPECT_EQ(internal::DecodeText(std::string_view("\xFE\xFF\xDC\x00", 4)), std::string_view("\xFE\xFF\xDC\x00", 4));
}

TEST(InformationDictionary, WrittenWhen) {
    InformationDictionary info;
    EXPECT_EQ(Object(info).ToRawBytes(), "<<\n>>\n");
    info.Title = "Results";
    EXPECT_EQ(Object(info).ToRawBytes(), "<<\n/Title (Results)\n>>\n");
    info.CreationDate = kNoon;
    info.Trapped = "False";
    info.Author = "M\xC3\xBCller";
    EXPECT_EQ(Object(info).ToRawBytes(),
              Lit("<<\n/Title (Results)\n/Author (\xFE\xFF\x00M\x00\xFC\x00l\x00l\x00\x65\x00r)\n"
                  "/CreationDate (D:20240131130000+01'00')\n/Trapped /False\n>>\n"));
}

TEST(InformationDictionary, Read) {
    internal::TestResolver resolver;
    resolver.objects[{5, 0}] = String("zelvar pdfcraft");
    InformationDictionary info;
    ASSERT_FALSE(info.Read(Dictionary{{"Producer", Reference{5, 0}},
                                      {"Title", String(std::string_view("\xFE\xFF\x00Z\x00\xFC", 6))},
                                      {"Subject", String("Z\xFC")},
                                      {"ModDate", kNoon},
                                      {"Keywords", Reference{6, 0}}},  // names no object: absent
                           resolver));
    EXPECT_EQ(info.Producer, "zelvar pdfcraft");
    EXPECT_EQ(info.Title, "Z\xC3\xBC");
    EXPECT_EQ(info.Subject, "Z\xFC");
    EXPECT_EQ(info.ModDate.unixMicros, kNoon.unixMicros);
    EXPECT_EQ(info.Keywords, "");

    const std::string p = "information dictionary field ";
    const ReadStep steps[] = {
        {"Title", Name("x"), p + "Title invalid"},
        {"Author", Int{1}, p + "Author invalid"},
        {"Subject", Name("x"), p + "Subject invalid"},
        {"Keywords", Array{}, p + "Keywords invalid"},
        {"Creator", Name("x"), p + "Creator invalid"},
        {"Producer", Null{}, p + "Producer invalid"},
        {"CreationDate", String("D:2024"), p + "CreationDate invalid"},
        {"ModDate", Int{0}, p + "ModDate invalid"},
        {"Trapped", String("False"), p + "Trapped invalid"},
    };
    internal::ExpectReadSteps(Dictionary{}, steps,
                              [&](const Dictionary& d) { return InformationDictionary{}.Read(d, resolver); });

    InformationDictionary copy = *info.Copy({}).Get<InformationDictionary>();
    EXPECT_TRUE(info.Equal(copy));
    copy.ModDate = Date::At(std::chrono::sys_days(std::chrono::year{2024} / 1 / 31) + 12h, 0);  // the same instant
    EXPECT_TRUE(info.Equal(copy));
    copy.Trapped = "True";
    EXPECT_FALSE(info.Equal(copy));
}

TEST(MetaData, WriteAndRead) {
    MetaData m;
    m.Dictionary.Length = 5;
    m.Stream = std::make_shared<const std::string>("a\nb\nc");
    EXPECT_EQ(Object(m).ToRawBytes(), "<<\n/Length 5\n/Type /Metadata\n>>\nstream\na\nb\nc\nendstream\n");
    m.Subtype = "XML";
    EXPECT_EQ(Object(m).ToRawBytes(),
              "<<\n/Length 5\n/Type /Metadata\n/Subtype /XML\n>>\nstream\na\nb\nc\nendstream\n");
    EXPECT_EQ(Object(MetaData{}).ToRawBytes(), "<<\n/Length 0\n/Type /Metadata\n>>\nstream\n\nendstream\n");

    internal::TestResolver resolver;
    resolver.objects[{3, 0}] = Name("Metadata");
    MetaData r;
    ASSERT_FALSE(r.Read(Dictionary{{"Type", Reference{3, 0}}, {"Subtype", Name("XML")}, {"Length", Int{9}}}, resolver));
    EXPECT_EQ(r.Subtype, "XML");
    EXPECT_EQ(r.Dictionary.Length, 0);  // only Subtype is taken
    EXPECT_EQ(r.Stream, nullptr);

    const ReadStep steps[] = {
        {"Type", {}, "Metadata missing Type"},
        {"Type", String("Metadata"), "Metadata field Type invalid"},
        {"Type", Name("XML"), "unexpected value in Metadata field Type"},
        {"Subtype", {}, "\n field SubType invalid"},
        {"Subtype", String("XML"), "\n field SubType invalid"},
    };
    internal::ExpectReadSteps(Dictionary{{"Type", Name("Metadata")}, {"Subtype", Name("XML")}}, steps,
                              [&](const Dictionary& d) { return MetaData{}.Read(d, resolver); });
}

// The invoice's e-invoice XML of 1234 bytes, attached as the drawing layer attaches a file.
TEST(AttachedFile, XMLExampleByEntries) {
    const std::string xml = "<?xml version=\"1.0\"?><Invoice>" + std::string(1234 - 40, 'x') + "</Invoice>";
    ASSERT_EQ(xml.size(), 1234u);
    auto s = NewStream(xml, {Filter(kFlateDecode)});
    ASSERT_TRUE(s.has_value());
    EmbeddedFile file;
    file.Dictionary = s->Dictionary;
    file.Stream = std::make_shared<const std::string>(s->Bytes);
    file.Subtype = "text/xml";
    file.Params = Dictionary{{"ModDate", kNoon}, {"Size", Int{1234}}};
    EXPECT_EQ(Object(file).ToRawBytes(), "<<\n/Length " + std::to_string(s->Bytes.size()) +
                                             "\n/Filter /FlateDecode\n/Type /EmbeddedFile\n/Subtype /text#2Fxml\n"
                                             "/Params <<\n/ModDate (D:20240131130000+01'00')\n/Size 1234\n>>\n\n>>\n"
                                             "stream\n" +
                                             s->Bytes + "\nendstream\n");

    FileSpec spec;
    spec.AFRelationship = "Alternative";
    spec.Desc = "e-invoice";
    spec.UF = "factur-x.xml";
    spec.F = "factur-x.xml";
    spec.EF = Dictionary{{"F", Reference{8, 0}}, {"UF", Reference{8, 0}}};
    EXPECT_EQ(Object(spec).ToRawBytes(),
              "<<\n/Type /Filespec\n/AFRelationship /Alternative\n/Desc (e-invoice)\n/UF (factur-x.xml)\n"
              "/EF <<\n/F 8 0 R\n/UF 8 0 R\n>>\n\n/F (factur-x.xml)\n>>\n");
}

TEST(AttachedFile, WrittenWhenCopyAndEqual) {
    EXPECT_EQ(Object(EmbeddedFile{}).ToRawBytes(),
              "<<\n/Length 0\n/Type /EmbeddedFile\n/Subtype /\n/Params <<\n>>\n\n>>\nstream\n\nendstream\n");
    EXPECT_EQ(Object(FileSpec{}).ToRawBytes(), "<<\n/Type /Filespec\n>>\n");
    FileSpec named;
    named.UF = "Startliste \xC3\xA4.xml";
    named.F = "Startliste \xC3\xA4.xml";  // F is a byte string and stays as given
    EXPECT_EQ(Object(named).ToRawBytes(),
              Lit("<<\n/Type /Filespec\n/UF (\xFE\xFF\x00S\x00t\x00\x61\x00r\x00t\x00l\x00i\x00s\x00t\x00\x65"
                  "\x00 \x00\xE4\x00.\x00x\x00m\x00l)\n/F (Startliste \xC3\xA4.xml)\n>>\n"));

    EmbeddedFile file;
    file.Stream = std::make_shared<const std::string>("data");
    file.Dictionary.DecodeParms = Reference{4, 0};
    file.Params = Dictionary{{"CheckSum", Reference{5, 0}}};
    file.Subtype = "text/plain";
    RecordingMap map;
    const Object copy = file.Copy(map.Fn());
    const auto* c = copy.Get<EmbeddedFile>();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Stream, file.Stream);  // the bytes are shared
    EXPECT_EQ(map.calls, (std::vector<Reference>{{4, 0}, {5, 0}}));
    EXPECT_TRUE(Object(c->Params).Equal(Dictionary{{"CheckSum", Reference{105, 0}}}));
    EXPECT_FALSE(file.Equal(copy));
    EmbeddedFile other = file;
    other.Stream = std::make_shared<const std::string>("data");
    EXPECT_TRUE(file.Equal(other));  // the same bytes, held apart
    other.Stream = std::make_shared<const std::string>("Data");
    EXPECT_FALSE(file.Equal(other));

    FileSpec a;
    a.EF = Dictionary{{"F", Reference{8, 0}}};
    FileSpec b = a;
    b.EF = Dictionary{{"F", Reference{9, 0}}};
    EXPECT_FALSE(a.Equal(b));
    RecordingMap specMap;
    const Object specCopy = a.Copy(specMap.Fn());
    EXPECT_TRUE(Object(specCopy.Get<FileSpec>()->EF).Equal(Dictionary{{"F", Reference{108, 0}}}));
    EXPECT_FALSE(a.Equal(Dictionary{{"Type", Name("Filespec")}, {"EF", Dictionary{{"F", Reference{8, 0}}}}}));
}

}  // namespace
}  // namespace pdfcraft::types
