#include "lib/helpers/thumbnail.h"

#include <algorithm>

#include "lib/helpers/internal/decodegate.h"
#include "lib/helpers/internal/thumbnail_codecs.h"

namespace lib::helpers {

namespace errors = lib::log::errors;

PixelSize FitDown(std::int64_t width, std::int64_t height, std::int64_t maxWidth, std::int64_t maxHeight) {
    if (width <= maxWidth && height <= maxHeight) return {width, height};
    if (width > maxWidth) {
        height = std::max<std::int64_t>(1, height * maxWidth / width);
        width = maxWidth;
    }
    if (height > maxHeight) {
        width = std::max<std::int64_t>(1, width * maxHeight / height);
        height = maxHeight;
    }
    // A zero box would give an image no encoder writes; one pixel is the smallest thumbnail.
    return {std::max<std::int64_t>(1, width), std::max<std::int64_t>(1, height)};
}

ThumbnailDecodeShare::ThumbnailDecodeShare(std::uint64_t bytes) : ThumbnailDecodeShare(bytes, false) {}
ThumbnailDecodeShare::ThumbnailDecodeShare(std::uint64_t bytes, bool anySize) {
    auto& gate = internal::DecodeGate::Process();
    if (anySize) {
        held_ = std::make_unique<internal::DecodeGate::Held>(gate, bytes, std::chrono::minutes(10));
    } else if (bytes <= kMaxThumbnailDecodeBytes) {
        held_ = std::make_unique<internal::DecodeGate::Held>(gate, bytes);
    }
}

std::unique_ptr<ThumbnailDecodeShare> ThumbnailDecodeShare::AnySize(std::uint64_t bytes) {
    return std::unique_ptr<ThumbnailDecodeShare>(new ThumbnailDecodeShare(bytes, true));
}
ThumbnailDecodeShare::~ThumbnailDecodeShare() = default;

errors::Error ThumbnailDecodeShare::Refused() const {
    if (!held_) {
        return errors::New("picture too large for a thumbnail: decoding it takes more than " +
                               std::to_string(kMaxThumbnailDecodeBytes >> 20) + " MiB",
                           errors::ErrNo{413});
    }
    if (!*held_) return errors::New("too many pictures being decoded at once, try again", errors::ErrNo{503});
    return {};
}

errors::Result<std::string> ScaleDownImage(std::string_view image, int maxWidth, int maxHeight) {
    const errors::ErrNo badRequest{400};
    if (maxWidth < 0 || maxHeight < 0) {
        return std::unexpected(errors::New("maxWidth and maxHeight must be non-negative", badRequest));
    }
    internal::ImageHeader header;
    std::string message;
    if (!internal::ReadImageHeader(image, header, message)) {
        return std::unexpected(errors::Wrap(errors::Foreign(message), badRequest));
    }
    if (MorePixelsThan(header.width, header.height, kMaxThumbnailSourcePixels)) {
        return std::unexpected(
            errors::New("creating thumbnails for images with more 50M Px not supported", badRequest));
    }
    if (header.width <= maxWidth && header.height <= maxHeight) return std::string(image);

    const PixelSize size = FitDown(header.width, header.height, maxWidth, maxHeight);
    std::string out;
    const internal::CodecStatus status =
        internal::ScaleImage(header.format, image, int(size.width), int(size.height), out);
    switch (status.kind) {
        case internal::CodecStatus::kOk:
            return out;
        case internal::CodecStatus::kDecodeFailed:
            return std::unexpected(
                errors::Wrap(errors::Foreign(status.message), errors::Msg{"error reading image"}, badRequest));
        case internal::CodecStatus::kTooLarge:
            return std::unexpected(errors::New(status.message, errors::ErrNo{413}));
        case internal::CodecStatus::kBusy:
            return std::unexpected(errors::New(status.message, errors::ErrNo{503}));
        case internal::CodecStatus::kEncodeFailed:
            break;
    }
    return std::unexpected(errors::New(status.message, badRequest));
}

}  // namespace lib::helpers
