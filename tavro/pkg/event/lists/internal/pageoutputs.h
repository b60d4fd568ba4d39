// pageoutputs: the HTML page, newspaper and text outputs written from rows already read (no request
// made; rows checked by the caller to hold every requested value), and the pieces they share: one
// style rule, link targets that may be followed, the grouping orders and the walk over group changes.
//
//   std::string page = internal::formatHTML(list, rows, fieldListIndex(list, requested), texts, loader, "en");
//   out += internal::createCSS("col1", "Arial", 10, true, false, false, "255,0,0", 3, "", 0);
//   // ".col1 { font-family: Arial; font-size: 10pt; font-weight: bold; color: #FF0000; text-align: right }\r\n"
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/variant/compare.h"
#include "eventmodel/variant/variant.h"
#include "tavro/pkg/event/lists/lists.h"

namespace tavro::event::lists::internal {

using PageRows = std::vector<std::vector<eventmodel::variant::Variant>>;

// Returns the HTML page: style sheet, head lines with the top-right picture, list header, column
// heads, group rows, record rows with their formats, pictures and links, list footer, bottom picture
// and page footer. Pictures come from loader (one load per name); one that fails is left out.
std::string formatHTML(const eventmodel::list::List& l, const PageRows& rows, const FieldIndexes& x,
                       HeaderFooterText& texts, const Command::PictureLoader& loader, std::string_view lang);

// Returns the newspaper page: style sheet, then per record its group headings and one span per value.
std::string formatNewspaper(const eventmodel::list::List& l, const PageRows& rows, const FieldIndexes& x,
                            std::string_view dateLayout, std::string_view lang);

// Returns the text lines: column heads, group lines and record lines, values joined by separator (not
// empty) with it taken out of them; no line end after the last record line.
std::string formatText(const eventmodel::list::List& l, const PageRows& rows, const FieldIndexes& x,
                       std::string_view separator, std::string_view dateLayout, std::string_view lang);

// Returns one CSS rule for the class: only the parts that apply, colours converted (those of no
// accepted form left out) and the font name escaped so that nothing leaves the rule.
std::string createCSS(std::string_view className, std::string_view fontFamily, std::int64_t fontSize, bool bold,
                      bool italic, bool underline, std::string_view color, std::int64_t alignment,
                      std::string_view backColor, std::int64_t paddingTop);

// Returns whether a browser may follow the link: http, https and mailto addresses, or relative ones.
bool safeHref(std::string_view href);

// The grouping orders of a request (expression, grouping, not left out): their row positions and
// their places among all orders, both in list order.
struct GroupCols {
    std::vector<int> cols;
    std::vector<std::size_t> orders;
};
GroupCols groupCols(const eventmodel::list::List& l, const FieldIndexes& x);

// Walks the group levels of one row: calls onNew(level, value) for every level whose value differs
// (without regard to letter case) from the kept one, and for every deeper level after it; kept holds
// the values in force, cols the row position of each level.
template <class OnNew>
void groupChanges(std::vector<eventmodel::variant::Variant>& kept, const std::vector<int>& cols,
                  const std::vector<eventmodel::variant::Variant>& row, OnNew&& onNew) {
    for (std::size_t level = 0; level < cols.size(); ++level) {
        const auto& v = row[static_cast<std::size_t>(cols[level])];
        if (level < kept.size() && eventmodel::variant::Equals(kept[level], v, false)) continue;
        onNew(level, v);
        kept.resize(level);
        kept.push_back(v);
    }
}

}  // namespace tavro::event::lists::internal
