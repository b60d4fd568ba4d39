// The parsers of the connection strings and the database clients behind the SQL sender.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "lib/log/errors/errors.h"

namespace timing::events::event::exporters::exporter::types::sql::internal {

using ::lib::log::errors::Error;
using ::lib::log::errors::Result;

// The limit of connecting to a database and of a ping.
inline constexpr std::chrono::seconds kPingTimeout{10};
inline constexpr int kMaxConns = 10;

// Where a MariaDB/MySQL or SQL Server connection goes.
struct Target {
    std::string host;
    unsigned port = 0;  // 0: the kind's default
    std::string user;
    std::string password;
    std::string database;
};

// Parses "user:password@tcp(host:port)/database?parameters" (parameters are accepted and not used;
// no network part means tcp(127.0.0.1:3306)).
Result<Target> ParseMySQL(std::string_view dsn);
// Parses the three SQL Server forms: "sqlserver://user:password@host[:port][/instance]?database=db",
// "key=value;..." and "odbc:key=value;...".
Result<Target> ParseMsSQL(std::string_view connString);
// Checks a PostgreSQL string with the client's own parser; returns the client's parameters for it:
// the string itself, with "sslmode=require" and a 10-s connect limit unless it names them.
Result<void> CheckPostgres(std::string_view connString);

// The password the string carries, "" when none can be found.
std::string PasswordOf(std::string_view kind, std::string_view connString);

// An open database: a pool of up to kMaxConns connections.
class Handle {
public:
    virtual ~Handle() = default;
    // Runs the text as one statement without parameters, dropping any rows.
    virtual Error Exec(std::string_view statement) = 0;
    // Checks that the database answers, within kPingTimeout.
    virtual Error Ping() = 0;
    // Closes every connection.
    virtual Error Close() = 0;
};

// Opens the database of the kind ("mysql", "postgres", "mssql"; any other kind is an unknown driver).
Result<std::unique_ptr<Handle>> Open(std::string_view kind, std::string_view connString);

}  // namespace timing::events::event::exporters::exporter::types::sql::internal
