#include "tavro/pkg/tavrodb/tavrodb.h"

namespace tavro::tavrodb {

Result<std::shared_ptr<DB>> NewDB(const std::string& server, const std::string& user, const std::string& password,
                                  const std::string& name) {
    auto pool = lib::information::OpenDB({.host = server, .user = user, .password = password, .database = name});
    if (!pool) return std::unexpected(pool.error());
    return std::make_shared<DB>(std::move(*pool));
}

}  // namespace tavro::tavrodb
