#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/excel/internal/xlsx.h"

namespace lib::excel::internal {

namespace dates_detail {

constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Returns the civil date of days since 1970-01-01.
void civil(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}

void pad(std::string& out, std::int64_t v, int width) {
    std::string digits = std::to_string(v);
    if (static_cast<int>(digits.size()) < width) out.append(static_cast<std::size_t>(width) - digits.size(), '0');
    out += digits;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Returns the first section of the format with literals and brackets removed, lower-cased.
std::string tokensOnly(std::string_view format) {
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c == ';') break;
        if (c == '"') {
            const auto end = format.find('"', i + 1);
            i = end == std::string_view::npos ? format.size() : end;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;
        } else if (c == '[') {
            const auto end = format.find(']', i + 1);
            const std::string_view inner = format.substr(i + 1, end == std::string_view::npos ? 0 : end - i - 1);
            // Elapsed times ([h], [mm], [ss]) are times; colours and locales are not.
            if (!inner.empty() && (lower(inner[0]) == 'h' || lower(inner[0]) == 'm' || lower(inner[0]) == 's') &&
                inner.find_first_not_of(inner[0]) == std::string_view::npos) {
                out += lower(inner[0]);
            }
            i = end == std::string_view::npos ? format.size() : end;
        } else {
            out += lower(c);
        }
    }
    return out;
}

}  // namespace dates_detail

using namespace dates_detail;

bool IsDateFormat(std::string_view format) {
    const std::string t = tokensOnly(format);
    if (t == "general") return false;
    return t.find_first_of("ymdhs") != std::string::npos;
}

std::string ReadableDateFormat(std::string_view format) {
    const std::string t = tokensOnly(format);
    const bool wholeDate = t.find('y') != std::string::npos && t.find('m') != std::string::npos &&
                           t.find('d') != std::string::npos && t.find_first_of("hs") == std::string::npos;
    if (!wholeDate) return std::string(format);
    // Month or day names ("mmm", "ddd") and literals other than separators are not read back.
    bool plain = t.find("mmm") == std::string::npos && t.find("ddd") == std::string::npos;
    for (std::size_t i = 0; plain && i < format.size(); ++i) {
        const char c = format[i];
        if (c == ';') break;
        if (c == '[') {
            const auto end = format.find(']', i + 1);
            if (end == std::string_view::npos) break;
            i = end;
        } else if (c == '\\' && i + 1 < format.size()) {
            plain = std::string_view("/-. ").find(format[++i]) != std::string_view::npos;
        } else if (c == '@') {
            continue;
        } else {
            plain = std::string_view("yYmMdD/-. ").find(c) != std::string_view::npos;
        }
    }
    return plain ? std::string(format) : std::string("yyyy-mm-dd");
}

std::string FormatSerialDate(double serial, std::string_view format) {
    // The spreadsheet counts a 29 February 1900 that never was: serials before it are one day later.
    if (serial < 61) serial += 1;
    double whole = std::floor(serial);
    std::int64_t seconds = std::llround((serial - whole) * 86400);
    if (seconds >= 86400) {
        seconds -= 86400;
        whole += 1;
    }
    const std::int64_t days = static_cast<std::int64_t>(whole) - 25569;  // 1899-12-30 to 1970-01-01
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    civil(days, year, month, day);
    const std::int64_t weekday = ((days % 7) + 11) % 7;  // 1970-01-01 was a Thursday
    const std::int64_t hour = seconds / 3600, minute = seconds / 60 % 60, second = seconds % 60;

    std::string_view f = format;
    bool ampm = false;
    {
        const std::string t = tokensOnly(format);
        ampm = t.find("am/pm") != std::string::npos || t.find("a/p") != std::string::npos;
    }
    std::string out;
    char last = 0;  // the previous date or time token: 'h' makes a following m minutes
    for (std::size_t i = 0; i < f.size();) {
        const char c = f[i];
        const char lc = lower(c);
        if (c == ';') break;
        if (c == '"') {
            const auto end = f.find('"', i + 1);
            out.append(f.substr(i + 1, (end == std::string_view::npos ? f.size() : end) - i - 1));
            i = end == std::string_view::npos ? f.size() : end + 1;
            continue;
        }
        if (c == '\\') {
            if (i + 1 < f.size()) out += f[i + 1];
            i += 2;
            continue;
        }
        if (c == '_') {
            out += ' ';
            i += 2;
            continue;
        }
        if (c == '*') {
            i += 2;
            continue;
        }
        if (c == '[') {
            const auto end = f.find(']', i);
            const std::string_view inner = f.substr(i + 1, end == std::string_view::npos ? 0 : end - i - 1);
            if (!inner.empty() && lower(inner[0]) == 'h') {
                pad(out, (static_cast<std::int64_t>(whole) - 1) * 24 + hour, static_cast<int>(inner.size()));
                last = 'h';
            }
            i = end == std::string_view::npos ? f.size() : end + 1;
            continue;
        }
        if (f.substr(i).size() >= 5 && tokensOnly(f.substr(i, 5)) == "am/pm") {
            out += hour < 12 ? "AM" : "PM";
            i += 5;
            continue;
        }
        if (f.substr(i).size() >= 3 && tokensOnly(f.substr(i, 3)) == "a/p") {
            out += hour < 12 ? "A" : "P";
            i += 3;
            continue;
        }
        std::size_t n = 1;
        if (lc == 'y' || lc == 'm' || lc == 'd' || lc == 'h' || lc == 's') {
            while (i + n < f.size() && lower(f[i + n]) == lc) ++n;
        }
        switch (lc) {
            case 'y':
                if (n <= 2)
                    pad(out, year % 100, 2);
                else
                    pad(out, year, 4);
                last = 'y';
                break;
            case 'm': {
                // Minutes after hours, or before seconds (looking past separators).
                bool minutes = last == 'h';
                if (!minutes) {
                    for (std::size_t k = i + n; k < f.size(); ++k) {
                        const char x = lower(f[k]);
                        if (x == 's') {
                            minutes = true;
                            break;
                        }
                        if (x == 'y' || x == 'm' || x == 'd' || x == 'h') break;
                    }
                }
                if (minutes && n <= 2) {
                    pad(out, minute, static_cast<int>(n));
                } else if (n <= 2) {
                    pad(out, month, static_cast<int>(n));
                } else if (n == 3) {
                    out.append(kMonths[month - 1], 3);
                } else if (n == 5) {
                    out += kMonths[month - 1][0];
                } else {
                    out += kMonths[month - 1];
                }
                last = 'm';
                break;
            }
            case 'd':
                if (n <= 2)
                    pad(out, day, static_cast<int>(n));
                else if (n == 3)
                    out.append(kDays[weekday], 3);
                else
                    out += kDays[weekday];
                last = 'd';
                break;
            case 'h': {
                std::int64_t h = hour;
                if (ampm) h = h % 12 == 0 ? 12 : h % 12;
                pad(out, h, static_cast<int>(std::min<std::size_t>(n, 2)));
                last = 'h';
                break;
            }
            case 's':
                pad(out, second, static_cast<int>(std::min<std::size_t>(n, 2)));
                last = 's';
                break;
            default:
                out += c;
        }
        i += n;
    }
    return out;
}

}  // namespace lib::excel::internal
