#include "qelserver/pkg/events/command/times/internal/duration.h"

#include <cstdint>
#include <string_view>

namespace qelserver::events::command::times::internal {

namespace {

// Appends whole.fraction, the fraction of `digits` places from the low part of v, trailing zeros dropped.
void appendScaled(std::string& out, std::uint64_t v, int digits) {
    std::uint64_t scale = 1;
    for (int i = 0; i < digits; ++i) scale *= 10;
    out += std::to_string(v / scale);
    std::uint64_t frac = v % scale;
    if (frac == 0) return;
    std::string text(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, frac /= 10)
        text[static_cast<std::size_t>(i)] = static_cast<char>('0' + frac % 10);
    while (text.back() == '0') text.pop_back();
    out += '.';
    out += text;
}

}  // namespace

std::string ElapsedText(std::chrono::nanoseconds d) {
    std::string out;
    std::int64_t n = d.count();
    if (n < 0) out += '-';
    const std::uint64_t u =
        n < 0 ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    if (u == 0) return "0s";
    if (u < 1'000) {
        out += std::to_string(u);
        out += "ns";
        return out;
    }
    if (u < 1'000'000) {
        appendScaled(out, u, 3);
        out += "\u00b5s";
        return out;
    }
    if (u < 1'000'000'000) {
        appendScaled(out, u, 6);
        out += "ms";
        return out;
    }
    const std::uint64_t totalSeconds = u / 1'000'000'000;
    const std::uint64_t hours = totalSeconds / 3600;
    const std::uint64_t minutes = totalSeconds / 60 % 60;
    if (hours > 0) out += std::to_string(hours) + "h";
    if (totalSeconds >= 60) out += std::to_string(minutes) + "m";
    appendScaled(out, u % 60'000'000'000, 9);
    out += 's';
    return out;
}

}  // namespace qelserver::events::command::times::internal
