// kiosks: the self-service check-in kiosks of an event. For now the least the kiosk route wrapper
// uses: the kiosk with its access key and the feature's Command with Get; the kiosk feature replaces
// what is behind it.
//
//   auto kiosk = conn.Kiosks->Get(req.QryString("cname"));
//   if (!kiosk) return kiosk.error();        // "kiosk <name> not found"
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/log/errors/errors.h"

namespace tavro::event::kiosks {

struct Kiosk {
    std::string Name;
    std::string Key;  // the kiosk's access key
};

class Command {
public:
    virtual ~Command() = default;
    // Returns the kiosk of the name; "kiosk <name> not found".
    virtual lib::log::errors::Result<std::shared_ptr<const Kiosk>> Get(std::string_view name) = 0;
};

}  // namespace tavro::event::kiosks
