// formats: the writers of the list output formats over cell texts, and the list size guard.
//
// Every writer takes the cell texts column by column (each column at least rows long) and appends
// into one buffer reserved once. Lines end in CR LF.
//
//   Cells cells{&contest->Values(), &name->Values()};
//   std::string csv = formatOutputCSV(cells, rows);   // "\"10km\";\"Ann\"\r\n..."
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/log/errors/errors.h"

namespace qelserver::events::command::data::internal {

// The cell texts of one column each.
using Cells = std::vector<const std::vector<std::string>*>;

// Return the body of each text format; no columns give the format's empty form.
std::string formatOutputCSV(const Cells& cells, std::size_t rows);
std::string formatOutputCSVSimple(const Cells& cells, std::size_t rows);
// replaceFirst: line breaks are replaced before the widths are measured ("FIXED2").
std::string formatOutputFixed(const Cells& cells, std::size_t rows, bool replaceFirst);
std::string formatOutputHTML(const Cells& cells, std::size_t rows);
std::string formatOutputXML(const Cells& cells, std::size_t rows, std::span<const std::string> columns);
// The first groups columns nest the rows of the others.
std::string formatOutputStringJSONObject(const Cells& cells, std::size_t rows, int groups);

// Returns the error of a list whose text-template columns (those beginning with "#") would write more
// than kMaxListBytes for the number of records; empty when it may run.
lib::log::errors::Error listSizeGuard(std::span<const std::string> columns, std::size_t records);

}  // namespace qelserver::events::command::data::internal
