#include "pdfcraft/barcodes.h"

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <algorithm>
#include <array>
#include <cmath>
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

// Scales the single-row module pattern to floor(length) * 100 pixels, every module the same whole
// number of pixels and the code centred, and returns the dark runs in points.
Result<std::vector<Bar>> ScaleModules(const ZXing::BitMatrix& code, double length) {
    const int modules = code.width();
    const double floored = std::floor(length);
    const long pixels = floored > 0 ? static_cast<long>(floored) * 100 : 0;
    if (modules <= 0 || pixels < modules)
        return std::unexpected(
            errors::New(fmt::format("barcode of {} modules does not fit in {} pixels", modules, pixels)));
    const long unit = pixels / modules;
    const long offset = (pixels - unit * modules) / 2;
    std::vector<Bar> bars;
    bars.reserve(static_cast<std::size_t>(modules) / 2 + 1);  // dark runs alternate with light ones
    for (int i = 0; i < modules;) {
        if (!code.get(i, 0)) {
            ++i;
            continue;
        }
        int j = i;
        while (j < modules && code.get(j, 0)) ++j;
        bars.push_back({static_cast<double>(offset + i * unit) / 100, static_cast<double>((j - i) * unit) / 100});
        i = j;
    }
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
    std::string text = Text;
    if (text.size() < 7) text.insert(0, 7 - text.size(), '0');
    else if (text.size() > 7 && text.size() < 12) text.insert(0, 12 - text.size(), '0');
    const auto format = text.size() <= 8 ? ZXing::BarcodeFormat::EAN8 : ZXing::BarcodeFormat::EAN13;
    auto code = Generate(format, text);
    if (!code) return std::unexpected(code.error());
    return ScaleModules(*code, length);
}

Result<std::vector<Bar>> BarcodeElement::encodeCode128(double length) const {
    auto code = Generate(ZXing::BarcodeFormat::Code128, Text);
    if (!code) return std::unexpected(code.error());
    return ScaleModules(*code, length);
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
    auto bars = encode(Flipped ? height : width);
    if (!bars) {
        page.GraphicsState_Q();
        return std::unexpected(bars.error());
    }
    for (const Bar& b : *bars) {
        if (Flipped) page.Path_re(0, b.X - height, width, b.Width);
        else page.Path_re(b.X, -height, b.Width, height);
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
