#include "pdfcraft/types/internal/fields.h"

#include "lib/utf8/utf8.h"

namespace pdfcraft::types::internal {

namespace {
constexpr std::string_view kUTF16Mark = "\xFE\xFF";
}

std::string EncodeText(std::string_view text) {
    bool ascii = true;
    for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // Bytes that are not UTF-8 came from a parsed file in its own encoding: they stay as they were.
    if (ascii || !lib::utf8::Advance(text, 0, text.size()).valid) return std::string(text);
    std::string out(kUTF16Mark);
    out.reserve(2 + 2 * text.size());
    for (std::size_t i = 0; i < text.size();) {
        const lib::utf8::Rune r = lib::utf8::Decode(text, i);
        lib::utf8::AppendUTF16BE(out, r.cp);
        i += r.size;
    }
    return out;
}

std::string DecodeText(std::string_view bytes) {
    std::string out;
    if (bytes.starts_with(kUTF16Mark) && lib::utf8::AppendFromUTF16BE(out, bytes.substr(kUTF16Mark.size()))) return out;
    return std::string(bytes);
}

void AppendStreamFrame(std::string& out, const Bytes& bytes) {
    out.append("stream\n");
    if (bytes) out.append(*bytes);
    out.append("\nendstream\n");
}

}  // namespace pdfcraft::types::internal
