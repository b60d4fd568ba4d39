#include "devices/devices.h"

#include <charconv>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "devices/fields.h"
#include "lib/gofmt/gofmt.h"

namespace devices {

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

// The shortest plain decimal text that reads back as v (no exponent).
std::string PlainFloat(double v) { return lib::gofmt::FormatFloat(v, 'f', -1, 64); }

}  // namespace

std::string ConnStatus::MarshalJSON() const { return std::to_string(static_cast<int>(Get())); }

// ---- Duration ----

std::string Duration::String() const {
    // The magnitude in unsigned arithmetic, so that the most negative span has one too.
    const std::uint64_t mag = ns_ < 0 ? 0 - static_cast<std::uint64_t>(ns_) : static_cast<std::uint64_t>(ns_);
    const std::uint64_t minutes = mag / (60 * kSecond);
    const auto hours = static_cast<std::int64_t>(mag / (3600 * kSecond));
    const std::uint64_t rest = mag - minutes * 60 * kSecond;
    const double seconds = static_cast<double>(rest / kSecond) + static_cast<double>(rest % kSecond) / 1e9;
    return fmt::format("{:02d}:{:02d}:{:06.3f}", ns_ < 0 ? -hours : hours,
                       static_cast<std::int64_t>(minutes) - 60 * hours, seconds);
}

double Duration::Decimal() const {
    return static_cast<double>(ns_ / kSecond) + static_cast<double>(ns_ % kSecond) / 1e9;
}

std::int64_t Duration::Int() const { return static_cast<std::int64_t>(Decimal()); }

std::string Duration::MarshalJSON() const {
    std::string out;
    record::ValueCodec<Duration>::Write(out, *this);
    return out;
}

Result<void> Duration::UnmarshalJSON(std::string_view json) {
    double f = 0;
    const auto [end, ec] = std::from_chars(json.data(), json.data() + json.size(), f);
    if (ec != std::errc() || end != json.data() + json.size() || json.empty()) {
        const char* why = ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax";
        return std::unexpected(
            lib::log::errors::New(fmt::format("strconv.ParseFloat: parsing {}: {}", lib::gofmt::Quote(json), why)));
    }
    const double whole = std::trunc(f);
    // Beyond about 292 years the nanoseconds leave 64 bits (NaN and the infinities fail here too).
    if (!(std::fabs(whole) < 9.2e9)) {
        return std::unexpected(lib::log::errors::New(fmt::format("duration {} s out of range", json)));
    }
    ns_ = static_cast<std::int64_t>(whole) * kSecond;
    return {};
}

// ---- PositionFlag ----

std::string PositionFlag::MarshalJSON() const {
    std::string out;
    record::ValueCodec<PositionFlag>::Write(out, *this);
    return out;
}

Result<void> PositionFlag::UnmarshalJSON(std::string_view json) {
    record::Reader in(json);
    PositionFlag read = *this;
    bool ok = record::ValueCodec<PositionFlag>::Read(in, read);
    if (ok && !in.AtEnd()) ok = in.SyntaxError("the end of the input after the flag");
    if (!ok) return std::unexpected(lib::log::errors::New(in.Error()));
    *this = read;
    return {};
}

// ---- Position ----

std::string Position::ToString() const {
    std::string out;
    if (Flag.value != 0) out.push_back(Flag.value);
    if (Latitude == 0 && Longitude == 0) return out;
    out += ',' + PlainFloat(Latitude) + ',' + PlainFloat(Longitude);
    if (Altitude != 0) out += ',' + std::to_string(Altitude);
    return out;
}

std::string Position::CoordsString() const { return PlainFloat(Latitude) + ',' + PlainFloat(Longitude); }

double Position::GreatCircleDistance(const Coordinates* other) const {
    if (other == nullptr) return 0;
    constexpr double kEarthRadiusKm = 6371;
    constexpr double kRad = std::numbers::pi / 180;
    const double phi1 = Latitude * kRad;
    const double phi2 = other->GetLatitude() * kRad;
    const double dPhi = phi2 - phi1;
    const double dLambda = (other->GetLongitude() - Longitude) * kRad;
    const double a = std::sin(dPhi / 2) * std::sin(dPhi / 2) +
                     std::cos(phi1) * std::cos(phi2) * std::sin(dLambda / 2) * std::sin(dLambda / 2);
    return kEarthRadiusKm * 2 * std::atan2(std::sqrt(a), std::sqrt(1 - a));
}

// ---- tables ----

const record::Table& JSONTable(const Position*) {
    using T = Position;
    static constexpr record::Field kFields[] = {
        record::F<&T::Flag>("Flag"),
        record::F<&T::Latitude>("Latitude"),
        record::F<&T::Longitude>("Longitude"),
        record::F<&T::Altitude>("Altitude"),
    };
    static constexpr record::Table kTable{"Position", kFields};
    return kTable;
}

const record::Table& JSONTable(const File*) {
    using T = File;
    static constexpr record::Field kFields[] = {
        record::F<&T::Customer>("Customer"),     record::F<&T::DeviceID>("DeviceID"),
        record::F<&T::FileNumber>("FileNumber"), record::F<&T::Count>("Count"),
        record::F<&T::Created>("Created"),       record::F<&T::CountWasMissing>("CountWasMissing"),
    };
    static constexpr record::Table kTable{"File", kFields};
    return kTable;
}

}  // namespace devices
