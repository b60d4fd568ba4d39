#include "eventmodel/record/record.h"
#include "eventmodel/record/texts.h"

#include <fmt/format.h>
#include <charconv>
#include <cmath>
#include <cstring>

#include "eventmodel/record/fields.h"
#include "eventmodel/record/reader.h"
#include "lib/utf8/utf8.h"

namespace eventmodel::record {

// ---- writing ----

namespace {

void AppendFields(std::string& out, const Table& table, const void* record, bool& first) {
    for (const Field& f : table.fields) {
        if (f.embedded != nullptr) {
            // An optional embedded record that holds none writes none of its keys.
            const void* inner = f.present != nullptr ? f.present(record) : f.base(const_cast<void*>(record));
            if (inner != nullptr) AppendFields(out, f.embedded(), inner, first);
            continue;
        }
        if (f.key.empty() || (f.omitEmpty && f.isEmpty(record))) continue;
        // Keys are the tables' own ASCII names and need no escaping; the separator, key and colon go in at once.
        const std::size_t k = f.key.size();
        internal::AppendDirect(out, k + 4, [&](char* p) {
            if (!first) *p++ = ',';
            *p++ = '"';
            internal::CopyShort(p, f.key.data(), k);
            p += k;
            *p++ = '"';
            *p++ = ':';
            return p;
        });
        first = false;
        f.write(out, record);
    }
}

constexpr char kHex[] = "0123456789abcdef";

// Returns the length of the bytes of s from i on that AppendJSONString copies as they are (ASCII from 32
// on but for quote, backslash, <, > and &), eight bytes at a time while none of them needs a look.
std::size_t PlainJSONRun(std::string_view s, std::size_t i) noexcept {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    const auto hasByte = [](std::uint64_t x, unsigned char c) {
        const std::uint64_t y = x ^ (kOnes * c);
        return (y - kOnes) & ~y;
    };
    const std::size_t start = i;
    while (i + 8 <= s.size()) {
        std::uint64_t x;
        std::memcpy(&x, s.data() + i, 8);
        const std::uint64_t marks = (((x - kOnes * 32) & ~x) | hasByte(x, '"') | hasByte(x, '\\') | hasByte(x, '<') |
                                     hasByte(x, '>') | hasByte(x, '&') | x) &
                                    kHigh;
        if (marks != 0) break;
        i += 8;
    }
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') break;
        ++i;
    }
    return i - start;
}

}  // namespace

void AppendObject(std::string& out, const Table& table, const void* record) {
    out.push_back('{');
    bool first = true;
    AppendFields(out, table, record, first);
    out.push_back('}');
}

std::string TextsJSON(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) out += ',';
        AppendJSONString(out, texts[i]);
    }
    out += ']';
    return out;
}

void AppendJSONString(std::string& out, std::string_view s) {
    // Most texts need no escape: quotes and bytes in one go.
    const std::size_t plain = PlainJSONRun(s, 0);
    if (plain == s.size()) {
        internal::AppendDirect(out, s.size() + 2, [s](char* p) {
            *p++ = '"';
            internal::CopyShort(p, s.data(), s.size());
            p += s.size();
            *p++ = '"';
            return p;
        });
        return;
    }
    out.push_back('"');
    std::size_t run = 0;  // start of the bytes not yet copied
    const auto flush = [&](std::size_t i) {
        if (i > run) out.append(s.data() + run, i - run);
    };
    for (std::size_t i = plain; i < s.size();) {
        i += PlainJSONRun(s, i);
        if (i == s.size()) break;
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            char32_t r = 0;
            const std::size_t n = lib::utf8::ValidLength(s, i, &r);
            if (n == 0) {
                flush(i);
                out.append("\\ufffd");
                run = ++i;
            } else if (r == 0x2028 || r == 0x2029) {
                flush(i);
                out.append(r == 0x2028 ? "\\u2028" : "\\u2029");
                run = i += n;
            } else {
                i += n;
            }
            continue;
        }
        flush(i);
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            default: {
                const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                out.append(esc, 6);
            }
        }
        run = ++i;
    }
    flush(s.size());
    out.push_back('"');
}

void ValueCodec<RawJSON>::Write(std::string& out, const RawJSON& v) {
    if (v.text.empty()) {
        out.append("null");
        return;
    }
    // Invalid bytes can only stand inside strings of accepted JSON, where the escape is U+FFFD.
    const std::string_view s = v.text;
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t n = lib::utf8::ValidLength(s, i);
        if (n != 0) {
            i += n;
            continue;
        }
        out.append(s.data() + run, i - run);
        out.append("\\ufffd");
        run = ++i;
    }
    out.append(s.data() + run, s.size() - run);
}

RawJSON RawJSON::Text(std::string_view s) {
    RawJSON raw;
    AppendJSONString(raw.text, s);
    return raw;
}

RawJSON RawJSON::Int(std::int64_t i) {
    RawJSON raw;
    internal::AppendInt(raw.text, i);
    return raw;
}

namespace {

// Lays out the shortest scientific text of a finite float (to_chars' form, "d.ddde+xx") the way JSON
// readers expect: positional from 1e-6 up to 1e21, exponent form outside ("1e+21", "1e-7").
void AppendShortestLayout(std::string& out, std::string_view text, double magnitude) {
    const std::size_t e = text.find('e');
    std::string_view mant = text.substr(0, e);
    int exp = 0;
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exp);
    if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
        out.append(mant);
        out.push_back('e');
        out.push_back(exp < 0 ? '-' : '+');
        ValueCodec<int>::Write(out, exp < 0 ? -exp : exp);
        return;
    }
    bool negative = false;
    if (!mant.empty() && mant[0] == '-') {
        negative = true;
        mant.remove_prefix(1);
    }
    // Digits without the point: d[.ddd] -> "dddd", value = 0.dddd * 10^(exp+1).
    char digits[24];
    std::size_t nd = 0;
    for (char c : mant) {
        if (c != '.') digits[nd++] = c;
    }
    // Below 1e21 the layout has at most 21 digits before the point and six zeros after it: one append.
    char buf[48];
    char* p = buf;
    if (negative) *p++ = '-';
    const int point = exp + 1;  // digits before the decimal point
    if (point <= 0) {
        *p++ = '0';
        *p++ = '.';
        p = std::fill_n(p, -point, '0');
        p = std::copy_n(digits, nd, p);
    } else if (static_cast<std::size_t>(point) >= nd) {
        p = std::copy_n(digits, nd, p);
        p = std::fill_n(p, static_cast<std::size_t>(point) - nd, '0');
    } else {
        p = std::copy_n(digits, static_cast<std::size_t>(point), p);
        *p++ = '.';
        p = std::copy_n(digits + point, nd - static_cast<std::size_t>(point), p);
    }
    out.append(buf, static_cast<std::size_t>(p - buf));
}

}  // namespace

void AppendJSONFloat(std::string& out, double f) {
    if (!std::isfinite(f)) {
        out.append("null");
        return;
    }
    // Whole numbers (zero above all) are their integer digits; "-0" keeps its sign.
    if (std::fabs(f) < 1e15 && f == std::trunc(f) && !(f == 0 && std::signbit(f))) {
        internal::AppendInt(out, static_cast<std::int64_t>(f));
        return;
    }
    char sci[32];
    const auto r = std::to_chars(sci, sci + sizeof sci, f, std::chars_format::scientific);
    AppendShortestLayout(out, std::string_view(sci, static_cast<std::size_t>(r.ptr - sci)), std::fabs(f));
}

void AppendJSONFloat32(std::string& out, float f) {
    if (!std::isfinite(f)) {
        out.append("null");
        return;
    }
    // The digits are those of the float itself, not of its double: 2.3f is 2.3.
    char sci[32];
    const auto r = std::to_chars(sci, sci + sizeof sci, f, std::chars_format::scientific);
    AppendShortestLayout(out, std::string_view(sci, static_cast<std::size_t>(r.ptr - sci)), std::fabs(f));
}

bool ValueCodec<float>::Read(Reader& in, float& v) {
    double d = 0;
    if (!in.ReadFloat(d)) return false;
    // From half a step above the largest float on, the nearest float is the infinity.
    if (std::fabs(d) >= 0x1.ffffffp127) {
        return in.ValueError(fmt::format("number {} does not fit a 32-bit float", d));
    }
    v = static_cast<float>(d);
    return true;
}

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

void AppendBase64(std::string& out, std::span<const std::uint8_t> bytes) {
    out.push_back('"');
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        const char q[4] = {kBase64[v >> 18], kBase64[(v >> 12) & 63], kBase64[(v >> 6) & 63], kBase64[v & 63]};
        out.append(q, 4);
    }
    if (const std::size_t rest = bytes.size() - i; rest != 0) {
        const std::uint32_t v = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
        const char q[4] = {kBase64[v >> 18], kBase64[(v >> 12) & 63], rest == 2 ? kBase64[(v >> 6) & 63] : '=', '='};
        out.append(q, 4);
    }
    out.push_back('"');
}

namespace internal {

bool ReadBase64(Reader& in, std::vector<std::uint8_t>& out) {
    std::string_view text;
    std::string scratch;
    if (!in.ReadString(text, scratch)) return false;
    // Standard alphabet with padding; line breaks are ignored.
    std::uint32_t acc = 0;
    int n = 0;
    int pad = 0;
    for (char c : text) {
        if (c == '\r' || c == '\n') continue;
        if (c == '=') {
            ++pad;
            continue;
        }
        const int v = Base64Value(c);
        if (v < 0 || pad != 0) return in.ValueError("not a base64 text");
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        if (++n == 4) {
            out.push_back(static_cast<std::uint8_t>(acc >> 16));
            out.push_back(static_cast<std::uint8_t>(acc >> 8));
            out.push_back(static_cast<std::uint8_t>(acc));
            acc = 0;
            n = 0;
        }
    }
    if (n == 0 && pad == 0) return true;
    if (n == 2 && pad == 2) {
        out.push_back(static_cast<std::uint8_t>(acc >> 4));
        return true;
    }
    if (n == 3 && pad == 1) {
        out.push_back(static_cast<std::uint8_t>(acc >> 10));
        out.push_back(static_cast<std::uint8_t>(acc >> 2));
        return true;
    }
    return in.ValueError("not a base64 text");
}

}  // namespace internal

// ---- reading ----

bool EqualFoldASCII(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

namespace {

// A field found by key, with the embedding fields passed on the way to it (outermost first).
struct Hit {
    static constexpr int kMaxDepth = 8;
    const Field* field = nullptr;
    const Table* owner = nullptr;
    const Field* path[kMaxDepth] = {};
    int depth = 0;
};

bool FindIn(const Table& table, std::string_view key, bool fold, Hit& hit, int depth) {
    for (const Field& f : table.fields) {
        if (f.embedded == nullptr && (fold ? EqualFoldASCII(f.key, key) : f.key == key)) {
            hit.field = &f;
            hit.owner = &table;
            hit.depth = depth;
            return true;
        }
    }
    if (depth == Hit::kMaxDepth) return false;
    for (const Field& f : table.fields) {
        if (f.embedded == nullptr) continue;
        hit.path[depth] = &f;
        if (FindIn(f.embedded(), key, fold, hit, depth + 1)) return true;
    }
    return false;
}

// Finds the field of key: among the record's own fields first, then those of its embedded records. The
// embedded records are entered only once the key is known to be theirs, so that an optional embedded record
// comes to hold one only when one of its keys is read.
const Field* Find(const Table& table, void* record, std::string_view key, bool fold, const Table*& owner,
                  void*& target) {
    Hit hit;
    if (!FindIn(table, key, fold, hit, 0)) return nullptr;
    for (int i = 0; i < hit.depth; ++i) record = hit.path[i]->base(record);
    owner = hit.owner;
    target = record;
    return hit.field;
}

Result<void> Finish(Reader& in, bool ok) {
    if (ok && !in.AtEnd()) ok = in.SyntaxError("the end of the input after the top-level value");
    if (!ok) return std::unexpected(lib::log::errors::New(in.Error()));
    return {};
}

}  // namespace

namespace internal {

bool ReadRecord(Reader& in, const Table& table, void* record) {
    const Table* outerTable = in.FieldTable();
    const std::string_view outerKey = in.FieldKey();
    // A value of the wrong kind is named after the member that holds the record, when there is one.
    if (outerTable == nullptr) in.SetField(&table, {});
    if (!in.BeginObject()) return false;
    in.SetField(&table, {});
    bool first = true;
    std::string_view key;
    std::string scratch;
    std::size_t hint = 0;
    for (;;) {
        switch (in.NextKey(first, key, scratch)) {
            case Reader::Next::kEnd:
                in.SetField(outerTable, outerKey);
                return true;
            case Reader::Next::kError:
                return false;
            case Reader::Next::kItem:
                break;
        }
        const Table* owner = &table;
        void* target = record;
        // Keys mostly come in table order: try the field after the last one first.
        const Field* f = nullptr;
        if (hint < table.fields.size() && table.fields[hint].embedded == nullptr && table.fields[hint].key == key) {
            f = &table.fields[hint];
        } else {
            f = Find(table, record, key, false, owner, target);
        }
        if (f != nullptr && owner == &table) hint = static_cast<std::size_t>(f - table.fields.data()) + 1;
        if (f == nullptr) f = Find(table, record, key, true, owner, target);
        // Fields without a key have no JSON form; the empty key is nobody's.
        if (f == nullptr || key.empty()) {
            if (!in.SkipValue()) return false;
            continue;
        }
        in.SetField(owner, f->key);
        if (!f->read(in, target)) return false;
        in.SetField(&table, {});
    }
}

}  // namespace internal

Result<void> ReadObject(std::string_view json, const Table& table, void* record) {
    Reader in(json);
    bool ok = in.ConsumeNull() || internal::ReadRecord(in, table, record);
    return Finish(in, ok);
}

Result<void> ReadObjectArray(std::string_view json, const Table& table, void* context, void* (*add)(void* context)) {
    Reader in(json);
    bool ok = true;
    if (!in.ConsumeNull()) {
        ok = in.BeginArray();
        for (bool first = true; ok;) {
            const Reader::Next n = in.NextElement(first);
            if (n == Reader::Next::kEnd) break;
            if (n == Reader::Next::kError) {
                ok = false;
                break;
            }
            void* element = add(context);
            ok = in.ConsumeNull() || internal::ReadRecord(in, table, element);
        }
    }
    return Finish(in, ok);
}

// ---- time stamps ----

namespace {

using std::chrono::days;
using std::chrono::sys_days;

}  // namespace

Timestamp Timestamp::FromSysTime(std::chrono::sys_time<std::chrono::nanoseconds> t, std::int32_t offsetSeconds) {
    const auto ns = t.time_since_epoch().count();
    std::int64_t s = ns / 1000000000;
    std::int64_t f = ns % 1000000000;
    if (f < 0) {
        f += 1000000000;
        --s;
    }
    return Timestamp{s, static_cast<std::int32_t>(f), offsetSeconds};
}

Timestamp Timestamp::Now() {
    return FromSysTime(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

std::chrono::sys_time<std::chrono::nanoseconds> Timestamp::ToSysTime() const {
    return std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::nanoseconds(seconds * 1000000000 + nanos));
}

sqlvalue::Value Timestamp::Value() const {
    // The zero time lies outside what a time point holds; a column keeps it as NULL.
    if (IsZero()) return sqlvalue::Null{};
    return sqlvalue::TimePoint{ToSysTime(), offsetSeconds};
}

std::expected<void, std::string> Timestamp::Scan(const sqlvalue::Value& v) {
    if (std::holds_alternative<sqlvalue::Null>(v)) return {};
    const auto* tp = std::get_if<sqlvalue::TimePoint>(&v);
    if (tp == nullptr)
        return std::unexpected(std::string("converting ") + sqlvalue::internal::KindName(v) +
                               " to a time stamp is unsupported");
    *this = FromSysTime(tp->instant, tp->offsetSeconds);
    return {};
}

std::string FormatRFC3339(const Timestamp& t) {
    std::string out;
    AppendRFC3339(out, t);
    return out;
}

void AppendRFC3339(std::string& out, const Timestamp& t) {
    const std::int64_t local = t.seconds + t.offsetSeconds;
    std::int64_t day = local / 86400;
    std::int64_t sec = local % 86400;
    if (sec < 0) {
        sec += 86400;
        --day;
    }
    const std::chrono::year_month_day ymd{sys_days{days{day}}};
    const int year = static_cast<int>(ymd.year());
    if (year < 0 || year > 9999) out.append(fmt::format("{:+05d}", year));
    // "YYYY-MM-DDTHH:MM:SS" + ".fffffffff" + "+hh:mm", built in place and appended once.
    char buf[40];
    char* p = buf;
    const auto two = [&p](unsigned v) {
        *p++ = static_cast<char>('0' + v / 10);
        *p++ = static_cast<char>('0' + v % 10);
    };
    if (year >= 0 && year <= 9999) {
        two(static_cast<unsigned>(year / 100));
        two(static_cast<unsigned>(year % 100));
    }
    *p++ = '-';
    two(static_cast<unsigned>(ymd.month()));
    *p++ = '-';
    two(static_cast<unsigned>(ymd.day()));
    *p++ = 'T';
    two(static_cast<unsigned>(sec / 3600));
    *p++ = ':';
    two(static_cast<unsigned>(sec / 60 % 60));
    *p++ = ':';
    two(static_cast<unsigned>(sec % 60));
    if (t.nanos != 0) {
        *p++ = '.';
        std::int32_t n = t.nanos;
        for (int i = 8; i >= 0; --i, n /= 10) p[i] = static_cast<char>('0' + n % 10);
        int len = 9;
        while (p[len - 1] == '0') --len;
        p += len;
    }
    if (t.offsetSeconds == 0) {
        *p++ = 'Z';
    } else {
        const std::int32_t off = t.offsetSeconds < 0 ? -t.offsetSeconds : t.offsetSeconds;
        *p++ = t.offsetSeconds < 0 ? '-' : '+';
        two(static_cast<unsigned>(off / 3600));
        *p++ = ':';
        two(static_cast<unsigned>(off / 60 % 60));
    }
    out.append(buf, static_cast<std::size_t>(p - buf));
}

namespace {

std::string TimestampError(std::string_view s) { return fmt::format("time stamp \"{}\" is not in RFC 3339 form", s); }

// Parses without making an error value (no stack capture on the reader's path).
std::optional<Timestamp> ParseRFC3339Quiet(std::string_view s) {
    const auto fail = [] { return std::nullopt; };
    const auto num = [&](std::size_t at, std::size_t n, int& v) {
        if (at + n > s.size()) return false;
        v = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            v = v * 10 + (s[i] - '0');
        }
        return true;
    };
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
    if (!num(0, 4, y) || s.size() < 20 || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' || !num(8, 2, d) ||
        s[10] != 'T' || !num(11, 2, h) || s[13] != ':' || !num(14, 2, mi) || s[16] != ':' || !num(17, 2, se)) {
        return fail();
    }
    const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(mo)},
                                          std::chrono::day{static_cast<unsigned>(d)}};
    if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return fail();
    std::size_t i = 19;
    std::int32_t nanos = 0;
    if (s[i] == '.') {
        std::size_t digits = 0;
        for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++digits) {
            if (digits < 9) nanos = nanos * 10 + (s[i] - '0');
        }
        if (digits == 0) return fail();
        for (; digits < 9; ++digits) nanos *= 10;
    }
    std::int32_t offset = 0;
    if (i < s.size() && s[i] == 'Z') {
        ++i;
    } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        int oh = 0, om = 0;
        if (!num(i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !num(i + 4, 2, om) || oh > 23 || om > 59) {
            return fail();
        }
        offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
        i += 6;
    } else {
        return fail();
    }
    if (i != s.size()) return fail();
    const std::int64_t local =
        static_cast<std::int64_t>(sys_days{ymd}.time_since_epoch().count()) * 86400 + h * 3600 + mi * 60 + se;
    return Timestamp{local - offset, nanos, offset};
}

}  // namespace

Result<Timestamp> ParseRFC3339(std::string_view s) {
    if (auto t = ParseRFC3339Quiet(s)) return *t;
    return std::unexpected(lib::log::errors::New(TimestampError(s)));
}

void ValueCodec<Timestamp>::Write(std::string& out, const Timestamp& v) {
    out.push_back('"');
    AppendRFC3339(out, v);
    out.push_back('"');
}

bool ValueCodec<Timestamp>::Read(Reader& in, Timestamp& v) {
    std::string_view text;
    std::string scratch;
    if (!in.ReadString(text, scratch)) return false;
    auto t = ParseRFC3339Quiet(text);
    if (!t) return in.ValueError(TimestampError(text));
    v = *t;
    return true;
}

bool ValueCodec<decimal::Decimal>::Read(Reader& in, decimal::Decimal& v) {
    std::string_view raw;
    if (!in.ReadRaw(raw)) return false;
    if (auto r = v.UnmarshalJSON(raw); !r) return in.ValueError(r.error().Message());
    return true;
}

bool ValueCodec<date::Date>::Read(Reader& in, date::Date& v) {
    std::string_view raw;
    if (!in.ReadRaw(raw)) return false;
    if (auto r = v.UnmarshalJSON(raw); !r) return in.ValueError(r.error());
    return true;
}

bool ValueCodec<datetime::DateTime>::Read(Reader& in, datetime::DateTime& v) {
    std::string_view raw;
    if (!in.ReadRaw(raw)) return false;
    if (auto r = v.UnmarshalJSON(raw); !r) return in.ValueError(r.error());
    return true;
}

}  // namespace eventmodel::record
