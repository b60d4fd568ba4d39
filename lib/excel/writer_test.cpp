#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include "eventmodel/date/date.h"
#include "eventmodel/datetime/datetime.h"
#include "eventmodel/decimal/decimal.h"
#include "lib/excel/excel.h"
#include "lib/excel/exceltest/exceltest.h"
#include "lib/testsupport/testsupport.h"

namespace lib::excel {
namespace {

namespace variant = eventmodel::variant;
using exceltest::ReadBack;

ExcelWriter NewWriter() {
    auto w = ExcelWriter::New();
    if (!w) throw std::runtime_error(w.error().Text());
    return std::move(*w);
}

TEST(ExcelWriter, TypedCellsReadBack) {
    ExcelWriter w = NewWriter();
    ASSERT_FALSE(w.SetDateFormat("dd.mm.yyyy"));
    const auto dt = eventmodel::datetime::Parse("2024-05-17 10:30:00");
    ASSERT_TRUE(dt);
    w.SetValue(1, 1, variant::RString("Müller"));
    w.SetValue(2, 1, variant::RInt(-42));
    w.SetValue(3, 1, variant::RFloat(12.25));
    w.SetValue(4, 1, variant::RDecimal(*eventmodel::decimal::FromString("3.5")));
    w.SetValue(5, 1, variant::RBool(true));
    w.SetValue(6, 1, variant::RDate(eventmodel::date::New(2024, 5, 1)));
    w.SetValue(7, 1, variant::RDateTime(*dt));
    w.SetValue(8, 1, variant::Variant());                                          // nothing
    w.SetValue(9, 1, variant::RDate(eventmodel::date::Date()));                    // zero date: nothing
    w.SetValue(10, 1, variant::RDate(eventmodel::date::New(1850, 3, 2)));          // before the sheet's epoch
    w.SetValue(11, 1, variant::RFloat(std::numeric_limits<double>::quiet_NaN()));  // no number: nothing
    w.SetValue(12, 1, variant::RFloat(-std::numeric_limits<double>::infinity()));
    w.SetValue(28, 2, variant::RString("AB"));
    EXPECT_FALSE(w.CellError());
    auto bytes = w.Bytes();
    ASSERT_TRUE(bytes) << bytes.error().Text();
    EXPECT_FALSE(w.Bytes());  // written once

    const auto sheet = ReadBack(*bytes);
    ASSERT_TRUE(sheet.error.empty()) << sheet.error;
    const auto& c = sheet.cells;
    EXPECT_EQ(c["A1"]["t"], "s");
    EXPECT_EQ(c["A1"]["v"], "Müller");
    EXPECT_EQ(c["B1"]["v"], -42);
    EXPECT_EQ(c["C1"]["v"], 12.25);
    EXPECT_EQ(c["D1"]["v"], 3.5);
    EXPECT_EQ(c["E1"]["t"], "b");
    EXPECT_EQ(c["E1"]["v"], true);
    EXPECT_EQ(c["F1"]["t"], "d");
    EXPECT_EQ(c["F1"]["v"], "2024-05-01T00:00:00");
    EXPECT_EQ(c["F1"]["f"], "dd.mm.yyyy");
    EXPECT_EQ(c["G1"]["v"], "2024-05-17T10:30:00");
    EXPECT_EQ(c["G1"]["f"], "m/d/yy h:mm");  // the writer's own date-time style, not the date style
    EXPECT_FALSE(c.contains("H1"));
    EXPECT_FALSE(c.contains("I1"));
    EXPECT_EQ(c["J1"]["v"], "1850-03-02");
    EXPECT_FALSE(c.contains("K1"));
    EXPECT_FALSE(c.contains("L1"));
    EXPECT_EQ(c["AB2"]["v"], "AB");
    EXPECT_EQ(w.ColWidths().size(), 28u);
}

TEST(ExcelWriter, DatesWithoutDateStyleTakeTheDateTimeStyle) {
    ExcelWriter w = NewWriter();
    w.SetValue(1, 1, variant::RDate(eventmodel::date::New(2024, 5, 1)));
    auto bytes = w.Bytes();
    ASSERT_TRUE(bytes);
    const auto sheet = ReadBack(*bytes);
    ASSERT_TRUE(sheet.error.empty()) << sheet.error;
    EXPECT_EQ(sheet.cells["A1"]["f"], "m/d/yy h:mm");
}

TEST(ExcelWriter, WidthsFromTheWidestValue) {
    ExcelWriter w = NewWriter();
    w.SetValue(3, 1, variant::RString("Zürich"));  // six characters, seven bytes
    EXPECT_EQ(w.ColWidths(), (std::vector<std::int64_t>{0, 0, 6}));
    w.SetValue(3, 2, variant::RInt(1234567));
    w.SetValue(3, 3, variant::RString("ab"));  // narrower: no change
    EXPECT_EQ(w.ColWidths()[2], 7);
    w.SetValue(4, 1, variant::RString("x"));
    w.SetValue(4, 2, variant::RBool(false));
    w.SetValue(5, 1, variant::RDateTime(*eventmodel::datetime::Parse("2024-05-17 10:30:00")));
    w.SetValue(6, 1, variant::RDate(eventmodel::date::New(2024, 5, 1)));
    w.SetColWidthAuto();
    auto bytes = w.Bytes();
    ASSERT_TRUE(bytes);
    const auto sheet = ReadBack(*bytes);
    ASSERT_TRUE(sheet.error.empty()) << sheet.error;
    const struct {
        const char* col;
        double width;
    } cases[] = {{"A", 1}, {"B", 1}, {"C", 9.4}, {"D", 10.6}, {"E", 25}, {"F", 17.8}};
    for (const auto& c : cases) {
        ASSERT_TRUE(sheet.widths.contains(c.col)) << c.col;
        // The file keeps a width with the spreadsheet's padding of 5 pixels at 7 pixels a character.
        const double stored = std::floor((std::floor(c.width * 7 + 0.5) + 5) / 7 * 256) / 256;
        EXPECT_DOUBLE_EQ(sheet.widths[c.col].get<double>(), stored) << c.col;
    }
}

TEST(ExcelWriter, CellsThatCannotBeWrittenAreReported) {
    ExcelWriter w = NewWriter();
    w.SetValue(1, 1, variant::RString("ok"));
    w.SetValue(2, 3, variant::RString(std::string(40000, 'x')));  // beyond a cell's 32,767 characters
    w.SetValue(1, 2, variant::RString(std::string("a\0b", 3)));
    ASSERT_TRUE(w.CellError());
    EXPECT_NE(w.CellError().Text().find("cell B3"), std::string::npos) << w.CellError().Text();
    EXPECT_TRUE(w.Bytes());
}

TEST(ExcelWriter, WorkbookFilesAreGone) {
    lib::testsupport::TempDir tmp("xlsxtmp");
    const char* old = std::getenv("TMPDIR");
    const std::string keep = old ? old : "";
    ::setenv("TMPDIR", tmp.Path().c_str(), 1);
    {
        ExcelWriter w = NewWriter();
        w.SetValue(1, 1, variant::RString("x"));
        std::vector<std::filesystem::path> dirs(std::filesystem::directory_iterator(tmp.Path()), {});
        ASSERT_EQ(dirs.size(), 1u);
        EXPECT_EQ(std::filesystem::status(dirs[0]).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all);
        EXPECT_TRUE(w.Bytes());
    }
    EXPECT_TRUE(std::filesystem::is_empty(tmp.Path()));
    if (old)
        ::setenv("TMPDIR", keep.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace lib::excel
