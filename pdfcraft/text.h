// text: text elements. A TextChunk is a run of text in one font, size, colour and style; a
// TextChunkBoxElement lays chunks out in a box as one flowing text (line feeds, word wrap, words
// broken between characters, lines cut at the box height with a warning, shrinking to fit). A
// TextElement draws lines at an anchor without wrapping; a TextBoxElement is a box of one chunk.
//
//   auto box = std::make_shared<TextChunkBoxElement>();
//   box->Chunks = {{.Text = "Winner: ", .Font = regular, .FontSize = 12},
//                  {.Text = "Anna Muster", .Font = bold, .FontSize = 12, .Color = ColorRGB{200, 0, 0}}};
//   box->Left = {20, kMillimeter};
//   box->Top = {40, kMillimeter};
//   box->Width = {80, kMillimeter};
//   box->Height = {20, kMillimeter};
//   box->ShrinkToFit();
//   builder.AddElement(box);
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pdfcraft/builder.h"
#include "pdfcraft/color.h"

namespace pdfcraft {

// 0 left, 1 centre, 2 right; anything else acts as left.
using HorizontalAlign = int;
// 0 top, 1 middle, 2 bottom; anything else acts as top.
using VerticalAlign = int;

// Returns the advance width in points of text (UTF-8) at size, each run measured in the font that
// draws it (the font, or the first font of its fallback chain that has the character), through the
// same look-up drawing uses; without character spacing or scaling.
double TextWidth(pdf::FontHandler& font, std::string_view text, double size);

// A run of text in one font and style.
struct TextChunk {
    std::string Text{};
    pdf::FontHandler* Font = nullptr;  // may have a fallback font for characters it lacks
    double FontSize = 0;               // points
    pdfcraft::Color Color{};           // glyph fill; none: black unless an outline is set
    pdfcraft::Color OutlineColor{};    // glyph outline
    Length OutlineWidth{};
    pdfcraft::DashPattern DashPattern{};  // of the outline
    bool Bold = false;                    // synthetic: filled and stroked at 0.05 x FontSize
    bool Italic = false;                  // synthetic: a shear of 0.333
    bool Underline = false;
    bool StrikeThrough = false;
    Length CharSpacing{};    // after each character
    double TextScaling = 0;  // horizontal, percent; 0 means 100

    // Returns the width of text in points: each run in the font that draws it (the font or a font
    // of its fallback chain), plus spacing between characters, times the scaling.
    double getLineWidth(std::string_view text) const;
    // Returns text when its first line is all of it and fits in width points, else the longest start
    // of that line (cut between characters, blanks at the cut dropped) that fits followed by an
    // ellipsis: "…" when a font of the chain draws it, else "..."; the start alone when not even the
    // ellipsis fits.
    std::string fitLine(std::string_view text, double width) const;
    // Returns the font's line height at FontSize (0 without a font).
    Length FontHeight() const;
    // Sets colours, rendering mode, line width, dash pattern, spacing, scaling, font and size on the
    // page; returns the warning (always empty), or "no font set".
    Result<std::string> setFontAndColor(pdf::Page& page) const;
    // Draws Text with its baseline starting at x, y (fallback runs, synthetic styles, underline and
    // strike-through); returns the warning, or the error.
    Result<std::string> draw(pdf::Page& page, double x, double y) const;
    // The same with another text in this chunk's style.
    Result<std::string> drawText(pdf::Page& page, std::string_view text, double x, double y) const;
    // Draws text as drawText does once setFontAndColor has run on the page; returns whether a run
    // was drawn in a font of the chain other than Font.
    bool drawSetText(pdf::Page& page, std::string_view text, double x, double y) const;
};

// One laid-out line of a chunk box.
struct chunkLine {
    double MaxTop = 0;  // the largest font top on the line
    double Height = 0;  // the largest line height on the line
    double Width = 0;
    std::vector<TextChunk> Chunks;    // the pieces, copies of their chunks with their own text
    std::vector<double> ChunkWidths;  // the advance of each piece
};

// The lines of a chunk box and the warning of the lines cut.
struct chunkLayout {
    std::vector<chunkLine> Lines;
    std::string Warning;
};

// Chunks laid out in a box whose top-left corner is Left, Top.
struct TextChunkBoxElement final : Element {
    std::vector<TextChunk> Chunks;
    double Transparency = 0;
    double LineHeight = 0;  // points, for every line; 0: each chunk's font height
    Length Left, Top;
    Length Width, Height;  // 0 width: no wrapping; 0 height: no limit and no vertical alignment
    double Rotate = 0;     // degrees counter-clockwise about the top-left corner
    HorizontalAlign TextAlign = 0;
    pdfcraft::VerticalAlign VerticalAlign = 0;
    double HeightBufferRel = 0;  // lines may run down to (1 + this) x Height before they are cut

    // Draws the lines; returns the warning of the lines cut followed by the chunks' warnings.
    Result<std::string> Build(pdf::Page& page) const override;
    // Returns the height of the lines that fit, in points (0 when a chunk has no font).
    Length TextHeight() const;
    // Multiplies every chunk's FontSize by one factor so that the unwrapped text fits the box.
    void ShrinkToFit();
    // Returns the laid-out lines: wrapped at Width, cut at (1 + HeightBufferRel) x Height; fails
    // with "no font set" when a chunk has no font.
    Result<chunkLayout> wrapLines() const;
};

// Lines of text (separated by line feeds) in one chunk's style at an anchor: the start of the
// first baseline (its centre for centre alignment, its end for right alignment).
struct TextElement : Element, TextChunk {
    Length Left, Top;
    HorizontalAlign TextAlign = 0;
    double LineHeight = 0;  // points between baselines; 0: the font's height
    double Rotate = 0;      // degrees counter-clockwise about the anchor
    double Transparency = 0;

    Result<std::string> Build(pdf::Page& page) const override;
    // Returns the number of lines times the line height, in points.
    Length TextHeight() const;
    // Returns the font's height at FontSize.
    Length FontHeight() const { return TextChunk::FontHeight(); }

protected:
    // Returns LineHeight, or the font's height when it is 0.
    double lineHeight() const;
};

// A text in one style laid out in a box whose top-left corner is Left, Top, as a chunk box of one
// chunk.
struct TextBoxElement final : TextElement {
    Length Width, Height;
    pdfcraft::VerticalAlign VerticalAlign = 0;
    double HeightBufferRel = 0;

    Result<std::string> Build(pdf::Page& page) const override;
    // Returns the height of the lines that fit, in points.
    Length TextHeight() const;
    // Shrinks FontSize as the chunk box would; nothing else changes.
    void ShrinkToFit();
    // When the box would cut lines of Text at its height, makes Text one line that fits Width and
    // ends in an ellipsis (fitLine), so that the reader sees it is cut; returns whether it did.
    bool FitWithEllipsis();
    // Returns the chunk box of this text box.
    TextChunkBoxElement chunkBox() const;
};

}  // namespace pdfcraft
