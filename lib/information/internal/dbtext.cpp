#include "lib/information/internal/dbtext.h"

namespace lib::information::internal {

namespace errors = lib::log::errors;

Result<Rows> QueryText(const DB& db, std::string_view sql, const lib::mariadb::Args& args) {
    auto rows = db.Query(sql, args);
    if (!rows) return std::unexpected(rows.error());
    Rows out;
    out.columns = rows->Columns();
    while (rows->Next()) {
        auto& row = out.rows.emplace_back(out.columns.size());
        for (std::size_t i = 0; i < row.size(); ++i) {
            const auto& v = rows->At(i);
            if (std::holds_alternative<eventmodel::sqlvalue::Null>(v)) continue;
            std::string text;
            if (auto ok = eventmodel::sqlvalue::Convert<std::string>::Set(text, v); !ok) {
                return std::unexpected(errors::Errorf("column %s: %s", out.columns[i], ok.error()));
            }
            row[i] = std::move(text);
        }
    }
    if (auto err = rows->Err(); !err) return std::unexpected(err.error());
    return out;
}

}  // namespace lib::information::internal
