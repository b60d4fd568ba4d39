// entryfees: what each participant of an open event owes. EntryFees wraps the entry-fee table as the
// entity "EntryFees" of the dependency graph and keeps one rule calculator per rule, in rule order (own
// contests first, then any contest, then processing fees (contest -1); by |contest|, OrderPos, ID).
//
// A participant's fee: every applying rule in order (a multiplying rule takes round(sum x Fee) of the
// rules before it, taxes included), grossed up by a positive Tax; the voucher (fixed, percentage,
// earliest or previous period price, over the rules of its categories, capped by their net sum) is
// taken off with its own tax; a negative total becomes 0; a positive one gets the processing fees,
// each on that total. Money is rounded to 2 places only where a multiplying rule or a percentage
// voucher says so.
//
// Calculations read an immutable snapshot of the calculators, so a rule field that reads a fee (the
// guard then answers zeros) never waits for or re-enters a lock. Changes swap in a snapshot rebuilt
// from the table, on success and failure alike, so memory always follows what the table holds, and
// tell the graph of what they changed before returning an error. Fee matrices are cached per filter
// text (at most kMatrixCacheLimit) while the change counter, the rules, the vouchers and the
// participants stay the same.
//
//   EntryFees fees(registry, mdb.EntryFees(), graph, vouchers, modJobIDs, deadlockMap);
//   auto due = fees.CalculateFees(pids, false, env);       // Total, VoucherAmount, VoucherTax, VoucherRate
//   auto lines = fees.EntryFeeDetailed(pid, env);          // fee, "#TAX#0.19", "#VOUCHER#CODE" lines
//   Variant cell = fees.EntryFeeMatrixValue("[Contest]=1", 0, FromInt(4), env);   // summed total
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "eventmodel/contest.h"
#include "eventmodel/variant/lists/lists.h"
#include "qelserver/pkg/events/engine/dependencies/dependencies.h"
#include "qelserver/pkg/events/engine/entryfees/calculator/calculator.h"
#include "qelserver/pkg/events/engine/fields/calc.h"
#include "qelserver/pkg/events/engine/fields/fields.h"
#include "qelserver/pkg/events/engine/modjobids/modjobids.h"
#include "qelserver/pkg/events/engine/tableaccess/tableaccess.h"
#include "qelserver/pkg/events/engine/vouchers/vouchers.h"
#include "qelserver/pkg/events/memdb/entryfees/entryfees.h"

namespace qelserver::events::engine::entryfees {

using dependencies::Dependencies;
using dependencies::Dependency;
using eventmodel::EntryFeeItem;
using eventmodel::decimal::Decimal;
using eventmodel::variant::Variant;
using eventmodel::variant::lists::BoolListPtr;
using eventmodel::variant::lists::DecimalListPtr;
using lib::log::errors::Result;
using memdb::entryfees::Ref;
using memdb::gen::GetValueEnv;
using memdb::gen::PartID;
using memdb::gen::PartIDList;
using Store = memdb::entryfees::EntryFees;

// One line of a fee matrix: summed quantity and net amount of one rule at one unit price (or of one
// voucher amount at one rate); line 0 sums all lines.
struct EntryFeeMatrixEntry {
    Decimal Qty{};
    std::string Name{};
    Decimal UnitPrice{};
    Decimal TotalPrice{};
    Decimal Tax{};
    std::int64_t EFID = 0;  // the rule's ID; 0 in the totals line and in voucher lines
};
using EntryFeeMatrix = std::vector<EntryFeeMatrixEntry>;

// The four results of CalculateFees, one entry per handle.
struct Fees {
    DecimalListPtr Total;          // what the participant owes
    DecimalListPtr VoucherAmount;  // taken off by the voucher, net of its tax
    DecimalListPtr VoucherTax;     // the voucher's tax taken off too
    DecimalListPtr VoucherRate;    // the voucher's Tax as stored; 0 without voucher
};

class EntryFees final : public dependencies::dependency::SourceEntity,
                        public dependencies::ListenerContestIDChanged,
                        public dependencies::ListenerContestDeleted,
                        public dependencies::ListenerParticipantAdded,
                        public dependencies::ListenerParticipantUpdated,
                        public dependencies::ListenerParticipantDeleted,
                        public tableaccess::TableAccess<Store> {
public:
    // Filter texts whose matrices the cache keeps at most.
    static constexpr std::size_t kMatrixCacheLimit = 1000;

    // Wraps the table, registers "EntryFees" and the contest and participant listeners. The rules are
    // read at the first use, when the registry's participant family can give "Contest", "Created",
    // "DateOfBirth" and "Voucher". Everything given must outlive the engine.
    EntryFees(fields::Fields& registry, Store& store, Dependencies& graph, vouchers::Vouchers& vouchers,
              const modjobids::ModJobIDs& modJobIDs, fields::DeadlockMap& deadlockMap);
    // Takes the listeners and the entity out of the graph.
    ~EntryFees() override;
    EntryFees(const EntryFees&) = delete;
    EntryFees& operator=(const EntryFees&) = delete;

    // ---- calculations (any task; a null env gets a fresh context) ----

    // Returns the four results for the handles; basic keeps only rules without filter and
    // multiplication field. Inside the same calculation (a rule field reading the fee) all zeros.
    Fees CalculateFees(const PartIDList& pids, bool basic, GetValueEnv* env);
    // Returns the participant's itemised fee: fee lines, "#TAX#<rate>" lines, "#VOUCHER#<code>" (always
    // when there is a voucher) and processing-fee lines (ContestID -1); empty inside the same
    // calculation. Returns the voucher lookup's error.
    Result<std::vector<EntryFeeItem>> EntryFeeDetailed(PartID pid, GetValueEnv* env);
    // Returns EntryFeeDetailed of each handle in turn, the participants' values read once for all of
    // them; the first voucher lookup error ends it.
    Result<std::vector<std::vector<EntryFeeItem>>> EntryFeeDetailedMulti(const PartIDList& pids, GetValueEnv* env);
    // Calls each(i, lines) for the handles in turn with the lines EntryFeeDetailed gives pids[i], valid
    // during the call only, so a caller that keeps only what it needs copies nothing more. Returns the
    // first voucher lookup error or error of each; none follows it.
    using DetailedVisitor = std::function<Result<void>(std::size_t, std::span<const EntryFeeItem>)>;
    Result<void> VisitEntryFeeDetailed(const PartIDList& pids, GetValueEnv* env, const DetailedVisitor& each);
    // Returns, per handle, whether the rule ruleIDs[i] applies to it (false for an unknown rule).
    BoolListPtr HasEntryFee(const PartIDList& pids, std::span<const std::int64_t> ruleIDs, GetValueEnv* env);
    // Returns the fee matrix of the participants: line 0 the totals, then one line per rule and unit
    // price and per voucher amount and rate, in the order first needed.
    EntryFeeMatrix GetEntryFeeMatrix(const PartIDList& pids, GetValueEnv* env);
    // Returns one cell of the matrix of every participant that passes the filter (an empty text: all):
    // row -1 the rounded tax sum of the lines whose rate is column (0: all rates); rows 0.. the line's
    // column 1 Qty, 2 Name, 3 UnitPrice, 4 TotalPrice, 5 Tax, 6 EFID; anything else the empty value.
    Variant EntryFeeMatrixValue(std::string_view filter, std::int64_t row, Decimal column, GetValueEnv* env);

    // ---- changes (write jobs) ----

    // Saves the rules in order; returns their IDs. The first failure ("could not save entry fee: …")
    // stops and is returned without IDs, after the rules saved before it were taken in and signalled.
    Result<std::vector<std::int64_t>> InsertChange(const std::vector<eventmodel::EntryFee>& records);
    // Deletes the rule: "entry fee <id> not found" with -404 when unknown, -400 when it went meanwhile;
    // a failing file delete changes nothing.
    Result<void> Delete(std::int64_t id);
    // Listeners: the rules of the contest move to the new ID / are deleted by the table; the
    // calculators follow what the table then holds, also when it returns an error.
    Result<void> OnContestIDChanged(std::int64_t oldID, std::int64_t newID) override;
    Result<void> OnContestDeleted(std::int64_t contestID) override;
    // Listeners: a participant change makes the cached matrices stale.
    Result<void> OnParticipantAdded(PartID pid) override;
    Result<void> OnParticipantUpdated(PartID pid) override;
    Result<void> OnParticipantDeleted(const PartIDList& pids) override;

    // ---- reads passed through and the graph ----

    // Return the stored rules in rule order / the rule with that ID ("entry fee <id> not found", -404).
    Result<std::vector<Ref<eventmodel::EntryFee>>> Get() { return store_.Get(); }
    Result<Ref<eventmodel::EntryFee>> GetByID(std::int64_t id) { return store_.GetByID(id); }
    // Adds what fee values read: the entry fees and vouchers, every rule's filter and multiplication
    // field and the participant fields "Contest", "Created", "DateOfBirth" and "Voucher"; nothing when
    // dep holds the entry fees already.
    void AddDependency(Dependency& dep);
    // Returns the ID the entry fees are registered under.
    std::int64_t EntityID() const noexcept { return entityID_; }

private:
    using Calculators = std::vector<calculator::EntryFee>;
    using Snapshot = std::shared_ptr<const Calculators>;
    struct Person;
    struct VoucherValues;
    struct Columns;
    // The state a cached matrix was built for.
    using CacheKey = std::tuple<std::int64_t, std::uint64_t, std::uint64_t>;

    void ensureLoaded();
    // Swaps in calculators for exactly the rules the table holds, reusing those of unchanged rules;
    // returns whether a rule with a filter or multiplication field came or went.
    bool reconcile();
    Snapshot snapshot() const;
    // Raises the version the cached matrices depend on.
    void dataChanged() noexcept { dataVersion_.fetch_add(1, std::memory_order_acq_rel); }
    CacheKey cacheKey() const noexcept;
    Columns readColumns(const PartIDList& pids, GetValueEnv* env, bool withVouchers);

    // Returns {total, voucher values} of one participant, appending the itemised lines when asked.
    std::pair<Decimal, VoucherValues> feeOf(const Calculators& calcs, const Person& p, bool basic, GetValueEnv* env,
                                            std::vector<EntryFeeItem>* lines) const;
    VoucherValues voucherValues(const Calculators& calcs, const Person& p, Decimal base, GetValueEnv* env) const;

    fields::Fields& fields_;
    Dependencies& dependencies_;
    vouchers::Vouchers& vouchers_;
    const modjobids::ModJobIDs& modJobIDs_;
    fields::FieldPtr fieldContest_, fieldCreated_, fieldDateOfBirth_, fieldVoucher_;
    std::mutex reconcileMux_;                   // one rebuild at a time
    mutable std::shared_mutex calculatorsMux_;  // guards the pointer only, never held while evaluating
    Snapshot calculators_;
    std::int64_t entityID_;
    std::once_flag isLoaded_;
    fields::CalcMux calcMuxEntryFee_;
    fields::CalcMux calcMuxBasicFee_;
    std::atomic<std::uint64_t> dataVersion_{0};

    struct MatrixCache {
        std::mutex mux;
        CacheKey key{-1, 0, 0};
        std::unordered_map<std::string, std::shared_ptr<const EntryFeeMatrix>> values;
    } entryFeeMatrixCache_;
};

// Returns whether a voucher of the category reduces a rule of the rule category: an empty voucher
// category reduces every rule; else equal texts or one of its ","-parts (untrimmed), case folded.
bool CategoryMatch(std::string_view voucherCategory, std::string_view ruleCategory);

}  // namespace qelserver::events::engine::entryfees
