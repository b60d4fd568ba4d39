// The window's embedded images and its PNG writer (for screenshots).
#pragma once

#include <string>
#include <vector>

namespace tavro::gui::internal {

struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
};

// Returns "qel.png" (the application icon) and "website.png" decoded; empty when they do not decode.
Image QelIcon();
Image WebsiteIcon();

// Writes rgba (w × h, 4 bytes a pixel) as PNG; flipY for OpenGL's bottom-up rows. Returns success.
bool WritePNG(const std::string& path, int w, int h, const std::vector<unsigned char>& rgba, bool flipY);

}  // namespace tavro::gui::internal
