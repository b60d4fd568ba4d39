// tavrodb: the web server's own MariaDB database. For now only the connection: NewDB opens and checks
// it, Close lets it go; the table operations come with the sessions and e-mail jobs that use them.
//
//   auto db = tavrodb::NewDB(server, user, password, "tavro");   // Result<shared_ptr<DB>>
//   if (!db) fail(db.error());
//   (*db)->Close();
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "lib/information/information.h"
#include "lib/log/errors/errors.h"

namespace tavro::tavrodb {

using lib::log::errors::Result;

class DB {
public:
    explicit DB(lib::information::DB pool) : pool_(std::move(pool)) {}
    // Closes the connection pool; later calls do nothing.
    void Close() {
        if (pool_) pool_->Close();
        pool_.reset();
    }
    bool Open() const { return pool_.has_value(); }

private:
    std::optional<lib::information::DB> pool_;
};

// Returns the database on the server ("host" or "host:port"), one statement per query, after a ping;
// the connect error otherwise.
Result<std::shared_ptr<DB>> NewDB(const std::string& server, const std::string& user, const std::string& password,
                                  const std::string& name);

}  // namespace tavro::tavrodb
