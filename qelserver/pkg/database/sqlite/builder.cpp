#include "qelserver/pkg/database/sqlite/builder.h"

#include <algorithm>

#include <fmt/format.h>

namespace qelserver::database::sqlite {

namespace errors = lib::log::errors;

namespace {

std::string_view unbracket(std::string_view name) {
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') return name.substr(1, name.size() - 2);
    return name;
}

std::size_t placeholders(std::string_view sql) { return std::size_t(std::count(sql.begin(), sql.end(), '?')); }

}  // namespace

bool IsIdentifier(std::string_view name) {
    if (name.empty()) return false;
    auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!alpha(name.front())) return false;
    return std::all_of(name.begin(), name.end(), [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); });
}

Builder Builder::Select(std::initializer_list<std::string_view> columns) {
    return Select(std::span<const std::string_view>(columns.begin(), columns.size()));
}

Builder Builder::Select(std::span<const std::string_view> columns) {
    Builder b(Kind::Select);
    return std::move(b.Columns(columns));
}

Builder Builder::Insert(std::string_view table) { return std::move(Builder(Kind::Insert).From(table)); }
Builder Builder::InsertOrReplace(std::string_view table) {
    Builder b = Insert(table);
    b.replace_ = true;
    return b;
}
Builder Builder::Update(std::string_view table) { return std::move(Builder(Kind::Update).From(table)); }
Builder Builder::Delete(std::string_view table) { return std::move(Builder(Kind::Delete).From(table)); }

Builder& Builder::From(std::string_view table) {
    table_ = table;
    return *this;
}

Builder& Builder::Columns(std::span<const std::string_view> columns) {
    for (auto c : columns) columns_.emplace_back(c);
    return *this;
}

Builder& Builder::Values(std::span<const Value> values) {
    values_.insert(values_.end(), values.begin(), values.end());
    return *this;
}

Builder& Builder::Set(std::string_view column, Value value) {
    columns_.emplace_back(column);
    values_.push_back(std::move(value));
    return *this;
}

Builder& Builder::Where(std::string_view fragment, std::initializer_list<Value> args) {
    return Where(fragment, std::span<const Value>(args.begin(), args.size()));
}

Builder& Builder::Where(std::string_view fragment, std::span<const Value> args) {
    if (placeholders(fragment) != args.size() && bad_.empty())
        bad_ = fmt::format("condition \"{}\" has {} placeholders for {} values", fragment, placeholders(fragment),
                           args.size());
    if (!where_.empty()) where_ += " AND ";
    where_ += '(';
    where_ += fragment;
    where_ += ')';
    whereArgs_.insert(whereArgs_.end(), args.begin(), args.end());
    return *this;
}

Builder& Builder::WhereEquals(std::string_view column, Value value) {
    if (!where_.empty()) where_ += " AND ";
    addName(where_, column, bad_);
    where_ += " = ?";
    whereArgs_.push_back(std::move(value));
    return *this;
}

Builder& Builder::WhereIn(std::string_view column, std::span<const Value> values) {
    if (!where_.empty()) where_ += " AND ";
    if (values.empty()) {
        where_ += "(1=0)";
        return *this;
    }
    addName(where_, column, bad_);
    where_ += " IN (";
    for (std::size_t i = 0; i < values.size(); ++i) where_ += i == 0 ? "?" : ",?";
    where_ += ')';
    whereArgs_.insert(whereArgs_.end(), values.begin(), values.end());
    return *this;
}

Builder& Builder::OrderBy(std::string_view orderBy) {
    orderBy_ = orderBy;
    return *this;
}

Builder& Builder::Limit(std::int64_t limit) {
    limit_ = limit;
    return *this;
}

Builder& Builder::Offset(std::int64_t offset) {
    offset_ = offset;
    return *this;
}

void Builder::addName(std::string& out, std::string_view name, std::string& bad) {
    name = unbracket(name);
    if (!IsIdentifier(name) && bad.empty()) bad = fmt::format("\"{}\" is not a plain name", name);
    out += '[';
    out += name;
    out += ']';
}

errors::Result<Statement> Builder::Build() const {
    Statement st;
    std::string& sql = st.sql;
    std::string bad = bad_;
    switch (kind_) {
        case Kind::Select:
            sql = "SELECT ";
            if (columns_.empty()) sql += '*';
            for (std::size_t i = 0; i < columns_.size(); ++i) {
                if (i > 0) sql += ", ";
                addName(sql, columns_[i], bad);
            }
            sql += " FROM ";
            addName(sql, table_, bad);
            break;
        case Kind::Insert:
            sql = replace_ ? "INSERT OR REPLACE INTO " : "INSERT INTO ";
            addName(sql, table_, bad);
            sql += " (";
            for (std::size_t i = 0; i < columns_.size(); ++i) {
                if (i > 0) sql += ',';
                addName(sql, columns_[i], bad);
            }
            sql += ") VALUES (";
            for (std::size_t i = 0; i < columns_.size(); ++i) sql += i == 0 ? "?" : ",?";
            sql += ')';
            if (columns_.empty() && bad.empty()) bad = "insert without columns";
            break;
        case Kind::Update:
            sql = "UPDATE ";
            addName(sql, table_, bad);
            sql += " SET ";
            for (std::size_t i = 0; i < columns_.size(); ++i) {
                if (i > 0) sql += ", ";
                addName(sql, columns_[i], bad);
                sql += " = ?";
            }
            if (columns_.empty() && bad.empty()) bad = "update without assignments";
            break;
        case Kind::Delete:
            sql = "DELETE FROM ";
            addName(sql, table_, bad);
            break;
    }
    if ((kind_ == Kind::Insert || kind_ == Kind::Update) && values_.size() != columns_.size() && bad.empty())
        bad = fmt::format("{} columns with {} values", columns_.size(), values_.size());
    if (!where_.empty()) {
        if (kind_ == Kind::Insert && bad.empty()) bad = "insert with a condition";
        sql += " WHERE ";
        sql += where_;
    }
    if (!orderBy_.empty()) {
        sql += " ORDER BY ";
        sql += orderBy_;
    }
    // SQLite needs a LIMIT before an OFFSET; -1 is no limit.
    if (limit_ || offset_) sql += fmt::format(" LIMIT {}", limit_.value_or(-1));
    if (offset_) sql += fmt::format(" OFFSET {}", *offset_);

    if (!bad.empty()) return std::unexpected(errors::New(fmt::format("{} in statement {}", bad, sql)));
    st.args = values_;
    st.args.insert(st.args.end(), whereArgs_.begin(), whereArgs_.end());
    return st;
}

}  // namespace qelserver::database::sqlite
