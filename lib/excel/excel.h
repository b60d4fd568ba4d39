// excel: uploaded spreadsheets read into tables of texts, first sheet only. For now both readers answer
// 501 "spreadsheet reading not available"; the spreadsheet layer replaces what is behind them.
//
//   auto rows = lib::excel::XlsxToMatrix(body, "dd.mm.yyyy");
//   if (!rows) return rows.error();            // "could not open file", code 400
#pragma once

#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "lib/log/errors/errors.h"

namespace lib::excel {

using Matrix = std::vector<std::vector<std::string>>;

// Returns the cells of the first sheet of an XLS file as texts; "could not open file" (400).
inline lib::log::errors::Result<Matrix> XlsToMatrix(std::string_view /*bytes*/) {
    return std::unexpected(lib::log::errors::New("spreadsheet reading not available", lib::log::errors::ErrNo{501}));
}

// Returns the cells of the first sheet of an XLSX file as texts, dates written with the short-date
// pattern (may be empty); no rows for an empty workbook; "could not open file" (400), "error reading rows".
inline lib::log::errors::Result<Matrix> XlsxToMatrix(std::istream& /*stream*/, std::string_view /*shortDatePattern*/) {
    return std::unexpected(lib::log::errors::New("spreadsheet reading not available", lib::log::errors::ErrNo{501}));
}

}  // namespace lib::excel
