#include "eventmodel/record/reader.h"

#include <fmt/format.h>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "eventmodel/record/record.h"
#include "lib/utf8/utf8.h"

namespace eventmodel::record {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool Reader::ConsumeNull() {
    if (Peek() != 'n' || in_.substr(pos_, 4) != "null") return false;
    pos_ += 4;
    return true;
}

bool Reader::Expect(char c, std::string_view what) {
    if (Peek() != c) return SyntaxError(what);
    ++pos_;
    return true;
}

bool Reader::ScanLiteral(std::string_view word) {
    if (in_.substr(pos_, word.size()) != word) return SyntaxError("a value");
    pos_ += word.size();
    return true;
}

bool Reader::ScanString(std::string_view& out, std::string* scratch) {
    if (Peek() != '"') return false;
    const std::size_t start = ++pos_;
    // Fast path: no escapes and valid UTF-8, so the text is a view of the input.
    std::size_t i = PlainStringEnd(in_, start);
    if (i < in_.size() && in_[i] == '"') {
        out = in_.substr(start, i - start);
        pos_ = i + 1;
        return true;
    }
    if (scratch == nullptr) {
        // Skipping only: validate without decoding.
        while (i < in_.size()) {
            const char c = in_[i];
            if (c == '"') {
                pos_ = i + 1;
                out = {};
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20) break;
            if (c == '\\') {
                pos_ = i;
                if (i + 1 >= in_.size()) break;
                const char e = in_[i + 1];
                if (e == 'u') {
                    for (std::size_t k = 2; k < 6; ++k) {
                        if (i + k >= in_.size() || HexValue(in_[i + k]) < 0) {
                            pos_ = i;
                            return SyntaxError("a \\u escape of four hexadecimal digits");
                        }
                    }
                    i += 6;
                    continue;
                }
                if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
                    return SyntaxError("a valid escape");
                }
                i += 2;
                continue;
            }
            ++i;
        }
        pos_ = i;
        return SyntaxError("the end of the string");
    }
    scratch->assign(in_.substr(start, i - start));
    while (i < in_.size()) {
        const auto c = static_cast<unsigned char>(in_[i]);
        if (c == '"') {
            pos_ = i + 1;
            out = *scratch;
            return true;
        }
        if (c < 0x20) break;
        if (c == '\\') {
            if (i + 1 >= in_.size()) break;
            const char e = in_[i + 1];
            i += 2;
            switch (e) {
                case '"':
                    scratch->push_back('"');
                    continue;
                case '\\':
                    scratch->push_back('\\');
                    continue;
                case '/':
                    scratch->push_back('/');
                    continue;
                case 'b':
                    scratch->push_back('\b');
                    continue;
                case 'f':
                    scratch->push_back('\f');
                    continue;
                case 'n':
                    scratch->push_back('\n');
                    continue;
                case 'r':
                    scratch->push_back('\r');
                    continue;
                case 't':
                    scratch->push_back('\t');
                    continue;
                case 'u':
                    break;
                default:
                    pos_ = i - 2;
                    return SyntaxError("a valid escape");
            }
            const auto hex4 = [&](std::size_t at, char32_t& v) {
                if (at + 4 > in_.size()) return false;
                v = 0;
                for (std::size_t k = 0; k < 4; ++k) {
                    const int h = HexValue(in_[at + k]);
                    if (h < 0) return false;
                    v = (v << 4) | static_cast<char32_t>(h);
                }
                return true;
            };
            char32_t r = 0;
            if (!hex4(i, r)) {
                pos_ = i - 2;
                return SyntaxError("a \\u escape of four hexadecimal digits");
            }
            i += 4;
            if (r >= 0xD800 && r <= 0xDBFF) {
                char32_t low = 0;
                if (i + 1 < in_.size() && in_[i] == '\\' && in_[i + 1] == 'u' && hex4(i + 2, low) && low >= 0xDC00 &&
                    low <= 0xDFFF) {
                    r = 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00);
                    i += 6;
                } else {
                    r = 0xFFFD;
                }
            } else if (r >= 0xDC00 && r <= 0xDFFF) {
                r = 0xFFFD;
            }
            lib::utf8::Append(*scratch, r);
            continue;
        }
        if (c < 0x80) {
            scratch->push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        const std::size_t n = lib::utf8::ValidLength(in_, i);
        if (n == 0) {
            scratch->append("\xEF\xBF\xBD");
            ++i;
        } else {
            scratch->append(in_.substr(i, n));
            i += n;
        }
    }
    pos_ = i;
    return SyntaxError("the end of the string");
}

bool Reader::ReadString(std::string_view& out, std::string& scratch) {
    if (Peek() != '"') return KindError("string");
    return ScanString(out, &scratch);
}

bool Reader::ReadString(std::string& out) {
    if (Peek() != '"') return KindError("string");
    std::string_view v;
    if (!ScanString(v, &out)) return false;
    if (v.data() != out.data()) out.assign(v);
    return true;
}

bool Reader::ScanNumber(std::string_view& text) {
    const std::size_t start = pos_;
    std::size_t i = pos_;
    if (i < in_.size() && in_[i] == '-') ++i;
    if (i >= in_.size() || !IsDigit(in_[i])) {
        pos_ = i;
        return SyntaxError("a digit");
    }
    if (in_[i] == '0') {
        ++i;
    } else {
        while (i < in_.size() && IsDigit(in_[i])) ++i;
    }
    if (i < in_.size() && in_[i] == '.') {
        ++i;
        if (i >= in_.size() || !IsDigit(in_[i])) {
            pos_ = i;
            return SyntaxError("a digit after the decimal point");
        }
        while (i < in_.size() && IsDigit(in_[i])) ++i;
    }
    if (i < in_.size() && (in_[i] == 'e' || in_[i] == 'E')) {
        ++i;
        if (i < in_.size() && (in_[i] == '+' || in_[i] == '-')) ++i;
        if (i >= in_.size() || !IsDigit(in_[i])) {
            pos_ = i;
            return SyntaxError("a digit in the exponent");
        }
        while (i < in_.size() && IsDigit(in_[i])) ++i;
    }
    text = in_.substr(start, i - start);
    pos_ = i;
    return true;
}

bool Reader::ReadNumber(std::string_view& text) {
    const char c = Peek();
    if (c != '-' && !IsDigit(c)) return KindError("number");
    return ScanNumber(text);
}

bool Reader::ReadBool(bool& v) {
    const char c = Peek();
    if (c == 't' && in_.substr(pos_, 4) == "true") {
        pos_ += 4;
        v = true;
        return true;
    }
    if (c == 'f' && in_.substr(pos_, 5) == "false") {
        pos_ += 5;
        v = false;
        return true;
    }
    return KindError("boolean");
}

bool Reader::ReadInt(std::int64_t& v, std::int64_t min, std::int64_t max) {
    const std::size_t at = (Peek(), pos_);
    std::string_view text;
    if (!ReadNumber(text)) return false;
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc{} || end != text.data() + text.size() || n < min || n > max) {
        pos_ = at;
        return ValueError(fmt::format("number {} does not fit a whole number from {} to {}", text, min, max));
    }
    v = n;
    return true;
}

bool Reader::ReadUint(std::uint64_t& v, std::uint64_t max) {
    const std::size_t at = (Peek(), pos_);
    std::string_view text;
    if (!ReadNumber(text)) return false;
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc{} || end != text.data() + text.size() || n > max) {
        pos_ = at;
        return ValueError(fmt::format("number {} does not fit a whole number from 0 to {}", text, max));
    }
    v = n;
    return true;
}

bool Reader::ReadFloat(double& v) {
    const std::size_t at = (Peek(), pos_);
    std::string_view text;
    if (!ReadNumber(text)) return false;
    double d = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (ec == std::errc::result_out_of_range) {
        // Underflow reads as zero; only a number beyond the largest float is an error.
        const std::string copy(text);
        d = std::strtod(copy.c_str(), nullptr);
        if (std::isinf(d)) {
            pos_ = at;
            return ValueError(fmt::format("number {} does not fit a 64-bit float", text));
        }
    } else if (ec != std::errc{} || end != text.data() + text.size()) {
        pos_ = at;
        return ValueError(fmt::format("number {} does not fit a 64-bit float", text));
    }
    v = d;
    return true;
}

bool Reader::Enter() {
    if (++depth_ > kMaxDepth) return SyntaxError("at most 512 levels of nesting");
    return true;
}

bool Reader::BeginObject() {
    if (Peek() != '{') return KindError("object");
    ++pos_;
    return Enter();
}

Reader::Next Reader::NextKey(bool& first, std::string_view& key, std::string& scratch) {
    char c = Peek();
    if (c == '}' && first) {
        ++pos_;
        --depth_;
        return Next::kEnd;
    }
    if (!first) {
        if (c == '}') {
            ++pos_;
            --depth_;
            return Next::kEnd;
        }
        if (c != ',') return (SyntaxError("',' or '}' after an object member"), Next::kError);
        ++pos_;
        c = Peek();
    }
    first = false;
    if (c != '"') return (SyntaxError("a string key"), Next::kError);
    if (!ScanString(key, &scratch)) return Next::kError;
    if (!Expect(':', "':' after an object key")) return Next::kError;
    Peek();
    return Next::kItem;
}

bool Reader::BeginArray() {
    if (Peek() != '[') return KindError("array");
    ++pos_;
    return Enter();
}

Reader::Next Reader::NextElement(bool& first) {
    const char c = Peek();
    if (c == ']') {
        ++pos_;
        --depth_;
        return Next::kEnd;
    }
    if (!first) {
        if (c != ',') return (SyntaxError("',' or ']' after an array element"), Next::kError);
        ++pos_;
        if (Peek() == ']') return (SyntaxError("a value"), Next::kError);
    }
    first = false;
    return Next::kItem;
}

bool Reader::SkipValue() {
    switch (Peek()) {
        case '"': {
            std::string_view v;
            return ScanString(v, nullptr);
        }
        case '{': {
            if (!BeginObject()) return false;
            bool first = true;
            std::string_view key;
            std::string scratch;
            for (;;) {
                const Next n = NextKey(first, key, scratch);
                if (n == Next::kEnd) return true;
                if (n == Next::kError || !SkipValue()) return false;
            }
        }
        case '[': {
            if (!BeginArray()) return false;
            bool first = true;
            for (;;) {
                const Next n = NextElement(first);
                if (n == Next::kEnd) return true;
                if (n == Next::kError || !SkipValue()) return false;
            }
        }
        case 't':
            return ScanLiteral("true");
        case 'f':
            return ScanLiteral("false");
        case 'n':
            return ScanLiteral("null");
        case '\0':
            if (pos_ >= in_.size()) return SyntaxError("a value, not the end of the input");
            return SyntaxError("a value");
        default: {
            std::string_view text;
            return ScanNumber(text);
        }
    }
}

bool Reader::ReadRaw(std::string_view& raw) {
    const std::size_t start = (Peek(), pos_);
    if (!SkipValue()) return false;
    raw = in_.substr(start, pos_ - start);
    return true;
}

std::string_view Reader::FoundKind() {
    switch (Peek()) {
        case '"':
            return "string";
        case '{':
            return "object";
        case '[':
            return "array";
        case 't':
        case 'f':
            return "boolean";
        case 'n':
            return "null";
        case '\0':
            return "nothing";
        default:
            return "number";
    }
}

std::string Reader::FieldName() const {
    if (table_ == nullptr) return "value";
    if (key_.empty()) return fmt::format("{}", table_->name);
    return fmt::format("{}.{}", table_->name, key_);
}

bool Reader::SyntaxError(std::string_view expected) {
    if (error_.empty()) {
        if (pos_ >= in_.size()) {
            error_ = fmt::format("json: unexpected end of input, expected {}", expected);
        } else {
            const auto c = static_cast<unsigned char>(in_[pos_]);
            const std::string shown =
                c >= 0x20 && c < 0x7F ? fmt::format("'{}'", static_cast<char>(c)) : fmt::format("byte 0x{:02x}", c);
            error_ = fmt::format("json: invalid character {} at offset {}, expected {}", shown, pos_, expected);
        }
    }
    return false;
}

bool Reader::KindError(std::string_view wanted) {
    if (error_.empty()) {
        const std::string_view found = FoundKind();
        if (found == "nothing") return SyntaxError("a value");
        // A value that is no JSON at all is a syntax error, not a wrong kind.
        const char c = Peek();
        const std::string_view rest = in_.substr(pos_);
        const bool literal = (c == 't' && rest.starts_with("true")) || (c == 'f' && rest.starts_with("false")) ||
                             (c == 'n' && rest.starts_with("null"));
        if (c != '"' && c != '{' && c != '[' && c != '-' && !IsDigit(c) && !literal) return SyntaxError("a value");
        error_ = fmt::format("json: cannot read {} into {} (wants {})", found, FieldName(), wanted);
    }
    return false;
}

bool Reader::ValueError(std::string_view message) {
    if (error_.empty()) error_ = fmt::format("json: {}: {}", FieldName(), message);
    return false;
}

}  // namespace eventmodel::record
