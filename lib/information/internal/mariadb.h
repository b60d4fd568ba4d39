// The MariaDB layer of the database forms: a small pool over libmariadb that runs prepared statements
// only, every column read as text.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/information/information.h"

struct st_mysql;

namespace lib::information::internal {

using Param = std::variant<std::int64_t, std::string>;

struct Rows {
    std::vector<std::string> columns;                      // names as the server reports them
    std::vector<std::vector<std::optional<std::string>>> rows;  // nullopt for NULL
};

class Pool {
public:
    explicit Pool(DBSettings settings) : settings_(std::move(settings)) {}
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Returns the error of connecting and pinging.
    Result<void> Ping();
    // Returns every row of the statement run with the parameters.
    Result<Rows> Query(std::string_view sql, const std::vector<Param>& params);
    // Returns the number of rows the statement changed.
    Result<std::uint64_t> Exec(std::string_view sql, const std::vector<Param>& params);

private:
    // Returns the idle connection (fromIdle set) or a new one.
    Result<st_mysql*> Acquire(bool* fromIdle);
    void Release(st_mysql* conn, bool healthy);
    Result<Rows> Run(std::string_view sql, const std::vector<Param>& params, std::uint64_t* affected);
    // Runs the statement on the connection and gives the connection back; lost tells a dropped link.
    Result<Rows> RunOn(st_mysql* conn, std::string_view sql, const std::vector<Param>& params, std::uint64_t* affected, bool* lost);

    const DBSettings settings_;
    std::mutex mu_;
    st_mysql* idle_ = nullptr;  // at most one idle connection is kept
};

}  // namespace lib::information::internal
