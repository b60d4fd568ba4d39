#include "qelserver/pkg/events/engine/bibranges/bibranges.h"

#include <string>
#include <unordered_map>

#include "lib/helpers/text.h"
#include "lib/log/log.h"

namespace qelserver::events::engine::bibranges {

using memdb::gen::ChainKind;

BibRanges::BibRanges(fields::Fields& registry, FieldPtr fieldBib, FieldPtr fieldContest, Store& store,
                     Dependencies& graph)
    : TableAccess(store),
      fields_(registry),
      fieldBib_(std::move(fieldBib)),
      fieldContest_(std::move(fieldContest)),
      dependencies_(graph),
      entityID_(graph.RegisterEntity("BibRanges", "", *this)) {
    auto& l = dependencies_.Listeners();
    l.AddContestIDChangedListener(this);
    l.AddContestDeletedListener(this);
}

BibRanges::~BibRanges() {
    auto& l = dependencies_.Listeners();
    l.RemoveContestIDChangedListener(this);
    l.RemoveContestDeletedListener(this);
    dependencies_.UnregisterEntity(entityID_);
}

Result<std::vector<std::int64_t>> BibRanges::InsertChange(const std::vector<BibRange>& records) {
    auto ids = store_.InsertChange(records);
    if (!ids) return ids;
    // The ranges' filters decide which fields a bib-range value reads.
    dependencies_.UpdateEntityDependenciesUsingMe(entityID_);
    dependencies_.EntityDataChanged(entityID_, 0);
    return ids;
}

Result<void> BibRanges::Delete(std::int64_t id) {
    if (auto r = store_.Delete(id); !r) return r;
    dependencies_.EntityDataChanged(entityID_, 0);
    return {};
}

std::vector<Ref<BibRange>> BibRanges::FindFirstMatch(const PartIDList& pids, GetValueEnv* env) {
    std::vector<Ref<BibRange>> out(pids.size());
    std::unique_ptr<GetValueEnv> own;
    if (!env) {
        own = memdb::gen::NewGetValueEnv();
        env = own.get();
    }
    // A range filter that reads bib ranges would come back here for ever.
    if (!env->ContextChainAdd(ChainKind::kEntity, entityID_)) return out;
    struct Leave {
        GetValueEnv* env;
        std::int64_t id;
        ~Leave() { env->ContextChainRemove(ChainKind::kEntity, id); }
    } leave{env, entityID_};

    auto ranges = store_.Get();
    if (!ranges) {
        auto e = lib::log::Warn();
        fields_.LogAugmentor().AugmentLog(e).Err(ranges.error(), "error getting bib ranges in getBibRanges");
        return out;
    }
    std::unordered_map<memdb::gen::PartID, std::size_t> position;
    position.reserve(pids.size());
    for (std::size_t i = 0; i < pids.size(); ++i) position.emplace(pids[i], i);

    std::size_t open = pids.size();
    for (const auto& range : *ranges) {
        if (open == 0) break;  // every entry has its first range
        std::string text = "[CONTEST]=" + std::to_string(range->Contest);
        if (auto filter = lib::helpers::TrimSpace(range->Filter); !filter.empty()) {
            text.append(" AND (").append(filter).append(")");
        }
        FieldPtr field = fields_.GetField(text, nullptr);
        if (!field) continue;
        const PartIDList chosen = field->Filter(pids, env);
        if (chosen.empty()) continue;
        auto bibs = fieldBib_->GetValueMulti(chosen, env)->ToInt();
        const auto& values = bibs->Values();
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            if (values[i] < range->BibStart || values[i] > range->BibEnd) continue;
            // A repeated handle shares its first position's entry.
            auto at = position.find(chosen[i]);
            if (at == position.end() || out[at->second]) continue;
            out[at->second] = range;
            --open;
        }
    }
    // Repeated handles take the entry of their first position.
    for (std::size_t i = 0; i < pids.size(); ++i) {
        if (!out[i]) out[i] = out[position[pids[i]]];
    }
    return out;
}

void BibRanges::AddDependency(Dependency& dep) {
    if (dep.HasEntityID(entityID_)) return;
    dep.AddEntity(entityID_);
    if (fieldContest_) fieldContest_->AddDependency(dep);
    if (fieldBib_) fieldBib_->AddDependency(dep);
    auto ranges = store_.Get();
    if (!ranges) {
        auto e = lib::log::Warn();
        fields_.LogAugmentor().AugmentLog(e).Err(ranges.error(), "error get BibRanges in AddDependency");
        return;
    }
    for (const auto& range : *ranges) {
        if (lib::helpers::TrimSpace(range->Filter).empty()) continue;
        if (FieldPtr f = fields_.GetField(range->Filter, nullptr)) f->AddDependency(dep);
    }
}

}  // namespace qelserver::events::engine::bibranges
