// The program's logo (logo.png of this package, built into the program) as pixels, for the
// window's icon and the tray item.
//
//   if (auto logo = internal::Logo()) glfwSetWindowIcon(win, 1, &image);
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "lib/log/errors/errors.h"

namespace qelserver::gui::internal {

struct Image {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;  // rows top to bottom, 4 bytes a pixel, not premultiplied
};

// Returns the PNG file's bytes as built into the program.
std::string_view LogoPNG();
// Returns the logo decoded, or the decoder's error.
lib::log::errors::Result<Image> Logo();
// Returns the pixels as ARGB32 in network byte order, the form of a tray item's icon.
std::vector<std::uint8_t> ToARGB(const Image& image);

}  // namespace qelserver::gui::internal
