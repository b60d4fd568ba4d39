#include "qelserver/pkg/events/engine/results/rawdatarules/rawdatarules.h"

#include <string>

#include "lib/log/log.h"
#include "qelserver/pkg/events/engine/results/rawdatarules/internal/window.h"

namespace qelserver::events::engine::results::rawdatarules {

namespace {

constexpr std::int32_t kNoRule = -1;
// How many participants ahead a list asks for the reads it will search.
constexpr std::size_t kPrefetchAhead = 16;

bool knownMode(std::int64_t mode) noexcept { return mode >= 0 && mode <= 7; }

// The rule of a participant: the first of the result's items (ascending ID) for all contests or the
// participant's.
std::int32_t ruleFor(const std::vector<Ref<RawDataRule>>& items, std::int64_t contest) {
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (items[k]->ContestID == 0 || items[k]->ContestID == contest) return static_cast<std::int32_t>(k);
    }
    return kNoRule;
}

}  // namespace

RawDataRules::RawDataRules(fields::Fields& fields, Dependencies& graph, Store& store,
                           const memdb::gen::locked::Clock& clock)
    : fields_(fields),
      dependencies_(graph),
      store_(store),
      keyResult_(std::make_shared<memdb::gen::locked::IndexKey<RawDataRule, std::int64_t>>(
          [](const RawDataRule& r) { return r.ResultID; })),
      items_(
          [this]() -> Result<std::vector<Ref<RawDataRule>>> {
              auto rules = store_.Get();
              if (!rules) return std::unexpected(std::move(rules).error());
              std::vector<Ref<RawDataRule>> out;
              out.reserve(rules->size());
              for (const auto& r : *rules) out.push_back(extend(*r));
              return out;
          },
          [](const RawDataRule& r) { return r.ID; }, kCacheTTL, clock),
      entityID_(graph.RegisterEntity("RawDataRules", "", *this)) {
    items_.SetSorter([](const RawDataRule& a, const RawDataRule& b) { return a.ID < b.ID; });
    items_.AddKey(keyResult_);
    auto& l = dependencies_.Listeners();
    l.AddContestIDChangedListener(this);
    l.AddContestDeletedListener(this);
    l.AddResultIDChangedListener(this);
    l.AddResultDeletedListener(this);
}

RawDataRules::~RawDataRules() {
    auto& l = dependencies_.Listeners();
    l.RemoveContestIDChangedListener(this);
    l.RemoveContestDeletedListener(this);
    l.RemoveResultIDChangedListener(this);
    l.RemoveResultDeletedListener(this);
    dependencies_.UnregisterEntity(entityID_);
}

FieldPtr RawDataRules::getFieldByNumber(std::int64_t ref) {
    if (ref >= 0) return fields_.GetField("T" + std::to_string(ref), nullptr);
    if (ref == eventmodel::RawDataRule::kFinishTimeLimit) return fields_.GetField("FinishTimeLimit", nullptr);
    return nullptr;
}

Ref<RawDataRule> RawDataRules::extend(const eventmodel::RawDataRule& rule) {
    auto item = std::make_shared<RawDataRule>();
    static_cast<eventmodel::RawDataRule&>(*item) = rule;
    item->fieldMin = getFieldByNumber(rule.Min);
    item->fieldMax = getFieldByNumber(rule.Max);
    item->fieldRef = getFieldByNumber(rule.Ref);
    return item;
}

std::vector<Ref<RawDataRule>> RawDataRules::resultItems(std::int64_t resultID, GetValueEnv* env) {
    // Copied out, so no lock of the cache is held while the rules' fields are evaluated.
    auto items = items_.Read([&](const ItemsReader& rd) -> Result<std::vector<Ref<RawDataRule>>> {
        return keyResult_->GetItems(rd, resultID);
    });
    if (!items) {
        lib::log::Warn().Err(items.error(), "could not get raw data rules", fields_.LogAugmentor(),
                             memdb::gen::EnvLog{env});
        return {};
    }
    return std::move(*items);
}

lists::VariantListPtr RawDataRules::GetValueMulti(const PartIDList& pids, std::int64_t resultID,
                                                  const RawDataStore& store, const CalcInputs& in, bool ignorePreStart,
                                                  GetValueEnv* env) {
    const std::size_t n = pids.size();
    auto out = lists::NewVariantList(static_cast<std::int64_t>(n));
    if (n == 0) return out;
    const auto items = resultItems(resultID, env);
    if (items.empty()) return out;

    // The rule per participant; the previous participant's while the contest stays the same. The
    // per-participant table is made only once a second rule turns up.
    std::vector<std::int32_t> ruleOf;
    {
        FieldPtr contestField = fields_.GetField("Contest", nullptr);
        const internal::IntColumn contests(contestField ? contestField->GetValueMulti(pids, env) : nullptr);
        std::int64_t prevContest = contests.At(0);
        std::int32_t prevRule = ruleFor(items, prevContest);
        const std::int32_t firstRule = prevRule;
        for (std::size_t i = 1; i < n; ++i) {
            const std::int64_t c = contests.At(i);
            if (c != prevContest) {
                prevContest = c;
                prevRule = ruleFor(items, c);
            }
            if (prevRule != firstRule && ruleOf.empty()) ruleOf.assign(i, firstRule);
            if (!ruleOf.empty()) ruleOf.push_back(prevRule);
        }
        if (ruleOf.empty()) ruleOf.push_back(firstRule);  // one rule (or none) for all
    }
    const bool oneRule = ruleOf.size() == 1;

    auto& values = out->Values();
    // The bound fields are evaluated once per rule, for the participants of that rule.
    const auto calc = [&](const RawDataRule& rule, const PartIDList& list, std::span<const std::size_t> at) {
        if (!knownMode(rule.Mode)) return;
        const auto column = [&](const FieldPtr& f) {
            return f ? internal::Column(f->GetValueMulti(list, env)) : internal::Column();
        };
        const internal::Column cmin = column(rule.fieldMin);
        const internal::Column cmax = rule.fieldMax == rule.fieldMin ? cmin : column(rule.fieldMax);
        const internal::Column cref = rule.Mode != 6                   ? internal::Column()
                                      : rule.fieldRef == rule.fieldMin ? cmin
                                      : rule.fieldRef == rule.fieldMax ? cmax
                                                                       : column(rule.fieldRef);
        // One read lock for the list: it sees one state of the store.
        store.Read([&](const RawDataStore::Reader& reads) {
            internal::Participant p;
            p.limit.mode = in.limitMode;
            for (std::size_t j = 0; j < list.size(); ++j) {
                if (j + kPrefetchAhead < list.size()) reads.Prefetch(list[j + kPrefetchAhead]);
                const std::size_t i = at.empty() ? j : at[j];
                p.pid = list[j];
                p.t0 = internal::InputAt(in.t0, i);
                p.minLap = internal::InputAt(in.minLap, i);
                p.limit.time = internal::InputAt(in.limit, i);
                p.min = cmin.At(j);
                p.max = cmax.At(j);
                p.ref = cref.At(j);
                if (auto v = internal::Value(rule, p, reads, in.subtractT0, ignorePreStart)) {
                    values[i] = eventmodel::variant::RDecimal(*v);
                }
            }
        });
    };

    if (oneRule) {
        if (ruleOf[0] != kNoRule) calc(*items[static_cast<std::size_t>(ruleOf[0])], pids, {});
        return out;
    }
    PartIDList sub;
    std::vector<std::size_t> at;
    for (std::size_t k = 0; k < items.size(); ++k) {
        sub.clear();
        at.clear();
        for (std::size_t i = 0; i < n; ++i) {
            if (ruleOf[i] != static_cast<std::int32_t>(k)) continue;
            sub.push_back(pids[i]);
            at.push_back(i);
        }
        if (!sub.empty()) calc(*items[k], sub, at);
    }
    return out;
}

void RawDataRules::refresh(const std::vector<std::int64_t>& ids) {
    if (!items_.IsLoaded() || ids.empty()) return;
    (void)items_.Write([&](ItemsWriter& wr) -> Result<void> {
        for (std::int64_t id : ids) {
            // A rule the table no longer holds (or cannot give) must not be used any more.
            if (auto r = store_.GetByID(id)) {
                wr.AddOrUpdate(extend(**r));
            } else {
                wr.RemovePK(id);
            }
        }
        return {};
    });
}

template <class Pred>
void RawDataRules::refreshWhere(Pred&& pred) {
    if (!items_.IsLoaded()) return;
    auto ids = items_.Read([&](const ItemsReader& rd) -> Result<std::vector<std::int64_t>> {
        std::vector<std::int64_t> out;
        rd.Iterate([&](const Ref<RawDataRule>& r) {
            if (pred(*r)) out.push_back(r->ID);
        });
        return out;
    });
    if (ids) refresh(*ids);
}

void RawDataRules::changed() {
    dependencies_.EntityDataChanged(entityID_, 0);
    dependencies_.UpdateEntityDependenciesUsingMe(entityID_);
}

Result<std::vector<std::int64_t>> RawDataRules::InsertChange(const std::vector<eventmodel::RawDataRule>& rules) {
    auto ids = store_.InsertChange(rules);
    if (!ids) return ids;
    refresh(*ids);
    changed();
    return ids;
}

Result<void> RawDataRules::Delete(std::int64_t id) {
    if (auto r = store_.Delete(id); !r) return r;
    refresh({id});
    changed();
    return {};
}

void RawDataRules::AddDependency(Dependency& dep, std::int64_t resultID, std::int64_t markersEntityID) {
    dep.AddEntity(entityID_);
    for (const auto& item : resultItems(resultID, nullptr)) {
        for (std::int64_t ref : {item->Min, item->Max, item->Ref}) {
            if (auto f = getFieldByNumber(ref)) f->AddDependency(dep);
        }
        if (item->Mode == 4 || item->Mode == 5) dep.AddEntity(markersEntityID);
    }
}

Result<void> RawDataRules::OnContestDeleted(std::int64_t contestID) {
    if (auto r = store_.OnContestDeleted(contestID); !r) return r;
    refreshWhere([&](const RawDataRule& r) { return r.ContestID == contestID; });
    changed();
    return {};
}

Result<void> RawDataRules::OnContestIDChanged(std::int64_t oldID, std::int64_t newID) {
    if (auto r = store_.OnContestIDChanged(oldID, newID); !r) return r;
    refreshWhere([&](const RawDataRule& r) { return r.ContestID == oldID; });
    changed();
    return {};
}

Result<void> RawDataRules::OnResultDeleted(std::int64_t resultID) {
    if (auto r = store_.OnResultDeleted(resultID); !r) return r;
    refreshWhere([&](const RawDataRule& r) { return r.ResultID == resultID; });
    changed();
    return {};
}

Result<void> RawDataRules::OnResultIDChanged(std::int64_t oldID, std::int64_t newID) {
    if (auto r = store_.OnResultIDChanged(oldID, newID); !r) return r;
    refreshWhere([&](const RawDataRule& r) { return r.ResultID == oldID; });
    changed();
    return {};
}

std::unique_ptr<RawDataRules> NewRawDataRules(fields::Fields& fields, Dependencies& graph, Store& store) {
    return std::make_unique<RawDataRules>(fields, graph, store);
}

}  // namespace qelserver::events::engine::results::rawdatarules
