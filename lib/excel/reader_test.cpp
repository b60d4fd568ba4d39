#include <gtest/gtest.h>
#include <zip.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "eventmodel/date/date.h"
#include "eventmodel/datetime/datetime.h"
#include "eventmodel/decimal/decimal.h"
#include "lib/excel/excel.h"
#include "lib/excel/exceltest/exceltest.h"
#include "lib/excel/internal/biff.h"
#include "lib/excel/internal/xlsx.h"
#include "lib/log/errors/errors.h"
#include "lib/testsupport/testsupport.h"

namespace lib::excel {
namespace {

namespace variant = eventmodel::variant;
namespace errors = lib::log::errors;

std::string Testdata(const std::string& name) {
    std::ifstream in("testdata/" + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A part of a test archive: its bytes, or a generated run of blanks of the given size.
struct Part {
    std::string name;
    std::string bytes;
    std::uint64_t blanks = 0;
};

// Returns a zip archive of the parts, made by libzip.
std::string Zip(const std::vector<Part>& parts) {
    zip_error_t e;
    zip_error_init(&e);
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &e);
    zip_source_keep(out);
    zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &e);
    if (!z) throw std::runtime_error("zip open");
    struct Blanks {
        std::uint64_t size, done = 0;
    };
    for (const Part& p : parts) {
        zip_source_t* s = nullptr;
        if (p.blanks == 0) {
            s = zip_source_buffer(z, p.bytes.data(), p.bytes.size(), 0);
        } else {
            s = zip_source_function(
                z,
                [](void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd) -> zip_int64_t {
                    auto* b = static_cast<Blanks*>(ud);
                    switch (cmd) {
                        case ZIP_SOURCE_OPEN:
                            b->done = 0;
                            return 0;
                        case ZIP_SOURCE_READ: {
                            const zip_uint64_t n = std::min<zip_uint64_t>(len, b->size - b->done);
                            std::memset(data, ' ', n);
                            b->done += n;
                            return static_cast<zip_int64_t>(n);
                        }
                        case ZIP_SOURCE_CLOSE:
                            return 0;
                        case ZIP_SOURCE_STAT: {
                            auto* st = static_cast<zip_stat_t*>(data);
                            zip_stat_init(st);
                            st->size = b->size;
                            st->valid |= ZIP_STAT_SIZE;
                            return sizeof(zip_stat_t);
                        }
                        case ZIP_SOURCE_ERROR:
                            return 2 * sizeof(int);
                        case ZIP_SOURCE_FREE:
                            delete b;
                            return 0;
                        case ZIP_SOURCE_SUPPORTS:
                            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                                  ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                                                  -1);
                        default:
                            return -1;
                    }
                },
                new Blanks{p.blanks});
        }
        const zip_int64_t i = zip_file_add(z, p.name.c_str(), s, ZIP_FL_ENC_UTF_8);
        if (i < 0) throw std::runtime_error("zip add");
        zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 1);
    }
    if (zip_close(z) != 0) throw std::runtime_error("zip close");
    zip_source_open(out);
    zip_source_seek(out, 0, SEEK_END);
    std::string bytes(static_cast<std::size_t>(zip_source_tell(out)), '\0');
    zip_source_seek(out, 0, SEEK_SET);
    zip_source_read(out, bytes.data(), bytes.size());
    zip_source_close(out);
    zip_source_free(out);
    return bytes;
}

// The parts of a minimal workbook around a sheet's XML.
std::vector<Part> Book(std::string sheetData, std::string sharedStrings = "", std::string styles = "") {
    std::vector<Part> parts = {
        {"[Content_Types].xml",
         R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)"},
        {"_rels/.rels",
         R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
         R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)"},
        {"xl/workbook.xml",
         R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
         R"(<sheets><sheet name="One" sheetId="1" r:id="rId7"/><sheet name="Two" sheetId="2" r:id="rId8"/></sheets></workbook>)"},
        {"xl/_rels/workbook.xml.rels",
         R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
         R"(<Relationship Id="rId8" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet2.xml"/>)"
         R"(<Relationship Id="rId7" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="/xl/worksheets/sheet1.xml"/>)"
         R"(<Relationship Id="rId9" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)"
         R"(<Relationship Id="rId10" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>)"},
        {"xl/worksheets/sheet1.xml",
         R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" + sheetData +
             "</sheetData></worksheet>"},
        {"xl/worksheets/sheet2.xml",
         R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>second sheet</t></is></c></row></sheetData></worksheet>)"},
    };
    if (!sharedStrings.empty()) {
        parts.push_back(
            {"xl/sharedStrings.xml",
             R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)" + sharedStrings + "</sst>"});
    }
    if (!styles.empty()) {
        parts.push_back(
            {"xl/styles.xml", R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)" +
                                  styles + "</styleSheet>"});
    }
    return parts;
}

using Rows = Matrix;

// Returns the rows of a CSV text (fields in double quotes may hold commas, quotes doubled, line ends).
Rows ParseCSV(std::string_view csv) {
    Rows rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false, any = false;
    for (std::size_t i = 0; i < csv.size(); ++i) {
        const char c = csv[i];
        if (quoted) {
            if (c == '"' && i + 1 < csv.size() && csv[i + 1] == '"')
                field += '"', ++i;
            else if (c == '"')
                quoted = false;
            else
                field += c;
        } else if (c == '"') {
            quoted = any = true;
        } else if (c == ',') {
            row.push_back(std::move(field)), field.clear(), any = true;
        } else if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < csv.size() && csv[i + 1] == '\n') ++i;
            row.push_back(std::move(field)), field.clear();
            rows.push_back(std::move(row)), row.clear();
            any = false;
        } else {
            field += c, any = true;
        }
    }
    if (any || !field.empty()) row.push_back(std::move(field)), rows.push_back(std::move(row));
    return rows;
}

// Returns the first sheet as LibreOffice converts it to CSV (UTF-8, comma, double quotes); none when
// the conversion fails.
std::optional<Rows> LibreOfficeCSV(std::string_view xlsx) {
    lib::testsupport::TempDir dir("soffice");
    if (!dir.Write("book.xlsx", xlsx)) return std::nullopt;
    // A home and a profile of its own: conversions of tests running at once do not meet.
    const std::string command = "cd " + dir.Path().string() + " && HOME=" + dir.Path().string() +
                                " soffice -env:UserInstallation=file://" + dir.File("profile") +
                                " --headless --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1' --outdir " +
                                dir.Path().string() + " book.xlsx >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return std::nullopt;
    std::ifstream in(dir.File("book.csv"), std::ios::binary);
    if (!in) return std::nullopt;
    return ParseCSV(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

// Drops the empty texts at the ends of rows and the empty rows at the end, as our reader gives them.
Rows Trimmed(Rows rows) {
    for (auto& r : rows) {
        while (!r.empty() && r.back().empty()) r.pop_back();
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}

TEST(XlsToMatrix, CommittedWorkbooks) {
    // rows.xls: a first row of four columns, a short second row, no third row, a fourth row with a
    // fifth cell beyond the first row's range.
    auto rows = XlsToMatrix(Testdata("rows.xls"));
    ASSERT_TRUE(rows) << rows.error().Text();
    EXPECT_EQ(*rows,
              (Rows{{"Name", "Bib", "Time", "Score"}, {"Anna Müller", "1", "", ""}, {"Ben", "2", "12.25", "7"}}));

    // A sheet whose first row holds nothing has no column range: no rows.
    auto none = XlsToMatrix(Testdata("nofirstrow.xls"));
    ASSERT_TRUE(none) << none.error().Text();
    EXPECT_TRUE(none->empty());
}

// Returns the XLS workbook LibreOffice makes of the CSV text.
std::optional<std::string> LibreOfficeXLS(std::string_view csv) {
    lib::testsupport::TempDir dir("soffice");
    if (!dir.Write("book.csv", csv)) return std::nullopt;
    const std::string command = "cd " + dir.Path().string() + " && HOME=" + dir.Path().string() +
                                " soffice -env:UserInstallation=file://" + dir.File("profile") +
                                " --headless --convert-to 'xls:MS Excel 97' --outdir " + dir.Path().string() +
                                " book.csv >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return std::nullopt;
    std::ifstream in(dir.File("book.xls"), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(XlsToMatrix, TablesThatTakeMoreThanTheBoundAreRefused) {
    // The workbook keeps one long text once; the table would hold a copy in each of 40,000 cells.
    std::string csv;
    for (int i = 0; i < 40000; ++i) csv += std::string(1000, 'n') + "\n";
    const auto xls = LibreOfficeXLS(csv);
    ASSERT_TRUE(xls) << "soffice could not make the workbook";
    ASSERT_LT(xls->size(), 2u << 20);
    auto rows = XlsToMatrix(*xls);
    ASSERT_FALSE(rows);
    EXPECT_EQ(errors::No(rows.error()), 413);
    EXPECT_EQ(rows.error().Text(), "the spreadsheet takes more than 32 MiB");
}

TEST(XlsToMatrix, DeclaredDimensionsPastTheBoundAreRefusedBeforeTheyAreAllocated) {
    // freexl would allocate 16 bytes per declared cell on opening: 65,536 x 256 is 256 MiB.
    const std::vector<exceltest::XlsCell> one = {{0, 0, 7}};
    struct Case {
        const char* what;
        std::uint32_t rows;
        std::uint16_t cols;
        std::int64_t code;
    } cases[] = {
        {"what the cells take", 1, 1, 0},
        {"an honest large sheet", 65536, 32, 0},
        {"the bound and one row", (32u << 20) / 16 / 32 + 1, 32, 413},
        {"the largest sheet of a workbook", 65536, 256, 413},
        {"rows past a sheet's", 0xFFFFFFFF, 0xFFFF, 413},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string xls = exceltest::Xls(one, c.rows, c.cols);
        ASSERT_LT(xls.size(), 6000u);
        auto rows = XlsToMatrix(xls);
        if (c.code == 0) {
            ASSERT_TRUE(rows) << rows.error().Text();
            EXPECT_EQ(*rows, (Rows{{"7"}}));
            continue;
        }
        ASSERT_FALSE(rows);
        EXPECT_EQ(errors::No(rows.error()), c.code);
        EXPECT_EQ(rows.error().Text(), "the spreadsheet takes more than 32 MiB");
    }
    // Workbooks of LibreOffice read as before.
    for (const char* name : {"rows.xls", "nofirstrow.xls"}) {
        auto stream = internal::WorkbookStream(Testdata(name));
        ASSERT_TRUE(stream) << name << ": " << stream.error().Text();
        EXPECT_LT(internal::DeclaredBytes(*stream), 1u << 10) << name;
    }
}

TEST(XlsToMatrix, UnreadableBytesAreRefusedWithTheirCause) {
    const std::string good = Testdata("rows.xls");
    ASSERT_FALSE(good.empty());
    for (const std::string& bad :
         {std::string(), std::string("not a workbook"), good.substr(0, good.size() / 3), Zip(Book(""))}) {
        auto rows = XlsToMatrix(bad);
        ASSERT_FALSE(rows);
        EXPECT_EQ(errors::No(rows.error()), 400);
        EXPECT_TRUE(rows.error().Text().starts_with("could not open file")) << rows.error().Text();
    }
}

TEST(XlsxToMatrix, CellKindsGapsAndSheets) {
    const std::string styles =
        R"(<numFmts count="1"><numFmt numFmtId="164" formatCode="dd/mm/yyyy\ hh:mm"/></numFmts>)"
        R"(<cellXfs><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/><xf numFmtId="2"/></cellXfs>)";
    const std::string strings =
        R"(<si><t>Bib</t></si><si><r><t>Rich </t></r><r><t>text</t></r><rPh><t>x</t></rPh></si>)"
        R"(<si><t xml:space="preserve"> </t></si>)";
    const std::string sheet =
        R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="C1" t="s"><v>1</v></c><c r="AA1" t="s"><v>2</v></c></row>)"
        R"(<row r="3"><c r="B3"><v>42</v></c><c r="C3"><v>0.30000000000000004</v></c><c r="D3" s="3"><v>1.50</v></c>)"
        R"(<c r="E3" t="b"><v>1</v></c><c r="F3" t="e"><v>#DIV/0!</v></c><c r="G3" t="str"><f>A1</f><v>Bib</v></c>)"
        R"(<c r="H3" t="inlineStr"><is><t>&lt;inline&gt;</t></is></c><c r="I3" s="1"/></row>)"
        R"(<row r="4"><c r="A4" s="1"><v>45413</v></c><c r="B4" s="2"><v>45429.4375</v></c><c r="C4" t="d"><v>2024-05-01</v></c></row>)"
        R"(<row><c><v>1</v></c><c><v>2</v></c></row>)";  // no references: the next row, from column A
    const std::string bytes = Zip(Book(sheet, strings, styles));

    auto rows = XlsxBytesToMatrix(bytes, "dd.mm.yyyy");
    ASSERT_TRUE(rows) << rows.error().Text();
    std::vector<std::string> first(27);
    first[0] = "Bib", first[2] = "Rich text", first[26] = " ";
    EXPECT_EQ(*rows, (Rows{first,
                           {},
                           {"", "42", "0.30000000000000004", "1.5", "TRUE", "#DIV/0!", "Bib", "<inline>"},
                           {"01.05.2024", "17/05/2024 10:30", "2024-05-01"},
                           {"1", "2"}}));

    // Without a pattern the short date takes the built-in form; the stream form reads the same.
    std::istringstream in(bytes);
    auto plain = XlsxToMatrix(in, "");
    ASSERT_TRUE(plain) << plain.error().Text();
    EXPECT_EQ((*plain)[3][0], "05-01-24");
}

TEST(XlsxToMatrix, WorkbookWithoutSheetsIsEmpty) {
    auto parts = Book("");
    parts[2].bytes =
        R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheets/></workbook>)";
    auto rows = XlsxBytesToMatrix(Zip(parts), "");
    ASSERT_TRUE(rows) << rows.error().Text();
    EXPECT_TRUE(rows->empty());
}

TEST(XlsxToMatrix, BadInputIsRefused) {
    auto noWorkbook = Book("");
    noWorkbook.erase(noWorkbook.begin() + 2);
    auto badSheet = Book("<row><c><v>1</v></row>");  // not well-formed
    auto badRef = Book(R"(<row r="1"><c r="1A"><v>1</v></c></row>)");
    // Entities declared in the document could expand a few bytes into gigabytes.
    auto entities = Book("");
    entities[4].bytes =
        R"(<!DOCTYPE w [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]>)"
        R"(<worksheet><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>&b;</t></is></c></row></sheetData></worksheet>)";
    auto missingString = Book(R"(<row r="1"><c r="A1" t="s"><v>5</v></c></row>)", "<si><t>a</t></si>");
    const std::string xlsBytes = Testdata("rows.xls");
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
        std::int64_t code;
    } cases[] = {
        {"no zip", "PK no archive at all", "could not open file", 400},
        {"an XLS file", xlsBytes, "could not open file", 400},
        {"no workbook part", Zip(noWorkbook), "could not open file", 400},
        {"a sheet that is no XML", Zip(badSheet), "error reading rows", 400},
        {"a bad cell reference", Zip(badRef), "error reading rows", 400},
        {"a document type with entities", Zip(entities), "error reading rows", 400},
        {"a shared string that does not exist", Zip(missingString), "error reading rows", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto rows = XlsxBytesToMatrix(c.bytes, "");
        ASSERT_FALSE(rows);
        EXPECT_TRUE(rows.error().Text().starts_with(c.message)) << rows.error().Text();
        EXPECT_EQ(errors::No(rows.error()), c.code);
    }
}

TEST(XlsxToMatrix, ArchivesThatUnpackTooFarAreRefused) {
    // A sheet part that unpacks to 300 MiB from a few hundred kilobytes.
    auto bomb = Book("");
    bomb[4] = {"xl/worksheets/sheet1.xml", "", 300ull << 20};
    const std::string bombBytes = Zip(bomb);
    ASSERT_LT(bombBytes.size(), 2u << 20);
    auto rows = XlsxBytesToMatrix(bombBytes, "");
    ASSERT_FALSE(rows);
    EXPECT_EQ(errors::No(rows.error()), 413);
    EXPECT_EQ(rows.error().Text(), "xl/worksheets/sheet1.xml unpacks to more than 256 MiB");

    // The limits hold for every part read, and for the number of entries.
    internal::Limits small{.maxPartBytes = 1 << 20, .maxEntries = 10, .maxCells = 100};
    auto bigStrings = Book("", "<si><t>" + std::string(2 << 20, 'x') + "</t></si>");
    rows = internal::ReadXlsx(Zip(bigStrings), "", small);
    ASSERT_FALSE(rows);
    EXPECT_EQ(errors::No(rows.error()), 413);
    auto bigWorkbook = Book("");
    bigWorkbook[2].bytes.insert(bigWorkbook[2].bytes.find("<sheets>"), "<!--" + std::string(2 << 20, ' ') + "-->");
    rows = XlsxBytesToMatrix(Zip(bigWorkbook), "");
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().Text(), "xl/workbook.xml unpacks to more than 1 MiB");
    auto many = Book("");
    for (int i = 0; i < 10; ++i) many.push_back({"extra/" + std::to_string(i), "x"});
    rows = internal::ReadXlsx(Zip(many), "", small);
    ASSERT_FALSE(rows);
    EXPECT_NE(rows.error().Text().find("16 entries, more than 10"), std::string::npos) << rows.error().Text();
    // A few cells far apart would make a table of millions of empty texts.
    rows = internal::ReadXlsx(
        Zip(Book(R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="200"><c r="J200"><v>1</v></c></row>)")), "", small);
    ASSERT_FALSE(rows);
    EXPECT_NE(rows.error().Text().find("more than 100 cells"), std::string::npos) << rows.error().Text();
}

// Returns rows of cells that each name shared string 0, or hold the inline text.
std::string repeatedCells(int rows, int cols, const std::string& inlineText = "") {
    std::string xml;
    for (int r = 1; r <= rows; ++r) {
        xml += "<row r=\"" + std::to_string(r) + "\">";
        for (int c = 0; c < cols; ++c) {
            xml += inlineText.empty() ? "<c t=\"s\"><v>0</v></c>"
                                      : "<c t=\"inlineStr\"><is><t>" + inlineText + "</t></is></c>";
        }
        xml += "</row>";
    }
    return xml;
}

TEST(XlsxToMatrix, TablesThatTakeMoreThanTheBoundAreRefused) {
    // Each cell that names a shared string holds a copy: a small file can make a large table.
    const std::string text(1000, 'n');
    const std::string si = "<si><t>" + text + "</t></si>";
    std::string manyStrings;
    for (int i = 0; i < 1100; ++i) manyStrings += si;
    struct Case {
        const char* what;
        std::vector<Part> parts;
        bool refused;
    } cases[] = {
        {"one long string named by 2,000 cells", Book(repeatedCells(200, 10), si), true},
        {"the same string named by 800 cells", Book(repeatedCells(80, 10), si), false},
        {"long inline texts", Book(repeatedCells(200, 10, text)), true},
        {"empty texts before one cell far away", Book(R"(<row r="60000"><c r="A60000"><v>1</v></c></row>)"), true},
        {"a shared strings part that alone takes more", Book("", manyStrings), true},
    };
    const internal::Limits limits{.maxBytes = 1 << 20};
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = Zip(c.parts);
        ASSERT_LT(bytes.size(), 64u << 10);
        auto rows = internal::ReadXlsx(bytes, "", limits);
        if (!c.refused) {
            ASSERT_TRUE(rows) << rows.error().Text();
            EXPECT_EQ(rows->size(), 80u);
            EXPECT_EQ(rows->back().back(), text);
            continue;
        }
        ASSERT_FALSE(rows);
        EXPECT_EQ(errors::No(rows.error()), 413);
        EXPECT_EQ(rows.error().Text(), "the spreadsheet takes more than 1 MiB");
    }
}

TEST(MatrixJSON, ReadsBackAsTheTableAndLetsItGo) {
    Rows rows = {{"Bib", "Name \"Ann\"", "a\\b\n\x01"}, {}, {"", "Müller"}};
    const Rows want = rows;
    auto text = MatrixJSON(rows);
    ASSERT_TRUE(text) << text.error().Text();
    EXPECT_EQ(nlohmann::json::parse(*text).get<Rows>(), want) << *text;
    EXPECT_TRUE(rows.empty());
    Rows none;
    EXPECT_EQ(MatrixJSON(none).value(), "[]");

    // Texts that escape to six times their size: the answer with what is left of the table passes the bound.
    Rows controls(200, std::vector<std::string>(10, std::string(100, '\x02')));
    auto refused = MatrixJSON(controls, 1 << 20);
    ASSERT_FALSE(refused);
    EXPECT_EQ(errors::No(refused.error()), 413);
    EXPECT_EQ(refused.error().Text(), "the spreadsheet takes more than 1 MiB");
}

TEST(XlsxFormats, SerialDatesInNumberFormats) {
    struct Case {
        double serial;
        const char* format;
        const char* want;
    } cases[] = {
        {45413, "dd.mm.yyyy", "01.05.2024"},
        {45413, "mm-dd-yy", "05-01-24"},
        {45413, "d/m/yy", "1/5/24"},
        {45413, "dddd, d mmmm yyyy", "Wednesday, 1 May 2024"},
        {45413, "ddd d mmm", "Wed 1 May"},
        {45429.4375, "yyyy-mm-dd hh:mm:ss", "2024-05-17 10:30:00"},
        {45429.4375, "h:mm AM/PM", "10:30 AM"},
        {45429.75, "hh:mm:ss AM/PM", "06:00:00 PM"},
        {0.5, "[h]:mm:ss", "12:00:00"},
        {1.25, "[h]:mm", "30:00"},
        {45413, R"(yyyy"年"m"月"d"日")", "2024年5月1日"},
        {45413, R"([$-407]dd\.mm\.yyyy;@)", "01.05.2024"},
        {1, "yyyy-mm-dd", "1900-01-01"},
        {61, "yyyy-mm-dd", "1900-03-01"},
        {45413.999999999, "yyyy-mm-dd hh:mm", "2024-05-02 00:00"},  // rounding to the second carries over
    };
    for (const Case& c : cases) {
        EXPECT_EQ(internal::FormatSerialDate(c.serial, c.format), c.want) << c.format;
    }
    for (const char* date : {"dd.mm.yyyy", "h:mm", "[h]:mm:ss", "mmm-yy", "[$-407]d/m/yy"}) {
        EXPECT_TRUE(internal::IsDateFormat(date)) << date;
    }
    for (const char* number : {"General", "0.00", "#,##0 [$€-407]", "0%", R"("day "0)", "[Red]0.0"}) {
        EXPECT_FALSE(internal::IsDateFormat(number)) << number;
    }
    // A whole date shown in words or other characters is read as the ISO date; digits and separators,
    // times and partial dates as the sheet shows them.
    const std::pair<const char*, const char*> readable[] = {
        {"yyyy/mm/dd", "yyyy/mm/dd"},
        {"dd.mm.yyyy", "dd.mm.yyyy"},
        {R"([$-407]dd\.mm\.yyyy;@)", R"([$-407]dd\.mm\.yyyy;@)"},
        {"m/d/yy", "m/d/yy"},
        {R"(yyyy"年"m"月"d"日")", "yyyy-mm-dd"},
        {"dddd, d mmmm yyyy", "yyyy-mm-dd"},
        {"d-mmm-yy", "yyyy-mm-dd"},
        {"yyyy-mm-dd hh:mm", "yyyy-mm-dd hh:mm"},
        {"mmm-yy", "mmm-yy"},
    };
    for (const auto& [format, want] : readable) EXPECT_EQ(internal::ReadableDateFormat(format), want) << format;
}

// Our writer's workbook read back by our reader and by LibreOffice.
TEST(XlsxToMatrix, WrittenWorkbookReadsBackAlikeInLibreOffice) {
    auto w = ExcelWriter::New();
    ASSERT_TRUE(w) << w.error().Text();
    ASSERT_FALSE(w->SetDateFormat("dd.mm.yyyy"));
    struct Cell {
        int col, row;
        variant::Variant value;
        const char* text;  // as both readers give it
    } cells[] = {
        {1, 1, variant::RString("Name"), "Name"},
        {2, 1, variant::RString("Ünïcödé & <b>"), "Ünïcödé & <b>"},
        {26, 1, variant::RString("Z"), "Z"},
        {27, 1, variant::RString("AA"), "AA"},
        {52, 1, variant::RString("AZ"), "AZ"},
        {53, 1, variant::RString("BA"), "BA"},
        {702, 1, variant::RString("ZZ"), "ZZ"},
        {703, 1, variant::RString("AAA"), "AAA"},
        {1, 2, variant::RInt(-42), "-42"},
        {2, 2, variant::RInt(1234567), "1234567"},
        {3, 2, variant::RFloat(12.25), "12.25"},
        {4, 2, variant::RDecimal(*eventmodel::decimal::FromString("3.5")), "3.5"},
        {5, 2, variant::RBool(true), "TRUE"},
        {6, 2, variant::RDate(eventmodel::date::New(2024, 5, 1)), "01.05.2024"},
        {8, 2, variant::RString("after a gap"), "after a gap"},
        {1, 4, variant::RString("after an empty row"), "after an empty row"},
    };
    Rows want;
    for (const Cell& c : cells) {
        w->SetValue(c.col, c.row, c.value);
        if (want.size() < std::size_t(c.row)) want.resize(std::size_t(c.row));
        auto& row = want[std::size_t(c.row - 1)];
        if (row.size() < std::size_t(c.col)) row.resize(std::size_t(c.col));
        row[std::size_t(c.col - 1)] = c.text;
    }
    w->SetColWidthAuto();
    auto bytes = w->Bytes();
    ASSERT_TRUE(bytes) << bytes.error().Text();

    auto ours = XlsxBytesToMatrix(*bytes, "");
    ASSERT_TRUE(ours) << ours.error().Text();
    EXPECT_EQ(*ours, want);

    auto theirs = LibreOfficeCSV(*bytes);
    ASSERT_TRUE(theirs) << "soffice could not convert the workbook";
    EXPECT_EQ(Trimmed(*theirs), want);
}

}  // namespace
}  // namespace lib::excel
