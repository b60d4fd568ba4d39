// settings: the event settings of an open event in memory. Every row of the event file's table
// settings is held in a locked Map by its name (letter case of A to Z ignored, as the file's NOCASE
// does) and its foreign ID: 0 for an event-wide value, a contest ID, or the negated ID of a result.
// Values are Variants; the store picks the row's type code, draws a new version number at every real
// change, writes the file first and memory second, reads long values from the file only while they are
// used, and keeps picture values in the settings folder when one is given. A small cache answers the
// event's time zone, its UTC offset and its collation for up to an hour.
//
//   auto st = Settings::NewSettings(conn, augmentor, settingsDir);    // Result<std::unique_ptr<Settings>>
//   if (!st) return std::unexpected(st.error());
//   Variant name = (*st)->GetValueNoError("EventName");               // empty when unset
//   auto changed = (*st)->SaveValue("EventName", RString("City Run"), 0, 0);
//   auto perContest = (*st)->GetValueExt("ChipFileBibToBib", 0, contestID);
//   auto zone = (*st)->TimeZone();                                    // eventmodel::zone::Location
//   auto coll = (*st)->GetCollator();                                 // ignores letter case
//
// Lock order: the store's change lock, the map, the special cache; other stores that call in (age
// groups, contests, the chip file) hold their own lock first.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/collate/collate.h"
#include "eventmodel/variant/variant.h"
#include "eventmodel/zone/zone.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/job/job.h"
#include "qelserver/pkg/database/connection.h"
#include "qelserver/pkg/events/memdb/gen/env.h"
#include "qelserver/pkg/events/memdb/gen/locked/clock.h"
#include "qelserver/pkg/events/memdb/gen/locked/map.h"
#include "qelserver/pkg/events/memdb/settings/setting/setting.h"

namespace qelserver::events::memdb::settings {

namespace locked = gen::locked;
using eventmodel::variant::Variant;
using lib::log::errors::Error;
using lib::log::errors::Result;
using locked::Ref;

// The key of a row: the name with a to z upper-cased (other bytes as they are) and the foreign ID.
struct SettingIndex {
    std::string name;
    std::int64_t foreignID = 0;
    friend bool operator==(const SettingIndex&, const SettingIndex&) = default;
};

// A value's bytes as they are read, and how many there are.
struct LongText {
    std::shared_ptr<lib::qelbase::job::ByteSource> source;
    std::uint64_t length = 0;
};

// Returns the key of a name for a result and a contest: the foreign ID is -resultID when resultID is 1 or
// more, else contestID when that is 1 or more, else 0.
SettingIndex CreateKey(std::string_view name, std::int64_t resultID, std::int64_t contestID);

// Returns the collation language tag of a "Collation" setting text ("Swedish" gives "sv"); names compare
// exactly, and any other text gives "de".
std::string_view CollationTag(std::string_view collationName);

}  // namespace qelserver::events::memdb::settings

template <>
struct std::hash<qelserver::events::memdb::settings::SettingIndex> {
    std::size_t operator()(const qelserver::events::memdb::settings::SettingIndex& k) const noexcept {
        return std::hash<std::string_view>{}(k.name) ^ (std::hash<std::int64_t>{}(k.foreignID) * 0x9e3779b97f4a7c15ULL);
    }
};

namespace qelserver::events::memdb::settings {

class Settings {
public:
    using Row = setting::Setting;
    using Map = locked::Map<Row, SettingIndex>;
    using Reader = locked::MapReader<Row, SettingIndex>;
    using Writer = locked::MapWriter<Row, SettingIndex>;

    // Builds the store (not loaded) and reads the event ID, the setting "FileGUID", straight from the
    // file into the store and the augmentor. A missing "FileGUID" leaves the ID empty; any other read
    // error fails. settingsDir empty keeps every value in the event file.
    static Result<std::unique_ptr<Settings>> NewSettings(database::Connection& db, gen::LogAugmentor& aug,
                                                         std::string settingsDir,
                                                         const locked::Clock& clock = locked::CoarseClock());

    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;
    ~Settings();

    // ---- values ----

    // Returns the event-wide value of the name; the empty value when unset.
    Result<Variant> GetValue(std::string_view name);
    // Returns the value of the name for a result or contest (see CreateKey); "UTCOffset" in any case gives
    // the cached UTC offset as an integer. The empty value when unset; a read error of a long or external
    // value otherwise.
    Result<Variant> GetValueExt(std::string_view name, std::int64_t resultID, std::int64_t contestID);
    // Returns the text of a value too long to hold (a picture: a long text of more than kMaxKeptBytes,
    // or one kept in the settings folder) as a source of its bytes, read from a copy of the value taken
    // now on disk (from the file's pages, a piece at a time); nullopt for any other value, which
    // GetValueExt reads. A read error of the file or the folder otherwise.
    Result<std::optional<LongText>> GetLongText(std::string_view name, std::int64_t resultID, std::int64_t contestID);
    // Returns GetValue, or the empty value after logging the error "error getting setting value for <name>".
    Variant GetValueNoError(std::string_view name);

    // Stores the value under the name for a result or contest; returns whether it changed (unchanged: no
    // write, same version). The file is written first; when that fails memory stays as it was.
    Result<bool> SaveValue(std::string_view name, const Variant& value, std::int64_t resultID, std::int64_t contestID);
    // Deletes the row; returns "setting not found" (-400) when there is none, or the file's error.
    Result<void> Delete(std::string_view name, std::int64_t resultID, std::int64_t contestID);

    // Returns the stored names that begin with prefix (case of A to Z ignored), prefix cut off, once per
    // foreign ID, sorted by the event's collator; empty for an empty prefix.
    Result<std::vector<std::string>> NamesByPrefix(std::string_view prefix);
    // Returns "<md5>:<name>--<version>" for every row kept in the settings folder, in no order.
    Result<std::vector<std::string>> ExternalSettingsVersionIDs();
    // Returns the date layout of the setting "SpecialDateFormat".
    std::string LayoutDateFormat();
    // Returns the phone numbers of the text (";"-separated) in international form, national ones with the
    // area code of the setting "EventCountry".
    std::string CheckCellPhone(std::string_view text);

    // Returns the event ID ("FileGUID").
    std::string EventID() const;
    // Saves the event ID as "FileGUID" and hands it to the augmentor; returns the save's error.
    Result<void> EventIDUpdate(std::string_view eventID);

    // ---- listeners: the rows of a result or contest follow it ----

    // Delete every row of the result / contest; the first failure stops and is returned.
    Result<void> OnResultDeleted(std::int64_t resultID);
    Result<void> OnContestDeleted(std::int64_t contestID);
    // Move every row of the old ID to the new one, each in one step of the file (a row already under the
    // new key gives way); a failure stops with that row where it was.
    Result<void> OnResultIDChanged(std::int64_t oldID, std::int64_t newID);
    Result<void> OnContestIDChanged(std::int64_t oldID, std::int64_t newID);

    // ---- the special cache: rebuilt at the first use after each full hour of UTC ----

    // Returns the event's UTC offset in seconds east, taken when the cache was built.
    std::int32_t UTCOffset();
    // Returns the event zone's UTC offset in seconds east at the instant its wall clock reads localSeconds
    // (seconds since 1970-01-01 00:00 of that clock); 0, as UTCOffset, when "EventTimeZone" names an
    // unknown zone.
    std::int32_t UTCOffsetAtLocal(std::int64_t localSeconds);
    // Returns the event's zone ("EventTimeZone"); the computer's zone when unset or unknown.
    eventmodel::zone::Location TimeZone();
    // Returns a new collator of the event's language ("Collation") that ignores letter case.
    eventmodel::collate::Collator GetCollator();
    // Returns the language tag of the event's collation.
    std::string CollationLanguage();

    // ---- memory ----

    // Lets go of long values not read for a while (100 B to 1 KiB: 30 min, to 1 MiB: 10 min, more: 5 min).
    void ReduceMem();

    // The container's own operations.
    template <class F>
    auto Read(F&& fn) {
        return map_.Read(std::forward<F>(fn));
    }
    template <class F>
    auto Write(F&& fn) {
        return map_.Write(std::forward<F>(fn));
    }
    bool IsLoaded() const noexcept { return map_.IsLoaded(); }
    void AddKey(std::shared_ptr<locked::MapKey<Row>> key) { map_.AddKey(std::move(key)); }

    // Returns the settings folder ("" when values stay in the event file).
    const std::string& SettingsDir() const noexcept { return settingsDir_; }

private:
    struct SpecialCache;

    Settings(database::Connection& db, gen::LogAugmentor& aug, std::string settingsDir, const locked::Clock& clock);

    Result<std::vector<Ref<Row>>> load();
    Result<Ref<Row>> current(const SettingIndex& key);
    void store(Ref<Row> row);
    Result<Variant> readRow(const SettingIndex& key, const Ref<Row>& row);
    Result<std::vector<std::string>> namesOf(std::int64_t foreignID);  // stored names of the rows of an ID
    Result<void> deleteForeign(std::int64_t foreignID, std::int64_t resultID, std::int64_t contestID);
    Result<void> moveForeign(std::int64_t oldForeignID, std::int64_t newForeignID);
    std::shared_ptr<const SpecialCache> specialCache();
    void maybeClearSpecialCache(std::string_view name);
    std::int32_t now() const;

    database::Connection& db_;
    gen::LogAugmentor& aug_;
    std::string settingsDir_;
    const locked::Clock& clock_;
    Map map_;

    // Serialises the changes: a change reads its row, writes the file and only then takes the map's
    // write lock to store the new row, so readers never wait for the file.
    std::mutex writeMux_;

    mutable std::shared_mutex specialCacheMux_;
    std::shared_ptr<const SpecialCache> specialCache_;
    std::uint64_t cacheGeneration_ = 0;  // counts the drops, so that a cache built across one is not kept

    mutable std::mutex eventIDMux_;
    std::string eventID_;
};

}  // namespace qelserver::events::memdb::settings
