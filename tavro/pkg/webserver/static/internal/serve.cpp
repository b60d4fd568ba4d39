#include "tavro/pkg/webserver/static/internal/serve.h"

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

std::optional<std::chrono::system_clock::time_point> ParseHTTPDate(std::string_view s) {
    const std::string text(s);
    // strptime's %a and %b take the English names in the C locale the programs run in.
    for (const char* layout : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
        std::tm tm{};
        const char* end = strptime(text.c_str(), layout, &tm);
        if (end != nullptr && *end == '\0') return std::chrono::system_clock::from_time_t(timegm(&tm));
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

std::optional<std::vector<ByteRange>> ParseRange(std::string_view value, std::int64_t size) {
    std::vector<ByteRange> out;
    if (value.empty()) return out;
    constexpr std::string_view kUnit = "bytes=";
    if (!value.starts_with(kUnit)) return std::nullopt;
    value.remove_prefix(kUnit.size());
    bool noOverlap = false;
    while (true) {
        const std::size_t comma = value.find(',');
        const std::string_view part = trim(value.substr(0, comma));
        if (!part.empty()) {
            const std::size_t dash = part.find('-');
            if (dash == std::string_view::npos) return std::nullopt;
            const std::string_view a = trim(part.substr(0, dash)), b = trim(part.substr(dash + 1));
            ByteRange r;
            if (a.empty()) {  // the last b bytes
                const auto n = digits(b);
                if (!n) return std::nullopt;
                const std::int64_t len = std::min(*n, size);
                r = {size - len, len};
                if (len == 0) noOverlap = true;
            } else {
                const auto first = digits(a);
                if (!first) return std::nullopt;
                if (*first >= size) {
                    noOverlap = true;
                } else {
                    std::int64_t last = size - 1;
                    if (!b.empty()) {
                        const auto l = digits(b);
                        if (!l || *l < *first) return std::nullopt;
                        last = std::min(*l, size - 1);
                    }
                    r = {*first, last - *first + 1};
                }
            }
            if (r.length > 0) out.push_back(r);
        }
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    if (out.empty() && noOverlap) return std::nullopt;
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace tavro::webserver::staticfiles::internal
