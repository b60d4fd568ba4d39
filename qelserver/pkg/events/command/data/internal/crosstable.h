// crosstable: the lines, columns and cells of a cross table built from its evaluated values, and the
// suffix test of field texts that the list query shares.
//
// The values come in query order: the records of one line follow one another, and within a line the
// column values are expected in ascending order. A record whose column lies before the previous one of
// its line is still counted in its own column; onOutOfOrder hears of it.
//
//   CrossTableShape shape{.rowTexts = {"Contest"}, .rowCase = {false}, .hasColumns = true, .mode = 1,
//                         .collator = &collator};
//   std::string body = crossTable(shape, sexes, values, {contests}, log);   // [["Contest",1],...]
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/collate/collate.h"
#include "eventmodel/variant/lists/lists.h"

namespace qelserver::events::command::data::internal {

// Returns whether s ends in the upper-case ASCII suffix, letter case ignored.
bool endsWithUpper(std::string_view s, std::string_view suffix);

// How the evaluated values of a cross table become its lines and cells.
struct CrossTableShape {
    std::vector<std::string> rowTexts{};  // the row fields' headers, suffixes removed
    std::vector<bool> rowCase{};          // per row field: values told apart by letter case
    bool hasColumns = false;              // a column field was given
    bool colCase = false;                 // column values told apart by letter case
    std::int64_t mode = 0;                // the cell aggregate, 1 to 6; any other writes null
    bool sortByValue = false;
    bool sortDesc = false;
    const eventmodel::collate::Collator* collator = nullptr;  // text order of column values and sort values
};

// Returns the cross table's JSON: one array per row field, then per column value in ascending order and
// the total, each starting with its header. col is ignored without columns; rows holds one list per row
// field; all lists have the same length, at least 1. onOutOfOrder (may be empty) receives the value's
// text, a blank and all column values joined by " / ".
std::string crossTable(const CrossTableShape& shape, const eventmodel::variant::lists::RListPtr& col,
                       const eventmodel::variant::lists::RListPtr& value,
                       std::span<const eventmodel::variant::lists::RListPtr> rows,
                       const std::function<void(std::string_view)>& onOutOfOrder);

}  // namespace qelserver::events::command::data::internal
