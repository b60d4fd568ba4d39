#include <gtest/gtest.h>

#include <functional>

#include "pdfcraft/pdf/internal/testfont.h"
#include "pdfcraft/pdf/pdf.h"
#include "pdfcraft/types/stream.h"

namespace pdfcraft::pdf {
namespace {

using internal::TestFont;
using namespace std::string_literals;
using types::Array;
using types::Dictionary;
using types::Int;
using types::Name;
using types::Number;
using types::Object;
using types::Reference;
using types::ResourceDictionary;

struct LineCase {
    std::string name;
    std::function<void(Page&)> draw;
    std::string want;  // the content, lines joined by line feeds
};

TEST(Page, OperatorLines) {
    static TestFont font({7, 0});
    const std::vector<double> rgb = {0.2, 0.4, 0.6};
    const std::vector<double> dash = {3, 2};
    const LineCase cases[] = {
        {"AddCommand",
         [](Page& p) {
             p.AddCommand("cm", {Int{1}, Number{0}, Number{0.5}, Number{2.83464567}, Int{10}, Number{20.5}});
         },
         "1 0 0.5 2.834646 10 20.5 cm"},
        {"AddCommand without operands", [](Page& p) { p.AddCommand("W"); }, "W"},
        {"AddCommand name and text",
         [](Page& p) {
             p.AddCommand("x", {Name("a b"), types::String("(x)\n")});
         },
         "/a#20b (\\(x\\)\\n) x"},
        {"q cm Q",
         [](Page& p) {
             p.GraphicsState_q();
             p.GraphicsState_cm(1, 0, 0, 1, 10, 20.5);
             p.GraphicsState_Q();
         },
         "q\n1 0 0 1 10 20.5 cm\nQ"},
        {"cs CS sc SC",
         [&](Page& p) {
             p.Color_cs("DeviceRGB");
             p.Color_sc(rgb);
             p.Color_CS("Pattern");
             p.Color_SC(rgb);
         },
         "/DeviceRGB cs\n0.2 0.4 0.6 sc\n/Pattern CS\n0.2 0.4 0.6 SC"},
        {"SCN scn",
         [&](Page& p) {
             p.Color_SCN("", rgb);
             p.Color_scn("P1", rgb);
         },
         "0.2 0.4 0.6 / SCN\n0.2 0.4 0.6 /P1 scn"},
        {"G g RG rg K k",
         [](Page& p) {
             p.Color_G(0);
             p.Color_g(0);
             p.Color_RG(1, 0, 0);
             p.Color_rg(1, 0, 0);
             p.Color_K(0, 1, 1, 0);
             p.Color_k(0, 0, 0, 1);
         },
         "0 G\n0 g\n1 0 0 RG\n1 0 0 rg\n0 1 1 0 K\n0 0 0 1 k"},
        {"rg twice, then k",
         [](Page& p) {
             p.Color_rg(1, 0, 0);
             p.Color_rg(1, 0, 0);
             p.Color_k(0, 1, 1, 0);
         },
         "1 0 0 rg\n0 1 1 0 k"},
        {"cs DeviceRGB after rg",
         [](Page& p) {
             p.Color_rg(0, 0, 0);
             p.Color_cs("DeviceRGB");
         },
         "0 0 0 rg\n/DeviceRGB cs"},
        {"cs keeps the components",
         [&](Page& p) {
             p.Color_cs("DeviceRGB");
             p.Color_sc(rgb);
             p.Color_cs("CalRGB");
             p.Color_cs("DeviceRGB");
             p.Color_sc(rgb);
         },
         "/DeviceRGB cs\n0.2 0.4 0.6 sc\n/CalRGB cs\n/DeviceRGB cs"},
        {"w 0.5 twice",
         [](Page& p) {
             p.GraphicsState_w(0.5);
             p.GraphicsState_w(0.5);
         },
         "0.5 w"},
        {"w 0.5 1 0.5",
         [](Page& p) {
             p.GraphicsState_w(0.5);
             p.GraphicsState_w(1);
             p.GraphicsState_w(0.5);
         },
         "0.5 w\n1 w\n0.5 w"},
        {"first hairline is written",
         [](Page& p) {
             p.GraphicsState_w(0);
             p.GraphicsState_M(0);
             p.GraphicsState_i(0);
             p.TextState_Tz(0);
         },
         "0 w\n0 M\n0 i\n0 Tz"},
        {"PDF initial values are not repeated",
         [](Page& p) {
             p.GraphicsState_w(1);
             p.GraphicsState_M(10);
             p.GraphicsState_i(1);
             p.TextState_Tz(100);
             p.GraphicsState_J(0);
             p.TextState_Tc(0);
         },
         ""},
        {"J j M ri i",
         [](Page& p) {
             p.GraphicsState_J(1);
             p.GraphicsState_j(2);
             p.GraphicsState_M(4.5);
             p.GraphicsState_ri("Perceptual");
             p.GraphicsState_i(2);
             p.GraphicsState_ri("Perceptual");
         },
         "1 J\n2 j\n4.5 M\n/Perceptual ri\n2 i"},
        {"d",
         [&](Page& p) {
             p.GraphicsState_d(dash, 0);
             p.GraphicsState_d(dash, 0);
             p.GraphicsState_d(dash, 1);
             p.GraphicsState_d({}, 1);
         },
         "[3 2] 0 d\n[3 2] 1 d\n[] 1 d"},
        {"q w Q w",
         [](Page& p) {
             p.GraphicsState_w(2);
             p.GraphicsState_q();
             p.GraphicsState_w(3);
             p.GraphicsState_Q();
             p.GraphicsState_w(2);
         },
         "2 w\nq\n3 w\nQ"},
        {"Q first",
         [](Page& p) {
             p.GraphicsState_w(2);
             p.GraphicsState_Q();
             p.GraphicsState_w(2);
         },
         "2 w\nQ"},
        {"gs invalidates",
         [](Page& p) {
             p.GraphicsState_w(2);
             p.GraphicsState_J(1);
             p.GraphicsState_j(1);
             p.GraphicsState_M(3);
             p.GraphicsState_i(2);
             p.GraphicsState_ri("Saturation");
             p.Color_g(0.5);
             p.Color_RG(1, 0, 0);
             p.GraphicsState_d(std::vector<double>{1}, 0);
             p.TextState_Tc(1);
             p.GraphicsState_gs("GS1");
             p.GraphicsState_w(2);
             p.GraphicsState_J(1);
             p.GraphicsState_j(1);
             p.GraphicsState_M(3);
             p.GraphicsState_i(2);
             p.GraphicsState_ri("Saturation");
             p.Color_g(0.5);
             p.Color_RG(1, 0, 0);
             p.GraphicsState_d(std::vector<double>{1}, 0);
             p.TextState_Tc(1);
         },
         "2 w\n1 J\n1 j\n3 M\n2 i\n/Saturation ri\n0.5 g\n1 0 0 RG\n[1] 0 d\n1 Tc\n/GS1 gs\n"
         "2 w\n1 J\n1 j\n3 M\n2 i\n/Saturation ri\n0.5 g\n1 0 0 RG"},
        {"text state",
         [](Page& p) {
             p.TextState_Tc(0.5);
             p.TextState_Tw(2);
             p.TextState_Tz(95.5);
             p.TextState_TL(14);
             p.TextState_Tr(2);
             p.TextState_Ts(3);
             p.TextState_Tr(2);
         },
         "0.5 Tc\n2 Tw\n95.5 Tz\n14 TL\n2 Tr\n3 Ts"},
        {"Tf twice, size changed",
         [](Page& p) {
             p.TextState_Tf(font, 12);
             p.TextState_Tf(font, 12);
             p.TextState_Tf(font, 10);
         },
         "/F1 12 Tf\n/F1 10 Tf"},
        {"Tf survives Q",
         [](Page& p) {
             p.GraphicsState_q();
             p.TextState_Tf(font, 12);
             p.GraphicsState_Q();
             p.TextShowing_Tj("A");
         },
         "q\n/F1 12 Tf\nQ\n(\0A) Tj"s},
        {"Tj without font", [](Page& p) { p.TextShowing_Tj("A(b)"); }, "(A\\(b\\)) Tj"},
        {"show operators with a font",
         [](Page& p) {
             p.TextState_Tf(font, 9);
             p.TextShowing_Pos("A");
             p.TextShowing_Quot("B", 1, 0.5);
             p.TextShowing_TJ(Array{types::String("A"), Int{-120}, types::String("B"), Number{2.5}});
         },
         "/F1 9 Tf\n(\0A) '\n1 0.5 (\0B) \"\n[(\0A) -120 (\0B) 2.5] TJ"s},
        {"text objects and position",
         [](Page& p) {
             p.TextObjects_BT();
             p.TextPosition_Td(1, 2);
             p.TextPosition_TD(3, 4);
             p.TextPosition_Tm(1, 0, 0, 1, 5, 6);
             p.TextPosition_Tstar();
             p.TextObjects_ET();
         },
         "BT\n1 2 Td\n3 4 TD\n1 0 0 1 5 6 Tm\nT*\nET"},
        {"paths",
         [](Page& p) {
             p.Path_m(1, 2);
             p.Path_l(3, 4);
             p.Path_c(1, 2, 3, 4, 5, 6);
             p.Path_v(1, 2, 3, 4);
             p.Path_y(5, 6, 7, 8);
             p.Path_h();
             p.Path_re(0, 0, 10.25, -5);
             p.Path_S();
             p.Path_s();
             p.Path_f();
             p.Path_F();
             p.Path_fstar();
             p.Path_B();
             p.Path_Bstar();
             p.Path_b();
             p.Path_bstar();
             p.Path_n();
         },
         "1 2 m\n3 4 l\n1 2 3 4 5 6 c\n1 2 3 4 v\n5 6 7 8 y\nh\n0 0 10.25 -5 re\nS\ns\nf\nF\nf*\nB\nB*\nb\nb*\nn"},
        {"marked content, images, shading, type 3, compatibility",
         [](Page& p) {
             p.MarkedContent_MP("Tag");
             p.MarkedContent_DP("Tag", "P1");
             p.MarkedContent_BMC("Span");
             p.MarkedContent_BDC("Span", "MC0");
             p.MarkedContent_EMC();
             p.InlineImage_BI();
             p.InlineImage_ID();
             p.InlineImage_EI();
             p.Shading_sh("Sh1");
             p.Type3Font_d0(500, 0);
             p.Type3Font_d1(500, 0, 0, -10, 400, 700);
             p.Compatibility_BX();
             p.Compatibility_EX();
             p.XObject_Do({9, 0});
             p.XObject_Do({9, 0});
         },
         "/Tag MP\n/Tag /P1 DP\n/Span BMC\n/Span /MC0 BDC\nEMC\nBI\nID\nEI\n/Sh1 sh\n500 0 d0\n500 0 0 -10 400 700 "
         "d1\nBX\nEX\n/img1 Do\n/img1 Do"},
    };
    for (const auto& c : cases) {
        Page p = NewPage(100, 100);
        c.draw(p);
        EXPECT_EQ(p.Content(), c.want) << c.name;
    }
}

TEST(Page, TfRegistersOnceAndMakesCurrent) {
    TestFont a({7, 0}), b({8, 0});
    Page p(100, 100);
    p.TextState_Tf(a, 12);
    p.TextState_Tf(a, 12);
    EXPECT_EQ(p.CurrentFont(), &a);
    EXPECT_EQ(p.LineCount(), 1u);
    p.TextState_Tf(b, 12);
    EXPECT_EQ(p.State().TextState.Tf, "F2");
    const auto* res = p.Data.Resources.Get<ResourceDictionary>();
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->Font.ToRawBytes(),
              Object(Dictionary{{"F1", Reference{7, 0}}, {"F2", Reference{8, 0}}}).ToRawBytes());
    // Switching back and forth writes each switch.
    p.TextState_Tf(a, 12);
    p.TextState_Tf(b, 12);
    EXPECT_EQ(p.CurrentFont(), &b);
    EXPECT_EQ(p.Content(), "/F1 12 Tf\n/F2 12 Tf\n/F1 12 Tf\n/F2 12 Tf");
}

TEST(Page, ResourceNames) {
    TestFont a({7, 0}), b({8, 0});
    Page p(100, 100), other(100, 100);
    EXPECT_EQ(p.AddFont(a), "F1");
    EXPECT_EQ(p.AddFont(a), "F1");
    EXPECT_EQ(p.AddFont(b), "F2");
    EXPECT_EQ(other.AddFont(b), "F1");
    EXPECT_EQ(p.AddXObject({9, 0}), "img1");
    EXPECT_EQ(p.AddXObject({10, 0}), "img2");
    EXPECT_EQ(p.AddXObject({9, 0}), "img1");
    // Equal entries give the earlier name, whatever dictionary object holds them.
    EXPECT_EQ(p.AddExtGState(Dictionary{{"CA", Number{0.5}}}), "GS1");
    EXPECT_EQ(p.AddExtGState(Dictionary{{"CA", Number{0.5}}}), "GS1");
    EXPECT_EQ(p.AddExtGState(Dictionary{{"CA", Number{0.25}}}), "GS2");
    const auto* res = p.Data.Resources.Get<ResourceDictionary>();
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->Font.Get<Dictionary>()->size(), 2u);
    EXPECT_EQ(res->XObject.Get<Dictionary>()->size(), 2u);
    EXPECT_EQ(res->ExtGState.Get<Dictionary>()->size(), 2u);

    // A Resources slot of another kind is replaced by a record of its own.
    Page odd(100, 100);
    odd.Data.Resources = Dictionary{{"Font", Dictionary{}}};
    EXPECT_EQ(odd.AddFont(a), "F1");
    EXPECT_NE(odd.Data.Resources.Get<ResourceDictionary>(), nullptr);
}

TEST(Page, ProcSetOrder) {
    struct Case {
        std::string name;
        std::function<void(Page&)> draw;
        std::string want;  // the ProcSet as written, empty for none
    };
    const Case cases[] = {
        {"f* alone", [](Page& p) { p.Path_fstar(); }, ""},
        {"f", [](Page& p) { p.Path_f(); }, "[/PDF]"},
        {"text then paths",
         [](Page& p) {
             p.TextObjects_BT();
             p.Path_S();
             p.TextObjects_BT();
             p.Path_n();
         },
         "[/Text /PDF]"},
        {"Do twice",
         [](Page& p) {
             p.XObject_Do({4, 0});
             p.Path_b();
             p.XObject_Do({4, 0});
         },
         "[/ImageB /ImageC /ImageI /PDF]"},
        {"AddProcSets",
         [](Page& p) {
             p.AddProcSets({"Text", "Text", "PDF"});
             p.AddProcSets({"PDF"});
         },
         "[/Text /PDF]"},
    };
    for (const auto& c : cases) {
        Page p(100, 100);
        c.draw(p);
        const auto* res = p.Data.Resources.Get<ResourceDictionary>();
        EXPECT_EQ(res ? res->ProcSet.ToRawBytes() : "", c.want) << c.name;
    }
    // Fresh pages share their first resources: what one page adds afterwards stays its own.
    Page a(100, 100), b(100, 100);
    a.Path_f();
    b.Path_f();
    const std::string first = b.Data.Resources.ToRawBytes();
    a.TextObjects_BT();
    a.XObject_Do({4, 0});
    Page c(100, 100);
    c.Path_f();
    EXPECT_NE(a.Data.Resources.ToRawBytes().find("/XObject"), std::string::npos);
    EXPECT_EQ(b.Data.Resources.ToRawBytes(), first);
    EXPECT_EQ(c.Data.Resources.ToRawBytes(), first);
    EXPECT_EQ(c.Data.Resources.Get<ResourceDictionary>()->ProcSet.ToRawBytes(), "[/PDF]");
}

TEST(Page, ColorRecord) {
    graphicsStateColor c;
    const double one[] = {1}, two[] = {1, 0};
    EXPECT_TRUE(c.SetIfNotEqual("DeviceGray", "", one));
    EXPECT_FALSE(c.SetIfNotEqual("DeviceGray", "", one));
    EXPECT_TRUE(c.Equal("DeviceGray", "", one));
    EXPECT_FALSE(c.Equal("DeviceGray", "", two));
    EXPECT_FALSE(c.Equal("DeviceGray", "P", one));
    EXPECT_FALSE(c.Equal("DeviceRGB", "", one));
    EXPECT_TRUE(c.SetIfNotEqual("Pattern", "P", two));
    const auto held = [&c] { return std::vector<double>(c.Values.values().begin(), c.Values.values().end()); };
    EXPECT_EQ(held(), std::vector<double>(std::begin(two), std::end(two)));
    // More components than are held in place, then fewer again.
    const double five[] = {1, 2, 3, 4, 5};
    EXPECT_TRUE(c.SetIfNotEqual("DeviceN", "", five));
    EXPECT_FALSE(c.SetIfNotEqual("DeviceN", "", five));
    EXPECT_FALSE(c.Equal("DeviceN", "", std::span<const double>(five, 4)));
    EXPECT_EQ(held(), std::vector<double>(std::begin(five), std::end(five)));
    EXPECT_TRUE(c.SetIfNotEqual("DeviceN", "", one));
    EXPECT_EQ(held(), std::vector<double>{1});
}

TEST(Page, CreateContentStream) {
    struct Case {
        std::string name;
        int bytes;  // content length: lines "n" of single letters, filled to this size
        std::int64_t threshold;
        bool compressed;
    };
    const Case cases[] = {
        {"empty", 0, 500, false},
        {"below the threshold", 499, 500, false},
        {"at the threshold", 500, 500, true},
        {"threshold 0 compresses even nothing", 0, 0, true},
    };
    for (const auto& c : cases) {
        Page p(100, 100);
        while (p.Content().size() + 2 <= static_cast<std::size_t>(c.bytes)) p.Path_n();
        if (p.Content().size() < static_cast<std::size_t>(c.bytes)) p.AddCommand(p.Content().empty() ? "n" : "");
        ASSERT_EQ(p.Content().size(), static_cast<std::size_t>(c.bytes)) << c.name;
        pdffile::File container;
        auto ref = p.create(container, c.threshold);
        ASSERT_TRUE(ref) << c.name;
        EXPECT_EQ(ref->Number, 2) << c.name;
        const auto& objs = container.GetObjects();
        ASSERT_EQ(objs.size(), 2u) << c.name;
        const auto* stream = objs[0].Data.Get<types::StreamObject>();
        ASSERT_NE(stream, nullptr) << c.name;
        EXPECT_EQ(stream->ToRawBytes().find("FlateDecode") != std::string::npos, c.compressed) << c.name;
        auto decoded = stream->Decode(container);
        ASSERT_TRUE(decoded) << c.name;
        EXPECT_EQ(*decoded, p.Content()) << c.name;
        EXPECT_TRUE(objs[1].Data.Get<types::Page>()->Contents.Equal(Reference{1, 0})) << c.name;
    }

    Page given(100, 100);
    given.Path_n();
    given.Data.Contents = Reference{42, 0};
    pdffile::File container;
    ASSERT_TRUE(given.create(container, 500));
    EXPECT_EQ(container.GetObjects().size(), 1u);
}

}  // namespace
}  // namespace pdfcraft::pdf
