// A small SQL statement builder: SELECT, INSERT, UPDATE and DELETE with "?" placeholders and bound
// values only. Values never enter the statement text; table and column names must be plain identifiers
// (letters, digits, "_"; a name in square brackets is taken without them) and are written in brackets,
// so keyword names such as Group or Default need no care.
//
//   auto st = Builder::Select({"ID", "Bib"}).From("participants")
//                 .Where("Contest = ?", {std::int64_t{3}}).WhereIn("ID", ids)
//                 .OrderBy("ID").Offset(20).Build();
//   // SELECT [ID], [Bib] FROM [participants] WHERE (Contest = ?) AND [ID] IN (?,?,?) ORDER BY ID
//   //   LIMIT -1 OFFSET 20
//   if (st) store.Query(st->sql, st->args);
//
// Where() fragments and OrderBy() texts are SQL written by this program, never outside input.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/sqlvalue/sqlvalue.h"
#include "lib/log/errors/errors.h"

namespace qelserver::database::sqlite {

// A statement text and its bound values, in placeholder order.
struct Statement {
    std::string sql;
    std::vector<eventmodel::sqlvalue::Value> args;
};

class Builder {
public:
    using Value = eventmodel::sqlvalue::Value;

    // SELECT of the given columns (an empty list selects "*").
    static Builder Select(std::initializer_list<std::string_view> columns);
    static Builder Select(std::span<const std::string_view> columns);
    // INSERT INTO table (columns...) VALUES (?...); the values follow with Values().
    static Builder Insert(std::string_view table);
    // INSERT OR REPLACE INTO table ...: a row with the same unique key is replaced as a whole.
    static Builder InsertOrReplace(std::string_view table);
    // UPDATE table SET ...; the assignments follow with Set().
    static Builder Update(std::string_view table);
    // DELETE FROM table.
    static Builder Delete(std::string_view table);

    Builder& From(std::string_view table);
    // Column and value of an INSERT.
    Builder& Columns(std::span<const std::string_view> columns);
    Builder& Values(std::span<const Value> values);
    // "column = ?" of an UPDATE.
    Builder& Set(std::string_view column, Value value);
    // One condition; conditions are joined by AND. The fragment's "?" count must match `args`.
    Builder& Where(std::string_view fragment, std::initializer_list<Value> args = {});
    Builder& Where(std::string_view fragment, std::span<const Value> args);
    // "column = ?".
    Builder& WhereEquals(std::string_view column, Value value);
    // "column IN (?,...)" with one bound value per element; an empty list matches no row.
    Builder& WhereIn(std::string_view column, std::span<const Value> values);
    template <class T>
    Builder& WhereIn(std::string_view column, std::span<const T> values) {
        std::vector<Value> v;
        v.reserve(values.size());
        for (const T& x : values) v.emplace_back(x);
        return WhereIn(column, std::span<const Value>(v));
    }
    // ORDER BY text, written as given.
    Builder& OrderBy(std::string_view orderBy);
    Builder& Limit(std::int64_t limit);
    Builder& Offset(std::int64_t offset);

    // The statement; fails on a name that is no plain identifier, a placeholder count that does not match
    // its values, or a statement without its table, columns or assignments.
    lib::log::errors::Result<Statement> Build() const;

private:
    enum class Kind { Select, Insert, Update, Delete };
    explicit Builder(Kind kind) : kind_(kind) {}
    static void addName(std::string& out, std::string_view name, std::string& bad);

    Kind kind_;
    bool replace_ = false;  // INSERT OR REPLACE
    std::string table_;
    std::vector<std::string> columns_;
    std::vector<Value> values_;  // INSERT values or UPDATE assignments, in column order
    std::string where_;
    std::vector<Value> whereArgs_;
    std::string orderBy_;
    std::optional<std::int64_t> limit_;
    std::optional<std::int64_t> offset_;
    std::string bad_;  // first problem met while adding parts; reported by Build()
};

// True for a plain identifier: a letter or "_", then letters, digits or "_".
bool IsIdentifier(std::string_view name);

}  // namespace qelserver::database::sqlite
