// Text chunks, rich-text boxes, text elements and text boxes on raw content streams, measured with a
// font of fixed advances: at size 10 a character is 10 points wide, a blank 5, a line 12 high with
// its top 8 above the baseline.
#include "pdfcraft/text.h"

#include <gtest/gtest.h>

#include "pdfcraft/internal/fakefont.h"

namespace pdfcraft {
namespace {

using internal::FakeFont;

FakeFont kFont({3, 0});
FakeFont kWide({4, 0}, {.advance = 2000});
FakeFont kWithFallback({5, 0}, {}, &kWide, U"X");

TextChunk Chunk(std::string text, double size = 10, pdf::FontHandler* font = &kFont) {
    return TextChunk{.Text = std::move(text), .Font = font, .FontSize = size};
}

// The content of a fresh 100 x 100 page after building e, or the error.
std::string Drawn(const Element& e, std::string* warning = nullptr) {
    pdf::Page page(100, 100);
    Result<std::string> r = e.Build(page);
    if (!r) return "error: " + r.error().Text();
    if (warning) *warning = *r;
    return std::string(page.Content());
}

// The lines as piece texts, "|" between pieces.
std::vector<std::string> Pieces(const chunkLayout& layout) {
    std::vector<std::string> out;
    for (const chunkLine& line : layout.Lines) {
        std::string s;
        for (std::size_t i = 0; i < line.Chunks.size(); ++i) s += (i ? "|" : "") + line.Chunks[i].Text;
        out.push_back(s);
    }
    return out;
}

TEST(TextChunkBox, WrapLines) {
    const struct {
        std::string name;
        std::vector<TextChunk> chunks;
        double width;
        std::vector<std::string> pieces;
        std::vector<double> widths;
    } cases[] = {
        {"words wrap: 40 + 5 + 40 fits, the third word does not",
         {Chunk("abcd abcd abcd")},
         100,
         {"abcd| abcd", "abcd"},
         {85, 40}},
        {"a paragraph that fits is one piece", {Chunk("ab cd")}, 100, {"ab cd"}, {45}},
        {"width 0 never wraps", {Chunk("abcd abcd abcd abcd")}, 0, {"abcd abcd abcd abcd"}, {175}},
        {"two blanks give a piece of one blank",
         {Chunk("abcd  abcd abcd abcd")},
         100,
         {"abcd| | abcd", "abcd| abcd"},
         {90, 85}},
        {"a long word breaks between characters below W - 0.1",
         {Chunk("abcdefghijklmnopqrstuvwxy")},
         100,
         {"abcdefghi", "jklmnopqr", "stuvwxy"},
         {90, 90, 70}},
        {"a long word after a short one starts its own line",
         {Chunk("ab abcdefghijkl")},
         100,
         {"ab", "abcdefghi", "jkl"},
         {20, 90, 30}},
        {"chunks continue on one line", {Chunk("Name: "), Chunk("Anna", 10, &kWide)}, 0, {"Name: |Anna"}, {135}},
        {"a line feed at a chunk's end starts the next chunk on a new line",
         {Chunk("a\n"), Chunk("b")},
         0,
         {"a", "b"},
         {10, 10}},
        {"CR LF is one line feed", {Chunk("a\r\nb")}, 0, {"a", "b"}, {10, 10}},
        {"an empty chunk makes an empty line", {Chunk("")}, 0, {""}, {0}},
        {"an empty paragraph is an empty line", {Chunk("a\n\nb")}, 0, {"a", "", "b"}, {10, 0, 10}},
    };
    for (const auto& c : cases) {
        TextChunkBoxElement box;
        box.Chunks = c.chunks;
        box.Width = {c.width, kPoint};
        Result<chunkLayout> layout = box.wrapLines();
        ASSERT_TRUE(layout.has_value()) << c.name;
        EXPECT_EQ(Pieces(*layout), c.pieces) << c.name;
        std::vector<double> widths;
        for (const chunkLine& l : layout->Lines) widths.push_back(l.Width);
        EXPECT_EQ(widths, c.widths) << c.name;
        EXPECT_EQ(layout->Warning, "") << c.name;
    }
}

TEST(TextChunkBox, LineMetricsAndAdvances) {
    TextChunkBoxElement box;
    box.Chunks = {Chunk("ab "), Chunk("cd", 20)};
    Result<chunkLayout> l = box.wrapLines();
    ASSERT_EQ(l->Lines.size(), 1u);
    EXPECT_EQ(l->Lines[0].Height, 24);  // the larger chunk's
    EXPECT_EQ(l->Lines[0].MaxTop, 16);
    EXPECT_EQ(l->Lines[0].ChunkWidths, (std::vector<double>{25, 40}));
    // The second chunk starts at the first one's advance.
    EXPECT_NE(Drawn(box).find("1 0 0 1 25 -16 Tm\n(cd) Tj"), std::string::npos) << Drawn(box);

    // Wrapped words carry the blank and twice the spacing (scaled) in their advance; a broken word's
    // pieces grow by the characters' widths alone.
    box.Chunks = {Chunk("abcd abcd abcd")};
    box.Chunks[0].CharSpacing = {1, kPoint};
    box.Chunks[0].TextScaling = 50;
    box.Width = {50, kPoint};
    l = box.wrapLines();
    EXPECT_EQ(Pieces(*l), (std::vector<std::string>{"abcd| abcd", "abcd"}));
    EXPECT_EQ(l->Lines[0].ChunkWidths, (std::vector<double>{21.5, 21.5 + 2.5 + 1}));
    box.Chunks = {Chunk("abcdefgh")};
    box.Chunks[0].CharSpacing = {2, kPoint};
    box.Width = {40, kPoint};
    l = box.wrapLines();
    EXPECT_EQ(Pieces(*l), (std::vector<std::string>{"abc", "def", "gh"}));
    EXPECT_EQ(l->Lines[0].ChunkWidths, (std::vector<double>{30}));
    EXPECT_EQ(l->Lines[0].Width, 36);
}

TEST(TextChunkBox, CutsAtHeightWithWarning) {
    const struct {
        double height, buffer;
        std::size_t lines;
        bool warned;
    } cases[] = {
        {20, 0, 1, true},     // 12 + 12 = 24 > 20
        {20, 0.2, 2, true},   // limit 24
        {30, 0.2, 3, false},  // limit 36
        {0, 0, 3, false},     // no height, no limit
        {10, 0, 0, true},     // not even the first line fits
    };
    for (const auto& c : cases) {
        TextChunkBoxElement box;
        box.Chunks = {Chunk("a\nb"), Chunk("\nc")};
        box.Height = {c.height, kPoint};
        box.HeightBufferRel = c.buffer;
        Result<chunkLayout> l = box.wrapLines();
        EXPECT_EQ(l->Lines.size(), c.lines) << c.height << " " << c.buffer;
        EXPECT_EQ(l->Warning, c.warned ? "Text \"a\nb\nc\" truncated" : "");
        EXPECT_EQ(box.TextHeight().Pt(), 12.0 * c.lines);
        std::string warning;
        const std::string content = Drawn(box, &warning);
        EXPECT_EQ(warning, l->Warning);
        EXPECT_EQ(content.find("(b) Tj") != std::string::npos, c.lines >= 2) << content;
        if (c.lines == 0) {
            EXPECT_EQ(content, "");
        }
    }
}

TEST(TextChunkBox, AlignmentAndPlacement) {
    const struct {
        HorizontalAlign h;
        VerticalAlign v;
        double height;
        std::string tm;
    } cases[] = {
        {0, 0, 50, "1 0 0 1 0 -8 Tm"},                                  // first baseline MaxTop below the top
        {1, 0, 50, "1 0 0 1 30 -8 Tm"},                                 // (100 - 40) / 2
        {2, 0, 50, "1 0 0 1 60 -8 Tm"}, {7, 7, 50, "1 0 0 1 0 -8 Tm"},  // unknown codes act as left and top
        {0, 1, 50, "1 0 0 1 0 -27 Tm"},                                 // (50 - 12) / 2 lower
        {0, 2, 50, "1 0 0 1 0 -46 Tm"},                                 // 50 - 12 lower
        {0, 2, 0, "1 0 0 1 0 -8 Tm"},                                   // no height: no vertical alignment
    };
    for (const auto& c : cases) {
        TextChunkBoxElement box;
        box.Chunks = {Chunk("abcd")};
        box.Left = {10, kPoint};
        box.Top = {20, kPoint};
        box.Width = {100, kPoint};
        box.Height = {c.height, kPoint};
        box.TextAlign = c.h;
        box.VerticalAlign = c.v;
        const std::string want = "0 w\n0 0 0 rg\n/F1 10 Tf\nq\n1 0 0 1 10 80 cm\nBT\n" + c.tm + "\n(abcd) Tj\nET\nQ";
        EXPECT_EQ(Drawn(box), want) << c.h << " " << c.v;
    }
    // With width 0, centred and right-aligned lines are centred on or end at the left edge.
    TextChunkBoxElement box;
    box.Chunks = {Chunk("ab\nabcd")};
    box.TextAlign = 2;
    const std::string content = Drawn(box);
    EXPECT_NE(content.find("1 0 0 1 -20 -8 Tm\n(ab)"), std::string::npos) << content;
    EXPECT_NE(content.find("1 0 0 1 -40 -20 Tm\n(abcd)"), std::string::npos) << content;
}

TEST(TextChunkBox, RotationAndTransparency) {
    TextChunkBoxElement box;
    box.Chunks = {Chunk("a")};
    box.Rotate = 90;
    box.Transparency = 0.25;
    pdf::Page page(100, 100);
    ASSERT_TRUE(box.Build(page).has_value());
    EXPECT_NE(page.Content().find("q\n0 1 -1 0 0 100 cm\n/GS1 gs\n"), std::string::npos) << page.Content();
    EXPECT_EQ(
        types::Object(page.Data.Resources).ToRawBytes().find("/GS1 <<\n/ca 0.75\n/CA 0.75\n>>") != std::string::npos,
        true)
        << types::Object(page.Data.Resources).ToRawBytes();
}

TEST(TextChunkBox, ShrinkToFit) {
    const struct {
        std::string name;
        std::string text;
        double width, height, spacing;
        double want;
    } cases[] = {
        {"too wide", std::string(30, 'a'), 150, 0, 0, 10 * 0.4995},
        {"fits", "abc", 150, 100, 0, 10},
        {"too high", "a\nb\nc", 0, 18, 0, 10 * 18.0 / 36 * 0.999},
        {"the smaller factor wins", std::string(30, 'a') + "\nb\nc", 150, 30, 0, 10 * 0.4995},
        // 10 characters of 10 points and 1 point of spacing each: (50 - 10) / 109 x 0.999
        {"spacing is kept out of the factor", std::string(10, 'a'), 50, 0, 1, 10 * 40.0 / 109 * 0.999},
    };
    for (const auto& c : cases) {
        TextChunkBoxElement box;
        box.Chunks = {Chunk(c.text), Chunk("")};
        box.Chunks[0].CharSpacing = {c.spacing, kPoint};
        box.Width = {c.width, kPoint};
        box.Height = {c.height, kPoint};
        box.ShrinkToFit();
        EXPECT_DOUBLE_EQ(box.Chunks[0].FontSize, c.want) << c.name;
        EXPECT_DOUBLE_EQ(box.Chunks[1].FontSize, c.want) << c.name;
        EXPECT_EQ(box.Width.Value, c.width) << c.name;  // fields restored
        EXPECT_EQ(box.Height.Value, c.height) << c.name;
    }
}

TEST(TextChunkBox, NoFontFailsAndDrawsNothing) {
    TextChunkBoxElement box;
    box.Chunks = {Chunk("a"), Chunk("b", 10, nullptr)};
    EXPECT_EQ(Drawn(box), "error: no font set");
    EXPECT_EQ(box.TextHeight().Pt(), 0);
    box.ShrinkToFit();
    EXPECT_EQ(box.Chunks[0].FontSize, 10);
    EXPECT_EQ(Drawn(TextChunkBoxElement{}), "");  // no chunks: nothing
}

TEST(TextChunk, FontAndColourSettings) {
    const ColorRGB red{256 / 2, 0, 0}, blue{0, 0, 128};
    const struct {
        std::string name;
        bool bold;
        Color color, outline;
        double outlineWidth;
        std::string want;  // before "BT"
    } cases[] = {
        {"no colour is black", false, {}, {}, 0, "0 w\n0 0 0 rg\n/F1 10 Tf"},
        {"synthetic bold", true, {}, {}, 0, "0 0 0 rg\n0 0 0 RG\n0.5 w\n2 Tr\n/F1 10 Tf"},
        {"bold with an outline uses the outline", true, blue, red, 2, "2 w\n0 0 0.5 rg\n0.5 0 0 RG\n2 Tr\n/F1 10 Tf"},
        {"outline only", false, {}, red, 2, "2 w\n1 Tr\n0.5 0 0 RG\n/F1 10 Tf"},
        {"outline colour without width sets no colour", false, {}, red, 0, "0 w\n/F1 10 Tf"},
        {"bold with only an outline colour is no synthetic bold", true, {}, red, 0, "0 w\n/F1 10 Tf"},
        {"fill colour with an outline of width 0", false, blue, red, 0, "0 w\n0 0 0.5 rg\n/F1 10 Tf"},
    };
    for (const auto& c : cases) {
        TextChunk chunk = Chunk("a");
        chunk.Bold = c.bold;
        chunk.Color = c.color;
        chunk.OutlineColor = c.outline;
        chunk.OutlineWidth = {c.outlineWidth, kPoint};
        pdf::Page page(100, 100);
        ASSERT_TRUE(chunk.draw(page, 0, 0).has_value());
        EXPECT_EQ(page.Content().substr(0, page.Content().find("\nBT")), c.want) << c.name;
    }
}

TEST(TextChunk, SpacingAndScalingWrittenWhole) {
    pdf::Page page(100, 100);
    TextChunk chunk = Chunk("ab");
    chunk.CharSpacing = {0.5, kMillimeter};  // 1.417 points
    chunk.TextScaling = 150.7;
    EXPECT_DOUBLE_EQ(chunk.getLineWidth("ab"), (20 + 1.417323) * 1.507 + (2.83464567 * 0.5 - 1.417323) * 1.507);
    ASSERT_TRUE(chunk.draw(page, 0, 0).has_value());
    ASSERT_TRUE(chunk.draw(page, 0, 0).has_value());  // tracked exactly: not written again
    chunk.CharSpacing = {1.2, kPoint};                // another value with the same whole number
    ASSERT_TRUE(chunk.draw(page, 0, 0).has_value());
    const std::string c(page.Content());
    EXPECT_EQ(c.substr(0, c.find("\nBT")), "0 w\n0 0 0 rg\n1 Tc\n150 Tz\n/F1 10 Tf");
    EXPECT_NE(c.find("ET\n1 Tc\nBT"), std::string::npos) << c;
    EXPECT_NE(c.find("1 Tc"), c.rfind("1 Tc")) << c;  // twice, not three times
    EXPECT_EQ(c.find("1 Tc", c.find("1 Tc") + 1), c.rfind("1 Tc")) << c;
}

TEST(TextChunk, ItalicUnderlineStrikeThrough) {
    TextChunk chunk = Chunk("ab");
    chunk.Italic = true;
    chunk.Underline = true;
    chunk.StrikeThrough = true;
    pdf::Page page(100, 100);
    ASSERT_TRUE(chunk.draw(page, 5, 50).has_value());
    // Underline: position -1 and thickness 0.5 at size 10; strike-through a third of the top (8) up.
    EXPECT_EQ(page.Content(),
              "0 w\n0 0 0 rg\n/F1 10 Tf\nBT\n1 0 0.333 1 5 50 Tm\n(ab) Tj\nET\n5 48.5 20 0.5 re\nf\n"
              "5 52.666667 20 0.5 re\nf");
}

TEST(TextChunk, FallbackRuns) {
    TextChunk chunk = Chunk("aXXb", 10, &kWithFallback);
    EXPECT_EQ(chunk.getLineWidth("aXXb"), 10 + 40 + 10);
    pdf::Page page(100, 100);
    ASSERT_TRUE(chunk.draw(page, 5, 0).has_value());
    EXPECT_EQ(page.Content(),
              "0 w\n0 0 0 rg\n/F1 10 Tf\nBT\n1 0 0 1 5 0 Tm\n(a) Tj\nET\n/F2 10 Tf\nBT\n1 0 0 1 15 0 Tm\n(XX) Tj\nET\n"
              "/F1 10 Tf\nBT\n1 0 0 1 55 0 Tm\n(b) Tj\nET");
    // A text starting with missing characters selects the fallback first.
    pdf::Page second(100, 100);
    ASSERT_TRUE(Chunk("Xa", 10, &kWithFallback).draw(second, 0, 0).has_value());
    EXPECT_NE(
        second.Content().find("/F1 10 Tf\n/F2 10 Tf\nBT\n1 0 0 1 0 0 Tm\n(X) Tj\nET\n/F1 10 Tf\nBT\n1 0 0 1 20 0 Tm"),
        std::string::npos)
        << second.Content();
}

// A chain of fallbacks: each character in the first font of the chain that has it, one that none has
// in the chunk's font; blanks between two runs of one other font stay in that run.
TEST(TextChunk, FallbackChainRuns) {
    FakeFont last({8, 0}, {.advance = 3000}, nullptr, U"Z");
    FakeFont middle({7, 0}, {.advance = 2000}, &last, U"YZ");
    FakeFont first({6, 0}, {}, &middle, U"XYZ");
    const struct {
        std::string text;
        double width;
        std::vector<std::string> shown;  // "font:text" per run
    } cases[] = {
        {"aXbY", 10 + 20 + 10 + 30, {"F1:a", "F2:X", "F1:b", "F3:Y"}},
        {"X X b", 20 + 5 + 20 + 5 + 10, {"F2:X X", "F1: b"}},
        {"XX  Y", 40 + 10 + 30, {"F2:XX", "F1:  ", "F3:Y"}},
        {"Z", 10, {"F1:Z"}},  // no font has it: the chunk's font draws it
        {"abc", 30, {"F1:abc"}},
    };
    for (const auto& c : cases) {
        TextChunk chunk = Chunk(c.text, 10, &first);
        EXPECT_DOUBLE_EQ(chunk.getLineWidth(c.text), c.width) << c.text;
        pdf::Page page(100, 100);
        ASSERT_TRUE(chunk.draw(page, 0, 0).has_value());
        std::vector<std::string> shown;
        std::string font = "F1";
        const std::string content(page.Content());
        for (std::size_t at = 0; at < content.size();) {
            const std::size_t end = std::min(content.find('\n', at), content.size());
            const std::string line = content.substr(at, end - at);
            at = end + 1;
            if (line.ends_with(" Tf")) font = line.substr(1, line.find(' ') - 1);
            if (line.ends_with(") Tj")) shown.push_back(font + ":" + line.substr(1, line.size() - 5));
        }
        EXPECT_EQ(shown, c.shown) << c.text << "\n" << content;
    }
}

// A text too wide for its line keeps the characters that fit and ends in an ellipsis, drawn by a font
// of the chain that has it.
TEST(TextChunk, FitLine) {
    FakeFont noEllipsis({9, 0}, {}, nullptr, U"\u2026");
    const struct {
        std::string text;
        double width;
        pdf::FontHandler* font;
        std::string want;
    } cases[] = {
        {"abcd", 40, &kFont, "abcd"},                                                   // exactly as wide
        {"abcdef", 45, &kFont, "abc\u2026"}, {"ab cd", 35, &kFont, "ab\u2026"},         // no blank before the mark
        {"abcdef", 12, &kFont, "\u2026"},    {"abcdef", 9, &kFont, ""},                 // not even the mark fits
        {"ab\ncd", 100, &kFont, "ab\u2026"}, {"aXXb", 45, &kWithFallback, "aX\u2026"},  // X 20 wide in the fallback
        {"abcdef", 45, &noEllipsis, "a..."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Chunk(c.text, 10, c.font).fitLine(c.text, c.width), c.want) << c.text << " in " << c.width;
    }
}

// A box that would lose lines at its height shows one line with the mark instead; a text as wide as its
// box, also after its width went through millimetres, is never wrapped.
TEST(TextBox, FitWithEllipsis) {
    TextBoxElement t;
    t.Text = "abcdef";
    t.Font = &kFont;
    t.FontSize = 10;
    t.Width = {45, kPoint};
    t.Height = {12, kPoint};
    EXPECT_TRUE(t.FitWithEllipsis());
    EXPECT_EQ(t.Text, "abc\u2026");
    std::string warning;
    EXPECT_NE(Drawn(t, &warning).find("(abc\u2026) Tj"), std::string::npos);
    EXPECT_EQ(warning, "");

    t.Text = "abcd abcd";
    t.Height = {24, kPoint};  // room for both lines
    EXPECT_FALSE(t.FitWithEllipsis());
    t.Height = {};  // no limit
    EXPECT_FALSE(t.FitWithEllipsis());
    EXPECT_EQ(t.Text, "abcd abcd");

    t.Height = {12, kPoint};
    for (int n = 1; n <= 80; ++n) {
        t.Text = std::string(std::size_t(n), 'a');
        t.Width = {n * 10 * 25.4 / 72, kMillimeter};
        EXPECT_FALSE(t.FitWithEllipsis()) << n;
        const Result<chunkLayout> layout = t.chunkBox().wrapLines();
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->Lines.size(), 1u) << n;
        EXPECT_EQ(layout->Warning, "") << n;
    }
}

TEST(TextElement, LinesAtTheAnchor) {
    FakeFont font({3, 0}, {.height = 1150});
    const struct {
        std::string text;
        HorizontalAlign align;
        std::vector<std::string> tms;
        double height;
    } cases[] = {
        {"A\nB", 0, {"1 0 0 1 0 0 Tm\n(A)", "1 0 0 1 0 -11.5 Tm\n(B)"}, 23},
        {"A\n\nB", 0, {"1 0 0 1 0 0 Tm\n(A)", "1 0 0 1 0 -23 Tm\n(B)"}, 34.5},
        {"A\nBBB", 1, {"1 0 0 1 -5 0 Tm\n(A)", "1 0 0 1 -15 -11.5 Tm\n(BBB)"}, 23},
        {"A\nBBB", 2, {"1 0 0 1 -10 0 Tm\n(A)", "1 0 0 1 -30 -11.5 Tm\n(BBB)"}, 23},
        {"a\r", 0, {"(a\\r) Tj"}, 11.5},  // a carriage return stays in its line
    };
    for (const auto& c : cases) {
        TextElement e;
        e.Text = c.text;
        e.Font = &font;
        e.FontSize = 10;
        e.Left = {10, kPoint};
        e.Top = {30, kPoint};
        e.TextAlign = c.align;
        const std::string content = Drawn(e);
        EXPECT_EQ(content.substr(0, content.find("\nBT")), "0 w\n0 0 0 rg\n/F1 10 Tf\nq\n1 0 0 1 10 70 cm") << c.text;
        for (const std::string& tm : c.tms) EXPECT_NE(content.find(tm), std::string::npos) << c.text << "\n" << content;
        EXPECT_EQ(content.substr(content.size() - 2), "\nQ");
        EXPECT_DOUBLE_EQ(e.TextHeight().Pt(), c.height) << c.text;
    }
}

TEST(TextElement, LineHeightSpacingAndErrors) {
    TextElement e;
    e.Text = "ab\nab";
    e.Font = &kWithFallback;
    e.FontSize = 10;
    e.LineHeight = 20;
    e.TextAlign = 2;
    e.CharSpacing = {1, kPoint};
    e.TextScaling = 200;
    EXPECT_NE(Drawn(e).find("1 0 0 1 -42 -20 Tm"), std::string::npos) << Drawn(e);
    EXPECT_EQ(e.FontHeight().Pt(), 12);
    EXPECT_EQ(e.TextHeight().Pt(), 40);

    // After the transparency's state, which forgets colours and line width, the first line sets
    // them again; a line after a run in the fallback font selects the element's font again.
    e.Text = "aX\nb";
    e.TextAlign = 0;
    e.CharSpacing = {};
    e.TextScaling = 0;
    e.Transparency = 0.5;
    EXPECT_EQ(Drawn(e),
              "0 w\n0 0 0 rg\n/F1 10 Tf\nq\n1 0 0 1 0 100 cm\n/GS1 gs\n0 w\n0 0 0 rg\nBT\n1 0 0 1 0 0 Tm\n"
              "(a) Tj\nET\n/F2 10 Tf\nBT\n1 0 0 1 10 0 Tm\n(X) Tj\nET\n/F1 10 Tf\nBT\n1 0 0 1 0 -20 Tm\n(b) Tj\nET\nQ");

    // Centred and right-aligned as wide as drawn: X is 20 wide in the fallback.
    e.Text = "aX";
    e.Transparency = 0;
    for (const auto& [align, tm] : {std::pair{1, "1 0 0 1 -15 0 Tm"}, {2, "1 0 0 1 -30 0 Tm"}}) {
        e.TextAlign = align;
        EXPECT_NE(Drawn(e).find(tm), std::string::npos) << Drawn(e);
    }

    e.Font = nullptr;
    EXPECT_EQ(Drawn(e), "error: no font set");
    e.Text = "";
    EXPECT_EQ(Drawn(e), "");
}

TEST(TextBox, IsAChunkBoxOfOneChunk) {
    TextBoxElement t;
    t.Text = "abcd abcd abcd";
    t.Font = &kFont;
    t.FontSize = 10;
    t.Left = {10, kPoint};
    t.Top = {20, kPoint};
    t.Width = {100, kPoint};
    t.Height = {20, kPoint};
    t.TextAlign = 1;
    TextChunkBoxElement same;
    same.Chunks = {Chunk("abcd abcd abcd")};
    same.Left = t.Left;
    same.Top = t.Top;
    same.Width = t.Width;
    same.Height = t.Height;
    same.TextAlign = 1;
    std::string warning;
    EXPECT_EQ(Drawn(t, &warning), Drawn(same));
    EXPECT_EQ(warning, "Text \"abcd abcd abcd\" truncated");
    EXPECT_EQ(t.TextHeight().Pt(), 12);
    t.HeightBufferRel = 0.2;
    EXPECT_EQ(t.TextHeight().Pt(), 24);
    EXPECT_EQ(t.FontHeight().Pt(), 12);

    // Width 0 never wraps; centred lines are centred on Left.
    t.Width = {};
    t.Height = {};
    EXPECT_NE(Drawn(t).find("1 0 0 1 -65 -8 Tm"), std::string::npos) << Drawn(t);

    t.Width = {65, kPoint};
    t.ShrinkToFit();
    EXPECT_DOUBLE_EQ(t.FontSize, 10 * 0.4995);
    EXPECT_EQ(t.Text, "abcd abcd abcd");
    EXPECT_EQ(t.Width.Value, 65);
}

}  // namespace
}  // namespace pdfcraft
