// calculator: the calculator of one result of an open event: its times for every participant, computed
// lazily and kept in a slot store.
//
// Every result definition gets one `Result`, and so do the four special results T0 (ID 0), the finish
// result (-1), the finish time limit (-2) and the start result (-3). A calculator's value comes from
// exactly one source: a group time source (T0, finish time limit: by contest, bib range or wave), the
// start or finish result that the participant's contest names, the formula (an expression), a raw-data
// function over the reads of the result's timing point (only at a timing point of type 9), or the
// stored times (a result without formula). Overwrite values replace computed values; rounding and
// format come from the definition or, when it has none, from the participant's contest.
//
// Nothing is calculated until somebody reads: the first read of a result that is not calculated
// computes all participants in one vectorised pass under the result's CalcMux; a read from inside
// that very calculation (a formula that reads its own result) computes the asked participants directly
// and stores nothing, at most 20 times per participant until the next full calculation. The dependency
// graph asks for incremental updates (`Update`) of the participants whose inputs changed.
//
//   References refs{...};                                  // one per event, owned by the results part
//   auto finish = Result::New(definition, refs);           // registers "Result5" in the graph
//   TimeRecords t = finish->GetItems(pids, true, env);     // formatted copies, one per participant
//   finish->UpdateItem(pid, {.DecimalTime = d});           // a stored time (stored-times results)
//   finish->Destroy();                                     // out of the graph, store emptied
//
// Lock order: a calculator's definition lock, then its time store's lock; neither is held while other
// calculators or fields are evaluated.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "eventmodel/timing.h"
#include "eventmodel/variant/lists/lists.h"
#include "qelserver/pkg/events/engine/dependencies/dependencies.h"
#include "qelserver/pkg/events/engine/fields/calc.h"
#include "qelserver/pkg/events/engine/fields/fields.h"
#include "qelserver/pkg/events/engine/times/times.h"
#include "qelserver/pkg/events/memdb/gen/env.h"
#include "qelserver/pkg/events/memdb/gen/partids.h"

namespace qelserver::events::memdb {
class MemDB;
}
namespace qelserver::events::engine::settings {
class Settings;
}
namespace qelserver::events::engine::timingpoints {
class TimingPoints;
}
namespace qelserver::events::engine::rawdata {
class RawData;
}
namespace qelserver::events::engine::results::rawdatarules {
class RawDataRules;
}
namespace qelserver::events::engine::results::overwritevalues {
class OverwriteValues;
}

namespace qelserver::events::engine::results::calculator {

using eventmodel::decimal::Decimal;
using memdb::gen::GetValueEnv;
using memdb::gen::PartID;
using memdb::gen::PartIDList;
namespace lists = eventmodel::variant::lists;

// The special results, in memory only.
inline constexpr std::int64_t kT0ID = 0;
inline constexpr std::int64_t kFinishResultID = -1;
inline constexpr std::int64_t kFinishTimeLimitID = -2;
inline constexpr std::int64_t kStartResultID = -3;

// The timing point type whose results may take raw-data functions.
inline constexpr std::int64_t kRawDataTimingPointType = 9;

// One participant's time in a result, or none.
using TimeRecord = std::optional<times::Time>;
using TimeRecords = std::vector<TimeRecord>;

// Where T0 and the finish time limit of a participant come from.
enum class GroupTimeMode : int { kByContest = 0, kByBibRange = 1, kByWave = 2 };

// Returns the mode of a setting text: "BIBRANGE" and "WAVE" in any case, anything else by contest.
GroupTimeMode GroupTimeModeOf(std::string_view setting);

// What the calculators read of the split calculation. Stands in until the splits part implements it;
// without one (null in References) split times are none.
class SplitTimes {
public:
    virtual ~SplitTimes() = default;
    // Return one time or none per participant: the time at its first / last split.
    virtual TimeRecords GetFirstSplitTimes(const PartIDList& pids, GetValueEnv* env) = 0;
    virtual TimeRecords GetLastSplitTimes(const PartIDList& pids, GetValueEnv* env) = 0;
    // Returns the graph entity of the split calculation.
    virtual std::int64_t EntityID() const = 0;
};

class Result;
using ResultPtr = std::shared_ptr<Result>;

// The event's parts that every calculator of the event shares; filled by the results part. The
// engine parts may be null in tests: what they would give is then none.
struct References {
    memdb::MemDB* MemDB = nullptr;  // event file, overwrite values, timing points and contests tables
    fields::Fields* Fields = nullptr;
    memdb::gen::PartIDs* PartIDs = nullptr;
    timingpoints::TimingPoints* TimingPoints = nullptr;
    SplitTimes* Splits = nullptr;
    dependencies::Dependencies* Dependencies = nullptr;
    rawdata::RawData* RawData = nullptr;
    settings::Settings* Settings = nullptr;
    const memdb::gen::LogAugmentor* LogAugmentor = nullptr;
    rawdatarules::RawDataRules* RawDataRules = nullptr;
    overwritevalues::OverwriteValues* OverwriteValues = nullptr;
    fields::DeadlockMap* DLM = nullptr;
    // Returns the calculator of the ID (the special IDs always resolve), or null.
    std::function<ResultPtr(std::int64_t)> GetResult;
    // Returns the calculator of the definition with the lowest ID (T0 without definitions), or null.
    std::function<ResultPtr()> GetFirstResultCalculator;
    // Changed by the results part when their settings change, read by calculations meanwhile.
    std::atomic<GroupTimeMode> StartTimeMode{GroupTimeMode::kByContest};
    std::atomic<GroupTimeMode> FinishTimeLimitMode{GroupTimeMode::kByContest};
    std::atomic<int> IgnoreAfterFinishTimeLimit{0};  // "TimingIgnoreAfterFinishLimit2": 0, 1 or 2
};

// Returns the wave time table of a setting text: lines "time;group" (CR dropped, "," as decimal
// separator), keyed by the upper-cased group; lines without exactly one ";" or with a bad time are
// skipped, a later line wins.
std::unordered_map<std::string, Decimal> CreateWaveTimeTable(std::string_view text);
// Returns the table as text: "time;GROUP" per entry, joined by CR LF, in the table's order.
std::string EncodeWaveTimeTable(const std::unordered_map<std::string, Decimal>& table);

class Result final : public dependencies::DependencyEntity, public dependencies::ListenerSettingChanged {
public:
    // NewResultFromModel: returns the calculator of the definition, registered in the graph ("Result"
    // and the ID, labelled with the name; T0 and the finish time limit also as setting listeners), with
    // its raw-data function chosen. refs must outlive it.
    static ResultPtr New(eventmodel::Result definition, References& refs);
    // Unregisters when Destroy was not called.
    ~Result() override;
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;

    // ---- definition ----

    // Replaces the definition: between formula and no formula the values are dropped (and a result that
    // had stored times loses them in the file, errors ignored); the result is then not calculated.
    void UpdateModel(eventmodel::Result definition);
    // Return the definition's fields; Formula is "(RAWDATA)" for any text that names no raw-data function
    // at a raw-data timing point; TimingPoint is the Location.
    std::int64_t ID() const;
    std::string Name() const;
    std::string Formula() const;
    std::string TimeFormat() const;
    std::string TimingPoint() const;
    // Returns a copy of the definition.
    eventmodel::Result Model() const;
    // Returns the raw-data function code (-1 none, 0-13, 100 lap n, 101 read n, 255 raw-data rules).
    int RawDataFunction() const;

    // ---- the stored records ----

    // Places a stored time while times are loaded (no recalculation).
    void SetInitial(PartID pid, times::Time record);
    // Drop one participant's record / all records.
    void RemoveItem(PartID pid);
    void RemoveAll();
    // Writes a stored time of the participant and, when the result is calculated, recomputes its
    // rounding and format at once. Returns true when the participant had no record before; false for a
    // negative handle, which is ignored.
    bool UpdateItem(PartID pid, times::Time record);

    // ---- reads: one entry per listed participant, in list order; copies ----

    // Returns the records (formatted texts with format), calculating all participants first when the
    // result is not calculated.
    TimeRecords GetItems(const PartIDList& pids, bool format, GetValueEnv* env);
    // Returns GetItems of the one participant.
    TimeRecord GetItem(PartID pid, bool format, GetValueEnv* env);
    // Returns whether the result is calculated, waiting while a calculation runs.
    bool IsCalculated() const;
    // Returns the event's participants (AllPIDs order) whose record has a decimal time above 0.
    PartIDList GetTimeSetArray(GetValueEnv* env);
    // Returns how many listed participants have a record.
    std::int64_t GetCount(const PartIDList& pids, GetValueEnv* env);

    // Return per participant: a record exists; a record with a time above 0 exists; the formatted text
    // (""); the rounded / decimal time (empty); the info text (""); the result's name (no calculation);
    // a record exists and an overwrite value is held for it.
    lists::BoolListPtr GetValueMultiExists(const PartIDList& pids, GetValueEnv* env);
    lists::BoolListPtr GetValueMultiTimeSet(const PartIDList& pids, GetValueEnv* env);
    lists::StringListPtr GetValueMultiTimeText(const PartIDList& pids, GetValueEnv* env);
    lists::VariantListPtr GetValueMultiRounded(const PartIDList& pids, GetValueEnv* env);
    lists::VariantListPtr GetValueMultiDecimal(const PartIDList& pids, GetValueEnv* env);
    lists::StringListPtr GetValueMultiInfo(const PartIDList& pids, GetValueEnv* env);
    lists::StringListPtr GetValueMultiName(const PartIDList& pids, GetValueEnv* env);
    lists::BoolListPtr GetValueMultiOverwritten(const PartIDList& pids, GetValueEnv* env);
    // Returns the decimal time per participant, 0 where there is none: for callers that compute with
    // the times (T0, the finish time limit) and need no empty values.
    std::vector<Decimal> GetDecimalTimes(const PartIDList& pids, GetValueEnv* env);

    // ---- control ----

    // Makes the next read calculate all participants.
    void Rescore();
    // Takes the calculator out of the graph and its listener, and empties its store.
    void Destroy();
    // Returns the calculator's graph entity.
    std::int64_t EntityID() const noexcept { return entityID_; }

    // Graph entity: the entities the result reads; forget the inter-record state; recompute the listed
    // participants one by one (raising TimeAdded for one changed raw-data participant), or, for all or
    // for an inter-record result reading top/previous/next/last values, reset to not calculated.
    std::optional<dependencies::Dependency> GetDependency() override;
    void InfluentialsChangedConfigNotification() override;
    void Update(const PartIDList& pids) override;

    // Named as the callers know it, but true when the result is independent: one participant's value
    // depends only on that participant's own data.
    bool HasInterRecordDependency();

    // T0 and the finish time limit: their mode, wave field and wave table settings drop the wave cache
    // and reset the result. Always succeeds.
    lib::log::errors::Result<void> OnSettingChanged(std::string_view name, std::int64_t foreignID) override;

    // Direct computations of one participant allowed since the last full calculation.
    static constexpr int kCircularReferenceLimit = 20;

private:
    struct Token {};

public:
    Result(Token, eventmodel::Result definition, References& refs);

private:
    // The definition with what is derived from it; replaced whole, never changed.
    struct Definition {
        eventmodel::Result data;
        int rawDataFct = -1;
        std::int64_t rawDataFctLap = -1;
    };
    using DefinitionPtr = std::shared_ptr<const Definition>;
    struct WaveCache {
        fields::FieldPtr field;
        std::shared_ptr<const std::unordered_map<std::string, Decimal>> table;
    };

    DefinitionPtr definition() const;
    // Returns the definition with the raw-data function chosen from the formula and timing point.
    DefinitionPtr makeDefinition(eventmodel::Result data) const;
    fields::FieldPtr formulaField(const Definition& def);

    TimeRecords calculateItems(const PartIDList& pids, GetValueEnv* env);
    TimeRecords calcNonFormulaItems(const PartIDList& pids, const Definition& def);
    // Returns (any participant changed, a raw-data time changed).
    std::pair<bool, bool> setResultValues(const PartIDList& pids, TimeRecords records, const Definition& def);
    // Rounding modes and format texts per participant: the definition's, else the contest's.
    void roundingAndFormat(const PartIDList& pids, const Definition& def, GetValueEnv* env,
                           std::vector<std::int64_t>& modes, std::vector<std::string>& formats,
                           bool& perParticipantMode, bool& perParticipantFormat);
    lists::RListPtr getT0Values(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr getFTLValues(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr getGroupTimes(const PartIDList& pids, GetValueEnv* env, GroupTimeMode mode,
                                  std::string_view byBibRange, std::string_view byContest);
    lists::RListPtr getWaveTimes(const PartIDList& pids, GetValueEnv* env);
    lists::RListPtr getRawDataValues(const PartIDList& pids, const Definition& def, GetValueEnv* env);
    // The raw-data function's inputs: overwrite values, T0, finish time limit, timing points, the reads
    // (and for the raw-data rules what they read).
    void addRawDataDependency(dependencies::Dependency& dep, const Definition& def);
    std::optional<std::int64_t> overwriteValuesEntityID() const;
    WaveCache getWaveField();
    TimeRecords calcStartFinishItems(const PartIDList& pids, GetValueEnv* env, bool start);

    void calculateAll(GetValueEnv& env);
    void readStored(const PartIDList& pids, bool format, GetValueEnv* env, TimeRecords& out);
    // Calls visit(index, record) for each listed participant with a record, unformatted; the record's
    // TimeText must not be read (a formatted read may be writing it). Saves the copies of GetItems.
    template <class Visit>
    void visitTimes(const PartIDList& pids, GetValueEnv* env, Visit&& visit);
    // As visitTimes, handing visit(i, reader, slot) the stored slot of each participant that has one
    // (visitRecord(i, record) takes the records of a circular read instead).
    template <class VisitRecord, class VisitSlot>
    void visitSlots(const PartIDList& pids, GetValueEnv* env, VisitRecord&& visitRecord, VisitSlot&& visitSlot);
    void readCircular(const PartIDList& pids, bool format, GetValueEnv* env, TimeRecords& out);
    // Formats the records in place as stored records are formatted on read.
    void formatRecords(const PartIDList& pids, GetValueEnv* env, TimeRecords& out);
    std::vector<times::Reference> utcReferences(const PartIDList& pids, GetValueEnv* env);
    void registerDependencies();
    void unregisterDependencies();
    void addFieldDependency(dependencies::Dependency& dep, std::string_view name);
    void addStartFinishDependency(dependencies::Dependency& dep, bool start);
    fields::FieldPtr field(std::string_view name);

    References& references_;
    mutable std::mutex dataMux_;  // guards data_ and objFormulaField_
    DefinitionPtr data_;
    fields::FieldPtr objFormulaField_;
    std::mutex waveMux_;
    WaveCache wave_;
    std::atomic<int> interRecordDependency_{0};  // 0 not worked out, 1 independent, -1 inter-record
    std::atomic<bool> topPrevNextLastDependency_{false};
    std::int64_t entityID_ = -1;
    bool registered_ = false;
    bool settingListener_ = false;
    std::atomic<bool> utcContestFormatFound_{false};
    fields::CalcMux calcMux_;
    std::vector<times::Slot> items_;  // slot per PartID; guarded by store_'s lock
    times::TimeStore store_;
    std::mutex circRefDepthMux_;
    std::unordered_map<PartID, int> circRefDepth_;
};

}  // namespace qelserver::events::engine::results::calculator
