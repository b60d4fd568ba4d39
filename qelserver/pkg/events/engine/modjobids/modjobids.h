// modjobids: the two change counters of an open event. The general counter ("ModJobID") rises with
// every write job; the settings counter ("ModJobIDAllSettings") takes the general value when a job
// changed configuration. Clients compare them with their cached copies.
//
// The counters are event-wide integer settings. They are written straight to the settings store (no
// SettingChanged, no entity marked), at the first raise after loading and then at most every 10 s;
// the engine's close saves them a last time. A loaded or set general counter above 2,000,000,000
// starts both again at 1; a raise never wraps.
//
//   auto mids = NewModJobIDs(eventLog, graph.Listeners(), settingsStore);
//   std::int64_t counter = mids->IncModJobID(jobChangedConfig);   // end of every write job
//   mids->GetMIDSettings();                                        // readers, without a lock
//   mids->SaveModJobIDs();                                         // on close
//
// Raising, setting and saving run on the event's serialised write path only; the getters may be
// called from any task at any time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "qelserver/pkg/events/engine/dependencies/listeners.h"
#include "qelserver/pkg/events/memdb/gen/env.h"
#include "qelserver/pkg/events/memdb/gen/locked/clock.h"
#include "qelserver/pkg/events/memdb/settings/settings.h"

namespace qelserver::events::engine::modjobids {

class ModJobIDs {
public:
    // A loaded or set general counter above this starts both counters again at 1.
    static constexpr std::int64_t kWrapAbove = 2'000'000'000;
    // A raise saves when more time than this has passed since the last save.
    static constexpr std::chrono::seconds kSaveInterval{10};

    // Loads the counters from the store (see NewModJobIDs); the augmenter, the listeners, the store and
    // the clock must outlive the counters.
    ModJobIDs(const memdb::gen::LogAugmentor& logAugmentor, dependencies::Listeners& listeners,
              memdb::settings::Settings& settings, const memdb::gen::locked::Clock& clock);
    ModJobIDs(const ModJobIDs&) = delete;
    ModJobIDs& operator=(const ModJobIDs&) = delete;

    // Raises the general counter by one (the settings counter takes it when configChanged), saves when
    // due, fires NewModJobID; returns the new general counter. A failing listener is logged only.
    std::int64_t IncModJobID(bool configChanged);
    // Replaces both counters as loading does (settings 0 or below: the general value; general above
    // kWrapAbove: both 1) and makes the general one the initial counter; saves nothing, fires nothing.
    void SetModJobIDs(std::int64_t general, std::int64_t settings);
    // Writes both counters to the store now; a failure is logged, never returned.
    void SaveModJobIDs();

    // Return the general counter, the settings counter and the general counter as last loaded or set.
    std::int64_t GetMIDGeneral() const noexcept { return midGeneral_.load(std::memory_order_acquire); }
    std::int64_t GetMIDSettings() const noexcept { return midSettings_.load(std::memory_order_acquire); }
    std::int64_t GetMIDInitial() const noexcept { return midInitial_.load(std::memory_order_acquire); }

private:
    void saveOne(const char* name, std::int64_t value, const char* failure);

    std::atomic<std::int64_t> midGeneral_{0};
    std::atomic<std::int64_t> midSettings_{0};
    std::atomic<std::int64_t> midInitial_{0};
    std::optional<std::chrono::system_clock::time_point> midLastSave_;  // unset after loading
    const memdb::gen::LogAugmentor& logAugmentor_;
    dependencies::Listeners& listeners_;
    memdb::settings::Settings& settings_;
    const memdb::gen::locked::Clock& clock_;
};

// Returns the counters of the event, read from the settings "ModJobID" and "ModJobIDAllSettings"
// (missing or unreadable: 0; settings counter below 1: the general one; general above kWrapAbove: both
// 1). The first raise afterwards saves at once.
std::unique_ptr<ModJobIDs> NewModJobIDs(const memdb::gen::LogAugmentor& logAugmentor,
                                        dependencies::Listeners& listeners, memdb::settings::Settings& settings,
                                        const memdb::gen::locked::Clock& clock = memdb::gen::locked::CoarseClock());

}  // namespace qelserver::events::engine::modjobids
