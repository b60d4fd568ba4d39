#include "lib/helpers/xmlwriter.h"

#include <array>
#include <cstring>

#include "lib/utf8/utf8.h"

namespace lib::helpers {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool xmlCharAllowed(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

bool nameStartChar(char32_t c) {
    return (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool nameChar(char32_t c) {
    return nameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Bytes that need a look: controls, the five escaped characters and every byte outside ASCII.
constexpr auto kAttention = [] {
    std::array<bool, 256> t{};
    for (int b = 0; b < 256; ++b) {
        t[b] = b < 0x20 || b >= 0x80 || b == '"' || b == '\'' || b == '&' || b == '<' || b == '>';
    }
    return t;
}();

}  // namespace

void AppendXMLEscaped(std::string& out, std::string_view s) {
    std::size_t from = 0;  // start of the run not yet copied
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (!kAttention[b]) {
            ++i;
            continue;
        }
        std::string_view rep;
        std::size_t width = 1;
        if (b < 0x80) {
            // clang-format off
            switch (b) {
                case '"': rep = "&#34;"; break;
                case '\'': rep = "&#39;"; break;
                case '&': rep = "&amp;"; break;
                case '<': rep = "&lt;"; break;
                case '>': rep = "&gt;"; break;
                case '\t': rep = "&#x9;"; break;
                case '\n': rep = "&#xA;"; break;
                case '\r': rep = "&#xD;"; break;
                default: rep = kReplacement;  // a control character XML cannot hold
            }
            // clang-format on
        } else {
            char32_t cp = 0;
            width = lib::utf8::ValidLength(s, i, &cp);
            if (width != 0 && xmlCharAllowed(cp)) {
                i += width;
                continue;
            }
            if (width == 0) width = 1;
            rep = kReplacement;
        }
        out.append(s.substr(from, i - from)).append(rep);
        i += width;
        from = i;
    }
    out.append(s.substr(from));
}

std::string xmlElementName(std::string_view text) {
    if (text.empty()) return "_";
    std::string out;
    out.reserve(text.size() + 1);
    bool first = true;
    for (std::size_t i = 0; i < text.size();) {
        const lib::utf8::Rune r = lib::utf8::Decode(text, i);
        const bool start = r.valid && r.cp != ':' && nameStartChar(r.cp);
        const bool inner = r.valid && r.cp != ':' && nameChar(r.cp);
        if (first && !start && inner) out.push_back('_');  // a digit, "-", "." or a mark cannot begin a name
        if (inner) {
            out.append(text.substr(i, r.size));
        } else {
            out.push_back('_');
        }
        first = false;
        i += r.size;
    }
    return out;
}

void XMLWriter::closeStartTag() {
    if (!inStartTag_) return;
    out_.push_back('>');
    inStartTag_ = false;
}

void XMLWriter::newLine(std::size_t level) {
    if (!any_) {
        any_ = true;
        return;
    }
    out_.append(options_.lineEnd);
    for (std::size_t i = 0; i < level; ++i) out_.append(options_.indent);
}

void XMLWriter::Start(std::string_view name) {
    closeStartTag();
    newLine(depth_);
    out_.push_back('<');
    out_.append(name);
    if (depth_ == open_.size()) open_.emplace_back();
    open_[depth_++].assign(name);
    inStartTag_ = true;
    text_ = false;
}

void XMLWriter::Attr(std::string_view name, std::string_view value) {
    if (!inStartTag_) return;
    out_.push_back(' ');
    out_.append(name).append("=\"");
    AppendXMLEscaped(out_, value);
    out_.push_back('"');
}

void XMLWriter::Text(std::string_view text) {
    if (depth_ == 0) return;
    closeStartTag();
    AppendXMLEscaped(out_, text);
    text_ = true;
}

void XMLWriter::Leaf(std::string_view name, std::string_view text) {
    // Written straight, without the open-element bookkeeping: one per cell of large lists.
    closeStartTag();
    newLine(depth_);
    const auto put = [](char* at, std::string_view s) {
        return static_cast<char*>(std::memcpy(at, s.data(), s.size())) + s.size();
    };
    std::size_t at = out_.size();
    out_.resize(at + name.size() + 2);
    char* p = out_.data() + at;
    *p++ = '<';
    p = put(p, name);
    *p = '>';
    AppendXMLEscaped(out_, text);
    at = out_.size();
    out_.resize(at + name.size() + 3);
    p = out_.data() + at;
    *p++ = '<';
    *p++ = '/';
    p = put(p, name);
    *p = '>';
    text_ = false;
}

void XMLWriter::End() {
    if (depth_ == 0) return;
    closeStartTag();
    --depth_;
    if (!text_) newLine(depth_);
    text_ = false;
    out_.append("</").append(open_[depth_]).push_back('>');
}

void XMLWriter::EndAll() {
    while (depth_ > 0) End();
}

}  // namespace lib::helpers
