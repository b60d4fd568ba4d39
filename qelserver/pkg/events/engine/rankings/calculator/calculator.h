// calculator: the calculator of one ranking of an open event (a defined ranking or an automatic one):
// it sorts the participants that pass the ranking's filter into groups (one per distinct combination
// of the group values) and ranks them within each group by the sort values, with or without ties.
//
// Nothing is calculated until a query asks: the first query after the ranking fell to "not calculated"
// runs one sorted query over all participants and appends them to their groups in order. Afterwards the
// dependency graph reports changed participants (`Update`); a ranking whose fields read only the
// participant's own data, that was queried within the last 300 s, follows them one by one (a move
// within pages of at most 200 entries); otherwise it is marked for a full rebuild at its next query.
// Every query runs under the ranking's calculation guard; lists come back in the order of the handles.
//
//   References refs{.Fields = &registry, .PartIDs = &partIDs, .Dependencies = &graph, .DLM = dlm.get()};
//   RankingPtr r = Ranking::NewRankingFromModel(definition, false, refs);   // entity "Rank5"
//   lists::IntListPtr ranks = r->GetRanks(pids, env);          // -1 where not ranked
//   PartIDList podium = r->GetPIDArray(1, 3, env);             // ranks 1-3 of every group
//   r->Destroy();                                              // out of the graph, structure emptied
//
// Calculators are shared: a query that obtained one keeps it alive after the manager dropped it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "eventmodel/split.h"
#include "eventmodel/variant/lists/lists.h"
#include "qelserver/pkg/events/engine/dependencies/dependencies.h"
#include "qelserver/pkg/events/engine/fields/calc.h"
#include "qelserver/pkg/events/engine/fields/fields.h"
#include "qelserver/pkg/events/engine/rankings/calculator/internal/structure.h"
#include "qelserver/pkg/events/memdb/gen/env.h"
#include "qelserver/pkg/events/memdb/gen/partids.h"

namespace qelserver::events::engine::contests {
class Contests;
}

namespace qelserver::events::engine::rankings::calculator {

namespace lists = eventmodel::variant::lists;
using eventmodel::variant::Variant;
using memdb::gen::GetValueEnv;
using memdb::gen::PartID;
using memdb::gen::PartIDList;

// The time of the idle rule.
using Clock = std::function<std::chrono::steady_clock::time_point()>;

// A ranking that nobody queried for longer than this is rebuilt rather than followed.
inline constexpr std::chrono::milliseconds kIdleLimit{300'000};

// The event's parts a calculator works with. Fields, PartIDs and DLM are required; the others may be
// null in tests (no graph, no contests, no event log fields, the steady clock).
struct References {
    fields::Fields* Fields = nullptr;
    memdb::gen::PartIDs* PartIDs = nullptr;
    dependencies::Dependencies* Dependencies = nullptr;
    const memdb::gen::LogAugmentor* LogAugmentor = nullptr;
    contests::Contests* Contests = nullptr;
    fields::DeadlockMap* DLM = nullptr;
    Clock Now;
};

class Ranking;
using RankingPtr = std::shared_ptr<Ranking>;

class Ranking final : public dependencies::DependencyEntity,
                      public dependencies::ListenerParticipantAdded,
                      public dependencies::ListenerParticipantDeleted,
                      public dependencies::ListenerContestChanged,
                      public dependencies::ListenerContestDeleted,
                      public dependencies::ListenerContestIDChanged {
public:
    // Returns the calculator of the definition, not calculated, registered in the graph as "Rank" + ID
    // (labelled with the name) with its five listeners. refs must outlive it.
    static RankingPtr NewRankingFromModel(eventmodel::Ranking definition, bool isAutoRank, References refs);
    // Unregisters when Destroy was not called.
    ~Ranking() override;
    Ranking(const Ranking&) = delete;
    Ranking& operator=(const Ranking&) = delete;

    // ---- rank queries: one row per handle ----

    // Return the rank (from 1; -1 when not ranked), the rank followed by "." and the English ordinal
    // (both empty when not ranked), and the number of entries of the handle's group (-1 when not ranked).
    std::int64_t GetRank(PartID pid, GetValueEnv* env);
    lists::IntListPtr GetRanks(const PartIDList& pids, GetValueEnv* env);
    std::string GetRankP(PartID pid, GetValueEnv* env);
    lists::StringListPtr GetRanksP(const PartIDList& pids, GetValueEnv* env);
    std::string GetRankTH(PartID pid, GetValueEnv* env);
    lists::StringListPtr GetRanksTH(const PartIDList& pids, GetValueEnv* env);
    std::int64_t GetMaxRank(PartID pid, GetValueEnv* env);
    lists::IntListPtr GetMaxRanks(const PartIDList& pids, GetValueEnv* env);
    // Returns, group after group, the handles ranked from..to (both included, ties included).
    PartIDList GetPIDArray(std::int64_t from, std::int64_t to, GetValueEnv* env);

    // ---- neighbours in sort order (positions, not ranks); 0 where there is none ----

    // Return the handle before / after / at the top / at the end of each handle's group.
    PartIDList GetPrevPosPID(const PartIDList& pids, GetValueEnv* env);
    PartIDList GetNextPosPID(const PartIDList& pids, GetValueEnv* env);
    PartIDList GetTopPosPID(const PartIDList& pids, GetValueEnv* env);
    PartIDList GetLastPosPID(const PartIDList& pids, GetValueEnv* env);
    // Return the field's value for that neighbour of each handle; the empty value where it is 0.
    lists::RListPtr GetTopPosFieldValueMulti(const PartIDList& pids, const fields::Field& field, GetValueEnv* env);
    lists::RListPtr GetPrevPosFieldValueMulti(const PartIDList& pids, const fields::Field& field, GetValueEnv* env);
    lists::RListPtr GetNextPosFieldValueMulti(const PartIDList& pids, const fields::Field& field, GetValueEnv* env);
    lists::RListPtr GetLastPosFieldValueMulti(const PartIDList& pids, const fields::Field& field, GetValueEnv* env);
    // Return the field's value for that neighbour of one handle; the empty value when there is none.
    Variant GetTopPosFieldValue(PartID pid, const fields::Field& field, GetValueEnv* env);
    Variant GetPrevPosFieldValue(PartID pid, const fields::Field& field, GetValueEnv* env);
    Variant GetNextPosFieldValue(PartID pid, const fields::Field& field, GetValueEnv* env);
    Variant GetLastPosFieldValue(PartID pid, const fields::Field& field, GetValueEnv* env);

    // ---- definition and life ----

    // Returns whether filter, groups, sorts, descending flags (lengths included) and ties equal the
    // definition's, texts byte for byte; name, contest sort and group name are not compared.
    bool Equals(const std::vector<std::string>& group, const std::vector<std::string>& sort,
                const std::vector<bool>& sortDesc, std::string_view filter, bool useTies) const;
    // Replaces the definition; the next query calculates from it, and the graph re-reads who reads it.
    void UpdateModel(eventmodel::Ranking definition, bool isAutoRank);
    // Makes the next query calculate anew.
    void Rescore();
    // Empties the structure (after running readers finish), takes the calculator out of the graph.
    void Destroy();

    std::int64_t ID() const;
    std::string Name() const;
    bool IsAutoRank() const noexcept { return isAutoRank_.load(std::memory_order_acquire); }
    std::int64_t EntityID() const noexcept { return entityID_; }
    // Returns whether the ranking may follow changes per participant (working that out first).
    bool IsRealTime();
    // Returns whether the ranking is calculated, waiting while a calculation or update runs.
    bool IsCalculated() const { return calcMux_.GetCalculated(); }
    // Marks the ranking as queried now / returns when it last was.
    void MarkAsUsed();
    std::chrono::steady_clock::time_point LastUse() const;

    // ---- graph entity and listeners ----

    std::optional<dependencies::Dependency> GetDependency() override;
    void InfluentialsChangedConfigNotification() override;
    // Follows the listed participants, or marks the ranking for a rebuild (see the file comment).
    void Update(const PartIDList& pids) override;
    lib::log::errors::Result<void> OnParticipantAdded(PartID pid) override;
    lib::log::errors::Result<void> OnParticipantDeleted(const PartIDList& pids) override;
    lib::log::errors::Result<void> OnContestChanged(std::int64_t contestID) override;
    lib::log::errors::Result<void> OnContestDeleted(std::int64_t contestID) override;
    lib::log::errors::Result<void> OnContestIDChanged(std::int64_t oldID, std::int64_t newID) override;

private:
    struct Token {};

public:
    Ranking(Token, eventmodel::Ranking definition, bool isAutoRank, References refs);

private:
    // The field objects of one definition; replaced whole, never changed.
    struct FieldSet {
        bool useTies = false;
        bool contestSort = false;
        bool filterSet = false;   // the definition has a filter
        fields::FieldPtr filter;  // null with filterSet: the filter does not parse, nobody passes
        std::vector<fields::FieldPtr> sortFields;
        std::vector<fields::FieldPtr> sortFieldsForSort;
        std::vector<bool> sortDesc;
        std::vector<fields::FieldPtr> groupFields;
        int groupFieldContest = -1;
        int groupFieldTimeSet = -1;
    };
    using FieldSetPtr = std::shared_ptr<const FieldSet>;

    std::shared_ptr<const eventmodel::Ranking> data() const;
    FieldSetPtr setFields();
    const Clock& now() const { return references_.Now; }

    // Runs read on the calculated structure (calculating it first); read runs not at all when another
    // task is changing the structure and the guard let this one through to avoid a deadlock. read gets
    // true when the structure is settled, false inside this ranking's own calculation or update.
    template <class Read>
    void calculate(GetValueEnv* env, Read&& read);
    void calculateAll(GetValueEnv& env);
    // Appends the sorted handles to their groups; row i's sort values are at sortRows[i] (at i when
    // sortRows is shorter), its group values at i.
    void place(const FieldSet& fs, const PartIDList& pids, std::span<const lists::RListPtr> groupValues,
               std::span<const lists::RListPtr> sortValues, std::span<const std::uint32_t> sortRows, bool skipPlaced);
    // Returns the group of the values (made when new), or -1 when the participant is not placeable.
    std::int32_t getGroupIndex(const FieldSet& fs, std::span<const Variant> values, std::int32_t hint);
    void updateIndex(std::int32_t group, std::int32_t page, int first, int last);
    void reindexFrom(std::int32_t group, std::int32_t page);
    // One participant of an incremental update; returns whether the ranking changed.
    bool updateOne(const FieldSet& fs, PartID pid, GetValueEnv& env);
    void removePlaced(PartID pid, internal::rankIndexItem item, bool dropEmptyGroup);
    // Returns the sort values of a participant with its group values, with contest sort or without.
    const std::vector<fields::FieldPtr>& sortFieldsOf(const FieldSet& fs, std::span<const Variant> groupValues) const;
    // Returns the event's collator for the moves, made at the first move after a calculation.
    const eventmodel::collate::Collator* collator();
    bool followsPerParticipant(const PartIDList& pids);
    void toldAll();

    // Returns the neighbour handle of each row chosen by pick (given group and place).
    template <class Pick>
    PartIDList neighbours(const PartIDList& pids, GetValueEnv* env, Pick&& pick);
    lists::RListPtr getValueMultiPIDGaps(const PartIDList& pids, const fields::Field& field, GetValueEnv* env);
    Variant valueOf(PartID neighbour, const fields::Field& field, GetValueEnv* env);
    void registerDependencies();
    void unregisterDependencies();

    References references_;
    mutable std::shared_mutex dataMux_;  // guards data_
    std::shared_ptr<const eventmodel::Ranking> data_;
    std::atomic<bool> isAutoRank_;
    std::atomic<bool> destroyed_{false};
    std::atomic<std::int64_t> lastUse_;  // steady-clock ticks
    std::int64_t entityID_ = -1;
    bool registered_ = false;

    std::mutex fieldsSetMux_;  // guards fieldSet_
    FieldSetPtr fieldSet_;
    std::atomic<int> realTimeCalc_{0};  // 0 unknown, 1 per participant, -1 reads other participants

    fields::CalcMux calcMux_;
    // The structure, changed only under calcMux_'s write lock.
    internal::rankIndex index_;
    std::vector<internal::rankingGroup> groups_;
    std::map<std::int64_t, std::vector<fields::FieldPtr>> contestSortFields_;
    std::map<std::int64_t, std::vector<bool>> contestSortDesc_;
    std::optional<eventmodel::collate::Collator> collator_;
    FieldSetPtr builtWith_;  // the field set of the structure
    std::vector<Variant> groupBuf_, sortBuf_;
    // Ranks by handle for long lists, made by the first such reader after a change (under the read lock
    // and rankCacheMux_); dropped by every change, which holds the write lock.
    std::mutex rankCacheMux_;
    std::atomic<bool> rankCacheValid_{false};
    std::vector<std::int64_t> rankCache_;
    // Returns the cached ranks, made first when needed; called by readers only.
    const std::vector<std::int64_t>& rankCache();
};

}  // namespace qelserver::events::engine::rankings::calculator
