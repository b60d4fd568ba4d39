#include "lib/log/internal/encode.h"

#include <atomic>
#include <cmath>
#include <ctime>

#include "lib/gofmt/gofmt.h"
#include "lib/utf8/utf8.h"

namespace lib::log::internal {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void Append2(std::string& out, unsigned v) {
    out += char('0' + v / 10 % 10);
    out += char('0' + v % 10);
}

std::atomic<Stamp (*)()> gClock{nullptr};

}  // namespace

void AppendString(std::string& out, std::string_view s) {
    out += '"';
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b >= 0x20 && b != '"' && b != '\\' && b < 0x7F) {
            ++i;
            continue;
        }
        if (b >= 0x80) {
            if (const std::size_t n = lib::utf8::ValidLength(s, i)) {
                i += n;
                continue;
            }
        }
        out.append(s.substr(start, i - start));
        switch (b) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (b >= 0x80) {
                    out += "\\ufffd";
                } else {
                    out += "\\u00";
                    out += kHex[b >> 4];
                    out += kHex[b & 0xF];
                }
        }
        ++i;
        start = i;
    }
    out.append(s.substr(start));
    out += '"';
}

void AppendKey(std::string& out, std::string_view key) {
    out += ',';
    AppendString(out, key);
    out += ':';
}

void AppendFloat(std::string& out, double v, int bitSize) {
    if (std::isnan(v)) {
        out += "\"NaN\"";
    } else if (std::isinf(v)) {
        out += v > 0 ? "\"+Inf\"" : "\"-Inf\"";
    } else {
        out += gofmt::FormatFloat(v, 'f', -1, bitSize);
    }
}

void AppendValue(std::string& out, const errors::Value& value) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, errors::Null>)
                out += "null";
            else if constexpr (std::is_same_v<T, bool>)
                out += v ? "true" : "false";
            else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>)
                out += std::to_string(v);
            else if constexpr (std::is_same_v<T, double>)
                AppendFloat(out, v, 64);
            else if constexpr (std::is_same_v<T, std::string>)
                AppendString(out, v);
            else if constexpr (std::is_same_v<T, errors::Error>) {
                if (v)
                    AppendString(out, v.Text());
                else
                    out += "null";
            } else
                out += v.json;
        },
        value.Get());
}

void AppendTimestamp(std::string& out, const Stamp& s) {
    using namespace std::chrono;
    const auto local = s.time + seconds(s.offsetSeconds);
    const auto day = floor<days>(local);
    const year_month_day ymd{day};
    const hh_mm_ss hms{local - day};
    const int y = int(ymd.year());
    if (y < 0 || y > 9999) {
        out += std::to_string(y);
    } else {
        Append2(out, unsigned(y) / 100);
        Append2(out, unsigned(y) % 100);
    }
    out += '-';
    Append2(out, unsigned(ymd.month()));
    out += '-';
    Append2(out, unsigned(ymd.day()));
    out += 'T';
    Append2(out, unsigned(hms.hours().count()));
    out += ':';
    Append2(out, unsigned(hms.minutes().count()));
    out += ':';
    Append2(out, unsigned(hms.seconds().count()));
    out += '.';
    const auto us = unsigned(hms.subseconds().count());
    Append2(out, us / 10000);
    Append2(out, us / 100 % 100);
    Append2(out, us % 100);
    int off = s.offsetSeconds;
    out += off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    Append2(out, unsigned(off / 3600));
    out += ':';
    Append2(out, unsigned(off / 60 % 60));
}

std::int32_t LocalOffset(std::chrono::system_clock::time_point t) {
    // The offset changes at most at the minute; cache the minute and its offset in one word.
    static std::atomic<std::uint64_t> cache{0};
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    const auto minute = std::uint32_t(std::int64_t(tt) / 60 + 1);  // 0 stands for the empty cache
    const std::uint64_t c = cache.load(std::memory_order_relaxed);
    if (minute != 0 && std::uint32_t(c >> 32) == minute) return std::int32_t(std::uint32_t(c));
    std::tm tm{};
    localtime_r(&tt, &tm);
    const auto off = std::int32_t(tm.tm_gmtoff);
    cache.store((std::uint64_t(minute) << 32) | std::uint32_t(off), std::memory_order_relaxed);
    return off;
}

Stamp Now() {
    if (auto* clock = gClock.load(std::memory_order_relaxed)) return clock();
    const auto now = std::chrono::system_clock::now();
    return Stamp{std::chrono::time_point_cast<std::chrono::microseconds>(now), LocalOffset(now)};
}

void SetClockForTest(Stamp (*clock)()) { gClock.store(clock); }

}  // namespace lib::log::internal
