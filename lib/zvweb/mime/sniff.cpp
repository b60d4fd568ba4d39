// Content sniffing after the WHATWG MIME-sniffing tables: the first 512 bytes decide.
#include <array>
#include <cctype>

#include <cstdint>
#include <string>

#include "lib/zvweb/mime/mime.h"

namespace lib::zvweb::mime {

namespace sniff_detail {

constexpr std::size_t kSniffLen = 512;

bool isWS(unsigned char c) { return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' '; }

// A byte pattern under a mask, optionally after leading white space.
struct Masked {
    std::string_view mask, pattern, type;
    bool skipWS = false;
};

bool matchMasked(std::string_view data, const Masked& m) {
    if (m.skipWS) {
        while (!data.empty() && isWS(static_cast<unsigned char>(data.front()))) data.remove_prefix(1);
    }
    if (data.size() < m.pattern.size()) return false;
    for (std::size_t i = 0; i < m.pattern.size(); ++i) {
        if ((static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(m.mask[i])) !=
            static_cast<unsigned char>(m.pattern[i])) {
            return false;
        }
    }
    return true;
}

// An HTML tag: white space first, the tag compared without case, then a space or ">".
bool matchHTML(std::string_view data, std::string_view tag) {
    while (!data.empty() && isWS(static_cast<unsigned char>(data.front()))) data.remove_prefix(1);
    if (data.size() < tag.size() + 1) return false;
    for (std::size_t i = 0; i < tag.size(); ++i) {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(data[i])));
        if (c != tag[i]) return false;
    }
    const char end = data[tag.size()];
    return end == ' ' || end == '>';
}

using namespace std::string_view_literals;

constexpr std::array kHTMLTags = {"<!DOCTYPE HTML"sv,
                                  "<HTML"sv,
                                  "<HEAD"sv,
                                  "<SCRIPT"sv,
                                  "<IFRAME"sv,
                                  "<H1"sv,
                                  "<DIV"sv,
                                  "<FONT"sv,
                                  "<TABLE"sv,
                                  "<A"sv,
                                  "<STYLE"sv,
                                  "<TITLE"sv,
                                  "<B"sv,
                                  "<BODY"sv,
                                  "<BR"sv,
                                  "<P"sv,
                                  "<!--"sv};

const std::array kMasked = {
    Masked{"\xFF\xFF\xFF\xFF\xFF"sv, "<?xml"sv, "text/xml; charset=utf-8"sv, true},
    Masked{"\xFF\xFF\xFF\xFF\xFF"sv, "%PDF-"sv, "application/pdf"sv},
    Masked{"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "%!PS-Adobe-"sv, "application/postscript"sv},
    Masked{"\xFF\xFF\x00\x00"sv, "\xFE\xFF\x00\x00"sv, "text/plain; charset=utf-16be"sv},
    Masked{"\xFF\xFF\x00\x00"sv, "\xFF\xFE\x00\x00"sv, "text/plain; charset=utf-16le"sv},
    Masked{"\xFF\xFF\xFF\x00"sv, "\xEF\xBB\xBF\x00"sv, "text/plain; charset=utf-8"sv},
    Masked{"\xFF\xFF\xFF\xFF"sv, "\x00\x00\x01\x00"sv, "image/x-icon"sv},
    Masked{"\xFF\xFF\xFF\xFF"sv, "\x00\x00\x02\x00"sv, "image/x-icon"sv},
    Masked{"\xFF\xFF"sv, "BM"sv, "image/bmp"sv},
    Masked{"\xFF\xFF\xFF\xFF\xFF\xFF"sv, "GIF87a"sv, "image/gif"sv},
    Masked{"\xFF\xFF\xFF\xFF\xFF\xFF"sv, "GIF89a"sv, "image/gif"sv},
    Masked{"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00WEBPVP"sv,
           "image/webp"sv},
    Masked{"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "\x89PNG\x0D\x0A\x1A\x0A"sv, "image/png"sv},
    Masked{"\xFF\xFF\xFF"sv, "\xFF\xD8\xFF"sv, "image/jpeg"sv},
    Masked{"\xFF\xFF\xFF\xFF"sv, "\x1A\x45\xDF\xA3"sv, "video/webm"sv},
    Masked{"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
           "FORM\x00\x00\x00\x00"
           "AIFF"sv,
           "audio/aiff"sv},
    Masked{"\xFF\xFF\xFF"sv, "ID3"sv, "audio/mpeg"sv},
    Masked{"\xFF\xFF\xFF\xFF\xFF"sv, "OggS\x00"sv, "application/ogg"sv},
    Masked{"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "MThd\x00\x00\x00\x06"sv, "audio/midi"sv},
    Masked{"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
           "RIFF\x00\x00\x00\x00"
           "AVI "sv,
           "video/avi"sv},
    Masked{"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00WAVE"sv, "audio/wave"sv},
    Masked{"\xFF\xFF\xFF\xFF"sv, "wOFF"sv, "font/woff"sv},
    Masked{"\xFF\xFF\xFF\xFF"sv, "wOF2"sv, "font/woff2"sv},
    Masked{"\xFF\xFF\xFF\xFF"sv, "\x00\x01\x00\x00"sv, "font/ttf"sv},
    Masked{"\xFF\xFF\xFF\xFF"sv, "OTTO"sv, "font/otf"sv},
    Masked{"\xFF\xFF\xFF"sv, "\x1F\x8B\x08"sv, "application/x-gzip"sv},
    Masked{"\xFF\xFF\xFF\xFF"sv, "PK\x03\x04"sv, "application/zip"sv},
    Masked{"\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"sv},
    Masked{"\xFF\xFF\xFF\xFF"sv,
           "\x00"
           "asm"sv,
           "application/wasm"sv},
};

// An ISO base media file ("ftyp" box) of an MP4 brand.
bool isMP4(std::string_view data) {
    if (data.size() < 12) return false;
    const std::uint32_t boxSize = (std::uint32_t(static_cast<unsigned char>(data[0])) << 24) |
                                  (std::uint32_t(static_cast<unsigned char>(data[1])) << 16) |
                                  (std::uint32_t(static_cast<unsigned char>(data[2])) << 8) |
                                  std::uint32_t(static_cast<unsigned char>(data[3]));
    if (boxSize % 4 != 0 || data.size() < boxSize || data.substr(4, 4) != "ftyp") return false;
    for (std::size_t st = 8; st + 3 <= boxSize; st += 4) {
        if (st == 12) continue;  // the minor version
        if (data.substr(st, 3) == "mp4") return true;
    }
    return false;
}

bool isBinary(unsigned char c) {
    return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

}  // namespace sniff_detail

std::string DetectContentType(std::string_view data) {
    using namespace sniff_detail;
    if (data.size() > kSniffLen) data = data.substr(0, kSniffLen);
    for (const auto tag : kHTMLTags) {
        if (matchHTML(data, tag)) return "text/html; charset=utf-8";
    }
    for (const auto& m : kMasked) {
        if (matchMasked(data, m)) return std::string(m.type);
    }
    if (isMP4(data)) return "video/mp4";
    for (const char c : data) {
        if (isBinary(static_cast<unsigned char>(c))) return "application/octet-stream";
    }
    return "text/plain; charset=utf-8";
}

}  // namespace lib::zvweb::mime
