#include "pdfcraft/text.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "lib/log/errors/errors.h"
#include "lib/utf8/utf8.h"
#include "pdfcraft/internal/draw.h"
#include "pdfcraft/internal/split.h"
#include "pdfcraft/pdftext/pdftext.h"

namespace pdfcraft {

namespace {

using internal::Split;

constexpr double kItalicShear = 0.333;
// Widths that went through millimetres and back differ from the measured ones in the last bits: a text
// as wide as its box fits it.
constexpr double kFitSlack = 1e-6;    // points
constexpr double kBoldStroke = 0.05;  // of the font size

Error NoFont() { return lib::log::errors::New("no font set"); }

// Calls fn(run, font) for each run of text that one font draws, in order; the characters before
// `own` are the chunk font's. A character goes to the font of the chunk font's chain that has it, one
// that no font has to the chunk font (its glyph 0). Blanks between two runs of one other font stay in
// that run, so that a right-to-left name of several words is shaped and ordered as one text.
template <class Fn>
void ForEachRun(std::string_view text, pdf::FontHandler& font, std::size_t own, Fn&& fn) {
    const auto drawer = [&font](char32_t c) {
        pdf::FontHandler* f = font.FontFor(c);
        return f != nullptr ? f : &font;
    };
    pdf::FontHandler* current = &font;
    std::size_t start = 0;
    for (std::size_t i = own; i < text.size();) {
        const lib::utf8::Rune r = lib::utf8::Decode(text, i);
        pdf::FontHandler* f = drawer(r.cp);
        if (f != current && current != &font && r.cp == ' ' && current->FontFor(' ') == current) {
            std::size_t next = i;
            while (next < text.size() && text[next] == ' ') ++next;
            if (next < text.size() && drawer(lib::utf8::Decode(text, next).cp) == current) {
                i = next;
                continue;
            }
        }
        if (f != current) {
            if (i > start) fn(text.substr(start, i - start), *current);
            start = i;
            current = f;
        }
        i += r.size;
    }
    if (text.size() > start) fn(text.substr(start), *current);
}

// Returns whether the font or a font of its fallback chain has c; asks without noting c as missing.
bool ChainHas(pdf::FontHandler* font, char32_t c) {
    const char32_t one[1] = {c};
    for (int depth = 0; font != nullptr && depth < 8; ++depth, font = font->FallbackFont()) {
        if (const std::vector<bool> has = font->HasGylph(one); !has.empty() && has[0]) return true;
    }
    return false;
}

// The chunk's settings without its text: what every piece of it is a copy of.
TextChunk Style(const TextChunk& c) {
    TextChunk s;
    s.Font = c.Font;
    s.FontSize = c.FontSize;
    s.Color = c.Color;
    s.OutlineColor = c.OutlineColor;
    s.OutlineWidth = c.OutlineWidth;
    s.DashPattern = c.DashPattern;
    s.Bold = c.Bold;
    s.Italic = c.Italic;
    s.Underline = c.Underline;
    s.StrikeThrough = c.StrikeThrough;
    s.CharSpacing = c.CharSpacing;
    s.TextScaling = c.TextScaling;
    return s;
}

}  // namespace

// Chunks ------------------------------------------------------------------------------------------

double TextWidth(pdf::FontHandler& font, std::string_view text, double size) {
    if (text.empty()) return 0;
    // Text the font has every character of, the common case, is measured in this one pass.
    std::size_t own = 0;
    double w = font.GetOwnWidth(text, size, &own);
    if (own < text.size()) {
        w = 0;
        ForEachRun(text, font, own, [&](std::string_view run, pdf::FontHandler& f) { w += f.GetWidth(run, size); });
    }
    return w;
}

double TextChunk::getLineWidth(std::string_view text) const {
    if (text.empty() || Font == nullptr) return 0;
    double w = TextWidth(*Font, text, FontSize);
    if (CharSpacing.Value != 0) w += static_cast<double>(lib::utf8::Count(text) - 1) * CharSpacing.Pt();
    if (TextScaling != 0) w *= TextScaling / 100;
    return w;
}

std::string TextChunk::fitLine(std::string_view text, double width) const {
    const std::size_t feed = text.find('\n');
    const std::string_view line = text.substr(0, feed);
    if (feed == std::string_view::npos && getLineWidth(line) <= width + kFitSlack) return std::string(text);
    std::vector<std::size_t> ends;  // the byte length of each start of the line, by characters
    for (std::size_t i = 0; i < line.size();) {
        i += lib::utf8::Decode(line, i).size;
        ends.push_back(i);
    }
    const std::string_view ellipsis = ChainHas(Font, U'\u2026') ? "\u2026" : "...";
    std::string candidate;
    const auto fits = [&](std::size_t n, std::string_view mark) {
        std::string_view start = line.substr(0, n == 0 ? 0 : ends[n - 1]);
        while (!mark.empty() && start.ends_with(' ')) start.remove_suffix(1);
        candidate.assign(start).append(mark);
        return getLineWidth(candidate) <= width + kFitSlack;
    };
    // The widest start that fits: widths grow with the characters, so a binary search finds it.
    const auto longest = [&](std::string_view mark) -> std::optional<std::size_t> {
        if (!fits(0, mark)) return std::nullopt;
        std::size_t lo = 0, hi = ends.size();
        while (lo < hi) {
            const std::size_t mid = (lo + hi + 1) / 2;
            if (fits(mid, mark))
                lo = mid;
            else
                hi = mid - 1;
        }
        return lo;
    };
    std::string_view mark = ellipsis;
    std::optional<std::size_t> n = longest(mark);
    if (!n) {
        mark = {};
        n = longest(mark).value_or(0);
    }
    (void)fits(*n, mark);
    return candidate;
}

Length TextChunk::FontHeight() const { return {Font ? Font->GetHeight(FontSize) : 0, kPoint}; }

Result<std::string> TextChunk::setFontAndColor(pdf::Page& page) const {
    if (Font == nullptr) return std::unexpected(NoFont());
    static const pdfcraft::Color kBlack = ColorRGBBlack;
    const pdfcraft::Color* c = Color ? &Color : !OutlineColor ? &kBlack : nullptr;
    if (Bold && OutlineWidth.Value == 0 && c != nullptr && !OutlineColor) {
        c->Build(page, false);
        c->Build(page, true);
        page.GraphicsState_w(kBoldStroke * FontSize);
        page.TextState_Tr(2);
    } else {
        page.GraphicsState_w(OutlineWidth.Pt());
        if (c != nullptr && OutlineColor && OutlineWidth.Value != 0) {
            c->Build(page, false);
            OutlineColor.Build(page, true);
            page.TextState_Tr(2);
        } else if (c != nullptr) {
            c->Build(page, false);
            page.TextState_Tr(0);
        } else if (OutlineWidth.Value != 0) {
            page.TextState_Tr(1);
            OutlineColor.Build(page, true);
        }
    }
    DashPattern.Build(page);
    // Spacing and scaling are written as whole numbers, as older prints have them, while the tracked
    // values and every width keep the exact ones.
    pdf::TextState& ts = page.State().TextState;
    const double spacing = CharSpacing.Pt();
    if (ts.Tc != spacing) {
        ts.Tc = spacing;
        page.AddCommand("Tc", {types::Int{static_cast<std::int64_t>(std::trunc(spacing))}});
    }
    const double scaling = TextScaling == 0 ? 100 : TextScaling;
    if (ts.Th != scaling) {
        ts.Th = scaling;
        page.AddCommand("Tz", {types::Int{static_cast<std::int64_t>(std::trunc(scaling))}});
    }
    page.TextState_Tf(*Font, FontSize);
    return std::string();
}

Result<std::string> TextChunk::draw(pdf::Page& page, double x, double y) const { return drawText(page, Text, x, y); }

Result<std::string> TextChunk::drawText(pdf::Page& page, std::string_view text, double x, double y) const {
    if (Font == nullptr) return std::unexpected(NoFont());
    Result<std::string> warning = setFontAndColor(page);
    if (warning) (void)drawSetText(page, text, x, y);
    return warning;
}

bool TextChunk::drawSetText(pdf::Page& page, std::string_view text, double x, double y) const {
    const double shear = Italic ? kItalicShear : 0;
    std::size_t own = 0;
    (void)Font->GetOwnWidth(text, FontSize, &own);
    bool other = false;
    if (own < text.size()) {
        double at = x;
        bool first = true;
        ForEachRun(text, *Font, own, [&](std::string_view run, pdf::FontHandler& font) {
            if (&font != Font || !first) page.TextState_Tf(font, FontSize);
            page.TextObjects_BT();
            page.TextPosition_Tm(1, 0, shear, 1, at, y);
            // Shaped with the font that draws it: the presentation forms are those it has.
            page.TextShowing_Tj(pdftext::StringModifications(run, font));
            page.TextObjects_ET();
            at += font.GetWidth(run, FontSize);
            other = other || &font != Font;
            first = false;
        });
    } else {
        page.TextObjects_BT();
        page.TextPosition_Tm(1, 0, shear, 1, x, y);
        page.TextShowing_Tj(pdftext::StringModifications(text, *Font));
        page.TextObjects_ET();
    }
    if (Underline) {
        const double t = Font->GetUnderlineThickness(FontSize);
        page.Path_re(x, y + Font->GetUnderlinePosition(FontSize) - t, getLineWidth(text), t);
        page.Path_f();
    }
    if (StrikeThrough) {
        page.Path_re(x, y + Font->GetTop(FontSize) / 3, getLineWidth(text), Font->GetUnderlineThickness(FontSize));
        page.Path_f();
    }
    return other;
}

// Chunk boxes -------------------------------------------------------------------------------------

namespace {

// The lines of the box's chunks wrapped at width (0: not wrapped) and cut where their heights add up
// to more than limit (0 or less: not cut).
Result<chunkLayout> Layout(const TextChunkBoxElement& box, double width, double limit) {
    chunkLayout out;
    std::vector<chunkLine>& lines = out.Lines;
    for (const TextChunk& chunk : box.Chunks)
        if (chunk.Font == nullptr) return std::unexpected(NoFont());
    for (const TextChunk& chunk : box.Chunks) {
        double cs = chunk.CharSpacing.Pt();
        if (chunk.TextScaling != 0) cs *= chunk.TextScaling / 100;
        const double sp = chunk.getLineWidth(" ");
        const double lh = box.LineHeight != 0 ? box.LineHeight : chunk.Font->GetHeight(chunk.FontSize);
        const double top = chunk.Font->GetTop(chunk.FontSize);
        const TextChunk style = Style(chunk);
        const auto piece = [&](chunkLine& line, std::string text, double advance) {
            line.Chunks.push_back(style);
            line.Chunks.back().Text = std::move(text);
            line.ChunkWidths.push_back(advance);
        };
        const auto raise = [&](chunkLine& line) {
            line.Height = std::max(line.Height, lh);
            line.MaxTop = std::max(line.MaxTop, top);
        };

        std::string normalized;
        std::string_view text = chunk.Text;
        if (text.find("\r\n") != std::string_view::npos) {
            for (std::size_t i = 0; i < text.size(); ++i)
                if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) normalized.push_back(text[i]);
            text = normalized;
        }
        const std::vector<std::string_view> paragraphs = Split(text, '\n');
        for (std::size_t p = 0; p < paragraphs.size(); ++p) {
            if (p > 0 || lines.empty()) lines.emplace_back();
            const std::string_view para = paragraphs[p];
            const double b = chunk.getLineWidth(para);
            if (width == 0 || lines.back().Width + b <= width + kFitSlack) {
                chunkLine& line = lines.back();
                line.Width += b;
                raise(line);
                if (!para.empty()) piece(line, std::string(para), b);
                continue;
            }
            for (std::string_view word : Split(para, ' ')) {
                const double f = chunk.getLineWidth(word);
                if (!lines.back().Chunks.empty()) {
                    chunkLine& line = lines.back();
                    const double advance = f + sp + 2 * cs;
                    if (line.Width + advance <= width + kFitSlack) {
                        std::string t = " ";
                        t += word;
                        piece(line, std::move(t), advance);
                        line.Width += advance;
                        raise(line);
                        continue;
                    }
                    lines.emplace_back();
                }
                if (f <= width + kFitSlack) {
                    if (word.empty()) continue;
                    chunkLine& line = lines.back();
                    piece(line, std::string(word), f);
                    line.Width += f;
                    raise(line);
                    continue;
                }
                // Wider than the box: broken between characters.
                lines.back().Height = lh;
                lines.back().MaxTop = top;
                piece(lines.back(), std::string(), 0);
                for (std::size_t i = 0; i < word.size();) {
                    const std::size_t n = lib::utf8::Decode(word, i).size;
                    const std::string_view ch = word.substr(i, n);
                    i += n;
                    const double t = chunk.getLineWidth(ch);
                    if (lines.back().Width + t + cs > width - 0.1) {
                        chunkLine& next = lines.emplace_back();
                        next.Height = lh;
                        next.MaxTop = top;
                        piece(next, std::string(), 0);
                    }
                    chunkLine& line = lines.back();
                    line.Width += t + cs;
                    line.ChunkWidths.back() += t;
                    line.Chunks.back().Text += ch;
                }
            }
        }
    }
    if (limit > 0) {
        double sum = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            sum += lines[i].Height;
            if (sum <= limit) continue;
            lines.resize(i);
            out.Warning = "Text \"";
            for (const TextChunk& c : box.Chunks) out.Warning += c.Text;
            out.Warning += "\" truncated";
            break;
        }
    }
    return out;
}

}  // namespace

Result<chunkLayout> TextChunkBoxElement::wrapLines() const {
    return Layout(*this, Width.Pt(), (1 + HeightBufferRel) * Height.Pt());
}

Result<std::string> TextChunkBoxElement::Build(pdf::Page& page) const {
    if (Chunks.empty()) return std::string();
    Result<chunkLayout> layout = wrapLines();
    if (!layout) return std::unexpected(layout.error());
    const std::vector<chunkLine>& lines = layout->Lines;
    std::string warning = std::move(layout->Warning);
    if (lines.empty()) return warning;
    // Before the "q", so that these settings stay in effect after the box.
    if (!lines[0].Chunks.empty())
        if (Result<std::string> r = lines[0].Chunks[0].setFontAndColor(page); !r) return r;

    page.GraphicsState_q();
    internal::MoveOrigin(page, Left.Pt(), internal::PageHeight(page) - Top.Pt(), Rotate);
    internal::ApplyTransparency(page, Transparency);
    double total = 0;
    for (const chunkLine& line : lines) total += line.Height;
    double d = lines[0].Height - lines[0].MaxTop;
    if (Height.Value > 0) {
        if (VerticalAlign == 1) d -= (Height.Pt() - total) / 2;
        if (VerticalAlign == 2) d -= Height.Pt() - total;
    }
    const double w = Width.Pt();
    for (const chunkLine& line : lines) {
        const double y = d - line.Height;
        d = y;
        if (line.Chunks.empty()) continue;
        double x = TextAlign == 1 ? (w - line.Width) / 2 : TextAlign == 2 ? w - line.Width : 0;
        for (std::size_t i = 0; i < line.Chunks.size(); ++i) {
            Result<std::string> r = line.Chunks[i].draw(page, x, y);
            if (!r) return r;
            warning += *r;
            x += line.ChunkWidths[i];
        }
    }
    page.GraphicsState_Q();
    return warning;
}

Length TextChunkBoxElement::TextHeight() const {
    double sum = 0;
    if (Result<chunkLayout> layout = wrapLines())
        for (const chunkLine& line : layout->Lines) sum += line.Height;
    return {sum, kPoint};
}

void TextChunkBoxElement::ShrinkToFit() {
    Result<chunkLayout> layout = Layout(*this, 0, 0);
    if (!layout) return;
    double a = 1;
    const double h = Height.Pt();
    double sum = 0;
    for (const chunkLine& line : layout->Lines) sum += line.Height;
    if (h > 0 && sum > h) a = h / sum * 0.999;
    if (const double w = Width.Pt(); w > 0) {
        double widest = 0, spacing = 0;
        for (const chunkLine& line : layout->Lines) {
            widest = std::max(widest, line.Width);
            double g = 0;
            for (const TextChunk& c : line.Chunks)
                if (c.CharSpacing.Value != 0) g += c.CharSpacing.Pt() * static_cast<double>(lib::utf8::Count(c.Text));
            spacing = std::max(spacing, g);
        }
        if (w < widest) a = std::min(a, (w - spacing) / widest * 0.999);
    }
    if (a == 1) return;
    for (TextChunk& c : Chunks) c.FontSize *= a;
}

// Text elements -----------------------------------------------------------------------------------

double TextElement::lineHeight() const {
    if (LineHeight != 0) return LineHeight;
    return Font ? Font->GetHeight(FontSize) : 0;
}

Length TextElement::TextHeight() const {
    return {static_cast<double>(std::count(Text.begin(), Text.end(), '\n') + 1) * lineHeight(), kPoint};
}

Result<std::string> TextElement::Build(pdf::Page& page) const {
    if (Text.empty()) return std::string();
    Result<std::string> warning = setFontAndColor(page);
    if (!warning) return warning;
    page.GraphicsState_q();
    internal::MoveOrigin(page, Left.Pt(), internal::PageHeight(page) - Top.Pt(), Rotate);
    // Each line is drawn as the chunk is, settings first; they change the page only after the
    // transparency's "gs" (which forgets colours and line width) and after a run in another font.
    bool setUp = internal::ApplyTransparency(page, Transparency);
    const double lh = lineHeight();
    const std::string_view text = Text;
    std::size_t i = 0;
    for (std::size_t from = 0; from <= text.size(); ++i) {
        const std::size_t end = std::min(text.find('\n', from), text.size());
        const std::string_view line = text.substr(from, end - from);
        from = end + 1;
        if (line.empty()) continue;
        double x = 0;
        if (TextAlign == 1 || TextAlign == 2) {
            // As wide as it is drawn: runs of the fallback fonts count with their own widths.
            const double width = getLineWidth(line);
            x = TextAlign == 1 ? -width / 2 : -width;
        }
        if (setUp) {
            Result<std::string> r = setFontAndColor(page);
            if (!r) return r;
            *warning += *r;
        }
        setUp = drawSetText(page, line, x, 0 - static_cast<double>(i) * lh);  // 0, not -0
    }
    page.GraphicsState_Q();
    return warning;
}

TextChunkBoxElement TextBoxElement::chunkBox() const {
    TextChunkBoxElement box;
    box.Chunks = {static_cast<const TextChunk&>(*this)};
    box.Transparency = Transparency;
    box.LineHeight = LineHeight;
    box.Left = Left;
    box.Top = Top;
    box.Width = Width;
    box.Height = Height;
    box.Rotate = Rotate;
    box.TextAlign = TextAlign;
    box.VerticalAlign = VerticalAlign;
    box.HeightBufferRel = HeightBufferRel;
    return box;
}

Result<std::string> TextBoxElement::Build(pdf::Page& page) const { return chunkBox().Build(page); }

Length TextBoxElement::TextHeight() const { return chunkBox().TextHeight(); }

bool TextBoxElement::FitWithEllipsis() {
    if (Font == nullptr || Height.Value <= 0) return false;
    const double w = Width.Pt();
    // Nearly every text fits its line: one measurement tells.
    if (Text.find('\n') == std::string::npos && (w <= 0 || getLineWidth(Text) <= w + kFitSlack)) return false;
    const Result<chunkLayout> layout = chunkBox().wrapLines();
    if (!layout || layout->Warning.empty()) return false;
    std::string fitted = fitLine(Text, w > 0 ? w : std::numeric_limits<double>::infinity());
    if (fitted == Text) return false;
    Text = std::move(fitted);
    return true;
}

void TextBoxElement::ShrinkToFit() {
    TextChunkBoxElement box = chunkBox();
    box.ShrinkToFit();
    FontSize = box.Chunks[0].FontSize;
}

}  // namespace pdfcraft
