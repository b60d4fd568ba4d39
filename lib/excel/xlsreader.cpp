#include <fcntl.h>
#include <freexl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "lib/csv/csv.h"
#include "lib/excel/excel.h"
#include "lib/excel/internal/biff.h"
#include "lib/excel/internal/xlsx.h"

namespace lib::excel {

namespace errors = lib::log::errors;

namespace {

std::string freexlError(int code) {
    switch (code) {
        case FREEXL_INSUFFICIENT_MEMORY:
            return "insufficient memory";
        case FREEXL_INVALID_CFBF_HEADER:
            return "not a compound document";
        case FREEXL_CFBF_READ_ERROR:
        case FREEXL_CFBF_SEEK_ERROR:
            return "compound document cut short";
        case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
            return "no workbook in the compound document";
        case FREEXL_CRAFTED_FILE:
            return "corrupt workbook";
        default:
            return "xls error " + std::to_string(code);
    }
}

// Closes the reader's handle.
struct Handle {
    const void* h = nullptr;
    ~Handle() {
        if (h) freexl_close(h);
    }
};

// Returns whether the cell holds anything.
bool present(const FreeXL_CellValue& v) { return v.type != FREEXL_CELL_NULL; }

void appendText(std::string& out, const FreeXL_CellValue& v) {
    switch (v.type) {
        case FREEXL_CELL_INT:
            out += std::to_string(v.value.int_value);
            return;
        case FREEXL_CELL_DOUBLE: {
            if (!std::isfinite(v.value.double_value)) return;
            char digits[32];
            const auto r = std::to_chars(digits, digits + sizeof digits, v.value.double_value);
            out.append(digits, r.ptr);
            return;
        }
        case FREEXL_CELL_TEXT:
        case FREEXL_CELL_SST_TEXT:
        case FREEXL_CELL_DATE:
        case FREEXL_CELL_DATETIME:
        case FREEXL_CELL_TIME:
            if (v.value.text_value) out += v.value.text_value;
            return;
        default:
            return;
    }
}

}  // namespace

errors::Result<Matrix> XlsToMatrix(std::string_view bytes) {
    // freexl allocates what the workbook declares as it opens it: refused before, past the bound.
    if (auto err = internal::CheckDeclared(bytes, kMaxTableBytes)) return std::unexpected(err);
    // The reader opens files only: the bytes go to a file only this process may read, removed once open.
    std::error_code ec;
    std::string path = (std::filesystem::temp_directory_path(ec) / "zv-xls-XXXXXX").string();
    if (ec) return std::unexpected(errors::FromErrorCode(ec, "temporary folder"));
    const int fd = ::mkstemp(path.data());
    if (fd < 0) return std::unexpected(errors::FromErrno(errno, "create temporary file"));
    bool written = true;
    for (std::size_t off = 0; off < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            written = false;
            break;
        }
        off += static_cast<std::size_t>(n);
    }
    ::close(fd);
    Handle book;
    const int opened = written ? freexl_open(path.c_str(), &book.h) : FREEXL_CFBF_READ_ERROR;
    std::filesystem::remove(path, ec);
    if (!written) return std::unexpected(errors::New("write temporary file failed"));
    if (opened != FREEXL_OK) {
        book.h = nullptr;  // a failed open leaves nothing to close
        return std::unexpected(internal::OpenFailed(freexlError(opened)));
    }

    unsigned int sheets = 0;
    if (freexl_get_info(book.h, FREEXL_BIFF_SHEET_COUNT, &sheets) != FREEXL_OK || sheets == 0) return Matrix{};
    if (const int r = freexl_select_active_worksheet(book.h, 0); r != FREEXL_OK) {
        return std::unexpected(internal::OpenFailed(freexlError(r)));
    }
    unsigned int rowCount = 0;
    unsigned short colCount = 0;
    if (const int r = freexl_worksheet_dimensions(book.h, &rowCount, &colCount); r != FREEXL_OK) {
        return std::unexpected(internal::OpenFailed(freexlError(r)));
    }

    // The columns of the first row's first and last cell; a sheet without a first row has none.
    FreeXL_CellValue v;
    int first = -1, last = -1;
    for (unsigned short c = 0; rowCount > 0 && c < colCount; ++c) {
        if (freexl_get_cell_value(book.h, 0, c, &v) == FREEXL_OK && present(v)) {
            if (first < 0) first = c;
            last = c;
        }
    }
    Matrix rows;
    if (first < 0) return rows;
    std::uint64_t taken = 0;  // the table's bytes, bounded as the XLSX reader's are
    const auto take = [&](std::uint64_t bytes) {
        taken += bytes;
        return taken > kMaxTableBytes;
    };

    for (unsigned int r = 0; r < rowCount; ++r) {
        // A row with no cell at all does not exist in the file: it adds nothing.
        bool exists = false;
        for (unsigned short c = 0; c < colCount && !exists; ++c) {
            exists = freexl_get_cell_value(book.h, r, c, &v) == FREEXL_OK && present(v);
        }
        if (!exists) continue;
        const std::size_t before = rows.capacity();
        auto& row = rows.emplace_back();
        row.reserve(static_cast<std::size_t>(last - first + 1));
        if (take((rows.capacity() - before) * sizeof(row) + row.capacity() * sizeof(std::string))) {
            return std::unexpected(TableTooLarge());
        }
        for (int c = first; c <= last; ++c) {
            std::string& text = row.emplace_back();
            if (freexl_get_cell_value(book.h, r, static_cast<unsigned short>(c), &v) == FREEXL_OK) appendText(text, v);
            if (take(lib::csv::TextHeapBytes(text.size()))) return std::unexpected(TableTooLarge());
        }
    }
    return rows;
}

}  // namespace lib::excel
