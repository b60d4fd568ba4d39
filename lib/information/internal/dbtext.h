// The database forms read their tables through the shared MariaDB pool, every column as text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/information/information.h"

namespace lib::information::internal {

struct Rows {
    std::vector<std::string> columns;                           // names as the server reports them
    std::vector<std::vector<std::optional<std::string>>> rows;  // nullopt for NULL
};

// Returns every row of the query run with the arguments, each column as its text.
Result<Rows> QueryText(const DB& db, std::string_view sql, const lib::mariadb::Args& args);

}  // namespace lib::information::internal
