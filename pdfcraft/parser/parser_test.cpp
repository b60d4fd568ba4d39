#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "pdfcraft/parser/internal/testfiles.h"
#include "pdfcraft/parser/parser.h"
#include "pdfcraft/pdffile/internal/testreader.h"
#include "pdfcraft/types/stream.h"

namespace pdfcraft::parser {
namespace {

using internal::Deflate;
using types::Dictionary;
using types::Int;
using types::Object;
using types::Reference;

// Builds a file from object bodies in the order given, with a classic cross-reference table of their
// offsets, the trailer entries and startxref; `tail` goes between the table and the trailer keyword.
struct Builder {
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::pair<int, std::size_t>> offsets;

    Builder& Obj(int number, std::string_view body) {
        offsets.emplace_back(number, out.size());
        out += fmt::format("{} 0 obj\n{}\nendobj\n", number, body);
        return *this;
    }
    Builder& Raw(std::string_view bytes) {
        out += bytes;
        return *this;
    }
    std::size_t OffsetOf(int number) const {
        for (auto [n, at] : offsets)
            if (n == number) return at;
        return 0;
    }
    // Appends the table of the objects so far (one section per object), the trailer and startxref.
    std::string Finish(std::string_view trailer = "/Root 1 0 R") {
        const std::size_t xref = out.size();
        out += "xref\n0 1\n0000000000 65535 f \n";
        for (auto [n, at] : offsets) out += fmt::format("{} 1\n{:010} 00000 n \n", n, at);
        out += fmt::format("trailer\n<< /Size {} {} >>\nstartxref\n{}\n%%EOF\n", offsets.size() + 1, trailer, xref);
        return out;
    }
};

std::string Stream(std::string_view dict, std::string_view data) {
    return fmt::format("<< {} /Length {} >>\nstream\n{}\nendstream", dict, data.size(), data);
}

// Two pages under one node that gives them a MediaBox; the second has its own.
Builder TwoPages() {
    Builder b;
    b.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 595 842] /Resources << >> >>");
    b.Obj(3, "<< /Type /Page /Parent 2 0 R >>");
    b.Obj(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 200] >>");
    return b;
}

Object Get(const Parser& p, std::int64_t number) {
    auto o = p.File().GetObject({number, 0});
    EXPECT_TRUE(o) << number;
    return o ? *o : Object();
}

TEST(Parser, HeaderAndStartxref) {
    const std::string good = TwoPages().Finish();
    auto p = Parser::New(good);
    ASSERT_TRUE(p) << p.error().Text();
    EXPECT_EQ(p->File().Version, 1.7);
    EXPECT_EQ(p->File().Root, (Reference{1, 0}));

    const std::string body = good.substr(good.find('\n'));
    const std::size_t at = good.rfind("startxref\n") + 10;
    struct Case {
        std::string input;
        std::string error;
    };
    const Case cases[] = {
        {"\n%PDF-1.7" + body, "file does not have %PDF- prefix"},
        {"%PDF", "file does not have %PDF- prefix"},
        {"%PDF-x" + body, "file does not have valid PDF version number"},
        {"%PDF-0" + body, "file does not have valid PDF version number"},
        {"%PDF-1.7\n1 0 obj\n1\nendobj\n", "startxref not found"},
        {good.substr(0, at) + "99999999\n%%EOF\n", "startxref value invalid "},
        {good.substr(0, at) + "-1\n%%EOF\n", "startxref value invalid "},
        {good + "garbage", "error parsing object header"},
    };
    for (const Case& c : cases) {
        auto r = Parser::New(c.input);
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error().Text(), c.error);
    }
    // A startxref pointing at the wrong place does no harm to a sound file.
    auto wrong = Parser::New(good.substr(0, at) + "9\n%%EOF\n");
    ASSERT_TRUE(wrong) << wrong.error().Text();
    EXPECT_EQ(wrong->GetAllPages()->size(), 2u);
}

TEST(Parser, LaterRevisionWins) {
    Builder b = TwoPages();
    b.Obj(5, "(first)");
    std::string file = b.Finish();
    // An incremental update: a new object 5 and a trailer of its own.
    const std::size_t at = file.size();
    file += "5 0 obj\n(second)\nendobj\n";
    file +=
        fmt::format("xref\n5 1\n{:010} 00000 n \ntrailer\n<< /Size 6 /Root 1 0 R /Prev 9 >>\nstartxref\n{}\n%%EOF\n",
                    at, file.size());
    auto p = Parser::New(file);
    ASSERT_TRUE(p) << p.error().Text();
    EXPECT_TRUE(Get(*p, 5).Equal(types::String("second")));
}

TEST(Parser, LengthByReferenceThroughTheTable) {
    Builder b = TwoPages();
    b.Raw("5 0 obj\n<< /Length 7 0 R >>\nstream\nq 1 w Q\nendstream\nendobj\n");
    b.offsets.emplace_back(5, b.out.find("5 0 obj"));
    b.Obj(6, "<< /Padding (an object between) >>");
    b.Obj(7, "7");
    auto p = Parser::New(b.Finish());
    ASSERT_TRUE(p) << p.error().Text();
    const auto* s = Get(*p, 5).Get<types::StreamObject>();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(*s->Stream, "q 1 w Q");

    // Without the table the length cannot be found.
    std::string noTable = b.out.substr(0, b.out.find("xref\n"));
    noTable += "trailer\n<< /Size 8 /Root 1 0 R >>\nstartxref\n0\n%%EOF\n";
    auto q = Parser::New(noTable);
    ASSERT_FALSE(q);
    EXPECT_EQ(q.error().Text(), "object 7/0 not found");
}

// A file whose cross-reference data is a stream (W [1 2 1]) and whose objects 10 and 11 sit in an
// object stream; a content stream's Length is object 10, found through the stream's type-2 entry.
// With objectStreamInItself the entry of object stream 5 names a place in object stream 5.
std::string XRefStreamFile(bool objectStreamInItself = false) {
    Builder b;
    b.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Resources << >> /Contents 4 0 R >>");
    b.Raw("4 0 obj\n<< /Length 10 0 R >>\nstream\n0 0 m\nendstream\nendobj\n");
    b.offsets.emplace_back(4, b.out.find("4 0 obj"));
    b.Obj(5, Stream(fmt::format("/Type /ObjStm /N 3 /First 10 /Filter /FlateDecode"),
                    Deflate("10 0 11 2 12 6 5 (a) [1]")));
    const std::size_t xref = b.out.size();
    std::string entries;
    const auto entry = [&](int type, std::size_t second, int third) {
        entries += static_cast<char>(type);
        entries += static_cast<char>(second >> 8);
        entries += static_cast<char>(second & 0xFF);
        entries += static_cast<char>(third);
    };
    entry(0, 0, 255);
    for (int n = 1; n <= 4; ++n) entry(1, b.OffsetOf(n), 0);
    if (objectStreamInItself) {
        entry(2, 5, 3);
    } else {
        entry(1, b.OffsetOf(5), 0);
    }
    entry(1, xref, 0);  // 6, the cross-reference stream itself
    entry(2, 5, 0);     // 10
    entry(2, 5, 1);     // 11
    entry(2, 5, 2);     // 12
    b.out +=
        fmt::format("6 0 obj\n<< /Type /XRef /Size 13 /Index [0 7 10 3] /W [1 2 1] /Root 1 0 R /Length {} >>\nstream\n",
                    entries.size());
    b.out += entries;
    b.out += fmt::format("\nendstream\nendobj\nstartxref\n{}\n%%EOF\n", xref);
    return b.out;
}

TEST(Parser, CrossReferenceAndObjectStreams) {
    const std::string file = XRefStreamFile();
    auto p = Parser::New(file);
    ASSERT_TRUE(p) << p.error().Text();
    EXPECT_EQ(p->File().Root, (Reference{1, 0}));  // from the stream's dictionary: no trailer keyword
    EXPECT_TRUE(Get(*p, 10).Equal(Int{5}));
    EXPECT_TRUE(Get(*p, 11).Equal(types::String("a")));
    EXPECT_TRUE(Get(*p, 12).Equal(types::Array{Int{1}}));
    const auto* content = Get(*p, 4).Get<types::StreamObject>();
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(*content->Stream, "0 0 m");
    auto pages = p->GetAllPages();
    ASSERT_TRUE(pages) << pages.error().Text();
    EXPECT_EQ(pages->size(), 1u);
}

TEST(Parser, ManyPagesInObjectStreams) {
    const std::string file = internal::ObjectStreamFile(250, 300);
    const auto path = std::filesystem::temp_directory_path() / ("objstm_" + std::to_string(getpid()) + ".pdf");
    std::ofstream(path, std::ios::binary) << file;
    auto check = pdffile::internal::RunReader("qpdf --check " + path.string());
    std::filesystem::remove(path);
    if (check) {
        EXPECT_EQ(check->first, 0) << check->second;
    }
    auto p = Parser::New(file);
    ASSERT_TRUE(p) << p.error().Text();
    auto pages = p->GetAllPages();
    ASSERT_TRUE(pages) << pages.error().Text();
    ASSERT_EQ(pages->size(), 250u);
    for (const types::Page& page : *pages) {
        ASSERT_TRUE(page.MediaBox.Equal(types::Rectangle(0, 0, 595, 842)));
        auto content = p->File().GetObject(*page.Contents.Get<Reference>());
        ASSERT_TRUE(content);
        auto data = content->Get<types::StreamObject>()->Decode(p->File());
        ASSERT_TRUE(data);
        ASSERT_TRUE(data->starts_with("BT /F1 12 Tf"));
    }
}

TEST(Parser, UnpackedObjectsGiveWayToLaterDefinitions) {
    const auto objStm = [](std::string_view header, std::string_view values, int n) {
        return Stream(fmt::format("/Type /ObjStm /N {} /First {}", n, header.size()),
                      std::string(header) + std::string(values));
    };
    Builder b = TwoPages();
    b.Obj(20, "(direct before)");
    b.Obj(5, objStm("20 0 21 2 22 4 ", "1 2 3", 3));  // replaces 20, but not 21 defined after it
    b.Obj(21, "(direct after)");
    b.Obj(6, objStm("22 0 ", "9", 1));  // a later object stream replaces the earlier one's 22
    auto p = Parser::New(b.Finish());
    ASSERT_TRUE(p) << p.error().Text();
    EXPECT_TRUE(Get(*p, 20).Equal(Int{1}));
    EXPECT_TRUE(Get(*p, 21).Equal(types::String("direct after")));
    EXPECT_TRUE(Get(*p, 22).Equal(Int{9}));
}

TEST(Parser, PagesInheritAndNumber) {
    auto p = Parser::New(TwoPages().Finish());
    ASSERT_TRUE(p);
    auto pages = p->GetAllPages();
    ASSERT_TRUE(pages) << pages.error().Text();
    ASSERT_EQ(pages->size(), 2u);
    EXPECT_TRUE((*pages)[0].MediaBox.Equal(types::Rectangle(0, 0, 595, 842)));
    EXPECT_TRUE((*pages)[1].MediaBox.Equal(types::Rectangle(0, 0, 100, 200)));
    EXPECT_TRUE((*pages)[0].Resources);
    // The kid in the file received what it lacked, but not the entries of the node's place in the tree.
    const Object kidObject = Get(*p, 3);
    const auto* kid = kidObject.Get<Dictionary>();
    EXPECT_NE(kid->Find("MediaBox"), nullptr);
    EXPECT_EQ(kid->Find("Kids"), nullptr);
    EXPECT_EQ(kid->Find("Count"), nullptr);
    auto second = p->GetPage(2);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->MediaBox.Equal(types::Rectangle(0, 0, 100, 200)));
    for (std::int64_t n : {0, -1, 3}) {
        auto r = p->GetPage(n);
        ASSERT_FALSE(r) << n;
        EXPECT_EQ(r.error().Text(), "invalid page no");
    }
}

TEST(Parser, InfoAndCatalog) {
    Builder b = TwoPages();
    b.Obj(5, "<< /Title (Results) /Producer <FEFF005A00FC> >>");
    auto p = Parser::New(b.Finish("/Root 1 0 R /Info 5 0 R"));
    ASSERT_TRUE(p);
    auto info = p->Info();
    ASSERT_TRUE(info) << info.error().Text();
    EXPECT_EQ(info->Title, "Results");
    EXPECT_EQ(info->Producer, "Z\xC3\xBC");
    EXPECT_EQ(p->GetCatalog()->Pages, (Reference{2, 0}));

    auto none = Parser::New(TwoPages().Finish());
    EXPECT_EQ(none->Info().error().Text(), "object 0/0 not found");
    auto noRoot = Parser::New(TwoPages().Finish("/Root 9 0 R"));
    ASSERT_TRUE(noRoot);
    EXPECT_EQ(noRoot->GetAllPages().error().Text(), "object 9/0 not found");
}

// Page trees that are no trees, and values and chains nested past the limits.
TEST(Parser, HostileStructures) {
    struct Case {
        std::string name;
        std::string file;
        std::string error;  // of the parse, or of GetAllPages when the parse succeeds
    };
    std::vector<Case> cases;
    {
        Builder b;
        b.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.Obj(3, "<< /Type /Pages /Kids [2 0 R] /Count 1 >>");
        cases.push_back({"cycle", b.Finish(), "page tree has a cycle"});
    }
    {
        Builder b;
        b.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.Obj(2, "<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 >>");
        b.Obj(3, "<< /Type /Pages /Kids [4 0 R 4 0 R] /Count 2 >>");
        b.Obj(4, "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 1 1] /Resources << >> >>");
        cases.push_back({"node met twice", b.Finish(), "page tree has a cycle"});
    }
    {
        Builder b;
        b.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        for (int n = 2; n < 302; ++n) b.Obj(n, fmt::format("<< /Type /Pages /Kids [{} 0 R] /Count 1 >>", n + 1));
        b.Obj(302, "<< /Type /Page >>");
        cases.push_back({"deep tree", b.Finish(), "page tree nested too deeply"});
    }
    {
        Builder b = TwoPages();
        b.out.replace(b.out.find("/Type /Page /Parent 2 0 R /M"), 11, "/Type /Outlines");
        cases.push_back({"outlines", b.Finish(), "unknown page tree item type Outlines"});
    }
    {
        Builder b = TwoPages();
        b.Obj(5, std::string(300, '[') + std::string(300, ']'));
        cases.push_back({"deep value", b.Finish(), "value nested too deeply"});
    }
    {
        // Each stream's Length is the next stream, found through the table: a chain past the limit.
        Builder b = TwoPages();
        for (int n = 10; n < 310; ++n) {
            b.offsets.emplace_back(n, b.out.size());
            b.Raw(fmt::format("{} 0 obj\n<< /Length {} 0 R >>\nstream\nx\nendstream\nendobj\n", n, n + 1));
        }
        b.Obj(310, "1");
        cases.push_back({"length chain", b.Finish(), "reference chain too long"});
    }
    {
        // A node of many entries over many kids: copying them into each would take gigabytes.
        Builder b;
        b.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        std::string node = "<< /Type /Pages /Count 100 /MediaBox [0 0 1 1] /Resources << >> /Kids [";
        for (int n = 3; n < 103; ++n) node += fmt::format("{} 0 R ", n);
        node += "]";
        for (int k = 0; k < 50000; ++k) node += fmt::format(" /K{} {}", k, k);
        b.Obj(2, node + " >>");
        for (int n = 3; n < 103; ++n) b.Obj(n, "<< /Type /Page /Parent 2 0 R >>");
        cases.push_back({"wide node", b.Finish(), "page tree too large"});
    }
    for (const Case& c : cases) {
        auto p = Parser::New(c.file);
        if (p) {
            auto pages = p->GetAllPages();
            ASSERT_FALSE(pages) << c.name;
            EXPECT_EQ(pages.error().Text(), c.error) << c.name;
        } else {
            EXPECT_EQ(p.error().Text(), c.error) << c.name;
        }
    }
}

// Malformed objects, tables and object streams: each fails the parse with its text.
TEST(Parser, MalformedFiles) {
    const auto withObject = [](std::string_view object) {
        Builder b = TwoPages();
        b.Raw(object);
        return b.Finish();
    };
    const auto objStm = [](std::string_view dict, std::string_view data) {
        return "9 0 obj\n" + Stream(fmt::format("/Type /ObjStm {}", dict), data) + "\nendobj\n";
    };
    std::string bomb;  // 4,500,000 numbers in some 10 kB
    for (int k = 0; k < 4'500'000; ++k) bomb += "0 ";
    struct Case {
        std::string file;
        std::string error;
    };
    const Case cases[] = {
        {withObject("9 obj\n1\nendobj\n"), "error parsing object header"},
        {withObject("0 0 obj\n1\nendobj\n"), "object header invalid"},
        {withObject("9 -1 obj\n1\nendobj\n"), "object header invalid"},
        {withObject("9 0 obj\n1\n"), "unterminated object"},
        {withObject("9 0 obj\n(open\nendobj\n"), "unterminated String"},
        {withObject("9 0 obj\n[1] stream\nab\nendstream\nendobj\n"), "stream does not have dictionary"},
        {withObject("9 0 obj\n<< >> stream\nab\nendstream\nendobj\n"), "stream dictionary does not have length"},
        {withObject("9 0 obj\n<< /Length (2) >> stream\nab\nendstream\nendobj\n"), "stream dictionary Length invalid"},
        {withObject("9 0 obj\n<< /Length 1 0 R >> stream\nab\nendstream\nendobj\n"),
         "stream dictionary Length invalid"},
        {withObject("9 0 obj\n<< /Length -1 >> stream\nab\nendstream\nendobj\n"), "stream length invalid"},
        {withObject("9 0 obj\n<< /Length 99999 >> stream\nab\nendstream\nendobj\n"), "stream length invalid"},
        {withObject("9 0 obj\n<< /Length 1 >> stream\nab\nendstream\nendobj\n"), "unterminated stream"},
        {withObject("9 0 obj\n<< /Length 2 >> stream\nab\nendstream\n"), "unterminated object"},
        {withObject(objStm("/N 2 /First 4", "9 0 (a) 1")), "object stream header invalid"},
        {withObject(objStm("/N 1 /First 4", "0 0 1")), "object stream header invalid"},
        {withObject(objStm("/N 1000000000000 /First 4", "10 0 1")), "eof"},
        {withObject(objStm("/N 1 /First 4 /Filter /FlateDecode", "not deflated")), "zlib: incorrect header check"},
        {withObject(objStm("/N 1 /First 4", "10 0 (a")), "unterminated String"},
        {withObject("9 0 obj\n" +
                    Stream("/Type /ObjStm /N 1 /First 4 /Filter /FlateDecode", Deflate("10 0 [" + bomb + "]")) +
                    "\nendobj\n"),
         "too many values"},
        {withObject("xref\n0 x y\n"), "invalid xref table section start"},
        {withObject("xref\n0 99999\n0000000000 65535 f \n"), "invalid xref table section start"},
        {TwoPages().Finish() + "xref\n", "unexpected end of xref table"},
        {withObject("startxref\n]"), "unknown value type"},
    };
    for (const Case& c : cases) {
        auto p = Parser::New(c.file);
        ASSERT_FALSE(p) << c.error;
        EXPECT_EQ(p.error().Text(), c.error);
    }
}

TEST(Parser, TrailerFailuresAfterARootPassOver) {
    Builder b = TwoPages();
    std::string file = b.Finish();
    file += "trailer\n<< /Size (x) >>\n";  // fails to read, but the Root is known
    auto p = Parser::New(file);
    ASSERT_TRUE(p) << p.error().Text();
    EXPECT_EQ(p->GetAllPages()->size(), 2u);

    Builder c;
    c.Obj(1, "1");
    auto q = Parser::New(c.out + "trailer\n<< /Size (x) >>\nstartxref\n0\n%%EOF\n");
    ASSERT_FALSE(q);
    EXPECT_EQ(q.error().Text(), "trailer field Size invalid");
}

TEST(Parser, DamagedCrossReferenceStreamsArePassedOver) {
    // The stream at startxref fails to read its entries: the parse goes on, with direct lengths.
    std::string file = XRefStreamFile();
    for (const auto& [from, to] : {std::pair{"/W [1 2 1]", "/W [1 2 1 1]"}, std::pair{"/W [1 2 1]", "/W [0 0 0]"},
                                   std::pair{"/Index [0 7 10 3]", "/Index [0 7 10]"}}) {
        std::string damaged = file;
        damaged.replace(damaged.find(from), std::string_view(from).size(), to);
        damaged.replace(damaged.find("/Length 10 0 R"), 14, "/Length 5     ");
        auto p = Parser::New(damaged);
        ASSERT_TRUE(p) << to << ": " << p.error().Text();
        EXPECT_EQ(p->File().Root, (Reference{1, 0})) << to;
    }
    // The type-2 entry is all that gives the length of object 4.
    std::string lost = file;
    lost.replace(lost.find("/W [1 2 1]"), 10, "/W [1 2 0]");
    EXPECT_EQ(Parser::New(lost).error().Text(), "object 10/0 not found");
    // An object stream said to lie in itself is a chain without end.
    EXPECT_EQ(Parser::New(XRefStreamFile(true)).error().Text(), "reference chain too long");
}

}  // namespace
}  // namespace pdfcraft::parser
