#include "pdfcraft/barcodes.h"

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

#include <fmt/format.h>

#include "lib/log/errors/errors.h"
#include "pdfcraft/internal/draw.h"

namespace pdfcraft {

using internal::PageHeight;
namespace errors = lib::log::errors;

namespace {

// Code 39 patterns, bar first, "w" wide and "n" narrow; indexed by byte, empty where not in the set.
const std::array<std::string_view, 128> kCode39 = [] {
    std::array<std::string_view, 128> t{};
    const std::pair<char, std::string_view> rows[] = {
        {'0', "nnnwwnwnn"}, {'1', "wnnwnnnnw"}, {'2', "nnwwnnnnw"}, {'3', "wnwwnnnnn"}, {'4', "nnnwwnnnw"},
        {'5', "wnnwwnnnn"}, {'6', "nnwwwnnnn"}, {'7', "nnnwnnwnw"}, {'8', "wnnwnnwnn"}, {'9', "nnwwnnwnn"},
        {'A', "wnnnnwnnw"}, {'B', "nnwnnwnnw"}, {'C', "wnwnnwnnn"}, {'D', "nnnnwwnnw"}, {'E', "wnnnwwnnn"},
        {'F', "nnwnwwnnn"}, {'G', "nnnnnwwnw"}, {'H', "wnnnnwwnn"}, {'I', "nnwnnwwnn"}, {'J', "nnnnwwwnn"},
        {'K', "wnnnnnnww"}, {'L', "nnwnnnnww"}, {'M', "wnwnnnnwn"}, {'N', "nnnnwnnww"}, {'O', "wnnnwnnwn"},
        {'P', "nnwnwnnwn"}, {'Q', "nnnnnnwww"}, {'R', "wnnnnnwwn"}, {'S', "nnwnnnwwn"}, {'T', "nnnnwnwwn"},
        {'U', "wwnnnnnnw"}, {'V', "nwwnnnnnw"}, {'W', "wwwnnnnnn"}, {'X', "nwnnwnnnw"}, {'Y', "wwnnwnnnn"},
        {'Z', "nwwnwnnnn"}, {'-', "nwnnnnwnw"}, {'.', "wwnnnnwnn"}, {' ', "nwwnnnwnn"}, {'$', "nwnwnwnnn"},
        {'/', "nwnwnnnwn"}, {'+', "nwnnnwnwn"}, {'%', "nnnwnwnwn"}, {'*', "nwnnwnwnn"},
    };
    for (const auto& [c, p] : rows) t[static_cast<unsigned char>(c)] = p;
    return t;
}();

// Encodes text with zxing-cpp's writer, by default without quiet zone; its refusal becomes the error
// unchanged.
Result<ZXing::BitMatrix> Generate(ZXing::BarcodeFormat format, const std::string& text, int eccLevel = -1,
                                  int margin = 0) {
    try {
        ZXing::MultiFormatWriter w(format);
        w.setMargin(margin);
        if (eccLevel >= 0) w.setEccLevel(eccLevel);
        return w.encode(text, 0, 0);
    } catch (const std::exception& e) {
        return std::unexpected(errors::Foreign(e.what()));
    }
}

// A dark run of a scaled 1-D code, in pixels of a hundredth of a point.
struct Run {
    std::int64_t X = 0, Width = 0;
};

// Scales the single-row module pattern to floor(length) * 100 pixels, every module the same whole
// number of pixels and the code centred, and returns the dark runs.
Result<std::vector<Run>> ModuleRuns(const ZXing::BitMatrix& code, double length) {
    const int modules = code.width();
    const double floored = std::floor(length);
    const long pixels = floored > 0 ? static_cast<long>(floored) * 100 : 0;
    if (modules <= 0 || pixels < modules)
        return std::unexpected(
            errors::New(fmt::format("barcode of {} modules does not fit in {} pixels", modules, pixels)));
    const long unit = pixels / modules;
    const long offset = (pixels - unit * modules) / 2;
    std::vector<Run> runs;
    runs.reserve(static_cast<std::size_t>(modules) / 2 + 1);  // dark runs alternate with light ones
#ifdef ZX_FAST_BIT_STORAGE
    const auto* row = code.row(0).begin();  // a byte per module, read without a bounds check each
    auto isDark = [row](int i) { return row[i] != 0; };
#else
    auto isDark = [&code](int i) { return code.get(i, 0); };
#endif
    int start = -1;  // the first module of the dark run being read
    for (int i = 0; i <= modules; ++i) {
        const bool dark = i < modules && isDark(i);
        if (dark == (start >= 0)) continue;
        if (dark) {
            start = i;
        } else {
            runs.push_back({offset + start * unit, (i - start) * unit});
            start = -1;
        }
    }
    return runs;
}

double Points(double v) { return v; }
double Points(std::int64_t hundredths) { return static_cast<double>(hundredths) / 100; }

// Write a length in the content-stream number form.
char* PutLength(char* p, double v) { return types::PutNumber(p, v); }
// Whole hundredths are written from the integer: up to 2^31 points the double they stand for is
// within half a millionth of them, so the digits are the same.
char* PutLength(char* p, std::int64_t hundredths) {
    if (hundredths < 0 || hundredths >= (std::int64_t{1} << 31) * 100) return types::PutNumber(p, Points(hundredths));
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    auto whole = static_cast<std::uint32_t>(hundredths / 100);
    const auto cents = static_cast<std::uint32_t>(hundredths % 100);
    if (whole < 10) {
        *p++ = static_cast<char>('0' + whole);
    } else if (whole < 100) {
        std::memcpy(p, kPairs + 2 * whole, 2);
        p += 2;
    } else if (whole < 1000) {
        *p++ = static_cast<char>('0' + whole / 100);
        std::memcpy(p, kPairs + 2 * (whole % 100), 2);
        p += 2;
    } else {
        p = std::to_chars(p, p + 16, whole).ptr;
    }
    if (cents != 0) {
        *p = '.';
        std::memcpy(p + 1, kPairs + 2 * cents, 2);
        p += cents % 10 != 0 ? 3 : 2;
    }
    return p;
}

// Returns the room PutLength needs for a length.
std::size_t LengthRoom(double v) { return types::NumberRoom(v); }
std::size_t LengthRoom(std::int64_t hundredths) {
    return hundredths >= 0 && hundredths < (std::int64_t{1} << 31) * 100 ? 14 : types::kNumberRoom;
}

// Operands formatted once, copied in blocks of 16 bytes: the buffer is padded and the writer leaves
// room for the overshoot.
struct Piece {
    static constexpr std::size_t kBlock = 16;
    char Text[types::kNumberRoom + 2 * kBlock];  // the bytes after Size are copied but never kept
    std::size_t Size = 0;

    void Add(std::string_view s) {
        std::copy(s.begin(), s.end(), Text + Size);
        Size += s.size();
    }
    void AddNumber(double v) { Size = static_cast<std::size_t>(types::PutNumber(Text + Size, v) - Text); }
    char* Put(char* p) const {
        for (std::size_t i = 0; i < Size; i += kBlock) std::memcpy(p + i, Text + i, kBlock);
        return p + Size;
    }
};

// Writes one "re" line per bar (Bar in points or Run in hundredths), across the code or, flipped,
// along it; the operands every bar shares are formatted once.
template <typename Bars>
void PutBars(pdf::Page& page, const Bars& bars, double width, double height, bool flipped) {
    Piece head, mid, tail;
    if (flipped) {
        head.AddNumber(0);
        head.Add(" ");
        mid.Add(" ");
        mid.AddNumber(width);
        mid.Add(" ");
        tail.Add(" re\n");
    } else {
        mid.Add(" ");
        mid.AddNumber(-height);
        mid.Add(" ");
        tail.Add(" ");
        tail.AddNumber(height);
        tail.Add(" re\n");
    }
    const std::size_t fixed = head.Size + mid.Size + tail.Size + 3 * Piece::kBlock;
    std::size_t room = 0;
    for (const auto& b : bars)
        room += fixed + (flipped ? types::NumberRoom(Points(b.X) - height) : LengthRoom(b.X)) + LengthRoom(b.Width);
    page.AddLines(bars.size(), room, [&](char* p) {
        for (const auto& b : bars) {
            p = head.Put(p);
            p = flipped ? types::PutNumber(p, Points(b.X) - height) : PutLength(p, b.X);
            p = mid.Put(p);
            p = PutLength(p, b.Width);
            p = tail.Put(p);
        }
        return p - 1;  // no line feed after the last line
    });
}

// The module pattern of an EAN (its text padded with zeros to 7 or 12 digits, the generator adding
// the check digit) or Code 128 text.
Result<ZXing::BitMatrix> OneDModules(BarcodeType type, const std::string& text) {
    if (type == kBarcodeCode128) return Generate(ZXing::BarcodeFormat::Code128, text);
    std::string padded = text;
    if (padded.size() < 7) padded.insert(0, 7 - padded.size(), '0');
    else if (padded.size() > 7 && padded.size() < 12) padded.insert(0, 12 - padded.size(), '0');
    return Generate(padded.size() <= 8 ? ZXing::BarcodeFormat::EAN8 : ZXing::BarcodeFormat::EAN13, padded);
}

Result<std::vector<Bar>> ScaleModules(BarcodeType type, const std::string& text, double length) {
    auto code = OneDModules(type, text);
    if (!code) return std::unexpected(code.error());
    auto runs = ModuleRuns(*code, length);
    if (!runs) return std::unexpected(runs.error());
    std::vector<Bar> bars;
    bars.reserve(runs->size());
    for (const Run& r : *runs) bars.push_back({Points(r.X), Points(r.Width)});
    return bars;
}

void FillColor(pdf::Page& page, const Color& c) { (c ? c : Color(ColorRGBBlack)).Build(page, false); }

}  // namespace

std::vector<Bar> BarcodeElement::encodeCode39(double length) const {
    std::string text = "*" + Text + "*";
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // Bytes of characters outside the set still count, so the code may fall short of the length.
    const double wide = length / static_cast<double>(text.size()) / 5.333;
    const double narrow = wide / 3;
    std::vector<Bar> bars;
    double x = 0;
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte >= kCode39.size() || kCode39[byte].empty()) continue;
        const std::string_view pattern = kCode39[byte];
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            const double w = pattern[i] == 'n' ? narrow : wide;
            if (i % 2 == 0) bars.push_back({x, w});
            x += w;
        }
        x += narrow;
    }
    return bars;
}

Result<std::vector<Bar>> BarcodeElement::encodeEAN13(double length) const {
    return ScaleModules(kBarcodeEAN, Text, length);
}

Result<std::vector<Bar>> BarcodeElement::encodeCode128(double length) const {
    return ScaleModules(kBarcodeCode128, Text, length);
}

Result<std::vector<Bar>> BarcodeElement::encode(double length) const {
    switch (Type) {
        case kBarcodeCode39:
        case kBarcodeCode39Alt: return encodeCode39(length);
        case kBarcodeEAN: return encodeEAN13(length);
        case kBarcodeCode128: return encodeCode128(length);
        default: return std::unexpected(errors::New("unknown barcode type"));
    }
}

Result<std::string> BarcodeElement::Build(pdf::Page& page) const {
    FillColor(page, Color);
    page.GraphicsState_q();
    page.GraphicsState_cm(1, 0, 0, 1, Left.Pt(), PageHeight(page) - Top.Pt());
    const double a = Rotate * std::numbers::pi / 180;
    page.GraphicsState_cm(std::cos(a), std::sin(a), -std::sin(a), std::cos(a), 0, 0);
    internal::ApplyTransparency(page, Transparency);
    const double width = Width.Pt(), height = Height.Pt();
    const double length = Flipped ? height : width;
    // The zxing symbologies are drawn from their runs in whole hundredths, without a pass to points.
    Error failed;
    if (Type == kBarcodeEAN || Type == kBarcodeCode128) {
        auto code = OneDModules(Type, Text);
        if (!code) failed = code.error();
        else if (auto runs = ModuleRuns(*code, length)) PutBars(page, *runs, width, height, Flipped);
        else failed = runs.error();
    } else if (auto bars = encode(length)) {
        PutBars(page, *bars, width, height, Flipped);
    } else {
        failed = bars.error();
    }
    if (failed) {
        page.GraphicsState_Q();
        return std::unexpected(failed);
    }
    page.Path_f();
    page.GraphicsState_Q();
    return std::string();
}

Result<ZXing::BitMatrix> EncodeQRCode(const std::string& text, int recoveryLevel, int margin) {
    // zxing-cpp takes 0..8; each standard level covers two steps of it.
    const int level = std::clamp(recoveryLevel, 0, 3) * 2 + 2;
    return Generate(ZXing::BarcodeFormat::QRCode, text, level, margin);
}

Result<std::string> QRCodeElement::Build(pdf::Page& page) const {
    auto code = EncodeQRCode(Text, RecoveryLevel, 0);
    if (!code) return std::unexpected(code.error());
    page.GraphicsState_q();
    FillColor(page, Color);
    internal::MoveOrigin(page, Left.Pt(), PageHeight(page) - Top.Pt(), Rotate);
    internal::ApplyTransparency(page, Transparency);
    const double m = Size.Pt() / code->height();
    for (int r = 0; r < code->height(); ++r)
        for (int c = 0; c < code->width(); ++c)
            if (code->get(c, r)) page.Path_re(m * c, -(r + 1) * m, m, m);
    page.Path_f();
    page.GraphicsState_Q();
    return std::string();
}

Result<std::string> DataMatrixElement::Build(pdf::Page& page) const {
    auto code = Generate(ZXing::BarcodeFormat::DataMatrix, Text);
    if (!code) return std::unexpected(code.error());
    page.GraphicsState_q();
    build2DCode(page, Left, Top, Size, Color, *code, Rotate, Transparency);
    page.GraphicsState_Q();
    return std::string();
}

void build2DCode(pdf::Page& page, Length left, Length top, Length size, const Color& color,
                 const ZXing::BitMatrix& code, double rotation, double transparency) {
    FillColor(page, color);
    const double s = size.Pt(), x = left.Pt(), y = PageHeight(page) - top.Pt();
    if (rotation == 0) {
        page.GraphicsState_cm(1, 0, 0, 1, x, y);
    } else {
        const double a = rotation * std::numbers::pi / 180;
        page.GraphicsState_cm(std::cos(a), std::sin(a), -std::sin(a), std::cos(a), x + s / 2, y - s / 2);
        page.GraphicsState_cm(1, 0, 0, 1, -s / 2, s / 2);
    }
    internal::ApplyTransparency(page, transparency);
    const int cols = code.width(), rows = code.height();
    const double m = std::min(s / cols, s / rows);
    for (int i = 0; i < cols; ++i)
        for (int j = 0; j < rows; ++j)
            if (code.get(i, j)) page.Path_re(i * m, -(j + 1) * m, m, m);
    page.Path_f();
}

}  // namespace pdfcraft
