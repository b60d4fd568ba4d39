// pictures: the pictures of an event (uploaded logos, backgrounds, PDF files). What the general API
// needs of them for now: a thumbnail scaled into a box. The pictures feature of the event connection
// implements Command; until it does, connections have none and the callers answer 501.
//
//   auto png = conn.Pictures->GetThumbnail("logo.png", 200, 100);   // bytes, or 400 "no name given"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/log/errors/errors.h"

namespace tavro::event::pictures {

class Command {
public:
    virtual ~Command() = default;
    // Returns the picture scaled into maxWidth x maxHeight (PDF and SVG rendered to PNG); 400 "no
    // name given", "format not supported for thumbnail creation".
    virtual lib::log::errors::Result<std::string> GetThumbnail(std::string_view name, std::int64_t maxWidth,
                                                               std::int64_t maxHeight) = 0;
};

}  // namespace tavro::event::pictures
