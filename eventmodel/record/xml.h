// xml: the reader of the older XML form of records, through the XML names of their field tables.
//
// Some records were stored as XML by older versions; they are still read, never written. The element
// names are the `xml` names of the record's table (FieldOptions::xml), matched exactly; a field without
// one is not read. The root element may have any name; each child element fills the field of its name:
// from its character data (the value type's XMLCodec: numbers and booleans trimmed, empty as zero or
// false), or, for a record member, from the element's own children; each element of a list of records
// adds one. Unknown elements are skipped, attributes are not read; a field repeated is read again.
//
//   auto layout = record::FromXML<certificate::Certificate>(stored);   // Result<Certificate>
//   if (!layout) return layout.error();                                // "xml: ..." naming the field
#pragma once

#include <string_view>

#include "eventmodel/record/record.h"

namespace eventmodel::record {

// Fills the record at `record` (described by `table`) from the XML document in xml; returns an error for
// XML that does not parse (the parser's message) or a value that does not fit its field.
Result<void> ReadXMLObject(std::string_view xml, const Table& table, void* record);

// Fills v from the XML document in xml; fields without an element keep their values.
template <Record T>
Result<void> ReadXML(std::string_view xml, T& v) {
    return ReadXMLObject(xml, JSONTable(&v), &v);
}

// Returns the record read from the XML document in xml, starting from a default-constructed one.
template <Record T>
Result<T> FromXML(std::string_view xml) {
    T v{};
    if (auto r = ReadXMLObject(xml, JSONTable(&v), &v); !r) return std::unexpected(std::move(r.error()));
    return v;
}

}  // namespace eventmodel::record
