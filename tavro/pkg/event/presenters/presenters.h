// presenters: the live presenter screens of an event. For now the least the presenter route wrapper
// uses: the feature's Command with GetHandler; the presenters feature replaces what is behind it.
//
//   auto live = conn.Presenters->GetHandler(req.QryString("name"), req.QryString("key"));
//   if (!live) return live.error();          // not found, 403 "key invalid", 404 not enabled ...
#pragma once

#include <memory>
#include <string_view>

#include "lib/log/errors/errors.h"

namespace tavro::event::presenters {

// One live presenter, kept per name and shared between requests.
class Handler {
public:
    virtual ~Handler() = default;
};

class Command {
public:
    virtual ~Command() = default;
    // Returns the live presenter of the name when the key is its key and it is enabled now. Errors:
    // "presenter <name> not found", 403 "key invalid", 404 "presenter not enabled", "presenter not
    // yet enabled", "presenter not available anymore".
    virtual lib::log::errors::Result<std::shared_ptr<Handler>> GetHandler(std::string_view name, std::string_view key) = 0;
};

}  // namespace tavro::event::presenters
