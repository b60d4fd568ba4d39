#include "lib/helpers/rpanic/rpanic.h"

#include "lib/log/log.h"

namespace lib::helpers::rpanic::internal {

namespace errors = lib::log::errors;

errors::Error Recovered(std::string_view place, const char* what) {
    // The stack of the task at the guard; leave out this function and the guard's own frames.
    std::string msg = "Panic recover in ";
    msg += place;
    msg += ":\n";
    msg += errors::CurrentStack(1);
    const std::string crash = what ? what : "unknown exception";
    // The message is logged as it is, never used as a format.
    lib::log::Error().String("panic", crash).Msg(msg);
    return errors::New("panic in " + std::string(place) + ": " + crash);
}

}  // namespace lib::helpers::rpanic::internal
