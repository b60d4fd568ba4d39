// pdf: the drawing layer. A File is one PDF document being produced; its Pages collect content
// operators as lines, register what the lines use in their resources, and skip requests that would
// not change the tracked graphics state. FontHandler is the interface through which the document, its
// pages and the text operators use fonts.
//
//   auto doc = NewFile();
//   Page& page = doc->NewPage(595.28, 841.89);
//   page.GraphicsState_w(0.5);
//   page.Path_re(50, 50, 100, 20);
//   page.Path_S();
//   std::string pdf;
//   pdffile::StringWriter out(pdf);
//   if (auto r = doc->WriteTo(out); r.err) ...
//
// A page of an existing file becomes a form any page can paint (see pdfcraft/parser):
//   auto form = doc->NewCapturedPage(parsed->File(), *parsed->GetPage(1));
//   page.XObject_Do(*form);
//
// A document is written once; several tasks may draw different pages of one document at once.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pdfcraft/pdffile/file.h"
#include "pdfcraft/types/catalog.h"
#include "pdfcraft/types/info.h"
#include "pdfcraft/types/object.h"
#include "pdfcraft/types/page.h"
#include "pdfcraft/types/xobject.h"

namespace pdfcraft::pdf {

using types::Error;
using types::Result;

// A text font of a document. Sizes and results are in points; font-space values are thousandths of
// an em, so a result is the value x size / 1000.
class FontHandler {
public:
    virtual ~FontHandler() = default;
    // Returns the text (UTF-8) as the content-stream codes of this font; records its characters as
    // used. May be called by several tasks at once.
    virtual std::string Encode(std::string_view text) = 0;
    // Returns the font for characters this one lacks, or nullptr.
    virtual FontHandler* FallbackFont() const = 0;
    // Return the ascent, the bottom, height and top of the bounding box, and the underline position
    // and thickness at size (bottom and underline position negative below the baseline).
    virtual double GetAscent(double size) const = 0;
    virtual double GetBottom(double size) const = 0;
    virtual double GetHeight(double size) const = 0;
    virtual double GetTop(double size) const = 0;
    virtual double GetUnderlinePosition(double size) const = 0;
    virtual double GetUnderlineThickness(double size) const = 0;
    // Returns the advance width of text (UTF-8) at size, without character or word spacing.
    virtual double GetWidth(std::string_view text, double size) const = 0;
    // Returns, for each code point, whether the font has a glyph for it.
    virtual std::vector<bool> HasGylph(std::span<const char32_t> chars) const = 0;
    // Returns the advance width at size of the longest prefix of text (UTF-8) whose characters the
    // font has, and stores the prefix's length in bytes in *own (text.size() when it has them all).
    // The text layer's one pass over a text; this default asks HasGylph and GetWidth.
    virtual double GetOwnWidth(std::string_view text, double size, std::size_t* own) const;
    // Returns the font that draws c: this one when it has the glyph, else the first font of the
    // fallback chain (FallbackFont, its FallbackFont, ...) that has it; nullptr when none has.
    virtual FontHandler* FontFor(char32_t c);
    // Returns the font object named in the page resources.
    virtual types::Reference Reference() const = 0;
    // Completes the font's objects when the document is written; an error stops the write.
    virtual Error finish() = 0;
};

// Returns the fallback font of a composite font (nullptr: none), asked once, when the font first
// meets a character it lacks; it may be asked while pages are drawn by several tasks.
using FallbackSource = std::function<FontHandler*()>;

// Colour components; up to four (gray, RGB, CMYK) are held in place, so that saving the state with
// "q" copies no heap block.
class colorComponents {
public:
    colorComponents() = default;
    // Returns the components.
    std::span<const double> values() const {
        return large_.empty() ? std::span<const double>(small_.data(), size_) : large_;
    }
    // Replaces the components by v.
    void assign(std::span<const double> v);

private:
    std::array<double, 4> small_{};
    std::size_t size_ = 0;       // the count held in small_
    std::vector<double> large_;  // more than four
};

// One side (stroking or non-stroking) of the tracked colour.
struct graphicsStateColor {
    std::string Name;        // the colour space
    colorComponents Values;  // the components
    std::string AddName;     // the pattern name of SCN and scn

    // Returns whether all three equal the record's.
    bool Equal(std::string_view name, std::string_view addName, std::span<const double> values) const;
    // Stores all three and returns true, or returns false when they equal the record's.
    bool SetIfNotEqual(std::string_view name, std::string_view addName, std::span<const double> values);
};

// The tracked text state.
struct TextState {
    double Tc = 0;    // character spacing
    double Tw = 0;    // word spacing
    double Th = 100;  // horizontal scaling, percent
    double Tl = 0;    // leading
    std::string Tf;   // font resource name
    double Tfs = 0;   // font size
    std::int64_t Tmode = 0;
    double Trise = 0;
    bool Tk = false;  // knockout; only saved and restored
};

// The graphics state as the lines of a page have set it. A new page starts from the PDF initial
// state, so a first request for a value different from it is written.
struct graphicsState {
    graphicsStateColor StrokingColor;
    graphicsStateColor NonStrokingColor;
    double LineWidth = 1;
    std::int64_t LineCap = 0;
    std::int64_t LineJoin = 0;
    double MiterLimit = 10;
    std::string Intent;
    double Flatness = 1;
    double DashPhase = 0;
    std::vector<double> DashArray;
    pdf::TextState TextState;
};

// One page while it is drawn. Drawn by one task at a time.
class Page {
public:
    types::Page Data;  // the page dictionary written: MediaBox, Resources, Contents, Parent, ...

    // A page of width x height points, not part of any document.
    Page(double width, double height);

    // Appends one line: each operand's PDF form, then the operator, joined by one blank.
    void AddCommand(std::string_view op, std::initializer_list<types::Object> operands = {});
    void AddCommand(std::string_view op, std::span<const types::Object> operands);
    // Makes room for bytes more content bytes, for a caller that knows how much it will write.
    void Reserve(std::size_t bytes) { content_.reserve(content_.size() + bytes); }
    // Appends `count` lines that write(p) puts at p, joined by line feeds, in at most `room` bytes,
    // returning their end: for runs of lines whose operands the caller formats itself.
    template <typename Write>
    void AddLines(std::size_t count, std::size_t room, Write&& write) {
        if (count == 0) return;
        const std::size_t at = content_.size();
        content_.resize_and_overwrite(at + room + 1, [&](char* buf, std::size_t) {
            char* p = buf + at;
            if (lines_ > 0) *p++ = '\n';
            return static_cast<std::size_t>(write(p) - buf);
        });
        lines_ += count;
    }
    // Return the resource name of a font (F1...), an image or form (img1...) or a graphics-state
    // dictionary (GS1...) on this page, registering it the first time.
    std::string AddFont(const FontHandler& font);
    std::string AddXObject(types::Reference ref);
    std::string AddExtGState(const types::Dictionary& params);
    // Adds the procedure-set names missing from the page's ProcSet, in order.
    void AddProcSets(std::initializer_list<std::string_view> names);
    // Adds the content stream (unless Data.Contents is set; FlateDecode from threshold bytes on) and
    // the page object to container; returns the page object's reference.
    Result<types::Reference> create(pdffile::File& container, std::int64_t threshold);

    // Returns the content lines joined by line feeds, as create writes them.
    std::string_view Content() const { return content_; }
    // Returns the number of content lines.
    std::size_t LineCount() const { return lines_; }
    // Returns the tracked state in force after the current lines.
    const graphicsState& State() const { return graphicsState_; }
    // The same for a caller that writes a state operator itself and records here what it set.
    graphicsState& State() { return graphicsState_; }
    // Returns the font shown text is encoded with, or nullptr.
    FontHandler* CurrentFont() const { return currFont_; }

    // Colour.
    void Color_CS(std::string_view space);
    void Color_cs(std::string_view space);
    void Color_SC(std::span<const double> components);
    void Color_SCN(std::string_view pattern, std::span<const double> components);
    void Color_sc(std::span<const double> components);
    void Color_scn(std::string_view pattern, std::span<const double> components);
    void Color_G(double gray);
    void Color_g(double gray);
    void Color_RG(double r, double g, double b);
    void Color_rg(double r, double g, double b);
    void Color_K(double c, double m, double y, double k);
    void Color_k(double c, double m, double y, double k);
    // Compatibility.
    void Compatibility_BX();
    void Compatibility_EX();
    // General and special graphics state.
    void GraphicsState_q();
    void GraphicsState_Q();
    void GraphicsState_cm(double a, double b, double c, double d, double e, double f);
    void GraphicsState_w(double width);
    void GraphicsState_J(std::int64_t cap);
    void GraphicsState_j(std::int64_t join);
    void GraphicsState_M(double limit);
    void GraphicsState_d(std::span<const double> array, double phase);
    void GraphicsState_ri(std::string_view intent);
    void GraphicsState_i(double flatness);
    void GraphicsState_gs(std::string_view name);
    // XObjects, inline images, marked content.
    void XObject_Do(types::Reference ref);
    void InlineImage_BI();
    void InlineImage_ID();
    void InlineImage_EI();
    void MarkedContent_MP(std::string_view tag);
    void MarkedContent_DP(std::string_view tag, std::string_view properties);
    void MarkedContent_BMC(std::string_view tag);
    void MarkedContent_BDC(std::string_view tag, std::string_view properties);
    void MarkedContent_EMC();
    // Path construction and painting.
    void Path_m(double x, double y);
    void Path_l(double x, double y);
    void Path_c(double x1, double y1, double x2, double y2, double x3, double y3);
    void Path_v(double x2, double y2, double x3, double y3);
    void Path_y(double x1, double y1, double x3, double y3);
    void Path_h();
    void Path_re(double x, double y, double width, double height);
    void Path_S();
    void Path_s();
    void Path_f();
    void Path_F();
    void Path_fstar();
    void Path_B();
    void Path_Bstar();
    void Path_b();
    void Path_bstar();
    void Path_n();
    void Shading_sh(std::string_view name);
    // Text objects, positioning, showing and state.
    void TextObjects_BT();
    void TextObjects_ET();
    void TextPosition_Td(double tx, double ty);
    void TextPosition_TD(double tx, double ty);
    void TextPosition_Tm(double a, double b, double c, double d, double e, double f);
    void TextPosition_Tstar();
    void TextShowing_Tj(std::string_view text);
    void TextShowing_Pos(std::string_view text);
    void TextShowing_Quot(std::string_view text, double aw, double ac);
    void TextShowing_TJ(const types::Array& elements);
    void TextState_Tc(double spacing);
    void TextState_Tw(double spacing);
    void TextState_Tz(double scaling);
    void TextState_TL(double leading);
    // Registers font and makes it current, also when the line is skipped.
    void TextState_Tf(FontHandler& font, double size);
    void TextState_Tr(std::int64_t mode);
    void TextState_Ts(double rise);
    // Type 3 glyphs.
    void Type3Font_d0(double wx, double wy);
    void Type3Font_d1(double wx, double wy, double llx, double lly, double urx, double ury);

private:
    // Starts a line and returns the buffer its operands and operator are appended to.
    std::string& Begin();
    void Numbers(std::string_view op, std::initializer_list<double> values);
    void Numbers(std::string_view op, std::span<const double> values);
    void NameLine(std::string_view name, std::string_view op);
    void Show(std::string_view text);
    void SetColor(graphicsStateColor& side, std::string_view space, std::string_view pattern,
                  std::span<const double> values, std::string_view op, bool writePattern);
    std::shared_ptr<types::ResourceDictionary> Resources() const;
    void SetResources(std::shared_ptr<types::ResourceDictionary> res);
    std::string Register(types::Object types::ResourceDictionary::*kind, std::string_view prefix,
                         const types::Object& value);

    std::string content_;
    std::size_t lines_ = 0;
    FontHandler* currFont_ = nullptr;
    graphicsState graphicsState_;
    std::vector<graphicsState> graphicsStateStack_;
};

// A new page of width x height points, not part of any document.
Page NewPage(double width, double height);

// A picture added to a document: its image XObject's reference and the record the document holds
// under it (Width and Height in pixels).
struct Image {
    types::Reference Reference;
    std::shared_ptr<const types::Image> Image;
};

// Largest picture (width x height) the images accept, 100,000,000 unless set; a larger one fails with
// "image too large" before it is decoded. Thread-safe.
std::int64_t MaxImagePixels();
void SetMaxImagePixels(std::int64_t n);

// One PDF document being produced. Everything but drawing different pages is done by one task at a
// time.
class File {
public:
    std::array<types::String, 2> ID;    // the trailer's file identifier; empty by default
    types::InformationDictionary Info;  // Producer and CreationDate get defaults when written
    std::vector<std::unique_ptr<Page>> Pages;
    std::int64_t CompressStreamsThreshold = 500;  // content streams of at least this many bytes are compressed
    double Version = 1.4;

    File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Appends a new page of width x height points and returns it; it stays where it is.
    Page& NewPage(double width, double height);
    // Finishes the fonts, adds the information and the page objects, and writes the file; returns
    // the bytes written. Nothing is written after an error before writing, or on a second call.
    pdffile::WriteResult WriteTo(pdffile::ByteWriter& w);
    // Adds an uncompressed metadata stream (Subtype written when not empty) and names it in the catalog.
    Error AddMetaData(std::string_view data, std::string_view subtype);
    // Embeds data as an associated file of the document; returns its file specification.
    Result<types::Reference> AddAssociatedFile(std::string_view data, std::string_view relationship,
                                               std::string_view description, std::string_view unicodeName,
                                               std::string_view fileName, std::string_view mimeSubtype);

    // Adds a JPEG, PNG, GIF, BMP or TIFF picture as an image XObject (PNG, GIF and TIFF with a soft
    // mask numbered just before it); nothing is added on error. Only while no other task adds objects.
    Result<Image> NewImage(std::string_view data);
    // The same for documents whose pages are built by several tasks: converts outside every lock and
    // holds newImageMux only while its objects are added.
    Result<Image> NewImageConcurrent(std::string_view data);

    // Makes a form XObject of a page read from a parsed file: its content streams decoded and joined
    // into one Flate stream, BBox its MediaBox, its resources copied with everything they refer to.
    // Objects of one source are copied once per document however many of its pages are captured.
    Result<types::Reference> NewCapturedPage(const pdffile::File& source, const types::Page& page);
    // Makes a form XObject of a page drawn with this layer and not added to the document: its lines
    // as one Flate stream, BBox its MediaBox, its resources shared.
    Result<types::Reference> NewFormFromPage(const Page& page);

    // The rest belongs to the font, form and image code of this package.
    std::vector<std::unique_ptr<FontHandler>> fonts;  // in order of creation
    types::Reference toUnicode;                       // shared ToUnicode map; number 0 until the first composite font
    types::Reference cidSystemInfo;                   // shared CIDSystemInfo; number 0 until the first composite font
    std::shared_ptr<types::DocumentCatalog> catalog;  // object 1, held by the container by reference
    std::shared_ptr<types::PageTreeNode> pageTree;    // object 2, likewise
    pdffile::File creator;                            // numbers and writes the objects
    // Per captured source file (its Serial), its objects already copied and their references here.
    std::map<std::uint64_t, std::map<std::pair<std::int64_t, std::int64_t>, types::Reference>> copiedObjects;
    std::mutex newImageMux;  // serialises adding image objects (and fonts made while pages are drawn)
    // Hears of each character that no font of a fallback chain has, once per document; it is drawn
    // as the font's glyph 0 (above U+FFFF as "?"). Set before drawing; called by drawing tasks.
    std::function<void(char32_t)> OnMissingGlyph;
    // Records that no font has c and tells OnMissingGlyph the first time.
    void missingGlyph(char32_t c);

private:
    Result<Image> newImage(std::string_view data, bool lock);
    bool written_ = false;
    std::mutex missingMux_;
    std::unordered_set<char32_t> missing_;
};

// Returns a new empty document: version 1.4, catalog 1, page tree 2.
std::unique_ptr<File> NewFile();

}  // namespace pdfcraft::pdf
