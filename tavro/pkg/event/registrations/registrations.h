// registrations: the online registration forms of an event. For now the least the registration route
// wrapper uses: the form with its access key and the feature's Command with GetForReg; the
// registration feature replaces what is behind it.
//
//   auto form = conn.Registrations->GetForReg(req.QryString("rname"));
//   if (!form) return form.error();          // "registration <name> not found"
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/log/errors/errors.h"

namespace tavro::event::registrations {

// A registration form prepared for running a registration.
struct Registration {
    std::string Name;
    std::string Key;  // the form's access key
};

class Command {
public:
    virtual ~Command() = default;
    // Returns the form of the name; "registration <name> not found".
    virtual lib::log::errors::Result<std::shared_ptr<const Registration>> GetForReg(std::string_view name) = 0;
};

}  // namespace tavro::event::registrations
