// Parsing and writing time formats, the process-wide format cache and the interned format texts.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "eventmodel/decimal/intmath.h"
#include "lib/utf8/utf8.h"
#include "qelserver/pkg/events/engine/times/internal/cache.h"
#include "qelserver/pkg/events/engine/times/times.h"

namespace qelserver::events::engine::times {

namespace {

constexpr std::uint64_t kSecondRaw = Decimal::kUnit;
constexpr std::uint64_t kMinuteRaw = 60 * kSecondRaw;
constexpr std::uint64_t kHourRaw = 60 * kMinuteRaw;
constexpr std::uint64_t kDayRaw = 24 * kHourRaw;

constexpr std::string_view kDefaultFormat = "h:mm:ss,kk";
// Past this many cached formats the next insert starts a fresh table.
constexpr std::size_t kMaxCachedFormats = 1000;

constexpr char32_t upperASCII(char32_t c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }
constexpr bool isUpperASCII(char32_t c) { return c >= 'A' && c <= 'Z'; }

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (upperASCII(static_cast<unsigned char>(a[i])) != upperASCII(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// A bad byte becomes U+FFFD, so every text a format writes is valid UTF-8.
void appendRune(std::string& out, const lib::utf8::Rune& r) { lib::utf8::Append(out, r.cp); }

timeFormatPart part(tfType type, int digits = 0, int flex = 0) {
    timeFormatPart p;
    p.partType = type, p.digits = digits, p.flex = flex;
    return p;
}

void appendLiteral(TimeFormat& f, std::string_view text) {
    if (f.parts.empty() || f.parts.back().partType != tfType::kLiteral) {
        f.parts.push_back(part(tfType::kLiteral));
    }
    f.parts.back().text += text;
}

TimeFormat parseFormat(std::string_view text) {
    TimeFormat f;
    f.format = std::string(text);
    const std::string_view src = text.empty() ? kDefaultFormat : text;
    if (equalsIgnoreCase(src, "UTC")) {
        f.parts.push_back(part(tfType::kDateTime));
        return f;
    }
    if (equalsIgnoreCase(src, "UTC2")) {
        f.parts.push_back(part(tfType::kDateTimeShort));
        return f;
    }
    std::string run;
    for (std::size_t i = 0; i < src.size();) {
        const lib::utf8::Rune r = lib::utf8::Decode(src, i);
        i += r.size;
        if (f.parts.empty()) {
            if (r.cp == '-' || r.cp == '+') {
                f.plusMinus = r.cp == '-' ? tfPlusMinus::kMinus : tfPlusMinus::kPlus;
                continue;
            }
            if (r.cp == '%') {
                f.modulo = true;
                continue;
            }
        }
        if (r.cp == '\\') {
            if (i >= src.size()) break;  // nothing to escape: a trailing backslash writes nothing
            const lib::utf8::Rune next = lib::utf8::Decode(src, i);
            i += next.size;
            f.parts.push_back(part(tfType::kLiteral));
            appendRune(f.parts.back().text, next);
            continue;
        }
        if (r.cp == 'a' || r.cp == 'A') {
            f.parts.push_back(part(r.cp == 'a' ? tfType::kAmPm : tfType::kAmPmCapitals));
            continue;
        }
        const char32_t key = upperASCII(r.cp);
        int length = 1;
        int capitals = isUpperASCII(r.cp) ? 1 : 0;
        int trailingCapitals = capitals;
        run.clear();
        appendRune(run, r);
        while (i < src.size()) {
            const lib::utf8::Rune next = lib::utf8::Decode(src, i);
            if (upperASCII(next.cp) != key) break;
            i += next.size;
            ++length;
            const bool capital = isUpperASCII(next.cp);
            capitals += capital ? 1 : 0;
            trailingCapitals = capital ? trailingCapitals + 1 : 0;
            appendRune(run, next);
        }
        tfType type = tfType::kLiteral;
        switch (key) {
            case 'D':
                type = tfType::kDays, f.usesDays = true;
                break;
            case 'G':
                type = tfType::kHours12, f.usesHours = true;
                break;
            case 'H':
                type = tfType::kHours, f.usesHours = true;
                break;
            case 'K':
                type = tfType::kFraction;
                break;
            case 'M':
                type = tfType::kMinutes, f.usesMinutes = true;
                break;
            case 'S':
                type = tfType::kSeconds, f.usesSeconds = true;
                break;
            default:
                break;
        }
        if (type == tfType::kLiteral) {
            appendLiteral(f, run);
            continue;
        }
        f.parts.push_back(part(type, length < 4 ? length : 4, type == tfType::kFraction ? trailingCapitals : capitals));
    }
    return f;
}

// The text being written: a buffer on the stack, moved to the heap only for very long texts, so that
// writing a value costs one short string at the end.
class Text {
public:
    Text() = default;
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;

    bool empty() const { return n_ == 0; }
    std::size_t size() const { return n_; }
    char operator[](std::size_t i) const { return p_[i]; }
    void push_back(char c) {
        if (n_ == cap_) grow(1);
        p_[n_++] = c;
    }
    void append(std::string_view s) {
        if (s.size() > cap_ - n_) grow(s.size());
        // Most pieces are a separator or a few digits: a loop beats a call of memcpy.
        if (s.size() <= 4) {
            for (const char c : s) p_[n_++] = c;
        } else {
            std::memcpy(p_ + n_, s.data(), s.size());
            n_ += s.size();
        }
    }
    void erase(std::size_t start, std::size_t count) {
        std::memmove(p_ + start, p_ + start + count, n_ - start - count);
        n_ -= count;
    }
    void shrink(std::size_t n) { n_ = n; }
    // The text with the sign character in front when it is not 0.
    std::string str(char sign) const {
        std::string out;
        out.reserve(n_ + 1);
        if (sign != 0) out.push_back(sign);
        out.append(p_, n_);
        return out;
    }

private:
    static constexpr std::size_t kStack = 128;
    void grow(std::size_t more) {
        const bool onStack = p_ == stack_;
        heap_.resize(std::max(2 * cap_, n_ + more));
        if (onStack) std::memcpy(heap_.data(), stack_, n_);
        p_ = heap_.data();
        cap_ = heap_.size();
    }
    char stack_[kStack];
    char* p_ = stack_;
    std::size_t n_ = 0;
    std::size_t cap_ = kStack;
    std::string heap_;
};

// Appends value with at least `width` digits (leading zeros); wider values are written whole.
void appendPadded(Text& out, std::uint64_t value, int width) {
    if (value < 100 && width <= 2) {
        if (value >= 10 || width == 2) out.push_back(static_cast<char>('0' + value / 10));
        out.push_back(static_cast<char>('0' + value % 10));
        return;
    }
    char buf[24];
    int n = 0;
    do {
        buf[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n < width) buf[n++] = '0';
    while (n > 0) out.push_back(buf[--n]);
}

// Writes a day, hour, minute or second element; returns the suppress flag (the element wrote nothing and
// the next literal part is dropped).
bool writeElement(Text& out, std::uint64_t value, int digits, int flex, bool first) {
    switch (digits) {
        case 1:
            if (first && flex >= 1 && value == 0) return true;
            appendPadded(out, value, 1);
            return false;
        case 2:
            if (!first || flex == 0) {
                appendPadded(out, value, 2);
            } else if (flex >= 2 && value == 0) {
                return true;
            } else {
                appendPadded(out, value, 1);
            }
            return false;
        case 3: {
            if (!first) {
                appendPadded(out, value, 3);
                return false;
            }
            const std::size_t start = out.size();
            appendPadded(out, value, 3);
            std::size_t zeros = 0;
            while (zeros < static_cast<std::size_t>(flex) && start + zeros < out.size() && out[start + zeros] == '0') {
                ++zeros;
            }
            out.erase(start, zeros);
            return out.size() == start;
        }
        default:
            appendPadded(out, value, 1);
            return false;
    }
}

// Removes the last character (all its bytes) of a non-empty text.
void removeLastCharacter(Text& out) {
    std::size_t n = out.size() - 1;
    while (n > 0 && (static_cast<unsigned char>(out[n]) & 0xC0) == 0x80) --n;
    out.shrink(n);
}

// The date-time formats: the reference moved by the value, its wall clock as written, then "Z".
std::string formatMoment(std::int64_t raw, bool compact, const Reference& reference) {
    if (!reference) return std::string();
    Text out;
    const std::int64_t nanos = eventmodel::decimal::RemTrunc(raw, Decimal::kUnit) * Decimal::kNanosPerUnit;
    DateTime moment(eventmodel::zone::Time::FromUnix(reference->Unix() + raw / Decimal::kUnit,
                                                     reference->Nanosecond() + nanos, reference->Loc()),
                    reference->HasZone());
    if (moment.IsZero()) moment = DateTime();
    const eventmodel::zone::CivilTime c = moment.Civil();
    if (compact) {
        appendPadded(out, static_cast<std::uint64_t>(eventmodel::zone::FloorMod(c.year, 100)), 2);
    } else {
        if (c.year < 0) out.push_back('-');
        appendPadded(out, eventmodel::decimal::UnsignedAbs(c.year), 4);
        out.push_back('-');
    }
    appendPadded(out, static_cast<std::uint64_t>(c.month), 2);
    if (!compact) out.push_back('-');
    appendPadded(out, static_cast<std::uint64_t>(c.day), 2);
    out.push_back('T');
    appendPadded(out, static_cast<std::uint64_t>(c.hour), 2);
    if (!compact) out.push_back(':');
    appendPadded(out, static_cast<std::uint64_t>(c.minute), 2);
    if (!compact) out.push_back(':');
    appendPadded(out, static_cast<std::uint64_t>(c.second), 2);
    if (int millis = c.nanosecond / 1000000; millis != 0) {
        int width = 3;
        while (millis % 10 == 0) millis /= 10, --width;
        out.push_back('.');
        appendPadded(out, static_cast<std::uint64_t>(millis), width);
    }
    out.push_back('Z');
    return out.str(0);
}

struct FormatCache {
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    std::mutex mux;
    std::unordered_map<std::string, std::shared_ptr<const TimeFormat>, Hash, std::equal_to<>> items;
    std::shared_ptr<const TimeFormat> lastUsedItem;
};

// Never destroyed, so tasks still formatting while the process ends find it intact.
FormatCache& formatCache() {
    static FormatCache* cache = new FormatCache;
    return *cache;
}

std::shared_ptr<const TimeFormat> getTimeFormatFromCache(std::string_view text) {
    FormatCache& cache = formatCache();
    std::lock_guard lock(cache.mux);
    if (cache.lastUsedItem && cache.lastUsedItem->format == text) return cache.lastUsedItem;
    const auto it = cache.items.find(text);
    if (it == cache.items.end()) return nullptr;
    cache.lastUsedItem = it->second;
    return it->second;
}

std::shared_ptr<const TimeFormat> addTimeFormat(std::string_view text) {
    auto parsed = std::make_shared<const TimeFormat>(parseFormat(text));
    FormatCache& cache = formatCache();
    std::lock_guard lock(cache.mux);
    if (cache.items.size() > kMaxCachedFormats) cache.items.clear();
    cache.items.insert_or_assign(parsed->format, parsed);
    return parsed;
}

// The numbered format texts of the process; a number once given stays the text's.
struct FormatKeys {
    std::mutex mux;
    std::unordered_map<std::string, std::uint32_t, FormatCache::Hash, std::equal_to<>> ids;
};

// Past this many texts no more are numbered: a new text gets number 0, which only makes its writer
// write its records again.
constexpr std::size_t kMaxFormatKeys = 10000;

}  // namespace

FormatKey InternFormat(std::string_view format) {
    static FormatKeys* keys = new FormatKeys;  // never destroyed, like the cache
    std::lock_guard lock(keys->mux);
    if (const auto it = keys->ids.find(format); it != keys->ids.end()) return {std::string(format), it->second};
    if (keys->ids.size() >= kMaxFormatKeys) return {std::string(format), 0};
    const auto id = static_cast<std::uint32_t>(keys->ids.size() + 1);
    keys->ids.emplace(std::string(format), id);
    return {std::string(format), id};
}

std::string TimeFormat::FormatTime(Decimal value, const Reference& reference) const {
    const std::int64_t raw = value.Raw();
    const bool negative = raw < 0;
    if (negative && plusMinus == tfPlusMinus::kNone) return std::string();
    if (parts.size() == 1 && (parts[0].partType == tfType::kDateTime || parts[0].partType == tfType::kDateTimeShort)) {
        return formatMoment(raw, parts[0].partType == tfType::kDateTimeShort, reference);
    }

    std::uint64_t rest = eventmodel::decimal::UnsignedAbs(raw);
    if (modulo) rest %= usesHours ? kDayRaw : usesMinutes ? kHourRaw : kMinuteRaw;
    // The amount of each element type, indexed by tfType.
    std::uint64_t unit[6] = {};
    if (usesDays) unit[1] = rest / kDayRaw, rest %= kDayRaw;
    if (usesHours) unit[2] = rest / kHourRaw, rest %= kHourRaw;
    if (usesMinutes) unit[4] = rest / kMinuteRaw, rest %= kMinuteRaw;
    unit[3] = unit[2] > 12 ? (unit[2] - 1) % 12 + 1 : unit[2];
    unit[5] = rest / kSecondRaw;
    const auto fraction = static_cast<unsigned>(rest % kSecondRaw);

    Text out;
    bool suppress = false;
    tfType previous = tfType::kDateTime;  // no part before the first
    for (const timeFormatPart& p : parts) {
        switch (p.partType) {
            case tfType::kLiteral:
                if (suppress) {
                    suppress = false;
                } else {
                    out.append(p.text);
                }
                break;
            case tfType::kDays:
            case tfType::kHours:
            case tfType::kHours12:
            case tfType::kMinutes:
            case tfType::kSeconds:
                suppress = writeElement(out, unit[static_cast<int>(p.partType)], p.digits, p.flex, out.empty());
                break;
            case tfType::kFraction: {
                const char places[4] = {
                    static_cast<char>('0' + fraction / 1000), static_cast<char>('0' + fraction / 100 % 10),
                    static_cast<char>('0' + fraction / 10 % 10), static_cast<char>('0' + fraction % 10)};
                int n = p.digits;
                for (int cut = 0; cut < p.flex && n > 0 && places[n - 1] == '0'; ++cut) --n;
                for (int k = 0; k < n; ++k) out.push_back(places[k]);
                if (n == 0 && previous == tfType::kLiteral && !out.empty()) removeLastCharacter(out);
                break;
            }
            case tfType::kAmPm:
            case tfType::kAmPmCapitals: {
                const bool pm = unit[2] % 24 >= 12;
                if (p.partType == tfType::kAmPm) {
                    out.append(pm ? "pm" : "am");
                } else {
                    out.append(pm ? "PM" : "AM");
                }
                break;
            }
            case tfType::kDateTime:
            case tfType::kDateTimeShort:
                break;  // only ever the whole format, handled above
        }
        previous = p.partType;
    }
    return out.str(negative ? '-' : plusMinus == tfPlusMinus::kPlus ? '+' : 0);
}

std::shared_ptr<const TimeFormat> GetTimeFormat(std::string_view format) {
    if (auto cached = getTimeFormatFromCache(format)) return cached;
    return addTimeFormat(format);
}

TimeFormat ParseTimeFormat(std::string_view format) { return parseFormat(format); }

std::string FormatTime(Decimal value, std::string_view format, const Reference& reference) {
    return GetTimeFormat(format)->FormatTime(value, reference);
}

namespace internal {

std::size_t CachedFormatCount() {
    FormatCache& cache = formatCache();
    std::lock_guard lock(cache.mux);
    return cache.items.size();
}

}  // namespace internal

}  // namespace qelserver::events::engine::times
