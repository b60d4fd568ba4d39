// The codec of RawConfig, for the .cpp files that define the website tables: null is kept as the text
// "null", a missing key leaves the text empty.
#pragma once

#include "eventmodel/record/fields.h"
#include "eventmodel/website/element.h"

namespace eventmodel::record {

template <>
struct ValueCodec<website::RawConfig> {
    static constexpr bool kReadsNull = true;
    static void Write(std::string& out, const website::RawConfig& v) { ValueCodec<RawJSON>::Write(out, v); }
    static bool IsEmpty(const website::RawConfig& v) { return v.text.empty(); }
    static bool Read(Reader& in, website::RawConfig& v) {
        std::string_view raw;
        if (!in.ReadRaw(raw)) return false;
        v.text.assign(raw);
        return true;
    }
};

}  // namespace eventmodel::record
