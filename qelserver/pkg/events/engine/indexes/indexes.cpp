#include "qelserver/pkg/events/engine/indexes/indexes.h"

#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "lib/log/log.h"

namespace qelserver::events::engine::indexes {

namespace {
// The indexes the calling thread is building, innermost last.
thread_local std::vector<std::pair<const Indexes*, std::string>> buildingHere;
}  // namespace

Indexes::Indexes(const index::Settings* settings, memdb::gen::PartIDs& partIDs, index::Dependencies* graph,
                 const memdb::gen::LogAugmentor& logAugmentor, const index::Clock& clock)
    : settings_(settings), partIDs_(partIDs), dependencies_(graph), logAugmentor_(logAugmentor), clock_(clock) {}

Indexes::~Indexes() {
    std::unique_lock write(itemsMux_);
    for (auto& [key, idx] : items_) idx->Destroy();
}

std::shared_ptr<Index> Indexes::find(const std::string& key) const {
    std::shared_lock read(itemsMux_);
    auto it = items_.find(key);
    return it == items_.end() ? nullptr : it->second;
}

std::shared_ptr<Index> Indexes::GetExistingIndex(const fields::Field& field) const {
    return find(field.ToString(false, 0));
}

std::size_t Indexes::Size() const {
    std::shared_lock read(itemsMux_);
    return items_.size();
}

std::shared_ptr<Index> Indexes::GetIndex(const index::FieldPtr& field) {
    if (!field) return nullptr;
    std::string key = field->ToString(false, 0);
    if (auto hit = find(key)) return hit;
    // A field that asks for its own index while it is being built would build it again without end.
    for (const auto& [table, text] : buildingHere) {
        if (table == this && text == key) return Index::NewUnfilled(field, partIDs_, settings_, clock_);
    }
    // Built without the table's lock: evaluating the field may ask this table for other indexes.
    lib::log::Info().Msg("Creating index on " + key, logAugmentor_);
    buildingHere.emplace_back(this, key);
    std::shared_ptr<Index> built;
    try {
        built = Index::New(field, partIDs_, settings_, dependencies_, clock_);
    } catch (...) {
        buildingHere.pop_back();
        throw;
    }
    buildingHere.pop_back();
    std::shared_ptr<Index> loser;
    std::shared_ptr<Index> result;
    {
        std::unique_lock write(itemsMux_);
        auto [it, inserted] = items_.try_emplace(std::move(key), built);
        if (inserted) {
            result = built;
            sweep();
        } else {
            // Another task stored the same index meanwhile: it wins.
            result = it->second;
            loser = std::move(built);
        }
    }
    if (loser) {
        loser->Destroy();
        std::unique_lock write(itemsMux_);
        retired_.push_back(Retired{std::move(loser), clock_.Now()});
    }
    return result;
}

void Indexes::sweep() {
    const std::int64_t now = clock_.Now();
    std::erase_if(retired_, [now](const Retired& r) { return now - r.since >= Index::kUnusedLimit.count(); });
    for (auto it = items_.begin(); it != items_.end();) {
        if (it->second->DestroyIfUnused()) {
            retired_.push_back(Retired{std::move(it->second), now});
            it = items_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace qelserver::events::engine::indexes
