#include "lib/gofmt/gofmt.h"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include "lib/utf8/utf8.h"

namespace lib::gofmt {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char32_t kRuneError = 0xFFFD;

// Decodes one UTF-8 code point the way Go does: a bad byte gives U+FFFD with width 1.
char32_t DecodeRune(std::string_view s, std::size_t& width) {
    const lib::utf8::Rune r = lib::utf8::Decode(s, 0);
    width = r.size;
    return r.cp;
}

void AppendRune(std::string& out, char32_t r) {
    if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
    lib::utf8::Append(out, r);
}

void AppendHexDigits(std::string& out, std::uint64_t v, int digits) {
    for (int i = digits - 1; i >= 0; --i) out += kLowerHex[(v >> (4 * i)) & 0xF];
}

void AppendEscapedRune(std::string& out, char32_t r, char quote, bool asciiOnly) {
    if (r == char32_t(quote) || r == '\\') {
        out += '\\';
        out += char(r);
        return;
    }
    if (asciiOnly) {
        if (r < 0x80 && IsPrint(r)) {
            out += char(r);
            return;
        }
    } else if (IsPrint(r)) {
        AppendRune(out, r);
        return;
    }
    switch (r) {
        case '\a':
            out += "\\a";
            return;
        case '\b':
            out += "\\b";
            return;
        case '\f':
            out += "\\f";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\v':
            out += "\\v";
            return;
        default:
            break;
    }
    if (r < ' ' || r == 0x7F) {
        out += "\\x";
        AppendHexDigits(out, r, 2);
    } else if (r < 0x10000) {
        out += "\\u";
        AppendHexDigits(out, r, 4);
    } else {
        out += "\\U";
        AppendHexDigits(out, r, 8);
    }
}

bool CanBackquote(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t w;
        const char32_t r = DecodeRune(s.substr(i), w);
        if (w == 1 && r == kRuneError) return false;
        if (r == '`' || r == 0xFEFF) return false;
        if (w == 1 && r < ' ' && r != '\t') return false;
        if (r == 0x7F) return false;
        i += w;
    }
    return true;
}

void AppendPadding(std::string& out, int n, bool zero) { out.append(std::size_t(n > 0 ? n : 0), zero ? '0' : ' '); }

// Pads with blanks only (numbers that placed their own zeros, and Inf/NaN).
void PadBlanks(std::string& out, const FormatSpec& fspec, std::string_view text) {
    FormatSpec s = fspec;
    s.zero = false;
    AppendPadded(out, s, text);
}

// Appends the truncated text of a string under the precision (counted in code points).
std::string_view Truncate(std::string_view s, int prec) {
    if (prec < 0) return s;
    std::size_t i = 0;
    for (int n = 0; i < s.size() && n < prec; ++n) {
        std::size_t w;
        DecodeRune(s.substr(i), w);
        i += w;
    }
    return s.substr(0, i);
}

void BadVerb(std::string& out, const FormatSpec& fspec, const Arg& arg);

void FormatInteger(std::string& out, const FormatSpec& fspec, std::uint64_t u, bool isSigned, int base, bool upper) {
    const bool negative = isSigned && static_cast<std::int64_t>(u) < 0;
    if (negative) u = 0 - u;
    char buf[96];
    int pos = sizeof buf;
    int prec = 0;
    bool precPresent = fspec.prec >= 0;
    if (precPresent) {
        prec = fspec.prec;
        if (prec == 0 && u == 0) {
            AppendPadding(out, fspec.width, false);
            return;
        }
    } else if (fspec.zero && fspec.width > 0 && !fspec.minus) {
        prec = fspec.width;
        if (negative || fspec.plus || fspec.space) --prec;
    }
    if (prec > 64) prec = 64;
    const char* digits = upper ? kUpperHex : kLowerHex;
    do {
        buf[--pos] = digits[u % unsigned(base)];
        u /= unsigned(base);
    } while (u != 0);
    while (int(sizeof buf) - pos < prec) buf[--pos] = '0';
    if (fspec.sharp) {
        if (base == 2) {
            buf[--pos] = 'b';
            buf[--pos] = '0';
        } else if (base == 8 && buf[pos] != '0') {
            buf[--pos] = '0';
        } else if (base == 16) {
            buf[--pos] = upper ? 'X' : 'x';
            buf[--pos] = '0';
        }
    }
    if (fspec.verb == 'O') {
        buf[--pos] = 'o';
        buf[--pos] = '0';
    }
    if (negative)
        buf[--pos] = '-';
    else if (fspec.plus)
        buf[--pos] = '+';
    else if (fspec.space)
        buf[--pos] = ' ';
    PadBlanks(out, fspec, std::string_view(buf + pos, sizeof buf - pos));
}

void FormatUnicode(std::string& out, const FormatSpec& fspec, std::uint64_t u) {
    std::string s = "U+";
    char tmp[32];
    auto [end, ec] = std::to_chars(tmp, tmp + sizeof tmp, u, 16);
    (void)ec;
    std::string hex(tmp, end);
    for (auto& c : hex) c = char(std::toupper(static_cast<unsigned char>(c)));
    int prec = fspec.prec >= 0 ? fspec.prec : 4;
    if (int(hex.size()) < prec) s.append(std::size_t(prec) - hex.size(), '0');
    s += hex;
    if (fspec.sharp && u <= 0x10FFFF && IsPrint(char32_t(u))) {
        s += " '";
        AppendRune(s, char32_t(u));
        s += '\'';
    }
    PadBlanks(out, fspec, s);
}

void FormatIntArg(std::string& out, const FormatSpec& fspec, std::uint64_t u, bool isSigned, const Arg& arg) {
    switch (fspec.verb) {
        case 'v':
        case 'd':
            FormatInteger(out, fspec, u, isSigned, 10, false);
            return;
        case 'b':
            FormatInteger(out, fspec, u, isSigned, 2, false);
            return;
        case 'o':
        case 'O':
            FormatInteger(out, fspec, u, isSigned, 8, false);
            return;
        case 'x':
            FormatInteger(out, fspec, u, isSigned, 16, false);
            return;
        case 'X':
            FormatInteger(out, fspec, u, isSigned, 16, true);
            return;
        case 'c': {
            std::string s;
            AppendRune(s, u > 0x10FFFF ? kRuneError : char32_t(u));
            PadBlanks(out, fspec, s);
            return;
        }
        case 'q': {
            std::string s = "'";
            const char32_t r = u > 0x10FFFF ? kRuneError : char32_t(u);
            AppendEscapedRune(s, r, '\'', fspec.plus);
            s += '\'';
            PadBlanks(out, fspec, s);
            return;
        }
        case 'U':
            FormatUnicode(out, fspec, u);
            return;
        default:
            BadVerb(out, fspec, arg);
            return;
    }
}

// Decimal digits of a float: value = 0.digits × 10^dp; no trailing zeros; zero has no digits.
struct Digits {
    std::string d;
    int dp = 0;
};

// A double's exact decimal expansion has at most 767 significant digits and 1074 after the point; digits
// asked for beyond these are zeros, so to_chars never needs more and the rest is padding.
constexpr int kMaxSignificant = 800;
constexpr int kMaxFraction = 1100;
// Sign, 309 integer digits, point, kMaxFraction digits, exponent.
constexpr std::size_t kExactBuf = 1536;

// to_chars of |a| with prec digits after the point ('e': of the mantissa), the digits past the exact
// expansion of the number appended as zeros. Returns the text.
std::string_view ExactChars(char (&buf)[kExactBuf], double a, bool is32, std::chars_format form, int prec,
                            std::size_t& zeros) {
    const int limit = form == std::chars_format::fixed ? kMaxFraction : kMaxSignificant;
    const int exact = std::min(prec, limit);
    zeros = std::size_t(prec - exact);
    const auto res = is32 ? std::to_chars(buf, buf + kExactBuf, float(a), form, exact)
                          : std::to_chars(buf, buf + kExactBuf, a, form, exact);
    return std::string_view(buf, std::size_t(res.ptr - buf));
}

Digits ToDigits(double v, bool is32, int significant) {
    Digits r;
    if (v == 0) return r;
    char buf[kExactBuf];
    std::string_view s;
    if (significant < 0) {
        const auto res = is32 ? std::to_chars(buf, buf + sizeof buf, float(v), std::chars_format::scientific)
                              : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
        s = std::string_view(buf, std::size_t(res.ptr - buf));
    } else {
        std::size_t zeros;  // trailing zeros are dropped below anyway
        s = ExactChars(buf, v, is32, std::chars_format::scientific, significant - 1, zeros);
    }
    if (!s.empty() && s[0] == '-') s.remove_prefix(1);
    const auto e = s.find('e');
    for (char c : s.substr(0, e))
        if (c != '.') r.d += c;
    int exp = 0;
    std::string_view es = s.substr(e + 1);
    if (!es.empty() && es[0] == '+') es.remove_prefix(1);
    std::from_chars(es.data(), es.data() + es.size(), exp);
    while (!r.d.empty() && r.d.back() == '0') r.d.pop_back();
    r.dp = exp + 1;
    return r;
}

void AppendE(std::string& out, const Digits& g, int prec, char e) {
    out += g.d.empty() ? '0' : g.d[0];
    if (prec > 0) {
        out += '.';
        int i = 1;
        const int m = std::min(int(g.d.size()), prec + 1);
        if (i < m) {
            out.append(g.d, std::size_t(i), std::size_t(m - i));
            i = m;
        }
        for (; i <= prec; ++i) out += '0';
    }
    out += e;
    int exp = g.dp - 1;
    if (g.d.empty()) exp = 0;
    if (exp < 0) {
        out += '-';
        exp = -exp;
    } else {
        out += '+';
    }
    if (exp < 10) {
        out += '0';
        out += char('0' + exp);
    } else if (exp < 100) {
        out += char('0' + exp / 10);
        out += char('0' + exp % 10);
    } else {
        out += char('0' + exp / 100);
        out += char('0' + exp / 10 % 10);
        out += char('0' + exp % 10);
    }
}

void AppendF(std::string& out, const Digits& g, int prec) {
    const int nd = int(g.d.size());
    if (g.dp > 0) {
        const int m = std::min(nd, g.dp);
        out.append(g.d, 0, std::size_t(m));
        for (int i = m; i < g.dp; ++i) out += '0';
    } else {
        out += '0';
    }
    if (prec > 0) {
        out += '.';
        for (int i = 1; i <= prec; ++i) {
            const int j = g.dp + i - 1;
            out += (j >= 0 && j < nd) ? g.d[std::size_t(j)] : '0';
        }
    }
}

// strconv.FormatFloat for 'e', 'E', 'f', 'F', 'g', 'G'; returns the text with its sign ("+" added for
// non-negative numbers so the caller can decide).
std::string FloatText(double v, bool is32, char verb, int prec) {
    std::string num;
    if (std::isnan(v)) return "+NaN";
    if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
    num += std::signbit(v) ? '-' : '+';
    const double a = std::fabs(v);
    char buf[kExactBuf];
    switch (verb) {
        case 'e':
        case 'E': {
            if (prec < 0) {
                const Digits g = ToDigits(a, is32, -1);
                AppendE(num, g, std::max(int(g.d.size()) - 1, 0), verb);
                return num;
            }
            std::size_t zeros;
            const std::string_view s = ExactChars(buf, a, is32, std::chars_format::scientific, prec, zeros);
            const std::size_t e = s.find('e');
            num.append(s, 0, e);
            num.append(zeros, '0');
            num += verb == 'E' ? 'E' : 'e';
            num.append(s, e + 1);
            return num;
        }
        case 'f':
        case 'F': {
            if (prec < 0) {
                const Digits g = ToDigits(a, is32, -1);
                AppendF(num, g, std::max(int(g.d.size()) - g.dp, 0));
                return num;
            }
            std::size_t zeros;
            num += ExactChars(buf, a, is32, std::chars_format::fixed, prec, zeros);
            num.append(zeros, '0');
            return num;
        }
        default: {  // g, G
            const bool shortest = prec < 0;
            Digits g;
            if (shortest) {
                g = ToDigits(a, is32, -1);
                prec = int(g.d.size());
            } else {
                if (prec == 0) prec = 1;
                g = ToDigits(a, is32, prec);
            }
            const int nd = int(g.d.size());
            int eprec = prec;
            if (eprec > nd && nd >= g.dp) eprec = nd;
            if (shortest) eprec = 6;
            const int exp = g.dp - 1;
            if (a != 0 && (exp < -4 || exp >= eprec)) {
                if (prec > nd) prec = nd;
                AppendE(num, g, prec - 1, verb == 'G' ? 'E' : 'e');
                return num;
            }
            if (prec > g.dp) prec = nd;
            AppendF(num, g, std::max(prec - g.dp, 0));
            return num;
        }
    }
}

void FormatFloat(std::string& out, const FormatSpec& fspec, double v, bool is32, char verb, int prec) {
    if (fspec.prec >= 0) prec = fspec.prec;
    std::string num = FloatText(v, is32, verb, prec);
    if (fspec.space && num[0] == '+' && !fspec.plus) num[0] = ' ';
    if (num[1] == 'I' || num[1] == 'N') {
        std::string_view t = num;
        if (num[1] == 'N' && !fspec.space && !fspec.plus) t.remove_prefix(1);
        PadBlanks(out, fspec, t);
        return;
    }
    if (fspec.sharp && verb != 'b') {
        // %#g keeps trailing zeros and always shows a point; only the point is handled here.
        if (num.find('.') == std::string::npos) {
            const auto e = num.find_first_of("eE");
            // push_back / insert(pos, 1, c): gcc 12 at -O2 misreads the text form of insert as overlapping.
            if (e == std::string::npos) {
                num.push_back('.');
            } else {
                num.insert(e, 1, '.');
            }
        }
    }
    if (fspec.plus || num[0] != '+') {
        if (fspec.zero && !fspec.minus && fspec.width > int(num.size())) {
            out += num[0];
            AppendPadding(out, fspec.width - int(num.size()), true);
            out.append(num, 1);
            return;
        }
        AppendPadded(out, fspec, num);
        return;
    }
    AppendPadded(out, fspec, std::string_view(num).substr(1));
}

void FormatFloatArg(std::string& out, const FormatSpec& fspec, const Arg& arg) {
    const bool is32 = std::strcmp(arg.typeName, "float32") == 0;
    switch (fspec.verb) {
        case 'v':
            FormatFloat(out, fspec, arg.f, is32, 'g', -1);
            return;
        case 'g':
        case 'G':
            FormatFloat(out, fspec, arg.f, is32, fspec.verb, -1);
            return;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
            FormatFloat(out, fspec, arg.f, is32, fspec.verb, 6);
            return;
        default:
            BadVerb(out, fspec, arg);
            return;
    }
}

void FormatHexString(std::string& out, const FormatSpec& fspec, std::string_view s, bool upper) {
    const char* digits = upper ? kUpperHex : kLowerHex;
    std::string buf;
    const std::size_t n = fspec.prec >= 0 ? std::min<std::size_t>(s.size(), std::size_t(fspec.prec)) : s.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (fspec.space && i > 0) buf += ' ';
        if (fspec.sharp && (fspec.space || i == 0)) buf += upper ? "0X" : "0x";
        const auto b = static_cast<unsigned char>(s[i]);
        buf += digits[b >> 4];
        buf += digits[b & 0xF];
    }
    AppendPadded(out, fspec, buf);
}

void FormatStringArg(std::string& out, const FormatSpec& fspec, const Arg& arg) {
    switch (fspec.verb) {
        case 'v':
        case 's':
            AppendPadded(out, fspec, Truncate(arg.s, fspec.prec));
            return;
        case 'q': {
            const std::string_view s = Truncate(arg.s, fspec.prec);
            std::string q;
            if (fspec.sharp && CanBackquote(s)) {
                q.reserve(s.size() + 2);
                q += '`';
                q += s;
                q += '`';
            } else {
                AppendQuoted(q, s, fspec.plus);
            }
            AppendPadded(out, fspec, q);
            return;
        }
        case 'x':
            FormatHexString(out, fspec, arg.s, false);
            return;
        case 'X':
            FormatHexString(out, fspec, arg.s, true);
            return;
        default:
            BadVerb(out, fspec, arg);
            return;
    }
}

void FormatPointer(std::string& out, const FormatSpec& fspec, const Arg& arg) {
    const auto u = reinterpret_cast<std::uintptr_t>(arg.p);
    switch (fspec.verb) {
        case 'v':
            if (u == 0) {
                PadBlanks(out, fspec, "<nil>");
                return;
            }
            [[fallthrough]];
        case 'p': {
            FormatSpec s = fspec;
            s.sharp = !fspec.sharp;  // %p writes 0x, %#p leaves it out
            FormatInteger(out, s, u, false, 16, false);
            return;
        }
        case 'x':
        case 'X':
        case 'd':
        case 'o':
        case 'b':
            FormatIntArg(out, fspec, u, false, arg);
            return;
        default:
            BadVerb(out, fspec, arg);
            return;
    }
}

void BadVerb(std::string& out, const FormatSpec& fspec, const Arg& arg) {
    out += "%!";
    out += fspec.verb;
    out += '(';
    if (arg.kind == Arg::Kind::Nil) {
        out += "<nil>";
    } else {
        out += arg.typeName;
        out += '=';
        AppendArg(out, FormatSpec{}, arg);
    }
    out += ')';
}

}  // namespace

std::string FormatFloat(double v, char fmt, int prec, int bitSize) {
    std::string s = FloatText(v, bitSize == 32, fmt, prec);
    if (s == "+NaN") return "NaN";
    if (s[0] == '+' && s != "+Inf") s.erase(0, 1);
    return s;
}

bool IsPrint(char32_t r) {
    if (r == ' ') return true;
    if (r < 0x20 || r == 0x7F) return false;
    if (r < 0x7F) return true;
    if (r > 0x10FFFF) return false;
    const auto mask = U_GET_GC_MASK(UChar32(r));
    return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK)) != 0;
}

std::size_t RuneCount(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t w;
        DecodeRune(s.substr(i), w);
        i += w;
    }
    return n;
}

void AppendQuoted(std::string& out, std::string_view s, bool asciiOnly) {
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
            out += char(b);
            ++i;
            continue;
        }
        std::size_t w;
        const char32_t r = DecodeRune(s.substr(i), w);
        if (w == 1 && r == kRuneError) {
            out += "\\x";
            out += kLowerHex[b >> 4];
            out += kLowerHex[b & 0xF];
        } else {
            AppendEscapedRune(out, r, '"', asciiOnly);
        }
        i += w;
    }
    out += '"';
}

std::string Quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    AppendQuoted(out, s);
    return out;
}

void AppendPadded(std::string& out, const FormatSpec& fspec, std::string_view text) {
    if (fspec.width <= 0) {
        out += text;
        return;
    }
    const int n = fspec.width - int(RuneCount(text));
    if (n <= 0) {
        out += text;
        return;
    }
    if (fspec.minus) {
        out += text;
        AppendPadding(out, n, false);
    } else {
        AppendPadding(out, n, fspec.zero);
        out += text;
    }
}

void AppendArg(std::string& out, const FormatSpec& fspec, const Arg& arg) {
    switch (arg.kind) {
        case Arg::Kind::Nil:
            if (fspec.verb == 'v')
                PadBlanks(out, fspec, "<nil>");
            else
                BadVerb(out, fspec, arg);
            return;
        case Arg::Kind::Bool:
            if (fspec.verb == 'v' || fspec.verb == 't')
                PadBlanks(out, fspec, arg.b ? "true" : "false");
            else
                BadVerb(out, fspec, arg);
            return;
        case Arg::Kind::Int:
            FormatIntArg(out, fspec, static_cast<std::uint64_t>(arg.i), true, arg);
            return;
        case Arg::Kind::Uint:
            FormatIntArg(out, fspec, arg.u, false, arg);
            return;
        case Arg::Kind::Float:
            FormatFloatArg(out, fspec, arg);
            return;
        case Arg::Kind::String:
            FormatStringArg(out, fspec, arg);
            return;
        case Arg::Kind::Pointer:
            FormatPointer(out, fspec, arg);
            return;
        case Arg::Kind::Custom: {
            const std::size_t mark = out.size();
            if (!arg.custom(out, fspec, arg.p)) {
                out.resize(mark);
                out += "%!";
                out += fspec.verb;
                out += '(';
                out += arg.typeName;
                out += '=';
                FormatSpec v;
                if (!arg.custom(out, v, arg.p)) out += '?';
                out += ')';
            }
            return;
        }
    }
}

namespace internal {

bool FormatRangeOpen(std::string& out, const FormatSpec& fspec) {
    if (fspec.verb == 'q' || fspec.verb == 'x' || fspec.verb == 'X') {
        out += '[';
        return true;
    }
    out += fspec.sharp && fspec.verb == 'v' ? "{" : "[";
    return true;
}

void FormatRangeClose(std::string& out, const FormatSpec& fspec) {
    out += fspec.sharp && fspec.verb == 'v' ? '}' : ']';
}

}  // namespace internal

namespace {

// The integer argument of a * width or precision, limited to ±1e6 before its sign is looked at (so the
// smallest int64 is refused, not negated). Returns false for any other argument.
bool StarArg(std::span<const Arg> args, std::size_t argNum, int& v) {
    constexpr std::int64_t kMax = 1000000;
    if (argNum >= args.size()) return false;
    const Arg& a = args[argNum];
    if (a.kind == Arg::Kind::Int && a.i >= -kMax && a.i <= kMax) {
        v = int(a.i);
        return true;
    }
    if (a.kind == Arg::Kind::Uint && a.u <= std::uint64_t(kMax)) {
        v = int(a.u);
        return true;
    }
    return false;
}

}  // namespace

void AppendfArgs(std::string& out, std::string_view format, std::span<const Arg> args) {
    std::size_t argNum = 0;
    const std::size_t end = format.size();
    for (std::size_t i = 0; i < end;) {
        const std::size_t lasti = i;
        while (i < end && format[i] != '%') ++i;
        if (i > lasti) out.append(format.substr(lasti, i - lasti));
        if (i >= end) break;
        ++i;  // skip %
        FormatSpec fspec;
        for (; i < end; ++i) {
            const char c = format[i];
            if (c == '#')
                fspec.sharp = true;
            else if (c == '0')
                fspec.zero = !fspec.minus;
            else if (c == '+')
                fspec.plus = true;
            else if (c == '-') {
                fspec.minus = true;
                fspec.zero = false;
            } else if (c == ' ')
                fspec.space = true;
            else
                break;
        }
        // width
        if (i < end && format[i] == '*') {
            ++i;
            int w = 0;
            if (!StarArg(args, argNum, w)) {
                out += "%!(BADWIDTH)";
            } else if (w < 0) {
                fspec.minus = true;
                fspec.zero = false;
                fspec.width = -w;
            } else {
                fspec.width = w;
            }
            ++argNum;
        } else {
            int w = -1;
            while (i < end && format[i] >= '0' && format[i] <= '9' && w < 1000000) {
                w = (w < 0 ? 0 : w * 10) + (format[i] - '0');
                ++i;
            }
            fspec.width = w;
        }
        // precision
        if (i + 1 <= end && i < end && format[i] == '.') {
            ++i;
            if (i < end && format[i] == '*') {
                ++i;
                int p = 0;
                if (!StarArg(args, argNum, p) || p < 0) {
                    out += "%!(BADPREC)";
                } else {
                    fspec.prec = p;
                }
                ++argNum;
            } else {
                int p = 0;
                while (i < end && format[i] >= '0' && format[i] <= '9' && p < 1000000) {
                    p = p * 10 + (format[i] - '0');
                    ++i;
                }
                fspec.prec = p;
            }
        }
        if (i >= end) {
            out += "%!(NOVERB)";
            break;
        }
        std::size_t w = 1;
        const char32_t verbRune =
            static_cast<unsigned char>(format[i]) < 0x80 ? char32_t(format[i]) : DecodeRune(format.substr(i), w);
        i += w;
        if (verbRune == '%') {
            out += '%';
            continue;
        }
        if (verbRune >= 0x80) {
            out += "%!";
            AppendRune(out, verbRune);
            if (argNum < args.size()) {
                out += '(';
                out += args[argNum].typeName;
                out += '=';
                AppendArg(out, FormatSpec{}, args[argNum]);
                out += ')';
                ++argNum;
            } else {
                out += "(MISSING)";
            }
            continue;
        }
        fspec.verb = char(verbRune);
        if (argNum >= args.size()) {
            out += "%!";
            out += fspec.verb;
            out += "(MISSING)";
            continue;
        }
        if (fspec.verb == 'v' && fspec.sharp) {
            // %#v: Go syntax; texts are quoted, everything else as %v.
            if (args[argNum].kind == Arg::Kind::String) {
                FormatSpec q = fspec;
                q.sharp = false;
                q.verb = 'q';
                AppendArg(out, q, args[argNum]);
                ++argNum;
                continue;
            }
        }
        AppendArg(out, fspec, args[argNum]);
        ++argNum;
    }
    if (argNum < args.size()) {
        out += "%!(EXTRA ";
        for (std::size_t k = argNum; k < args.size(); ++k) {
            if (k > argNum) out += ", ";
            if (args[k].kind == Arg::Kind::Nil) {
                out += "<nil>";
                continue;
            }
            out += args[k].typeName;
            out += '=';
            AppendArg(out, FormatSpec{}, args[k]);
        }
        out += ')';
    }
}

std::string SprintfArgs(std::string_view format, std::span<const Arg> args) {
    std::string out;
    out.reserve(format.size() + 16 * args.size());
    AppendfArgs(out, format, args);
    return out;
}

}  // namespace lib::gofmt
