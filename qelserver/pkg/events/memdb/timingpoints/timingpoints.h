// timingpoints: the timing points of an open event in memory.
//
// A timing point has no numeric ID: memory knows it by its upper-case name, so "Finish" and "FINISH"
// are one timing point, while the file keys its rows by the exact name. Every file write therefore
// addresses the row by the name memory holds, whatever letter case the caller used. The list is in
// OrderPos order, equal OrderPos by name in byte order. The table fires no events; the engine tells
// the timing-point rules and splits of a rename.
//
//   TimingPoints tps(db, aug);
//   auto finish = tps.GetByName("FINISH");              // Result<Ref<TimingPoint>>; -404 when missing
//   tps.InsertChange("", newPoint);                      // a new point, or a change without rename
//   tps.InsertChange("Finish", renamed);                 // rename: the stored row takes the new name
//   tps.Delete("finish");                                // the stored row "Finish" goes
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/timing.h"
#include "qelserver/pkg/events/memdb/entitytable/entitytable.h"

namespace qelserver::events::memdb::timingpoints {

using entitytable::Ref;
using entitytable::Result;
using eventmodel::TimingPoint;

// The key of a timing point in memory: its name upper-cased.
std::string NameKey(std::string_view name);

class TimingPoints : private entitytable::ListTable<TimingPoint, std::string> {
    using Table = entitytable::ListTable<TimingPoint, std::string>;

public:
    // A table that is not loaded; no file access.
    TimingPoints(database::Connection& db, const gen::LogAugmentor& aug,
                 const gen::locked::Clock& clock = gen::locked::CoarseClock());

    // Returns all timing points in list order.
    using Table::Get;

    // Returns the timing point whose name equals `name` in any letter case; missing: the error
    // "timing point \"<name>\" not found" with -404.
    Result<Ref<TimingPoint>> GetByName(std::string_view name);

    // Creates, changes or renames a timing point (oldName empty: a new one or a change without rename;
    // a new one whose name exists in any case changes that one). OrderPos 0 or below becomes the
    // highest OrderPos plus 100. Refuses (-400) an empty name ("no name given") and a rename onto a name
    // another timing point has ("timing point name existing"). File errors come back unchanged and
    // leave memory as it was.
    Result<void> InsertChange(std::string_view oldName, const TimingPoint& point);

    // Deletes the timing point of that name in any letter case, in the file by its stored name;
    // missing: "timing point \"<name>\" not found" with -400 and nothing written.
    Result<void> Delete(std::string_view name);

    // The container's operations.
    using Table::AddKey;
    using Table::IsLoaded;
    using Table::Read;
    using Table::Reader;
    using Table::ReduceMem;
    using Table::Write;
    using Table::Writer;
};

}  // namespace qelserver::events::memdb::timingpoints
