#include "tavro/pkg/webserver/event/internal/bodies.h"

#include <string>

namespace tavro::webserver::event::internal {

namespace errors = lib::log::errors;

errors::Error Unmarshal(const errors::Error& cause, std::string_view what) {
    return errors::New("could not unmarshal " + std::string(what) + ": " + cause.Text(), errors::ErrNo{400});
}

}  // namespace tavro::webserver::event::internal
