#include "pdfcraft/types/font.h"

#include <gtest/gtest.h>

#include "pdfcraft/types/internal/readsteps.h"

namespace pdfcraft::types {
namespace {

using internal::ReadStep;
using internal::RecordingMap;

TEST(FontDictionaries, WrittenWhen) {
    FontDescriptor d;
    d.FontName = "DejaVuSans";
    d.FontFile2 = {0, 0};
    EXPECT_EQ(Object(d).ToRawBytes(),
              "<<\n/Type /FontDescriptor\n/FontName /DejaVuSans\n/Flags 0\n/FontBBox [0 0 0 0]\n/ItalicAngle 0\n"
              "/Ascent 0\n/Descent 0\n/CapHeight 0\n/StemV 0\n>>\n");
    d.Flags = 32, d.FontBBox = {-1021, -463, 1793, 1232}, d.Ascent = 928, d.Descent = -236, d.Leading = 1;
    d.XHeight = 928, d.MissingWidth = 600, d.FontFile2 = {7, 0}, d.CharSet = "/a/b";
    EXPECT_EQ(Object(d).ToRawBytes(),
              "<<\n/Type /FontDescriptor\n/FontName /DejaVuSans\n/Flags 32\n/FontBBox [-1021 -463 1793 1232]\n"
              "/ItalicAngle 0\n/Ascent 928\n/Descent -236\n/Leading 1\n/CapHeight 0\n/XHeight 928\n/StemV 0\n"
              "/MissingWidth 600\n/FontFile2 7 0 R\n/CharSet (/a/b)\n>>\n");

    CIDFont c;
    c.Subtype = "CIDFontType2";
    c.BaseFont = "DejaVuSans";
    c.CIDSystemInfo = Reference{3, 0};
    c.DW = Int{750};
    EXPECT_EQ(Object(c).ToRawBytes(),
              "<<\n/Type /Font\n/Subtype /CIDFontType2\n/BaseFont /DejaVuSans\n/CIDSystemInfo 3 0 R\n"
              "/FontDescriptor 0 0 R\n/DW 750\n>>\n");

    Type0Font t;
    t.Encoding = Name("Identity-H");
    t.DescendantFonts = Array{Reference{4, 0}};
    EXPECT_EQ(Object(t).ToRawBytes(),
              "<<\n/Type /Font\n/Subtype /Type0\n/BaseFont /\n/Encoding /Identity-H\n/DescendantFonts [4 0 R]\n>>\n");
    t.ToUnicode = {6, 0};
    EXPECT_NE(Object(t).ToRawBytes().find("/ToUnicode 6 0 R\n"), std::string::npos);

    CIDSystemInfoDictionary s;
    s.Registry = "Adobe", s.Ordering = "Identity";
    EXPECT_EQ(Object(s).ToRawBytes(), "<<\n/Registry (Adobe)\n/Ordering (Identity)\n/Supplement 0\n>>\n");
    EXPECT_FALSE(
        s.Equal(Dictionary{{"Registry", String("Adobe")}, {"Ordering", String("Identity")}, {"Supplement", Int{0}}}));
}

TEST(Type0Font, ReadChecksInOrder) {
    const Dictionary valid{{"Type", Name("Font")},
                           {"Subtype", Name("Type0")},
                           {"BaseFont", Name("DejaVuSans")},
                           {"Encoding", Name("Identity-H")},
                           {"DescendantFonts", Array{Reference{4, 0}}}};
    const ReadStep steps[] = {
        {"Type", {}, "font missing Type"},
        {"Type", String("Font"), "font field Type invalid"},
        {"Type", Name("FontDescriptor"), "unexpected value in font field Type"},
        {"Subtype", {}, "font field Subtype missing"},
        {"Subtype", Int{0}, "font field Subtype invalid"},
        {"Subtype", Name("TrueType"), "font field Subtype invalid"},
        {"BaseFont", {}, "font field BaseFont missing"},
        {"BaseFont", String("DejaVuSans"), "font field BaseFont invalid"},
        {"Encoding", {}, "font field Encoding missing"},
        {"DescendantFonts", {}, "font field DescendantFonts missing"},
        {"ToUnicode", Dictionary{{"Length", Int{0}}}, "font field ToUnicode invalid"},
    };
    internal::ExpectReadSteps(valid, steps, [](const Dictionary& d) { return Type0Font{}.Read(d); });

    Type0Font t;
    ASSERT_FALSE(t.Read(valid));
    EXPECT_EQ(t.ToUnicode, (Reference{0, 0}));
    EXPECT_TRUE(t.DescendantFonts.Equal(Array{Reference{4, 0}}));  // not resolved
}

TEST(CIDFont, ReadChecksInOrder) {
    const Dictionary valid{{"Type", Name("Font")},
                           {"Subtype", Name("CIDFontType0")},
                           {"BaseFont", Name("DejaVuSans")},
                           {"CIDSystemInfo", Reference{3, 0}},
                           {"FontDescriptor", Reference{5, 0}}};
    const ReadStep steps[] = {
        {"Type", {}, "font missing Type"},
        {"Subtype", {}, "font field Subtype missing"},
        {"Subtype", Name("CIDFontType1"), "font field Subtype invalid"},
        {"BaseFont", Int{1}, "font field BaseFont invalid"},
        {"CIDSystemInfo", {}, "font field CIDSystemInfo missing"},
        {"FontDescriptor", {}, "font field FontDescriptor missing"},
        {"FontDescriptor", Dictionary{}, "font field FontDescriptor invalid"},
    };
    internal::ExpectReadSteps(valid, steps, [](const Dictionary& d) { return CIDFont{}.Read(d); });

    CIDFont c;
    Dictionary d = valid;
    d.Set("W", Array{Int{65}, Int{65}, Int{600}});
    ASSERT_FALSE(c.Read(d));
    EXPECT_EQ(c.Subtype, "CIDFontType0");
    EXPECT_TRUE(c.W.Equal(Array{Int{65}, Int{65}, Int{600}}));
    EXPECT_FALSE(c.DW);
}

TEST(FontDescriptor, ReadChecksInOrder) {
    const Dictionary valid{{"Type", Name("FontDescriptor")},
                           {"FontName", Name("DejaVuSans")},
                           {"Flags", Int{32}},
                           {"FontBBox", Array{Int{0}, Int{-200}, Int{1000}, Number{900.5}}},
                           {"ItalicAngle", Int{0}},
                           {"Ascent", Number{928}},
                           {"Descent", Int{-236}},
                           {"CapHeight", Int{700}},
                           {"StemV", Int{80}}};
    const std::string f = "fontdescriptor field ";
    const std::string m = "fontdescriptor missing field ";
    const ReadStep steps[] = {
        {"Type", {}, "fontdescriptor missing Type"},
        {"Type", Int{0}, "fontdescriptor field Type invalid"},
        {"Type", Name("Font"), "unexpected value in fontdescriptor field Type"},
        {"FontName", {}, m + "FontName"},
        {"FontName", String("x"), f + "FontName invalid"},
        {"Flags", {}, m + "Flags"},
        {"Flags", Number{32}, f + "Flags invalid"},
        {"FontBBox", {}, "font field FontBBox missing"},
        {"FontBBox", Reference{9, 0}, "font field FontBBox invalid"},
        {"FontBBox", Array{Int{0}}, "rectangle requires array with 4 values"},
        {"ItalicAngle", {}, m + "ItalicAngle"},
        {"ItalicAngle", String("0"), f + "ItalicAngle invalid"},
        {"Ascent", {}, m + "Ascent"},
        {"Descent", {}, m + "Descent"},
        {"Descent", Name("x"), f + "Descent invalid"},
        {"Leading", Name("x"), f + "Leading invalid"},
        {"CapHeight", {}, m + "CapHeight"},
        {"XHeight", Null{}, f + "XHeight invalid"},
        {"StemV", {}, m + "StemV"},
        {"StemH", Boolean{}, f + "StemH invalid"},
        {"AvgWidth", Array{}, f + "AvgWidth invalid"},
        {"MaxWidth", String("1"), f + "MaxWidth invalid"},
        {"MissingWidth", Reference{3, 0}, f + "MissingWidth invalid"},
        {"FontFile", Int{1}, f + "FontFile invalid"},
        {"FontFile2", Dictionary{}, f + "FontFile2 invalid"},
        {"FontFile3", Name("x"), f + "FontFile3 invalid"},
        {"CharSet", Name("x"), f + "CharSet invalid"},
    };
    internal::ExpectReadSteps(valid, steps, [](const Dictionary& d) { return FontDescriptor{}.Read(d); });

    FontDescriptor d;
    ASSERT_FALSE(d.Read(valid));
    EXPECT_EQ(d.ItalicAngle, 0.0);
    EXPECT_EQ(d.XHeight, 0.0);
    EXPECT_TRUE(Object(d.FontBBox).Equal(Rectangle{0, -200, 1000, 900.5}));
    Dictionary bad = valid;
    bad.Set("FontFile2", Int{7});
    d.FontFile2 = {7, 0};
    EXPECT_TRUE(d.Read(bad));
    EXPECT_EQ(d.FontFile2, (Reference{0, 0}));
}

TEST(FontDictionaries, CopyAndEqual) {
    CIDFont c;
    c.Subtype = "CIDFontType2";
    c.CIDSystemInfo = Reference{3, 0};
    c.W = Array{Int{65}, Int{65}, Int{600}};
    c.CIDToGIDMap = Reference{8, 0};
    RecordingMap map;
    Object copy = c.Copy(map.Fn());
    EXPECT_EQ(map.calls, (std::vector<Reference>{{3, 0}, {8, 0}}));  // FontDescriptor 0 0 is not passed
    EXPECT_TRUE(copy.Get<CIDFont>()->CIDToGIDMap.Equal(Reference{108, 0}));
    EXPECT_FALSE(c.Equal(copy));

    Type0Font t;
    t.DescendantFonts = Array{Reference{4, 0}};
    t.ToUnicode = {6, 0};
    map.calls.clear();
    copy = t.Copy(map.Fn());
    EXPECT_EQ(map.calls, (std::vector<Reference>{{4, 0}, {6, 0}}));
    EXPECT_EQ(copy.Get<Type0Font>()->ToUnicode, (Reference{106, 0}));

    FontDescriptor d;
    d.FontFile2 = {7, 0};
    d.MissingWidth = 600;
    map.calls.clear();
    copy = d.Copy(map.Fn());
    EXPECT_EQ(map.calls, (std::vector<Reference>{{7, 0}}));
    EXPECT_EQ(copy.Get<FontDescriptor>()->MissingWidth, 600);
    FontDescriptor other = d;
    EXPECT_TRUE(d.Equal(other));
    other.MissingWidth = 0;
    EXPECT_FALSE(d.Equal(other));
    EXPECT_FALSE(d.Equal(c));
}

}  // namespace
}  // namespace pdfcraft::types
