// calc: the guard of a lazily calculated value (CalcMux) and the per-event table of calculations that
// wait for each other (DeadlockMap).
//
// A calculator (a result, ranking, team score, the split table) owns one CalcMux per value. The first
// reader calculates the whole value while others wait by polling; readers never see a half-written
// value; a calculation that asks for its own value (the guard is on the context chain) is answered at
// once with circular = true, and so is a reader whose wait would close a cycle of calculations waiting
// for each other. Waits poll (5 ms in TryCalc, 1 ms in GetCalculated) rather than block, so a waiting
// task can notice such a cycle.
//
//   auto dlm = NewDeadlockMap();                       // one per open event
//   CalcMux guard(*dlm);                               // one per calculated value
//   CalcEnv env(callerEnv);                            // the caller's context, may be null
//   guard.TryCalc(env, [&] { calculateAll(env.Get()); },
//                 [&](bool circular) { out = circular ? computeDirectly(pids, env.Get()) : read(pids); });
//   guard.TryUpdate(env, [&](GetValueEnv& e) { recompute(changedPIDs, &e); });   // only when calculated
//   guard.Recalc();                                    // the next TryCalc calculates again
//
// Lock order: a guard's lock, then the deadlock table's lock; never the other way round.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "qelserver/pkg/events/memdb/gen/env.h"

namespace qelserver::events::engine::fields {

using memdb::gen::ChainEntry;
using memdb::gen::ChainKind;
using memdb::gen::GetValueEnv;

// Per event: for each guard whose calculation runs, the guards that calculation (or an evaluation
// nested in it) waits for. Every operation holds the table's lock for its whole run.
class DeadlockMap {
public:
    DeadlockMap() = default;
    DeadlockMap(const DeadlockMap&) = delete;
    DeadlockMap& operator=(const DeadlockMap&) = delete;

    // With calculating set, gives the guard a new, empty waiting set (replacing an old one); else
    // removes its entry.
    void SetCalculating(std::int64_t guardID, bool calculating);
    // Records that every running calculation on the chain waits for the guard; returns whether every
    // running calculation now waits for one that itself waits (a possible deadlock).
    bool AddWaitAndCheck(std::span<const ChainEntry> chain, std::int64_t guardID);
    // Takes the guard out of the waiting sets of the running calculations on the chain.
    void RemoveWait(std::span<const ChainEntry> chain, std::int64_t guardID);

private:
    std::mutex mux_;
    std::unordered_map<std::int64_t, std::unordered_set<std::int64_t>> calculatingMuxesToWaitingFor_;
};

// Returns an empty deadlock table.
std::unique_ptr<DeadlockMap> NewDeadlockMap();

// The caller's evaluation context for TryCalc and TryUpdate: the one it has, or none, in which case
// the guard makes one when it needs it and keeps it here, so the caller sees the context used.
class CalcEnv {
public:
    explicit CalcEnv(GetValueEnv* env = nullptr) noexcept : env_(env) {}
    CalcEnv(const CalcEnv&) = delete;
    CalcEnv& operator=(const CalcEnv&) = delete;

    // Returns the context; null while none was given or needed.
    GetValueEnv* Get() const noexcept { return env_; }
    // Returns the context, made first when there is none.
    GetValueEnv& Ensure();

private:
    GetValueEnv* env_;
    std::unique_ptr<GetValueEnv> made_;
};

// The guard of one lazily calculated value: 0 not calculated, -1 being calculated or updated, 1
// calculated. Guard IDs are unique in the process, first 1, never reused.
class CalcMux {
public:
    // A guard in state 0 with the next process-wide ID; the table must outlive it.
    explicit CalcMux(DeadlockMap& dlm);
    CalcMux(const CalcMux&) = delete;
    CalcMux& operator=(const CalcMux&) = delete;

    // Calls read exactly once: with false when the value is calculated (calculating it first through
    // calc when needed, or waiting while another task does); with true, without any lock, when the
    // caller runs inside this very calculation or its wait would close a cycle of waiting calculations.
    // A crash of calc leaves the guard calculated (or not calculated after a Recalc) and unlocked, and
    // travels on without calling read.
    template <class Calc, class Read>
    void TryCalc(CalcEnv& env, Calc&& calc, Read&& read);
    // Calls update with the context, under the write lock, only when the value is calculated; else
    // does nothing (the next calculation includes the change).
    template <class Update>
    void TryUpdate(CalcEnv& env, Update&& update);
    // Returns whether the value is calculated, waiting (1 ms steps) while a calculation or update runs.
    bool GetCalculated() const;
    // Sets the state to not calculated, so that the next TryCalc calculates again (also when a
    // calculation or update is running now).
    void Recalc() noexcept { calcStatus_.store(kNotCalculated, std::memory_order_release); }
    // Returns the guard's ID.
    std::int64_t ID() const noexcept { return id_; }

private:
    static constexpr std::int32_t kNotCalculated = 0;
    static constexpr std::int32_t kRunning = -1;
    static constexpr std::int32_t kCalculated = 1;

    // What TryCalc does after a look found the value not readable.
    enum class Step : std::uint8_t { kLookAgain, kCircular, kCalculate };

    bool isCalculated() const noexcept { return calcStatus_.load(std::memory_order_acquire) == kCalculated; }
    // Returns the next step; makes the context when there is none, and before kLookAgain it may have
    // recorded a wait (setting waited) and slept 5 ms.
    Step next(CalcEnv& env, bool& waited);
    // Returns whether the guard was added to the chain; takes the write lock and opens the table entry.
    bool beginCalc(GetValueEnv& env);
    // Marks the value calculated (unless a Recalc came meanwhile), closes the table entry, unlocks and
    // takes the guard off the chain when beginCalc put it there.
    void endCalc(GetValueEnv& env, bool added) noexcept;
    void removeWait(const CalcEnv& env) noexcept;

    std::atomic<std::int32_t> calcStatus_{kNotCalculated};
    const std::int64_t id_;
    std::shared_mutex noReadWhileUpdateMux_;
    DeadlockMap& dlm_;
};

// Returns a new guard of the table (CalcMux's constructor, for callers that keep guards by pointer).
std::unique_ptr<CalcMux> NewCalcMux(DeadlockMap& dlm);

template <class Calc, class Read>
void CalcMux::TryCalc(CalcEnv& env, Calc&& calc, Read&& read) {
    bool waited = false;
    for (;;) {
        if (isCalculated()) {
            std::shared_lock lock(noReadWhileUpdateMux_);
            if (isCalculated()) {
                if (waited) removeWait(env);
                read(false);
                return;
            }
        }
        switch (next(env, waited)) {
            case Step::kLookAgain:
                break;
            case Step::kCircular:
                if (waited) removeWait(env);
                read(true);
                return;
            case Step::kCalculate: {
                // No longer waiting; also when calc crashes, no table entry may claim otherwise.
                if (waited) removeWait(env);
                GetValueEnv& e = *env.Get();
                struct End {
                    CalcMux& mux;
                    GetValueEnv& env;
                    bool added;
                    ~End() { mux.endCalc(env, added); }
                } end{*this, e, beginCalc(e)};
                calc();
                break;  // read the fresh value, or calculate again after a Recalc
            }
        }
    }
}

template <class Update>
void CalcMux::TryUpdate(CalcEnv& env, Update&& update) {
    std::unique_lock lock(noReadWhileUpdateMux_);
    std::int32_t expected = kCalculated;
    if (!calcStatus_.compare_exchange_strong(expected, kRunning, std::memory_order_acq_rel)) return;
    GetValueEnv& e = env.Ensure();
    const bool added = e.ContextChainAdd(ChainKind::kGuard, id_);
    struct End {
        CalcMux& mux;
        GetValueEnv& env;
        bool added;
        ~End() {
            if (added) env.ContextChainRemove(ChainKind::kGuard, mux.id_);
            // A Recalc during the update stays: the value must be calculated afresh.
            std::int32_t running = kRunning;
            mux.calcStatus_.compare_exchange_strong(running, kCalculated, std::memory_order_acq_rel);
        }
    } end{*this, e, added};
    update(e);
}

}  // namespace qelserver::events::engine::fields
