// splits: the split times of an open event. Splits keeps one split data set per participant handle,
// computed by the split calculator of the participant's contest (version 1, or 2 with the setting
// "SplitsVersion" 2) into one time store, and is the graph entity "Splits": it declares what it reads,
// recomputes the participants the graph names and reports whose split times changed. Nothing is
// computed before the first read; that read calculates everyone in up to eight chunk tasks. The part
// also passes the split definitions table through and listens to contests, settings, participants and
// timing points.
//
//   calculator.h  Calculator, the split calculator of one contest (either version)
//   splits.h      Splits: entity, listeners, commands, the value family, first/last split times
//
//   auto sp = std::make_unique<Splits>(fields, partIDs, memDB, aug, graph, settings, rawData, dlm);
//   auto names = sp->GetValueMultiName(pids, "{LastSplit}", {}, env);     // last split reached
//   auto gun = sp->GetValueMultiTimeText(pids, "Half", next, kGunTime, false, env);   // next.Steps = 1
//   auto ids = sp->InsertChange({split});                                // Result<std::vector<ID>>
//
// Locks: the calculation guard (shared for every read, exclusive for calculations and updates), then
// the calculator table's lock, then the time store's.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "eventmodel/split.h"
#include "eventmodel/variant/lists/lists.h"
#include "lib/log/errors/errors.h"
#include "qelserver/pkg/events/engine/dependencies/dependencies.h"
#include "qelserver/pkg/events/engine/fields/calc.h"
#include "qelserver/pkg/events/engine/fields/fields.h"
#include "qelserver/pkg/events/engine/results/calculator/calculator.h"
#include "qelserver/pkg/events/engine/splits/calculator.h"
#include "qelserver/pkg/events/engine/splits/dataset/dataset.h"
#include "qelserver/pkg/events/engine/splits/statistics.h"
#include "qelserver/pkg/events/engine/tableaccess/tableaccess.h"
#include "qelserver/pkg/events/engine/times/times.h"
#include "qelserver/pkg/events/engine/triggers/triggers.h"
#include "qelserver/pkg/events/memdb/gen/env.h"
#include "qelserver/pkg/events/memdb/splits/splits.h"

namespace qelserver::events::memdb {
class MemDB;
}
namespace qelserver::events::memdb::contests {
class Contests;
}
namespace qelserver::events::engine::rawdata {
class RawData;
}
namespace qelserver::events::engine::settings {
class Settings;
}

namespace qelserver::events::engine::splits {

using eventmodel::Split;
using lib::log::errors::Result;
using memdb::gen::PartIDList;
using results::calculator::TimeRecord;
using results::calculator::TimeRecords;
namespace lists = eventmodel::variant::lists;

// Which time of a split is read; a leg always reads its own time.
using SplitTimeType = int;
inline constexpr SplitTimeType kGunTime = 1;   // split time minus T0
inline constexpr SplitTimeType kChipTime = 2;  // split time minus the participant's start
inline constexpr SplitTimeType kTimeOfDay = 3;
inline constexpr SplitTimeType kAutoTime = 4;    // chip time where the data set says so, else gun time
inline constexpr SplitTimeType kSectorTime = 5;  // chip time minus that of the previous timed split

// The name that stands for each participant's last split reached (not internal); exact case only.
inline constexpr std::string_view kLastSplit = "{LastSplit}";

// A move from the named split to a later (positive) or earlier one; internal splits are passed over.
struct PrevNext {
    std::int64_t Steps = 0;
    fields::FieldPtr PrevField;  // its value per participant is subtracted from Steps
    fields::FieldPtr NextField;  // and this one's added
};

// Runs the chunk tasks of a full calculation; tests hand in one that records them.
class ChunkExecutor {
public:
    virtual ~ChunkExecutor() = default;
    // Runs every task, at once where it can, and returns when all have ended. Tasks do not throw.
    virtual void RunAll(std::vector<std::function<void()>>& tasks) = 0;
};

// Returns the executor on the process-wide task pool (a single task runs on the calling thread).
ChunkExecutor& PoolExecutor();

// Returns the number of handles per chunk task for n handles: max(400, n / 8 + 1).
std::size_t ChunkSize(std::size_t n) noexcept;

class Splits final : public dependencies::DependencyEntity,
                     public results::calculator::SplitTimes,
                     public triggers::SplitNames,
                     public tableaccess::TableAccess<memdb::splits::Splits>,
                     public dependencies::ListenerContestIDChanged,
                     public dependencies::ListenerContestChanged,
                     public dependencies::ListenerContestDeleted,
                     public dependencies::ListenerSettingChanged,
                     public dependencies::ListenerParticipantAdded,
                     public dependencies::ListenerParticipantDeleted,
                     public dependencies::ListenerTimingPointRenamed {
public:
    // NewSplits: registers "Splits" and its seven listeners (contest ID changed, contest changed,
    // contest deleted, setting changed, participant added, participant deleted, timing point renamed).
    // Everything passed in must outlive the part.
    Splits(fields::Fields& fields, memdb::gen::PartIDs& partIDs, memdb::MemDB& memDB,
           const memdb::gen::LogAugmentor& logAugmentor, dependencies::Dependencies& graph,
           settings::Settings& settings, rawdata::RawData& rawData, fields::DeadlockMap& dlm,
           ChunkExecutor& executor = PoolExecutor());
    // Takes the part and its listeners out of the graph.
    ~Splits() override;
    Splits(const Splits&) = delete;
    Splits& operator=(const Splits&) = delete;

    // ---- entity ----

    // Returns the ID "Splits" is registered under.
    std::int64_t EntityID() const override { return entityID_; }
    // Returns the fields "Contest", "T0", "FINISHTIMELIMIT", the timing-mode filters of contests in
    // timing mode 2 and the read stores of the timing points the split points use.
    std::optional<dependencies::Dependency> GetDependency() override;
    void InfluentialsChangedConfigNotification() override {}
    // Recalculates the participants ({0}: everyone at the next read) and reports those that changed.
    void Update(const PartIDList& pids) override;
    // Returns whether everything is calculated (waiting while a calculation runs).
    bool IsCalculated() const { return calcMux_.GetCalculated(); }

    // ---- listeners ----

    Result<void> OnContestIDChanged(std::int64_t oldID, std::int64_t newID) override;
    // Recalculates everyone when the contest's format, rounding, timing mode or filter changed.
    Result<void> OnContestChanged(std::int64_t contestID) override;
    Result<void> OnContestDeleted(std::int64_t contestID) override;
    // "SPLITSVERSION", "UNITSOFMEASUREMENT" and "TIMINGIGNOREAFTERFINISHLIMIT2" of the event.
    Result<void> OnSettingChanged(std::string_view name, std::int64_t foreignID) override;
    Result<void> OnParticipantAdded(memdb::gen::PartID pid) override;
    // Frees the participants' slots and data sets (an empty list: everything at the next read).
    Result<void> OnParticipantDeleted(const PartIDList& pids) override;
    // Renames the timing point in the definitions; nothing is recalculated.
    Result<void> OnTimingPointRenamed(std::string_view oldName, std::string_view newName) override;

    // ---- commands (inside write jobs) ----

    // Returns the saved definitions' IDs in input order. A negative ID is a temporary one: the
    // definition is saved as new, and later definitions of the call that refer to it (TimeMode,
    // DistanceFrom, SectorFrom, SectorTo, SectorFrom2, SectorTo2) get its new ID. On an error the
    // definitions saved before it stay saved and the graph is told of them before the error returns.
    Result<std::vector<std::int64_t>> InsertChange(const std::vector<Split>& definitions);
    // Deletes the definitions (negative IDs skipped); on an error as InsertChange.
    Result<void> Delete(const std::vector<std::int64_t>& ids);
    // Makes the next read calculate everything.
    void Rescore() noexcept { calcMux_.Recalc(); }

    // ---- the value family: one value per handle; without the split the last column's value ----

    // Return the name, label (else name), ID, order position, colour: text, text, 0, 0, text.
    lists::RListPtr GetValueMultiName(const PartIDList& pids, std::string_view name, const PrevNext& pn,
                                      GetValueEnv* env);
    lists::RListPtr GetValueMultiLabel(const PartIDList& pids, std::string_view name, const PrevNext& pn,
                                       GetValueEnv* env);
    lists::RListPtr GetValueMultiID(const PartIDList& pids, std::string_view name, const PrevNext& pn,
                                    GetValueEnv* env);
    lists::RListPtr GetValueMultiOrderPos(const PartIDList& pids, std::string_view name, const PrevNext& pn,
                                          GetValueEnv* env);
    lists::RListPtr GetValueMultiColor(const PartIDList& pids, std::string_view name, const PrevNext& pn,
                                       GetValueEnv* env);
    // Returns the speed or pace unit code (0 to 6).
    lists::IntListPtr GetValueMultiSpeedPaceUnit(const PartIDList& pids, std::string_view name, const PrevNext& pn,
                                                 GetValueEnv* env);
    // Returns a split's backup offset (0 for legs).
    lists::RListPtr GetValueMultiBackupOffset(const PartIDList& pids, std::string_view name, const PrevNext& pn,
                                              GetValueEnv* env);
    // Return the distance in metres and the distance unit text.
    lists::DecimalListPtr GetValueMultiDistance(const PartIDList& pids, std::string_view name, const PrevNext& pn,
                                                GetValueEnv* env);
    lists::RListPtr GetValueMultiDistanceUnit(const PartIDList& pids, std::string_view name, const PrevNext& pn,
                                              GetValueEnv* env);
    // Returns a split's distance from the nearest earlier split that is not internal (0 for legs).
    lists::DecimalListPtr GetValueMultiDistanceSector(const PartIDList& pids, std::string_view name, const PrevNext& pn,
                                                      GetValueEnv* env);
    // Returns how many split times up to the split are read (not predicted, with a time of day); 0 for legs.
    lists::RListPtr GetValueMultiSplitCount(const PartIDList& pids, std::string_view name, const PrevNext& pn,
                                            GetValueEnv* env);
    // Returns whether the split or leg has a time (a predicted one only with includePredicted).
    lists::RListPtr GetValueMultiTimeSet(const PartIDList& pids, std::string_view name, const PrevNext& pn,
                                         bool includePredicted, GetValueEnv* env);
    // Returns whether a split's time came from its backup timing point (false for legs).
    lists::RListPtr GetValueMultiFromBackup(const PartIDList& pids, std::string_view name, const PrevNext& pn,
                                            GetValueEnv* env);
    // Return the time of the kind as formatted text, decimal and rounded decimal; the empty value
    // without a time.
    lists::RListPtr GetValueMultiTimeText(const PartIDList& pids, std::string_view name, const PrevNext& pn,
                                          SplitTimeType kind, bool includePredicted, GetValueEnv* env);
    lists::RListPtr GetValueMultiTimeDecimal(const PartIDList& pids, std::string_view name, const PrevNext& pn,
                                             SplitTimeType kind, bool includePredicted, GetValueEnv* env);
    lists::RListPtr GetValueMultiTimeRounded(const PartIDList& pids, std::string_view name, const PrevNext& pn,
                                             SplitTimeType kind, bool includePredicted, GetValueEnv* env);
    // What speed and pace are made of, per handle from one look-up of the split: the time of the kind
    // (rounded or not, raw, where hasTime), the split's distance in metres (the sector distance with
    // sector; raw, 0 without the split and for a leg's sector), its speed-or-pace unit code and the
    // time rounding of its contest.
    struct TimesAndDistances {
        std::vector<std::int64_t> time;
        std::vector<std::uint8_t> hasTime;
        std::vector<std::int64_t> distance;
        std::vector<int> unit;
        std::vector<int> rounding;
    };
    TimesAndDistances GetTimesAndDistances(const PartIDList& pids, std::string_view name, const PrevNext& pn,
                                           SplitTimeType kind, bool rounded, bool includePredicted, bool sector,
                                           GetValueEnv* env);

    // ---- single consumers ----

    // Return copies of the chip (or gun) time at the first split that is not a pre-start split / at the
    // contest's last split, whether reached or not; none where there is no measured time.
    TimeRecords GetFirstSplitTimes(const PartIDList& pids, GetValueEnv* env) override;
    TimeRecords GetLastSplitTimes(const PartIDList& pids, GetValueEnv* env) override;
    TimeRecord GetFirstSplitTime(memdb::gen::PartID pid, GetValueEnv* env);
    TimeRecord GetLastSplitTime(memdb::gen::PartID pid, GetValueEnv* env);
    // Returns the name of the participant's first split whose time of day came from the raw-data time;
    // empty when none did.
    std::string GetSplitNameByRawDataTime(memdb::gen::PartID pid, Decimal time) override;

    // ---- statistics (read only, for the statistics commands) ----

    // Return per contest (ascending ID) and split the read rates / the earliest and latest times of the
    // participants that have a split data set; after the calculation of everyone.
    std::vector<readrates::Contest> ReadRates(const PartIDList& pids, GetValueEnv* env = nullptr);
    std::vector<minmax::Contest> MinMaxTimes(const PartIDList& pids, GetValueEnv* env = nullptr);

    // ---- passed through to the definitions table ----

    Result<std::vector<memdb::splits::Ref<Split>>> Get() { return store_.Get(); }
    Result<memdb::splits::Ref<Split>> GetByID(std::int64_t id) { return store_.GetByID(id); }
    Result<std::vector<memdb::splits::Ref<Split>>> GetByContest(std::int64_t contestID) {
        return store_.GetByContest(contestID);
    }
    Result<memdb::splits::Ref<Split>> GetFirstContestSplit(std::int64_t contestID) {
        return store_.GetFirstContestSplit(contestID);
    }
    Result<memdb::splits::Names> GetNames() { return store_.GetNames(); }
    Result<std::vector<std::string>> GetUsedTimingPoints() { return store_.GetUsedTimingPoints(); }

private:
    friend struct SplitsTestPeer;  // tests look at the data sets' slots
    using CalculatorPtr = std::shared_ptr<const Calculator>;

    // One calculator per position of a contest list, kept alive by owned.
    struct Calculators {
        std::vector<const Calculator*> at;
        std::vector<CalculatorPtr> owned;
    };
    // The split found for each handle.
    struct Identified {
        Calculators calcs;
        std::vector<int> index;  // -1 (or outside the list): not found
        std::vector<std::uint8_t> leg;
    };

    // Runs fn(env) under the guard's shared lock once everything is calculated. A read from inside this
    // part's own calculation on the same thread sees the data as far as it goes; a reader the guard
    // lets through to break a wait cycle gets nothing (fn does not run).
    template <class Fn>
    void calculate(GetValueEnv* env, Fn&& fn);

    Calculators getCalculators(const std::vector<std::int64_t>& contestIDs, GetValueEnv* env);
    CalculatorPtr buildCalculator(std::int64_t contestID, const std::vector<memdb::splits::Ref<Split>>& defs,
                                  GetValueEnv* env);
    void clearCalculators();
    // Returns false when a chunk task crashed (the caller leaves the guard not calculated).
    bool calcAll(GetValueEnv& env);
    // The last calculator a task used, so that a run of one contest looks it up once.
    struct LastCalculator {
        std::int64_t contestID = -1;
        const Calculator* calc = nullptr;
    };
    // block: the calculation task's own slots of the time store (a full calculation), else none.
    bool calcOne(memdb::gen::PartID pid, std::int64_t contestID, Decimal t0, Decimal limit, int limitMode,
                 GetValueEnv* env, LastCalculator* last = nullptr, times::TimeStoreBlock* block = nullptr);
    bool calculatingOnThisThread() const noexcept;
    struct KeyFields {
        fields::FieldPtr contest, t0, ftl;
    };
    // Returns "Contest", "T0" and "FINISHTIMELIMIT", parsed on first need.
    KeyFields setFields();
    // Tells the graph what a command changed: new or renamed names, or new inputs; then everyone.
    void definitionsChanged(bool newOrRenamed);

    const dataset::SplitDataSet* dataSet(memdb::gen::PartID pid) const noexcept;
    Identified identifySplit(const PartIDList& pids, std::string_view name, const PrevNext& pn, GetValueEnv* env);
    std::vector<times::Slot> getStoreIDs(const PartIDList& pids, const Identified& id, SplitTimeType kind,
                                         bool includePredicted) const;
    // Runs identifySplit and getStoreIDs inside calculate and fn(reader, slots) under the store's lock.
    template <class Fn>
    void readTimes(const PartIDList& pids, std::string_view name, const PrevNext& pn, SplitTimeType kind,
                   bool includePredicted, GetValueEnv* env, Fn&& fn);
    // Runs identifySplit inside calculate and fills out[i] = get(calculator, leg, index) for found ones.
    template <class List, class Getter>
    std::shared_ptr<List> getterValues(const PartIDList& pids, std::string_view name, const PrevNext& pn,
                                       GetValueEnv* env, Getter&& get);
    TimeRecords firstOrLastSplitTimes(const PartIDList& pids, GetValueEnv* env, bool first);
    // Runs fn(source) inside calculate with the calculators of the participants' contests kept alive.
    template <class Out, class Fn>
    Out statistics(const PartIDList& pids, GetValueEnv* env, Fn&& fn);

    fields::Fields& fields_;
    memdb::gen::PartIDs& partIDs_;
    memdb::contests::Contests& contests_;
    const memdb::gen::LogAugmentor& logAugmentor_;
    dependencies::Dependencies& graph_;
    settings::Settings& settings_;
    rawdata::RawData& rawData_;
    ChunkExecutor& executor_;

    std::atomic<std::int64_t> calculatorVersion_{0};
    // Calculators by contest ID: dense below kDenseContestIDs, else in the map.
    static constexpr std::int64_t kDenseContestIDs = 1000;
    mutable std::shared_mutex calculatorsMux_;
    std::vector<CalculatorPtr> calculators_;
    std::unordered_map<std::int64_t, CalculatorPtr> calculatorsMap_;

    fields::CalcMux calcMux_;
    std::vector<std::optional<dataset::SplitDataSet>> data_;  // by handle
    times::TimeStore timeStore_;
    std::atomic<std::int64_t> ignoreAfterFinishTimeLimit_{0};
    std::atomic<std::int64_t> unitsOfMeasurement_{0};
    std::mutex fieldsMux_;
    KeyFields keyFields_;
    std::int64_t entityID_ = 0;
};

template <class Fn>
void Splits::calculate(GetValueEnv* env, Fn&& fn) {
    fields::CalcEnv calcEnv(env);
    bool failed = false;
    calcMux_.TryCalc(
        calcEnv, [&] { failed = !calcAll(*calcEnv.Get()); },
        [&](bool circular) {
            // Let through to break a wait cycle while another thread rebuilds the data: nothing to read.
            if (circular && !calculatingOnThisThread()) return;
            fn(calcEnv.Get());
        });
    // A crashed chunk left participants without data: the next read calculates again.
    if (failed) calcMux_.Recalc();
}

}  // namespace qelserver::events::engine::splits
