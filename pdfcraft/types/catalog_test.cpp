#include "pdfcraft/types/catalog.h"

#include <gtest/gtest.h>

#include <functional>

#include "pdfcraft/types/internal/readsteps.h"
#include "pdfcraft/types/internal/testresolver.h"
#include "pdfcraft/types/page.h"

namespace pdfcraft::types {
namespace {

using internal::ReadStep;
using internal::RecordingMap;

template <class R>
struct WriteCase {
    std::string name;
    std::function<void(R&)> set;
    std::string want;
};

template <class R>
void ExpectWritten(std::span<const WriteCase<R>> cases) {
    for (const auto& c : cases) {
        R r;
        c.set(r);
        EXPECT_EQ(Object(r).ToRawBytes(), c.want) << c.name;
    }
}

TEST(DocumentCatalog, WrittenWhen) {
    const WriteCase<DocumentCatalog> cases[] = {
        {"only Pages",
         [](auto& c) {
             c.Pages = {2, 0};
         },
         "<<\n/Type /Catalog\n/Pages 2 0 R\n>>\n"},
        {"Pages never set", [](auto&) {}, "<<\n/Type /Catalog\n/Pages 0 0 R\n>>\n"},
        {"references numbered 0",
         [](auto& c) {
             c.Dests = {0, 3}, c.Outlines = {0, 0}, c.Metadata = {0, 1};
         },
         "<<\n/Type /Catalog\n/Pages 0 0 R\n>>\n"},
        {"Pages and Metadata",
         [](auto& c) {
             c.Pages = {2, 0}, c.Metadata = {7, 0};
         },
         "<<\n/Type /Catalog\n/Pages 2 0 R\n/Metadata 7 0 R\n>>\n"},
        {"empty Threads written, empty AF not", [](auto& c) { c.Threads = Array{}, c.AF = Array{}; },
         "<<\n/Type /Catalog\n/Pages 0 0 R\n/Threads []\n>>\n"},
        {"kinds of the table",
         [](auto& c) {
             c.Version = "1.7", c.PageMode = "UseAttachments", c.Lang = "de-CH";
             c.AdditionalActions = Dictionary{}, c.URI = Null{}, c.AF = Array{Reference{5, 0}};
         },
         "<<\n/Type /Catalog\n/Pages 0 0 R\n/Version /1.7\n/PageMode /UseAttachments\n/AA <<\n>>\n\n/URI null\n"
         "/Lang (de-CH)\n/AF [5 0 R]\n>>\n"},
    };
    ExpectWritten<DocumentCatalog>(cases);
}

TEST(DocumentCatalog, ReadChecksInOrder) {
    const Dictionary valid{{"Type", Name("Catalog")}, {"Pages", Reference{2, 0}}};
    const std::string wrong = "unexpected value type in catalog field ";
    const ReadStep steps[] = {
        {"Type", {}, "catalog missing Type"},
        {"Type", Int{1}, "catalog field Type invalid"},
        {"Type", Name("Pages"), "unexpected value in catalog field Type"},
        {"Pages", {}, "catalog field Pages missing"},
        {"Pages", Dictionary{{"Type", Name("Pages")}}, "catalog field Pages invalid"},
        {"Version", String("1.7"), wrong + "Version"},
        {"Dests", Dictionary{}, wrong + "Dests"},
        {"PageLayout", String("x"), wrong + "PageLayout"},
        {"PageMode", Int{1}, wrong + "PageMode"},
        {"Outlines", Name("x"), wrong + "Outlines"},
        {"Threads", Dictionary{}, wrong + "Threads"},
        {"Metadata", Int{7}, wrong + "Metadata"},
        {"Lang", Name("de"), wrong + "Lang"},
    };
    internal::ExpectReadSteps(valid, steps, [](const Dictionary& d) { return DocumentCatalog{}.Read(d); });
}

TEST(DocumentCatalog, ReadTakesEntriesAsFound) {
    DocumentCatalog c;
    const Dictionary d{{"Type", Name("Catalog")},     {"Pages", Reference{2, 0}},
                       {"Metadata", Reference{7, 0}}, {"AA", Dictionary{{"O", Reference{9, 0}}}},
                       {"Names", Reference{8, 0}},    {"AF", Array{Reference{5, 0}}},
                       {"Threads", Array{}},          {"Lang", String("en")}};
    ASSERT_FALSE(c.Read(d));
    EXPECT_EQ(c.Pages, (Reference{2, 0}));
    EXPECT_EQ(c.Metadata, (Reference{7, 0}));
    EXPECT_TRUE(c.AdditionalActions.Equal(Dictionary{{"O", Reference{9, 0}}}));
    EXPECT_TRUE(c.Names.Equal(Reference{8, 0}));  // not resolved
    EXPECT_TRUE(c.Threads.has_value());
    EXPECT_TRUE(c.AF.empty());
    EXPECT_EQ(c.Lang, "en");
}

TEST(DocumentCatalog, CopyAndEqual) {
    DocumentCatalog c;
    c.Pages = {2, 0}, c.Dests = {0, 0}, c.Outlines = {4, 0}, c.Metadata = {7, 0};
    c.Names = Dictionary{{"EmbeddedFiles", Reference{6, 0}}};
    c.Threads = Array{Reference{8, 0}};
    c.AF = Array{Reference{5, 0}};
    RecordingMap map;
    const Object copy = c.Copy(map.Fn());
    const auto* cc = copy.Get<DocumentCatalog>();
    ASSERT_NE(cc, nullptr);
    EXPECT_EQ(map.calls, (std::vector<Reference>{{2, 0}, {6, 0}, {4, 0}, {8, 0}, {7, 0}, {5, 0}}));
    EXPECT_EQ(cc->Pages, (Reference{102, 0}));
    EXPECT_EQ(cc->Dests, (Reference{0, 0}));
    EXPECT_FALSE(cc->URI);  // an empty slot stays empty
    EXPECT_TRUE(Object(cc->AF).Equal(Array{Reference{105, 0}}));

    EXPECT_TRUE(c.Equal(c.Copy([](Reference r) { return r; })));
    DocumentCatalog other = c;
    other.AF = Array{};
    EXPECT_FALSE(c.Equal(other));
    other = c;
    other.Threads.reset();
    EXPECT_FALSE(c.Equal(other));
    // A plain dictionary with the same entries is no catalog.
    EXPECT_FALSE(DocumentCatalog{}.Equal(Dictionary{{"Type", Name("Catalog")}, {"Pages", Reference{0, 0}}}));
}

TEST(PageTreeNode, WriteReadCopy) {
    PageTreeNode n;
    n.Kids = {{3, 0}, {0, 0}, {5, 0}};
    n.Count = 7;
    EXPECT_EQ(Object(n).ToRawBytes(), "<<\n/Type /Pages\n/Kids [3 0 R 0 0 R 5 0 R]\n/Count 3\n>>\n");
    n.Parent = {9, 0};
    EXPECT_EQ(Object(n).ToRawBytes(), "<<\n/Type /Pages\n/Parent 9 0 R\n/Kids [3 0 R 0 0 R 5 0 R]\n/Count 3\n>>\n");

    RecordingMap map;
    const Object copy = n.Copy(map.Fn());
    const auto* c = copy.Get<PageTreeNode>();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(map.calls, (std::vector<Reference>{{9, 0}, {3, 0}, {5, 0}}));
    EXPECT_EQ(c->Kids, (std::vector<Reference>{{103, 0}, {0, 0}, {105, 0}}));
    EXPECT_EQ(c->Parent, (Reference{109, 0}));
    EXPECT_EQ(c->Count, 7);

    PageTreeNode r;
    ASSERT_FALSE(r.Read(Dictionary{
        {"Type", Name("Pages")}, {"Parent", Reference{1, 0}}, {"Kids", Array{Reference{3, 0}}}, {"Count", Int{7}}}));
    EXPECT_EQ(r.Parent, (Reference{0, 0}));  // not read
    EXPECT_EQ(r.Kids, (std::vector<Reference>{{3, 0}}));
    EXPECT_EQ(r.Count, 7);
    PageTreeNode other = r;
    other.Kids.push_back({4, 0});
    EXPECT_FALSE(r.Equal(other));
    EXPECT_TRUE(r.Equal(PageTreeNode(r)));
}

TEST(PageTreeNode, ReadChecksInOrder) {
    const Dictionary valid{{"Type", Name("Pages")}, {"Kids", Array{Reference{3, 0}}}, {"Count", Int{1}}};
    const ReadStep steps[] = {
        {"Type", {}, "pages missing Type"},
        {"Type", String("Pages"), "pages field Type invalid"},
        {"Type", Name("Page"), "unexpected value in pages field Type"},
        {"Kids", {}, "pages field Kids missing"},
        {"Kids", Reference{3, 0}, "pages field Kids invalid"},
        {"Kids", Array{Reference{3, 0}, Dictionary{{"Type", Name("Page")}}}, "pages field Kids invalid"},
        {"Count", {}, "pages field Count missing"},
        {"Count", Number{1}, "pages field Count invalid"},
    };
    internal::ExpectReadSteps(valid, steps, [](const Dictionary& d) {
        PageTreeNode n;
        n.Count = 5;
        const Error err = n.Read(d);
        if (err && err.Text() == "pages field Count invalid") {
            EXPECT_EQ(n.Count, 0);
        }
        return err;
    });
}

TEST(Page, WrittenWhen) {
    const std::string head = "<<\n/Type /Page\n/Parent 0 0 R\n/Resources <<\n>>\n\n/MediaBox [0 0 0 0]\n";
    const WriteCase<Page> cases[] = {
        {"empty page", [](auto&) {}, head + ">>\n"},
        {"zero numbers and empty ID",
         [](auto& p) { p.Rotate = 0, p.Dur = 0, p.StructParents = 0, p.PZ = 0, p.ID = ""; }, head + ">>\n"},
        {"empty B written", [](auto& p) { p.B = Array{}; }, head + "/B []\n>>\n"},
        {"numbers set", [](auto& p) { p.Rotate = 90, p.Dur = 2.5, p.StructParents = 3, p.PZ = 1, p.ID = "x"; },
         head + "/Rotate 90\n/Dur 2.5\n/StructParents 3\n/ID (x)\n/PZ 1\n>>\n"},
        {"boxes in their slots",
         [](auto& p) {
             p.CropBox = Rectangle{1, 2, 3, 4};
         },
         head + "/CropBox [1 2 3 4]\n>>\n"},
        {"A4 with a line and a text",
         [](auto& p) {
             ResourceDictionary res;
             res.Font = Dictionary{{"F1", Reference{3, 0}}};
             res.ProcSet = Array{ProcedureSet(kProcSetPDF), ProcedureSet(kProcSetText)};
             p.Parent = {2, 0};
             p.MediaBox = {0, 0, 595.28, 841.89};
             p.Resources = res;
             p.Contents = Reference{4, 0};
         },
         "<<\n/Type /Page\n/Parent 2 0 R\n/Resources <<\n/Font <<\n/F1 3 0 R\n>>\n\n/ProcSet [/PDF /Text]\n>>\n\n"
         "/MediaBox [0 0 595.28 841.89]\n/Contents 4 0 R\n>>\n"},
    };
    ExpectWritten<Page>(cases);

    ResourceDictionary res;
    res.Font = Dictionary{};
    EXPECT_EQ(Object(res).ToRawBytes(), "<<\n/Font <<\n>>\n\n>>\n");
    EXPECT_EQ(Object(ResourceDictionary{}).ToRawBytes(), "<<\n>>\n");
}

TEST(Page, ReadChecksInOrder) {
    internal::TestResolver resolver;
    const Dictionary valid{{"Type", Name("Page")},
                           {"Parent", Reference{2, 0}},
                           {"Resources", Dictionary{}},
                           {"MediaBox", Array{Int{0}, Int{0}, Number{595.28}, Number{841.89}}}};
    const ReadStep steps[] = {
        {"Type", {}, "page missing Type"},
        {"Type", Int{1}, "page field Type invalid"},
        {"Type", Name("Pages"), "unexpected value in page field Type"},
        {"Parent", {}, "page field Parent missing"},
        {"Parent", Int{2}, "page field Parent invalid"},
        {"Resources", {}, "page field Resource missing"},
        {"MediaBox", {}, "page field MediaBox missing"},
        {"MediaBox", Reference{99, 0}, "page field MediaBox missing"},  // names no object
        {"MediaBox", Array{Int{0}, Int{0}, Int{595}}, "rectangle requires array with 4 values"},
        {"MediaBox", Array{Int{0}, Int{0}, String("a"), Int{1}}, "rectangle value invalid"},
        {"MediaBox", Name("A4"), "page field MediaBox invalid"},
        {"CropBox", Int{1}, "page field CropBox invalid"},
        {"BleedBox", Array{Int{1}}, "rectangle requires array with 4 values"},
        {"TrimBox", Name("x"), "page field TrimBox invalid"},
        {"ArtBox", String("x"), "page field ArtBox invalid"},
        {"Rotate", Number{90}, "page field Rotate invalid"},
        {"B", Int{1}, "page field B invalid"},
        {"Dur", String("5"), "page field Dur invalid"},
        {"StructParents", Number{1}, "page field StructParents invalid"},
        {"ID", Int{1}, "page field ID invalid"},
        {"PZ", Name("x"), "page field PZ invalid"},
    };
    internal::ExpectReadSteps(valid, steps, [&](const Dictionary& d) { return Page{}.Read(d, resolver); });
}

TEST(Page, ReadResolvesWhereTheTableSays) {
    internal::TestResolver resolver;
    resolver.objects[{9, 0}] = Array{Int{0}, Int{0}, Number{595.28}, Number{841.89}};
    resolver.objects[{10, 0}] = Int{5};
    resolver.objects[{11, 0}] = Int{90};
    const Dictionary d{
        {"Type", Name("Page")},         {"Parent", Reference{2, 0}},   {"LastModified", String("yesterday")},
        {"Resources", Reference{8, 0}}, {"MediaBox", Reference{9, 0}}, {"CropBox", Rectangle{1, 1, 2, 2}},
        {"Contents", Reference{12, 0}}, {"Rotate", Reference{11, 0}},  {"Dur", Reference{10, 0}}};
    Page p;
    ASSERT_FALSE(p.Read(d, resolver));
    EXPECT_TRUE(p.LastModified.IsZero());
    EXPECT_TRUE(p.Resources.Equal(Reference{8, 0}));  // taken as found
    EXPECT_TRUE(Object(p.MediaBox).Equal(Rectangle{0, 0, 595.28, 841.89}));
    EXPECT_TRUE(p.CropBox.Equal(Rectangle{1, 1, 2, 2}));
    EXPECT_TRUE(p.Contents.Equal(Reference{12, 0}));
    EXPECT_EQ(p.Rotate, 90);
    EXPECT_EQ(p.Dur, 5.0);

    ResourceDictionary res;
    res.Read(Dictionary{{"Font", Reference{3, 0}}, {"Other", Int{1}}});
    EXPECT_TRUE(res.Font.Equal(Reference{3, 0}));
    EXPECT_FALSE(res.XObject);
}

TEST(Page, CopyClearsParentAndMapsTheRest) {
    ResourceDictionary res;
    res.Font = Dictionary{{"F1", Reference{7, 0}}};
    Page p;
    p.Parent = {2, 0};
    p.Resources = res;
    p.CropBox = Rectangle{0, 0, 10, 10};
    p.Contents = Reference{5, 0};
    p.Annots = Reference{0, 0};
    p.B = Array{Reference{9, 0}};
    p.LastModified = Date::At(std::chrono::sys_seconds(std::chrono::seconds(1700000000)), 3600);
    RecordingMap map;
    const Object copy = p.Copy(map.Fn());
    const auto* c = copy.Get<Page>();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Parent, (Reference{0, 0}));
    EXPECT_EQ(map.calls, (std::vector<Reference>{{2, 0}, {7, 0}, {5, 0}, {9, 0}}));
    EXPECT_TRUE(c->Contents.Equal(Reference{105, 0}));
    EXPECT_TRUE(c->Annots.Equal(Reference{0, 0}));
    ASSERT_NE(c->Resources.Get<ResourceDictionary>(), nullptr);
    EXPECT_TRUE(c->Resources.Get<ResourceDictionary>()->Font.Equal(Dictionary{{"F1", Reference{107, 0}}}));
    EXPECT_TRUE(c->CropBox.Equal(p.CropBox));
    EXPECT_EQ(c->LastModified.unixMicros, p.LastModified.unixMicros);

    Page same = *c;
    same.Parent = p.Parent;
    EXPECT_FALSE(c->Equal(p));     // the mapped references differ
    EXPECT_FALSE(same.Equal(*c));  // Parent is compared too
    Page identity = *p.Copy([](Reference r) { return r; }).Get<Page>();
    EXPECT_FALSE(p.Equal(identity));
    identity.Parent = p.Parent;
    EXPECT_TRUE(p.Equal(identity));
}

TEST(TypedName, EqualOnlyToItsOwnType) {
    EXPECT_EQ(Object(ProcedureSet(kProcSetPDF)).ToRawBytes(), "/PDF");
    EXPECT_EQ(Object(ColorSpaceFamily(kDeviceRGB)).ToRawBytes(), "/DeviceRGB");
    EXPECT_TRUE(Object(ProcedureSet(kProcSetPDF)).Equal(ProcedureSet("PDF")));
    EXPECT_FALSE(Object(ProcedureSet(kProcSetPDF)).Equal(Name("PDF")));
    EXPECT_FALSE(Object(ProcedureSet(kProcSetText)).Equal(ProcedureSet(kProcSetPDF)));
    EXPECT_FALSE(Object(ColorSpaceFamily("PDF")).Equal(ProcedureSet("PDF")));
    EXPECT_TRUE(Object(ColorSpaceFamily(kDeviceGray)).Copy({}).Equal(ColorSpaceFamily(kDeviceGray)));
}

}  // namespace
}  // namespace pdfcraft::types
