#include "lib/information/internal/mariadb.h"

#include <memory>

#include <errmsg.h>
#include <mysql.h>

namespace lib::information::internal {

namespace errors = lib::log::errors;

namespace {

// The server's error as the driver words it: "Error 1045: Access denied …".
Error DBError(unsigned no, const char* msg) {
    return errors::Wrap(errors::Foreign(lib::gofmt::Sprintf("Error %d: %s", int(no), std::string(msg))));
}
Error ConnError(MYSQL* conn) { return DBError(mysql_errno(conn), mysql_error(conn)); }

}  // namespace

Pool::~Pool() {
    if (idle_ != nullptr) mysql_close(idle_);
}

Result<MYSQL*> Pool::Acquire(bool* fromIdle) {
    {
        std::lock_guard lock(mu_);
        if (fromIdle != nullptr) *fromIdle = idle_ != nullptr;
        if (idle_ != nullptr) return std::exchange(idle_, nullptr);
    }
    MYSQL* conn = mysql_init(nullptr);
    if (conn == nullptr) return std::unexpected(errors::New("mysql_init failed"));
    const unsigned timeout = 10;
    mysql_optionsv(conn, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_optionsv(conn, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // Flags 0: no CLIENT_MULTI_STATEMENTS; every statement is prepared.
    if (mysql_real_connect(conn, settings_.host.c_str(), settings_.user.c_str(), settings_.password.c_str(),
                           settings_.database.c_str(), settings_.port, nullptr, 0) == nullptr) {
        Error err = ConnError(conn);
        mysql_close(conn);
        return std::unexpected(err);
    }
    return conn;
}

void Pool::Release(MYSQL* conn, bool healthy) {
    if (healthy) {
        std::lock_guard lock(mu_);
        if (idle_ == nullptr) {
            idle_ = conn;
            return;
        }
    }
    mysql_close(conn);
}

Result<void> Pool::Ping() {
    auto conn = Acquire(nullptr);
    if (!conn) return std::unexpected(conn.error());
    if (mysql_ping(*conn) != 0) {
        Error err = ConnError(*conn);
        Release(*conn, false);
        return std::unexpected(err);
    }
    Release(*conn, true);
    return {};
}

Result<Rows> Pool::Query(std::string_view sql, const std::vector<Param>& params) {
    return Run(sql, params, nullptr);
}

Result<std::uint64_t> Pool::Exec(std::string_view sql, const std::vector<Param>& params) {
    std::uint64_t affected = 0;
    auto r = Run(sql, params, &affected);
    if (!r) return std::unexpected(r.error());
    return affected;
}

Result<Rows> Pool::Run(std::string_view sql, const std::vector<Param>& params, std::uint64_t* affected) {
    bool fromIdle = false;
    auto acquired = Acquire(&fromIdle);
    if (!acquired) return std::unexpected(acquired.error());
    bool lost = false;
    auto result = RunOn(*acquired, sql, params, affected, &lost);
    // An idle connection that the server closed meanwhile: once more on a new one.
    if (!result && lost && fromIdle) {
        acquired = Acquire(nullptr);
        if (!acquired) return std::unexpected(acquired.error());
        result = RunOn(*acquired, sql, params, affected, &lost);
    }
    return result;
}

Result<Rows> Pool::RunOn(MYSQL* conn, std::string_view sql, const std::vector<Param>& params, std::uint64_t* affected, bool* lost) {
    MYSQL_STMT* stmt = mysql_stmt_init(conn);
    if (stmt == nullptr) {
        Error err = ConnError(conn);
        Release(conn, false);
        return std::unexpected(err);
    }
    bool healthy = true;
    auto fail = [&](Error err) -> Result<Rows> {
        // A connection that failed is not trusted again.
        healthy = false;
        const unsigned no = mysql_stmt_errno(stmt);
        *lost = no == CR_SERVER_GONE_ERROR || no == CR_SERVER_LOST;
        return std::unexpected(std::move(err));
    };
    auto stmtError = [&] { return DBError(mysql_stmt_errno(stmt), mysql_stmt_error(stmt)); };

    Result<Rows> result = [&]() -> Result<Rows> {
        if (mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0) return fail(stmtError());
        if (mysql_stmt_param_count(stmt) != params.size())
            return fail(errors::Errorf("statement wants %d parameters, got %d", int(mysql_stmt_param_count(stmt)), int(params.size())));
        std::vector<MYSQL_BIND> binds(params.size());
        std::vector<long long> ints(params.size());
        std::vector<unsigned long> lengths(params.size());
        for (std::size_t i = 0; i < params.size(); ++i) {
            MYSQL_BIND& b = binds[i];
            b = MYSQL_BIND{};
            if (const auto* n = std::get_if<std::int64_t>(&params[i])) {
                ints[i] = *n;
                b.buffer_type = MYSQL_TYPE_LONGLONG;
                b.buffer = &ints[i];
            } else {
                const std::string& s = std::get<std::string>(params[i]);
                lengths[i] = s.size();
                b.buffer_type = MYSQL_TYPE_STRING;
                b.buffer = const_cast<char*>(s.data());
                b.buffer_length = s.size();
                b.length = &lengths[i];
            }
        }
        if (!binds.empty() && mysql_stmt_bind_param(stmt, binds.data()) != 0) return fail(stmtError());
        if (mysql_stmt_execute(stmt) != 0) return fail(stmtError());
        Rows rows;
        if (affected != nullptr) *affected = mysql_stmt_affected_rows(stmt);
        MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
        if (meta == nullptr) return rows;
        std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> metaGuard(meta, mysql_free_result);
        const unsigned n = mysql_num_fields(meta);
        MYSQL_FIELD* fields = mysql_fetch_fields(meta);
        for (unsigned i = 0; i < n; ++i) rows.columns.emplace_back(fields[i].name, fields[i].name_length);
        std::vector<MYSQL_BIND> out(n);
        std::vector<unsigned long> outLen(n);
        std::vector<my_bool> outNull(n);
        std::vector<std::string> buf(n, std::string(64, '\0'));
        auto bindOut = [&] {
            for (unsigned i = 0; i < n; ++i) {
                out[i] = MYSQL_BIND{};
                out[i].buffer_type = MYSQL_TYPE_STRING;
                out[i].buffer = buf[i].data();
                out[i].buffer_length = buf[i].size();
                out[i].length = &outLen[i];
                out[i].is_null = &outNull[i];
            }
            return mysql_stmt_bind_result(stmt, out.data()) == 0;
        };
        if (!bindOut()) return fail(stmtError());
        for (;;) {
            const int rc = mysql_stmt_fetch(stmt);
            if (rc == MYSQL_NO_DATA) break;
            if (rc == 1) return fail(stmtError());
            auto& row = rows.rows.emplace_back(n);
            for (unsigned i = 0; i < n; ++i) {
                if (outNull[i]) continue;
                if (outLen[i] > buf[i].size()) {
                    // Longer than the buffer: fetch this column again into a string of its size.
                    std::string big(outLen[i], '\0');
                    MYSQL_BIND one{};
                    one.buffer_type = MYSQL_TYPE_STRING;
                    one.buffer = big.data();
                    one.buffer_length = big.size();
                    unsigned long len = 0;
                    one.length = &len;
                    if (mysql_stmt_fetch_column(stmt, &one, i, 0) != 0) return fail(stmtError());
                    big.resize(std::min<unsigned long>(len, big.size()));
                    row[i] = std::move(big);
                } else {
                    row[i] = std::string(buf[i].data(), outLen[i]);
                }
            }
        }
        return rows;
    }();
    mysql_stmt_close(stmt);
    Release(conn, healthy);
    return result;
}

}  // namespace lib::information::internal
