#include "qelserver/pkg/events/engine/fields/calc.h"

#include <chrono>
#include <thread>

#include "lib/log/log.h"

namespace qelserver::events::engine::fields {

namespace {

std::atomic<std::int64_t> maxID{0};

constexpr auto kWaitStep = std::chrono::milliseconds(5);
constexpr auto kCalculatedWaitStep = std::chrono::milliseconds(1);

}  // namespace

void DeadlockMap::SetCalculating(std::int64_t guardID, bool calculating) {
    std::lock_guard lock(mux_);
    if (calculating) {
        calculatingMuxesToWaitingFor_[guardID].clear();
    } else {
        calculatingMuxesToWaitingFor_.erase(guardID);
    }
}

bool DeadlockMap::AddWaitAndCheck(std::span<const ChainEntry> chain, std::int64_t guardID) {
    std::lock_guard lock(mux_);
    auto& table = calculatingMuxesToWaitingFor_;
    for (const ChainEntry& c : chain) {
        if (c.kind != ChainKind::kGuard) continue;
        if (auto it = table.find(c.id); it != table.end()) it->second.insert(guardID);
    }
    if (table.empty()) return false;
    for (const auto& [calculating, waitsFor] : table) {
        bool blocked = false;
        for (std::int64_t w : waitsFor) {
            auto it = table.find(w);
            if (it != table.end() && !it->second.empty()) {
                blocked = true;
                break;
            }
        }
        // This calculation waits for nothing that waits itself: it can finish.
        if (!blocked) return false;
    }
    return true;
}

void DeadlockMap::RemoveWait(std::span<const ChainEntry> chain, std::int64_t guardID) {
    std::lock_guard lock(mux_);
    for (const ChainEntry& c : chain) {
        if (c.kind != ChainKind::kGuard) continue;
        if (auto it = calculatingMuxesToWaitingFor_.find(c.id); it != calculatingMuxesToWaitingFor_.end()) {
            it->second.erase(guardID);
        }
    }
}

std::unique_ptr<DeadlockMap> NewDeadlockMap() { return std::make_unique<DeadlockMap>(); }

GetValueEnv& CalcEnv::Ensure() {
    if (!env_) {
        made_ = memdb::gen::NewGetValueEnv();
        env_ = made_.get();
    }
    return *env_;
}

CalcMux::CalcMux(DeadlockMap& dlm) : id_(maxID.fetch_add(1, std::memory_order_relaxed) + 1), dlm_(dlm) {}

std::unique_ptr<CalcMux> NewCalcMux(DeadlockMap& dlm) { return std::make_unique<CalcMux>(dlm); }

CalcMux::Step CalcMux::next(CalcEnv& env, bool& waited) {
    if (!env.Get()) {
        env.Ensure();
    } else if (env.Get()->ContextChainHas(ChainKind::kGuard, id_)) {
        return Step::kCircular;  // inside this very calculation: it must not wait for itself
    }
    std::int32_t expected = kNotCalculated;
    if (calcStatus_.compare_exchange_strong(expected, kRunning, std::memory_order_acq_rel)) return Step::kCalculate;
    if (expected == kCalculated) return Step::kLookAgain;  // finished since the first look
    waited = true;
    if (dlm_.AddWaitAndCheck(env.Get()->ContextChainGet(), id_)) {
        lib::log::Warn().Msg("possible deadlock detected");
        return Step::kCircular;
    }
    std::this_thread::sleep_for(kWaitStep);
    return Step::kLookAgain;
}

bool CalcMux::beginCalc(GetValueEnv& env) {
    const bool added = env.ContextChainAdd(ChainKind::kGuard, id_);
    noReadWhileUpdateMux_.lock();
    try {
        dlm_.SetCalculating(id_, true);
    } catch (...) {  // out of memory: leave the guard as it was, not stuck at running
        noReadWhileUpdateMux_.unlock();
        if (added) env.ContextChainRemove(ChainKind::kGuard, id_);
        calcStatus_.store(kNotCalculated, std::memory_order_release);
        throw;
    }
    return added;
}

void CalcMux::endCalc(GetValueEnv& env, bool added) noexcept {
    // A Recalc meanwhile left 0: the loop then calculates again at once.
    std::int32_t running = kRunning;
    calcStatus_.compare_exchange_strong(running, kCalculated, std::memory_order_acq_rel);
    dlm_.SetCalculating(id_, false);
    noReadWhileUpdateMux_.unlock();
    if (added) env.ContextChainRemove(ChainKind::kGuard, id_);
}

void CalcMux::removeWait(const CalcEnv& env) noexcept {
    if (env.Get()) dlm_.RemoveWait(env.Get()->ContextChainGet(), id_);
}

bool CalcMux::GetCalculated() const {
    for (;;) {
        const std::int32_t s = calcStatus_.load(std::memory_order_acquire);
        if (s == kCalculated) return true;
        if (s == kNotCalculated) return false;
        std::this_thread::sleep_for(kCalculatedWaitStep);
    }
}

}  // namespace qelserver::events::engine::fields
