// mapslice: a JSON object written by hand with its members in a fixed order (the order of Append, or
// by key after Sort); equal keys are not merged. Values are written by the system's JSON writer
// (eventmodel/record) in their own JSON form: texts escaped as AddJSONStringToBuilder does, numbers,
// Decimal, Date, DateTime, records, nested MapSlices and vectors of these.
//
//   lib::helpers::MapSlice m = lib::helpers::NewMapSlice(2);
//   m.Append("b", 1);
//   m.Append("a", "x");
//   m.MarshalJSON();   // {"b":1,"a":"x"}
//   m.Sort();
//   m.MarshalJSON();   // {"a":"x","b":1}
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "eventmodel/record/record.h"

namespace lib::helpers {

// One member: its key and its value, held as the value's JSON text.
struct MapItem {
    std::string Key;
    eventmodel::record::RawJSON Value;
};

// Appends the JSON form of v to out (see the top of this file for the kinds of value).
template <class T>
void AppendJSONValue(std::string& out, const T& v);

class MapSlice {
public:
    // Adds a member at the end; the value is written to JSON now.
    template <class T>
    void Append(std::string key, const T& value) {
        MapItem item{std::move(key), {}};
        AppendJSONValue(item.Value.text, value);
        items.push_back(std::move(item));
    }

    // Orders the members by key, ascending by bytes.
    void Sort();

    // Returns the object: "{", the members as "key":value separated by ",", "}", without blanks.
    std::string MarshalJSON() const;
    // Appends the MarshalJSON text to out.
    void AppendJSON(std::string& out) const;

    std::vector<MapItem> items;
};

// Returns an empty MapSlice with room for capacity members.
MapSlice NewMapSlice(std::size_t capacity);

template <class T>
void AppendJSONValue(std::string& out, const T& v) {
    namespace record = eventmodel::record;
    if constexpr (std::is_same_v<T, bool>) {
        out += v ? "true" : "false";
    } else if constexpr (std::is_integral_v<T>) {
        out += std::to_string(v);
    } else if constexpr (std::is_floating_point_v<T>) {
        record::AppendJSONFloat(out, static_cast<double>(v));
    } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
        out += "null";
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        record::AppendJSONString(out, std::string_view(v));
    } else if constexpr (std::is_same_v<T, record::RawJSON>) {
        out += v.IsEmpty() ? std::string_view("null") : std::string_view(v.text);
    } else if constexpr (record::Record<T>) {
        record::AppendJSON(out, v);
    } else if constexpr (requires { v.AppendJSON(out); }) {  // Date, DateTime, MapSlice
        v.AppendJSON(out);
    } else if constexpr (requires { v.MarshalJSON(out); }) {  // Decimal
        v.MarshalJSON(out);
    } else if constexpr (requires {
                             v.begin();
                             v.end();
                         }) {
        out.push_back('[');
        bool first = true;
        for (const auto& e : v) {
            if (!first) out.push_back(',');
            first = false;
            AppendJSONValue(out, e);
        }
        out.push_back(']');
    } else {
        static_assert(!sizeof(T), "AppendJSONValue: this type has no JSON form");
    }
}

}  // namespace lib::helpers
