#include "pdfcraft/types/xobject.h"

#include <gtest/gtest.h>

#include "pdfcraft/types/internal/readsteps.h"
#include "pdfcraft/types/internal/testresolver.h"
#include "pdfcraft/types/page.h"

namespace pdfcraft::types {
namespace {

using internal::ReadStep;
using internal::RecordingMap;

TEST(Image, WrittenWhen) {
    Image img;
    EXPECT_EQ(Object(img).ToRawBytes(),
              "<<\n/Type /XObject\n/Subtype /Image\n/Length 0\n/Width 0\n/Height 0\n>>\nstream\n\nendstream\n");
    img.ImageMask = false, img.Interpolate = false, img.BitsPerComponent = 0, img.Decode = Array{};
    EXPECT_EQ(Object(img).ToRawBytes(),
              "<<\n/Type /XObject\n/Subtype /Image\n/Length 0\n/Width 0\n/Height 0\n>>\nstream\n\nendstream\n");

    img.Dictionary.Length = 3;
    img.Dictionary.Filter = {Filter(kFlateDecode)};
    img.Stream = std::make_shared<const std::string>("abc");
    img.Width = 2, img.Height = 1, img.BitsPerComponent = 8;
    img.ColorSpace = ColorSpaceFamily(kDeviceRGB);
    img.SMask = Reference{9, 0};
    img.ImageMask = true, img.Interpolate = true, img.Decode = Array{Int{1}, Int{0}}, img.Name = "Im1";
    EXPECT_EQ(Object(img).ToRawBytes(),
              "<<\n/Type /XObject\n/Subtype /Image\n/Length 3\n/Filter /FlateDecode\n/Width 2\n/Height 1\n"
              "/ColorSpace /DeviceRGB\n/BitsPerComponent 8\n/ImageMask true\n/SMask 9 0 R\n/Decode [1 0]\n"
              "/Interpolate true\n/Name /Im1\n>>\nstream\nabc\nendstream\n");
}

TEST(Form, WrittenWhen) {
    Form f;
    f.Matrix = Array{};
    f.BBox = {0, 0, 595.28, 841.89};
    EXPECT_EQ(Object(f).ToRawBytes(),
              "<<\n/Type /XObject\n/Subtype /Form\n/Length 0\n/BBox [0 0 595.28 841.89]\n>>\nstream\n\nendstream\n");
    f.FormType = 1, f.Matrix = Array{Int{1}, Int{0}, Int{0}, Int{1}, Int{0}, Int{0}}, f.StructParents = 2;
    f.LastModified = Date::At(std::chrono::sys_seconds(std::chrono::seconds(0)), 0);
    f.Resources = Dictionary{};
    EXPECT_EQ(Object(f).ToRawBytes(),
              "<<\n/Type /XObject\n/Subtype /Form\n/Length 0\n/FormType 1\n/LastModified (D:19700101000000+00'00')\n"
              "/BBox [0 0 595.28 841.89]\n/Matrix [1 0 0 1 0 0]\n/Resources <<\n>>\n\n/StructParents 2\n>>\n"
              "stream\n\nendstream\n");
}

TEST(Image, ReadChecksInOrder) {
    internal::TestResolver resolver;
    resolver.objects[{4, 0}] = Int{480};
    const Dictionary valid{{"Type", Name("XObject")},
                           {"Subtype", Name("Image")},
                           {"Length", Int{3}},
                           {"Width", Int{640}},
                           {"Height", Reference{4, 0}}};
    const std::string x = "XObject field ";
    const ReadStep steps[] = {
        {"Type", {}, "XObject missing Type"},
        {"Type", String("XObject"), "XObject field Type invalid"},
        {"Type", Name("Page"), "unexpected value in XObject field Type"},
        {"Subtype", {}, "XObject field Subtype missing"},
        {"Subtype", String("Image"), "XObject field SubType invalid"},
        {"Subtype", Name("Form"), "XObject field SubType invalid"},
        {"Length", {}, "stream dictionary missing Length"},
        {"Width", {}, x + "Width missing"},
        {"Width", Number{640}, x + "Width invalid"},
        {"Height", Reference{5, 0}, x + "Height missing"},  // names no object
        {"Height", String("480"), x + "Height invalid"},
        {"BitsPerComponent", Number{8}, x + "BitsPerComponent invalid"},
        {"Intent", String("x"), x + "Intent invalid"},
        {"ImageMask", Int{1}, x + "ImageMask invalid"},
        {"Decode", Int{1}, x + "Decode invalid"},
        {"Interpolate", Name("true"), x + "Interpolate invalid"},
        {"Alternates", Dictionary{}, x + "Alternates invalid"},
        {"Name", String("Im1"), x + "Name invalid"},
        {"StructParent", Number{1}, x + "StructParent invalid"},
        {"ID", Int{1}, x + "ID invalid"},
    };
    internal::ExpectReadSteps(valid, steps, [&](const Dictionary& d) { return Image{}.Read(d, resolver); });

    Dictionary d = valid;
    d.Set("SMask", Reference{4, 0});
    d.Set("ColorSpace", Name("DeviceGray"));
    Image img;
    ASSERT_FALSE(img.Read(d, resolver));
    EXPECT_EQ(img.Height, 480);
    EXPECT_EQ(img.Dictionary.Length, 3);
    EXPECT_TRUE(img.SMask.Equal(Reference{4, 0}));  // taken as found
    EXPECT_TRUE(img.ColorSpace.Equal(Name("DeviceGray")));
    EXPECT_EQ(img.Stream, nullptr);
}

TEST(XObjects, CopyAndEqual) {
    Image img;
    img.Stream = std::make_shared<const std::string>("pixels");
    img.Dictionary.DecodeParms = Reference{3, 0};
    img.SMask = Reference{9, 0};
    img.Alternates = Array{Reference{10, 0}};
    img.Width = 4;
    RecordingMap map;
    const Object copy = img.Copy(map.Fn());
    Image c = *copy.Get<Image>();
    EXPECT_EQ(map.calls, (std::vector<Reference>{{3, 0}, {9, 0}, {10, 0}}));
    EXPECT_EQ(c.Stream, img.Stream);  // the same bytes, not duplicated
    EXPECT_TRUE(c.SMask.Equal(Reference{109, 0}));
    c.Width = 8;
    EXPECT_EQ(img.Width, 4);
    EXPECT_FALSE(img.Equal(copy));
    EXPECT_TRUE(img.Equal(img.Copy([](Reference r) { return r; })));

    Form a;
    a.Stream = std::make_shared<const std::string>("q Q");
    a.Resources = Dictionary{{"Font", Dictionary{{"F1", Reference{5, 0}}}}};
    Form b = a;
    EXPECT_TRUE(a.Equal(b));
    b.Stream = std::make_shared<const std::string>("q  Q");
    EXPECT_FALSE(a.Equal(b));
    map.calls.clear();
    const Object fc = a.Copy(map.Fn());
    EXPECT_EQ(map.calls, (std::vector<Reference>{{5, 0}}));
    EXPECT_FALSE(a.Equal(img));
    EXPECT_FALSE(Object(a).Equal(Object(Image{})));
    Form empty;
    empty.Stream = std::make_shared<const std::string>();
    EXPECT_TRUE(empty.Equal(Form{}));  // no bytes and empty bytes are the same stream
    EXPECT_TRUE(fc.Get<Form>()->Resources.Equal(Dictionary{{"Font", Dictionary{{"F1", Reference{105, 0}}}}}));
}

}  // namespace
}  // namespace pdfcraft::types
