#include "qelserver/pkg/database/sqlite/internal/db.h"

#include <type_traits>
#include <variant>

#include "qelserver/pkg/database/sqlite/timeform.h"

namespace qelserver::database::sqlite::internal {

namespace sv = eventmodel::sqlvalue;

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(stmt_);
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

int Statement::Bind(std::span<const sv::Value> args, std::size_t& next) {
    const int count = ParameterCount();
    if (next + std::size_t(count) > args.size()) return SQLITE_RANGE;
    for (int i = 1; i <= count; ++i) {
        const sv::Value& v = args[next++];
        const int rc = std::visit(
            [&](const auto& x) -> int {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, sv::Null>) {
                    return sqlite3_bind_null(stmt_, i);
                } else if constexpr (std::is_same_v<T, std::int64_t>) {
                    return sqlite3_bind_int64(stmt_, i, x);
                } else if constexpr (std::is_same_v<T, double>) {
                    return sqlite3_bind_double(stmt_, i, x);
                } else if constexpr (std::is_same_v<T, std::string>) {
                    return sqlite3_bind_text64(stmt_, i, x.data(), x.size(), SQLITE_STATIC, SQLITE_UTF8);
                } else if constexpr (std::is_same_v<T, sv::Blob>) {
                    return sqlite3_bind_blob64(stmt_, i, x.data(), x.size(), SQLITE_STATIC);
                } else if constexpr (std::is_same_v<T, bool>) {
                    return sqlite3_bind_int(stmt_, i, x ? 1 : 0);
                } else {
                    static_assert(std::is_same_v<T, sv::TimePoint>);
                    const TimeText text(x);
                    const std::string_view t = text.view();
                    return sqlite3_bind_text64(stmt_, i, t.data(), t.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
                }
            },
            v);
        if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
}

int Statement::Bind(std::span<const Arg> args, std::span<const Arg> more) {
    const int count = ParameterCount();
    if (std::size_t(count) != args.size() + more.size()) return SQLITE_RANGE;
    int i = 1;
    for (const std::span<const Arg> part : {args, more}) {
        for (const Arg& a : part) {
            int rc = SQLITE_OK;
            switch (a.kind()) {
                case Arg::Kind::Null:
                    rc = sqlite3_bind_null(stmt_, i);
                    break;
                case Arg::Kind::Int:
                    rc = sqlite3_bind_int64(stmt_, i, a.integer());
                    break;
                case Arg::Kind::Float:
                    rc = sqlite3_bind_double(stmt_, i, a.real());
                    break;
                case Arg::Kind::Text:
                    rc = sqlite3_bind_text64(stmt_, i, static_cast<const char*>(a.data()), a.size(), SQLITE_STATIC,
                                             SQLITE_UTF8);
                    break;
                case Arg::Kind::Blob:
                    rc = sqlite3_bind_blob64(stmt_, i, a.data(), a.size(), SQLITE_STATIC);
                    break;
            }
            if (rc != SQLITE_OK) return rc;
            ++i;
        }
    }
    return SQLITE_OK;
}

int Database::Open(const std::string& path, const char* vfs) {
    return open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs);
}

int Database::OpenReadOnly(const std::string& path) { return open(path, SQLITE_OPEN_READONLY); }

int Database::open(const std::string& path, int flags, const char* vfs) {
    Close();
    const int rc = sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, vfs);
    if (rc != SQLITE_OK) {
        // Keep the message for the caller; the handle itself is of no further use.
        openError_ = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    return rc;
}

int Database::Close() {
    if (db_ == nullptr) return SQLITE_OK;
    const int rc = sqlite3_close(db_);
    if (rc != SQLITE_OK) {
        openError_ = sqlite3_errmsg(db_);
        sqlite3_close_v2(db_);  // let SQLite finish the close once the last statement is gone
    }
    db_ = nullptr;
    return rc;
}

int Database::ExecScript(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

int Database::Prepare(std::string_view sql, Statement& out, std::string_view& tail, bool persistent) {
    sqlite3_stmt* stmt = nullptr;
    const char* end = nullptr;
    const int rc =
        sqlite3_prepare_v3(db_, sql.data(), int(sql.size()), persistent ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, &end);
    out = Statement(stmt);
    tail = end != nullptr ? sql.substr(std::size_t(end - sql.data())) : std::string_view{};
    return rc;
}

std::string Database::ErrorMessage() const { return db_ != nullptr ? sqlite3_errmsg(db_) : openError_; }

Statement* StatementCache::Find(std::string_view sql) {
    auto it = byText_.find(sql);
    return it == byText_.end() ? nullptr : &it->second;
}

Statement* StatementCache::PutFixed(std::size_t id, Statement st) {
    if (id >= fixed_.size()) fixed_.resize(id + 1);
    fixed_[id] = std::move(st);
    return &fixed_[id];
}

Statement* StatementCache::Put(std::string_view sql, Statement st) {
    if (byText_.size() >= capacity_) byText_.clear();
    return &byText_.insert_or_assign(std::string(sql), std::move(st)).first->second;
}

}  // namespace qelserver::database::sqlite::internal
