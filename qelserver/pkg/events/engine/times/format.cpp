// Parsing and writing time formats, and the process-wide format cache.
#include <cstdint>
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
            case 'D': type = tfType::kDays, f.usesDays = true; break;
            case 'G': type = tfType::kHours12, f.usesHours = true; break;
            case 'H': type = tfType::kHours, f.usesHours = true; break;
            case 'K': type = tfType::kFraction; break;
            case 'M': type = tfType::kMinutes, f.usesMinutes = true; break;
            case 'S': type = tfType::kSeconds, f.usesSeconds = true; break;
            default: break;
        }
        if (type == tfType::kLiteral) {
            appendLiteral(f, run);
            continue;
        }
        f.parts.push_back(part(type, length < 4 ? length : 4, type == tfType::kFraction ? trailingCapitals : capitals));
    }
    return f;
}

// Appends value with at least `width` digits (leading zeros); wider values are written whole.
void appendPadded(std::string& out, std::uint64_t value, int width) {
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
bool writeElement(std::string& out, std::uint64_t value, int digits, int flex, bool first) {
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
void removeLastCharacter(std::string& out) {
    std::size_t n = out.size() - 1;
    while (n > 0 && (static_cast<unsigned char>(out[n]) & 0xC0) == 0x80) --n;
    out.resize(n);
}

// The date-time formats: the reference moved by the value, its wall clock as written, then "Z".
std::string formatMoment(std::int64_t raw, bool compact, const Reference& reference) {
    std::string out;
    if (!reference) return out;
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
    return out;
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

}  // namespace

std::string TimeFormat::FormatTime(Decimal value, const Reference& reference) const {
    std::string out;
    const std::int64_t raw = value.Raw();
    const bool negative = raw < 0;
    if (negative && plusMinus == tfPlusMinus::kNone) return out;
    if (parts.size() == 1 && (parts[0].partType == tfType::kDateTime || parts[0].partType == tfType::kDateTimeShort)) {
        return formatMoment(raw, parts[0].partType == tfType::kDateTimeShort, reference);
    }

    std::uint64_t rest = eventmodel::decimal::UnsignedAbs(raw);
    if (modulo) rest %= usesHours ? kDayRaw : usesMinutes ? kHourRaw : kMinuteRaw;
    std::uint64_t days = 0;
    std::uint64_t hours = 0;
    std::uint64_t minutes = 0;
    if (usesDays) days = rest / kDayRaw, rest %= kDayRaw;
    if (usesHours) hours = rest / kHourRaw, rest %= kHourRaw;
    if (usesMinutes) minutes = rest / kMinuteRaw, rest %= kMinuteRaw;
    const std::uint64_t seconds = rest / kSecondRaw;
    const auto fraction = static_cast<unsigned>(rest % kSecondRaw);

    bool suppress = false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const timeFormatPart& p = parts[i];
        switch (p.partType) {
            case tfType::kLiteral:
                if (suppress) {
                    suppress = false;
                } else {
                    out += p.text;
                }
                break;
            case tfType::kDays:
                suppress = writeElement(out, days, p.digits, p.flex, out.empty());
                break;
            case tfType::kHours:
                suppress = writeElement(out, hours, p.digits, p.flex, out.empty());
                break;
            case tfType::kHours12:
                suppress = writeElement(out, hours > 12 ? (hours - 1) % 12 + 1 : hours, p.digits, p.flex, out.empty());
                break;
            case tfType::kMinutes:
                suppress = writeElement(out, minutes, p.digits, p.flex, out.empty());
                break;
            case tfType::kSeconds:
                suppress = writeElement(out, seconds, p.digits, p.flex, out.empty());
                break;
            case tfType::kFraction: {
                const char places[4] = {static_cast<char>('0' + fraction / 1000), static_cast<char>('0' + fraction / 100 % 10),
                                        static_cast<char>('0' + fraction / 10 % 10), static_cast<char>('0' + fraction % 10)};
                int n = p.digits;
                for (int cut = 0; cut < p.flex && n > 0 && places[n - 1] == '0'; ++cut) --n;
                out.append(places, static_cast<std::size_t>(n));
                if (n == 0 && i > 0 && parts[i - 1].partType == tfType::kLiteral && !out.empty()) {
                    removeLastCharacter(out);
                }
                break;
            }
            case tfType::kAmPm:
            case tfType::kAmPmCapitals: {
                const bool pm = hours % 24 >= 12;
                if (p.partType == tfType::kAmPm) {
                    out += pm ? "pm" : "am";
                } else {
                    out += pm ? "PM" : "AM";
                }
                break;
            }
            case tfType::kDateTime:
            case tfType::kDateTimeShort:
                break;  // only ever the whole format, handled above
        }
    }
    if (negative) {
        out.insert(out.begin(), '-');
    } else if (plusMinus == tfPlusMinus::kPlus) {
        out.insert(out.begin(), '+');
    }
    return out;
}

std::shared_ptr<const TimeFormat> GetTimeFormat(std::string_view format) {
    if (auto cached = getTimeFormatFromCache(format)) return cached;
    return addTimeFormat(format);
}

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
