// ValueStore: the values of one custom field for every participant handle, and ParseValue, the
// conversion of a value to the kind of a field type.
//
// Values of stored participants (handles from 1 up) are read from the event file on first use and let
// go after 600 s without use; values of temporary records (negative handles) live in memory only.
// Every value is held in the kind the field type asks for, and a handle without a value reads as that
// type's default (false, 0, the empty date 1899-12-30, the empty text).
//
//   ValueStore store(1001, eventmodel::CustomFieldType::kDecimal, "Shirt", db, settings, partIDs, aug);
//   auto saved = store.SaveValue(pid, RString("1,5"));      // the file first, then memory: 1.5
//   auto values = store.GetValueMulti(pids, env);           // one Variant per handle
//
// Lock order: values, then dummy values; a store's RestoreDummyValues takes its own dummy values
// before the other store's.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "eventmodel/contest.h"
#include "eventmodel/variant/lists/lists.h"
#include "eventmodel/variant/variant.h"
#include "lib/log/errors/errors.h"
#include "qelserver/pkg/database/connection.h"
#include "qelserver/pkg/events/memdb/gen/env.h"
#include "qelserver/pkg/events/memdb/gen/locked/array.h"
#include "qelserver/pkg/events/memdb/gen/locked/clock.h"
#include "qelserver/pkg/events/memdb/gen/partids.h"

namespace qelserver::events::memdb::settings {
class Settings;
}

namespace qelserver::events::memdb::customfields {

namespace locked = gen::locked;
namespace lists = eventmodel::variant::lists;
using eventmodel::CustomFieldType;
using eventmodel::variant::Variant;
using gen::PartID;
using gen::PartIDList;
using lib::log::errors::Error;
using lib::log::errors::Result;

// How long unused values of stored participants stay loaded, and the handle from which sparse handles
// are kept in a map.
inline constexpr std::chrono::seconds kValuesCacheTTL{600};
inline constexpr PartID kValuesMinKeyForMap = 1000;

// Returns value converted to the kind of the field type: booleans, integers, decimals (a text with
// "," read as "."; a text that is no number gives 0), dates (zero dates become 1899-12-30), trimmed
// texts, cell phones normalised by the settings (null settings: unchanged text), decimal or null for
// an empty text, plain texts; an unknown type keeps the value.
Variant ParseValue(CustomFieldType type, const Variant& value, settings::Settings* settings);
// Returns the value of a handle without one for the field type.
Variant DefaultValue(CustomFieldType type);

// What SaveValue did: whether the value changed, the value before (the type default when none was
// stored) and the value after, in the field's kind.
struct SavedValue {
    bool changed = false;
    Variant oldValue{};
    Variant newValue{};
};

// One value per handle, and the load error (the values are then all null).
struct Values {
    lists::VariantListPtr values;
    Error err{};
};

class ValueStore {
public:
    // A store of field id with nothing loaded; everything given must outlive it.
    ValueStore(std::int64_t id, CustomFieldType fieldType, std::string name, database::Connection& db,
               settings::Settings& settings, gen::PartIDs& partIDs, const gen::LogAugmentor& aug,
               const locked::Clock& clock = locked::CoarseClock());
    ValueStore(const ValueStore&) = delete;
    ValueStore& operator=(const ValueStore&) = delete;

    // Return the field's ID, type code and name.
    std::int64_t ID() const noexcept { return id_; }
    CustomFieldType FieldType() const noexcept { return fieldType_; }
    const std::string& Name() const noexcept { return name_; }

    // Returns one value per handle in list order: the stored value, else the type default (also for
    // handle 0). On a load failure nulls and the error. The context is not used.
    Values GetValueMulti(const PartIDList& pids, gen::GetValueEnv* env) const;

    // Stores the value of a handle converted to the field's kind. For a stored participant the file is
    // written first (an empty text deletes the row) and memory changed only when that succeeded; a
    // temporary record changes memory only; handle 0 changes nothing. Returns what changed, or the
    // unknown handle's, the load's or the file's error with nothing changed.
    Result<SavedValue> SaveValue(PartID pid, const Variant& value);

    // Copies the stored value of source (if any) to the temporary record dummy. Returns the load error.
    Result<void> CopyForDummy(PartID source, PartID dummy);
    // Copies every value of temporary records of other (another store) into this one.
    void RestoreDummyValues(const ValueStore& other);

    // Forget the values of these stored participants / of all of them, in memory only (the file's rows
    // go with the participants). Nothing on a load failure.
    void RemoveValues(const PartIDList& pids);
    void RemoveAll();
    // Forgets the value of the temporary record pid; 0 forgets all of them, a handle above 0 nothing.
    void RemoveDummyValue(PartID pid);

    // Lets the values of stored participants go when idle; temporary records' values stay.
    void ReduceMem() { values_.ReduceMem(); }
    // Returns whether the values of stored participants are loaded.
    bool IsLoaded() const noexcept { return values_.IsLoaded(); }

private:
    using Array = locked::Array<Variant, PartID>;
    using Reader = locked::ArrayReader<Variant, PartID>;
    using Writer = locked::ArrayWriter<Variant, PartID>;

    Result<std::vector<std::pair<PartID, Variant>>> load();
    // The value stored for pid (stored participants in rd, temporary records in the dummy values), or
    // nullopt; runs under the values lock.
    std::optional<Variant> stored(const Reader& rd, PartID pid) const;

    mutable Array values_;
    mutable Array dummyValues_;
    const std::int64_t id_;
    const CustomFieldType fieldType_;
    const std::string name_;
    const Variant default_;
    database::Connection& db_;
    settings::Settings& settings_;
    gen::PartIDs& partIDs_;
    const gen::LogAugmentor& aug_;
};

}  // namespace qelserver::events::memdb::customfields
