#include "lib/excel/exceltest/exceltest.h"

#include <sys/wait.h>

#include <cstdio>

#include "lib/testsupport/testsupport.h"

namespace lib::excel::exceltest {

namespace {

constexpr std::string_view kScript = R"PY(
import datetime, json, sys
import openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[0]
cells = {}
for row in ws.iter_rows():
    for c in row:
        if c.value is None:
            continue
        v = c.value
        if isinstance(v, (datetime.datetime, datetime.date, datetime.time)):
            v = v.isoformat()
        cells[c.coordinate] = {"t": c.data_type, "v": v, "f": c.number_format}
widths = {k: d.width for k, d in ws.column_dimensions.items() if d.width}
print(json.dumps({"cells": cells, "widths": widths, "maxRow": ws.max_row, "title": ws.title}))
)PY";

}  // namespace

Sheet ReadBack(std::string_view xlsx) {
    Sheet sheet;
    lib::testsupport::TempDir dir("xlsx");
    if (!dir.Write("book.xlsx", xlsx) || !dir.Write("read.py", kScript)) {
        sheet.error = "could not write the workbook";
        return sheet;
    }
    // The system interpreter: the Debian package puts openpyxl there, not into another one on PATH.
    const std::string command = "/usr/bin/python3 " + dir.File("read.py") + " " + dir.File("book.xlsx") + " 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) {
        sheet.error = "could not start python3";
        return sheet;
    }
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int status = ::pclose(p);
    if (status != 0) {
        sheet.error = "openpyxl failed: " + out;
        return sheet;
    }
    const auto json = nlohmann::json::parse(out, nullptr, false);
    if (json.is_discarded()) {
        sheet.error = "reader output is no JSON: " + out;
        return sheet;
    }
    sheet.cells = json["cells"];
    sheet.widths = json["widths"];
    sheet.maxRow = json["maxRow"].get<int>();
    sheet.title = json["title"].get<std::string>();
    return sheet;
}

}  // namespace lib::excel::exceltest
