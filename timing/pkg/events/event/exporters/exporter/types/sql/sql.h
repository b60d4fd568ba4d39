// sql: the SQL sender of exporter messages ("mysql", "mssql", "postgres", "odbc"). Each message's data
// is run as exactly one statement, without parameters and without reading rows, on the database the
// connection string names; the string is in the usual form of each kind:
//   mysql     user:password@tcp(host:port)/database?parameters
//   postgres  postgres://user:password@host:port/database?sslmode=disable, or key=value pairs
//             ("host=... port=... user=... password=... dbname=..."); without "sslmode" it is "require"
//   mssql     sqlserver://user:password@host:port?database=db, or "server=...;user id=...;password=...;
//             database=...;port=..." (also after "odbc:")
//   odbc      accepted as a kind, but this system has no ODBC client: it fails at start.
// A string that does not parse fails at start with code 400, naming the part; passwords never show
// in an error, a field or a log line. MariaDB and PostgreSQL refuse a text of several statements;
// SQL Server's client cannot tell, so a definition that writes there must quote its values itself.
//
//   auto sender = sql::New("postgres", "host=127.0.0.1 port=5432 user=u password=p dbname=d");
//   auto shown = (*sender)->Send(message);   // INSERT ... as one statement
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "timing/pkg/events/event/exporters/exporter/types/types.h"

namespace timing::events::event::exporters::exporter::types::sql {

namespace internal {
class Handle;
}

// Returns the connection string of the kind with its password replaced by "REDACTED" (the whole
// string when it does not parse far enough to find the password).
std::string RedactConnString(std::string_view kind, std::string_view connString);

class API final : public Sender, public Closer {
public:
    API(std::string driverName, std::string connString);
    ~API() override;

    // Connects when not connected: opens the database and pings it (10 s).
    Error CheckConn() override;
    int MaxParallel() const override { return 10; }
    // Runs the data as one statement; returns the data. On an error the database is pinged, and a
    // failed ping closes the connection, so the next message connects again.
    Result<std::string> Send(const ExporterMessage& message) override;
    // Closes the connections.
    Error Close() override;

private:
    std::shared_ptr<internal::Handle> handle() const;

    const std::string driverName_;
    const std::string connString_;
    mutable std::mutex connMutex_;  // connecting, and the pointer below
    std::shared_ptr<internal::Handle> conn_;
    std::atomic<bool> connected_{false};
};

// Makes the sender of the kind (lower-cased) and connects it; the connect error is returned and no
// sender is made.
Result<std::shared_ptr<API>> New(std::string_view kind, std::string connString);
Result<std::shared_ptr<API>> NewMySQL(std::string connString);
Result<std::shared_ptr<API>> NewMsSQL(std::string connString);
Result<std::shared_ptr<API>> NewPostgres(std::string connString);
Result<std::shared_ptr<API>> NewODBC(std::string connString);

}  // namespace timing::events::event::exporters::exporter::types::sql
