// The column rules over a record's field table and the statement texts built from them (no server).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/mariadb/mariadb.h"

namespace lib::mariadb::internal {

using eventmodel::record::Field;

// One column of a record: its name, the field it comes from and that field's member in the record.
struct Column {
    std::string name;
    std::string_view fieldName;  // the (inner) field's own name, never its tag
    const Field* field = nullptr;
    void* target = nullptr;  // the member inside the record
    bool key = false;        // the top-level field named "ID"
    bool skipped = false;    // tagged "-": kept only when it is the key
};

// A statement text with its arguments.
struct Statement {
    std::string text;
    Args args;
};

// Returns the record's columns by the column rules; an error for a field whose type has no column form.
Result<std::vector<Column>> Columns(const Table& table, const void* record);

// Returns the SELECT of the columns, or the errors of a negative limit or maxRows (code 400).
Result<std::string> SelectText(const std::vector<Column>& columns, std::string_view table, std::string_view filter,
                               std::string_view order, std::int64_t limit, std::int64_t maxRows);
// Returns "SELECT count(*) FROM table[ WHERE filter]".
std::string CountText(std::string_view table, std::string_view filter);
// Returns "DELETE FROM  table WHERE ID=? LIMIT 1" (two blanks, as the stored statements have it).
std::string DeleteText(std::string_view table);

// Returns the INSERT of every column but the key.
Result<Statement> sqlInsert(const Table& t, const void* record, std::string_view table);
// Returns the UPDATE of every column but the key, by the key; "no ID found" without key field.
Result<Statement> sqlUpdate(const Table& t, const void* record, std::string_view table);
// Returns the UPDATE of the columns of the named fields; nullopt when no field is named.
Result<std::optional<Statement>> sqlPartialUpdate(const Table& t, const void* record, std::string_view table,
                                                  const std::vector<std::string>& fields);
// Returns the upsert of every column, the key among them.
Result<Statement> sqlSet(const Table& t, const void* record, std::string_view table);

}  // namespace lib::mariadb::internal
