#include "qelserver/pkg/gui/internal/logo.h"

#include <png.h>

#include <cstring>

namespace qelserver::gui::internal {

extern const unsigned char kLogoPNGBytes[];
extern const std::size_t kLogoPNGSize;

std::string_view LogoPNG() { return {reinterpret_cast<const char*>(kLogoPNGBytes), kLogoPNGSize}; }

lib::log::errors::Result<Image> Logo() {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    const std::string_view bytes = LogoPNG();
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
        return std::unexpected(lib::log::errors::New(std::string("logo: ") + png.message));
    }
    png.format = PNG_FORMAT_RGBA;
    Image out{int(png.width), int(png.height), std::vector<std::uint8_t>(PNG_IMAGE_SIZE(png))};
    if (!png_image_finish_read(&png, nullptr, out.rgba.data(), 0, nullptr)) {
        const std::string why = png.message;
        png_image_free(&png);
        return std::unexpected(lib::log::errors::New("logo: " + why));
    }
    return out;
}

std::vector<std::uint8_t> ToARGB(const Image& image) {
    std::vector<std::uint8_t> out(image.rgba.size());
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        out[i] = image.rgba[i + 3];
        out[i + 1] = image.rgba[i];
        out[i + 2] = image.rgba[i + 1];
        out[i + 3] = image.rgba[i + 2];
    }
    return out;
}

}  // namespace qelserver::gui::internal
