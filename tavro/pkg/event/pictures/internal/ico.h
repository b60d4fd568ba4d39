// ico: the largest picture of a Windows icon file, as a file the picture decoders read: an embedded
// PNG as it is, a device-independent bitmap made into a BMP file of its colour part.
#pragma once

#include <string>
#include <string_view>

#include "lib/log/errors/errors.h"

namespace tavro::event::pictures::internal {

// Returns the icon's largest picture (ties: more bits a pixel) as PNG or BMP bytes; "ico: …" errors
// for a directory or picture that does not fit the data.
lib::log::errors::Result<std::string> IcoLargest(std::string_view ico);

}  // namespace tavro::event::pictures::internal
