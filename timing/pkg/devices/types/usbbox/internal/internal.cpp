#include "timing/pkg/devices/types/usbbox/internal/internal.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "lib/gofmt/gofmt.h"
#include "lib/log/log.h"

namespace timing::devices::types::usbbox::internal {

namespace errors = ::lib::log::errors;

namespace {

enum class Read { kOK, kSyntax, kRange };

Error numError(std::string_view func, std::string_view s, Read r) {
    return errors::New(fmt::format("strconv.{}: parsing {}: {}", func, lib::gofmt::Quote(s),
                                   r == Read::kRange ? "value out of range" : "invalid syntax"));
}

// An optional sign, then digits of the base only; out holds the value, saturated on a range error.
Read scan(std::string_view s, int base, std::int64_t& out) {
    out = 0;
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s[0] == '+' || s[0] == '-') return Read::kSyntax;
    std::uint64_t u = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), u, base);
    if (end != s.data() + s.size() || (ec != std::errc() && ec != std::errc::result_out_of_range)) return Read::kSyntax;
    const std::uint64_t limit = neg ? std::uint64_t(1) << 63 : (std::uint64_t(1) << 63) - 1;
    if (ec == std::errc::result_out_of_range || u > limit) {
        out = neg ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
        return Read::kRange;
    }
    out = neg ? static_cast<std::int64_t>(0 - u) : static_cast<std::int64_t>(u);
    return Read::kOK;
}

}  // namespace

std::int64_t parseHexErr(std::string_view s, Error& err) {
    std::int64_t v = 0;
    const Read r = scan(s, 16, v);
    if (r != Read::kOK) err = numError("ParseInt", s, r);
    return v;
}

std::int64_t parseHex(std::string_view s) {
    Error err;
    const std::int64_t v = parseHexErr(s, err);
    if (err) lib::log::Error().Err(err, "An error occurred parsing usb timing box line");
    return v;
}

Result<std::int64_t> parseHexStrict(std::string_view s) {
    Error err;
    const std::int64_t v = parseHexErr(s, err);
    if (err) return std::unexpected(std::move(err));
    return v;
}

Result<std::int64_t> atoi(std::string_view s) {
    std::int64_t v = 0;
    if (const Read r = scan(s, 10, v); r != Read::kOK) return std::unexpected(numError("Atoi", s, r));
    return v;
}

eventmodel::zone::Time tickTime(const eventmodel::zone::Time& refTime, std::uint64_t refTick, std::int64_t ticksPerSecond,
                                std::uint64_t tick) {
    constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000;  // in ms
    std::int64_t ticks = 0, scaled = 0;
    std::int64_t ms;
    if (__builtin_sub_overflow(static_cast<std::int64_t>(tick), static_cast<std::int64_t>(refTick), &ticks) ||
        __builtin_mul_overflow(ticks, std::int64_t{1000}, &scaled)) {
        ms = static_cast<std::int64_t>(tick) < static_cast<std::int64_t>(refTick) ? -kLimit : kLimit;
    } else {
        ms = std::clamp(scaled / ticksPerSecond, -kLimit, kLimit);
    }
    return refTime.Add(std::chrono::milliseconds(ms));
}

std::string listText(const std::vector<std::string>& lines) {
    std::string s = "[";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) s += ' ';
        s += lines[i];
    }
    return s + "]";
}

std::size_t splitFields(std::string_view line, std::vector<std::string_view>& out) {
    out.clear();
    for (std::size_t start = 0;;) {
        const std::size_t at = line.find(';', start);
        if (at == std::string_view::npos) {
            out.push_back(line.substr(start));
            return out.size();
        }
        out.push_back(line.substr(start, at - start));
        start = at + 1;
    }
}

}  // namespace timing::devices::types::usbbox::internal
