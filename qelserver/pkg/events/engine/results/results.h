// results: the results part of one open event: the result definitions with one calculator each, the
// four special results, the stored times, and the operations on single participants' times.
//
// The calculators live in a copy-on-write table keyed by result ID, loaded from the definitions on first
// read and never evicted: a reader keeps the table it took, writers swap in a changed copy. T0 (0), the
// finish result (-1), the finish time limit (-2) and the start result (-3) exist beside it and every
// look-up by ID resolves them first. The stored times of the event file are placed in their calculators
// on the first look-up of a calculator; a load that fails is logged and tried again at the next
// look-up, and until it succeeds the time writes refuse with its error instead of acting on empty
// memory.
//
// Only results without formula hold stored times; time writes refuse the others. Every time change of
// a participant writes a history row (field = the negated result ID) unless asked not to.
//
//   Results results(refs...);                                  // entity "Results", four listeners
//   results.InsertChange(defs);                                // definitions with their calculators
//   auto finish = results.GetCalculator(5);                    // null when there is none
//   results.InsertChangeTime(pid, 5, FromInt(3600), "", false, "anna", "web");
//   auto id = results.ReturnEmptyResultID(pid, 1, "Finish", 0, time);   // where a new time goes
//   results.Swap(a, b, "anna", "web");                         // every stored time, with history
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "eventmodel/timing.h"
#include "lib/log/errors/errors.h"
#include "qelserver/pkg/events/engine/dependencies/dependencies.h"
#include "qelserver/pkg/events/engine/results/calculator/calculator.h"
#include "qelserver/pkg/events/memdb/gen/locked/double_map.h"
#include "qelserver/pkg/events/memdb/results/results.h"

namespace qelserver::events::engine::results {

using calculator::ResultPtr;
using calculator::TimeRecord;
using calculator::TimeRecords;
using eventmodel::decimal::Decimal;
using lib::log::errors::Result;
using memdb::gen::GetValueEnv;
using memdb::gen::PartID;
using memdb::gen::PartIDList;
using memdb::results::ResultWithOldID;

// One entry of the calculator table.
struct CalculatorEntry {
    std::int64_t ID = 0;
    ResultPtr Calc;
};

class Results final : public dependencies::dependency::SourceEntity,
                      public dependencies::ListenerParticipantDeleted,
                      public dependencies::ListenerTimingPointRenamed,
                      public dependencies::ListenerTimingPointChanged,
                      public dependencies::ListenerSettingChanged {
public:
    // NewResults: the special calculators (T0, finish time limit, start result, finish result, in this
    // order), the settings read, "Results" registered with its listeners (participant deleted, timing
    // point renamed, timing point changed, setting changed). splits may be null until the split part
    // exists. Everything passed in must outlive the part.
    Results(fields::Fields& fields, memdb::gen::PartIDs& partIDs, memdb::MemDB& memDB,
            const memdb::gen::LogAugmentor& logAugmentor, settings::Settings& settings,
            dependencies::Dependencies& graph, calculator::SplitTimes* splits, timingpoints::TimingPoints& timingPoints,
            rawdata::RawData& rawData, rawdatarules::RawDataRules& rawDataRules,
            overwritevalues::OverwriteValues& overwriteValues, fields::DeadlockMap& dlm);
    // Takes every calculator and the part out of the graph.
    ~Results() override;
    Results(const Results&) = delete;
    Results& operator=(const Results&) = delete;

    // Returns the definitions table, for its reads (Get, GetByID, GetByName, GetIDs, GetNames, ...).
    memdb::results::Results& Definitions() const noexcept;
    // Returns the references the calculators share.
    calculator::References& References() noexcept { return references_; }

    // ---- calculators ----

    // Returns the calculator of the ID (the special IDs first), or null; loads the stored times first.
    ResultPtr GetCalculator(std::int64_t id);
    // Returns the calculator of the lowest definition ID (T0 when there is none), or null.
    ResultPtr GetFirstResultCalculator();
    // Returns the calculators of all definitions by ascending ID, or the table's or time load's error.
    Result<std::vector<ResultPtr>> GetCalculators();

    // Saves the definitions with their calculators (OldID 0 or below: the entry's own ID, written back),
    // then fires ResultIDChanged per moved ID and marks the changed entities. An ID of 0 or less refuses
    // the call before anything is saved ("result ID invalid", -400); a failing save keeps the entries
    // before it (saved, with their calculators) and returns its error.
    Result<void> InsertChange(std::vector<ResultWithOldID>& definitions);
    // Deletes the definitions with their calculators, then fires ResultDeleted per ID. An ID without
    // calculator refuses the call before anything changes ("result ID not found", -400); a failing delete
    // keeps what was deleted before it and returns its error (a special ID fails there).
    Result<void> Delete(const std::vector<std::int64_t>& ids);

    // Return the graph entities of the results, with whether any of them is not independent: of the IDs
    // (unknown ones left out), of all definitions, of the definitions at the timing point (any case; all
    // for an empty name), of the definitions with IDs from a to b.
    std::pair<std::vector<std::int64_t>, bool> EntityIDs(const std::vector<std::int64_t>& ids);
    std::pair<std::vector<std::int64_t>, bool> EntityIDsAllResults();
    std::vector<std::int64_t> EntityIDsPerTimingPoint(std::string_view timingPoint);
    std::pair<std::vector<std::int64_t>, bool> EntityIDsFromTo(std::int64_t from, std::int64_t to);

    // Makes every definition's calculator calculate again at its next read and marks it changed.
    Result<void> Rescore();

    // Returns the ID "Results" is registered under.
    std::int64_t EntityID() const noexcept { return entityID_; }

    // ---- listeners ----

    // Drops the participants' records in every calculator (all records for an empty list).
    Result<void> OnParticipantDeleted(const PartIDList& pids) override;
    // Moves the results of the timing point (any case) to the new name.
    Result<void> OnTimingPointRenamed(std::string_view oldName, std::string_view newName) override;
    // A timing point leaving the raw-data type: its results lose their formulas.
    Result<void> OnTimingPointChanged(const eventmodel::TimingPoint& before,
                                      const eventmodel::TimingPoint& after) override;
    // The limit and group-time mode settings.
    Result<void> OnSettingChanged(std::string_view name, std::int64_t foreignID) override;

    // ---- time reads ----

    // Return the record of the participant in the result / of participant i in ids[i] / per result ID
    // the records of all participants / per ID list the record of participant j in list[j] / per
    // participant the decimal times of every result at the timing point it has a record in, by ID.
    TimeRecord GetTime(PartID pid, std::int64_t resultID, bool format, GetValueEnv* env);
    TimeRecords GetTimes(const PartIDList& pids, const std::vector<std::int64_t>& resultIDs, bool format,
                         GetValueEnv* env);
    std::vector<TimeRecords> GetTimesExt(const PartIDList& pids, const std::vector<std::int64_t>& resultIDs,
                                         bool format, GetValueEnv* env);
    std::vector<TimeRecords> GetTimesExt2(const PartIDList& pids,
                                          const std::vector<std::vector<std::int64_t>>& resultIDs, bool format,
                                          GetValueEnv* env);
    std::vector<std::vector<Decimal>> GetTimesExt3(const PartIDList& pids, std::string_view timingPoint,
                                                   GetValueEnv* env);

    // ---- time writes (inside write jobs) ----

    // Stores the participant's time in a result without formula (file, calculator, history unless
    // withoutHistory or unchanged, graph; TimeAdded for a first record, whose error is returned).
    Result<void> InsertChangeTime(PartID pid, std::int64_t resultID, Decimal time, std::string_view info,
                                  bool withoutHistory, std::string_view user, std::string_view application);
    // Return whether anything was written: the info text / the time changed through InsertChangeTime.
    Result<bool> SetTimeFieldInfo(PartID pid, std::int64_t resultID, std::string_view info, bool withoutHistory,
                                  std::string_view user, std::string_view application);
    Result<bool> SetTimeFieldValue(PartID pid, std::int64_t resultID, Decimal time, bool withoutHistory,
                                   std::string_view user, std::string_view application);
    // Deletes the participant's time (only when info is empty or equal to the record's), with history.
    Result<void> DeleteTime(PartID pid, std::int64_t resultID, std::string_view info, std::string_view user,
                            std::string_view application);
    // Exchanges / copies every stored time of two participants, with history rows.
    Result<void> Swap(PartID a, PartID b, std::string_view user, std::string_view application);
    Result<void> CopyTimes(PartID source, PartID target, bool overwrite, std::string_view user,
                           std::string_view application);
    // Deletes the stored times of a result (0: all), a contest (0: all) and an info text (empty: any);
    // no history.
    Result<void> DeleteTimes(std::int64_t resultID, std::int64_t contestID, std::string_view info);
    // Deletes the participant's stored times (with that info text when given); no history.
    Result<void> DeleteParticipantsTimes(PartID pid, std::string_view info);
    // Returns how many listed participants have a record in the result (0: in all stored-times results).
    Result<std::int64_t> Count(const PartIDList& pids, std::int64_t resultID);

    // ---- checks of the passing intake ----

    // Returns whether a result without formula at the timing point holds a time of the participant
    // above the limit.
    bool CheckIfTimeAfterFinishTimeLimitExists(PartID pid, Decimal limit, std::string_view timingPoint);
    // Returns -ID of the first result at the timing point with a time of the participant up to window
    // before the time, ID for one up to window after it (both inclusive), else 0.
    std::int64_t CheckForDoubleDetection(PartID pid, Decimal time, Decimal window, std::string_view timingPoint);
    // Returns the result that takes a new time of the participant at the timing point (by type), shifting
    // later times up for type 1 and creating a "Dummy <timing point>" result when all are full; negative
    // when the definitions changed; 0 for none.
    std::int64_t ReturnEmptyResultID(PartID pid, std::int64_t lowestID, std::string_view timingPoint,
                                     std::int64_t timingPointType, Decimal time);
    // Shifts the participant's times at the timing point from firstID on by one result; returns whether
    // a new result was created.
    Result<bool> MoveTimes1Up(PartID pid, std::int64_t firstID, std::string_view timingPoint);

private:
    using Table = memdb::gen::locked::DoubleMap<CalculatorEntry, std::int64_t>;

    Result<std::vector<memdb::gen::locked::Ref<CalculatorEntry>>> loader();
    // Returns the load error while the stored times could not be loaded (logged; tried again next time).
    Result<void> loadTimesOnce();
    Result<void> loadTimes();
    void loadSettings();
    ResultPtr special(std::int64_t id) const;
    // Returns one calculator (or null) per ID: a repeated ID takes the entry before it.
    Result<std::vector<ResultPtr>> getCalculators(const std::vector<std::int64_t>& ids);
    // Returns the calculator of a time write, or "result unknown" / the time load's error.
    Result<ResultPtr> calculatorForWrite(std::int64_t id);
    // Returns the calculators of all definitions without formula (at the timing point unless matchAll).
    Result<std::vector<ResultPtr>> storedTimesResults(std::string_view timingPoint, bool matchAll);
    // Creates the result "Dummy <timing point>" at the timing point under the ID.
    Result<void> createDummy(std::int64_t id, std::string_view timingPoint);
    void writeHistory(std::int64_t participantID, std::int64_t resultID, const TimeRecord& old,
                      const std::optional<Decimal>& now, std::string_view user, std::string_view application,
                      std::string_view failure);
    void registerDependencies();

    calculator::References references_;
    memdb::MemDB& memdb_;
    memdb::gen::PartIDs& partIDs_;
    const memdb::gen::LogAugmentor& logAugmentor_;
    dependencies::Dependencies& dependencies_;
    fields::Fields& fields_;
    ResultPtr t0_, finishResult_, finishTimeLimit_, startResult_;
    Table items_;
    std::mutex timesMux_;  // serialises the time load; concurrent first callers wait
    std::atomic<bool> timesLoaded_{false};
    std::int64_t entityID_ = -1;
};

}  // namespace qelserver::events::engine::results
