#include "qelserver/pkg/database/sqlite/bind.h"

namespace qelserver::database::sqlite {

namespace {

std::string bracketed(std::string_view name) { return "[" + std::string(name) + "]"; }

std::string updateText(std::string_view table, std::string_view idColumn, std::span<const std::string_view> columns) {
    std::string sql = "UPDATE " + bracketed(table) + " SET ";
    for (std::size_t i = 0; i < columns.size(); ++i) sql += (i > 0 ? ", " : "") + bracketed(columns[i]) + " = ?";
    return sql + " WHERE " + bracketed(idColumn) + " = ?";
}

std::string insertText(std::string_view table, std::span<const std::string_view> columns, std::string_view idColumn) {
    std::string names, marks;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        names += (i > 0 ? ", " : "") + bracketed(columns[i]);
        marks += i > 0 ? ",?" : "?";
    }
    if (!idColumn.empty()) {
        names += (columns.empty() ? "" : ", ") + bracketed(idColumn);
        marks += columns.empty() ? "?" : ",?";
    }
    return "INSERT INTO " + bracketed(table) + " (" + names + ") VALUES (" + marks + ")";
}

}  // namespace

FixedUpsert::FixedUpsert(std::string_view table, std::string_view idColumn, std::span<const std::string_view> columns)
    : table(table),
      columns(columns.size()),
      update(updateText(table, idColumn, columns)),
      insertWithID(insertText(table, columns, idColumn)),
      insert(insertText(table, columns, {})) {}

}  // namespace qelserver::database::sqlite
