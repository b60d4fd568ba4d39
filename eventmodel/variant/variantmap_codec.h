// variantmap_codec: record field codecs for Variant and VariantMap members. Include it only in the .cpp file
// that defines a record's table (it pulls in eventmodel/record/fields.h).
//
//   record::F<&Window::Details>("Details")    // a VariantMap: {"Color":"red","Size":5}
#pragma once

#include "eventmodel/record/fields.h"
#include "eventmodel/variant/json.h"
#include "eventmodel/variant/variantmap.h"

namespace eventmodel::record {

// A Variant in its generic JSON form; the empty Variant is null and counts as empty.
template <>
struct ValueCodec<variant::Variant> {
    static void Write(std::string& out, const variant::Variant& v) { variant::AppendJSON(out, v); }
    static bool IsEmpty(const variant::Variant& v) { return variant::IsEmpty(v); }
    static bool Read(Reader& in, variant::Variant& v) { return variant::ReadJSONValue(in, v); }
};

// A VariantMap as a JSON object with keys in byte order; a map without entries counts as empty.
template <>
struct ValueCodec<variant::VariantMap> {
    static void Write(std::string& out, const variant::VariantMap& m) { m.AppendJSON(out); }
    static bool IsEmpty(const variant::VariantMap& m) { return m.empty(); }
    static bool Read(Reader& in, variant::VariantMap& m) { return variant::ReadJSONObject(in, m); }
};

}  // namespace eventmodel::record
