#include "qelserver/pkg/events/engine/dependencies/dependencies.h"

#include <algorithm>
#include <shared_mutex>
#include <utility>

#include "lib/log/log.h"

namespace qelserver::events::engine::dependencies {

namespace {

constexpr int kMaxCycles = 20;
constexpr std::int64_t kMaxVisits = 1'000'000;
constexpr std::size_t kMaxDrawnInfluentials = 100;
constexpr std::string_view kCRLF = "\r\n";

// Returns how many prefix characters an item may be drawn at, by the number drawn before it.
std::size_t depthLimit(std::int64_t drawn) {
    if (drawn > 5000) return 0;
    if (drawn > 4000) return 3;
    if (drawn > 3000) return 6;
    if (drawn > 2000) return 9;
    if (drawn > 1000) return 12;
    if (drawn > 500) return 15;
    if (drawn > 300) return 18;
    return 21;
}

}  // namespace

Dependencies::Dependencies(fields::Fields& fields, const memdb::gen::LogAugmentor& logAugmentor)
    : fields_(fields), logAugmentor_(logAugmentor) {}

Dependencies::Item* Dependencies::item(std::int64_t id) noexcept {
    if (id < 0 || static_cast<std::size_t>(id) >= entities_.size()) return nullptr;
    auto& slot = entities_[static_cast<std::size_t>(id)];
    return slot ? &*slot : nullptr;
}

std::int64_t Dependencies::RegisterEntity(std::string name, std::string label, DependencyEntity& entity) {
    std::unique_lock write(localMux_);
    std::size_t at = entities_.size();
    if (entityIDGaps_ > 0) {
        for (std::size_t i = 0; i < entities_.size(); ++i) {
            if (!entities_[i]) {
                at = i;
                --entityIDGaps_;
                break;
            }
        }
    }
    if (at == entities_.size()) entities_.emplace_back();
    const auto id = static_cast<std::int64_t>(at);
    entities_[at].emplace(Item{&entity, id, std::move(name), std::move(label), {}, {}, {}, false, false, false});
    if (dependenciesAnalyzed_.load(std::memory_order_acquire) == 1) {
        entities_[at]->dependenciesNeedUpdate = true;
        dependenciesNeedUpdate_.store(true, std::memory_order_release);
    }
    return id;
}

void Dependencies::UnregisterEntity(std::int64_t id) {
    std::unique_lock write(localMux_);
    Item* it = item(id);
    if (!it) return;
    lib::log::Info().Msg("Entity " + it->name + " unregistered from Dependencies, ID " + std::to_string(id),
                         logAugmentor_);
    if (it->pending) {
        it->pending = false;
        --toUpdateCounter_;
    }
    if (!it->dependents.empty()) {
        dependenciesAnalyzed_.store(0, std::memory_order_release);
    } else {
        removeMeAsDependent(*it);
    }
    entities_[static_cast<std::size_t>(id)].reset();
    ++entityIDGaps_;
}

void Dependencies::removeMeAsDependent(const Item& it) {
    if (dependenciesAnalyzed_.load(std::memory_order_acquire) != 1) return;
    for (const auto infl : it.influentials) {
        if (Item* other = item(infl)) std::erase(other->dependents, it.id);
    }
}

std::vector<std::int64_t> Dependencies::validInfluentials(const Item& it, const std::optional<Dependency>& dep,
                                                          std::string_view where, bool dump) {
    std::vector<std::int64_t> ids;
    if (!dep) return ids;
    ids = dep->GetEntityIDs();
    for (std::size_t i = ids.size(); i-- > 0;) {
        const auto id = ids[i];
        if (id == it.id) {
            ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        if (item(id)) continue;
        lib::log::Info().Msg("Debug: Unexpected invalid entity ID " + std::to_string(id) + std::string(where),
                             logAugmentor_);
        if (dump) {
            std::string list = "Debug: entities:";
            for (const auto& slot : entities_) {
                if (slot) list += " " + std::to_string(slot->id) + " " + slot->name + ",";
            }
            if (list.back() == ',') list.pop_back();
            lib::log::Info().Msg(list, logAugmentor_);
        }
        ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return ids;
}

void Dependencies::analyzeDependencies(bool notify) {
    if (dependenciesAnalyzed_.load(std::memory_order_acquire) == 1) return;
    std::lock_guard analyzing(analyzeMux_);
    isAnalyzing_.store(1, std::memory_order_release);
    struct Done {
        std::atomic<std::int32_t>& flag;
        ~Done() { flag.store(0, std::memory_order_release); }
    } done{isAnalyzing_};

    {
        std::unique_lock write(localMux_);
        circularReferencesChecked_ = false;
        // Cleared before reading, so a configuration change reported meanwhile is read again later.
        dependenciesNeedUpdate_.store(false, std::memory_order_release);
        for (auto& slot : entities_) {
            if (slot) slot->dependenciesNeedUpdate = false;
        }
    }
    lib::log::Info().Msg("Analyzing dependencies...", logAugmentor_);

    // Inputs are read without the lock (an entity may register others meanwhile, which are read in a
    // further round) and swapped in together below.
    struct Read {
        std::int64_t id;
        DependencyEntity* entity;
        std::optional<Dependency> dep;
    };
    std::vector<Read> reads;
    std::vector<DependencyEntity*> readEntity;  // by ID: whose inputs have been read
    for (;;) {
        std::vector<std::pair<std::int64_t, DependencyEntity*>> todo;
        {
            std::shared_lock read(localMux_);
            readEntity.resize(entities_.size(), nullptr);
            for (std::size_t i = 0; i < entities_.size(); ++i) {
                if (entities_[i] && readEntity[i] != entities_[i]->entity) {
                    todo.emplace_back(static_cast<std::int64_t>(i), entities_[i]->entity);
                    readEntity[i] = entities_[i]->entity;
                }
            }
        }
        if (todo.empty()) break;
        for (auto [id, entity] : todo) reads.push_back(Read{id, entity, entity->GetDependency()});
    }
    std::stable_sort(reads.begin(), reads.end(), [](const Read& a, const Read& b) { return a.id < b.id; });

    lib::log::Info().Msg("Filling dependents...", logAugmentor_);
    {
        std::unique_lock write(localMux_);
        std::vector<std::int64_t> changed;
        for (std::size_t r = 0; r < reads.size(); ++r) {
            // A slot read twice (freed and taken again meanwhile) counts with its last read.
            if (r + 1 < reads.size() && reads[r + 1].id == reads[r].id) continue;
            Item* it = item(reads[r].id);
            if (!it || it->entity != reads[r].entity) continue;
            std::vector<std::int64_t> fresh = validInfluentials(*it, reads[r].dep, "", true);
            if (notify && fresh != it->influentials) changed.push_back(it->id);
            it->influentials = std::move(fresh);
        }
        for (auto& slot : entities_) {
            if (!slot) continue;
            slot->dependents.clear();
            const auto at = static_cast<std::size_t>(slot->id);
            if (at >= readEntity.size() || readEntity[at] != slot->entity) {
                // Registered after the last round: read at the next UpdateDependencies.
                slot->dependenciesNeedUpdate = true;
                dependenciesNeedUpdate_.store(true, std::memory_order_release);
            }
        }
        for (const auto& slot : entities_) {
            if (!slot) continue;
            for (const auto infl : slot->influentials) {
                if (Item* other = item(infl)) other->dependents.push_back(slot->id);
            }
        }
        for (const auto id : changed) entityNeedsUpdate(id, 0);
        dependenciesAnalyzed_.store(1, std::memory_order_release);
    }
    lib::log::Info().Msg("Dependencies analyzed.", logAugmentor_);
}

void Dependencies::updateMyDependencies(std::int64_t id) {
    DependencyEntity* entity = nullptr;
    {
        std::shared_lock read(localMux_);
        Item* it = item(id);
        if (!it) return;
        entity = it->entity;
    }
    std::optional<Dependency> dep = entity->GetDependency();
    std::unique_lock write(localMux_);
    Item* it = item(id);
    if (!it || it->entity != entity) return;
    it->dependenciesNeedUpdate = false;
    removeMeAsDependent(*it);
    it->influentials = validInfluentials(*it, dep, " (addMyDependencies)", false);
    for (const auto infl : it->influentials) {
        if (Item* other = item(infl)) other->dependents.push_back(id);
    }
}

void Dependencies::UpdateDependencies() {
    if (!dependenciesNeedUpdate_.load(std::memory_order_acquire)) return;
    std::vector<std::int64_t> ids;
    {
        std::unique_lock write(localMux_);
        if (!dependenciesNeedUpdate_.load(std::memory_order_acquire)) return;
        for (const auto& slot : entities_) {
            if (slot && slot->dependenciesNeedUpdate) ids.push_back(slot->id);
        }
        dependenciesNeedUpdate_.store(false, std::memory_order_release);
    }
    for (const auto id : ids) updateMyDependencies(id);
}

void Dependencies::prepare() {
    if (dependenciesAnalyzed_.load(std::memory_order_acquire) == 1) {
        UpdateDependencies();
    } else {
        analyzeDependencies(false);
    }
}

void Dependencies::UpdateMyDependencies(std::int64_t id) {
    std::vector<DependencyEntity*> readers;
    {
        std::shared_lock read(localMux_);
        Item* it = item(id);
        if (!it) return;
        for (const auto d : it->dependents) {
            if (Item* r = item(d)) readers.push_back(r->entity);
        }
    }
    for (auto* r : readers) r->InfluentialsChangedConfigNotification();
    if (dependenciesAnalyzed_.load(std::memory_order_acquire) != 1) return;
    std::unique_lock write(localMux_);
    if (Item* it = item(id)) {
        it->dependenciesNeedUpdate = true;
        dependenciesNeedUpdate_.store(true, std::memory_order_release);
        circularReferencesChecked_ = false;
    }
}

void Dependencies::UpdateEntityDependenciesUsingMe(std::int64_t id) {
    UpdateDependencies();
    std::vector<std::int64_t> readers;
    {
        std::shared_lock read(localMux_);
        Item* it = item(id);
        if (!it) return;
        readers = it->dependents;
    }
    for (const auto r : readers) UpdateMyDependencies(r);
}

void Dependencies::FieldMeaningsChanged() {
    dependenciesAnalyzed_.store(0, std::memory_order_release);
    fields_.ClearCache();
    analyzeDependencies(true);
}

void Dependencies::entityNeedsUpdate(std::int64_t id, PartID pid) {
    Item* it = item(id);
    if (!it || pid < 0) return;
    PartIDList& pending = it->toUpdatePID;
    if (!it->pending) {
        ++toUpdateCounter_;
        it->pending = true;
        pending.assign(1, pid);
        return;
    }
    if (pending.size() == 1 && pending[0] == 0) return;
    if (pid != 0 && pending.Contains(pid)) return;
    if (pid == 0 || pending.size() >= kMaxPendingPIDs) {
        pending.assign(1, 0);
        return;
    }
    pending.push_back(pid);
}

void Dependencies::EntityDataChanged(std::int64_t id, PartID pid) {
    if (pid < 0) return;
    prepare();
    // Exclusive: readers (Show, CircularReferences) may run beside the write path.
    std::unique_lock write(localMux_);
    const Item* it = item(id);
    if (!it) return;
    // Marking changes no edge, so the list can be walked in place.
    for (const auto r : it->dependents) entityNeedsUpdate(r, pid);
}

void Dependencies::EntityNeedsUpdate(std::int64_t id, PartID pid) {
    std::unique_lock write(localMux_);
    entityNeedsUpdate(id, pid);
}

void Dependencies::EntityCalculated(std::int64_t id) {
    std::unique_lock write(localMux_);
    Item* it = item(id);
    if (!it || !it->pending) return;
    it->pending = false;
    --toUpdateCounter_;
}

void Dependencies::Solve() {
    std::unique_lock write(localMux_);
    std::vector<int> rounds;
    PartIDList pids;  // swapped with the pending lists, so their buffers are reused
    bool ignoreInputs = false;
    while (toUpdateCounter_ >= 1) {
        const std::size_t n = entities_.size();
        if (rounds.size() < n) rounds.resize(n, 0);
        bool foundWork = false;
        bool processed = false;
        for (std::size_t i = 0; i < n && i < entities_.size(); ++i) {
            Item* it = entities_[i] ? &*entities_[i] : nullptr;
            if (!it || !it->pending) continue;
            if (!ignoreInputs) {
                const bool waits =
                    std::any_of(it->influentials.begin(), it->influentials.end(), [this](std::int64_t infl) {
                        const Item* other = item(infl);
                        return other && other->pending;
                    });
                if (waits) {
                    foundWork = true;
                    continue;
                }
            }
            foundWork = processed = true;
            pids.swap(it->toUpdatePID);
            it->pending = false;
            --toUpdateCounter_;
            if (++rounds[i] > kMaxUpdateRounds) {
                lib::log::Info().Msg("Warning, " + it->name + " had 5 update rounds, now ignored", logAugmentor_);
                continue;
            }
            DependencyEntity* entity = it->entity;
            // Updates may report changes and register entities: they run without the lock.
            write.unlock();
            entity->Update(pids);
            write.lock();
        }
        if (!processed) ignoreInputs = true;
        if (!foundWork) {
            toUpdateCounter_ = 0;
            break;
        }
    }
}

void Dependencies::followCircular(std::int64_t id, std::vector<std::int64_t>& path, int& cycles, std::int64_t& visits) {
    Item* it = item(id);
    if (!it || it->circRefChecked || cycles >= kMaxCycles) return;
    if (++visits > kMaxVisits) return;
    it->circRefChecked = true;
    for (std::size_t k = it->influentials.size(); k-- > 0;) {
        const auto infl = it->influentials[k];
        const Item* other = item(infl);
        if (!other) continue;
        if (auto pos = std::find(path.begin(), path.end(), infl); pos != path.end()) {
            ++cycles;
            if (!circularReferences_.empty()) circularReferences_ += kCRLF;
            circularReferences_ += other->name;
            for (auto p = path.end(); p != pos;) {
                --p;
                circularReferences_ += "->";
                circularReferences_ += item(*p)->name;
            }
            continue;
        }
        path.push_back(infl);
        followCircular(infl, path, cycles, visits);
        path.pop_back();
    }
}

std::string Dependencies::CircularReferences() {
    {
        std::unique_lock write(localMux_);
        if (circularReferencesChecked_) return circularReferences_;
    }
    prepare();
    std::unique_lock write(localMux_);
    circularReferences_.clear();
    for (auto& slot : entities_) {
        if (slot) slot->circRefChecked = false;
    }
    int cycles = 0;
    std::int64_t visits = 0;
    std::vector<std::int64_t> path;
    for (std::size_t i = 0; i < entities_.size(); ++i) {
        if (!entities_[i]) continue;
        path.assign(1, static_cast<std::int64_t>(i));
        followCircular(static_cast<std::int64_t>(i), path, cycles, visits);
    }
    // Marked valid only now, on the edges it was computed from: a reader meanwhile never gets half a report.
    circularReferencesChecked_ = true;
    return circularReferences_;
}

std::string Dependencies::draw(const Item& it, const std::string& prefix, std::int64_t& drawn) const {
    const std::size_t limit = depthLimit(drawn);
    ++drawn;
    if (prefix.size() > limit) return prefix + it.name + " [...]";
    std::string out = prefix + it.name;
    if (!it.label.empty()) out += ": " + it.label;
    const std::string base = prefix.empty() ? std::string() : prefix.substr(0, prefix.size() - 3);
    if (it.influentials.size() > kMaxDrawnInfluentials) {
        out += kCRLF;
        out += prefix.empty() ? "|__" : base + "   |__";
        out += "[" + std::to_string(it.influentials.size()) + " dependencies..]";
        return out;
    }
    const std::string child = prefix.empty() ? "|__" : base + "|  |__";
    for (const auto infl : it.influentials) {
        if (infl < 0 || static_cast<std::size_t>(infl) >= entities_.size()) continue;
        const auto& slot = entities_[static_cast<std::size_t>(infl)];
        if (!slot) continue;
        out += kCRLF;
        out += draw(*slot, child, drawn);
    }
    return out;
}

std::string Dependencies::Show() {
    prepare();
    std::shared_lock read(localMux_);
    std::string out;
    std::int64_t drawn = 0;
    for (const auto& slot : entities_) {
        if (!slot || slot->influentials.empty()) continue;
        out += draw(*slot, "", drawn);
        out += kCRLF;
        out += kCRLF;
    }
    return out;
}

}  // namespace qelserver::events::engine::dependencies
