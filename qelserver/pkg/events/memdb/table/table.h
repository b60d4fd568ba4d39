// table: the value table of an open event, rows of up to four key texts and a value, replaced as a
// whole and looked up for many participants at once by the expression function "Table".
//
//   Table t(db, aug);
//   t.SaveTable(rows);                                  // the file is emptied and written again
//   auto points = t.GetValueMulti({places});            // one value per participant, 0 when no row
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "eventmodel/contest.h"
#include "eventmodel/variant/lists/lists.h"
#include "qelserver/pkg/events/memdb/entitytable/entitytable.h"

namespace qelserver::events::memdb::table {

using entitytable::Ref;
using entitytable::Result;
namespace lists = eventmodel::variant::lists;

// The four key texts of a row, each empty text counted as "0".
using Key4 = std::array<std::string, 4>;

class Table : public entitytable::ListTable<eventmodel::TableValue> {
public:
    Table(database::Connection& db, const gen::LogAugmentor& aug,
          const gen::locked::Clock& clock = gen::locked::CoarseClock());

    // Replaces the whole table by rows, stored as given, in one level of the file's transaction: a
    // failure leaves the file and memory as they were.
    Result<void> SaveTable(const std::vector<eventmodel::TableValue>& rows);

    // Returns one value per participant: key text j of participant i is keys[j][i] (at most four lists,
    // each as long as the first; a missing or empty text counts as "0"). The value of the first row with
    // these keys by ID, read as a number where it is one, else its text; 0 when no row matches. On a
    // load failure, the zeros and the error.
    struct Values {
        lists::VariantListPtr values;
        lib::log::errors::Error err;
    };
    Values GetValueMulti(std::span<const lists::StringListPtr> keys);

private:
    std::shared_ptr<gen::locked::IndexKey<eventmodel::TableValue, Key4>> keyIndex_;
};

}  // namespace qelserver::events::memdb::table
