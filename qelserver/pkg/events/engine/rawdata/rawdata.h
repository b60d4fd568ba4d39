// rawdata: the raw-data manager of one open event. Every passing, manual read and marker of the
// event file goes through RawData; it keeps one RawDataStore per timing point (keyed by the upper-case
// name) in step with the file, applies the ignore rules (the order-ID settings "TimingAcceptedOrderIDs"
// and "TimingIgnoredOrderIDs" and the timing points' MinRSSI), caches the first reception time and the
// latest read, and fires RawDataAdded for each new read. The stores are filled lazily, in one pass,
// on their first use; while they are not filled new reads are only written to the file.
//
// The second half lists, counts and changes raw data by filter in the file (paging, sort keys,
// delete, invalid, move, copy, swap) and mirrors every change into the stores and the graph.
//
//   RawData rd(registry, partIDs, db, timingPoints, aug, settings, &graph);
//   eventmodel::RawData passing{.PID = 17, .TimingPoint = "Finish", .Time = FromInt(3600)};
//   if (auto r = rd.Add(passing); !r) return r;        // stored, filed for the handle of ID 17
//   RawDataStore& finish = rd.GetRawDataStore("FINISH");
//   auto last = finish.Max(pid, FromInt(0), rawdatastore::kNoUntil, {});
//   auto page = rd.GetEntries({}, {}, -10, 3, "time");  // the 10th- to 8th-last rows by time
//
// Locks: localMux_ guards the store table, the loaded flag and the ignore rules and is taken before
// a store's own lock, the file's and timeInfoMux_ (which guards the time caches alone). Changes hold it
// from their file write to their store change, so that a fill in a reading task never files a row
// twice or misses one. Graph notices are given after localMux_ is released. Writers run inside the event's write jobs,
// one at a time; readers (store look-ups, GetSortedEntries, IsIgnoredPassing) may run in parallel.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "eventmodel/decimal/decimal.h"
#include "eventmodel/record/record.h"
#include "eventmodel/timing.h"
#include "lib/log/errors/errors.h"
#include "qelserver/pkg/database/connection.h"
#include "qelserver/pkg/events/engine/dependencies/dependencies.h"
#include "qelserver/pkg/events/engine/fields/fields.h"
#include "qelserver/pkg/events/engine/rawdata/rawdatastore/rawdatastore.h"
#include "qelserver/pkg/events/memdb/gen/env.h"
#include "qelserver/pkg/events/memdb/gen/locked/rw_lock.h"
#include "qelserver/pkg/events/memdb/gen/partids.h"

namespace qelserver::events::memdb::timingpoints {
class TimingPoints;
}
namespace qelserver::events::engine::settings {
class Settings;
}

namespace qelserver::events::engine::rawdata {

using eventmodel::decimal::Decimal;
using lib::log::errors::Result;
using memdb::gen::GetValueEnv;
using memdb::gen::PartID;
using memdb::gen::PartIDList;
using rawdatastore::MemRawData;
using rawdatastore::RawDataStore;

// Result codes of raw data that this manager gives meaning to.
inline constexpr std::int64_t kResultManual = eventmodel::RawData::kManualResult;  // -255, a manual read
inline constexpr std::int64_t kResultManualMarker = -11;                           // a manual marker
inline constexpr std::int64_t kResultDoubleDetection = -3;  // the intake took it for a double detection
// The DeviceID of manual reads and markers.
inline constexpr std::string_view kManualDeviceID = "Manual";

// One read of GetSortedEntries with the store it came from.
struct MemRawDataWithStore {
    MemRawData RD;
    RawDataStore* RDStore = nullptr;
};

class RawData final : public dependencies::ListenerSettingChanged,
                      public dependencies::ListenerParticipantDeleted,
                      public dependencies::ListenerTimingPointDeleted,
                      public dependencies::ListenerTimingPointChanged,
                      public dependencies::ListenerTimingPointAdded {
public:
    // An empty store table; registers the listeners (setting changed, participant deleted, timing point
    // deleted, changed, added, in this order) when a graph is given, then reads the ignore settings.
    // Everything passed in must outlive the manager.
    RawData(fields::Fields& fields, memdb::gen::PartIDs& partIDs, database::Connection& db,
            memdb::timingpoints::TimingPoints& timingPoints, const memdb::gen::LogAugmentor& logAugmentor,
            settings::Settings& settings, dependencies::Dependencies* graph);
    // Takes the listeners out of the graph.
    ~RawData() override;
    RawData(const RawData&) = delete;
    RawData& operator=(const RawData&) = delete;

    // ---- filing reads ----

    // Stores one read: stamps Received when zero, saves it (ID set), updates the time caches, files a
    // valid, not ignored read into its store (marking the store's entity) and fires RawDataAdded. A read
    // stored already is neither filed nor announced. Returns the file's or the first listener's error.
    Result<void> Add(eventmodel::RawData& rd);
    // Writes the read to the file and sets its ID; returns true for a new row. For a row stored already
    // (same timing point, participant, transponder and time) it takes that row's ID and writes the new
    // Result into it unless that is a double detection (-3); returns false.
    Result<bool> Save(eventmodel::RawData& rd);
    // Returns the ID of the row stored already for this timing point, participant ID, transponder and
    // time (the key of Save), 0 when there is none.
    Result<std::int64_t> StoredID(const std::string& timingPoint, std::int64_t pid, const std::string& transponder,
                                  Decimal time);
    // Adds a manual read (Result -255, DeviceID "Manual") for the participant of the handle; the
    // handle's look-up error is returned with nothing stored.
    Result<void> AddManual(std::string_view timingPoint, PartID pid, Decimal time);
    // Adds a manual marker (PID -1, Result -11, DeviceID "Manual", IsMarker).
    Result<void> AddMarkerManual(std::string_view timingPoint, Decimal time);
    // Returns whether the ignore rules drop a read of this order ID, timing point and RSSI.
    bool IsIgnoredPassing(std::int64_t orderID, std::string_view timingPoint, std::int64_t rssi) const;

    // ---- the stores ----

    // Fills the stores from the file once. A failed fill leaves them empty and not loaded (logged), so
    // the next use tries again.
    void FillCache();
    // Returns the store of the timing point (any letter case) after FillCache, created empty when
    // missing; it stays valid for the life of the manager. env is not used.
    RawDataStore& GetRawDataStore(std::string_view timingPoint, GetValueEnv* env = nullptr);
    // Return the IDs of the store's "RawData_" / "Marker_" entities, creating the store when missing,
    // without filling the stores.
    std::int64_t GetRawDataStoreEntityID(std::string_view timingPoint);
    std::int64_t GetRawDataStoreEntityIDMarkers(std::string_view timingPoint);
    // Returns every read of the handle at every timing point from time 0 up to the limit, in time order
    // (equal times: the later store's read first); env is not used.
    std::vector<MemRawDataWithStore> GetSortedEntries(PartID pid, Decimal limitTime, int limitMode,
                                                      GetValueEnv* env = nullptr);
    // The same into out (emptied first), reusing its memory: for callers that ask participant after participant.
    void GetSortedEntries(PartID pid, Decimal limitTime, int limitMode, std::vector<MemRawDataWithStore>& out,
                          GetValueEnv* env = nullptr);
    // ---- time caches ----

    // Returns the earliest reception time of a valid read, the zero time when none has one.
    Result<eventmodel::record::Timestamp> FirstReceived();
    // Returns the latest valid read by time, preferring reads with a reception time; none when there
    // is no valid read.
    Result<std::optional<eventmodel::RawData>> LatestByTime();

    // ---- queries and maintenance in the file ----

    // Returns the rows of the participants (empty list: all, markers included) that pass the filter,
    // sorted by the key ("time", "rssi DESC", ...; unknown keys sort by time) and then by ID. first > 0
    // starts at that row (from 1), first < 0 at the -first-th row from the end; count < 1 takes all.
    Result<database::Refs<eventmodel::RawData>> GetEntries(const PartIDList& pids,
                                                           const eventmodel::RawDataFilter& filter, std::int64_t first,
                                                           std::int64_t count, std::string_view sortKey);
    // Returns the number of rows GetEntries would select without paging.
    Result<std::int64_t> Count(const PartIDList& pids, const eventmodel::RawDataFilter& filter);
    // Returns the distinct device IDs, order IDs, battery values, hits and RSSI values.
    Result<eventmodel::RawDataDistinctValues> DistinctValues();
    // Returns the highest row ID, 0 for no rows.
    Result<std::int64_t> MaxID();
    // Deletes the selected rows (empty list and filter: all raw data); the stores fill again on next use.
    Result<void> Delete(const PartIDList& pids, const eventmodel::RawDataFilter& filter);
    // Deletes one row and its read; a missing row is an error with code -400.
    Result<void> DeleteByID(std::int64_t id);
    // Sets the Invalid flag of the selected rows, filing or unfiling their reads.
    Result<void> SetInvalid(const PartIDList& pids, const eventmodel::RawDataFilter& filter, bool invalid);
    // Moves the selected rows to the timing point (compared byte for byte), moving their reads.
    Result<void> SetTimingPointBatch(const PartIDList& pids, const eventmodel::RawDataFilter& filter,
                                     std::string_view timingPoint);
    // Copies every row of participant `from` to participant `to` (Save: new rows, or equal rows updated).
    Result<void> Copy(PartID from, PartID to);
    // Exchanges the rows of the two participants, in the file and in every store.
    Result<void> Swap(PartID a, PartID b);

    // ---- listeners ----

    // "TIMINGACCEPTEDORDERIDS" and "TIMINGIGNOREDORDERIDS" of the event (foreign ID 0) reload the rules
    // and empty the stores.
    Result<void> OnSettingChanged(std::string_view name, std::int64_t foreignID) override;
    // Empties the handles' reads in every store (an empty list: everyone's); the file is not touched.
    Result<void> OnParticipantDeleted(const PartIDList& pids) override;
    // Deletes the timing point's rows in the file (by the name as given) and empties its store.
    Result<void> OnTimingPointDeleted(std::string_view name) override;
    // A changed MinRSSI updates the rule, or empties the stores when the store concerned holds reads.
    Result<void> OnTimingPointChanged(const eventmodel::TimingPoint& before,
                                      const eventmodel::TimingPoint& after) override;
    Result<void> OnTimingPointAdded(const eventmodel::TimingPoint& timingPoint) override;

private:
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    template <class V>
    using NameMap = std::unordered_map<std::string, V, NameHash, std::equal_to<>>;

    struct TimeInfo {
        bool firstReceivedLoaded = false;
        eventmodel::record::Timestamp firstReceived{};
        bool latestByTimeLoaded = false;
        std::optional<eventmodel::RawData> latestByTime;
    };

    // localMux_ is held (shared at least) by the callers of these.
    RawDataStore* getRawDataStore(std::string_view name) const;
    bool isIgnoredPassing(std::int64_t orderID, std::string_view timingPoint, std::int64_t rssi) const;
    // localMux_ is held exclusively by the callers of these.
    RawDataStore& addRawDataStore(std::string_view name);
    RawDataStore& addOrGetRawDataStore(std::string_view name);
    void loadSettings();
    Result<void> fillCache();
    void clearStores();

    // Returns the store, created when missing (takes localMux_).
    RawDataStore& storeOf(std::string_view name);
    // Marks both entities of the named store (empty name: of every store) changed for the handle.
    void notifyEntityDataChangedWithLock(std::string_view name, PartID pid);
    // Reloads the rules, empties the stores and marks every store changed for all.
    void refreshAfterSettingsChange();
    enum class Saved { kRepeated, kDropped, kStored };
    // Saves the read and, when it is new, valid and not ignored, files it into its store (made when
    // missing) while the stores are loaded and marks the store's entity. updateTimes: the time caches
    // take the new row.
    Result<Saved> saveAndFile(eventmodel::RawData& rd, bool updateTimes);
    // Returns the handle of a stored participant ID, 0 when there is none.
    PartID pidOf(std::int64_t participantID) const;

    void updateTimeInfoCache(const eventmodel::RawData& rd);
    void resetTimeInfoCache();
    void resetTimeInfoCacheOnDelete(const eventmodel::RawData& rd);

    // The participant IDs of the handles, or none when a non-empty list names no stored participant.
    std::optional<std::vector<std::int64_t>> participantIDs(const PartIDList& pids);
    // Files (add true) or unfiles one row's read in its existing store; the stores must be loaded and
    // the row valid and not ignored. Returns the entity and handle to mark, entity 0 for none.
    std::pair<std::int64_t, PartID> fileRow(RawDataStore& store, const eventmodel::RawData& row, bool add);
    void markChanged(std::span<const std::pair<std::int64_t, PartID>> changes);

    fields::Fields& fields_;
    memdb::gen::PartIDs& partIDs_;
    database::Connection& db_;
    memdb::timingpoints::TimingPoints& timingPoints_;
    const memdb::gen::LogAugmentor& logAugmentor_;
    settings::Settings& settings_;
    dependencies::Dependencies* dependencies_;

    mutable memdb::gen::locked::RwLock localMux_;
    std::atomic<bool> rawDataLoaded_{false};               // written under localMux_, read also without it
    bool filledOnce_ = false;                              // a store may be in readers' hands: fill through its lock
    NameMap<std::unique_ptr<RawDataStore>> rawDataCache_;  // by upper-case name
    NameMap<RawDataStore*> spellings_;                     // by the names callers used, to skip upper-casing
    std::vector<std::int64_t> acceptedOrderIDs_;
    std::vector<std::int64_t> ignoredOrderIDs_;
    NameMap<std::int64_t> minRSSI_;  // by upper-case name, MinRSSI not 0

    mutable std::mutex timeInfoMux_;
    TimeInfo timeInfo_;
};

}  // namespace qelserver::events::engine::rawdata
