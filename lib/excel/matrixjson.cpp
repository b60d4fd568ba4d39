#include <string>

#include "eventmodel/record/record.h"
#include "lib/csv/csv.h"
#include "lib/excel/excel.h"

namespace lib::excel {

namespace errors = lib::log::errors;

errors::Result<std::string> MatrixJSON(Matrix& rows, std::uint64_t limit) {
    std::uint64_t table = rows.capacity() * sizeof(Matrix::value_type);
    for (const auto& row : rows) {
        table += row.capacity() * sizeof(std::string);
        for (const auto& cell : row) table += lib::csv::TextHeapBytes(cell.size());
    }
    std::string out = "[";
    for (std::size_t r = 0; r < rows.size(); ++r) {
        auto& row = rows[r];
        if (r != 0) out += ',';
        out += '[';
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (c != 0) out += ',';
            eventmodel::record::AppendJSONString(out, row[c]);
            table -= lib::csv::TextHeapBytes(row[c].size());
            std::string().swap(row[c]);
        }
        out += ']';
        table -= row.capacity() * sizeof(std::string);
        std::vector<std::string>().swap(row);
        if (table + out.capacity() > limit) {
            rows.clear();
            return std::unexpected(TableTooLarge(limit));
        }
    }
    out += ']';
    Matrix().swap(rows);
    return out;
}

}  // namespace lib::excel
