#include "tavro/pkg/gui/internal/icons.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cstddef>

namespace tavro::gui::internal {

extern const unsigned char kQelPNGBytes[];
extern const std::size_t kQelPNGSize;
extern const unsigned char kWebsitePNGBytes[];
extern const std::size_t kWebsitePNGSize;

namespace {

Image decode(const unsigned char* bytes, std::size_t size) {
    Image img;
    int n = 0;
    unsigned char* px = stbi_load_from_memory(bytes, int(size), &img.width, &img.height, &n, 4);
    if (px == nullptr) return {};
    img.rgba.assign(px, px + std::size_t(img.width) * std::size_t(img.height) * 4);
    stbi_image_free(px);
    return img;
}

}  // namespace

Image QelIcon() { return decode(kQelPNGBytes, kQelPNGSize); }
Image WebsiteIcon() { return decode(kWebsitePNGBytes, kWebsitePNGSize); }

bool WritePNG(const std::string& path, int w, int h, const std::vector<unsigned char>& rgba, bool flipY) {
    if (w <= 0 || h <= 0 || rgba.size() < std::size_t(w) * std::size_t(h) * 4) return false;
    std::vector<unsigned char> rows(rgba.begin(), rgba.begin() + std::ptrdiff_t(std::size_t(w) * std::size_t(h) * 4));
    if (flipY) {
        const std::size_t stride = std::size_t(w) * 4;
        for (int y = 0; y < h; ++y) {
            std::copy(rgba.begin() + std::ptrdiff_t(std::size_t(h - 1 - y) * stride),
                      rgba.begin() + std::ptrdiff_t(std::size_t(h - y) * stride),
                      rows.begin() + std::ptrdiff_t(std::size_t(y) * stride));
        }
    }
    return stbi_write_png(path.c_str(), w, h, 4, rows.data(), w * 4) != 0;
}

}  // namespace tavro::gui::internal
