#include "timing/pkg/devices/types/usbbox/internal/internal.h"

#include <algorithm>
#include <cctype>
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

eventmodel::zone::Time tickTime(const eventmodel::zone::Time& refTime, std::uint64_t refTick,
                                std::int64_t ticksPerSecond, std::uint64_t tick) {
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

// ---- answers ----

namespace {

std::string_view trimSpace(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

}  // namespace

Result<std::optional<std::string_view>> boxTypeOfAnswer(const std::vector<std::string>& lines) {
    if (lines.size() != 2) {
        return std::unexpected(
            errors::Errorf("usbtiming INFOGET: wrong amount of lines returned: %s", listText(lines)));
    }
    if (lines[0].find("INFOGET") == std::string::npos && lines[0].find("INFOFGET") == std::string::npos) {
        return std::unexpected(
            errors::Errorf("usbtiming INFOGET: answer does not start with INFOGET: %s", listText(lines)));
    }
    std::vector<std::string_view> f;
    if (splitFields(lines[1], f) != 2) {
        return std::unexpected(
            errors::Errorf("usbtiming INFOGET: second line does not have 2 parts: %s", listText(lines)));
    }
    const std::string_view value = trimSpace(f[1]);
    auto v = parseHexStrict(value);
    if (!v)
        return std::unexpected(errors::Errorf("usbtiming INFOGET: returned value is not hex: %s", std::string(value)));
    if (*v == 0x1E) return std::optional<std::string_view>(kVestora);
    if (*v == 0x28) return std::optional<std::string_view>(kKordala);
    return std::optional<std::string_view>();
}

Result<TimeReference> epochRefOfAnswer(const std::vector<std::string>& lines) {
    if (lines.size() != 2)
        return std::unexpected(errors::New("incorrect number of lines for EPOCHREFGET or EPOCHREFSET"));
    std::vector<std::string_view> f;
    if (splitFields(lines[1], f) != 2) {
        return std::unexpected(errors::New("incorrect number of parts on EPOCHREFGET or EPOCHREFSET line 2"));
    }
    auto seconds = parseHexStrict(f[0]);
    if (!seconds) return std::unexpected(seconds.error());
    // The box counts the seconds in 32 bits (EPOCHREFSET sends eight digits); more would leave the
    // range of a point in time.
    if (*seconds < 0 || *seconds > 0xFFFFFFFFll) {
        return std::unexpected(
            errors::Errorf("EPOCHREFGET or EPOCHREFSET seconds out of range: %s", std::string(f[0])));
    }
    auto tick = parseHexStrict(f[1]);
    if (!tick) return std::unexpected(tick.error());
    return TimeReference{UsbUnixTimeZero().Add(std::chrono::seconds(*seconds)), static_cast<std::uint64_t>(*tick)};
}

bool echoes(const std::vector<std::string>& lines, std::string_view word) {
    if (lines.empty()) return false;
    if (lines.front().starts_with(word)) return true;
    return word == "INFOGET" && lines.front().starts_with("INFOFGET");
}

::devices::activebox::Beacon parseBeacon(std::string_view line, std::vector<std::string_view>& f) {
    ::devices::activebox::Beacon b;
    const std::size_t n = splitFields(line, f);
    if (n < 17) {
        lib::log::Error().String("line", line).Msg("usb timing box beacon too short");
        return b;
    }
    b.ID = parseHex(f[0]);
    b.LoopStatus = parseHex(f[1]);
    b.Mode = static_cast<::devices::activebox::OperationMode>(parseHex(f[2]));
    b.LoopPower = parseHex(f[4]);
    b.Channel = parseHex(f[5]) + 1;
    b.LoopID = parseHex(f[6]) + 1;
    b.PowerConn = parseHex(f[7]);
    b.PowerStatus = parseHex(f[8]);
    b.BeaconIndex = parseHex(f[9]);
    b.Tick = static_cast<std::uint64_t>(parseHex(f[10]));
    b.NoiseAvg = parseHex(f[12]);
    b.TransLQI = parseHex(f[13]);
    b.TransRSSI = parseHex(f[14]);
    b.BeaconLQI = parseHex(f[15]);
    b.BeaconRSSI = parseHex(f[16]) - 90;
    if (n >= 26) {
        b.BeaconSuccessRate = parseHex(f[17]);
        b.FwVersion = static_cast<float>(parseHex(f[18])) / 10.0f;
        b.BoxType = parseHex(f[19]);
        b.BoxMode = parseHex(f[20]);
        b.Temperature = parseHex(f[21]);
        b.BufferOverflow = parseHex(f[22]) == 1;
        b.BufferFillState = parseHex(f[23]);
        b.AvgTransponderRetries = parseHex(f[24]);
        b.AvgRepeatRetries = parseHex(f[25]);
    }
    return b;
}

Result<::devices::activebox::usbbox::PassingInfo> passingInfoOfAnswer(const std::vector<std::string>& lines) {
    if (lines.size() != 2 || !echoes(lines, "PASSINGINFOGET")) {
        return std::unexpected(errors::Errorf("wrong amount of lines on PASSINGINFOGET: %s", listText(lines)));
    }
    std::vector<std::string_view> f;
    if (splitFields(lines[1], f) < 5) {
        return std::unexpected(errors::Errorf("incorrect number of parts on PASSINGINFOGET line 2: %s", lines[1]));
    }
    ::devices::activebox::usbbox::PassingInfo info;
    info.Count = parseHex(f[0]);
    info.StartID = static_cast<std::uint32_t>(parseHex(f[1]));
    info.StartTick = static_cast<std::uint64_t>(parseHex(f[2]));
    info.LastID = static_cast<std::uint32_t>(parseHex(f[3]));
    info.LastTick = static_cast<std::uint64_t>(parseHex(f[4]));
    return info;
}

Result<std::vector<Passing>> passingsOfLines(std::int64_t first, std::span<const std::string> lines,
                                             const PassingContext& ctx) {
    std::vector<Passing> out;
    if (lines.empty()) return out;
    out.reserve(lines.size());
    std::vector<std::string_view> f;
    f.reserve(16);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (splitFields(line, f) < 12) {
            return std::unexpected(errors::New("usb timing box passing too short: " + std::string(line)));
        }
        Passing bp;
        eventmodel::Passing& p = bp.passing;
        p.Transponder = std::string(f[0]);
        p.WakeupCounter = parseHex(f[1]);
        const std::uint64_t tick = static_cast<std::uint64_t>(parseHex(f[2]));
        p.UTCTime = TimestampOf(tickTime(ctx.refTime, ctx.refTick, ctx.ticksPerSecond, tick));
        p.Hits = parseHex(f[3]);
        p.RSSI = parseHex(f[4]);
        std::int64_t battery = 0;
        if (__builtin_mul_overflow(parseHex(f[5]), std::int64_t{1000}, &battery)) battery = 0;
        p.Battery = eventmodel::decimal::Decimal::FromRaw(battery);
        p.Temperature = parseHex(f[6]);
        bp.LoopOnly = parseHex(f[7]) == 1;
        p.LoopID = static_cast<std::uint8_t>(parseHex(f[8]) + 1);
        p.Channel = static_cast<std::uint8_t>(parseHex(f[9]) + 1);
        p.StatusFlags = parseHex(f[10]);
        p.DeviceID = ctx.deviceID;
        // A box may answer any first number: the last ones stay at the limit instead of wrapping.
        if (__builtin_add_overflow(first, static_cast<std::int64_t>(i), &p.PassingNo))
            p.PassingNo = std::numeric_limits<std::int64_t>::max();
        p.Received = ctx.received;
        p.IsMarker = p.RSSI == 0 && (p.Transponder == "_____127" || p.Transponder == "00000127");
        out.push_back(std::move(bp));
    }
    return out;
}

}  // namespace timing::devices::types::usbbox::internal
