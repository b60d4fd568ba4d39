// keys: the random access keys of a registration form. Internal to registrations.
#pragma once

#include "eventmodel/registration/registration.h"
#include "lib/log/errors/errors.h"

namespace tavro::event::registrations::internal {

// Gives the form a new Key (12 letters and digits), ChangeKeySalt and TestModeKey (32 each); on an error
// of the random source the form is left as it was.
lib::log::errors::Error RenewKeys(eventmodel::registration::Registration& form);

}  // namespace tavro::event::registrations::internal
