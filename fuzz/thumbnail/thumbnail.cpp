// Thumbnails of uploaded pictures: any bytes give a PNG that fits the box or a 422 error with a text,
// never a crash; the icon reader on its own gives a picture or an "ico: " error.
#include <string>

#include "fuzz/fuzz.h"
#include "lib/helpers/imagetest.h"
#include "lib/helpers/picture.h"
#include "tavro/pkg/event/pictures/internal/ico.h"
#include "tavro/pkg/event/pictures/internal/testimages.h"
#include "tavro/pkg/event/pictures/pictures.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace pictures = tavro::event::pictures;
    const std::string_view bytes = fuzz::Text(data, size);
    auto thumb = pictures::createImageThumb(bytes, 40, 30);
    if (thumb) {
        auto probe = lib::helpers::ProbePicture(*thumb);
        fuzz::Check(probe && probe->format == lib::helpers::PictureFormat::kPng, "a thumbnail that is no PNG");
        fuzz::Check(probe->width >= 1 && probe->width <= 40 && probe->height >= 1 && probe->height <= 30,
                    "a thumbnail outside its box");
    } else {
        fuzz::Check(lib::log::errors::No(thumb.error()) == 422 && !thumb.error().Text().empty(),
                    "a failure without 422 or text");
    }
    auto inner = pictures::internal::IcoLargest(bytes);
    if (!inner) fuzz::Check(inner.error().Text().starts_with("ico: "), "an icon error without its prefix");
    return 0;
}

std::vector<std::string> fuzz::FuzzSeeds() {
    namespace images = tavro::event::pictures::internal::testimages;
    return {images::png(50, 20, 128), lib::helpers::imagetest::MakeJpeg(60, 30), images::bmp(30, 70),
            images::tiffGray(90, 10), images::ico(48, 48)};
}
