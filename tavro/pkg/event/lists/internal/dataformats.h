// dataformats: the data outputs written from rows already read, one buffer each, no request made.
// Rows hold the values of the requested expressions; for CSV, JSON and XML those are the fields'
// expressions in field order, for XLSX the group expressions first. Callers check the row lengths.
//
//   std::string csv = internal::formatCSV(list, rows, ";", dateLayout, "en");
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/list/list.h"
#include "eventmodel/variant/variant.h"
#include "lib/log/errors/errors.h"

namespace tavro::event::lists::internal {

using Rows = std::vector<std::vector<eventmodel::variant::Variant>>;

// Returns the value's text: plain without a layout, else dates in it. The view is of the value's own
// text or of scratch; numbers and texts need no copy.
std::string_view valueText(const eventmodel::variant::Variant& v, std::string_view layout, std::string& scratch);

// Returns the CSV text: head lines, then one line per row, every cell quoted, lines joined by CR LF.
std::string formatCSV(const eventmodel::list::List& l, const Rows& rows, std::string_view separator,
                      std::string_view dateLayout, std::string_view lang);

// Returns the JSON array of one object per row, keys from the labels, objects joined by "," CR LF.
std::string formatJSON(const eventmodel::list::List& l, const Rows& rows, std::string_view lang);

// Returns the XML text "<list>" ... "</list>" of one "<record>" per row.
std::string formatXML(const eventmodel::list::List& l, const Rows& rows, std::string_view lang);

// Returns the element name of a field's label or expression (number: the field's, from 1).
std::string xmlFieldName(const eventmodel::list::Field& f, std::size_t number, std::string_view lang);

// Returns the XLSX workbook: column heads, group heading rows and record lines; groups is the number
// of group values in front of each row. dateFormat (spreadsheet tokens) styles the date cells.
lib::log::errors::Result<std::string> formatXLSX(const eventmodel::list::List& l, const Rows& rows, std::size_t groups,
                                                 std::string_view dateLayout, std::string_view dateFormat,
                                                 std::string_view lang);

}  // namespace tavro::event::lists::internal
