#include "lib/helpers/internal/thumbnail_codecs.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <stb/stb_image.h>

#include "lib/helpers/internal/decodegate.h"
#include "lib/helpers/thumbnail.h"

// The functions that call setjmp hold no objects with destructors of their own: a longjmp out of a codec
// callback must not skip one. Buffers they fill live in the caller's frame.

namespace lib::helpers::internal {

// Named, not anonymous: the package is built as one unity source.
namespace thumbnail_detail {

using Bytes = std::vector<std::uint8_t>;

const std::uint8_t* bytesOf(std::string_view data) { return reinterpret_cast<const std::uint8_t*>(data.data()); }

std::uint32_t readU16(const std::uint8_t* p, bool little) {
    return little ? std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 : std::uint32_t(p[1]) | std::uint32_t(p[0]) << 8;
}

std::uint32_t readU32(const std::uint8_t* p, bool little) {
    return little ? readU16(p, true) | readU16(p + 2, true) << 16 : readU16(p + 2, false) | readU16(p, false) << 16;
}

bool startsWith(std::string_view data, std::string_view magic) { return data.substr(0, magic.size()) == magic; }

ImageFormat sniffFormat(std::string_view data) {
    using namespace std::string_view_literals;
    if (startsWith(data, "\x89PNG\r\n\x1a\n"sv)) return ImageFormat::kPng;
    if (startsWith(data, "\xff\xd8"sv)) return ImageFormat::kJpeg;
    if (startsWith(data, "GIF87a"sv) || startsWith(data, "GIF89a"sv)) return ImageFormat::kGif;
    if (startsWith(data, "BM"sv)) return ImageFormat::kBmp;
    if (startsWith(data, "II*\0"sv) || startsWith(data, "MM\0*"sv)) return ImageFormat::kTiff;
    if (startsWith(data, "\0\0\1\0"sv)) return ImageFormat::kIco;
    return ImageFormat::kUnknown;
}

// ---- PNG ----------------------------------------------------------------------------------------------

bool pngDecode(std::string_view data, ImageHeader& header, Bytes* rgba, std::string& message) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
        message = image.message;
        png_image_free(&image);
        return false;
    }
    header.width = image.width;
    header.height = image.height;
    if (rgba == nullptr) {
        png_image_free(&image);
        return true;
    }
    image.format = PNG_FORMAT_RGBA;
    rgba->resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba->data(), 0, nullptr)) {
        message = image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

void pngFail(png_structp png, png_const_charp msg) {
    auto* message = static_cast<char*>(png_get_error_ptr(png));
    std::snprintf(message, 256, "%s", msg);
    png_longjmp(png, 1);
}

void pngWarn(png_structp, png_const_charp) {}

void pngWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    try {
        out->append(reinterpret_cast<const char*>(data), length);
    } catch (const std::bad_alloc&) {
        png_error(png, "out of memory");
    }
}

void pngFlush(png_structp) {}

// Writes RGBA rows (gray rows when gray) at the best compression level; an opaque image is written
// without alpha.
bool pngEncode(const std::uint8_t* rgba, int width, int height, bool opaque, std::string* out, char* message,
               bool gray = false) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, message, pngFail, pngWarn);
    if (png == nullptr) {
        std::snprintf(message, 256, "png: cannot create writer");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(message, 256, "png: cannot create writer");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, pngWrite, pngFlush);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8,
                 gray     ? PNG_COLOR_TYPE_GRAY
                 : opaque ? PNG_COLOR_TYPE_RGB
                          : PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    if (opaque && !gray) png_set_filler(png, 0, PNG_FILLER_AFTER);
    const std::size_t stride = std::size_t(width) * (gray ? 1 : 4);
    for (int y = 0; y < height; ++y) {
        png_write_row(png, const_cast<png_bytep>(rgba + std::size_t(y) * stride));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// ---- JPEG ---------------------------------------------------------------------------------------------

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpegFail(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

void jpegQuiet(j_common_ptr) {}

void jpegSetUp(JpegError& error) {
    error.message[0] = 0;
    error.mgr.error_exit = jpegFail;
    error.mgr.output_message = jpegQuiet;
}

// Decodes to packed RGB; with rgb == nullptr only the header is read.
bool jpegDecode(std::string_view data, ImageHeader* header, Bytes* rgb, char* message) {
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.mgr);
    jpegSetUp(error);
    if (setjmp(error.jump)) {
        std::memcpy(message, error.message, JMSG_LENGTH_MAX);
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytesOf(data), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&info, TRUE);
    header->width = info.image_width;
    header->height = info.image_height;
    header->progressive = info.progressive_mode != 0;
    if (rgb == nullptr) {
        jpeg_destroy_decompress(&info);
        return true;
    }
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&info);
    const JDIMENSION width = info.output_width;
    const int components = info.output_components;
    rgb->resize(std::size_t(width) * info.output_height * 3);
    JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                               width * JDIMENSION(components), 1);
    while (info.output_scanline < info.output_height) {
        std::uint8_t* target = rgb->data() + std::size_t(info.output_scanline) * width * 3;
        jpeg_read_scanlines(&info, row, 1);
        if (components == 3) {
            std::memcpy(target, row[0], std::size_t(width) * 3);
        } else {
            // Photoshop writes CMYK inverted; that is the form found in the wild.
            for (JDIMENSION x = 0; x < width; ++x) {
                const unsigned k = row[0][x * 4 + 3];
                for (int c = 0; c < 3; ++c) target[x * 3 + c] = std::uint8_t(row[0][x * 4 + c] * k / 255);
            }
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

struct JpegMemory {
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
};

bool jpegEncode(const std::uint8_t* rgb, int width, int height, JpegMemory* memory, char* message) {
    jpeg_compress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.mgr);
    jpegSetUp(error);
    if (setjmp(error.jump)) {
        std::memcpy(message, error.message, JMSG_LENGTH_MAX);
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &memory->buffer, &memory->size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 75, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb + std::size_t(info.next_scanline) * std::size_t(width) * 3);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

// ---- GIF ----------------------------------------------------------------------------------------------
// The first frame is laid onto the logical screen and scaled as palette indices, so the colours stay
// exactly those of the input and its colour table and transparency carry over unchanged.

struct GifInput {
    std::string_view data;
    std::size_t position = 0;
};

int gifRead(GifFileType* gif, GifByteType* buffer, int length) {
    auto* input = static_cast<GifInput*>(gif->UserData);
    const std::size_t n = std::min<std::size_t>(std::size_t(length), input->data.size() - input->position);
    std::memcpy(buffer, input->data.data() + input->position, n);
    input->position += n;
    return int(n);
}

int gifWrite(GifFileType* gif, const GifByteType* buffer, int length) {
    auto* out = static_cast<std::string*>(gif->UserData);
    try {
        out->append(reinterpret_cast<const char*>(buffer), std::size_t(length));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return length;
}

struct GifImage {
    int width = 0;
    int height = 0;
    Bytes indices;
    std::vector<GifColorType> colors;
    int background = 0;
    int transparent = NO_TRANSPARENT_COLOR;
};

std::string gifMessage(int code) {
    const char* text = GifErrorString(code);
    return text != nullptr ? std::string("gif: ") + text : "gif: error " + std::to_string(code);
}

struct GifReader {
    GifFileType* gif = nullptr;
    ~GifReader() {
        int error = 0;
        if (gif != nullptr) DGifCloseFile(gif, &error);
    }
};

CodecStatus gifDecode(std::string_view data, GifImage& image) {
    GifInput input{data};
    int error = 0;
    GifReader reader{DGifOpen(&input, gifRead, &error)};
    GifFileType* gif = reader.gif;
    if (gif == nullptr) return {CodecStatus::kDecodeFailed, gifMessage(error)};
    image.width = gif->SWidth;
    image.height = gif->SHeight;
    image.background = gif->SBackGroundColor;
    for (;;) {
        GifRecordType record;
        if (DGifGetRecordType(gif, &record) != GIF_OK) return {CodecStatus::kDecodeFailed, gifMessage(gif->Error)};
        if (record == TERMINATE_RECORD_TYPE) return {CodecStatus::kDecodeFailed, "gif: no image found"};
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) != GIF_OK) {
                return {CodecStatus::kDecodeFailed, gifMessage(gif->Error)};
            }
            if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
                GraphicsControlBlock control;
                if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
                    image.transparent = control.TransparentColor;
                }
            }
            while (block != nullptr) {
                if (DGifGetExtensionNext(gif, &block) != GIF_OK) {
                    return {CodecStatus::kDecodeFailed, gifMessage(gif->Error)};
                }
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif) != GIF_OK) return {CodecStatus::kDecodeFailed, gifMessage(gif->Error)};
        const GifImageDesc& frame = gif->Image;
        if (frame.Left < 0 || frame.Top < 0 || frame.Width <= 0 || frame.Height <= 0 ||
            frame.Left + frame.Width > image.width || frame.Top + frame.Height > image.height) {
            return {CodecStatus::kDecodeFailed, "gif: frame bounds larger than image bounds"};
        }
        const ColorMapObject* map = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
        if (map == nullptr) return {CodecStatus::kDecodeFailed, "gif: no color table"};
        image.colors.assign(map->Colors, map->Colors + map->ColorCount);
        const int fill = image.transparent != NO_TRANSPARENT_COLOR ? image.transparent : image.background;
        image.indices.assign(std::size_t(image.width) * std::size_t(image.height), std::uint8_t(fill));
        Bytes line(std::size_t(frame.Width));
        auto readRow = [&](int row) {
            if (DGifGetLine(gif, line.data(), frame.Width) != GIF_OK) return false;
            std::memcpy(image.indices.data() + std::size_t(frame.Top + row) * std::size_t(image.width) +
                            std::size_t(frame.Left),
                        line.data(), line.size());
            return true;
        };
        if (frame.Interlace) {
            static constexpr int kStart[] = {0, 4, 2, 1};
            static constexpr int kStep[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass) {
                for (int row = kStart[pass]; row < frame.Height; row += kStep[pass]) {
                    if (!readRow(row)) return {CodecStatus::kDecodeFailed, gifMessage(gif->Error)};
                }
            }
        } else {
            for (int row = 0; row < frame.Height; ++row) {
                if (!readRow(row)) return {CodecStatus::kDecodeFailed, gifMessage(gif->Error)};
            }
        }
        const int count = int(image.colors.size());
        for (auto& index : image.indices) {
            if (index >= count) index = 0;
        }
        return {};
    }
}

CodecStatus gifEncode(const GifImage& image, std::string& out) {
    int error = 0;
    GifFileType* gif = EGifOpen(&out, gifWrite, &error);
    if (gif == nullptr) return {CodecStatus::kEncodeFailed, gifMessage(error)};
    auto fail = [&]() -> CodecStatus {
        CodecStatus status{CodecStatus::kEncodeFailed, gifMessage(gif->Error)};
        int ignored = 0;
        EGifCloseFile(gif, &ignored);
        return status;
    };
    // A colour table holds a power of two of entries.
    int size = 2;
    while (size < int(image.colors.size())) size *= 2;
    std::vector<GifColorType> colors(image.colors);
    colors.resize(std::size_t(size));
    ColorMapObject* map = GifMakeMapObject(size, colors.data());
    if (map == nullptr) return fail();
    EGifSetGifVersion(gif, image.transparent != NO_TRANSPARENT_COLOR);
    const int background = image.background < size ? image.background : 0;
    const bool screenOk = EGifPutScreenDesc(gif, image.width, image.height, 8, background, map) == GIF_OK;
    GifFreeMapObject(map);
    if (!screenOk) return fail();
    if (image.transparent != NO_TRANSPARENT_COLOR) {
        GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, image.transparent};
        GifByteType block[4];
        const std::size_t length = EGifGCBToExtension(&control, block);
        if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(length), block) != GIF_OK) return fail();
    }
    if (EGifPutImageDesc(gif, 0, 0, image.width, image.height, false, nullptr) != GIF_OK) return fail();
    for (int y = 0; y < image.height; ++y) {
        auto* row = const_cast<GifPixelType*>(image.indices.data() + std::size_t(y) * std::size_t(image.width));
        if (EGifPutLine(gif, row, image.width) != GIF_OK) return fail();
    }
    if (EGifCloseFile(gif, &error) != GIF_OK) return {CodecStatus::kEncodeFailed, gifMessage(error)};
    return {};
}

CodecStatus scaleGif(std::string_view data, int width, int height, std::string& out) {
    GifImage source;
    if (CodecStatus status = gifDecode(data, source); !status.ok()) return status;
    GifImage scaled = source;
    scaled.width = width;
    scaled.height = height;
    scaled.indices.assign(std::size_t(width) * std::size_t(height), 0);
    ScaleNearest(source.indices.data(), source.width, source.height, 1, scaled.indices.data(), width, height);
    out.clear();
    return gifEncode(scaled, out);
}

// ---- BMP ----------------------------------------------------------------------------------------------

void putLE(std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xff);
}

// Writes bottom-up rows: 24-bit when every pixel is opaque, else 32-bit with the alpha in the fourth byte.
std::string bmpEncode(const std::uint8_t* rgba, int width, int height) {
    bool opaque = true;
    const std::size_t count = std::size_t(width) * std::size_t(height);
    for (std::size_t i = 0; i < count && opaque; ++i) opaque = rgba[4 * i + 3] == 0xff;
    const int bytesPerPixel = opaque ? 3 : 4;
    const std::size_t row = (std::size_t(width) * std::size_t(bytesPerPixel) + 3) / 4 * 4;
    const std::size_t size = 54 + row * std::size_t(height);
    std::string out = "BM";
    out.reserve(size);
    putLE(out, std::uint32_t(size), 4);
    putLE(out, 0, 4);
    putLE(out, 54, 4);
    putLE(out, 40, 4);
    putLE(out, std::uint32_t(width), 4);
    putLE(out, std::uint32_t(height), 4);
    putLE(out, 1, 2);
    putLE(out, std::uint32_t(bytesPerPixel * 8), 2);
    putLE(out, 0, 4);
    putLE(out, std::uint32_t(row * std::size_t(height)), 4);
    putLE(out, 2835, 4);  // 72 dpi
    putLE(out, 2835, 4);
    putLE(out, 0, 4);
    putLE(out, 0, 4);
    for (int y = height - 1; y >= 0; --y) {
        const std::uint8_t* p = rgba + std::size_t(y) * std::size_t(width) * 4;
        const std::size_t start = out.size();
        for (int x = 0; x < width; ++x, p += 4) {
            out += char(p[2]);
            out += char(p[1]);
            out += char(p[0]);
            if (!opaque) out += char(p[3]);
        }
        out.append(row - (out.size() - start), '\0');
    }
    return out;
}

// ---- headers of the formats that are recognised but not written --------------------------------------

bool bmpHeader(std::string_view data, ImageHeader& header, std::string& message) {
    const auto* p = bytesOf(data);
    if (data.size() < 26) {
        message = "bmp: unexpected EOF";
        return false;
    }
    if (readU32(p + 14, true) == 12) {
        header.width = readU16(p + 18, true);
        header.height = readU16(p + 20, true);
    } else {
        header.width = std::int32_t(readU32(p + 18, true));
        header.height = std::int32_t(readU32(p + 22, true));
    }
    if (header.height < 0) header.height = -header.height;  // top-down rows
    if (header.width < 0) {
        message = "bmp: invalid format";
        return false;
    }
    return true;
}

// Whether an uncompressed bitmap's pixel rows end before the file does. stb reads missing rows as zeros,
// so a few bytes could otherwise claim, and cost the decoding of, millions of pixels.
bool bmpRowsMissing(std::string_view data) {
    const auto* p = bytesOf(data);
    if (data.size() < 30) return false;  // stb refuses it
    const bool core = readU32(p + 14, true) == 12;
    if (!core && data.size() < 34) return false;
    const std::int64_t width = core ? readU16(p + 18, true) : std::int32_t(readU32(p + 18, true));
    std::int64_t height = core ? readU16(p + 20, true) : std::int32_t(readU32(p + 22, true));
    const std::int64_t bits = readU16(p + (core ? 24 : 28), true);
    const std::uint32_t compression = core ? 0 : readU32(p + 30, true);
    if (compression != 0 && compression != 3) return false;  // run-length rows have no fixed size
    if (height < 0) height = -height;
    if (width <= 0 || height == 0 || bits == 0) return false;
    const std::int64_t row = (width * bits + 31) / 32 * 4, last = (width * bits + 7) / 8;
    const std::uint32_t offset = readU32(p + 10, true);
    if (offset > data.size()) return true;
    const auto available = std::int64_t(data.size() - offset);
    // The last row's padding may be missing.
    return height - 1 > available / row || (height - 1) * row + last > available;
}

bool tiffHeader(std::string_view data, ImageHeader& header, std::string& message) {
    const auto* p = bytesOf(data);
    const bool little = p[0] == 'I';
    message = "tiff: invalid format";
    if (data.size() < 8) return false;
    const std::size_t ifd = readU32(p + 4, little);
    if (ifd > data.size() || data.size() - ifd < 2) return false;
    const std::size_t count = readU16(p + ifd, little);
    if ((data.size() - ifd - 2) / 12 < count) return false;
    header.width = header.height = -1;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = p + ifd + 2 + i * 12;
        const std::uint32_t tag = readU16(entry, little);
        const std::uint32_t type = readU16(entry + 2, little);
        const std::int64_t value = type == 3 ? readU16(entry + 8, little) : readU32(entry + 8, little);
        if (tag == 256) header.width = value;
        if (tag == 257) header.height = value;
    }
    if (header.width < 0 || header.height < 0) {
        message = "tiff: missing image size";
        return false;
    }
    return true;
}

bool icoHeader(std::string_view data, ImageHeader& header, std::string& message) {
    const auto* p = bytesOf(data);
    const std::size_t count = data.size() >= 6 ? readU16(p + 4, true) : 0;
    if (count == 0 || (data.size() - 6) / 16 < count) {
        message = "ico: invalid format";
        return false;
    }
    // The largest of the contained pictures is the one a viewer shows.
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t width = p[6 + i * 16] == 0 ? 256 : p[6 + i * 16];
        const std::int64_t height = p[7 + i * 16] == 0 ? 256 : p[7 + i * 16];
        if (width * height > header.width * header.height) {
            header.width = width;
            header.height = height;
        }
    }
    return true;
}

// ---- raw pixels ---------------------------------------------------------------------------------------

struct PngRead {
    char message[256];
    std::jmp_buf jump;
    std::string_view data;
    std::size_t position;
};

void pngReadFail(png_structp png, png_const_charp msg) {
    auto* state = static_cast<PngRead*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "png: %s", msg);
    std::longjmp(state->jump, 1);
}

void pngReadQuiet(png_structp, png_const_charp) {}

void pngReadData(png_structp png, png_bytep out, png_size_t length) {
    auto* state = static_cast<PngRead*>(png_get_io_ptr(png));
    if (state->data.size() - state->position < length) png_error(png, "unexpected EOF");
    std::memcpy(out, state->data.data() + state->position, length);
    state->position += length;
}

// Decodes the PNG to straight 8-bit RGBA. With a width of 0 the picture is kept whole; else only the
// rows and columns nearest-neighbour sampling picks for width x height are kept (centre sampling as
// ScaleNearest, `columns` the source column of each target column), from one decoded row at a time:
// an interlaced picture's passes fill the picked pixels as they come. The rows below the last one
// picked of a picture without interlacing are not decoded. The caller's `rows`, `line` and `out`
// outlive the longjmp; nothing here has a destructor.
bool pngDecodeScaled(PngRead& state, std::int64_t maxPixels, int wantWidth, int wantHeight, const int* columns,
                     RawPicture& out, std::vector<png_bytep>& rows, Bytes& line) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, pngReadFail, pngReadQuiet);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::snprintf(state.message, sizeof state.message, "png: out of memory");
        return false;
    }
    if (setjmp(state.jump)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &state, pngReadData);
    png_read_info(png, info);
    const png_uint_32 srcWidth = png_get_image_width(png, info), srcHeight = png_get_image_height(png, info);
    if (std::int64_t(srcWidth) * std::int64_t(srcHeight) > maxPixels) png_error(png, "image too large");
    const int type = png_get_color_type(png, info);
    out.hasAlpha = (type & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const bool whole = wantWidth == 0;
    const int width = whole ? int(srcWidth) : wantWidth;
    const int height = whole ? int(srcHeight) : wantHeight;
    out.kind = RawPicture::kRGBA;
    out.width = width;
    out.height = height;
    out.pixels.assign(std::size_t(width) * std::size_t(height) * 4, '\0');
    auto* target = reinterpret_cast<std::uint8_t*>(out.pixels.data());
    if (whole) {
        rows.resize(srcHeight);
        for (png_uint_32 y = 0; y < srcHeight; ++y) rows[y] = target + std::size_t(y) * srcWidth * 4;
        png_read_image(png, rows.data());
        png_destroy_read_struct(&png, &info, nullptr);
        return true;
    }
    line.assign(std::size_t(srcWidth) * 4, 0);
    const auto sourceRow = [&](int y) {
        return png_uint_32((2 * std::int64_t(y) + 1) * srcHeight / (2 * std::int64_t(height)));
    };
    for (int pass = 0; pass < passes; ++pass) {
        int y = 0;  // the next target row
        // Every pass asks for every row; one without interlacing stops after the last row picked.
        for (png_uint_32 source = 0; source < srcHeight && (passes > 1 || y < height); ++source) {
            png_read_row(png, line.data(), nullptr);
            const bool inPass = passes == 1 || PNG_ROW_IN_INTERLACE_PASS(source, pass);
            for (; y < height && sourceRow(y) == source; ++y) {
                if (!inPass) continue;
                std::uint8_t* to = target + std::size_t(y) * std::size_t(width) * 4;
                for (int x = 0; x < width; ++x) {
                    if (passes > 1 && !PNG_COL_IN_INTERLACE_PASS(columns[x], pass)) continue;
                    std::memcpy(to + std::size_t(x) * 4, line.data() + std::size_t(columns[x]) * 4, 4);
                }
            }
        }
    }
    // Rows below the last one picked stay undecoded.
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Decodes the JPEG row by row and keeps only the rows and columns nearest-neighbour sampling picks for
// width x height (centre sampling as ScaleNearest); the rows below the last one picked are not decoded.
// `columns` holds the source column of each target column. A width of 0 keeps the picture's size.
bool jpegDecodeScaled(std::string_view data, std::int64_t maxPixels, int wantWidth, int wantHeight, const int* columns,
                      RawPicture& out, char* message, bool* adobeInverted = nullptr) {
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.mgr);
    jpegSetUp(error);
    if (setjmp(error.jump)) {
        std::memcpy(message, error.message, JMSG_LENGTH_MAX);
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytesOf(data), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&info, TRUE);
    if (std::int64_t(info.image_width) * info.image_height > maxPixels) {
        std::snprintf(message, JMSG_LENGTH_MAX, "image too large");
        jpeg_destroy_decompress(&info);
        return false;
    }
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    const bool gray = info.jpeg_color_space == JCS_GRAYSCALE;
    // Adobe writes CMYK and YCCK inverted; undo it so that the samples are ink amounts.
    const bool inverted = cmyk && info.saw_Adobe_marker;
    if (adobeInverted != nullptr) *adobeInverted = inverted;
    info.out_color_space = cmyk ? JCS_CMYK : gray ? JCS_GRAYSCALE : JCS_EXT_RGBX;
    // A progressive picture's coefficients are held whole: a thumbnail's stay within its bound.
    if (wantWidth != 0) info.mem->max_memory_to_use = long(kMaxThumbnailDecodeBytes);
    jpeg_start_decompress(&info);
    const int n = info.output_components;
    const std::int64_t srcHeight = info.output_height;
    const bool whole = wantWidth == 0;
    const int width = whole ? int(info.output_width) : wantWidth;
    const int height = whole ? int(info.output_height) : wantHeight;
    out.kind = cmyk ? RawPicture::kCMYK : gray ? RawPicture::kGray : RawPicture::kRGBA;
    out.width = width;
    out.height = height;
    out.pixels.resize(std::size_t(width) * std::size_t(height) * std::size_t(n));
    auto* target = reinterpret_cast<std::uint8_t*>(out.pixels.data());
    while (whole && info.output_scanline < info.output_height) {
        auto* direct = reinterpret_cast<JSAMPROW>(target + std::size_t(info.output_scanline) * std::size_t(width) *
                                                               std::size_t(n));
        jpeg_read_scanlines(&info, &direct, 1);
    }
    JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                               info.output_width * JDIMENSION(n), 1);
    int y = whole ? height : 0;
    while (y < height && info.output_scanline < info.output_height) {
        const std::int64_t source = info.output_scanline;
        jpeg_read_scanlines(&info, row, 1);
        for (; y < height && (2 * std::int64_t(y) + 1) * srcHeight / (2 * std::int64_t(height)) == source; ++y) {
            const std::uint8_t* from = row[0];
            if (n == 1) {
                for (int x = 0; x < width; ++x) *target++ = from[columns[x]];
            } else {
                for (int x = 0; x < width; ++x, target += 4) std::memcpy(target, from + std::size_t(columns[x]) * 4, 4);
            }
        }
    }
    if (inverted)
        for (auto& b : out.pixels) b = char(255 - std::uint8_t(b));
    if (!cmyk && !gray)
        for (std::size_t i = 3; i < out.pixels.size(); i += 4) out.pixels[i] = char(0xff);
    // Rows below the last one picked stay undecoded.
    jpeg_abort_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// Reserves what decoding the picture for a width x height thumbnail holds, or says why it cannot.
CodecStatus admit(const ImageHeader& header, int width, int height, std::optional<DecodeGate::Held>& held) {
    const std::uint64_t cost = DecodeCost(header, width, height);
    if (cost > kMaxThumbnailDecodeBytes) {
        return {CodecStatus::kTooLarge, "picture too large for a thumbnail: decoding it takes more than " +
                                            std::to_string(kMaxThumbnailDecodeBytes >> 20) + " MiB"};
    }
    held.emplace(DecodeGate::Process(), cost);
    if (!*held) return {CodecStatus::kBusy, "too many pictures being decoded at once, try again"};
    return {};
}

// DecodeScaled; for a JPEG also whether its CMYK samples were inverted.
CodecStatus decodeAdmitted(std::string_view data, std::int64_t maxPixels, int width, int height, RawPicture& out,
                           bool* adobeInverted) {
    out = {};
    ImageHeader header;
    std::string message;
    if (!ReadImageHeader(data, header, message)) return {CodecStatus::kDecodeFailed, message};
    if (MorePixelsThan(header.width, header.height, maxPixels) || header.width > INT32_MAX || header.height > INT32_MAX)
        return {CodecStatus::kDecodeFailed, "image too large"};
    if (width < 1 || height < 1) return {CodecStatus::kDecodeFailed, "image: empty target size"};
    // A bitmap whose rows are not there is damaged, whatever its decoding would hold.
    if (header.format == ImageFormat::kBmp && bmpRowsMissing(data))
        return {CodecStatus::kDecodeFailed, "bmp: unexpected EOF"};
    std::optional<DecodeGate::Held> held;
    if (CodecStatus status = admit(header, width, height, held); !status.ok()) return status;
    std::vector<int> columns(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x)
        columns[std::size_t(x)] = int((2 * std::int64_t(x) + 1) * header.width / (2 * std::int64_t(width)));
    if (header.format == ImageFormat::kJpeg) {
        char buffer[JMSG_LENGTH_MAX] = {};
        if (!jpegDecodeScaled(data, maxPixels, width, height, columns.data(), out, buffer, adobeInverted))
            return {CodecStatus::kDecodeFailed, buffer};
        return {};
    }
    if (header.format == ImageFormat::kPng) {
        PngRead state{};
        state.data = data;
        std::vector<png_bytep> rows;
        Bytes line;
        if (!pngDecodeScaled(state, maxPixels, width, height, columns.data(), out, rows, line))
            return {CodecStatus::kDecodeFailed, state.message};
        return {};
    }
    if (header.format == ImageFormat::kGif) {
        // Scaled as palette indices, then coloured: the same pixels as colouring first, from a fifth.
        GifImage gif;
        if (CodecStatus status = gifDecode(data, gif); !status.ok()) return status;
        if (gif.width < 1 || gif.height < 1) return {CodecStatus::kDecodeFailed, "image: empty picture"};
        Bytes indices(std::size_t(width) * std::size_t(height));
        ScaleNearest(gif.indices.data(), gif.width, gif.height, 1, indices.data(), width, height);
        std::vector<std::uint8_t>().swap(gif.indices);
        out.kind = RawPicture::kRGBA;
        out.width = width;
        out.height = height;
        out.hasAlpha = true;
        out.pixels.resize(indices.size() * 4);
        for (std::size_t i = 0; i < indices.size(); ++i) {
            const int index = indices[i];
            char* p = out.pixels.data() + 4 * i;
            if (index == gif.transparent) {
                p[0] = p[1] = p[2] = p[3] = 0;
            } else {
                const GifColorType& c = gif.colors[std::size_t(index)];
                p[0] = char(c.Red), p[1] = char(c.Green), p[2] = char(c.Blue), p[3] = char(0xff);
            }
        }
        return {};
    }
    RawPicture full;
    if (CodecStatus status = DecodeRaw(data, maxPixels, full); !status.ok()) return status;
    const int channels = full.kind == RawPicture::kGray ? 1 : 4;
    // The header may promise a size the decoder does not give (a height of 0 behind a width, say); the
    // scaling samples every target pixel from the decoded one, so that must hold them all.
    if (full.width < 1 || full.height < 1 ||
        full.pixels.size() < std::size_t(full.width) * std::size_t(full.height) * std::size_t(channels))
        return {CodecStatus::kDecodeFailed, "image: empty picture"};
    out.kind = full.kind;
    out.hasAlpha = full.hasAlpha;
    out.width = width;
    out.height = height;
    out.pixels.resize(std::size_t(width) * std::size_t(height) * std::size_t(channels));
    ScaleNearest(reinterpret_cast<const std::uint8_t*>(full.pixels.data()), full.width, full.height, channels,
                 reinterpret_cast<std::uint8_t*>(out.pixels.data()), width, height);
    return {};
}

}  // namespace thumbnail_detail

CodecStatus DecodeRaw(std::string_view data, std::int64_t maxPixels, RawPicture& out) {
    using namespace thumbnail_detail;
    out = {};
    ImageHeader header;
    std::string message;
    if (!ReadImageHeader(data, header, message)) return {CodecStatus::kDecodeFailed, message};
    if (MorePixelsThan(header.width, header.height, maxPixels) || header.width > INT32_MAX || header.height > INT32_MAX)
        return {CodecStatus::kDecodeFailed, "image too large"};
    switch (header.format) {
        case ImageFormat::kPng: {
            PngRead state{};
            state.data = data;
            std::vector<png_bytep> rows;
            Bytes line;
            if (!pngDecodeScaled(state, maxPixels, 0, 0, nullptr, out, rows, line))
                return {CodecStatus::kDecodeFailed, state.message};
            return {};
        }
        case ImageFormat::kJpeg: {
            char buffer[JMSG_LENGTH_MAX] = {};
            if (!jpegDecodeScaled(data, maxPixels, 0, 0, nullptr, out, buffer))
                return {CodecStatus::kDecodeFailed, buffer};
            return {};
        }
        case ImageFormat::kGif: {
            GifImage gif;
            if (CodecStatus status = gifDecode(data, gif); !status.ok()) return status;
            out.kind = RawPicture::kRGBA;
            out.width = gif.width;
            out.height = gif.height;
            out.hasAlpha = true;
            out.pixels.resize(gif.indices.size() * 4);
            for (std::size_t i = 0; i < gif.indices.size(); ++i) {
                const int index = gif.indices[i];
                char* p = out.pixels.data() + 4 * i;
                if (index == gif.transparent) {
                    p[0] = p[1] = p[2] = p[3] = 0;
                } else {
                    const GifColorType& c = gif.colors[std::size_t(index)];
                    p[0] = char(c.Red), p[1] = char(c.Green), p[2] = char(c.Blue), p[3] = char(0xff);
                }
            }
            return {};
        }
        case ImageFormat::kBmp: {
            if (bmpRowsMissing(data)) return {CodecStatus::kDecodeFailed, "bmp: unexpected EOF"};
            int w = 0, h = 0, n = 0;
            stbi_uc* pixels =
                stbi_load_from_memory(bytesOf(data), int(std::min<std::size_t>(data.size(), INT32_MAX)), &w, &h, &n, 4);
            if (pixels == nullptr) return {CodecStatus::kDecodeFailed, std::string("bmp: ") + stbi_failure_reason()};
            out.kind = RawPicture::kRGBA;
            out.width = w;
            out.height = h;
            out.pixels.assign(reinterpret_cast<const char*>(pixels), std::size_t(w) * h * 4);
            stbi_image_free(pixels);
            for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
                const unsigned a = std::uint8_t(out.pixels[i + 3]);
                for (int c = 0; c < 3; ++c) out.pixels[i + c] = char(std::uint8_t(out.pixels[i + c]) * a / 255);
            }
            return {};
        }
        default:
            return {CodecStatus::kDecodeFailed, "image: unknown format"};
    }
}

bool ReadJpegColor(std::string_view data, int& components, bool& ycbcr, std::string& message) {
    using namespace thumbnail_detail;
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.mgr);
    jpegSetUp(error);
    if (setjmp(error.jump)) {
        message = error.message;
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytesOf(data), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&info, TRUE);
    components = info.num_components;
    ycbcr = info.jpeg_color_space == JCS_YCbCr;
    jpeg_destroy_decompress(&info);
    return true;
}

void ScaleNearest(const std::uint8_t* src, int srcWidth, int srcHeight, int channels, std::uint8_t* dst, int dstWidth,
                  int dstHeight) {
    const auto stride = std::size_t(srcWidth) * std::size_t(channels);
    for (int y = 0; y < dstHeight; ++y) {
        const auto sy = std::size_t((2 * std::int64_t(y) + 1) * srcHeight / (2 * std::int64_t(dstHeight)));
        const std::uint8_t* row = src + sy * stride;
        for (int x = 0; x < dstWidth; ++x) {
            const auto sx = std::size_t((2 * std::int64_t(x) + 1) * srcWidth / (2 * std::int64_t(dstWidth)));
            std::memcpy(dst, row + sx * std::size_t(channels), std::size_t(channels));
            dst += channels;
        }
    }
}

bool ReadImageHeader(std::string_view data, ImageHeader& header, std::string& message) {
    using namespace thumbnail_detail;
    header = {};
    header.format = sniffFormat(data);
    switch (header.format) {
        case ImageFormat::kPng:
            return pngDecode(data, header, nullptr, message);
        case ImageFormat::kJpeg: {
            char buffer[JMSG_LENGTH_MAX] = {};
            if (jpegDecode(data, &header, nullptr, buffer)) return true;
            message = buffer;
            return false;
        }
        case ImageFormat::kGif:
            if (data.size() < 10) {
                message = "gif: unexpected EOF";
                return false;
            }
            header.width = readU16(bytesOf(data) + 6, true);
            header.height = readU16(bytesOf(data) + 8, true);
            return true;
        case ImageFormat::kBmp:
            return bmpHeader(data, header, message);
        case ImageFormat::kTiff:
            return tiffHeader(data, header, message);
        case ImageFormat::kIco:
            return icoHeader(data, header, message);
        case ImageFormat::kUnknown:
            break;
    }
    message = "image: unknown format";
    return false;
}

CodecStatus ScaleImage(ImageFormat format, std::string_view data, int width, int height, std::string& out) {
    using namespace thumbnail_detail;
    switch (format) {
        case ImageFormat::kPng: {
            RawPicture scaled;
            if (CodecStatus status = DecodeScaled(data, INT64_MAX, width, height, scaled); !status.ok()) return status;
            const auto* px = reinterpret_cast<const std::uint8_t*>(scaled.pixels.data());
            bool opaque = true;
            for (std::size_t i = 3; i < scaled.pixels.size() && opaque; i += 4) opaque = px[i] == 0xff;
            char buffer[256] = {};
            out.clear();
            if (!pngEncode(px, width, height, opaque, &out, buffer)) return {CodecStatus::kEncodeFailed, buffer};
            return {};
        }
        case ImageFormat::kJpeg: {
            RawPicture scaled;
            bool inverted = false;
            if (CodecStatus status = decodeAdmitted(data, INT64_MAX, width, height, scaled, &inverted); !status.ok())
                return status;
            // Packed RGB as the encoder takes it; CMYK as the samples come (Photoshop writes them inverted,
            // the form found in the wild).
            Bytes rgb(std::size_t(width) * std::size_t(height) * 3);
            const auto* px = reinterpret_cast<const std::uint8_t*>(scaled.pixels.data());
            for (std::size_t i = 0, n = std::size_t(width) * std::size_t(height); i < n; ++i) {
                if (scaled.kind == RawPicture::kGray) {
                    rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = px[i];
                } else if (scaled.kind == RawPicture::kCMYK) {
                    const auto raw = [&](int c) {
                        return unsigned(inverted ? 255 - px[4 * i + std::size_t(c)] : px[4 * i + std::size_t(c)]);
                    };
                    for (int c = 0; c < 3; ++c) rgb[3 * i + std::size_t(c)] = std::uint8_t(raw(c) * raw(3) / 255);
                } else {
                    std::memcpy(&rgb[3 * i], px + 4 * i, 3);
                }
            }
            char message[JMSG_LENGTH_MAX] = {};
            JpegMemory memory;
            const bool ok = jpegEncode(rgb.data(), width, height, &memory, message);
            if (ok) out.assign(reinterpret_cast<const char*>(memory.buffer), memory.size);
            std::free(memory.buffer);
            if (!ok) return {CodecStatus::kEncodeFailed, message};
            return {};
        }
        case ImageFormat::kGif: {
            ImageHeader header;
            std::string message;
            if (!ReadImageHeader(data, header, message)) return {CodecStatus::kDecodeFailed, message};
            std::optional<DecodeGate::Held> held;
            if (CodecStatus status = admit(header, width, height, held); !status.ok()) return status;
            return scaleGif(data, width, height, out);
        }
        case ImageFormat::kBmp: {
            RawPicture scaled;
            if (CodecStatus status = DecodeScaled(data, INT64_MAX, width, height, scaled); !status.ok()) return status;
            out = bmpEncode(reinterpret_cast<const std::uint8_t*>(scaled.pixels.data()), width, height);
            return {};
        }
        default:
            return {CodecStatus::kEncodeFailed, "unsupported image type"};
    }
}

std::uint64_t DecodeCost(const ImageHeader& header, int width, int height) {
    const auto w = std::uint64_t(std::max<std::int64_t>(header.width, 0)),
               h = std::uint64_t(std::max<std::int64_t>(header.height, 0));
    const std::uint64_t target = std::uint64_t(width) * std::uint64_t(height) * 4;
    constexpr std::uint64_t kCodec = 256 << 10;  // the codec's own state, the inflater's window
    switch (header.format) {
        case ImageFormat::kPng:
            return w * 4 * 3 + target + kCodec;  // libpng's rows, ours
        case ImageFormat::kJpeg:
            // A progressive picture's coefficients (2 bytes a sample, chroma subsampled), else the rows
            // of one block row.
            return (header.progressive ? w * h * 3 : w * 4 * 20) + target + kCodec;
        case ImageFormat::kGif:
            return w * h + target * 2 + kCodec;  // the screen's palette indices
        case ImageFormat::kBmp:
            return w * h * 8 + target + kCodec;  // the decoder's pixels and our copy
        default:
            return w * h * 4 + target + kCodec;
    }
}

}  // namespace lib::helpers::internal

namespace lib::helpers::internal {

CodecStatus DecodeScaled(std::string_view data, std::int64_t maxPixels, int width, int height, RawPicture& out) {
    return thumbnail_detail::decodeAdmitted(data, maxPixels, width, height, out, nullptr);
}

CodecStatus EncodePNG(const RawPicture& pic, std::string& out) {
    using namespace thumbnail_detail;
    const auto* px = reinterpret_cast<const std::uint8_t*>(pic.pixels.data());
    const std::size_t count = std::size_t(pic.width) * std::size_t(pic.height);
    const std::size_t channels = pic.kind == RawPicture::kGray ? 1 : 4;
    if (pic.width < 1 || pic.height < 1 || pic.pixels.size() < count * channels)
        return {CodecStatus::kEncodeFailed, "png: invalid picture"};
    Bytes rgba;
    bool opaque = true;
    if (pic.kind == RawPicture::kCMYK) {
        rgba.resize(count * 4);
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned k = 255u - px[4 * i + 3];
            for (int c = 0; c < 3; ++c)
                rgba[4 * i + std::size_t(c)] = std::uint8_t((255u - px[4 * i + std::size_t(c)]) * k / 255u);
            rgba[4 * i + 3] = 0xff;
        }
        px = rgba.data();
    } else if (pic.kind == RawPicture::kRGBA) {
        for (std::size_t i = 3; i < count * 4 && opaque; i += 4) opaque = px[i] == 0xff;
    }
    char buffer[256] = {};
    out.clear();
    if (!pngEncode(px, pic.width, pic.height, opaque, &out, buffer, pic.kind == RawPicture::kGray))
        return {CodecStatus::kEncodeFailed, buffer};
    return {};
}

}  // namespace lib::helpers::internal
