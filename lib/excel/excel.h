// excel: uploaded spreadsheets read into tables of texts, first sheet only, and XLSX workbooks written
// cell by cell with typed values and column widths fitted to the widest text. XLS files are read by
// freexl, XLSX files by our own reader over libzip, which streams the sheet's XML through expat and
// refuses archives that unpack beyond sane sizes and tables that take more than kMaxTableBytes (see
// internal/xlsx.h for the limits).
//
//   auto rows = lib::excel::XlsxToMatrix(body, "dd.mm.yyyy");
//   if (!rows) return rows.error();            // "could not open file", code 400
//
//   auto w = lib::excel::ExcelWriter::New();   // a workbook with its one sheet
//   if (auto err = w->SetDateFormat("dd.mm.yyyy")) return err;
//   w->SetValue(1, 1, variant::RString("Name"));     // A1
//   w->SetValue(28, 2, variant::RInt(1234));         // AB2
//   w->SetColWidthAuto();
//   auto bytes = w->Bytes();                   // the .xlsx file; the writer is done
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/variant/variant.h"
#include "lib/log/errors/errors.h"

namespace lib::excel {

using Matrix = std::vector<std::vector<std::string>>;

// What reading one uploaded spreadsheet may take in memory: its table (a string per cell, the texts
// longer than a string holds), the shared strings and styles it keeps meanwhile, and the answer made
// of it. A few kilobytes of XLSX can name one long text a million times.
inline constexpr std::uint64_t kMaxTableBytes = std::uint64_t(32) << 20;
// Returns the error of a read past the bound: "the spreadsheet takes more than N MiB" (413).
lib::log::errors::Error TableTooLarge(std::uint64_t limit = kMaxTableBytes);

// Returns the cells of the first sheet of an XLS file as texts: the columns of the first row's range,
// one row per row that exists; "could not open file" (400) for bytes that are no readable workbook,
// TableTooLarge past kMaxTableBytes.
lib::log::errors::Result<Matrix> XlsToMatrix(std::string_view bytes);

// Returns the cells of the first sheet of an XLSX file as texts, rows up to the last one holding a
// value, each up to its last value; dates of the short-date format in the pattern (may be empty).
// No rows for a workbook without sheets; "could not open file" (400), "error reading rows" (400), and 413
// for a part that unpacks beyond its bound or a table past kMaxTableBytes (TableTooLarge).
lib::log::errors::Result<Matrix> XlsxToMatrix(std::istream& stream, std::string_view shortDatePattern);
// Returns XlsxToMatrix of the file bytes.
lib::log::errors::Result<Matrix> XlsxBytesToMatrix(std::string_view bytes, std::string_view shortDatePattern);

// Returns the table as a JSON list of lists of texts, written as the table's rows are let go, so that
// the table and its answer together never take more than the limit; TableTooLarge past it. The table
// is empty afterwards.
lib::log::errors::Result<std::string> MatrixJSON(Matrix& rows, std::uint64_t limit = kMaxTableBytes);

namespace internal {
struct Book;
}

// Writes one workbook, all cells on its first sheet. Columns and rows count from 1. One task at a time.
class ExcelWriter {
public:
    // Returns a writer over a new workbook (file in a private temporary folder, gone with the writer).
    static lib::log::errors::Result<ExcelWriter> New();
    ExcelWriter(ExcelWriter&&) noexcept;
    ExcelWriter& operator=(ExcelWriter&&) noexcept;
    ~ExcelWriter();

    // Writes one typed cell and keeps the column's widest width (booleans 8, date-times 20, dates 14,
    // texts their characters, numbers their text's length); an empty value writes nothing.
    void SetValue(int col, int row, const eventmodel::variant::Variant& value);
    // Sets every used column's width to 1.2 x its widest width + 1 (1 for a column without values).
    void SetColWidthAuto();
    // Makes a style with the custom number format and applies it to the date cells written after.
    lib::log::errors::Error SetDateFormat(std::string_view pattern);
    // Returns the first cell that could not be written (a text beyond the spreadsheet's 32,767
    // characters, a cell outside the sheet), naming the cell; no error when every cell went in.
    const lib::log::errors::Error& CellError() const { return cellError_; }
    // Returns the workbook's file bytes; the writer takes no more cells afterwards.
    lib::log::errors::Result<std::string> Bytes();

    // Returns the widest width per column from column 1 (0: no value).
    const std::vector<std::int64_t>& ColWidths() const { return colWidths_; }

private:
    explicit ExcelWriter(std::unique_ptr<internal::Book> book);
    void note(int col, std::int64_t width);

    std::unique_ptr<internal::Book> book_;
    std::vector<std::int64_t> colWidths_;
    lib::log::errors::Error cellError_;
};

}  // namespace lib::excel
