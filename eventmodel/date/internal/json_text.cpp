#include "eventmodel/date/internal/json_text.h"
#include "lib/utf8/utf8.h"

#include <cstdint>

namespace eventmodel::date::internal {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool readHex4(std::string_view s, std::size_t at, std::uint32_t& v) {
    if (at + 4 > s.size()) return false;
    v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const int h = hexValue(s[at + i]);
        if (h < 0) return false;
        v = v * 16 + static_cast<std::uint32_t>(h);
    }
    return true;
}

std::string_view trimJSONSpace(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string_view KindName(JSONKind kind) {
    switch (kind) {
        case JSONKind::kNull:
            return "null";
        case JSONKind::kBool:
            return "bool";
        case JSONKind::kNumber:
            return "number";
        case JSONKind::kString:
            return "string";
        case JSONKind::kObject:
            return "object";
        case JSONKind::kArray:
            return "array";
    }
    return "value";
}

std::expected<JSONToken, std::string> ReadJSONToken(std::string_view raw) {
    const std::string_view s = trimJSONSpace(raw);
    if (s.empty()) return std::unexpected(std::string("unexpected end of JSON input"));
    switch (s.front()) {
        case 'n':
            return JSONToken{JSONKind::kNull, {}};
        case 't':
        case 'f':
            return JSONToken{JSONKind::kBool, {}};
        case '{':
            return JSONToken{JSONKind::kObject, {}};
        case '[':
            return JSONToken{JSONKind::kArray, {}};
        case '"':
            break;
        default:
            return JSONToken{JSONKind::kNumber, {}};
    }
    if (s.size() < 2 || s.back() != '"') return std::unexpected(std::string("invalid JSON string"));
    const std::string_view body = s.substr(1, s.size() - 2);
    JSONToken t{JSONKind::kString, {}};
    t.text.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '"' || static_cast<unsigned char>(c) < 0x20)
            return std::unexpected(std::string("invalid JSON string"));
        if (c != '\\') {
            t.text.push_back(c);
            continue;
        }
        if (++i >= body.size()) return std::unexpected(std::string("invalid JSON string"));
        switch (body[i]) {
            case '"':
                t.text.push_back('"');
                break;
            case '\\':
                t.text.push_back('\\');
                break;
            case '/':
                t.text.push_back('/');
                break;
            case 'b':
                t.text.push_back('\b');
                break;
            case 'f':
                t.text.push_back('\f');
                break;
            case 'n':
                t.text.push_back('\n');
                break;
            case 'r':
                t.text.push_back('\r');
                break;
            case 't':
                t.text.push_back('\t');
                break;
            case 'u': {
                std::uint32_t cp = 0;
                if (!readHex4(body, i + 1, cp)) return std::unexpected(std::string("invalid JSON string"));
                i += 4;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    std::uint32_t low = 0;
                    if (i + 2 < body.size() && body[i + 1] == '\\' && body[i + 2] == 'u' &&
                        readHex4(body, i + 3, low) && low >= 0xDC00 && low <= 0xDFFF) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        i += 6;
                    } else {
                        cp = 0xFFFD;
                    }
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    cp = 0xFFFD;
                }
                lib::utf8::Append(t.text, static_cast<char32_t>(cp));
                break;
            }
            default:
                return std::unexpected(std::string("invalid JSON string"));
        }
    }
    return t;
}

}  // namespace eventmodel::date::internal
