// websites: the event website definitions of an event, each stored as the event setting "Website_"
// followed by its label. What the general API needs of them: reading one, saving it, and whether it is
// published. The websites feature of the event connection implements Command.
//
//   auto site = conn.Websites->Get("default");
//   if (site) { site->Publish = false; (void)conn.Websites->Save(*site); }
#pragma once

#include <string>
#include <string_view>

#include "lib/log/errors/errors.h"

namespace tavro::event::websites {

struct Website {
    std::string Label;     // the definition's name and storage key
    bool Publish = false;  // whether the website is published
};

class Command {
public:
    virtual ~Command() = default;
    // Returns the definition stored under the name.
    virtual lib::log::errors::Result<Website> Get(std::string_view name) = 0;
    // Stores the definition under its label.
    virtual lib::log::errors::Result<void> Save(const Website& site) = 0;
};

}  // namespace tavro::event::websites
