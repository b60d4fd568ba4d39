// The readers' shared error and the XLSX reader's limits and steps, for the package's own tests and
// benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/excel/excel.h"

namespace lib::excel::internal {

// Returns the error of bytes that are no readable workbook: "could not open file" (400) around cause.
lib::log::errors::Error OpenFailed(std::string cause);

// What one uploaded workbook may make the reader unpack and build. An XLSX file is a zip archive:
// a few kilobytes can claim gigabytes, so parts are counted as they are unpacked, not as declared.
struct Limits {
    std::uint64_t maxPartBytes = 256ull << 20;     // one unpacked part (streamed)
    std::uint64_t maxSmallPartBytes = 1ull << 20;  // the relationships and the workbook, read whole
    std::int64_t maxEntries = 100000;              // entries of the archive
    std::uint64_t maxCells = 10'000'000;           // cells of the table, gaps before a value included
    std::uint64_t maxBytes = kMaxTableBytes;       // the table, shared strings and styles kept
};

// Returns "N MiB" (whole mebibytes), or "N bytes" below one.
std::string MiB(std::uint64_t bytes);

// Returns the table of the first sheet of the XLSX bytes under the limits.
lib::log::errors::Result<Matrix> ReadXlsx(std::string_view bytes, std::string_view shortDatePattern,
                                          const Limits& limits);

// Returns the date serial number (days since 1899-12-30, the fraction the time of day) written in the
// number format's date and time tokens: y, m, d, h, s (m after h or before s: minutes), AM/PM, quoted
// and escaped literals; sections after the first and [...] parts are left out.
std::string FormatSerialDate(double serial, std::string_view format);

// Returns whether the number format code shows a date or a time.
bool IsDateFormat(std::string_view format);
// Returns the format a cell of the date format is read in: the format itself, or "yyyy-mm-dd" when it
// shows a whole date (year, month and day, no time) in words or other characters than digits and the
// separators "/", "-", "." and space, which an import could not read back as the date.
std::string ReadableDateFormat(std::string_view format);

}  // namespace lib::excel::internal
