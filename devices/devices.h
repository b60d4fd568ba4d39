// devices: the value types that every timing-device record shares, and the passing-file record.
//
// This file holds:
//   - DeviceType (the type text of a device) and the texts the drivers use;
//   - ConnectionStatus and ConnStatus, its atomic cell;
//   - Duration (nanoseconds, shown and written in seconds);
//   - PositionFlag, Position and the Coordinates interface it implements;
//   - StatusData, the interface of every device status record;
//   - File, one passing file of a device.
// The JSON forms go through the record codec; the codecs of the value types are in "devices/fields.h"
// for the .cpp files that define tables of records holding them.
//
//   devices::Position fix;
//   fix.Flag = devices::PositionFlag{'G'}, fix.Latitude = 47.5, fix.Longitude = 8.25, fix.Altitude = 410;
//   fix.ToString();                                          // "G,47.5,8.25,410"
//   devices::Duration(3723'500'000'000).String();            // "01:02:03.500"
//   std::string json = eventmodel::record::ToJSON(fix);      // {"Flag":"G","Latitude":47.5,...}
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/record/record.h"
#include "lib/log/errors/errors.h"
#include "lib/log/log.h"

namespace devices {

namespace record = eventmodel::record;
using lib::log::errors::Result;

// ---- device types ----

// The type code of a timing device, a text ("Decoder", or the model text a USB box reports).
class DeviceType {
public:
    DeviceType() = default;
    DeviceType(std::string text) : text_(std::move(text)) {}
    DeviceType(std::string_view text) : text_(text) {}
    DeviceType(const char* text) : text_(text) {}

    // Returns the text.
    const std::string& Text() const { return text_; }
    // Returns the text's bytes.
    std::vector<std::uint8_t> MarshalBinary() const { return {text_.begin(), text_.end()}; }

    friend bool operator==(const DeviceType&, const DeviceType&) = default;

private:
    std::string text_;
};

// The type texts of the drivers of this module's records.
inline constexpr std::string_view kDecoder = "Decoder";              // a network decoder reached directly
inline constexpr std::string_view kOnlineDecoder = "OnlineDecoder";  // a decoder reached through the proxy
inline constexpr std::string_view kFerolin = "Ferolin";              // a track box (always through the proxy)
inline constexpr std::string_view kCalbrix = "Calbrix";              // a timing system reached directly
inline constexpr std::string_view kCalbrixOnline = "CalbrixOnline";  // a timing system reached through the proxy
inline constexpr std::string_view kMarlune = "Marlune";              // the tag reader

// ---- connection state ----

// The connection state of a device, as the proxy's enum numbers it. JSON: the number.
enum class ConnectionStatus : std::int8_t { kDisconnected = 0, kConnected = 1, kBadConnection = 2 };

// A connection state that several tasks read and change: a 64-bit cell of which the low 8 bits count.
class ConnStatus {
public:
    // Stores the state.
    void Set(ConnectionStatus s) { v_.store(static_cast<std::int64_t>(s)); }
    // Returns the state: the low 8 bits of the cell, signed.
    ConnectionStatus Get() const { return LowByte(v_.load()); }
    // Add or subtract 1 and return the new state (low 8 bits).
    ConnectionStatus Increase() { return LowByte(v_.fetch_add(1) + 1); }
    ConnectionStatus Decrease() { return LowByte(v_.fetch_sub(1) - 1); }
    // Stores the state and returns the one before.
    ConnectionStatus Swap(ConnectionStatus s) { return LowByte(v_.exchange(static_cast<std::int64_t>(s))); }
    // Returns the JSON number of the current state.
    std::string MarshalJSON() const;

private:
    static ConnectionStatus LowByte(std::int64_t v) {
        return static_cast<ConnectionStatus>(static_cast<std::int8_t>(static_cast<std::uint8_t>(v & 0xFF)));
    }
    std::atomic<std::int64_t> v_{0};
};

// ---- durations ----

// A signed span of nanoseconds. JSON: the seconds with three decimals (1.500); read back as whole seconds.
class Duration {
public:
    constexpr Duration() = default;
    constexpr explicit Duration(std::int64_t nanoseconds) : ns_(nanoseconds) {}
    constexpr Duration(std::chrono::nanoseconds d) : ns_(d.count()) {}

    // Returns the nanoseconds.
    constexpr std::int64_t Nanoseconds() const { return ns_; }
    // Returns "hh:mm:ss.sss" ("%02d:%02d:%06.3f"); the hours carry the sign, so it shows only from one
    // hour on, and the rounded seconds may read 60.000.
    std::string String() const;
    // Returns the seconds as a float.
    double Decimal() const;
    // Returns the seconds cut toward zero.
    std::int64_t Int() const;
    // Returns the JSON number: the seconds with "%.3f".
    std::string MarshalJSON() const;
    // Reads a JSON number: the whole seconds of it (cut toward zero); an error for any other text and
    // for a number beyond the range.
    Result<void> UnmarshalJSON(std::string_view json);

    friend constexpr bool operator==(Duration, Duration) = default;

private:
    std::int64_t ns_ = 0;
};

// ---- positions ----

// A character that qualifies a position (0 when none): "S" a fix, "U" none. JSON: a text of that one
// character, "" for 0; reading "" keeps the flag.
struct PositionFlag {
    char value = 0;

    // Returns the JSON text of the flag.
    std::string MarshalJSON() const;
    // Reads a JSON text: its first byte becomes the flag, an empty text keeps it; anything else is an error.
    Result<void> UnmarshalJSON(std::string_view json);

    friend bool operator==(PositionFlag, PositionFlag) = default;
};

// A position that gives its coordinates (its CoordsString is also the log's position field).
class Coordinates : public lib::log::Coords {
public:
    // Return the latitude and longitude in degrees.
    virtual double GetLatitude() const = 0;
    virtual double GetLongitude() const = 0;
};

// A position of a device. JSON keys are the field names.
struct Position final : Coordinates {
    PositionFlag Flag{};
    double Latitude = 0;   // degrees
    double Longitude = 0;  // degrees
    std::int64_t Altitude = 0;

    double GetLatitude() const override { return Latitude; }
    double GetLongitude() const override { return Longitude; }
    // Returns the flag, then ",lat,lon" unless both are 0, then ",alt" unless it is 0; numbers in the
    // shortest plain notation ("G,47.5,8.25,410", ",47.5,8.25", "G").
    std::string ToString() const;
    // Returns "lat,lon" in the same notation.
    std::string CoordsString() const override;
    // Returns the great-circle distance in kilometres to other (haversine, radius 6371); 0 when other
    // is null.
    double GreatCircleDistance(const Coordinates* other) const;
};
const record::Table& JSONTable(const Position*);

// ---- status records ----

// The interface of every device status record.
class StatusData {
public:
    virtual ~StatusData() = default;
    // Returns the device's ID.
    virtual std::string DeviceID() const = 0;
    // Returns the device's type.
    virtual ::devices::DeviceType DeviceType() const = 0;
};

// ---- passing files ----

// One passing file of a device. JSON keys are the field names.
struct File {
    std::int64_t Customer = 0;
    std::string DeviceID{};
    std::int64_t FileNumber = 0;
    std::int64_t Count = 0;  // passings in the file
    record::Timestamp Created{};
    bool CountWasMissing = false;
};
const record::Table& JSONTable(const File*);

}  // namespace devices
