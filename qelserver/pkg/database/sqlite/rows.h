// Result rows of the event-file store and the reading of their values into C++ variables.
//
// A column's value arrives as an eventmodel::sqlvalue::Value: NULL, integer, float, text or blob; columns
// declared BOOL or BOOLEAN arrive as bool (true when the integer is greater than 0) and columns declared
// DATE, DATETIME or TIMESTAMP as a TimePoint (see timeform.h; the zero point as its text). Scan reads the
// values of a row, in column order, into variables: integers, bool, double, std::string, Blob, TimePoint, std::optional
// of these (NULL gives nullopt), and any type with a member `Scan(const sqlvalue::Value&)` (Decimal, Date, DateTime).
//
//   store.QueryEach("SELECT ID, Bib FROM participants", {}, [&](const Row& row) -> Result<void> {
//       std::int64_t id = 0, bib = 0;
//       if (auto r = row.Scan(id, bib); !r) return r;
//       ...
//   });
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "eventmodel/sqlvalue/sqlvalue.h"
#include "lib/log/errors/errors.h"
#include "qelserver/pkg/database/sqlite/timeform.h"

struct sqlite3_stmt;

namespace qelserver::database::sqlite {

namespace sqlvalue = eventmodel::sqlvalue;
using lib::log::errors::Error;
using lib::log::errors::Result;

// Materialised rows of a query.
struct Rows {
    std::vector<std::string> columns;
    std::vector<std::vector<sqlvalue::Value>> rows;
};

namespace internal {
template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

// Returns the error for a value that does not fit the variable it is read into.
Error ScanError(int column, const sqlvalue::Value& value, std::string_view target);

// The error of a value type's own Scan as an Error (the value types have error types of their own).
template <class E>
Error AsError(int column, const E& e) {
    if constexpr (std::is_same_v<E, Error>) {
        return e;
    } else if constexpr (std::is_convertible_v<const E&, std::string>) {
        return lib::log::errors::New("column " + std::to_string(column) + ": " + std::string(e));
    } else {
        return lib::log::errors::New("column " + std::to_string(column) + ": " + e.Message());
    }
}
}  // namespace internal

// Reads `v` into `out`. Returns an error when the value does not fit (NULL into a non-optional, a text
// into a number, ...); `column` only names the column in that error.
template <class T>
Result<void> ScanValue(int column, const sqlvalue::Value& v, T& out) {
    using sqlvalue::Null;
    if constexpr (requires { out.Scan(v); }) {
        if constexpr (std::is_void_v<decltype(out.Scan(v))>) {
            out.Scan(v);
            return {};
        } else {
            auto r = out.Scan(v);
            if (r) return {};
            return std::unexpected(internal::AsError(column, r.error()));
        }
    } else if constexpr (internal::kIsOptional<T>) {
        if (std::holds_alternative<Null>(v)) {
            out.reset();
            return {};
        }
        return ScanValue(column, v, out.emplace());
    } else if constexpr (std::is_same_v<T, bool>) {
        if (auto* b = std::get_if<bool>(&v)) return out = *b, Result<void>{};
        if (auto* i = std::get_if<std::int64_t>(&v)) return out = *i > 0, Result<void>{};
        return std::unexpected(internal::ScanError(column, v, "bool"));
    } else if constexpr (std::is_integral_v<T>) {
        if (auto* i = std::get_if<std::int64_t>(&v)) return out = static_cast<T>(*i), Result<void>{};
        if (auto* b = std::get_if<bool>(&v)) return out = static_cast<T>(*b ? 1 : 0), Result<void>{};
        return std::unexpected(internal::ScanError(column, v, "integer"));
    } else if constexpr (std::is_floating_point_v<T>) {
        if (auto* d = std::get_if<double>(&v)) return out = static_cast<T>(*d), Result<void>{};
        if (auto* i = std::get_if<std::int64_t>(&v)) return out = static_cast<T>(*i), Result<void>{};
        return std::unexpected(internal::ScanError(column, v, "float"));
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (auto* s = std::get_if<std::string>(&v)) return out = *s, Result<void>{};
        if (auto* b = std::get_if<sqlvalue::Blob>(&v)) return out.assign(b->begin(), b->end()), Result<void>{};
        if (auto* i = std::get_if<std::int64_t>(&v)) return out = std::to_string(*i), Result<void>{};
        return std::unexpected(internal::ScanError(column, v, "text"));
    } else if constexpr (std::is_same_v<T, sqlvalue::Blob>) {
        if (auto* b = std::get_if<sqlvalue::Blob>(&v)) return out = *b, Result<void>{};
        if (auto* s = std::get_if<std::string>(&v)) return out.assign(s->begin(), s->end()), Result<void>{};
        return std::unexpected(internal::ScanError(column, v, "blob"));
    } else if constexpr (std::is_same_v<T, sqlvalue::TimePoint>) {
        if (auto* t = std::get_if<sqlvalue::TimePoint>(&v)) return out = *t, Result<void>{};
        if (auto* s = std::get_if<std::string>(&v)) return out = ParseTimePoint(*s), Result<void>{};
        return std::unexpected(internal::ScanError(column, v, "point in time"));
    } else if constexpr (std::is_same_v<T, sqlvalue::Value>) {
        out = v;
        return {};
    } else {
        static_assert(sizeof(T) == 0, "no way to read a column into this type");
    }
}

// Reads the values of a materialised row into `out...`, in order. Fails when the row has fewer values.
template <class... T>
Result<void> Scan(std::span<const sqlvalue::Value> row, T&... out) {
    if (row.size() < sizeof...(T)) return std::unexpected(internal::ScanError(int(row.size()), {}, "missing column"));
    int i = 0;
    Result<void> r;
    (void)((r = ScanValue(i, row[std::size_t(i)], out), ++i, bool(r)) && ...);
    return r;
}

// The current row of a running query; valid only inside the QueryEach callback.
class Row {
public:
    // Number of columns.
    int ColumnCount() const { return count_; }
    // Name of column i as the statement gives it.
    std::string_view ColumnName(int i) const;
    // Value of column i, converted by its declared type (see the top of this file).
    sqlvalue::Value Value(int i) const;

    // Reads the first sizeof...(T) columns into `out...`.
    template <class... T>
    Result<void> Scan(T&... out) const {
        if (count_ < int(sizeof...(T))) return std::unexpected(internal::ScanError(count_, {}, "missing column"));
        int i = 0;
        Result<void> r;
        (void)((r = ScanColumn(i, out), ++i, bool(r)) && ...);
        return r;
    }

    // Reads column i into `out`, as ScanValue(i, Value(i), out) does. A text read into a string, an
    // integer read into an integer and a point in time read from its text skip the Value in between
    // (these run per row of every large load).
    template <class T>
    Result<void> ScanColumn(int i, T& out) const {
        if constexpr (std::is_same_v<T, std::string>) {
            if (readText(i, out)) return {};
        } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
            std::int64_t v = 0;
            if (readInteger(i, v)) return out = static_cast<T>(v), Result<void>{};
        } else if constexpr (std::is_same_v<T, sqlvalue::TimePoint>) {
            if (readTimePoint(i, out)) return {};
        }
        return ScanValue(i, Value(i), out);
    }

    // How a column's declared type converts its values.
    enum class Kind : std::uint8_t { Plain, Bool, Time };

    Row(sqlite3_stmt* stmt, std::span<const Kind> kinds) : stmt_(stmt), kinds_(kinds), count_(int(kinds.size())) {}

private:
    // True when column i is a plain text (an integer), then read into out; false leaves out unchanged.
    bool readText(int i, std::string& out) const;
    bool readInteger(int i, std::int64_t& out) const;
    // True when column i is a text, or an integer of a point-in-time column, then read into out.
    bool readTimePoint(int i, sqlvalue::TimePoint& out) const;

    sqlite3_stmt* stmt_;
    std::span<const Kind> kinds_;
    int count_;
};

}  // namespace qelserver::database::sqlite
