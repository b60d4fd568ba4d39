// pdfcreator: a certificate layout and a list of records as one PDF document, a set of pages per
// record (copies repeated as the layout asks), the bibs and chip positions in its keywords; and the
// field names every user of a layout requests.
//
//   PDFCreator pdf = NewPDFCreator(layout, loadRecords, pictures.GetPicture, localfonts::GetFontFile,
//                                  {.Lang = "en", .DateFormat = dateLayout, .OrderID = orderID});
//   Result<std::string> bytes = pdf.Create();     // one call of loadRecords for all records
//
// The record loader gets the names of CreateFieldList and returns one record per wanted participant,
// its values in the order of the names. The picture loader may be called from several tasks at once
// (documents of more than 100 records preload their field-named pictures in parallel).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "eventmodel/certificate/certificate.h"
#include "pdfcraft/pdffile/file.h"
#include "zvshared/certificates/chipbarcode.h"
#include "zvshared/genpdf/genpdf.h"

namespace zvshared::certificates {

using genpdf::FontLoader;
using genpdf::PictureLoader;

// Returns the records of the named fields, each a value per name in the order of the names.
using RecordLoader = std::function<Result<std::vector<Record>>(const std::vector<std::string>& fields)>;

// The field names a layout needs and each name's position.
struct FieldList {
    std::vector<std::string> Names;
    FieldIndex Index;
};

// Returns "Bib", "ID", then per element in layout order the field of field texts, barcodes, field
// pictures, rich texts and chip barcodes, and the format field of any element; no name twice (exact
// case).
FieldList CreateFieldList(const eventmodel::certificate::Certificate& layout);

// The run a document is made for.
struct PDFCreatorOptions {
    bool ForNewPrint = false;           // the whole sheet: no cuts, holes or perforations, CMYK black
    std::string Lang{};                 // for multi-language texts
    SetLetter Set{};                    // the certificate set printed, 0 for none
    std::string DateFormat{};           // layout of date values of field texts (GetLayoutDateFormat)
    std::int64_t OrderID = 0;           // the event's order ID for chip barcodes, 0 when unset
    bool CompatibilityMode = false;     // pictures and PDF pages that do not load are left out
    std::string ChipPositionService{};  // base address of the chip-position lookup; a setting
};

// One certificate document; made, written once, dropped.
class PDFCreator {
public:
    genpdf::Creator Creator;

    PDFCreator(eventmodel::certificate::Certificate layout, RecordLoader dataLoader, PictureLoader pictureLoader,
               FontLoader fontLoader, PDFCreatorOptions options);
    PDFCreator(const PDFCreator&) = delete;
    PDFCreator& operator=(const PDFCreator&) = delete;

    // Loads the records, draws their pages and writes the document; returns the bytes written.
    // Errors: the record loader's unchanged; 422 for more than 1000 copies or a record with fewer
    // values than fields; page errors inside "error building page(s) for record N". Nothing is
    // written on an error.
    pdfcraft::pdffile::WriteResult WriteTo(pdfcraft::pdffile::ByteWriter& w);
    // Returns the document's bytes (WriteTo into memory), or WriteTo's error.
    Result<std::string> Create();

private:
    Result<void> load();
    void preloadPictures();
    Result<void> createOne(const Record& record, std::int64_t recordNumber);

    eventmodel::certificate::Certificate cert;
    RecordLoader dataLoader;
    PDFCreatorOptions options;
    FieldList fields;
    std::vector<Record> loaded;
    std::vector<std::size_t> data;  // the records after copies, as positions in loaded
    pdfcraft::PageSize pageSize;
    std::int64_t certPages = 1;
    pdfcraft::Color perfoColor;
    double offsetLeft = 0, offsetTop = 0;
    chipBarcodeCreator chips;
};

// Returns the creator of one document; nothing is loaded yet.
PDFCreator NewPDFCreator(eventmodel::certificate::Certificate layout, RecordLoader dataLoader,
                         PictureLoader pictureLoader, FontLoader fontLoader, PDFCreatorOptions options);

}  // namespace zvshared::certificates
