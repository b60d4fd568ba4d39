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

// One sqlite3_column_value per column, then the value calls on it.
sqlvalue::Value Row::Value(int i) const {
    const Kind kind = i < count_ ? kinds_[std::size_t(i)] : Kind::Plain;
    sqlite3_value* v = sqlite3_column_value(stmt_, i);
    switch (sqlite3_value_type(v)) {
        case SQLITE_INTEGER: {
            const std::int64_t n = sqlite3_value_int64(v);
            if (kind == Kind::Bool) return n > 0;
            if (kind == Kind::Time) return timeValue(TimePointFromUnix(n));
            return n;
        }
        case SQLITE_FLOAT:
            return sqlite3_value_double(v);
        case SQLITE_TEXT: {
            const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
            const std::string_view text(p != nullptr ? p : "", std::size_t(sqlite3_value_bytes(v)));
            if (kind == Kind::Time) return timeValue(ParseTimePoint(text));
            return std::string(text);
        }
        case SQLITE_BLOB: {
            const auto* p = static_cast<const std::uint8_t*>(sqlite3_value_blob(v));
            return sqlvalue::Blob(p, p + sqlite3_value_bytes(v));
        }
        default:
            return sqlvalue::Null{};
    }
}

bool Row::readText(int i, std::string& out) const {
    if (i < count_ && kinds_[std::size_t(i)] != Kind::Plain) return false;
    sqlite3_value* v = sqlite3_column_value(stmt_, i);
    if (sqlite3_value_type(v) != SQLITE_TEXT) return false;
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    out.assign(p != nullptr ? p : "", std::size_t(sqlite3_value_bytes(v)));
    return true;
}

bool Row::readTimePoint(int i, sqlvalue::TimePoint& out) const {
    sqlite3_value* v = sqlite3_column_value(stmt_, i);
    switch (sqlite3_value_type(v)) {
        case SQLITE_TEXT: {
            const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
            out = ParseTimePoint(std::string_view(p != nullptr ? p : "", std::size_t(sqlite3_value_bytes(v))));
            return true;
        }
        case SQLITE_INTEGER:
            // Only a point-in-time column turns an integer into a point in time.
            if (i >= count_ || kinds_[std::size_t(i)] != Kind::Time) return false;
            out = TimePointFromUnix(sqlite3_value_int64(v));
            return true;
        default:
            return false;
    }
}

bool Row::readInteger(int i, std::int64_t& out) const {
    if (i < count_ && kinds_[std::size_t(i)] != Kind::Plain) return false;
    sqlite3_value* v = sqlite3_column_value(stmt_, i);
    if (sqlite3_value_type(v) != SQLITE_INTEGER) return false;
    out = sqlite3_value_int64(v);
    return true;
}

}  // namespace qelserver::database::sqlite
