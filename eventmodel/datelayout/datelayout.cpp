#include "eventmodel/datelayout/datelayout.h"

#include <optional>

#include "lib/gofmt/gofmt.h"

namespace eventmodel::datelayout {

namespace {

using lib::gofmt::AppendQuoted;

constexpr char kEscape = '\x01';

enum class Token { kLiteral, kYear, kShortYear, kMonth, kDay };

// Reads the next element of the layout at pos: a token, or one literal byte (put into literal).
Token nextToken(std::string_view layout, std::size_t& pos, char& literal) {
    const char c = layout[pos++];
    literal = c;
    if (c != kEscape || pos >= layout.size()) return Token::kLiteral;
    switch (layout[pos]) {
        case 'Y':
            ++pos;
            return Token::kYear;
        case 'y':
            ++pos;
            return Token::kShortYear;
        case 'm':
            ++pos;
            return Token::kMonth;
        case 'd':
            ++pos;
            return Token::kDay;
        case kEscape:
            ++pos;
            return Token::kLiteral;
        default:
            return Token::kLiteral;
    }
}

void appendPadded(std::string& out, std::int64_t v, int width) {
    if (v < 0) {
        out.push_back('-');
        v = -v;
    }
    char buf[24];
    int n = 0;
    auto u = static_cast<std::uint64_t>(v);
    do {
        buf[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    for (int i = n; i < width; ++i) out.push_back('0');
    while (n > 0) out.push_back(buf[--n]);
}

std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t count) {
    if (pos + count > text.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

std::string parseError(std::string_view layout, std::string_view text, std::string_view detail) {
    std::string msg = "parsing date ";
    AppendQuoted(msg, text);
    msg += " as ";
    AppendQuoted(msg, ToUserFormat(layout));
    msg += ": ";
    msg += detail;
    return msg;
}

std::string cannotParse(std::string_view layout, std::string_view text, std::string_view rest,
                        std::string_view element) {
    std::string detail = "cannot parse ";
    AppendQuoted(detail, rest);
    detail += " as ";
    AppendQuoted(detail, element);
    return parseError(layout, text, detail);
}

}  // namespace

std::string FromUserFormat(std::string_view userFormat) {
    std::string out;
    out.reserve(userFormat.size());
    for (std::size_t i = 0; i < userFormat.size();) {
        const std::string_view rest = userFormat.substr(i);
        if (rest.starts_with("yyyy")) {
            out += kYear;
            i += 4;
        } else if (rest.starts_with("yy")) {
            out += kShortYear;
            i += 2;
        } else if (rest.starts_with("mm")) {
            out += kMonth;
            i += 2;
        } else if (rest.starts_with("dd")) {
            out += kDay;
            i += 2;
        } else {
            if (rest.front() == kEscape) out.push_back(kEscape);
            out.push_back(rest.front());
            ++i;
        }
    }
    return out;
}

std::string ToUserFormat(std::string_view layout) {
    std::string out;
    char literal = 0;
    for (std::size_t pos = 0; pos < layout.size();) {
        switch (nextToken(layout, pos, literal)) {
            case Token::kYear:
                out += "yyyy";
                break;
            case Token::kShortYear:
                out += "yy";
                break;
            case Token::kMonth:
                out += "mm";
                break;
            case Token::kDay:
                out += "dd";
                break;
            case Token::kLiteral:
                out.push_back(literal);
                break;
        }
    }
    return out;
}

void AppendDate(std::string& out, std::string_view layout, std::int64_t year, int month, int day) {
    char literal = 0;
    for (std::size_t pos = 0; pos < layout.size();) {
        switch (nextToken(layout, pos, literal)) {
            case Token::kYear:
                appendPadded(out, year, 4);
                break;
            case Token::kShortYear:
                appendPadded(out, zone::FloorMod(year, 100), 2);
                break;
            case Token::kMonth:
                appendPadded(out, month, 2);
                break;
            case Token::kDay:
                appendPadded(out, day, 2);
                break;
            case Token::kLiteral:
                out.push_back(literal);
                break;
        }
    }
}

std::string FormatDate(std::string_view layout, std::int64_t year, int month, int day) {
    std::string out;
    out.reserve(layout.size() + 8);
    AppendDate(out, layout, year, month, day);
    return out;
}

std::expected<zone::CivilDate, std::string> ParseDate(std::string_view layout, std::string_view text) {
    zone::CivilDate d{0, 1, 1};
    std::size_t at = 0;
    char literal = 0;
    for (std::size_t pos = 0; pos < layout.size();) {
        const Token t = nextToken(layout, pos, literal);
        const std::string_view rest = text.substr(at);
        switch (t) {
            case Token::kYear: {
                const auto v = digits(text, at, 4);
                if (!v) return std::unexpected(cannotParse(layout, text, rest, "yyyy"));
                d.year = *v;
                at += 4;
                break;
            }
            case Token::kShortYear: {
                const auto v = digits(text, at, 2);
                if (!v) return std::unexpected(cannotParse(layout, text, rest, "yy"));
                d.year = *v >= 69 ? 1900 + *v : 2000 + *v;
                at += 2;
                break;
            }
            case Token::kMonth: {
                const auto v = digits(text, at, 2);
                if (!v) return std::unexpected(cannotParse(layout, text, rest, "mm"));
                if (*v < 1 || *v > 12) return std::unexpected(parseError(layout, text, "month out of range"));
                d.month = *v;
                at += 2;
                break;
            }
            case Token::kDay: {
                const auto v = digits(text, at, 2);
                if (!v) return std::unexpected(cannotParse(layout, text, rest, "dd"));
                d.day = *v;
                at += 2;
                break;
            }
            case Token::kLiteral:
                if (at >= text.size() || text[at] != literal) {
                    return std::unexpected(cannotParse(layout, text, rest, std::string_view(&literal, 1)));
                }
                ++at;
                break;
        }
    }
    if (at < text.size()) {
        std::string detail = "extra text: ";
        AppendQuoted(detail, text.substr(at));
        return std::unexpected(parseError(layout, text, detail));
    }
    if (d.day < 1 || d.day > zone::DaysIn(d.year, d.month)) {
        return std::unexpected(parseError(layout, text, "day out of range"));
    }
    return d;
}

}  // namespace eventmodel::datelayout
