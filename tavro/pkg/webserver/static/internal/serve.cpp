#include "tavro/pkg/webserver/static/internal/serve.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <limits>

namespace tavro::webserver::staticfiles::internal {

std::string HTTPDate(std::chrono::system_clock::time_point t) {
    const std::time_t s = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&s, &tm);
    char buf[40];
    const std::size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return std::string(buf, n);
}

std::optional<std::chrono::sys_seconds> ParseHTTPDate(std::string_view s) {
    const std::string text(s);
    // strptime's %a and %b take the English names in the C locale the programs run in.
    for (const char* layout : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
        std::tm tm{};
        const char* end = strptime(text.c_str(), layout, &tm);
        // Whole seconds hold every year strptime reads (four digits at most); the clock's own
        // nanoseconds end in 2262.
        if (end != nullptr && *end == '\0') return std::chrono::sys_seconds(std::chrono::seconds(timegm(&tm)));
    }
    return std::nullopt;
}

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::optional<std::int64_t> digits(std::string_view s) {
    if (s.empty() || s.size() > 18) return std::nullopt;
    std::int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

}  // namespace

RangeAsk ParseRange(std::string_view value, std::int64_t size) {
    RangeAsk ask;
    if (value.empty()) return ask;
    constexpr std::string_view kUnit = "bytes=";
    ask.kind = RangeAsk::kUnsatisfiable;
    if (!value.starts_with(kUnit)) return ask;
    value.remove_prefix(kUnit.size());
    std::size_t parts = 0;
    while (true) {
        const std::size_t comma = value.find(',');
        const std::string_view part = trim(value.substr(0, comma));
        if (!part.empty()) {
            // Counted before they are looked at: a list of thousands costs no more than nine.
            if (++parts > kMaxRanges) {
                ask.ranges.clear();
                ask.kind = RangeAsk::kWhole;
                return ask;
            }
            const std::size_t dash = part.find('-');
            if (dash == std::string_view::npos) return {RangeAsk::kUnsatisfiable, {}};
            const std::string_view a = trim(part.substr(0, dash)), b = trim(part.substr(dash + 1));
            ByteRange r;
            if (a.empty()) {  // the last b bytes
                const auto n = digits(b);
                if (!n) return {RangeAsk::kUnsatisfiable, {}};
                const std::int64_t len = std::min(*n, size);
                r = {size - len, len};
            } else {
                const auto first = digits(a);
                if (!first) return {RangeAsk::kUnsatisfiable, {}};
                if (*first < size) {
                    std::int64_t last = size - 1;
                    if (!b.empty()) {
                        const auto l = digits(b);
                        if (!l || *l < *first) return {RangeAsk::kUnsatisfiable, {}};
                        last = std::min(*l, size - 1);
                    }
                    r = {*first, last - *first + 1};
                }
            }
            if (r.length > 0) ask.ranges.push_back(r);
        }
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    if (ask.ranges.empty()) return {RangeAsk::kUnsatisfiable, {}};
    std::vector<ByteRange> sorted = ask.ranges;
    std::sort(sorted.begin(), sorted.end(), [](const ByteRange& x, const ByteRange& y) { return x.start < y.start; });
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        if (sorted[i].start <= sorted[i - 1].start + sorted[i - 1].length) {
            ask.ranges.clear();
            ask.kind = RangeAsk::kWhole;
            return ask;
        }
    }
    ask.kind = RangeAsk::kParts;
    return ask;
}

}  // namespace tavro::webserver::staticfiles::internal
