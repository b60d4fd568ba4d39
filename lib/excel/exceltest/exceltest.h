// exceltest: an XLSX workbook read back by a real reader (openpyxl under python3) for tests: every
// cell of the first sheet with its kind, value and number format, and the column widths; and XLS
// workbooks made byte by byte (one sheet of number cells that declares dimensions of its own). Tests only.
//
//   auto sheet = lib::excel::exceltest::ReadBack(*bytes);
//   ASSERT_TRUE(sheet.error.empty()) << sheet.error;
//   EXPECT_EQ(sheet.cells["B3"]["v"], "Ann");           // "t": "s" text, "n" number, "b" boolean, "d" date
//   EXPECT_DOUBLE_EQ(sheet.widths["C"].get<double>(), 9.4);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace lib::excel::exceltest {

struct Sheet {
    nlohmann::json cells = nlohmann::json::object();   // "A1" -> {"t", "v", "f"}; dates as ISO texts
    nlohmann::json widths = nlohmann::json::object();  // "A" -> width, columns with a width set only
    int maxRow = 0;
    std::string title;  // of the first sheet
    std::string error;  // why the file could not be read; empty when it was
};

// Returns the first sheet of the workbook as openpyxl reads it.
Sheet ReadBack(std::string_view xlsx);

// One number cell of an XLS workbook, row and column from 0.
struct XlsCell {
    std::uint16_t row = 0, col = 0;
    double value = 0;
};

// Returns an XLS workbook (BIFF8 in a compound document) of one sheet that holds the number cells and
// whose DIMENSIONS record declares the rows and columns, whatever the cells.
std::string Xls(const std::vector<XlsCell>& cells, std::uint32_t declaredRows, std::uint16_t declaredCols);

}  // namespace lib::excel::exceltest
