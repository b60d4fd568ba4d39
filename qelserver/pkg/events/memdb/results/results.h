// results: the result definitions of an open event in memory.
//
// `Results` holds one eventmodel::Result per stored definition, in ascending ID order, over the file
// table results (dropped after 600 s without use). Beyond the table pattern it finds definitions by
// name (upper-cased, the lowest ID first), saves with a change of ID, and answers the ID and name
// queries of the fields and functions. The engine's built-in results (IDs 0 and below) are never
// stored here.
//
//   Results results(db, aug);
//   auto id = results.InsertChange({.OldID = 0, .Result = def});       // a new definition
//   results.InsertChange({.OldID = *id, .Result = moved});              // moves it to moved.ID
//   auto finish = results.GetByName("finish");                          // -404 when none has it
//   auto ids = results.GetIDsFromTo(0, 10);                             // 0 first, then stored IDs
//   auto names = results.GetNames(*lists::IntList::FromValues({1, 1, -1}));  // one name per ID
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/timing.h"
#include "eventmodel/variant/lists/lists.h"
#include "qelserver/pkg/events/memdb/entitytable/entitytable.h"
#include "qelserver/pkg/events/memdb/gen/locked/keys.h"

namespace qelserver::events::memdb::results {

using entitytable::Ref;
using entitytable::Result;
namespace lists = eventmodel::variant::lists;

// A definition to save and the ID it is stored under now: 0 (or its own ID) when it is new or keeps
// its ID.
struct ResultWithOldID {
    std::int64_t OldID = 0;
    eventmodel::Result Result{};
};

class Results : public entitytable::ListTable<eventmodel::Result> {
public:
    // A table that is not loaded; no file access.
    Results(database::Connection& db, const gen::LogAugmentor& aug,
            const gen::locked::Clock& clock = gen::locked::CoarseClock());

    // Returns the definition whose upper-cased name equals the upper-cased name, the lowest ID when
    // several do; none: "result with name \"<name>\" not found" with -404.
    Result<Ref<eventmodel::Result>> GetByName(std::string_view name);
    // As GetByName, but null when none has the name: the field parser asks for every name it reads,
    // and most are no result. Fails only when the table cannot be loaded.
    Result<Ref<eventmodel::Result>> FindByName(std::string_view name);
    // Returns the IDs of all definitions ascending; with onlyWithoutFormula, those whose Formula is
    // empty.
    Result<std::vector<std::int64_t>> GetIDs(bool onlyWithoutFormula);
    // Returns the smallest stored ID; 0 when none is stored.
    Result<std::int64_t> GetFirstID();
    // Returns the stored IDs from `from` to `to` (both included) ascending, preceded by 0 when `from`
    // is 0 or below.
    Result<std::vector<std::int64_t>> GetIDsFromTo(std::int64_t from, std::int64_t to);
    // Returns one name per ID: the definition's name, empty for a negative ID or one not stored.
    Result<lists::StringListPtr> GetNames(const lists::IntList& ids);

    // Saves the definition (the file first): an OldID other than 0 and Result.ID moves the stored
    // definition to the new ID. Returns the ID it is stored under now; on failure the ID passed in
    // and the error, memory unchanged.
    Result<std::int64_t> InsertChange(const ResultWithOldID& rec);
    // Logs "Deleting result <id>", then deletes the definition from the file and memory; not stored:
    // "result <id> not found" with -400 and nothing written.
    Result<void> Delete(std::int64_t id);

    // Get and GetByID (-404) and the list operations come from ListTable.

private:
    std::shared_ptr<gen::locked::IndexKey<eventmodel::Result, std::string>> byName_;
};

}  // namespace qelserver::events::memdb::results
