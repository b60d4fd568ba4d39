#include "pdfcraft/barcodes.h"

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>
#include <span>
#include <stdexcept>

#include <fmt/format.h>

#include "lib/log/errors/errors.h"
#include "lib/utf8/utf8.h"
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
// unchanged. The text is read here: zxing-cpp's own reading drops everything from the first bad
// byte on without a word, where here a bad byte is U+FFFD, which the 1-D writers refuse.
Result<ZXing::BitMatrix> Generate(ZXing::BarcodeFormat format, const std::string& text, int eccLevel = -1,
                                  int margin = 0) {
    try {
        ZXing::MultiFormatWriter w(format);
        w.setMargin(margin);
        if (eccLevel >= 0) w.setEccLevel(eccLevel);
        return w.encode(lib::utf8::ToRunes<std::wstring>(text), 0, 0);
    } catch (const std::exception& e) {
        return std::unexpected(errors::Foreign(e.what()));
    }
}

// A dark run of a 1-D code: its first module and the one after its last. Left unset when made, as
// the element's runs live in a buffer on the stack that is filled before it is read.
struct Run {
    std::int32_t First, End;
};

// A single-row module pattern scaled to floor(length) * 100 pixels, every module the same whole
// number of pixels and the code centred.
struct ScaledModules {
    const ZXing::BitMatrix* Code = nullptr;
    int Modules = 0;
    long Unit = 0, Offset = 0;

    // Return a run's start and width in pixels of a hundredth of a point.
    std::int64_t X(Run r) const { return Offset + std::int64_t{r.First} * Unit; }
    std::int64_t Width(Run r) const { return std::int64_t{r.End - r.First} * Unit; }
    // Returns the width of the whole code in pixels, from the start of the length.
    std::int64_t End() const { return Offset + std::int64_t{Modules} * Unit; }

    // Returns the room Runs needs: dark runs alternate with light ones.
    std::size_t MaxRuns() const { return static_cast<std::size_t>(Modules) / 2 + 2; }
    // Puts the dark runs, in order, at out (room for MaxRuns); returns their count. The modules are
    // taken 64 at a time as bits, so the work goes with the number of edges, not of modules.
    std::size_t Runs(Run* out) const {
        std::size_t starts = 0, ends = 0;
        std::uint64_t before = 0;  // 1 when the module before the word is dark
        for (int base = 0; base < Modules; base += 64) {
            const int count = std::min(64, Modules - base);
            const std::uint64_t dark = DarkBits(base, count);
            const std::uint64_t previous = dark << 1 | before;
            std::uint64_t rising = dark & ~previous;
            std::uint64_t falling = ~dark & previous;
            if (count < 64) falling &= (std::uint64_t{1} << count) - 1;
            for (; rising != 0; rising &= rising - 1) out[starts++].First = base + std::countr_zero(rising);
            for (; falling != 0; falling &= falling - 1) out[ends++].End = base + std::countr_zero(falling);
            before = dark >> (count - 1) & 1;
        }
        if (before != 0) out[ends].End = Modules;
        return starts;
    }

private:
    // Returns modules base to base + count - 1 (count <= 64) as bits, dark ones set, the first lowest.
    std::uint64_t DarkBits(int base, int count) const {
#ifdef ZX_FAST_BIT_STORAGE
        // A byte per module, 0 or 0xff: eight at a time, their top bits gathered by one multiplication
        // (the first byte read is the lowest).
        static_assert(std::endian::native == std::endian::little);
        const std::uint8_t* row = Code->row(0).begin() + base;
        std::uint64_t bits = 0;
        for (int k = 0; k < count; k += 8) {
            std::uint64_t word = 0;
            if (count - k >= 8)
                std::memcpy(&word, row + k, 8);
            else
                std::memcpy(&word, row + k, static_cast<std::size_t>(count - k));
            bits |= ((word & 0x8080808080808080) * 0x0002040810204081 >> 56) << k;
        }
        return bits;
#else
        std::uint64_t bits = 0;
        for (int k = 0; k < count; ++k) bits |= std::uint64_t{Code->get(base + k, 0)} << k;
        return bits;
#endif
    }
};

// Returns the scaling of code over length points, or the error when it has more modules than pixels.
Result<ScaledModules> ScaleToPixels(const ZXing::BitMatrix& code, double length) {
    const int modules = code.width();
    const double floored = std::floor(length);
    const long pixels = floored > 0 ? static_cast<long>(floored) * 100 : 0;
    if (modules <= 0 || pixels < modules)
        return std::unexpected(
            errors::New(fmt::format("barcode of {} modules does not fit in {} pixels", modules, pixels)));
    const long unit = pixels / modules;
    return ScaledModules{&code, modules, unit, (pixels - unit * modules) / 2};
}

double Points(double v) { return v; }
double Points(std::int64_t hundredths) { return static_cast<double>(hundredths) / 100; }

// Write a length in the content-stream number form.
char* PutLength(char* p, double v) { return types::PutNumber(p, v); }
// A number's text, left-aligned in four bytes, and its length: written with one copy of four bytes.
struct ShortText {
    char Text[4];
    std::uint8_t Size;
};

// The whole numbers 0 to 999.
constexpr auto kWholeTexts = [] {
    std::array<ShortText, 1000> t{};
    for (std::size_t i = 0; i < t.size(); ++i) {
        std::size_t n = 0;
        if (i >= 100) t[i].Text[n++] = static_cast<char>('0' + i / 100);
        if (i >= 10) t[i].Text[n++] = static_cast<char>('0' + i / 10 % 10);
        t[i].Text[n++] = static_cast<char>('0' + i % 10);
        t[i].Size = static_cast<std::uint8_t>(n);
    }
    return t;
}();

// The decimals of 0 to 99 hundredths: nothing, ".d" or ".dd".
constexpr auto kCentTexts = [] {
    std::array<ShortText, 100> t{};
    for (std::size_t i = 1; i < t.size(); ++i) {
        t[i].Text[0] = '.';
        t[i].Text[1] = static_cast<char>('0' + i / 10);
        t[i].Text[2] = static_cast<char>('0' + i % 10);
        t[i].Size = i % 10 != 0 ? 3 : 2;
    }
    return t;
}();

// Lengths below this many hundredths (1000 points) are written from the two tables alone.
constexpr std::int64_t kShortLength = 100000;

// Writes a length of 0 <= hundredths < kShortLength without a branch on its digits; up to four bytes
// past the end are overwritten, which the callers' room allows for.
inline char* PutShortLength(char* p, std::uint32_t hundredths) {
    const std::uint32_t whole = hundredths / 100, cents = hundredths % 100;
    std::memcpy(p, kWholeTexts[whole].Text, 4);
    p += kWholeTexts[whole].Size;
    std::memcpy(p, kCentTexts[cents].Text, 4);
    return p + kCentTexts[cents].Size;
}

// Whole hundredths are written from the integer: up to 2^31 points the double they stand for is
// within half a millionth of them, so the digits are the same. The same overwriting as above.
inline char* PutLength(char* p, std::int64_t hundredths) {
    if (hundredths >= 0 && hundredths < kShortLength) return PutShortLength(p, static_cast<std::uint32_t>(hundredths));
    if (hundredths < 0 || hundredths >= (std::int64_t{1} << 31) * 100) return types::PutNumber(p, Points(hundredths));
    p = std::to_chars(p, p + 16, static_cast<std::uint32_t>(hundredths / 100)).ptr;
    std::memcpy(p, kCentTexts[hundredths % 100].Text, 4);
    return p + kCentTexts[hundredths % 100].Size;
}

// Returns the room PutLength needs for a length.
std::size_t LengthRoom(double v) { return types::NumberRoom(v); }
std::size_t LengthRoom(std::int64_t hundredths) {
    if (hundredths < 0 || hundredths >= (std::int64_t{1} << 31) * 100) return types::kNumberRoom;
    std::size_t digits = 1;  // of the whole points, then the point and two decimals
    for (std::int64_t whole = hundredths / 100; whole >= 10; whole /= 10) ++digits;
    return digits + 3;
}

// Operands formatted once, copied in blocks of 16 bytes, two at least: the buffer is padded and the
// writer leaves room for the overshoot.
struct Piece {
    static constexpr std::size_t kBlock = 16;
    static constexpr std::size_t kOvershoot = 2 * kBlock;
    // Two operands with their blanks and an operator; the bytes after Size are copied but never kept.
    char Text[2 * types::kNumberRoom + 4 * kBlock];
    std::size_t Size = 0;

    void Add(std::string_view s) {
        std::copy(s.begin(), s.end(), Text + Size);
        Size += s.size();
    }
    void AddNumber(double v) { Size = static_cast<std::size_t>(types::PutNumber(Text + Size, v) - Text); }
    char* Put(char* p) const {
        const std::size_t size = Size;  // read once: the bytes written could alias it
        std::memcpy(p, Text, 2 * kBlock);
        for (std::size_t i = 2 * kBlock; i < size; i += kBlock) std::memcpy(p + i, Text + i, kBlock);
        return p + size;
    }
};

// The "re" lines of bars (in points, or runs in whole hundredths), one per bar, across the code or,
// flipped, along it; the operands every bar shares are formatted once, and so are the lines' ends
// for runs one to four modules wide.
class BarLines {
public:
    BarLines(double width, double height, bool flipped) : height_(height), flipped_(flipped) {
        if (flipped) {
            head_.AddNumber(0);
            head_.Add(" ");
            mid_.Add(" ");
            mid_.AddNumber(width);
            mid_.Add(" ");
            tail_.Add(" re\n");
        } else {
            mid_.Add(" ");
            mid_.AddNumber(-height);
            mid_.Add(" ");
            tail_.Add(" ");
            tail_.AddNumber(height);
            tail_.Add(" re\n");
        }
    }

    // Returns the room the lines of bars need.
    std::size_t Room(std::span<const Bar> bars) const {
        std::size_t room = Piece::kOvershoot;  // the last blocks or length written may reach past the end
        for (const Bar& b : bars) room += Fixed() + XRoom(b.X) + LengthRoom(b.Width);
        return room;
    }
    // The same for runs of the scaled code.
    std::size_t Room(std::span<const Run> runs, const ScaledModules& code) const {
        return Piece::kOvershoot + runs.size() * (Fixed() + XRoom(code.End()) + LengthRoom(code.End()));
    }
    // Writes the lines of bars in room bytes.
    void Put(pdf::Page& page, std::span<const Bar> bars, std::size_t room) const {
        page.AddLines(bars.size(), room, [&](char* p) {
            for (const Bar& b : bars) p = PutEnd(PutStart(p, b.X), b.Width);
            return p - 1;  // no line feed after the last line
        });
    }
    void Put(pdf::Page& page, std::span<const Run> runs, const ScaledModules& code, std::size_t room) {
        std::array<Piece, 4> ends;  // the ends of lines of runs one to four modules wide
        for (std::size_t k = 0; k < ends.size(); ++k) {
            const std::int64_t w = code.Unit * static_cast<std::int64_t>(k + 1);
            ends[k].Size = static_cast<std::size_t>(PutEnd(ends[k].Text, w) - ends[k].Text);
        }
        auto putEnd = [&](char* p, Run r) {
            const auto modules = static_cast<std::uint32_t>(r.End - r.First) - 1;
            return modules < ends.size() ? ends[modules].Put(p) : PutEnd(p, code.Width(r));
        };
        page.AddLines(runs.size(), room, [&](char* p) {
            // Unflipped lines start with the run's start: for codes within 1000 points, without a
            // branch on the direction or the size.
            if (!flipped_ && code.End() < kShortLength)
                for (const Run r : runs) p = putEnd(PutShortLength(p, static_cast<std::uint32_t>(code.X(r))), r);
            else
                for (const Run r : runs) p = putEnd(PutStart(p, code.X(r)), r);
            return p - 1;  // no line feed after the last line
        });
    }

private:
    // The line up to the bar's width, and from it to the line feed.
    template <typename X>
    char* PutStart(char* p, X x) const {
        p = head_.Put(p);
        return flipped_ ? types::PutNumber(p, Points(x) - height_) : PutLength(p, x);
    }
    template <typename W>
    char* PutEnd(char* p, W w) const {
        p = mid_.Put(p);
        p = PutLength(p, w);
        return tail_.Put(p);
    }
    std::size_t Fixed() const { return head_.Size + mid_.Size + tail_.Size; }
    // Room for the first operand of a bar starting at x, or for any start up to x >= 0.
    template <typename X>
    std::size_t XRoom(X x) const {
        return flipped_ ? types::NumberRoom(Points(x) + std::fabs(height_)) : LengthRoom(x);
    }

    Piece head_, mid_, tail_;
    double height_;
    bool flipped_;
};

// The module pattern of an EAN (its text padded with zeros to 7 or 12 digits, the generator adding
// the check digit) or Code 128 text.
Result<ZXing::BitMatrix> OneDModules(BarcodeType type, const std::string& text) {
    if (type == kBarcodeCode128) return Generate(ZXing::BarcodeFormat::Code128, text);
    std::string padded = text;
    if (padded.size() < 7)
        padded.insert(0, 7 - padded.size(), '0');
    else if (padded.size() > 7 && padded.size() < 12)
        padded.insert(0, 12 - padded.size(), '0');
    return Generate(padded.size() <= 8 ? ZXing::BarcodeFormat::EAN8 : ZXing::BarcodeFormat::EAN13, padded);
}

Result<std::vector<Bar>> ScaleModules(BarcodeType type, const std::string& text, double length) {
    auto code = OneDModules(type, text);
    if (!code) return std::unexpected(code.error());
    auto scaled = ScaleToPixels(*code, length);
    if (!scaled) return std::unexpected(scaled.error());
    std::vector<Run> runs(scaled->MaxRuns());
    runs.resize(scaled->Runs(runs.data()));
    std::vector<Bar> bars;
    bars.reserve(runs.size());
    for (const Run r : runs) bars.push_back({Points(scaled->X(r)), Points(scaled->Width(r))});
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
        case kBarcodeCode39Alt:
            return encodeCode39(length);
        case kBarcodeEAN:
            return encodeEAN13(length);
        case kBarcodeCode128:
            return encodeCode128(length);
        default:
            return std::unexpected(errors::New("unknown barcode type"));
    }
}

// Room for the lines before and after the bars: colour, q, two cm, gs, f and Q.
constexpr std::size_t kFrameRoom = 16 * 24 + 64;
// Runs held on the stack; longer codes take a heap block.
constexpr std::size_t kStackRuns = 256;

Result<std::string> BarcodeElement::Build(pdf::Page& page) const {
    const double width = Width.Pt(), height = Height.Pt();
    const double length = Flipped ? height : width;
    // The bars are found before anything is drawn, so that the page makes room for all lines once;
    // the zxing symbologies are drawn from their runs in whole hundredths, without a pass to points.
    BarLines lines(width, height, Flipped);
    std::optional<ZXing::BitMatrix> code;
    std::array<Run, kStackRuns> stackRuns;
    std::vector<Run> heapRuns;
    std::span<const Run> runs;
    ScaledModules scaled;
    std::vector<Bar> bars;
    std::size_t room = 0;
    Error failed;
    if (Type == kBarcodeEAN || Type == kBarcodeCode128) {
        if (auto c = OneDModules(Type, Text); !c) {
            failed = c.error();
        } else if (auto s = ScaleToPixels(*(code = std::move(*c)), length); !s) {
            failed = s.error();
        } else {
            Run* out = stackRuns.data();
            if (s->MaxRuns() > stackRuns.size()) {
                heapRuns.resize(s->MaxRuns());
                out = heapRuns.data();
            }
            scaled = *s;
            runs = {out, s->Runs(out)};
            room = lines.Room(runs, scaled);
        }
    } else if (auto b = encode(length)) {
        bars = std::move(*b);
        room = lines.Room(bars);
    } else {
        failed = b.error();
    }
    if (!failed) page.Reserve(kFrameRoom + room);

    FillColor(page, Color);
    page.GraphicsState_q();
    page.GraphicsState_cm(1, 0, 0, 1, Left.Pt(), PageHeight(page) - Top.Pt());
    const double a = Rotate * std::numbers::pi / 180;
    page.GraphicsState_cm(std::cos(a), std::sin(a), -std::sin(a), std::cos(a), 0, 0);
    internal::ApplyTransparency(page, Transparency);
    if (failed) {
        page.GraphicsState_Q();
        return std::unexpected(failed);
    }
    if (code)
        lines.Put(page, runs, scaled, room);
    else
        lines.Put(page, bars, room);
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
