// variantmap: a map from text keys to Variants (free-form field values of records), with its JSON form.
//
// Keys are unique by their bytes and kept in byte order, which is the order the JSON object is written in.
// Reading a JSON object turns every number into a float (also 5), texts into texts, dates or date-times
// (by TextToVariant of json.h, untyped), and null, arrays and objects into the empty Variant.
// For record fields holding a Variant or a VariantMap, include "eventmodel/variant/variantmap_codec.h" in
// the .cpp file that defines the record's table.
//
//   eventmodel::variant::VariantMap m;
//   auto r = m.UnmarshalJSON(R"({"Name":"Anna","Bib":5,"Birth":"1990-05-01"})");  // Result<void>
//   m.GetItem("name");         // the text Anna: exact key first, then without regard to case
//   m.MarshalJSON();           // {"Bib":5,"Birth":"1990-05-01","Name":"Anna"}
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "eventmodel/record/result.h"
#include "eventmodel/variant/variant.h"

namespace eventmodel::record {
class Reader;
}

namespace eventmodel::variant {

class VariantMap : public std::map<std::string, Variant, std::less<>> {
public:
    using map::map;

    // Returns the value under key, else the value of a key equal to it under Unicode simple case folding
    // (which one when several are is not fixed), else nothing.
    std::optional<Variant> GetItem(std::string_view key) const;

    // Appends the JSON object of the map (keys in byte order, values in their generic JSON form) to out.
    void AppendJSON(std::string& out) const;
    // Returns the JSON object of the map.
    std::string MarshalJSON() const;
    // Replaces the content by the JSON object in json (null gives an empty map); on invalid JSON returns
    // the error and leaves the map unchanged.
    record::Result<void> UnmarshalJSON(std::string_view json);
};

// Reads the JSON value at the reader's position into v by the rules of VariantMap; returns false on a
// syntax error (the reader holds it). For record codecs.
bool ReadJSONValue(record::Reader& in, Variant& v);
// Reads the JSON object (or null) at the reader's position into m, replacing its content only on success.
bool ReadJSONObject(record::Reader& in, VariantMap& m);

}  // namespace eventmodel::variant
