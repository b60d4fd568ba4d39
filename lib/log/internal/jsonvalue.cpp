#include "lib/log/internal/jsonvalue.h"

#include "eventmodel/record/record.h"
#include "lib/gofmt/gofmt.h"
#include "lib/utf8/utf8.h"

namespace lib::log::internal {

namespace {

constexpr int kMaxDepth = 512;

// The character as the standard JSON reader quotes it in its messages.
std::string QuoteChar(char c) {
    if (c == '\'') return "'\\''";
    if (c == '"') return "'\"'";
    std::string q = gofmt::Quote(std::string_view(&c, 1));
    return "'" + q.substr(1, q.size() - 2) + "'";
}

class Parser {
public:
    explicit Parser(std::string_view s) : s_(s) {}

    errors::Result<std::map<std::string, JValue>> TopObject() {
        SkipBlanks();
        if (pos_ >= s_.size()) return Fail("unexpected end of JSON input");
        JValue v;
        if (!Value(v, 0)) return std::unexpected(err_);
        SkipBlanks();
        if (pos_ < s_.size()) return Fail("invalid character " + QuoteChar(s_[pos_]) + " after top-level value");
        if (v.kind != JValue::Kind::Object) {
            static constexpr const char* kNames[] = {"null", "bool", "number", "string", "array", "object"};
            if (v.kind == JValue::Kind::Null) return std::map<std::string, JValue>{};
            return Fail(std::string("json: cannot unmarshal ") + kNames[int(v.kind)] +
                        " into Go value of type map[string]interface {}");
        }
        return std::move(v.members);
    }

    bool String(std::string& out) {
        // at '"'
        ++pos_;
        while (true) {
            if (pos_ >= s_.size()) return SetErr("unexpected end of JSON input");
            const auto c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c < 0x20) return SetErr("invalid character " + QuoteChar(char(c)) + " in string literal");
            if (c == '\\') {
                if (++pos_ >= s_.size()) return SetErr("unexpected end of JSON input");
                const char e = s_[pos_++];
                switch (e) {
                    case '"':
                        out += '"';
                        break;
                    case '\\':
                        out += '\\';
                        break;
                    case '/':
                        out += '/';
                        break;
                    case 'b':
                        out += '\b';
                        break;
                    case 'f':
                        out += '\f';
                        break;
                    case 'n':
                        out += '\n';
                        break;
                    case 'r':
                        out += '\r';
                        break;
                    case 't':
                        out += '\t';
                        break;
                    case 'u': {
                        char32_t r = 0;
                        if (!Hex4(r)) return false;
                        if (r >= 0xD800 && r < 0xDC00) {
                            char32_t lo = 0;
                            const std::size_t save = pos_;
                            if (pos_ + 1 < s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
                                pos_ += 2;
                                if (!Hex4(lo)) return false;
                                if (lo >= 0xDC00 && lo < 0xE000) {
                                    r = 0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00);
                                } else {
                                    pos_ = save;
                                    r = 0xFFFD;
                                }
                            } else {
                                r = 0xFFFD;
                            }
                        } else if (r >= 0xDC00 && r < 0xE000) {
                            r = 0xFFFD;
                        }
                        lib::utf8::Append(out, r);
                        break;
                    }
                    default:
                        return SetErr("invalid character " + QuoteChar(e) + " in string escape code");
                }
                continue;
            }
            if (c >= 0x80) {
                // Invalid UTF-8 becomes U+FFFD, as the standard reader does.
                const std::size_t start = pos_;
                const std::size_t w = lib::utf8::ValidLength(s_, pos_);
                if (w == 0) {
                    out += "\xEF\xBF\xBD";
                    ++pos_;
                } else {
                    out.append(s_.substr(start, w));
                    pos_ += w;
                }
                continue;
            }
            out += char(c);
            ++pos_;
        }
    }

    // Reads the input as exactly one JSON string (blanks around it allowed).
    bool WholeString(std::string& out) {
        SkipBlanks();
        if (pos_ >= s_.size() || s_[pos_] != '"') return false;
        if (!String(out)) return false;
        SkipBlanks();
        return pos_ == s_.size();
    }

private:
    std::unexpected<errors::Error> Fail(std::string msg) { return std::unexpected(errors::New(std::move(msg))); }
    bool SetErr(std::string msg) {
        if (!err_) err_ = errors::New(std::move(msg));
        return false;
    }

    void SkipBlanks() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }

    bool Hex4(char32_t& r) {
        for (int i = 0; i < 4; ++i) {
            if (pos_ >= s_.size()) return SetErr("unexpected end of JSON input");
            const char c = s_[pos_++];
            r <<= 4;
            if (c >= '0' && c <= '9')
                r |= char32_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                r |= char32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                r |= char32_t(c - 'A' + 10);
            else
                return SetErr("invalid character " + QuoteChar(c) + " in \\u hexadecimal character escape");
        }
        return true;
    }

    bool Literal(std::string_view word, JValue& v, JValue::Kind kind) {
        for (std::size_t i = 0; i < word.size(); ++i) {
            if (pos_ + i >= s_.size()) return SetErr("unexpected end of JSON input");
            if (s_[pos_ + i] != word[i])
                return SetErr("invalid character " + QuoteChar(s_[pos_ + i]) + " in literal " + std::string(word) +
                              " (expecting " + QuoteChar(word[i]) + ")");
        }
        pos_ += word.size();
        v.kind = kind;
        if (kind == JValue::Kind::Bool) v.text = std::string(word);
        return true;
    }

    bool Number(JValue& v) {
        const std::size_t start = pos_;
        auto digit = [&] { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; };
        auto bad = [&](const char* where) {
            if (pos_ >= s_.size()) return SetErr("unexpected end of JSON input");
            return SetErr("invalid character " + QuoteChar(s_[pos_]) + " " + where);
        };
        if (s_[pos_] == '-') {
            ++pos_;
            if (!digit()) return bad("in numeric literal");
        }
        if (s_[pos_] == '0') {
            ++pos_;
        } else {
            while (digit()) ++pos_;
        }
        if (pos_ < s_.size() && s_[pos_] == '.') {
            ++pos_;
            if (!digit()) return bad("after decimal point in numeric literal");
            while (digit()) ++pos_;
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
            if (!digit()) return bad("in exponent of numeric literal");
            while (digit()) ++pos_;
        }
        v.kind = JValue::Kind::Number;
        v.text = std::string(s_.substr(start, pos_ - start));
        return true;
    }

    bool Value(JValue& v, int depth) {
        SkipBlanks();
        if (pos_ >= s_.size()) return SetErr("unexpected end of JSON input");
        if (depth > kMaxDepth) return SetErr("exceeded max depth");
        const char c = s_[pos_];
        switch (c) {
            case '{': {
                ++pos_;
                v.kind = JValue::Kind::Object;
                SkipBlanks();
                if (pos_ < s_.size() && s_[pos_] == '}') {
                    ++pos_;
                    return true;
                }
                while (true) {
                    SkipBlanks();
                    if (pos_ >= s_.size()) return SetErr("unexpected end of JSON input");
                    if (s_[pos_] != '"')
                        return SetErr("invalid character " + QuoteChar(s_[pos_]) +
                                      " looking for beginning of object key string");
                    std::string key;
                    if (!String(key)) return false;
                    SkipBlanks();
                    if (pos_ >= s_.size()) return SetErr("unexpected end of JSON input");
                    if (s_[pos_] != ':')
                        return SetErr("invalid character " + QuoteChar(s_[pos_]) + " after object key");
                    ++pos_;
                    JValue member;
                    if (!Value(member, depth + 1)) return false;
                    v.members.insert_or_assign(std::move(key), std::move(member));
                    SkipBlanks();
                    if (pos_ >= s_.size()) return SetErr("unexpected end of JSON input");
                    if (s_[pos_] == ',') {
                        ++pos_;
                        continue;
                    }
                    if (s_[pos_] == '}') {
                        ++pos_;
                        return true;
                    }
                    return SetErr("invalid character " + QuoteChar(s_[pos_]) + " after object key:value pair");
                }
            }
            case '[': {
                ++pos_;
                v.kind = JValue::Kind::Array;
                SkipBlanks();
                if (pos_ < s_.size() && s_[pos_] == ']') {
                    ++pos_;
                    return true;
                }
                while (true) {
                    JValue item;
                    if (!Value(item, depth + 1)) return false;
                    v.items.push_back(std::move(item));
                    SkipBlanks();
                    if (pos_ >= s_.size()) return SetErr("unexpected end of JSON input");
                    if (s_[pos_] == ',') {
                        ++pos_;
                        continue;
                    }
                    if (s_[pos_] == ']') {
                        ++pos_;
                        return true;
                    }
                    return SetErr("invalid character " + QuoteChar(s_[pos_]) + " after array element");
                }
            }
            case '"':
                v.kind = JValue::Kind::String;
                return String(v.text);
            case 't':
                return Literal("true", v, JValue::Kind::Bool);
            case 'f':
                return Literal("false", v, JValue::Kind::Bool);
            case 'n':
                return Literal("null", v, JValue::Kind::Null);
            default:
                if (c == '-' || (c >= '0' && c <= '9')) return Number(v);
                return SetErr("invalid character " + QuoteChar(c) + " looking for beginning of value");
        }
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    errors::Error err_;
};

}  // namespace

errors::Result<std::map<std::string, JValue>> ParseObject(std::string_view data) { return Parser(data).TopObject(); }

bool ParseString(std::string_view s, std::string& out) {
    std::string text;
    if (!Parser(s).WholeString(text)) return false;
    out = std::move(text);
    return true;
}

void AppendCompact(std::string& out, const JValue& v) {
    switch (v.kind) {
        case JValue::Kind::Null:
            out += "null";
            return;
        case JValue::Kind::Bool:
        case JValue::Kind::Number:
            out += v.text;
            return;
        case JValue::Kind::String:
            eventmodel::record::AppendJSONString(out, v.text);
            return;
        case JValue::Kind::Array: {
            out += '[';
            for (std::size_t i = 0; i < v.items.size(); ++i) {
                if (i) out += ',';
                AppendCompact(out, v.items[i]);
            }
            out += ']';
            return;
        }
        case JValue::Kind::Object: {
            out += '{';
            bool first = true;
            for (const auto& [k, m] : v.members) {
                if (!first) out += ',';
                first = false;
                eventmodel::record::AppendJSONString(out, k);
                out += ':';
                AppendCompact(out, m);
            }
            out += '}';
            return;
        }
    }
}

}  // namespace lib::log::internal
