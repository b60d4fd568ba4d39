#include <unistd.h>
#include <xlsxwriter.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "lib/excel/excel.h"
#include "lib/utf8/utf8.h"

namespace lib::excel {

namespace errors = lib::log::errors;
namespace variant = eventmodel::variant;

namespace {

constexpr std::uint8_t kDateTimeFormatIndex = 22;  // the spreadsheet's built-in "m/d/yy h:mm"

// Returns the column's name ("A", "AB", "XFD") for the messages.
std::string columnName(int col) {
    std::string name;
    for (; col > 0; col = (col - 1) / 26) name.insert(name.begin(), static_cast<char>('A' + (col - 1) % 26));
    return name;
}

}  // namespace

namespace internal {

// The workbook and its file. The library writes only files: the workbook lives in a folder of its own
// that only this process may read, and is removed with it.
struct Book {
    std::filesystem::path dir, file;
    lxw_workbook* workbook = nullptr;
    lxw_worksheet* sheet = nullptr;
    lxw_format* dateTime = nullptr;
    lxw_format* date = nullptr;
    bool closed = false;

    ~Book() {
        if (workbook && !closed) lxw_workbook_free(workbook);
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

}  // namespace internal

ExcelWriter::ExcelWriter(std::unique_ptr<internal::Book> book) : book_(std::move(book)) {}
ExcelWriter::ExcelWriter(ExcelWriter&&) noexcept = default;
ExcelWriter& ExcelWriter::operator=(ExcelWriter&&) noexcept = default;
ExcelWriter::~ExcelWriter() = default;

errors::Result<ExcelWriter> ExcelWriter::New() {
    auto book = std::make_unique<internal::Book>();
    std::error_code ec;
    std::string dir = (std::filesystem::temp_directory_path(ec) / "zv-xlsx-XXXXXX").string();
    if (ec || ::mkdtemp(dir.data()) == nullptr) {
        return std::unexpected(errors::FromErrno(errno, "create workbook folder"));
    }
    book->dir = dir;
    std::string file = (book->dir / "book-XXXXXX").string();
    const int fd = ::mkstemp(file.data());
    if (fd < 0) return std::unexpected(errors::FromErrno(errno, "create workbook file"));
    ::close(fd);
    book->file = file;
    lxw_workbook_options options{};
    options.tmpdir = dir.data();
    book->workbook = workbook_new_opt(file.c_str(), &options);
    if (!book->workbook) return std::unexpected(errors::New("create workbook failed"));
    book->sheet = workbook_add_worksheet(book->workbook, nullptr);
    book->dateTime = workbook_add_format(book->workbook);
    if (!book->sheet || !book->dateTime) return std::unexpected(errors::New("create workbook failed"));
    format_set_num_format_index(book->dateTime, kDateTimeFormatIndex);
    return ExcelWriter(std::move(book));
}

void ExcelWriter::note(int col, std::int64_t width) {
    const auto at = static_cast<std::size_t>(col - 1);
    if (colWidths_.size() <= at) colWidths_.resize(at + 1, 0);
    if (width > colWidths_[at]) colWidths_[at] = width;
}

void ExcelWriter::SetValue(int col, int row, const variant::Variant& v) {
    if (!book_ || book_->closed || v.getType() == variant::kTypeEmpty) return;
    const auto failed = [&](lxw_error err) {
        if (err == LXW_NO_ERROR || cellError_) return;
        cellError_ = errors::Errorf("cell %s%d not written: %s", columnName(col), row, lxw_strerror(err));
    };
    if (col < 1 || row < 1 || col > LXW_COL_MAX || row > static_cast<std::int64_t>(LXW_ROW_MAX)) {
        return failed(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE);
    }
    const auto r = static_cast<lxw_row_t>(row - 1);
    const auto c = static_cast<lxw_col_t>(col - 1);
    lxw_worksheet* ws = book_->sheet;
    // A point in time the spreadsheet cannot count (before 1900) goes in as its text.
    const auto writeTime = [&](const eventmodel::zone::CivilTime& t, lxw_format* format, std::int64_t width) {
        note(col, width);
        if (t.year < 1900 || t.year > 9999) {
            const std::string text = v.toString();
            if (!text.empty()) failed(worksheet_write_string(ws, r, c, text.c_str(), nullptr));
            return;
        }
        lxw_datetime dt{static_cast<int>(t.year), t.month, t.day, t.hour, t.minute, t.second + t.nanosecond / 1e9};
        failed(worksheet_write_datetime(ws, r, c, &dt, format));
    };
    switch (v.getType()) {
        case variant::kTypeBool:
            note(col, 8);
            failed(worksheet_write_boolean(ws, r, c, v.asBool() ? 1 : 0, nullptr));
            return;
        case variant::kTypeString: {
            const std::string_view text = v.asText();
            note(col, static_cast<std::int64_t>(lib::utf8::Count(text)));
            // The library takes C strings: a text holding a NUL byte would end there.
            if (text.find('\0') != std::string_view::npos) return failed(LXW_ERROR_PARAMETER_VALIDATION);
            failed(worksheet_write_string(ws, r, c, std::string(text).c_str(), nullptr));
            return;
        }
        case variant::kTypeInt: {
            char digits[24];
            const auto end = std::to_chars(digits, digits + sizeof digits, v.asInt()).ptr;
            note(col, end - digits);
            failed(worksheet_write_number(ws, r, c, static_cast<double>(v.asInt()), nullptr));
            return;
        }
        case variant::kTypeFloat:
        case variant::kTypeDecimal: {
            const double x = v.toFloat64();
            // A spreadsheet has no infinity and no NaN: their text would make the file unreadable.
            if (!std::isfinite(x)) return;
            note(col, static_cast<std::int64_t>(v.toString().size()));
            failed(worksheet_write_number(ws, r, c, x, nullptr));
            return;
        }
        case variant::kTypeDateTime: {
            const auto& t = v.asDateTime();
            if (t.IsZero()) return note(col, 20);
            writeTime(t.Civil(), book_->dateTime, 20);
            return;
        }
        case variant::kTypeDate: {
            const auto& d = v.asDate();
            if (d.IsZero() || !d.IsDefined()) return note(col, 14);
            const auto ymd = d.YearMonthDay();
            writeTime({ymd.year, ymd.month, ymd.day, 0, 0, 0, 0}, book_->date ? book_->date : book_->dateTime, 14);
            return;
        }
        default:
            return;
    }
}

void ExcelWriter::SetColWidthAuto() {
    if (!book_ || book_->closed) return;
    for (std::size_t i = 0; i < colWidths_.size(); ++i) {
        const double width = colWidths_[i] == 0 ? 1.0 : 1.2 * static_cast<double>(colWidths_[i]) + 1;
        const auto c = static_cast<lxw_col_t>(i);
        worksheet_set_column(book_->sheet, c, c, width, nullptr);
    }
}

errors::Error ExcelWriter::SetDateFormat(std::string_view pattern) {
    if (!book_ || book_->closed) return errors::New("workbook already written");
    lxw_format* format = workbook_add_format(book_->workbook);
    if (!format) return errors::New("could not add a cell style");
    format_set_num_format(format, std::string(pattern).c_str());
    book_->date = format;
    return {};
}

errors::Result<std::string> ExcelWriter::Bytes() {
    if (!book_ || book_->closed) return std::unexpected(errors::New("workbook already written"));
    book_->closed = true;  // closing frees the workbook, whatever its outcome
    if (const lxw_error err = workbook_close(book_->workbook); err != LXW_NO_ERROR) {
        return std::unexpected(errors::Errorf("write workbook: %s", lxw_strerror(err)));
    }
    std::ifstream in(book_->file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return std::unexpected(errors::New("read workbook file failed"));
    return bytes;
}

}  // namespace lib::excel
