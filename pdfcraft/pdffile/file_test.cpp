#include "pdfcraft/pdffile/file.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "lib/testsupport/require.h"
#include "pdfcraft/pdffile/internal/testreader.h"
#include "pdfcraft/types/catalog.h"
#include "pdfcraft/types/info.h"
#include "pdfcraft/types/page.h"
#include "pdfcraft/types/stream.h"

namespace pdfcraft::pdffile {
namespace {

using types::Array;
using types::Dictionary;
using types::Int;
using types::Name;
using types::Number;
using types::Object;
using types::Reference;

std::string Written(const File& f) {
    std::string out;
    StringWriter w(out);
    const WriteResult r = f.WriteTo(w);
    EXPECT_FALSE(r.err) << r.err.Text();
    EXPECT_EQ(r.n, static_cast<std::int64_t>(out.size()));
    return out;
}

// The cross-reference part of a written file, from "xref" up to "trailer".
std::string XRef(const std::string& pdf) {
    const auto from = pdf.find("xref\n");
    return pdf.substr(from, pdf.find("trailer\n") - from);
}

TEST(File, CompleteSmallFile) {
    File f;
    f.Version = 1.4;
    f.AddIndirectObject(1, 0, Int{5});
    f.Root = Reference{1, 0};
    const std::string want =
        "%PDF-1.4\n"
        "%\xFA\xFB\xFC\xFD\n"
        "1 0 obj\n5\nendobj\n"
        "xref\n"
        "0 2\n"
        "0000000000 65535 f \n"
        "0000000015 00000 n \n"
        "trailer\n"
        "<<\n/Size 2\n/Root 1 0 R\n>>\n"
        "startxref\n32\n%%EOF\n";
    EXPECT_EQ(Written(f), want);
    EXPECT_EQ(Written(f), want);  // writing changes nothing
}

TEST(File, Numbering) {
    File f;
    EXPECT_EQ(f.AddObject(Int{1}), (Reference{1, 0}));
    f.AddIndirectObject(7, 0, Int{7});
    EXPECT_EQ(f.AddObject(Int{8}), (Reference{8, 0}));
    // A lower number added last does not make the next number one in use.
    f.AddIndirectObject(3, 0, Int{3});
    EXPECT_EQ(f.AddObject(Int{9}), (Reference{9, 0}));
    EXPECT_EQ(f.GetObjects().size(), 5u);
}

TEST(File, GetObject) {
    File f;
    f.AddIndirectObject(3, 0, Int{1});
    f.AddIndirectObject(5, 2, Int{2});
    EXPECT_TRUE(f.GetObject({3, 0})->Equal(Int{1}));
    f.AddIndirectObject(3, 0, Int{3});
    EXPECT_TRUE(f.GetObject({3, 0})->Equal(Int{3}));  // the later one wins, also after the index was built
    const struct {
        Reference ref;
        std::string want;
    } missing[] = {
        {{3, 1}, "object 3/1 not found"},
        {{5, 0}, "object 5/0 not found"},
        {{12, 0}, "object 12/0 not found"},
        {{3, -1}, "object 3/-1 not found"},
    };
    for (const auto& c : missing) EXPECT_EQ(f.GetObject(c.ref).error().Text(), c.want);
    EXPECT_TRUE(f.ResolveReference(Reference{5, 2})->Equal(Int{2}));
    EXPECT_TRUE(f.ResolveReference(Name("X"))->Equal(Name("X")));
    EXPECT_EQ(f.ResolveReference(Reference{9, 0}).error().Text(), "object 9/0 not found");
    // The container resolves for the typed dictionaries.
    const Dictionary d{{"Length", Reference{5, 2}}, {"Gone", Reference{9, 0}}};
    EXPECT_TRUE(d.GetValue("Length", f)->Equal(Int{2}));
    EXPECT_FALSE(d.GetValue("Gone", f).has_value());
}

TEST(File, Sections) {
    File f;
    f.Version = 1.4;
    for (int n : {1, 2, 5, 3}) f.AddIndirectObject(n, 0, Int{n});
    const std::string pdf = Written(f);
    const std::string xref = XRef(pdf);
    EXPECT_NE(xref.find("xref\n0 3\n"), std::string::npos);
    EXPECT_NE(xref.find("\n5 1\n"), std::string::npos);
    EXPECT_NE(xref.find("\n3 1\n"), std::string::npos);
    EXPECT_NE(pdf.find("/Size 6\n"), std::string::npos);
    // Every entry is 20 bytes, and each names the offset of its object's frame.
    const std::string entries = xref.substr(xref.find("0000000000 65535 f"));
    std::size_t lines = 0;
    for (std::size_t at = 0; at < entries.size(); ++lines) {
        const std::size_t end = entries.find('\n', at);
        const std::string line = entries.substr(at, end + 1 - at);
        at = end + 1;
        if (line.size() < 20) continue;  // a section head
        ASSERT_EQ(line.size(), 20u) << line;
        if (line[17] == 'n') {
            const auto offset = std::stoll(line.substr(0, 10));
            EXPECT_EQ(pdf.substr(static_cast<std::size_t>(offset), 4).back(), ' ');
        }
    }
    EXPECT_EQ(lines, 7u);  // five entries, two section heads
}

TEST(File, LargeFileOffsets) {
    // Far more than one write chunk: every entry still names its object's frame.
    File f;
    f.Version = 1.4;
    for (int i = 0; i < 5000; ++i) {
        f.AddObject(
            Dictionary{{"Type", Name("Annot")}, {"Index", Int{i}}, {"Text", types::String(std::string(40, 'x'))}});
    }
    f.Root = {1, 0};
    const std::string pdf = Written(f);
    ASSERT_GT(pdf.size(), 300'000u);
    const std::string xref = XRef(pdf);
    ASSERT_EQ(xref.substr(0, 12), "xref\n0 5001\n");
    for (int n = 1; n <= 5000; ++n) {
        const auto offset = std::stoll(xref.substr(12 + 20 * static_cast<std::size_t>(n), 10));
        ASSERT_EQ(pdf.substr(static_cast<std::size_t>(offset), std::to_string(n).size() + 6),
                  std::to_string(n) + " 0 obj");
    }
    const auto startxref = pdf.rfind("startxref\n");
    EXPECT_EQ(std::stoll(pdf.substr(startxref + 10)), static_cast<long long>(pdf.find("xref\n0 5001")));

    // A writer that fails part way stops the file there, with its count.
    struct Failing final : ByteWriter {
        std::int64_t total = 0;
        WriteResult Write(std::string_view data) override {
            if (total > 100'000) return {7, lib::log::errors::Foreign("disk full")};
            total += static_cast<std::int64_t>(data.size());
            return {static_cast<std::int64_t>(data.size()), {}};
        }
    } failing;
    const WriteResult r = f.WriteTo(failing);
    EXPECT_EQ(r.err.Text(), "disk full");
    EXPECT_EQ(r.n, failing.total + 7);
}

TEST(File, EachObjectWrittenOnce) {
    // A parsed file with an update: 2 0 is in the list twice, the later one holds.
    File f;
    f.Version = 1.7;
    f.AddIndirectObject(1, 0, Dictionary{{"Type", Name("Catalog")}});
    f.AddIndirectObject(2, 0, Int{1});
    f.AddIndirectObject(3, 0, Int{3});
    f.AddIndirectObject(2, 0, Int{2});
    f.Root = {1, 0};
    const std::string pdf = Written(f);
    EXPECT_EQ(pdf.find("2 0 obj\n1\n"), std::string::npos);
    EXPECT_NE(pdf.find("2 0 obj\n2\n"), std::string::npos);
    EXPECT_EQ(XRef(pdf).find("\n2 1\n"), XRef(pdf).rfind("\n2 1\n"));
    EXPECT_NE(pdf.find("/Size 4\n"), std::string::npos);
    EXPECT_EQ(pdf.substr(0, 9), "%PDF-1.7\n");
}

TEST(File, Frames) {
    EXPECT_EQ((RawIndirectObject{1, 0, "5"}.ToRawBytes()), "1 0 obj\n5\nendobj\n");
    EXPECT_EQ((RawIndirectObject{4, 2, "<<\n>>\n"}.ToRawBytes()), "4 2 obj\n<<\n>>\nendobj\n");
    EXPECT_EQ((RawIndirectObject{1, 0, ""}.ToRawBytes()), "1 0 obj\nendobj\n");
    EXPECT_EQ((RawIndirectObject{1, 0, "x "}.ToRawBytes()), "1 0 obj\nx endobj\n");
    EXPECT_EQ((XRefTableEntry{15, 0, false}.ToRawBytes()), "0000000015 00000 n \n");
    EXPECT_EQ((XRefTableEntry{0, 65535, true}.ToRawBytes()), "0000000000 65535 f \n");
    EXPECT_EQ((XRefTableEntry{9'876'543'210, 7, false}.ToRawBytes()), "9876543210 00007 n \n");
    EXPECT_EQ((XRefTableSection{3, 0, {}}.ToRawBytes()), "");
    EXPECT_EQ((XRefTableSection{3, 1, {XRefTableEntry{9, 0, false}}}.ToRawBytes()), "3 1\n0000000009 00000 n \n");

    File f;
    f.Version = 2;
    f.AddObject(types::StreamObject(Dictionary{{"Length", Int{3}}}, "abc"));
    const std::string pdf = Written(f);
    EXPECT_EQ(pdf.substr(0, 7), "%PDF-2\n");
    EXPECT_NE(pdf.find("1 0 obj\n<<\n/Length 3\n>>\nstream\nabc\nendstream\nendobj\n"), std::string::npos);
}

TEST(Trailer, Form) {
    Trailer t;
    t.Size = 3;
    t.Root = {1, 0};
    EXPECT_EQ(t.ToRawBytes(), "trailer\n<<\n/Size 3\n/Root 1 0 R\n>>\n");
    t.Prev = Int{1234};
    t.Encrypt = Reference{7, 0};
    t.Info = {2, 0};
    t.ID = {types::String("a"), types::String("")};
    EXPECT_EQ(t.ToRawBytes(),
              "trailer\n<<\n/Size 3\n/Root 1 0 R\n/Prev 1234\n/Encrypt 7 0 R\n/Info 2 0 R\n/ID [(a) ()]\n>>\n");

    File f;
    f.Version = 1.4;
    f.Root = f.AddObject(Dictionary{{"Type", Name("Catalog")}});
    f.Info = f.AddObject(Dictionary{{"Producer", types::String("x")}});
    f.ID = {types::String("\x01\x02"), types::String("\x03")};
    const std::string pdf = Written(f);
    EXPECT_NE(pdf.find("/Info 2 0 R\n/ID [(\x01\x02) (\x03)]\n>>\nstartxref"), std::string::npos);
}

TEST(Trailer, Read) {
    File objects;
    objects.AddIndirectObject(9, 0, Int{12});
    Trailer t;
    ASSERT_FALSE(t.Read(Dictionary{{"Size", Reference{9, 0}},
                                   {"Root", Reference{1, 0}},
                                   {"Prev", Int{400}},
                                   {"Info", Reference{2, 0}},
                                   {"Encrypt", Dictionary{{"Filter", Name("Standard")}}},
                                   {"ID", Array{types::String("a"), types::String("b")}}},
                        objects));
    EXPECT_EQ(t.Size, 12);
    EXPECT_EQ(t.Prev.value, 400);
    EXPECT_EQ(t.Root, (Reference{1, 0}));
    EXPECT_EQ(t.Info, (Reference{2, 0}));
    EXPECT_TRUE(t.Encrypt.Is<Dictionary>());
    EXPECT_EQ(t.ID[1].Text(), "b");

    const Dictionary ok{{"Size", Int{3}}, {"Root", Reference{1, 0}}};
    const auto with = [&](std::string_view key, Object v) {
        Dictionary d = ok;
        d.Set(key, std::move(v));
        return d;
    };
    Dictionary noSize = ok, noRoot = ok;
    noSize.Remove("Size");
    noRoot.Remove("Root");
    const struct {
        Dictionary d;
        std::string want;
    } bad[] = {
        {noSize, "trailer missing Size"},
        {with("Size", Number{3}), "trailer field Size invalid"},
        {with("Prev", Name("x")), "trailer field Prev invalid"},
        {noRoot, "trailer missing Root"},
        {with("Root", Dictionary{}), "trailer field Root invalid"},
        {with("Info", Int{2}), "trailer field Info invalid"},
        {with("ID", Array{types::String("a")}), "trailer field ID invalid"},
        {with("ID", Array{types::String("a"), Int{1}}), "trailer field ID invalid"},
        {with("ID", types::String("ab")), "trailer field ID invalid"},
    };
    for (const auto& c : bad) EXPECT_EQ(t.Read(c.d, objects).Text(), c.want);
    EXPECT_EQ(t.Size, 12);  // a failed read leaves the record as it was
}

// A writer that takes so many bytes and then fails.
struct ShortWriter final : ByteWriter {
    std::string got;
    std::size_t room;
    explicit ShortWriter(std::size_t n) : room(n) {}
    WriteResult Write(std::string_view data) override {
        const std::size_t n = std::min(room, data.size());
        got.append(data.substr(0, n));
        room -= n;
        if (n < data.size()) return {static_cast<std::int64_t>(n), lib::log::errors::Foreign("disk full")};
        return {static_cast<std::int64_t>(n), {}};
    }
};

TEST(File, WriteErrors) {
    File f;
    f.AddObject(Int{1});
    ShortWriter none(1000);
    WriteResult r = f.WriteTo(none);
    EXPECT_EQ(r.err.Text(), "no pdf version set");
    EXPECT_EQ(r.n, 0);
    EXPECT_EQ(none.got, "");

    f.Version = 1.4;
    ShortWriter shortOne(20);
    r = f.WriteTo(shortOne);
    EXPECT_EQ(r.err.Text(), "disk full");
    EXPECT_EQ(r.n, 20);

    // Numbers the table cannot hold are refused before a byte is written.
    for (const Reference bad : {Reference{0, 0}, Reference{-3, 0}, Reference{4, 65536}, Reference{4, -1}}) {
        File g;
        g.Version = 1.4;
        g.AddObject(Int{1});
        g.AddIndirectObject(bad.Number, bad.Generation, Int{2});
        ShortWriter w(1000);
        r = g.WriteTo(w);
        EXPECT_EQ(r.err.Text(),
                  "object " + std::to_string(bad.Number) + "/" + std::to_string(bad.Generation) + " cannot be written");
        EXPECT_EQ(w.got, "");
    }
}

TEST(File, BadInputLeavesFileUnchanged) {
    File f;
    f.Version = 1.4;
    auto z = types::NewStream(std::string(4000, 'z'), {types::Filter(types::kFlateDecode)});
    const Reference bomb = f.AddObject(types::StreamObject(z->Dictionary, z->Bytes));
    const Reference cut = f.AddObject(types::StreamObject(
        Dictionary{{"Length", Int{5}}, {"Filter", Name(types::kFlateDecode)}}, z->Bytes.substr(0, 5)));
    const Reference badParms = f.AddObject(types::StreamObject(
        Dictionary{{"Length", Int{1}}, {"DecodeParms", Dictionary{{"Predictor", types::String("2")}}}}, "x"));
    f.Root = f.AddObject(Dictionary{{"Type", Name("Catalog")}});
    const std::string before = Written(f);

    const auto decode = [&](Reference ref, types::DecodeLimits limits = {}) {
        return f.GetObject(ref)->Get<types::StreamObject>()->Decode(f, limits);
    };
    EXPECT_EQ(decode(bomb, {1000}).error().Text(), "decoded stream larger than 1000 bytes");
    EXPECT_FALSE(decode(cut).has_value());
    EXPECT_EQ(decode(badParms).error().Text(), "DecodeParms value Predictor invalid");
    types::Rectangle rect;
    EXPECT_EQ(rect.Read(Array{Int{1}}).Text(), "rectangle requires array with 4 values");
    Trailer t;
    EXPECT_EQ(t.Read(Dictionary{{"Root", Reference{4, 0}}}, f).Text(), "trailer missing Size");
    EXPECT_EQ(Written(f), before);
}

using internal::RunReader;

TEST(File, ReadersAcceptCatalogAndEmptyPageTree) {
    File f;
    f.Version = 1.4;
    f.Root = f.AddObject(Dictionary{{"Type", Name("Catalog")}, {"Pages", Reference{2, 0}}});
    f.AddObject(Dictionary{{"Type", Name("Pages")}, {"Kids", Array{}}, {"Count", Int{0}}});
    auto meta = types::NewStream("<x:xmpmeta/>", {types::Filter(types::kFlateDecode)});
    f.AddObject(types::StreamObject(meta->Dictionary, meta->Bytes));
    f.Info = f.AddObject(
        Dictionary{{"Producer", types::String("zelvar pdfcraft (test)")}, {"Font#Name", Name("Arial[Bold] {x}")}});
    f.ID = {types::String("0123456789abcdef"), types::String("0123456789abcdef")};

    const auto path = std::filesystem::temp_directory_path() / ("pdffile_test_" + std::to_string(getpid()) + ".pdf");
    {
        std::ofstream out(path, std::ios::binary);
        out << Written(f);
    }
    bool ranOne = false;
    if (auto r = RunReader("qpdf --check " + path.string())) {
        ranOne = true;
        EXPECT_EQ(r->first, 0) << r->second;
        EXPECT_NE(r->second.find("No syntax or stream encoding errors found"), std::string::npos) << r->second;
    }
    if (auto r = RunReader("mutool show " + path.string() + " trailer")) {
        ranOne = true;
        EXPECT_EQ(r->first, 0) << r->second;
        EXPECT_NE(r->second.find("/Root 1 0 R"), std::string::npos) << r->second;
        EXPECT_EQ(r->second.find("error"), std::string::npos) << r->second;
    }
    if (auto r = RunReader("mutool show " + path.string() + " 4")) {
        EXPECT_EQ(r->first, 0) << r->second;
        // Names with a number sign and delimiters come through whole.
        EXPECT_NE(r->second.find("/Font#23Name /Arial#5BBold#5D#20#7Bx#7D\n"), std::string::npos) << r->second;
        EXPECT_EQ(r->second.find("error"), std::string::npos) << r->second;
    }
    if (auto r = RunReader("mutool show " + path.string() + " 3")) {
        EXPECT_EQ(r->first, 0) << r->second;
        EXPECT_NE(r->second.find("stream\n<x:xmpmeta/>"), std::string::npos) << r->second;  // inflated by the reader
    }
    std::filesystem::remove(path);
    ZV_REQUIRE_OR_SKIP(ranOne, "qpdf and mutool are not installed (scripts/setup installs them)");
}

// A document put together from the typed records, with a title and an attachment name beyond ASCII:
// the readers show both as they were given.
TEST(File, ReadersShowTextsOfTheTypedRecords) {
    const std::string title = "Ergebnisse Z\xC3\xBCrich \xE2\x80\x93 10 km";
    const std::string attached = "Startliste Z\xC3\xBCrich.xml";
    File f;
    f.Version = 1.7;
    types::DocumentCatalog catalog;
    types::PageTreeNode tree;
    f.Root = f.AddObject(Object());  // numbered now, filled once the objects it names exist
    const Reference treeRef = f.AddObject(Object());
    catalog.Pages = treeRef;

    auto content = types::NewStream("0 0 m 100 100 l S", {types::Filter(types::kFlateDecode)});
    ASSERT_TRUE(content.has_value());
    const Reference contentRef = f.AddObject(types::StreamObject(content->Dictionary, content->Bytes));
    types::Page page;
    page.Parent = treeRef;
    page.MediaBox = {0, 0, 595.28, 841.89};
    page.Resources = types::ResourceDictionary{};
    page.Contents = contentRef;
    tree.Kids.push_back(f.AddObject(page));

    const std::string xml = "<?xml version=\"1.0\"?><list/>";
    auto packed = types::NewStream(xml, {types::Filter(types::kFlateDecode)});
    ASSERT_TRUE(packed.has_value());
    types::EmbeddedFile file;
    file.Dictionary = packed->Dictionary;
    file.Stream = std::make_shared<const std::string>(packed->Bytes);
    file.Subtype = "text/xml";
    file.Params = Dictionary{{"Size", Int{static_cast<std::int64_t>(xml.size())}}};
    const Reference fileRef = f.AddObject(file);
    types::FileSpec spec;
    spec.AFRelationship = "Alternative";
    spec.Desc = "Startliste";
    spec.UF = attached;
    spec.F = "Startliste Zurich.xml";
    spec.EF = Dictionary{{"F", fileRef}, {"UF", fileRef}};
    const Reference specRef = f.AddObject(spec);
    catalog.AF.push_back(specRef);
    catalog.Names = Dictionary{{"EmbeddedFiles", Dictionary{{"Names", Array{types::String(spec.F), specRef}}}}};
    catalog.PageMode = "UseAttachments";

    types::InformationDictionary info;
    info.Title = title;
    info.Producer = "zelvar pdfcraft";
    f.Info = f.AddObject(info);
    f.AddIndirectObject(f.Root.Number, 0, catalog);
    f.AddIndirectObject(treeRef.Number, 0, tree);

    const auto path = std::filesystem::temp_directory_path() / ("pdffile_records_" + std::to_string(getpid()) + ".pdf");
    {
        std::ofstream out(path, std::ios::binary);
        out << Written(f);
    }
    const auto pdfinfo = RunReader("pdfinfo " + path.string());
    const auto pdfdetach = RunReader("pdfdetach -list " + path.string());
    const auto qpdf = RunReader("qpdf --check " + path.string());
    std::filesystem::remove(path);
    ZV_REQUIRE_OR_SKIP(pdfinfo && pdfdetach, "pdfinfo and pdfdetach are not installed (scripts/setup installs them)");
    EXPECT_EQ(pdfinfo->first, 0) << pdfinfo->second;
    const auto field = [&](const std::string& key) {  // the value of "key:   value" in pdfinfo's output
        const std::string& out = pdfinfo->second;
        const auto at = out.find(key + ":");
        if (at == std::string::npos) return std::string("(absent)");
        const auto from = out.find_first_not_of(' ', at + key.size() + 1);
        return out.substr(from, out.find('\n', from) - from);
    };
    EXPECT_EQ(field("Title"), title) << pdfinfo->second;
    EXPECT_EQ(field("Pages"), "1") << pdfinfo->second;
    EXPECT_EQ(pdfdetach->first, 0) << pdfdetach->second;
    EXPECT_EQ(pdfdetach->second, "1 embedded files\n1: " + attached + "\n");
    if (qpdf) {
        EXPECT_EQ(qpdf->first, 0) << qpdf->second;
    }
}

}  // namespace
}  // namespace pdfcraft::pdffile
