#include "lib/helpers/picture.h"

namespace lib::helpers {

namespace errors = lib::log::errors;

errors::Result<PictureProbe> ProbePicture(std::string_view data) {
    internal::ImageHeader header;
    std::string message;
    PictureProbe probe;
    if (!internal::ReadImageHeader(data, header, message)) {
        if (header.format == PictureFormat::kUnknown) return probe;
        return std::unexpected(errors::New(message));
    }
    probe.format = header.format;
    probe.width = header.width;
    probe.height = header.height;
    if (probe.format == PictureFormat::kJpeg &&
        !internal::ReadJpegColor(data, probe.jpegComponents, probe.jpegYCbCr, message))
        return std::unexpected(errors::New(message));
    return probe;
}

errors::Result<RawPicture> DecodePicture(std::string_view data, std::int64_t maxPixels) {
    RawPicture out;
    auto status = internal::DecodeRaw(data, maxPixels, out);
    if (!status.ok()) return std::unexpected(errors::New(status.message));
    return out;
}

errors::Result<RawPicture> DecodePictureScaled(std::string_view data, std::int64_t maxPixels, int width, int height) {
    RawPicture out;
    auto status = internal::DecodeScaled(data, maxPixels, width, height, out);
    if (status.kind == internal::CodecStatus::kTooLarge)
        return std::unexpected(errors::New(status.message, errors::ErrNo{413}));
    if (status.kind == internal::CodecStatus::kBusy)
        return std::unexpected(errors::New(status.message, errors::ErrNo{503}));
    if (!status.ok()) return std::unexpected(errors::New(status.message));
    return out;
}

errors::Result<std::string> EncodePicturePNG(const RawPicture& picture) {
    std::string out;
    auto status = internal::EncodePNG(picture, out);
    if (!status.ok()) return std::unexpected(errors::New(status.message));
    return out;
}

}  // namespace lib::helpers
