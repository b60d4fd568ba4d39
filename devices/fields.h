// fields: the record codecs of the devices value types, for the .cpp files that define the tables of
// records holding them (never include it in a header; see "eventmodel/record/fields.h").
//
//   #include "devices/fields.h"
//   static constexpr record::Field kFields[] = {record::F<&Beacon::SinceLastSeen>("SinceLastSeen"), ...};
#pragma once

#include <iterator>
#include <string>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "devices/devices.h"
#include "eventmodel/record/fields.h"

namespace eventmodel::record {

// Duration: the seconds with three decimals; read as whole seconds (see Duration::UnmarshalJSON).
template <>
struct ValueCodec<devices::Duration> {
    static void Write(std::string& out, devices::Duration d) {
        // At most 21 bytes (int64 nanoseconds); formatted in place rather than through an output iterator.
        internal::AppendDirect(out, 32, [d](char* p) { return fmt::format_to(p, FMT_COMPILE("{:.3f}"), d.Decimal()); });
    }
    static bool IsEmpty(devices::Duration d) { return d.Nanoseconds() == 0; }
    static bool Read(Reader& in, devices::Duration& d) {
        std::string_view raw;
        if (!in.ReadRaw(raw)) return false;
        if (auto r = d.UnmarshalJSON(raw); !r) return in.ValueError(r.error().Text());
        return true;
    }
};

// PositionFlag: a text of its one character, "" for none; reading "" keeps the flag.
template <>
struct ValueCodec<devices::PositionFlag> {
    static void Write(std::string& out, devices::PositionFlag f) {
        if (f.value == 0) {
            out.append("\"\"");
        } else {
            AppendJSONString(out, std::string_view(&f.value, 1));
        }
    }
    static bool IsEmpty(devices::PositionFlag f) { return f.value == 0; }
    static bool Read(Reader& in, devices::PositionFlag& f) {
        std::string_view text;
        std::string scratch;
        if (!in.ReadString(text, scratch)) return false;
        if (!text.empty()) f.value = text.front();
        return true;
    }
};

// DeviceType: its text.
template <>
struct ValueCodec<devices::DeviceType> {
    static void Write(std::string& out, const devices::DeviceType& t) { AppendJSONString(out, t.Text()); }
    static bool IsEmpty(const devices::DeviceType& t) { return t.Text().empty(); }
    static bool Read(Reader& in, devices::DeviceType& t) {
        std::string text;
        if (!in.ReadString(text)) return false;
        t = devices::DeviceType(std::move(text));
        return true;
    }
};

}  // namespace eventmodel::record
