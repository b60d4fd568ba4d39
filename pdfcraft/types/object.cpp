#include "pdfcraft/types/object.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "lib/utf8/utf8.h"

namespace pdfcraft::types {

static_assert(sizeof(Object) == 24, "Object is meant to stay a small value");

namespace {

// Appends [from, to); the pointer-pair overload of append takes a slower road.
void AppendSpan(std::string& out, const char* from, const char* to) {
    out.append(from, static_cast<std::size_t>(to - from));
}

void RequireObject(const Object& o) {
    if (!o) throw std::invalid_argument("pdf arrays and dictionaries hold no empty slot");
}

// Bytes that the name form writes as #XX: below "*", the solidus and the delimiters < > [ ] { }.
constexpr std::array<bool, 128> kNameEscaped = [] {
    std::array<bool, 128> t{};
    for (int c = 0; c < 0x2A; ++c) t[c] = true;
    for (const char c : std::string_view("/<>[]{}")) t[static_cast<unsigned char>(c)] = true;
    return t;
}();

void AppendHexEscape(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const char esc[3] = {'#', kHex[c >> 4], kHex[c & 15]};
    out.append(esc, 3);
}

void AppendTwo(char*& p, unsigned v) {
    *p++ = static_cast<char>('0' + v / 10 % 10);
    *p++ = static_cast<char>('0' + v % 10);
}

void AppendDate(std::string& out, const Date& d) {
    using namespace std::chrono;
    const auto local = sys_time<microseconds>(microseconds(d.unixMicros)) + seconds(d.offsetSeconds);
    const auto day = floor<days>(local);
    const year_month_day ymd(day);
    const hh_mm_ss hms(floor<seconds>(local - day));
    char buf[32];
    char* p = buf;
    *p++ = 'D';
    *p++ = ':';
    const int y = static_cast<int>(ymd.year());
    AppendTwo(p, static_cast<unsigned>(y / 100));
    AppendTwo(p, static_cast<unsigned>(y % 100));
    AppendTwo(p, static_cast<unsigned>(ymd.month()));
    AppendTwo(p, static_cast<unsigned>(ymd.day()));
    AppendTwo(p, static_cast<unsigned>(hms.hours().count()));
    AppendTwo(p, static_cast<unsigned>(hms.minutes().count()));
    AppendTwo(p, static_cast<unsigned>(hms.seconds().count()));
    const std::int32_t off = d.offsetSeconds;
    *p++ = off < 0 ? '-' : '+';
    const unsigned abs = static_cast<unsigned>(off < 0 ? -off : off) / 60;
    AppendTwo(p, abs / 60);
    *p++ = '\'';
    AppendTwo(p, abs % 60);
    *p++ = '\'';
    AppendLiteralString(out, std::string_view(buf, static_cast<std::size_t>(p - buf)));
}

template <class Tag>
bool SameText(const internal::SharedText<Tag>& a, const Object& b) {
    const auto* o = b.Get<internal::SharedText<Tag>>();
    return o != nullptr && o->Text() == a.Text();
}

}  // namespace

Date Date::At(std::chrono::sys_time<std::chrono::microseconds> instant, std::int32_t offsetSeconds) {
    return Date{instant.time_since_epoch().count(), offsetSeconds};
}

namespace {
// Returns whether the name form of text is "/" and text itself.
bool IsPlainName(std::string_view text) {
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80 || kNameEscaped[u]) return false;
    }
    return true;
}

// Writers of the scalar kinds into a buffer of at least kScalarRoom bytes; most dictionary entries
// are written in one piece this way (an append per entry, not one per token).
constexpr std::size_t kMaxPlainName = 64;
constexpr std::size_t kScalarRoom = kNumberRoom;

char* PutPlainName(char* p, std::string_view text) {
    *p++ = '/';
    std::memcpy(p, text.data(), text.size());
    return p + text.size();
}

// Writes the form of o when it is a scalar kind; returns nullptr for the others.
char* PutScalar(char* p, const Object& o) {
    if (const auto* i = o.Get<Int>()) return std::to_chars(p, p + 24, i->value).ptr;
    if (const auto* n = o.Get<Number>()) return PutNumber(p, n->value);
    if (const auto* r = o.Get<Reference>()) {
        p = std::to_chars(p, p + 20, r->Number).ptr;
        *p++ = ' ';
        p = std::to_chars(p, p + 20, r->Generation).ptr;
        *p++ = ' ';
        *p++ = 'R';
        return p;
    }
    if (const auto* n = o.Get<Name>(); n != nullptr && n->Text().size() <= kMaxPlainName && IsPlainName(n->Text())) {
        return PutPlainName(p, n->Text());
    }
    return nullptr;
}

void AppendDictionary(std::string& out, const Dictionary& d) {
    out.append("<<\n");
    char buf[kMaxPlainName + 2 + kScalarRoom + 1];
    for (const auto& [key, value] : d) {
        if (key.size() <= kMaxPlainName && IsPlainName(key)) {
            char* p = PutPlainName(buf, key);
            *p++ = ' ';
            if (char* end = PutScalar(p, value)) {
                *end++ = '\n';
                AppendSpan(out, buf, end);
                continue;
            }
            AppendSpan(out, buf, p);
        } else {
            AppendName(out, key);
            out.push_back(' ');
        }
        value.AppendRawBytes(out);
        out.push_back('\n');
    }
    out.append(">>\n");
}
}  // namespace

// ---- number, name and string forms

namespace {

__extension__ typedef unsigned __int128 Wide;

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Below 2^43 the value in millionths fits 63 bits, so it is rounded here in integers: the exact
// binary value, ties to even, the same digits std::to_chars gives at six decimals, several times faster.
char* PutSmallNumber(char* p, double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    if (bits >> 63) *p++ = '-';
    const auto biased = static_cast<int>((bits >> 52) & 0x7FF);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    const std::uint64_t mantissa = biased == 0 ? fraction : fraction | (std::uint64_t{1} << 52);
    const int shift = 1075 - std::max(biased, 1);  // |v| = mantissa / 2^shift, shift > 0 below 2^43
    std::uint64_t millionths = 0;
    if (shift < 75) {  // from 75 on the value is under a quarter of a millionth
        const Wide scaled = static_cast<Wide>(mantissa) * 1000000;
        millionths = static_cast<std::uint64_t>(scaled >> shift);
        const Wide rest = scaled & ((static_cast<Wide>(1) << shift) - 1);
        const Wide half = static_cast<Wide>(1) << (shift - 1);
        if (rest > half || (rest == half && (millionths & 1))) ++millionths;
    }
    p = std::to_chars(p, p + 20, millionths / 1000000).ptr;
    const auto decimals = static_cast<std::uint32_t>(millionths % 1000000);
    if (decimals == 0) return p;
    // All six digits in pairs, then the trailing zeros cut; the point stops the cut as decimals > 0.
    *p = '.';
    std::memcpy(p + 1, kDigitPairs + 2 * (decimals / 10000), 2);
    std::memcpy(p + 3, kDigitPairs + 2 * (decimals / 100 % 100), 2);
    std::memcpy(p + 5, kDigitPairs + 2 * (decimals % 100), 2);
    p += 7;
    while (p[-1] == '0') --p;
    return p;
}

}  // namespace

char* PutNumber(char* p, double v) {
    if (!std::isfinite(v)) {
        *p++ = '0';
        return p;
    }
    // Whole numbers (the 0 and 1 of most matrices) skip the rounding; -0 keeps its sign as below.
    if (std::fabs(v) < 1e9) {
        const auto whole = static_cast<std::int32_t>(v);
        if (static_cast<double>(whole) == v) {
            if (whole == 0 && std::signbit(v)) *p++ = '-';
            return std::to_chars(p, p + 12, whole).ptr;
        }
    }
    if (std::fabs(v) < kShortNumberBelow) return PutSmallNumber(p, v);
    // The largest double has 309 integer digits; six decimals, sign and point on top.
    char* end = std::to_chars(p, p + 330, v, std::chars_format::fixed, 6).ptr;
    while (end[-1] == '0') --end;
    if (end[-1] == '.') --end;
    return end;
}

void AppendNumber(std::string& out, double v) {
    char buf[kScalarRoom];
    AppendSpan(out, buf, PutNumber(buf, v));
}

void AppendInt(std::string& out, std::int64_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    AppendSpan(out, buf, r.ptr);
}

void AppendName(std::string& out, std::string_view text) {
    out.push_back('/');
    std::size_t plain = 0;  // start of the bytes not yet written
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (kNameEscaped[c]) {
                out.append(text.substr(plain, i - plain));
                AppendHexEscape(out, c);
                plain = i + 1;
            }
            ++i;
            continue;
        }
        const std::size_t n = lib::utf8::ValidLength(text, i);
        if (n == 0) {
            out.append(text.substr(plain, i - plain));
            out.append("\xEF\xBF\xBD");
            plain = i + 1;
            ++i;
        } else {
            i += n;
        }
    }
    out.append(text.substr(plain));
}

void AppendLiteralString(std::string& out, std::string_view bytes) {
    out.push_back('(');
    std::size_t plain = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char esc = 0;
        switch (bytes[i]) {
            case '\n':
                esc = 'n';
                break;
            case '\r':
                esc = 'r';
                break;
            case '\t':
                esc = 't';
                break;
            case '\b':
                esc = 'b';
                break;
            case '\f':
                esc = 'f';
                break;
            case '(':
                esc = '(';
                break;
            case ')':
                esc = ')';
                break;
            case '\\':
                esc = '\\';
                break;
            default:
                continue;
        }
        out.append(bytes.substr(plain, i - plain));
        const char two[2] = {'\\', esc};
        out.append(two, 2);
        plain = i + 1;
    }
    out.append(bytes.substr(plain));
    out.push_back(')');
}

// ---- Array

Array::Array(std::initializer_list<Object> items) : Array(std::vector<Object>(items)) {}

Array::Array(std::vector<Object> items) {
    for (const Object& o : items) RequireObject(o);
    if (!items.empty()) items_ = std::make_shared<std::vector<Object>>(std::move(items));
}

std::size_t Array::size() const { return items_ ? items_->size() : 0; }
const Object& Array::operator[](std::size_t i) const { return (*items_)[i]; }
const Object* Array::begin() const { return items_ ? items_->data() : nullptr; }
const Object* Array::end() const { return items_ ? items_->data() + items_->size() : nullptr; }

std::vector<Object>& Array::Own() {
    if (!items_) {
        items_ = std::make_shared<std::vector<Object>>();
    } else if (items_.use_count() > 1) {
        items_ = std::make_shared<std::vector<Object>>(*items_);
    }
    return *items_;
}

void Array::push_back(Object o) {
    RequireObject(o);
    Own().push_back(std::move(o));
}

void Array::Set(std::size_t i, Object o) {
    RequireObject(o);
    Own().at(i) = std::move(o);
}

// ---- Dictionary

Dictionary::Dictionary(std::initializer_list<Entry> entries) {
    for (const Entry& e : entries) Set(e.first, e.second);
}

Dictionary::Dictionary(std::vector<Entry> entries) {
    for (const Entry& e : entries) RequireObject(e.second);
    if (!entries.empty()) entries_ = std::make_shared<std::vector<Entry>>(std::move(entries));
}

std::size_t Dictionary::size() const { return entries_ ? entries_->size() : 0; }
const Dictionary::Entry* Dictionary::begin() const { return entries_ ? entries_->data() : nullptr; }
const Dictionary::Entry* Dictionary::end() const { return entries_ ? entries_->data() + entries_->size() : nullptr; }

std::vector<Dictionary::Entry>& Dictionary::Own() {
    if (!entries_) {
        entries_ = std::make_shared<std::vector<Entry>>();
    } else if (entries_.use_count() > 1) {
        entries_ = std::make_shared<std::vector<Entry>>(*entries_);
    }
    return *entries_;
}

void Dictionary::Set(std::string_view key, Object o) {
    RequireObject(o);
    auto& entries = Own();
    for (Entry& e : entries) {
        if (e.first == key) {
            e.second = std::move(o);
            return;
        }
    }
    entries.emplace_back(std::string(key), std::move(o));
}

bool Dictionary::Remove(std::string_view key) {
    if (Find(key) == nullptr) return false;
    auto& entries = Own();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->first == key) {
            entries.erase(it);
            break;
        }
    }
    return true;
}

const Object* Dictionary::Find(std::string_view key) const {
    for (const Entry& e : *this) {
        if (e.first == key) return &e.second;
    }
    return nullptr;
}

std::optional<Object> Dictionary::GetValue(std::string_view key, const Resolver& resolver) const {
    const Object* o = Find(key);
    if (o == nullptr) return std::nullopt;
    auto resolved = resolver.ResolveReference(*o);
    if (!resolved) return std::nullopt;
    return std::move(*resolved);
}

// ---- Object

Object::Object(std::shared_ptr<const Record> r) {
    if (r) v_ = std::move(r);
}

std::string Object::ToRawBytes() const {
    std::string out;
    AppendRawBytes(out);
    return out;
}

void Object::AppendRawBytes(std::string& out) const {
    struct Writer {
        std::string& out;
        void operator()(std::monostate) const {}
        void operator()(Null) const { out.append("null"); }
        void operator()(Boolean b) const { out.append(b.value ? "true" : "false"); }
        void operator()(Int i) const { AppendInt(out, i.value); }
        void operator()(Number n) const { AppendNumber(out, n.value); }
        void operator()(const Name& n) const { AppendName(out, n.Text()); }
        void operator()(const Filter& n) const { AppendName(out, n.Text()); }
        void operator()(const FontSubType& n) const { AppendName(out, n.Text()); }
        void operator()(const String& s) const { AppendLiteralString(out, s.Text()); }
        void operator()(Reference r) const {
            char buf[kScalarRoom];
            AppendSpan(out, buf, PutScalar(buf, r));
        }
        void operator()(const Date& d) const { AppendDate(out, d); }
        void operator()(const Array& a) const {
            out.push_back('[');
            bool first = true;
            for (const Object& o : a) {
                if (!first) out.push_back(' ');
                first = false;
                o.AppendRawBytes(out);
            }
            out.push_back(']');
        }
        void operator()(const Dictionary& d) const { AppendDictionary(out, d); }
        void operator()(const std::shared_ptr<const Record>& r) const { r->AppendRawBytes(out); }
    };
    std::visit(Writer{out}, v_);
}

bool Object::Equal(const Object& other) const {
    struct Comparer {
        const Object& other;
        bool operator()(std::monostate) const { return !other; }
        bool operator()(Null) const { return other.Is<Null>(); }
        bool operator()(Boolean b) const {
            const auto* o = other.Get<Boolean>();
            return o != nullptr && o->value == b.value;
        }
        bool operator()(Int i) const {
            const auto* o = other.Get<Int>();
            return o != nullptr && o->value == i.value;
        }
        bool operator()(Number n) const {
            const auto* o = other.Get<Number>();
            return o != nullptr && o->value == n.value;
        }
        bool operator()(const Name& n) const { return SameText(n, other); }
        bool operator()(const Filter& n) const { return SameText(n, other); }
        bool operator()(const FontSubType& n) const { return SameText(n, other); }
        bool operator()(const String& s) const { return SameText(s, other); }
        bool operator()(Reference r) const {
            const auto* o = other.Get<Reference>();
            return o != nullptr && *o == r;
        }
        bool operator()(const Date& d) const {
            const auto* o = other.Get<Date>();
            return o != nullptr && o->unixMicros == d.unixMicros;
        }
        bool operator()(const Array& a) const {
            const auto* o = other.Get<Array>();
            if (o == nullptr || o->size() != a.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (!a[i].Equal((*o)[i])) return false;
            }
            return true;
        }
        bool operator()(const Dictionary& d) const {
            const auto* o = other.Get<Dictionary>();
            if (o == nullptr || o->size() != d.size()) return false;
            for (const auto& [key, value] : d) {
                const Object* v = o->Find(key);
                if (v == nullptr || !value.Equal(*v)) return false;
            }
            return true;
        }
        bool operator()(const std::shared_ptr<const Record>& r) const { return r->Equal(other); }
    };
    return std::visit(Comparer{other}, v_);
}

Object Object::Copy(const ReferenceMap& map) const {
    if (const auto* r = Get<Reference>()) return r->Number == 0 ? *r : map(*r);
    if (const auto* a = Get<Array>()) {
        std::vector<Object> items;
        items.reserve(a->size());
        for (const Object& o : *a) items.push_back(o.Copy(map));
        return Array(std::move(items));
    }
    if (const auto* d = Get<Dictionary>()) {
        Dictionary out;
        for (const auto& [key, value] : *d) out.Set(key, value.Copy(map));
        return out;
    }
    if (const auto* r = std::get_if<std::shared_ptr<const Record>>(&v_)) return (*r)->Copy(map);
    return *this;  // the other kinds are values
}

// ---- Rectangle

Error Rectangle::Read(const Array& a) {
    if (a.size() != 4) return lib::log::errors::Foreign("rectangle requires array with 4 values");
    double v[4];
    for (std::size_t i = 0; i < 4; ++i) {
        if (const auto* n = a[i].Get<Int>()) {
            v[i] = static_cast<double>(n->value);
        } else if (const auto* f = a[i].Get<Number>()) {
            v[i] = f->value;
        } else {
            return lib::log::errors::Foreign("rectangle value invalid");
        }
    }
    LLX = v[0], LLY = v[1], URX = v[2], URY = v[3];
    return {};
}

void Rectangle::AppendRawBytes(std::string& out) const {
    out.push_back('[');
    AppendNumber(out, LLX);
    out.push_back(' ');
    AppendNumber(out, LLY);
    out.push_back(' ');
    AppendNumber(out, URX);
    out.push_back(' ');
    AppendNumber(out, URY);
    out.push_back(']');
}

bool Rectangle::Equal(const Object& other) const {
    const auto* o = other.Get<Rectangle>();
    return o != nullptr && o->LLX == LLX && o->LLY == LLY && o->URX == URX && o->URY == URY;
}

Object Rectangle::Copy(const ReferenceMap&) const { return *this; }

}  // namespace pdfcraft::types
