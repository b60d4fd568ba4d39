#include "zvshared/htmlsanitize/internal/css.h"
#include "zvshared/htmlsanitize/internal/ascii.h"

#include <algorithm>

#include "zvshared/htmlsanitize/htmlsanitize.h"

namespace zvshared::htmlsanitize {

namespace internal {

namespace {

constexpr int kEOF = -1;

bool isNewline(int c) { return c == '\n' || c == '\r' || c == '\f'; }
bool isSpace(int c) { return c == ' ' || c == '\t' || isNewline(c); }
bool isDigit(int c) { return c >= '0' && c <= '9'; }
bool isHex(int c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Bytes of non-ASCII characters and NUL (U+FFFD to a browser) count as name characters.
bool isNameStart(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80 || c == 0; }
bool isName(int c) { return isNameStart(c) || isDigit(c) || c == '-'; }
bool isNonPrintable(int c) { return (c >= 0 && c <= 8) || c == 0x0B || (c >= 0x0E && c <= 0x1F) || c == 0x7F; }

void appendUTF8(std::string& out, std::uint32_t cp) {
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

class Tokenizer {
public:
    explicit Tokenizer(std::string_view s) : s_(s) {}

    Token Next() {
        Token t;
        t.begin = i_;
        t.type = next(t);
        t.end = i_;
        return t;
    }

private:
    int peek(std::size_t k = 0) const { return i_ + k < s_.size() ? static_cast<unsigned char>(s_[i_ + k]) : kEOF; }
    bool validEscape(std::size_t k) const { return peek(k) == '\\' && !isNewline(peek(k + 1)); }
    bool startsIdent(std::size_t k) const {
        const int c = peek(k);
        if (c == '-') return isNameStart(peek(k + 1)) || peek(k + 1) == '-' || validEscape(k + 1);
        if (c == '\\') return validEscape(k);
        return c != kEOF && isNameStart(c);
    }
    bool startsNumber(std::size_t k) const {
        const int c = peek(k);
        if (c == '+' || c == '-') return isDigit(peek(k + 1)) || (peek(k + 1) == '.' && isDigit(peek(k + 2)));
        if (c == '.') return isDigit(peek(k + 1));
        return isDigit(c);
    }
    // After the backslash of a valid escape.
    void consumeEscape() {
        if (isHex(peek())) {
            for (int n = 0; n < 6 && isHex(peek()); ++n) ++i_;
            if (peek() == '\r' && peek(1) == '\n')
                i_ += 2;
            else if (isSpace(peek()))
                ++i_;
        } else if (peek() != kEOF) {
            ++i_;
        }
    }
    void consumeName() {
        for (;;) {
            if (peek() != kEOF && isName(peek())) {
                ++i_;
            } else if (validEscape(0)) {
                ++i_;
                consumeEscape();
            } else {
                return;
            }
        }
    }
    void consumeSpaces() {
        while (isSpace(peek())) ++i_;
    }
    TokenType consumeNumeric() {
        if (peek() == '+' || peek() == '-') ++i_;
        while (isDigit(peek())) ++i_;
        if (peek() == '.' && isDigit(peek(1))) {
            ++i_;
            while (isDigit(peek())) ++i_;
        }
        if ((peek() == 'e' || peek() == 'E') &&
            (isDigit(peek(1)) || ((peek(1) == '+' || peek(1) == '-') && isDigit(peek(2))))) {
            i_ += 2;
            while (isDigit(peek())) ++i_;
        }
        if (startsIdent(0)) {
            consumeName();
            return TokenType::Dimension;
        }
        if (peek() == '%') {
            ++i_;
            return TokenType::Percentage;
        }
        return TokenType::Number;
    }
    TokenType consumeIdentLike(Token& t) {
        const std::size_t start = i_;
        consumeName();
        if (peek() != '(') return TokenType::Ident;
        const std::string_view name = s_.substr(start, i_ - start);
        const bool url = name.size() == 3
                             ? LowerASCII(name[0]) == 'u' && LowerASCII(name[1]) == 'r' && LowerASCII(name[2]) == 'l'
                             : name.find('\\') != std::string_view::npos && DecodeName(name) == "url";
        ++i_;
        if (!url) return TokenType::Function;
        std::size_t k = 0;
        while (isSpace(peek(k))) ++k;
        if (peek(k) == '"' || peek(k) == '\'') return TokenType::Function;
        return consumeURL(t);
    }
    TokenType consumeURL(Token& t) {
        consumeSpaces();
        for (;;) {
            const int c = peek();
            if (c == ')') {
                ++i_;
                return TokenType::Url;
            }
            if (c == kEOF) {
                t.closer = ')';
                return TokenType::Url;
            }
            if (isSpace(c)) {
                consumeSpaces();
                if (peek() == ')') {
                    ++i_;
                    return TokenType::Url;
                }
                if (peek() == kEOF) {
                    t.closer = ')';
                    return TokenType::Url;
                }
                return consumeBadURL();
            }
            if (c == '"' || c == '\'' || c == '(' || isNonPrintable(c)) return consumeBadURL();
            if (c == '\\') {
                if (!validEscape(0)) return consumeBadURL();
                ++i_;
                consumeEscape();
                continue;
            }
            ++i_;
        }
    }
    TokenType consumeBadURL() {
        for (;;) {
            const int c = peek();
            if (c == kEOF) return TokenType::BadUrl;
            if (c == ')') {
                ++i_;
                return TokenType::BadUrl;
            }
            if (validEscape(0)) {
                ++i_;
                consumeEscape();
            } else {
                ++i_;
            }
        }
    }
    TokenType consumeString(Token& t) {
        const int quote = peek();
        ++i_;
        for (;;) {
            const int c = peek();
            if (c == quote) {
                ++i_;
                return TokenType::String;
            }
            if (c == kEOF) {
                t.closer = char(quote);
                return TokenType::String;
            }
            if (isNewline(c)) return TokenType::BadString;
            if (c == '\\') {
                if (peek(1) == kEOF) {
                    ++i_;
                } else if (peek(1) == '\r' && peek(2) == '\n') {
                    i_ += 3;
                } else if (isNewline(peek(1))) {
                    i_ += 2;
                } else {
                    ++i_;
                    consumeEscape();
                }
                continue;
            }
            ++i_;
        }
    }
    TokenType next(Token& t) {
        const int c = peek();
        if (c == kEOF) return TokenType::EndOfInput;
        if (isSpace(c)) {
            consumeSpaces();
            return TokenType::Whitespace;
        }
        switch (c) {
            case '"':
            case '\'':
                return consumeString(t);
            case '#':
                if ((peek(1) != kEOF && isName(peek(1))) || validEscape(1)) {
                    ++i_;
                    consumeName();
                    return TokenType::Hash;
                }
                break;
            case '(':
                ++i_;
                return TokenType::LParen;
            case ')':
                ++i_;
                return TokenType::RParen;
            case '[':
                ++i_;
                return TokenType::LBracket;
            case ']':
                ++i_;
                return TokenType::RBracket;
            case '{':
                ++i_;
                return TokenType::LBrace;
            case '}':
                ++i_;
                return TokenType::RBrace;
            case ',':
                ++i_;
                return TokenType::Comma;
            case ':':
                ++i_;
                return TokenType::Colon;
            case ';':
                ++i_;
                return TokenType::Semicolon;
            case '+':
            case '.':
                if (startsNumber(0)) return consumeNumeric();
                break;
            case '-':
                if (startsNumber(0)) return consumeNumeric();
                if (peek(1) == '-' && peek(2) == '>') {
                    i_ += 3;
                    return TokenType::CDC;
                }
                if (startsIdent(0)) return consumeIdentLike(t);
                break;
            case '<':
                if (peek(1) == '!' && peek(2) == '-' && peek(3) == '-') {
                    i_ += 4;
                    return TokenType::CDO;
                }
                break;
            case '@':
                if (startsIdent(1)) {
                    ++i_;
                    consumeName();
                    return TokenType::AtKeyword;
                }
                break;
            case '/':
                if (peek(1) == '*') {
                    const std::size_t close = s_.find("*/", i_ + 2);
                    i_ = close == std::string_view::npos ? s_.size() : close + 2;
                    return TokenType::Comment;
                }
                break;
            case '\\':
                if (validEscape(0)) return consumeIdentLike(t);
                break;
            default:
                if (isDigit(c)) return consumeNumeric();
                if (isNameStart(c)) return consumeIdentLike(t);
                break;
        }
        ++i_;
        return TokenType::Delim;
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

bool isDelim(std::string_view text, const Token& t, char c) {
    return t.type == TokenType::Delim && t.end - t.begin == 1 && text[t.begin] == c;
}

// Token kinds after which, or before which, nothing can run into a neighbour.
bool closedAfter(TokenType t) {
    switch (t) {
        case TokenType::Comma:
        case TokenType::Colon:
        case TokenType::Semicolon:
        case TokenType::LBrace:
        case TokenType::RBrace:
        case TokenType::LBracket:
        case TokenType::RBracket:
        case TokenType::LParen:
        case TokenType::RParen:
        case TokenType::String:
        case TokenType::Url:
        case TokenType::Function:
            return true;
        default:
            return false;
    }
}
bool closedBefore(TokenType t) {
    switch (t) {
        case TokenType::Comma:
        case TokenType::Colon:
        case TokenType::Semicolon:
        case TokenType::LBrace:
        case TokenType::RBrace:
        case TokenType::LBracket:
        case TokenType::RBracket:
        case TokenType::RParen:
        case TokenType::String:
        case TokenType::Whitespace:
            return true;
        default:
            return false;
    }
}

std::string_view trimBlank(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

}  // namespace

void Tokenize(std::string_view css, std::vector<Token>& out) {
    Tokenizer tz(css);
    for (;;) {
        out.push_back(tz.Next());
        if (out.back().type == TokenType::EndOfInput) return;
    }
}

std::string DecodeName(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += LowerASCII(text[i++]);
            continue;
        }
        ++i;
        if (!isHex(static_cast<unsigned char>(text[i]))) {
            out += LowerASCII(text[i++]);
            continue;
        }
        std::uint32_t cp = 0;
        for (int n = 0; n < 6 && i < text.size() && isHex(static_cast<unsigned char>(text[i])); ++n, ++i) {
            const char h = LowerASCII(text[i]);
            cp = cp * 16 + std::uint32_t(isDigit(h) ? h - '0' : h - 'a' + 10);
        }
        if (i < text.size() && isSpace(static_cast<unsigned char>(text[i]))) ++i;
        if (cp < 0x80) cp = std::uint32_t(LowerASCII(char(cp)));
        appendUTF8(out, cp);
    }
    return out;
}

StyleSheetWriter::StyleSheetWriter(std::string_view css) : css_(css) {
    tokens_.reserve(css.size() / 3 + 2);
    Tokenize(css, tokens_);
}

void StyleSheetWriter::Write(std::string& out, std::string_view prefix) {
    // The open blocks: 'r' a rule set, 'a' an at-rule block, 'k' an at-rule block whose rule sets keep
    // their selectors (font faces and key frames).
    std::string blocks;
    int keeping = 0;
    std::size_t i = 0;
    for (;;) {
        const Token& t = tokens_[i];
        if (t.type == TokenType::Whitespace || t.type == TokenType::Comment ||
            (blocks.empty() && (t.type == TokenType::CDO || t.type == TokenType::CDC))) {
            ++i;
            continue;
        }
        if (t.type == TokenType::EndOfInput) {
            out.append(blocks.size(), '}');
            return;
        }
        if (t.type == TokenType::RBrace) {
            if (!blocks.empty()) {
                out += '}';
                if (blocks.back() == 'k') --keeping;
                blocks.pop_back();
            }
            ++i;
            continue;
        }
        if (t.type == TokenType::AtKeyword) {
            const Scan sc = scan(i + 1, false);
            const std::string name = DecodeName(text(t).substr(1));
            const bool drop = sc.bad || name == "import";
            if (sc.stop == TokenType::LBrace && drop) {
                i = skipBlock(sc.end);
                continue;
            }
            if (!drop) {
                AppendLower(out, text(t));
                const std::size_t mark = out.size();
                out += ' ';
                if (!writeTokens(out, i + 1, sc.end, Spacing::Prelude)) out.resize(mark);
                if (sc.stop == TokenType::LBrace) {
                    out += '{';
                    const bool keep = name == "font-face" || name == "keyframes" || name == "-moz-keyframes" ||
                                      name == "-webkit-keyframes";
                    blocks += keep ? 'k' : 'a';
                    keeping += keep;
                } else {
                    appendClosers(out);
                    out += ';';
                }
            }
            i = sc.end + (sc.stop == TokenType::LBrace || sc.stop == TokenType::Semicolon ? 1 : 0);
            continue;
        }
        if (!blocks.empty() && customPropertyAt(i)) {
            const Scan sc = scan(i, true);
            writeDeclaration(out, i, sc.end, sc.bad);
            i = sc.end + (sc.stop == TokenType::Semicolon ? 1 : 0);
            continue;
        }
        const Scan sc = scan(i, false);
        if (sc.stop == TokenType::LBrace) {
            if (sc.bad) {
                i = skipBlock(sc.end);
                continue;
            }
            if (keeping > 0)
                writeTokens(out, i, sc.end, Spacing::Selector);
            else
                writePrefixedSelectors(out, i, sc.end, prefix);
            out += '{';
            blocks += 'r';
            i = sc.end + 1;
            continue;
        }
        // A declaration, or at the top level (where there are none) a broken part to drop.
        if (!blocks.empty()) writeDeclaration(out, i, sc.end, sc.bad);
        i = sc.end + (sc.stop == TokenType::Semicolon ? 1 : 0);
    }
}

// Walks one part from token i to the ";", "{" or "}" that ends it outside any block of its own; the
// blocks still open there (only at the end of input) are left in open_.
StyleSheetWriter::Scan StyleSheetWriter::scan(std::size_t i, bool nestBraces) {
    open_.clear();
    Scan sc;
    for (std::size_t k = i;; ++k) {
        const TokenType type = tokens_[k].type;
        switch (type) {
            case TokenType::EndOfInput:
                sc.end = k;
                sc.stop = type;
                return sc;
            case TokenType::Semicolon:
                if (open_.empty()) {
                    sc.end = k;
                    sc.stop = type;
                    return sc;
                }
                break;
            case TokenType::LBrace:
                if (open_.empty() && !nestBraces) {
                    sc.end = k;
                    sc.stop = type;
                    return sc;
                }
                open_ += '}';
                break;
            case TokenType::RBrace:
                if (open_.empty()) {
                    sc.end = k;
                    sc.stop = type;
                    return sc;
                }
                if (open_.back() == '}') open_.pop_back();
                break;
            case TokenType::LParen:
            case TokenType::Function:
                open_ += ')';
                break;
            case TokenType::LBracket:
                open_ += ']';
                break;
            case TokenType::RParen:
                if (!open_.empty() && open_.back() == ')') open_.pop_back();
                break;
            case TokenType::RBracket:
                if (!open_.empty() && open_.back() == ']') open_.pop_back();
                break;
            case TokenType::BadString:
            case TokenType::BadUrl:
                sc.bad = true;
                break;
            default:
                break;
        }
    }
}

// Returns the index after the "}" that closes the "{" at open (the end of input when none does).
std::size_t StyleSheetWriter::skipBlock(std::size_t open) {
    std::string stack(1, '}');
    for (std::size_t k = open + 1;; ++k) {
        switch (tokens_[k].type) {
            case TokenType::EndOfInput:
                return k;
            case TokenType::LBrace:
                stack += '}';
                break;
            case TokenType::LParen:
            case TokenType::Function:
                stack += ')';
                break;
            case TokenType::LBracket:
                stack += ']';
                break;
            case TokenType::RBrace:
            case TokenType::RParen:
            case TokenType::RBracket: {
                const char c = tokens_[k].type == TokenType::RBrace   ? '}'
                               : tokens_[k].type == TokenType::RParen ? ')'
                                                                      : ']';
                if (stack.back() == c) stack.pop_back();
                if (stack.empty()) return k + 1;
                break;
            }
            default:
                break;
        }
    }
}

bool StyleSheetWriter::customPropertyAt(std::size_t i) const {
    if (tokens_[i].type != TokenType::Ident || !text(tokens_[i]).starts_with("--")) return false;
    std::size_t k = i + 1;
    while (tokens_[k].type == TokenType::Whitespace || tokens_[k].type == TokenType::Comment) ++k;
    return tokens_[k].type == TokenType::Colon;
}

// Writes "name:value;" for a declaration in tokens [begin, end); anything else there is dropped.
void StyleSheetWriter::writeDeclaration(std::string& out, std::size_t begin, std::size_t end, bool bad) {
    if (bad || tokens_[begin].type != TokenType::Ident) return;
    std::size_t k = begin + 1;
    while (k < end && (tokens_[k].type == TokenType::Whitespace || tokens_[k].type == TokenType::Comment)) ++k;
    if (k >= end || tokens_[k].type != TokenType::Colon) return;
    const std::string_view name = text(tokens_[begin]);
    const bool custom = name.starts_with("--");  // custom property names keep their case
    const std::size_t mark = out.size();
    if (custom)
        out += name;
    else
        AppendLower(out, name);
    out += ':';
    if (!writeTokens(out, k + 1, end, Spacing::Value) && !custom) {
        out.resize(mark);
        return;
    }
    appendClosers(out);
    out += ';';
}

void StyleSheetWriter::appendClosers(std::string& out) const {
    for (auto c = open_.rbegin(); c != open_.rend(); ++c) out += *c;
}

void StyleSheetWriter::writePrefixedSelectors(std::string& out, std::size_t begin, std::size_t end,
                                              std::string_view prefix) {
    bool first = true;
    auto flush = [&](std::size_t from, std::size_t to) {
        selectorGroup_.clear();
        writeTokens(selectorGroup_, from, to, Spacing::Selector);
        std::string_view sel = trimBlank(selectorGroup_);
        if (sel.empty()) return;
        if (!first) out += ", ";
        first = false;
        if (sel.starts_with(":root")) sel.remove_prefix(5);
        if (!sel.starts_with(prefix)) {
            out += prefix;
            out += ' ';
        }
        out += sel;
    };
    int depth = 0;
    std::size_t from = begin;
    for (std::size_t k = begin; k < end; ++k) {
        const TokenType type = tokens_[k].type;
        if (type == TokenType::Function || type == TokenType::LParen) {
            ++depth;
        } else if (type == TokenType::RParen) {
            if (depth > 0) --depth;
        } else if (type == TokenType::Comma && depth == 0) {
            flush(from, k);
            from = k + 1;
        }
    }
    flush(from, end);
}

// Appends the tokens [begin, end) with comments dropped and white space collapsed to one blank (none
// at either end, and none next to the characters the spacing names); returns whether any was written.
bool StyleSheetWriter::writeTokens(std::string& out, std::size_t begin, std::size_t end, Spacing spacing) {
    auto tight = [&](const Token& t) {
        if (t.type == TokenType::Comma || t.type == TokenType::Colon) return spacing != Spacing::Selector;
        return spacing == Spacing::Value && (isDelim(css_, t, '/') || isDelim(css_, t, '=') || isDelim(css_, t, '!'));
    };
    bool wrote = false;
    bool blank = false;
    std::size_t lastStart = out.size();
    const Token* last = nullptr;
    for (std::size_t k = begin; k < end; ++k) {
        const Token& t = tokens_[k];
        if (t.type == TokenType::Whitespace) {
            blank = true;
            continue;
        }
        // A lone backslash (before a line break) would escape whatever came to follow it.
        if (t.type == TokenType::Comment || isDelim(css_, t, '\\')) continue;
        if (wrote) {
            if (blank && !tight(*last) && !tight(t))
                out += ' ';
            else if (runsTogether(std::string_view(out).substr(lastStart), last->type, t))
                out += "/**/";
        }
        lastStart = out.size();
        out += text(t);
        if (t.closer) out += t.closer;
        wrote = true;
        blank = false;
        last = &t;
    }
    return wrote;
}

// True when next, written right after the text of a token of type writtenType, would not read back as
// two tokens: "a" and "b", "1" and "px", "/" and "*".
bool StyleSheetWriter::runsTogether(std::string_view written, TokenType writtenType, const Token& next) {
    if (closedAfter(writtenType) || closedBefore(next.type)) return false;
    scratch_.assign(written);
    scratch_ += text(next);
    Tokenizer tz(scratch_);
    return tz.Next().end != written.size();
}

void AppendStyleText(std::string& out, std::string_view css, bool foreign) {
    for (char c : css) {
        if (c == '<')
            out += "\\3c ";
        else if (c == '&' && foreign)
            out += "&amp;";
        else
            out += c;
    }
}

}  // namespace internal

std::string PrefixCSS(std::string_view css, std::string_view prefix) {
    // A backslash that ends the text escapes nothing to a browser (U+FFFD), but would escape whatever
    // this writer puts after it.
    std::string fixed;
    std::size_t slashes = 0;
    while (slashes < css.size() && css[css.size() - 1 - slashes] == '\\') ++slashes;
    if (slashes % 2 == 1) {
        fixed.assign(css.substr(0, css.size() - 1));
        fixed += "\xEF\xBF\xBD";
        css = fixed;
    }
    internal::StyleSheetWriter writer(css);
    std::string out;
    out.reserve(css.size() + css.size() / 4 + 16);
    writer.Write(out, prefix);
    return out;
}

}  // namespace zvshared::htmlsanitize
