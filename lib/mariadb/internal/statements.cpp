#include "lib/mariadb/internal/statements.h"

#include <algorithm>

namespace lib::mariadb::internal {

namespace errors = lib::log::errors;

namespace {

constexpr std::string_view kNested = ",nested";

Result<void> Visit(const Table& table, void* record, std::string_view prefix, bool top, std::vector<Column>& out) {
    for (const Field& f : table.fields) {
        if (f.embedded != nullptr) {
            // A base record: its fields count as the record's own.
            if (f.present != nullptr) {
                return std::unexpected(errors::Errorf("%s: an optional embedded record has no columns", table.name));
            }
            if (auto r = Visit(f.embedded(), f.base(record), prefix, top, out); !r) return r;
            continue;
        }
        const std::string_view name = f.MemberName();
        const bool key = top && name == "ID";
        if (f.db == "-") {
            if (key) out.push_back(Column{std::string(name), name, &f, f.member(record), true, true});
            continue;
        }
        if (top && f.db.ends_with(kNested)) {
            if (f.inner == nullptr) {
                return std::unexpected(errors::Errorf("%s.%s: tagged %q but not a record", table.name, name, f.db));
            }
            // One level only: the inner fields' tags are column names, never expanded again.
            if (auto r = Visit(f.inner(), f.member(record), f.db.substr(0, f.db.size() - kNested.size()), false, out);
                !r) {
                return r;
            }
            continue;
        }
        if (f.sql == nullptr) {
            return std::unexpected(errors::Errorf("%s.%s: the field's type has no column form", table.name, name));
        }
        std::string column(prefix);
        column.append(f.db.empty() ? name : f.db);
        out.push_back(Column{std::move(column), name, &f, f.member(record), key, false});
    }
    return {};
}

Value ValueOf(const Column& c) { return c.field->sql->get(c.target); }

void Join(std::string& out, const std::vector<const Column*>& cols, std::string_view before, std::string_view after,
          std::string_view sep) {
    for (std::size_t i = 0; i < cols.size(); ++i) {
        if (i != 0) out.append(sep);
        out.append(before);
        out.append(cols[i]->name);
        out.append(after);
    }
}

void Placeholders(std::string& out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out.append(i == 0 ? "?" : ",?");
}

// The UPDATE of the chosen columns by the key.
Result<Statement> UpdateOf(const std::vector<const Column*>& cols, const Column* key, std::string_view table) {
    if (key == nullptr) return std::unexpected(errors::New("no ID found"));
    if (key->field->sql == nullptr) return std::unexpected(errors::New("ID: the field's type has no column form"));
    Statement s;
    s.text.append("UPDATE ").append(table).append(" SET ");
    Join(s.text, cols, "", "=?", ",");
    s.text.append(" WHERE ID=? LIMIT 1");
    for (const Column* c : cols) s.args.push_back(ValueOf(*c));
    s.args.push_back(ValueOf(*key));
    return s;
}

const Column* KeyOf(const std::vector<Column>& cols) {
    for (const Column& c : cols) {
        if (c.key) return &c;
    }
    return nullptr;
}

}  // namespace

Result<std::vector<Column>> Columns(const Table& table, const void* record) {
    std::vector<Column> out;
    out.reserve(table.fields.size());
    // The record is only read here; SELECT writes through the same targets.
    if (auto r = Visit(table, const_cast<void*>(record), {}, true, out); !r) return std::unexpected(r.error());
    return out;
}

Result<std::string> SelectText(const std::vector<Column>& columns, std::string_view table, std::string_view filter,
                               std::string_view order, std::int64_t limit, std::int64_t maxRows) {
    std::string s = "SELECT ";
    bool first = true;
    for (const Column& c : columns) {
        if (c.skipped) continue;
        if (!first) s.push_back(',');
        first = false;
        s.append(c.name);
    }
    s.append(" FROM ").append(table);
    if (!filter.empty()) s.append(" WHERE ").append(filter);
    if (!order.empty()) s.append(" ORDER BY ").append(order);
    if (limit != 0 || maxRows != 0) {
        if (limit < 0) return std::unexpected(errors::New("limit must not be negative", errors::ErrNo{400}));
        if (maxRows < 0) return std::unexpected(errors::New("maxRows must not be negative", errors::ErrNo{400}));
        s.append(" LIMIT ").append(std::to_string(limit));
        if (maxRows != 0) s.append(",").append(std::to_string(maxRows));
    }
    return s;
}

std::string CountText(std::string_view table, std::string_view filter) {
    std::string s = "SELECT count(*) FROM ";
    s.append(table);
    if (!filter.empty()) s.append(" WHERE ").append(filter);
    return s;
}

std::string DeleteText(std::string_view table) {
    std::string s = "DELETE FROM  ";
    s.append(table).append(" WHERE ID=? LIMIT 1");
    return s;
}

namespace {

// The record's columns and, in order, those that keep chooses.
struct Chosen {
    std::vector<Column> all;
    std::vector<const Column*> use;
};

template <class Keep>
Result<Chosen> Choose(const Table& t, const void* record, Keep keep) {
    auto cols = Columns(t, record);
    if (!cols) return std::unexpected(cols.error());
    Chosen c{std::move(*cols), {}};
    for (const Column& col : c.all) {
        if (!col.skipped && keep(col)) c.use.push_back(&col);
    }
    return c;
}

// "INSERT INTO table (columns) VALUES (?,...)" with the columns' values.
Statement InsertOf(const std::vector<const Column*>& use, std::string_view table) {
    Statement s;
    s.text.append("INSERT INTO ").append(table).append(" (");
    Join(s.text, use, "", "", ",");
    s.text.append(") VALUES (");
    Placeholders(s.text, use.size());
    s.text.append(")");
    for (const Column* c : use) s.args.push_back(ValueOf(*c));
    return s;
}

}  // namespace

Result<Statement> sqlInsert(const Table& t, const void* record, std::string_view table) {
    auto c = Choose(t, record, [](const Column& col) { return !col.key; });
    if (!c) return std::unexpected(c.error());
    return InsertOf(c->use, table);
}

Result<Statement> sqlUpdate(const Table& t, const void* record, std::string_view table) {
    auto c = Choose(t, record, [](const Column& col) { return !col.key; });
    if (!c) return std::unexpected(c.error());
    return UpdateOf(c->use, KeyOf(c->all), table);
}

Result<std::optional<Statement>> sqlPartialUpdate(const Table& t, const void* record, std::string_view table,
                                                  const std::vector<std::string>& fields) {
    auto c = Choose(t, record, [&](const Column& col) {
        return !col.key && std::find(fields.begin(), fields.end(), col.fieldName) != fields.end();
    });
    if (!c) return std::unexpected(c.error());
    if (c->use.empty()) return std::optional<Statement>();
    auto s = UpdateOf(c->use, KeyOf(c->all), table);
    if (!s) return std::unexpected(s.error());
    return std::optional<Statement>(std::move(*s));
}

Result<Statement> sqlSet(const Table& t, const void* record, std::string_view table) {
    auto c = Choose(t, record, [](const Column&) { return true; });
    if (!c) return std::unexpected(c.error());
    Statement s = InsertOf(c->use, table);
    s.text.append(" ON DUPLICATE KEY UPDATE ");
    for (std::size_t i = 0; i < c->use.size(); ++i) {
        if (i != 0) s.text.append(", ");
        s.text.append(c->use[i]->name).append("=VALUES(").append(c->use[i]->name).append(")");
    }
    return s;
}

}  // namespace lib::mariadb::internal
