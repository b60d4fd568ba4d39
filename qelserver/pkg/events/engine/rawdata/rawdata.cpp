// The raw-data manager: filing reads, the store table, the ignore rules, the time caches, listeners.
#include "qelserver/pkg/events/engine/rawdata/rawdata.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <shared_mutex>
#include <tuple>

#include "lib/helpers/text.h"
#include "lib/log/log.h"
#include "qelserver/pkg/events/engine/rawdata/internal/rows.h"
#include "qelserver/pkg/events/engine/settings/settings.h"
#include "qelserver/pkg/events/memdb/timingpoints/timingpoints.h"

namespace qelserver::events::engine::rawdata {

namespace errors = lib::log::errors;
namespace dbmodel = database::dbmodel;
using eventmodel::record::Timestamp;

namespace {

constexpr std::string_view kAcceptedOrderIDs = "TimingAcceptedOrderIDs";
constexpr std::string_view kIgnoredOrderIDs = "TimingIgnoredOrderIDs";

// The integers of a setting: pieces between "," trimmed, an optional sign, unreadable pieces skipped.
std::vector<std::int64_t> parseOrderIDs(std::string_view text) {
    std::vector<std::int64_t> out;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        std::string_view piece = lib::helpers::TrimSpace(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        if (piece.starts_with('+')) piece.remove_prefix(1);
        std::int64_t v = 0;
        const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
        if (ec == std::errc() && end == piece.data() + piece.size() && !piece.empty()) out.push_back(v);
    }
    return out;
}

bool contains(const std::vector<std::int64_t>& list, std::int64_t v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

bool earlier(const Timestamp& a, const Timestamp& b) {
    return std::tie(a.seconds, a.nanos) < std::tie(b.seconds, b.nanos);
}

// Whether candidate is newer than the kept row: a reception time wins, then the time, then the ID.
bool newer(const eventmodel::RawData& candidate, const std::optional<eventmodel::RawData>& kept) {
    if (!kept) return true;
    const bool candReceived = !candidate.Passing.Received.IsZero();
    const bool keptReceived = !kept->Passing.Received.IsZero();
    if (candReceived != keptReceived) return candReceived;
    if (candidate.Time != kept->Time) return candidate.Time > kept->Time;
    return candidate.ID > kept->ID;
}

}  // namespace

RawData::RawData(fields::Fields& fields, memdb::gen::PartIDs& partIDs, database::Connection& db,
                 memdb::timingpoints::TimingPoints& timingPoints, const memdb::gen::LogAugmentor& logAugmentor,
                 settings::Settings& settings, dependencies::Dependencies* graph)
    : fields_(fields),
      partIDs_(partIDs),
      db_(db),
      timingPoints_(timingPoints),
      logAugmentor_(logAugmentor),
      settings_(settings),
      dependencies_(graph) {
    if (dependencies_) {
        auto& l = dependencies_->Listeners();
        l.AddSettingChangedListener(this);
        l.AddParticipantDeletedListener(this);
        l.AddTimingPointDeletedListener(this);
        l.AddTimingPointChangedListener(this);
        l.AddTimingPointAddedListener(this);
    }
    std::unique_lock lock(localMux_);
    loadSettings();
}

RawData::~RawData() {
    if (!dependencies_) return;
    auto& l = dependencies_->Listeners();
    l.RemoveSettingChangedListener(this);
    l.RemoveParticipantDeletedListener(this);
    l.RemoveTimingPointDeletedListener(this);
    l.RemoveTimingPointChangedListener(this);
    l.RemoveTimingPointAddedListener(this);
}

// ---- filing reads ----

Result<bool> RawData::Save(eventmodel::RawData& rd) {
    auto id = db_.RawDataCreate(rd);
    if (!id) return std::unexpected(errors::WithMsg(id.error(), "could not create raw data"));
    if (*id != 0) {
        rd.ID = *id;
        return true;
    }
    // Stored already (timing point, participant, transponder and time).
    auto found = db_.RawDataFind(rd.TimingPoint, rd.PID, rd.Passing.Transponder, rd.Time);
    if (!found) return std::unexpected(errors::WithMsg(found.error(), "error finding raw data"));
    if (!found->Found) return std::unexpected(errors::New("could not find raw data"));
    rd.ID = found->ID;
    if (rd.Result != kResultDoubleDetection) {
        if (auto r = db_.RawDataUpdateResult(rd.ID, rd.Result); !r)
            lib::log::Info().Err(r.error(), "warning, error in RawDateUpdateResult", logAugmentor_);
    }
    return false;
}

Result<std::int64_t> RawData::StoredID(const std::string& timingPoint, std::int64_t pid, const std::string& transponder,
                                       Decimal time) {
    auto found = db_.RawDataFind(timingPoint, pid, transponder, time);
    if (!found) return std::unexpected(errors::WithMsg(found.error(), "error finding raw data"));
    return found->Found ? found->ID : 0;
}

Result<void> RawData::Add(eventmodel::RawData& rd) {
    if (rd.Passing.Received.IsZero()) rd.Passing.Received = Timestamp::Now();
    auto saved = saveAndFile(rd, true);
    if (!saved) return std::unexpected(saved.error());
    // A repeated read is neither filed nor announced, nor is an ignored or invalid one.
    if (*saved != Saved::kStored || !dependencies_) return {};
    return dependencies_->Listeners().RawDataAdded(pidOf(rd.PID), rd, true);
}

Result<RawData::Saved> RawData::saveAndFile(eventmodel::RawData& rd, bool updateTimes) {
    std::pair<std::int64_t, PartID> change{0, 0};
    {
        // Held across the file write: a fill cannot read the new row and then see it filed as well.
        std::shared_lock lock(localMux_);
        auto isNew = Save(rd);
        if (!isNew) return std::unexpected(isNew.error());
        if (!*isNew) return Saved::kRepeated;
        if (updateTimes) updateTimeInfoCache(rd);
        if (rd.Invalid || isIgnoredPassing(rd.Passing.OrderID, rd.TimingPoint, rd.Passing.RSSI)) return Saved::kDropped;
        // Not loaded: the next fill reads the row from the file.
        if (!rawDataLoaded_.load(std::memory_order_relaxed)) return Saved::kStored;
        if (RawDataStore* store = getRawDataStore(rd.TimingPoint)) {
            change = fileRow(*store, rd, true);
        } else {
            lock.unlock();
            std::unique_lock create(localMux_);
            if (rawDataLoaded_.load(std::memory_order_relaxed))
                change = fileRow(addOrGetRawDataStore(rd.TimingPoint), rd, true);
        }
    }
    markChanged({&change, 1});
    return Saved::kStored;
}

Result<void> RawData::AddManual(std::string_view timingPoint, PartID pid, Decimal time) {
    auto id = partIDs_.IDByPID(pid);
    if (!id) return std::unexpected(id.error());
    eventmodel::RawData rd;
    rd.PID = *id;
    rd.TimingPoint = timingPoint;
    rd.Time = time;
    rd.Result = kResultManual;
    rd.Passing.DeviceID = kManualDeviceID;
    return Add(rd);
}

Result<void> RawData::AddMarkerManual(std::string_view timingPoint, Decimal time) {
    eventmodel::RawData rd;
    rd.PID = eventmodel::RawData::kNoParticipant;
    rd.TimingPoint = timingPoint;
    rd.Time = time;
    rd.Result = kResultManualMarker;
    rd.Passing.DeviceID = kManualDeviceID;
    rd.Passing.IsMarker = true;
    return Add(rd);
}

bool RawData::IsIgnoredPassing(std::int64_t orderID, std::string_view timingPoint, std::int64_t rssi) const {
    std::shared_lock lock(localMux_);
    return isIgnoredPassing(orderID, timingPoint, rssi);
}

bool RawData::isIgnoredPassing(std::int64_t orderID, std::string_view timingPoint, std::int64_t rssi) const {
    if (orderID != 0 && !acceptedOrderIDs_.empty() && !contains(acceptedOrderIDs_, orderID)) return true;
    if (contains(ignoredOrderIDs_, orderID)) return true;
    if (rssi == 0 || timingPoint.empty() || minRSSI_.empty()) return false;
    auto it = minRSSI_.find(memdb::timingpoints::NameKey(timingPoint));
    return it != minRSSI_.end() && rssi < it->second;
}

void RawData::loadSettings() {
    acceptedOrderIDs_ = parseOrderIDs(eventmodel::variant::ToString(settings_.GetValueNoError(kAcceptedOrderIDs)));
    ignoredOrderIDs_ = parseOrderIDs(eventmodel::variant::ToString(settings_.GetValueNoError(kIgnoredOrderIDs)));
    minRSSI_.clear();
    auto points = timingPoints_.Get();
    if (!points) {
        lib::log::Warn().Err(points.error(), "error getting timing points", logAugmentor_);
        return;
    }
    for (const auto& tp : *points)
        if (tp->MinRSSI != 0) minRSSI_[memdb::timingpoints::NameKey(tp->Name)] = tp->MinRSSI;
}

// ---- the stores ----

RawDataStore* RawData::getRawDataStore(std::string_view name) const {
    if (auto it = spellings_.find(name); it != spellings_.end()) return it->second;
    auto it = rawDataCache_.find(memdb::timingpoints::NameKey(name));
    return it == rawDataCache_.end() ? nullptr : it->second.get();
}

RawDataStore& RawData::addRawDataStore(std::string_view name) {
    auto store = rawdatastore::NewRawDataStore(dependencies_, name);
    RawDataStore& ref = *store;
    rawDataCache_[memdb::timingpoints::NameKey(name)] = std::move(store);
    spellings_.emplace(std::string(name), &ref);
    return ref;
}

RawDataStore& RawData::addOrGetRawDataStore(std::string_view name) {
    if (RawDataStore* s = getRawDataStore(name)) {
        spellings_.try_emplace(std::string(name), s);
        return *s;
    }
    return addRawDataStore(name);
}

RawDataStore& RawData::storeOf(std::string_view name) {
    {
        std::shared_lock lock(localMux_);
        if (auto it = spellings_.find(name); it != spellings_.end()) return *it->second;
    }
    std::unique_lock lock(localMux_);
    return addOrGetRawDataStore(name);
}

void RawData::FillCache() {
    if (rawDataLoaded_.load(std::memory_order_acquire)) return;
    std::unique_lock lock(localMux_);
    if (rawDataLoaded_.load(std::memory_order_relaxed)) return;
    if (auto r = fillCache(); !r) {
        // Nothing half-filled stays behind, and the next use tries again.
        clearStores();
        lib::log::Info().Err(r.error(), "error loading raw data cache", logAugmentor_);
        return;
    }
    filledOnce_ = true;
    rawDataLoaded_.store(true, std::memory_order_release);
}

Result<void> RawData::fillCache() {
    lib::log::Info().Msg("Start loading raw data", logAugmentor_);
    auto rows = db_.RawDataFillCache();
    if (!rows) return std::unexpected(errors::WithMsg(rows.error(), "could not get raw data from db"));
    // Before the first fill no reader holds a store; later ones may, so those fills take each store's lock.
    const bool unlocked = !filledOnce_;
    partIDs_.IDIndex->Read([&](const memdb::gen::IndexReader& ids) {
        RawDataStore* store = nullptr;
        const std::string* storeName = nullptr;
        for (const auto& row : *rows) {
            if (row->Invalid || isIgnoredPassing(row->OrderID, row->TimingPoint, row->RSSI)) continue;
            if (!storeName || *storeName != row->TimingPoint) {
                store = &addOrGetRawDataStore(row->TimingPoint);
                storeName = &row->TimingPoint;
            }
            const MemRawData read = rawdatastore::FromReduced(*row);
            if (auto [pid, ok] = ids.Get(row->PID); ok) {
                if (unlocked)
                    store->AddInitial(pid, read.Time, read.RSSI, read.IsManual);
                else
                    store->Add(pid, read.Time, read.RSSI, read.IsManual);
            } else if (row->IsMarker) {
                if (unlocked)
                    store->AddMarkerInitial(read.Time, read.RSSI, read.IsManual);
                else
                    store->AddMarker(read.Time, read.RSSI, read.IsManual);
            }
        }
    });
    lib::log::Info()
        .Augment(logAugmentor_)
        .Msgf("Raw data loaded, [%d] entries, [%d] timing points", rows->size(), rawDataCache_.size());
    return {};
}

void RawData::clearStores() {
    for (auto& [key, store] : rawDataCache_) store->Clear();
}

RawDataStore& RawData::GetRawDataStore(std::string_view timingPoint, GetValueEnv*) {
    FillCache();
    return storeOf(timingPoint);
}

std::int64_t RawData::GetRawDataStoreEntityID(std::string_view timingPoint) { return storeOf(timingPoint).EntityID(); }

std::int64_t RawData::GetRawDataStoreEntityIDMarkers(std::string_view timingPoint) {
    return storeOf(timingPoint).EntityIDMarkers();
}

std::vector<MemRawDataWithStore> RawData::GetSortedEntries(PartID pid, Decimal limitTime, int limitMode,
                                                           GetValueEnv* env) {
    std::vector<MemRawDataWithStore> out;
    GetSortedEntries(pid, limitTime, limitMode, out, env);
    return out;
}

void RawData::GetSortedEntries(PartID pid, Decimal limitTime, int limitMode, std::vector<MemRawDataWithStore>& out,
                               GetValueEnv*) {
    FillCache();
    out.clear();
    thread_local std::vector<MemRawDataWithStore> merged;
    std::shared_lock lock(localMux_);
    for (const auto& [key, storePtr] : rawDataCache_) {
        RawDataStore* store = storePtr.get();
        store->Read([&](const RawDataStore::Reader& reader) {
            const auto reads = reader.GetEntries(pid, Decimal{}, {.time = limitTime, .mode = limitMode});
            if (reads.empty()) return;
            if (out.empty() || out.back().RD.Time < reads.front().Time) {
                for (const MemRawData& r : reads) out.push_back({r, store});
                return;
            }
            // At equal times the read of the list being merged goes first.
            merged.clear();
            merged.reserve(out.size() + reads.size());
            std::size_t i = 0;
            for (const MemRawData& r : reads) {
                while (i < out.size() && out[i].RD.Time < r.Time) merged.push_back(out[i++]);
                merged.push_back({r, store});
            }
            merged.insert(merged.end(), out.begin() + static_cast<std::ptrdiff_t>(i), out.end());
            out.swap(merged);
        });
    }
}

void RawData::notifyEntityDataChangedWithLock(std::string_view name, PartID pid) {
    if (!dependencies_) return;
    std::vector<std::pair<std::int64_t, std::int64_t>> ids;
    {
        std::shared_lock lock(localMux_);
        if (!name.empty()) {
            if (RawDataStore* s = getRawDataStore(name)) ids.emplace_back(s->EntityID(), s->EntityIDMarkers());
        } else {
            ids.reserve(rawDataCache_.size());
            for (const auto& [key, s] : rawDataCache_) ids.emplace_back(s->EntityID(), s->EntityIDMarkers());
        }
    }
    for (auto [reads, markers] : ids) {
        dependencies_->EntityDataChanged(reads, pid);
        dependencies_->EntityDataChanged(markers, pid);
    }
}

void RawData::refreshAfterSettingsChange() {
    lib::log::Info().Msg("RawData: relevant settings changed, updating..", logAugmentor_);
    {
        std::unique_lock lock(localMux_);
        loadSettings();
        clearStores();
        rawDataLoaded_.store(false, std::memory_order_release);
    }
    notifyEntityDataChangedWithLock({}, 0);
}

PartID RawData::pidOf(std::int64_t participantID) const {
    auto [pid, ok] = partIDs_.IDIndex->Get(participantID);
    return ok ? pid : 0;
}

// ---- time caches ----

Result<Timestamp> RawData::FirstReceived() {
    std::lock_guard lock(timeInfoMux_);
    if (!timeInfo_.firstReceivedLoaded) {
        auto rows = db_.RawDataLoad({dbmodel::RawDataOptionWithInvalid(false), dbmodel::RawDataOptionWithReceivedSet(),
                                     dbmodel::RawDataOptionWithSortOrder(dbmodel::RawDataSortOrder::Received, false),
                                     dbmodel::RawDataOptionWithLimit(0, 1)});
        if (!rows) return std::unexpected(rows.error());
        timeInfo_.firstReceived = rows->empty() ? Timestamp{} : rows->front()->Passing.Received;
        timeInfo_.firstReceivedLoaded = true;
    }
    return timeInfo_.firstReceived;
}

Result<std::optional<eventmodel::RawData>> RawData::LatestByTime() {
    std::lock_guard lock(timeInfoMux_);
    if (!timeInfo_.latestByTimeLoaded) {
        std::vector<dbmodel::RawDataOption> options = {
            dbmodel::RawDataOptionWithInvalid(false), dbmodel::RawDataOptionWithReceivedSet(),
            dbmodel::RawDataOptionWithSortOrder(dbmodel::RawDataSortOrder::Time, true),
            dbmodel::RawDataOptionWithLimit(0, 1)};
        auto rows = db_.RawDataLoad(options);
        if (!rows) return std::unexpected(rows.error());
        if (rows->empty()) {
            options.erase(options.begin() + 1);  // without the reception condition
            rows = db_.RawDataLoad(options);
            if (!rows) return std::unexpected(rows.error());
        }
        timeInfo_.latestByTime.reset();
        if (!rows->empty()) timeInfo_.latestByTime = *rows->front();
        timeInfo_.latestByTimeLoaded = true;
    }
    return timeInfo_.latestByTime;
}

void RawData::updateTimeInfoCache(const eventmodel::RawData& rd) {
    if (rd.Invalid) return;
    std::lock_guard lock(timeInfoMux_);
    const Timestamp& received = rd.Passing.Received;
    if (timeInfo_.firstReceivedLoaded && !received.IsZero() &&
        (timeInfo_.firstReceived.IsZero() || earlier(received, timeInfo_.firstReceived)))
        timeInfo_.firstReceived = received;
    if (timeInfo_.latestByTimeLoaded && newer(rd, timeInfo_.latestByTime)) timeInfo_.latestByTime = rd;
}

void RawData::resetTimeInfoCache() {
    std::lock_guard lock(timeInfoMux_);
    timeInfo_ = TimeInfo{};
}

void RawData::resetTimeInfoCacheOnDelete(const eventmodel::RawData& rd) {
    if (rd.Invalid) return;
    std::lock_guard lock(timeInfoMux_);
    const Timestamp& received = rd.Passing.Received;
    if (timeInfo_.firstReceivedLoaded && !received.IsZero() && !earlier(timeInfo_.firstReceived, received))
        timeInfo_.firstReceivedLoaded = false;
    if (timeInfo_.latestByTime && timeInfo_.latestByTime->ID == rd.ID) {
        timeInfo_.latestByTimeLoaded = false;
        timeInfo_.latestByTime.reset();
    }
}

// ---- listeners ----

Result<void> RawData::OnSettingChanged(std::string_view name, std::int64_t foreignID) {
    if (foreignID == 0 && (name == "TIMINGACCEPTEDORDERIDS" || name == "TIMINGIGNOREDORDERIDS"))
        refreshAfterSettingsChange();
    return {};
}

Result<void> RawData::OnParticipantDeleted(const PartIDList& pids) {
    std::shared_lock lock(localMux_);
    for (const auto& [key, store] : rawDataCache_) {
        if (pids.empty()) {
            store->Clear();
            continue;
        }
        for (PartID pid : pids) store->Remove(pid);
    }
    return {};
}

Result<void> RawData::OnTimingPointDeleted(std::string_view name) {
    if (auto r = db_.RawDataDeleteByTimingPoint(std::string(name)); !r) return r;
    bool cleared = false;
    {
        std::shared_lock lock(localMux_);
        if (RawDataStore* s = getRawDataStore(name)) s->Clear(), cleared = true;
    }
    if (cleared) notifyEntityDataChangedWithLock(name, 0);
    std::unique_lock lock(localMux_);
    minRSSI_.erase(memdb::timingpoints::NameKey(name));
    return {};
}

Result<void> RawData::OnTimingPointAdded(const eventmodel::TimingPoint& timingPoint) {
    if (timingPoint.MinRSSI == 0) return {};
    bool refresh = false;
    {
        std::unique_lock lock(localMux_);
        RawDataStore* s = getRawDataStore(timingPoint.Name);
        if (rawDataLoaded_.load(std::memory_order_relaxed) && s && s->Count() > 0)
            refresh = true;
        else
            minRSSI_[memdb::timingpoints::NameKey(timingPoint.Name)] = timingPoint.MinRSSI;
    }
    if (refresh) refreshAfterSettingsChange();
    return {};
}

Result<void> RawData::OnTimingPointChanged(const eventmodel::TimingPoint& before,
                                           const eventmodel::TimingPoint& after) {
    bool refresh = false;
    {
        std::unique_lock lock(localMux_);
        auto holdsReads = [&](std::string_view name) {
            RawDataStore* s = getRawDataStore(name);
            return s && s->Count() > 0;
        };
        auto setEntry = [&](std::string_view name, std::int64_t minRSSI) {
            if (minRSSI != 0)
                minRSSI_[memdb::timingpoints::NameKey(name)] = minRSSI;
            else
                minRSSI_.erase(memdb::timingpoints::NameKey(name));
        };
        if (!rawDataLoaded_.load(std::memory_order_relaxed)) {
            minRSSI_.erase(memdb::timingpoints::NameKey(before.Name));
            setEntry(after.Name, after.MinRSSI);
        } else if (before.Name == after.Name) {
            if (before.MinRSSI != after.MinRSSI) {
                if (holdsReads(after.Name))
                    refresh = true;
                else
                    setEntry(after.Name, after.MinRSSI);
            }
        } else {
            if (before.MinRSSI != 0) {
                if (holdsReads(before.Name))
                    refresh = true;
                else
                    minRSSI_.erase(memdb::timingpoints::NameKey(before.Name));
            }
            if (after.MinRSSI != 0) {
                if (holdsReads(after.Name))
                    refresh = true;
                else
                    minRSSI_[memdb::timingpoints::NameKey(after.Name)] = after.MinRSSI;
            }
        }
    }
    if (refresh) refreshAfterSettingsChange();
    return {};
}

}  // namespace qelserver::events::engine::rawdata
