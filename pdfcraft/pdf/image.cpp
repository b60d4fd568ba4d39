#include <malloc.h>
#include <zlib.h>

#include <atomic>
#include <cstring>

#include "lib/helpers/picture.h"
#include "pdfcraft/pdf/imagecache/imagecache.h"
#include "pdfcraft/pdf/pdf.h"
#include "tiff/tiff.h"

namespace pdfcraft::pdf {

namespace errors = lib::log::errors;
using lib::helpers::PictureFormat;

namespace image_detail {

std::atomic<std::int64_t> maxImagePixels{100'000'000};
constexpr std::int64_t kTrimAbovePixels = 1'048'576;

imagecache::ImageCache& imageCache() {
    static const auto cache = imagecache::New(104'857'600);
    return *cache;
}

// One zlib stream written row by row, so only a row of samples is held uncompressed.
class Deflater {
public:
    Deflater() { ok_ = deflateInit(&zs_, Z_DEFAULT_COMPRESSION) == Z_OK; }
    ~Deflater() { deflateEnd(&zs_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    errors::Error Write(const std::uint8_t* data, std::size_t n, int flush = Z_NO_FLUSH) {
        if (!ok_) return errors::New("zlib: init failed");
        zs_.next_in = const_cast<Bytef*>(data);
        zs_.avail_in = uInt(n);
        std::uint8_t chunk[16384];
        int rc;
        do {
            zs_.next_out = chunk;
            zs_.avail_out = sizeof chunk;
            rc = deflate(&zs_, flush);
            if (rc == Z_STREAM_ERROR) return errors::New("zlib: deflate failed");
            out_.append(reinterpret_cast<const char*>(chunk), sizeof chunk - zs_.avail_out);
        } while (zs_.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        return {};
    }
    Result<std::shared_ptr<const std::string>> Close() {
        if (auto e = Write(nullptr, 0, Z_FINISH)) return std::unexpected(e);
        return std::make_shared<const std::string>(std::move(out_));
    }

private:
    z_stream zs_{};
    bool ok_ = false;
    std::string out_;
};

// A converted picture's rows: samples (1 or 3 or 4 bytes a pixel) and alpha bytes.
struct RowSource {
    int width = 0, height = 0;
    int components = 3;  // of the output samples
    bool mask = false;
    // Fills samples (components x width) and alpha (width) for row y; gray takes red.
    std::function<void(int y, std::uint8_t* samples, std::uint8_t* alpha)> row;
};

Result<imagecache::Item> compress(const RowSource& src, std::string_view space) {
    Deflater data, mask;
    std::vector<std::uint8_t> samples(std::size_t(src.width) * src.components), alpha(std::size_t(src.width));
    for (int y = 0; y < src.height; ++y) {
        src.row(y, samples.data(), alpha.data());
        if (auto e = data.Write(samples.data(), samples.size())) return std::unexpected(e);
        if (src.mask)
            if (auto e = mask.Write(alpha.data(), alpha.size())) return std::unexpected(e);
    }
    if (std::int64_t(src.width) * src.height > kTrimAbovePixels) malloc_trim(0);
    imagecache::Item item;
    auto d = data.Close();
    if (!d) return std::unexpected(d.error());
    item.Data = *d;
    if (src.mask) {
        auto m = mask.Close();
        if (!m) return std::unexpected(m.error());
        item.Mask = *m;
    }
    item.ColorModel = types::ColorSpaceFamily(space);
    return item;
}

// True when every pixel of the 8-bit RGBA rows has equal red, green and blue.
bool isGrayScales(int width, int height, const std::uint8_t* rgba) {
    const std::size_t n = std::size_t(width) * height;
    for (std::size_t i = 0; i < n; ++i, rgba += 4)
        if (rgba[0] != rgba[1] || rgba[1] != rgba[2]) return false;
    return true;
}

// RGBA rows (PNG, GIF, BMP): gray when the test says so, else RGB; the alpha as mask when asked.
Result<imagecache::Item> convertRGBA(const lib::helpers::RawPicture& pic, bool withMask) {
    const auto* px = reinterpret_cast<const std::uint8_t*>(pic.pixels.data());
    const bool gray = isGrayScales(pic.width, pic.height, px);
    RowSource src{pic.width, pic.height, gray ? 1 : 3, withMask, nullptr};
    src.row = [&](int y, std::uint8_t* s, std::uint8_t* a) {
        const std::uint8_t* p = px + std::size_t(y) * pic.width * 4;
        for (int x = 0; x < pic.width; ++x, p += 4) {
            if (gray)
                *s++ = p[0];
            else
                *s++ = p[0], *s++ = p[1], *s++ = p[2];
            a[x] = p[3];
        }
    };
    return compress(src, gray ? types::kDeviceGray : types::kDeviceRGB);
}

Result<imagecache::Item> convertTIFF(std::string_view data) {
    auto decoded = tiff::Decode(data);
    if (!decoded) return std::unexpected(decoded.error());
    const tiff::Picture& p = *decoded;
    const int w = p.rect.Dx(), h = p.rect.Dy();
    if (p.model == tiff::ColorModel::CMYK || p.model == tiff::ColorModel::CMYKA) {
        const int px = p.model == tiff::ColorModel::CMYK ? 4 : 5;
        RowSource src{w, h, 4, true, nullptr};
        src.row = [&](int y, std::uint8_t* s, std::uint8_t* a) {
            const std::uint8_t* q = p.pix.data() + std::size_t(y) * p.stride;
            for (int x = 0; x < w; ++x, q += px, s += 4) {
                std::memcpy(s, q, 4);
                a[x] = px == 5 ? q[4] : 255;
            }
        };
        return compress(src, types::kDeviceCMYK);
    }
    bool gray = true;
    std::uint8_t rgba[4];
    for (int y = 0; y < h && gray; ++y)
        for (int x = 0; x < w && gray; ++x) {
            p.RGBA8At(x, y, rgba);
            gray = rgba[0] == rgba[1] && rgba[1] == rgba[2];
        }
    RowSource src{w, h, gray ? 1 : 3, true, nullptr};
    src.row = [&](int y, std::uint8_t* s, std::uint8_t* a) {
        std::uint8_t c[4];
        for (int x = 0; x < w; ++x) {
            p.RGBA8At(x, y, c);
            if (gray)
                *s++ = c[0];
            else
                *s++ = c[0], *s++ = c[1], *s++ = c[2];
            a[x] = c[3];
        }
    };
    return compress(src, gray ? types::kDeviceGray : types::kDeviceRGB);
}

Result<imagecache::Item> convertCodec(std::string_view data, PictureFormat format) {
    auto pic = lib::helpers::DecodePicture(data, maxImagePixels.load());
    if (!pic) return std::unexpected(pic.error());
    if (format == PictureFormat::kJpeg) {
        const bool cmyk = pic->kind == lib::helpers::RawPicture::kCMYK;
        if (!cmyk && pic->kind != lib::helpers::RawPicture::kGray)
            return std::unexpected(errors::New("unsupported color model"));
        const int comps = cmyk ? 4 : 1;
        RowSource src{pic->width, pic->height, comps, false, nullptr};
        src.row = [&](int y, std::uint8_t* s, std::uint8_t*) {
            std::memcpy(s, pic->pixels.data() + std::size_t(y) * pic->width * comps, std::size_t(pic->width) * comps);
        };
        return compress(src, cmyk ? types::kDeviceCMYK : types::kDeviceGray);
    }
    return convertRGBA(*pic, format != PictureFormat::kBmp);
}

types::StreamDictionary flateDictionary(std::size_t length) {
    types::StreamDictionary d;
    d.Length = std::int64_t(length);
    d.Filter = {types::Filter(types::kFlateDecode)};
    return d;
}

}  // namespace image_detail

std::int64_t MaxImagePixels() { return image_detail::maxImagePixels.load(); }
void SetMaxImagePixels(std::int64_t n) { image_detail::maxImagePixels.store(n); }

Result<Image> File::NewImage(std::string_view data) { return newImage(data, false); }
Result<Image> File::NewImageConcurrent(std::string_view data) { return newImage(data, true); }

Result<Image> File::newImage(std::string_view data, bool lock) {
    using namespace image_detail;
    std::string_view format;
    std::int64_t width = 0, height = 0;
    bool ycbcr = false;
    PictureFormat codecFormat = PictureFormat::kUnknown;
    if (tiff::IsTIFF(data)) {
        auto cfg = tiff::DecodeConfig(data);
        if (!cfg) return std::unexpected(cfg.error());
        format = "tiff", width = cfg->width, height = cfg->height;
    } else {
        auto probe = lib::helpers::ProbePicture(data);
        if (!probe) return std::unexpected(probe.error());
        codecFormat = probe->format;
        width = probe->width, height = probe->height;
        switch (probe->format) {
            case PictureFormat::kJpeg:
                format = "jpeg", ycbcr = probe->jpegYCbCr;
                break;
            case PictureFormat::kPng:
                format = "png";
                break;
            case PictureFormat::kGif:
                format = "gif";
                break;
            case PictureFormat::kBmp:
                format = "bmp";
                break;
            case PictureFormat::kIco:
                return std::unexpected(errors::New("unsupported image type ico"));
            default:
                return std::unexpected(errors::New("image: unknown format"));
        }
    }
    // Uploads: the size is checked before any decoder allocates for it.
    if (width < 0 || height < 0 || (width > 0 && height > MaxImagePixels() / width))
        return std::unexpected(errors::New("image too large"));

    auto img = std::make_shared<types::Image>();
    img->Width = width, img->Height = height, img->BitsPerComponent = 8;
    std::shared_ptr<types::Image> mask;
    if (ycbcr) {
        img->Dictionary.Length = std::int64_t(data.size());
        img->Dictionary.Filter = {types::Filter(std::string_view("DCTDecode"))};
        img->Stream = std::make_shared<const std::string>(data);
        img->ColorSpace = types::ColorSpaceFamily(types::kDeviceRGB);
    } else {
        auto item = imageCache().Process(data, [&](std::string_view src) {
            return format == "tiff" ? convertTIFF(src) : convertCodec(src, codecFormat);
        });
        if (!item) return std::unexpected(item.error());
        img->Dictionary = flateDictionary(item->Data->size());
        img->Stream = item->Data;
        img->ColorSpace = item->ColorModel;
        if (item->Mask) {
            mask = std::make_shared<types::Image>();
            mask->Dictionary = flateDictionary(item->Mask->size());
            mask->Dictionary.DecodeParms = types::Dictionary{
                {"Colors", types::Int{1}}, {"BitsPerComponent", types::Int{8}}, {"Columns", types::Int{width}}};
            mask->Stream = item->Mask;
            mask->Width = width, mask->Height = height, mask->BitsPerComponent = 8;
            mask->ColorSpace = types::ColorSpaceFamily(types::kDeviceGray);
        }
    }
    std::unique_lock<std::mutex> guard(newImageMux, std::defer_lock);
    if (lock) guard.lock();
    if (mask) img->SMask = creator.AddObject(std::shared_ptr<const types::Record>(mask));
    types::Reference ref = creator.AddObject(std::shared_ptr<const types::Record>(img));
    return Image{ref, img};
}

}  // namespace pdfcraft::pdf
