// builder: documents made of pages of drawing elements. A Builder owns one PDF document of the drawing
// layer; callers add pages and elements (text, boxes, shapes, images, forms) and write it once. Pages
// are built in parallel worker tasks; element warnings (text cut at a box's height) go into the
// document's metadata stream, one line "Page p: warning" each.
//
// Lengths are given with a unit and converted to points when drawn; positions are measured from the
// top-left corner of the page, y downwards.
//
//   Builder b = New();
//   b.WorkerRoutines = 4;
//   Result<pdf::FontHandler*> font = b.NewCompositeFont(ttfBytes);
//   b.NewPage(GetStandardPageSize(4, false));                 // A4 portrait
//   auto text = std::make_shared<TextElement>();
//   text->Text = "Results";
//   text->Font = *font;
//   text->FontSize = 12;
//   text->Left = {20, kMillimeter};
//   text->Top = {30, kMillimeter};
//   b.AddElement(text);
//   Result<std::string> pdf = b.Build();
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdfcraft/pdf/pdf.h"
#include "pdfcraft/pdffile/file.h"
#include "pdfcraft/types/info.h"
#include "pdfcraft/types/object.h"
#include "pdfcraft/types/page.h"

namespace pdfcraft {

using types::Error;
using types::Result;

// The unit of a Length.
using LinearMeasure = int;
inline constexpr LinearMeasure kPoint = 0;  // 1/72 inch
inline constexpr LinearMeasure kMillimeter = 1;
inline constexpr LinearMeasure kInch = 2;

// A length with its unit.
struct Length {
    double Value = 0;
    LinearMeasure Unit = kPoint;

    // Returns the length in points: millimetres times 2.83464567, inches times 72; an unknown unit
    // gives the value unchanged.
    double Pt() const;
    // Returns the length in millimetres: points times 25.4 / 72, inches times 25.4; an unknown unit
    // gives the value unchanged.
    double Mm() const;
};

// Width, then height.
using PageSize = std::array<Length, 2>;

// Returns the size of a standard page: 0 A0 ... 7 A7, 8 Letter, 9 Legal; any other code 0 x 0
// points. landscape swaps width and height.
PageSize GetStandardPageSize(int code, bool landscape);

// Something drawn onto a page.
class Element {
public:
    virtual ~Element() = default;
    // Appends the element's content operators to page; returns a warning (empty when none), or the
    // error that makes the page fail.
    virtual Result<std::string> Build(pdf::Page& page) const = 0;
};

class Builder;

// A page of the builder: its size and elements, drawn in the order added.
class Page {
public:
    Length Width, Height;
    std::int64_t Rotate = 0;  // the PDF page's Rotate entry

    // Adds elements (held by reference, so later changes to them are drawn); null ones are skipped.
    void AddElement(std::initializer_list<std::shared_ptr<const Element>> elements);
    template <class... E>
    void AddElement(std::shared_ptr<E>... elements) {
        AddElement({std::shared_ptr<const Element>(std::move(elements))...});
    }
    // Returns the elements in the order they are drawn.
    const std::vector<std::shared_ptr<const Element>>& Elements() const { return elements_; }

private:
    friend class Builder;
    // Draws the elements onto page in order; returns their non-empty warnings, or the first error
    // (later elements are not drawn).
    Result<std::vector<std::string>> buildOn(pdf::Page& page) const;

    std::vector<std::shared_ptr<const Element>> elements_;
};

// Returns a bare page of that size.
Page NewPage(const PageSize& size);

// A form object of the document placed on a page: top-left corner at Left, Top and drawn Width x
// Height (0: the form's own size).
struct Form final : Element {
    Length Left, Top, Width, Height;
    types::Rectangle BBox;  // points
    types::Reference Form;  // the form object

    // Paints the form, scaled to its drawn size; never warns or fails.
    Result<std::string> Build(pdf::Page& page) const override;
    // Returns the upper-right corner of BBox as width and height in points.
    pdfcraft::PageSize PageSize() const;
};

// One document: pages, their elements and the fonts and images they use.
class Builder {
public:
    types::InformationDictionary Info;
    std::array<std::string, 2> ID;  // the trailer's document identifier
    std::int64_t CompressStreamsThreshold = 500;
    double Version = 1.4;
    int WorkerRoutines = 0;  // page tasks; 0 or less means one

    // An empty builder over a new PDF document (as New returns).
    Builder();

    // Appends a page of that size and makes it the current page; returns it.
    Page& NewPage(const PageSize& size);
    // Adds elements to the current page; without any page, an A4 portrait page is made first.
    void AddElement(std::initializer_list<std::shared_ptr<const Element>> elements);
    template <class... E>
    void AddElement(std::shared_ptr<E>... elements) {
        AddElement({std::shared_ptr<const Element>(std::move(elements))...});
    }
    // Makes page n (from 1) the current page; fails with "page n not found" and keeps the current one.
    Error SelectPage(std::int64_t n);
    // Return the number of pages and the current page (nullptr before the first).
    std::size_t PageCount() const { return pages_.size(); }
    Page* CurrPage() const { return currPage_; }

    // Pass-throughs to the document, results unchanged: images (the concurrent form for callers that
    // add images from several tasks), composite fonts of TrueType or OpenType data (with the fallback
    // of the source, asked on first need; none without), and an associated file.
    Result<pdf::Image> NewImage(std::string_view data);
    Result<pdf::Image> NewImageConcurrent(std::string_view data);
    Result<pdf::FontHandler*> NewCompositeFont(std::string_view ttf, pdf::FallbackSource fallback = {});
    Result<pdf::FontHandler*> NewCompositeFontFromOTF(std::string_view otf, pdf::FallbackSource fallback = {});
    Result<types::Reference> AddAssociatedFile(std::string_view data, std::string_view relationship,
                                               std::string_view description, std::string_view fileName,
                                               std::string_view unicodeFileName, std::string_view mimeSubtype);

    // Returns a form of a builder page's elements, drawn on a page of its own that is not added to the
    // document; their warnings are dropped, the first error is returned.
    Result<Form> NewFormFromPage(const Page& page);
    // Returns a form of a page read from another file (see pdfcraft/parser), copied into this
    // document: BBox the page's MediaBox, position and size zero.
    Result<Form> NewCapturedPage(const pdffile::File& source, const types::Page& page);

    // Builds every page on the worker tasks and writes the document; returns the bytes written. A
    // failing page (the lowest-numbered task's error) writes nothing. A builder is written once.
    pdffile::WriteResult WriteTo(pdffile::ByteWriter& w);
    // Returns the document's bytes (WriteTo into memory), or the error.
    Result<std::string> Build();

    // Returns the drawing layer's document.
    pdf::File& File() { return *file_; }

private:
    std::unique_ptr<pdf::File> file_;
    std::vector<std::unique_ptr<Page>> pages_;
    Page* currPage_ = nullptr;
    bool written_ = false;
};

// Returns an empty builder: version 1.4, compression from 500 bytes, one worker, no pages.
Builder New();

}  // namespace pdfcraft
