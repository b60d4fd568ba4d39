// page: one page of a certificate layout drawn for one record onto the current page of a document.
// Every element on that page becomes page-builder elements (texts, rich texts, pictures, placed PDF
// pages, barcodes, QR and DataMatrix codes, chip barcodes, shapes) with the record's field values and
// the element's format codes; then the layout's punch holes and the ArUco markers of its chip
// rectangles are added.
//
//   genpdf::Creator c = genpdf::NewCreator(pictures, fonts);
//   c.Builder.NewPage({pdfcraft::Length{210, pdfcraft::kMillimeter}, {297, pdfcraft::kMillimeter}});
//   PageOptions o{.RecordNumber = 1, .DateFormat = dateLayout, .Lang = "en", .PerfoColor = red};
//   if (auto r = CreatePDFPage(c, layout, 1, record, fields, o); !r) return r.error();
//
// Colour words in an element's colour (any case): "transparent" leaves the element out, "perfo" draws
// shapes as dashed outlines in the perforation colour (left out for a print run on the full sheet),
// "chip" and "arucochip" fill rectangles 15 % grey ("arucochip" adds a marker), "invchip" draws nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/certificate/certificate.h"
#include "pdfcraft/color.h"
#include "pdfcraft/text.h"
#include "zvshared/certificates/chipbarcode.h"
#include "zvshared/format/format.h"
#include "zvshared/genpdf/genpdf.h"

namespace zvshared::certificates {

// What a page of a record is drawn with besides the layout and the record.
struct PageOptions {
    bool ForNewPrint = false;             // print run on the full sheet: no holes, no perforations
    SetLetter Set{};                      // the set being printed, for set-and-record-number elements
    std::int64_t RecordNumber = 0;        // from 1, in print order
    std::string DateFormat{};             // layout of date values of field texts (GetLayoutDateFormat)
    std::string Lang{};                   // for multi-language texts
    pdfcraft::Color PerfoColor{};         // of "perfo" shapes
    double OffsetLeft = 0;                // millimetres added to every horizontal position
    double OffsetTop = 0;                 // millimetres added to every vertical position
    chipBarcodeCreator* Chips = nullptr;  // none: chip barcode elements draw nothing
    bool CompatibilityMode = false;       // pictures and PDF pages that do not load are left out
};

// Draws the elements of layout page `page` for the record onto the builder's current page (the
// caller makes it). Values are read at the positions fields gives their names; a name without a
// position reads as empty. Returns the first element's error; what was added before it stays.
Result<void> CreatePDFPage(genpdf::Creator& c, const eventmodel::certificate::Certificate& layout, std::int64_t page,
                           const Record& record, const FieldIndex& fields, const PageOptions& options);

// Returns the chunks of a text with inline format tags ("Winner <B;C(255,0,0)>Anna</b></c>"), each
// run in the look the tags give it over the element's prepared format; GetFont's error ends it.
Result<std::vector<pdfcraft::TextChunk>> createChunks(genpdf::Creator& c, std::string_view text,
                                                      const eventmodel::certificate::Element& element,
                                                      const format::DynamicFormat& base);

// Returns the text or outline colour of a text box: ParseColor of the facade, but RGB black becomes
// the layout's CMYKBlackValue when the layout asks for it on a print run on the full sheet.
pdfcraft::Color parseColorExt(std::string_view text, genpdf::Creator& c,
                              const eventmodel::certificate::Certificate& layout, bool forNewPrint);

}  // namespace zvshared::certificates
