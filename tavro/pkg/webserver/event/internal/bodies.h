// The one answer of a request body that does not decode (bad JSON, nesting past the reader's bound, a
// value of the wrong kind), for every route of this package that decodes its body itself: 400, as
// the event server answers the bodies it decodes.
#pragma once

#include <string_view>

#include "lib/log/errors/errors.h"

namespace tavro::webserver::event::internal {

// Returns "could not unmarshal <what>: <cause>" (400).
lib::log::errors::Error Unmarshal(const lib::log::errors::Error& cause, std::string_view what);

// Returns the decoded value, or Unmarshal of its error.
template <class T>
lib::log::errors::Result<T> Unmarshalled(lib::log::errors::Result<T> r, std::string_view what) {
    if (!r) return std::unexpected(Unmarshal(r.error(), what));
    return r;
}

}  // namespace tavro::webserver::event::internal
