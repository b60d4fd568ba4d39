#include "qelserver/pkg/database/sqlite/rows.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include "qelserver/pkg/database/sqlite/timeform.h"

namespace qelserver::database::sqlite {

namespace errors = lib::log::errors;

namespace internal {

Error ScanError(int column, const sqlvalue::Value& value, std::string_view target) {
    static constexpr std::string_view kKinds[] = {"NULL", "integer", "float", "text", "blob", "bool", "point in time"};
    return errors::New(fmt::format("column {}: cannot read {} as {}", column, kKinds[value.index()], target));
}

}  // namespace internal

namespace {

// The zero point in time goes out as the text of its day: a TimePoint cannot hold year 1, and both
// Date and DateTime read that text as their zero.
sqlvalue::Value timeValue(const sqlvalue::TimePoint& tp) {
    if (IsZeroTimePoint(tp)) return std::string(kZeroTimeRowText);
    return tp;
}

}  // namespace

std::string_view Row::ColumnName(int i) const {
    const char* name = sqlite3_column_name(stmt_, i);
    return name != nullptr ? std::string_view(name) : std::string_view();
}

sqlvalue::Value Row::Value(int i) const {
    const Kind kind = i < count_ ? kinds_[std::size_t(i)] : Kind::Plain;
    switch (sqlite3_column_type(stmt_, i)) {
        case SQLITE_INTEGER: {
            const std::int64_t v = sqlite3_column_int64(stmt_, i);
            if (kind == Kind::Bool) return v > 0;
            if (kind == Kind::Time) return timeValue(TimePointFromUnix(v));
            return v;
        }
        case SQLITE_FLOAT:
            return sqlite3_column_double(stmt_, i);
        case SQLITE_TEXT: {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
            const std::string_view text(p != nullptr ? p : "", std::size_t(sqlite3_column_bytes(stmt_, i)));
            if (kind == Kind::Time) return timeValue(ParseTimePoint(text));
            return std::string(text);
        }
        case SQLITE_BLOB: {
            const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, i));
            return sqlvalue::Blob(p, p + sqlite3_column_bytes(stmt_, i));
        }
        default:
            return sqlvalue::Null{};
    }
}

}  // namespace qelserver::database::sqlite
