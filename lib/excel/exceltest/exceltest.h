// exceltest: an XLSX workbook read back by a real reader (openpyxl under python3) for tests: every
// cell of the first sheet with its kind, value and number format, and the column widths. Tests only.
//
//   auto sheet = lib::excel::exceltest::ReadBack(*bytes);
//   ASSERT_TRUE(sheet.error.empty()) << sheet.error;
//   EXPECT_EQ(sheet.cells["B3"]["v"], "Ann");           // "t": "s" text, "n" number, "b" boolean, "d" date
//   EXPECT_DOUBLE_EQ(sheet.widths["C"].get<double>(), 9.4);
#pragma once

#include <string>
#include <string_view>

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

}  // namespace lib::excel::exceltest
