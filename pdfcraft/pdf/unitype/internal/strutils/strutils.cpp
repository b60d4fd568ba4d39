#include "pdfcraft/pdf/unitype/internal/strutils/strutils.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <array>
#include <string_view>

#include "lib/utf8/utf8.h"

namespace pdfcraft::pdf::unitype::internal::strutils {

namespace {

bool IsHigh(char32_t u) { return u >= 0xD800 && u < 0xDC00; }
bool IsLow(char32_t u) { return u >= 0xDC00 && u < 0xE000; }

// The 256 characters of Mac OS Roman, taken once from ICU's "macintosh" table.
const std::array<char32_t, 256>& MacRomanTable() {
    static const std::array<char32_t, 256> table = [] {
        std::array<char32_t, 256> t{};
        UErrorCode status = U_ZERO_ERROR;
        UConverter* conv = ucnv_open("macintosh", &status);
        for (int i = 0; i < 256; ++i) {
            t[i] = i < 0x80 ? char32_t(i) : kReplacement;
            if (U_FAILURE(status) || conv == nullptr) continue;
            const char byte = static_cast<char>(i);
            const char* src = &byte;
            UErrorCode st = U_ZERO_ERROR;
            ucnv_resetToUnicode(conv);
            const UChar32 c = ucnv_getNextUChar(conv, &src, &byte + 1, &st);
            if (U_SUCCESS(st)) t[i] = char32_t(c);
        }
        if (conv != nullptr) ucnv_close(conv);
        return t;
    }();
    return table;
}

const char* IcuName(Charset cs) {
    switch (cs) {
        case Charset::ShiftJIS:
            return "Shift_JIS";
        case Charset::GBK:
            return "GBK";
        case Charset::Big5:
            return "Big5";
        default:
            return nullptr;
    }
}

}  // namespace

std::vector<char32_t> UTF16ToRunes(std::span<const std::uint8_t> b) {
    std::vector<char32_t> out;
    if (b.size() == 1) {
        out.push_back(b[0]);
        return out;
    }
    const std::size_t units = (b.size() + 1) / 2;
    out.reserve(units);
    const auto unit = [&](std::size_t k) -> char32_t {
        const char32_t hi = b[2 * k];
        const char32_t lo = 2 * k + 1 < b.size() ? b[2 * k + 1] : 0;
        return hi << 8 | lo;
    };
    for (std::size_t k = 0; k < units; ++k) {
        const char32_t u = unit(k);
        if (IsHigh(u) && k + 1 < units && IsLow(unit(k + 1))) {
            out.push_back(0x10000 + ((u - 0xD800) << 10) + (unit(k + 1) - 0xDC00));
            ++k;
        } else if (IsHigh(u) || IsLow(u)) {
            out.push_back(kReplacement);
        } else {
            out.push_back(u);
        }
    }
    return out;
}

char32_t MacRomanRune(std::uint8_t b) { return MacRomanTable()[b]; }

struct Decoder::Converter {
    UConverter* conv = nullptr;
    ~Converter() {
        if (conv != nullptr) ucnv_close(conv);
    }
};

Decoder::Decoder(Charset cs) : cs_(cs) {
    if (const char* name = IcuName(cs)) {
        conv_ = std::make_unique<Converter>();
        UErrorCode status = U_ZERO_ERROR;
        conv_->conv = ucnv_open(name, &status);
        if (U_FAILURE(status)) {
            if (conv_->conv != nullptr) ucnv_close(conv_->conv);
            conv_->conv = nullptr;
            return;
        }
        // An invalid or unmapped code stops the conversion, so it gives U+FFFD, never a substitute.
        ucnv_setToUCallBack(conv_->conv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    } else if (cs == Charset::MacRoman) {
        MacRomanTable();
    }
}

Decoder::~Decoder() = default;
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;

char32_t Decoder::DecodeRune(std::span<const std::uint8_t> b) {
    if (b.empty()) return kReplacement;
    switch (cs_) {
        case Charset::UTF16BE: {
            if (b.size() < 2) return kReplacement;  // half a unit
            const char32_t u = char32_t(b[0]) << 8 | b[1];
            if (IsHigh(u) && b.size() >= 4) {
                const char32_t v = char32_t(b[2]) << 8 | b[3];
                if (IsLow(v)) return 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00);
            }
            return IsHigh(u) || IsLow(u) ? kReplacement : u;
        }
        case Charset::UTF32BE: {
            if (b.size() < 4) return kReplacement;
            const char32_t c = char32_t(b[0]) << 24 | char32_t(b[1]) << 16 | char32_t(b[2]) << 8 | b[3];
            if (c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return kReplacement;
            return c;
        }
        case Charset::MacRoman:
            return MacRomanTable()[b[0]];
        case Charset::UTF8: {
            const std::string_view s(reinterpret_cast<const char*>(b.data()), b.size());
            return lib::utf8::Decode(s, 0).cp;
        }
        default:
            break;
    }
    if (conv_ == nullptr || conv_->conv == nullptr) return kReplacement;
    ucnv_resetToUnicode(conv_->conv);
    const char* src = reinterpret_cast<const char*>(b.data());
    UErrorCode status = U_ZERO_ERROR;
    const UChar32 c = ucnv_getNextUChar(conv_->conv, &src, src + b.size(), &status);
    if (U_FAILURE(status) || c < 0) return kReplacement;
    return char32_t(c);
}

}  // namespace pdfcraft::pdf::unitype::internal::strutils
