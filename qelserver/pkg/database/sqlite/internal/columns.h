// Tables described once as a list of columns, each tied to one field of a record, and the load, write
// and delete routines built on that list. Values take the column forms of the event file: a Decimal as
// its raw integer, a Date as its day at 00:00 UTC, a boolean as 1 or 0 (read back as true when above 0),
// a time stamp or a DateTime as its instant in its own offset (a DateTime reads back with zone).
//
//   const Columns<BibRange> kCols("bibranges", {{"ID", field<&BibRange::ID>}, {"BibStart", ...}});
//   auto ranges = loadRefs(store, kCols, Builder::Select(kCols.names).From("bibranges").OrderBy("ID"));
//   auto id = writeRow(store, kCols, br);   // insertOrUpdate on every column after the ID
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "eventmodel/contest.h"
#include "eventmodel/record/record.h"
#include "qelserver/pkg/database/sqlite/internal/values.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"

namespace qelserver::database::sqlite::internal {

// A field of a record that a column reads and writes.
using FieldRef = std::variant<std::int64_t*, std::string*, bool*, double*, eventmodel::Decimal*, eventmodel::Date*,
                              eventmodel::record::Timestamp*, eventmodel::CustomFieldType*, eventmodel::DateTime*>;

template <class M>
struct MemberOf;
template <class C, class M>
struct MemberOf<M C::*> {
    using type = C;
};

// The field `M` of a record, and the field `M2` of its member `M1`.
template <auto M>
FieldRef field(typename MemberOf<decltype(M)>::type& r) {
    return &(r.*M);
}
template <auto M1, auto M2>
FieldRef nested(typename MemberOf<decltype(M1)>::type& r) {
    return &((r.*M1).*M2);
}

template <class R>
struct Column {
    std::string_view name;
    FieldRef (*ref)(R&);
};

// The columns of one table; the first is the ID column.
template <class R>
struct Columns {
    Columns(std::string_view t, std::initializer_list<Column<R>> cols) : table(t), columns(cols) {
        for (const auto& c : columns) names.push_back(c.name);
    }
    std::string_view table;
    std::vector<Column<R>> columns;
    std::vector<std::string_view> names;
    // The names after the ID column.
    std::span<const std::string_view> valueNames() const { return std::span(names).subspan(1); }
};

// Returns the stored value of one field.
Value columnValue(const FieldRef& f);
// Reads a column's value into one field; a Date that does not read becomes the empty date.
Result<void> scanField(int column, const Value& v, const FieldRef& f);

// Returns the stored values of every column of `rec` after the ID column (from column `first` on).
template <class R>
std::vector<Value> rowValues(const Columns<R>& cols, const R& rec, std::size_t first = 1) {
    std::vector<Value> out;
    out.reserve(cols.columns.size() - first);
    auto& r = const_cast<R&>(rec);  // only read
    for (std::size_t i = first; i < cols.columns.size(); ++i) out.push_back(columnValue(cols.columns[i].ref(r)));
    return out;
}

// Reads a row of a select of cols.names into `rec`.
template <class R>
Result<void> scanRow(const Columns<R>& cols, const Row& row, R& rec) {
    for (std::size_t i = 0; i < cols.columns.size(); ++i) {
        if (auto r = scanField(int(i), row.Value(int(i)), cols.columns[i].ref(rec)); !r) return r;
    }
    return {};
}

// Runs a built select inside one level and returns one record per row, made by
// model(const Row&, Rec&) -> Result<void>. A row that does not read fails the load with its own error.
template <class Out, class F>
Result<Out> loadWith(SQLite& store, Result<Statement> st, F&& model) {
    if (!st) return std::unexpected(lib::log::errors::WithMsg(st.error(), "build query failed"));
    return store.InLevel([&]() -> Result<Out> {
        Out out;
        Error rowErr;
        auto r = store.QueryEach(st->sql, st->args, [&](const Row& row) -> Result<void> {
            if constexpr (requires { out.back().get(); }) {
                using Rec = typename Out::value_type::element_type;
                auto rec = std::make_shared<Rec>();
                if (auto s = model(row, *rec); !s) return rowErr = s.error(), s;
                out.push_back(std::move(rec));
            } else {
                auto& rec = out.emplace_back();
                if (auto s = model(row, rec); !s) return rowErr = s.error(), s;
            }
            return {};
        });
        if (rowErr) return std::unexpected(rowErr);
        if (!r) return std::unexpected(lib::log::errors::WithMsg(r.error(), "query failed"));
        return out;
    });
}

// loadWith reading every column of `cols`.
template <class R>
Result<Refs<R>> loadRefs(SQLite& store, const Columns<R>& cols, Result<Statement> st) {
    return loadWith<Refs<R>>(store, std::move(st), [&](const Row& row, R& rec) { return scanRow(cols, row, rec); });
}

// insertOrUpdate of the record under its ID column inside one level; returns the row's ID.
template <class R>
Result<std::int64_t> writeRow(SQLite& store, const Columns<R>& cols, const R& rec) {
    const auto values = rowValues(cols, rec);
    const auto id = *std::get<std::int64_t*>(cols.columns[0].ref(const_cast<R&>(rec)));
    return store.InLevel(
        [&] { return store.insertOrUpdate(cols.table, cols.names[0], id, cols.valueNames(), values); });
}

// Runs a built statement (a delete or update) inside one level; a failure carries `failMsg` in front.
Result<void> execWithMsg(SQLite& store, Result<Statement> st, std::string failMsg);
// DELETE FROM table WHERE ID = id; a failure reads "could not delete id [id] <nil>".
Result<void> deleteByID(SQLite& store, std::string_view table, std::int64_t id, std::string_view failFormat);

}  // namespace qelserver::database::sqlite::internal
