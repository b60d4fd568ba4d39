#include "timing/pkg/events/event/exporters/exporter/types/sql/sql.h"

#include <algorithm>

#include "timing/pkg/events/event/exporters/exporter/types/sql/internal/internal.h"

namespace timing::events::event::exporters::exporter::types::sql {

namespace errors = ::lib::log::errors;

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

}  // namespace

API::API(std::string driverName, std::string connString)
    : driverName_(lower(driverName)), connString_(std::move(connString)) {}

API::~API() {
    if (conn_) conn_->Close();
}

std::shared_ptr<internal::Handle> API::handle() const {
    std::lock_guard lock(connMutex_);
    return conn_;
}

Error API::CheckConn() {
    if (connected_) return {};
    std::lock_guard lock(connMutex_);
    if (connected_) return {};
    auto opened = internal::Open(driverName_, connString_);
    if (!opened) return errors::Wrap(opened.error());
    std::shared_ptr<internal::Handle> h = std::move(*opened);
    if (auto err = h->Ping()) {
        h->Close();
        return errors::WithMsg(err, "ping " + driverName_ + " database");
    }
    conn_ = std::move(h);
    connected_ = true;
    return {};
}

Result<std::string> API::Send(const ExporterMessage& message) {
    if (auto err = CheckConn()) return std::unexpected(err);
    auto h = handle();
    if (!h) return std::unexpected(errors::New("sql: database is closed"));
    const std::string& statement = message.Data.Data;
    if (auto err = h->Exec(statement)) {
        if (h->Ping()) {
            std::lock_guard lock(connMutex_);
            if (conn_ == h) {
                conn_.reset();
                connected_ = false;
            }
            h->Close();
        }
        return std::unexpected(errors::Wrap(err, errors::Fields{
                                                     {"category", "exporter.sql.fail"},
                                                     {"driver", driverName_},
                                                     {"target", RedactConnString(driverName_, connString_)},
                                                     {"data", statement},
                                                 }));
    }
    return statement;
}

Error API::Close() {
    std::shared_ptr<internal::Handle> h;
    {
        std::lock_guard lock(connMutex_);
        h.swap(conn_);
        connected_ = false;
    }
    return h ? h->Close() : Error();
}

Result<std::shared_ptr<API>> New(std::string_view kind, std::string connString) {
    auto api = std::make_shared<API>(std::string(kind), std::move(connString));
    if (auto err = api->CheckConn()) return std::unexpected(err);
    return api;
}

Result<std::shared_ptr<API>> NewMySQL(std::string connString) { return New("mysql", std::move(connString)); }
Result<std::shared_ptr<API>> NewMsSQL(std::string connString) { return New("mssql", std::move(connString)); }
Result<std::shared_ptr<API>> NewPostgres(std::string connString) { return New("postgres", std::move(connString)); }
Result<std::shared_ptr<API>> NewODBC(std::string connString) { return New("odbc", std::move(connString)); }

}  // namespace timing::events::event::exporters::exporter::types::sql
