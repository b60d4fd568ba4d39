#include <cstring>

#include "lib/helpers/hash.h"
#include "lib/helpers/picture.h"
#include "lib/helpers/text.h"
#include "lib/helpers/thumbnail.h"
#include "lib/qelbase/job/job.h"
#include "lib/qelbase/qelclient/qelclient.h"
#include "tavro/pkg/event/gen/renderpdf/renderpdf.h"
#include "tavro/pkg/event/pictures/internal/common.h"
#include "tavro/pkg/event/pictures/internal/ico.h"
#include "tavro/pkg/event/pictures/pictures.h"
#include "tiff/tiff.h"

namespace tavro::event::pictures {

namespace errors = lib::log::errors;
using internal::coded;

namespace thumbs_detail {

// The TIFF picture sampled by nearest neighbour into width x height RGBA pixels.
Result<lib::helpers::RawPicture> tiffScaled(std::string_view bytes, int width, int height) {
    auto pic = tiff::Decode(bytes);
    if (!pic) return std::unexpected(pic.error());
    const int srcW = pic->rect.Dx(), srcH = pic->rect.Dy();
    // The target size comes from the probe, which may read a size the decoder does not (a count of 0).
    if (srcW < 1 || srcH < 1) return std::unexpected(errors::New("tiff: empty picture"));
    lib::helpers::RawPicture out;
    out.kind = lib::helpers::RawPicture::kRGBA;
    out.width = width;
    out.height = height;
    out.pixels.resize(std::size_t(width) * std::size_t(height) * 4);
    auto* px = reinterpret_cast<std::uint8_t*>(out.pixels.data());
    for (int y = 0; y < height; ++y) {
        const int sy = int((2 * std::int64_t(y) + 1) * srcH / (2 * std::int64_t(height)));
        for (int x = 0; x < width; ++x, px += 4) {
            pic->RGBA8At(int((2 * std::int64_t(x) + 1) * srcW / (2 * std::int64_t(width))), sy, px);
        }
    }
    return out;
}

Result<std::string> readAnswerText(lib::qelbase::qelconn::Answer a) {
    if (a.Err) return std::unexpected(a.Err);
    if (!a.Body) return std::string();
    return lib::qelbase::job::ReadAll(*a.Body);
}

}  // namespace thumbs_detail

Result<std::string> createImageThumb(std::string_view bytes, std::int64_t width, std::int64_t height) {
    using lib::helpers::PictureFormat;
    auto probe = lib::helpers::ProbePicture(bytes);
    if (probe && probe->format == PictureFormat::kUnknown)
        probe = std::unexpected(errors::New("image: unknown format"));
    if (!probe) return std::unexpected(errors::Wrap(probe.error(), errors::ErrNo{422}));
    if (lib::helpers::MorePixelsThan(probe->width, probe->height, lib::helpers::kMaxThumbnailSourcePixels)) {
        return std::unexpected(coded("creating thumbnails for images with more 50M Px not supported", 422));
    }
    const auto size = lib::helpers::FitDown(probe->width, probe->height, width, height);
    const int w = int(size.width), h = int(size.height);
    Result<lib::helpers::RawPicture> pic = std::unexpected(Error());
    switch (probe->format) {
        case PictureFormat::kTiff: {
            // The decoder holds the picture's pixels whole.
            const lib::helpers::ThumbnailDecodeShare share(std::uint64_t(probe->width) * std::uint64_t(probe->height) *
                                                           4);
            if (Error refused = share.Refused()) return std::unexpected(refused);
            pic = thumbs_detail::tiffScaled(bytes, w, h);
            break;
        }
        case PictureFormat::kIco: {
            auto inner = internal::IcoLargest(bytes);
            if (!inner) {
                pic = std::unexpected(inner.error());
                break;
            }
            pic = lib::helpers::DecodePictureScaled(*inner, lib::helpers::kMaxThumbnailSourcePixels, w, h);
            break;
        }
        default:
            pic = lib::helpers::DecodePictureScaled(bytes, lib::helpers::kMaxThumbnailSourcePixels, w, h);
    }
    // The bounds of a thumbnail's decode keep their own words and codes (413, 503).
    if (!pic && (errors::No(pic.error()) == 413 || errors::No(pic.error()) == 503)) return std::unexpected(pic.error());
    if (!pic) return std::unexpected(errors::Wrap(pic.error(), errors::Msg{"error reading image"}, errors::ErrNo{422}));
    auto png = lib::helpers::EncodePicturePNG(*pic);
    if (!png) return std::unexpected(errors::Wrap(png.error(), errors::ErrNo{422}));
    return png;
}

Result<std::string> Command::GetThumbnail(std::string_view name, std::int64_t width, std::int64_t height) {
    if (name.empty()) return std::unexpected(coded("no name given", 400));
    if (!isImage(name) && !internal::endsNoCase(name, ".pdf") && !internal::endsNoCase(name, ".svg")) {
        return std::unexpected(coded("format not supported for thumbnail creation", 400));
    }
    if (name.find('\\') != std::string_view::npos) return folderThumb(name, width, height);
    return pictureThumb(name, width, height);
}

Result<std::string> Command::pictureThumb(std::string_view name, std::int64_t width, std::int64_t height) {
    auto mid = getPicModID(name);
    if (!mid) return std::unexpected(mid.error());
    const auto& cache = client_->Cache();
    const std::string key = std::string(name) + "_" + std::to_string(width) + "x" + std::to_string(height);
    if (auto hit = cache->Get<std::string>(internal::kPicThumbs, key, *mid)) return *hit;
    const bool stored = width == kStoredThumbWidth && height == kStoredThumbHeight;
    const std::string head = std::to_string(kStoredThumbWidth) + "x" + std::to_string(kStoredThumbHeight);
    const std::string setting = "PictureThumb_" + std::string(name);
    if (stored) {
        auto text = thumbs_detail::readAnswerText(
            client_->Exec("settings/getsetting?name=" + lib::helpers::QueryEscape(setting), {}));
        if (text) {
            const auto crlf = text->find("\r\n");
            if (crlf != std::string::npos && crlf > 0 && std::string_view(*text).substr(0, crlf) == head) {
                auto thumb =
                    std::make_shared<const std::string>(pictureDecode(std::string_view(*text).substr(crlf + 2)));
                cache->Add(internal::kPicThumbs, key, thumb, *mid);
                return *thumb;
            }
        }
    }
    auto bytes = GetPicture(name);
    if (!bytes) return std::unexpected(bytes.error());
    Result<std::string> thumb = std::unexpected(Error());
    if (internal::endsNoCase(name, ".pdf")) {
        thumb = gen::renderpdf::RenderBytes(**bytes, 1, 0, width, height);
    } else if (internal::endsNoCase(name, ".svg")) {
        thumb = **bytes;
    } else {
        thumb = createImageThumb(**bytes, width, height);
    }
    if (!thumb) return thumb;
    if (stored) {
        (void)client_->Settings().SaveValue(
            setting, eventmodel::variant::RString(head + "\r\n" + lib::helpers::EncodeBase64(*thumb)));
    }
    cache->Add(internal::kPicThumbs, key, std::make_shared<const std::string>(*thumb), *mid);
    return thumb;
}

Result<std::string> Command::folderThumb(std::string_view name, std::int64_t width, std::int64_t height) {
    auto path = realFileName(name);
    if (!path) return std::unexpected(path.error());
    if (internal::endsNoCase(name, ".pdf")) return gen::renderpdf::RenderFile(*path, 1, 0, width, height);
    auto bytes = lib::helpers::ReadFile(*path);
    if (!bytes) return std::unexpected(coded(std::string(name) + " not found", 404));
    return createImageThumb(*bytes, width, height);
}

}  // namespace tavro::event::pictures
