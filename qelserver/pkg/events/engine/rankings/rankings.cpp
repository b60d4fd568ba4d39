#include "qelserver/pkg/events/engine/rankings/rankings.h"

#include <algorithm>
#include <utility>

#include "eventmodel/variant/variant.h"
#include "lib/log/log.h"

namespace qelserver::events::engine::rankings {

namespace errors = lib::log::errors;

namespace {

// Rows of one ranking within a rank query.
struct RowsOf {
    std::int64_t id;
    RankingPtr calc;
    std::vector<std::size_t> rows;
};

}  // namespace

std::chrono::seconds AutoRankIdleLimit(std::size_t n) noexcept {
    const auto steps = static_cast<std::int64_t>(std::min<std::size_t>(n, 1000));
    return std::max(kAutoRankIdleMin, kAutoRankIdleMax - kAutoRankIdleStep * steps);
}

Rankings::Rankings(Store& table, calculator::References refs) : TableAccess(table), refs_(std::move(refs)) {
    if (!refs_.Now) refs_.Now = [] { return std::chrono::steady_clock::now(); };
}

// The calculators leave the graph as they go; nobody is told, since the event closes and the parts
// built after this one (whose fields the calculators read) are gone already.
Rankings::~Rankings() = default;

void Rankings::logInfo(const std::string& msg) const {
    if (refs_.LogAugmentor) {
        lib::log::Info().Msg(msg, *refs_.LogAugmentor);
    } else {
        lib::log::Info().Msg(msg);
    }
}

// ---- calculators ----

RankingPtr Rankings::GetCalculator(std::int64_t id) const {
    {
        std::shared_lock lock(calculatorsMux_);
        if (auto c = calculators_.Get(id)) return c;
    }
    // Stored definitions have IDs of 1 and up.
    if (id <= 0) return nullptr;
    auto def = store_.GetByID(id);
    if (!def) return nullptr;
    std::unique_lock lock(calculatorsMux_);
    if (auto c = calculators_.Get(id)) return c;
    auto c = Ranking::NewRankingFromModel(**def, false, refs_);
    (void)calculators_.Set(id, c);
    return c;
}

RankingPtr Rankings::GetCalculatorWithEnv(std::int64_t id, GetValueEnv* env) const {
    if (id != -1) return GetCalculator(id);
    if (!env) return nullptr;
    return GetCalculator(env->AutoRankID);
}

// ---- definitions ----

Result<std::vector<std::int64_t>> Rankings::InsertChange(const std::vector<eventmodel::Ranking>& definitions) {
    std::vector<std::int64_t> ids;
    ids.reserve(definitions.size());
    bool structural = false;
    std::optional<errors::Error> failed;
    for (const auto& definition : definitions) {
        auto saved = store_.InsertChange(definition);
        if (!saved) {
            failed = std::move(saved).error();
            break;
        }
        eventmodel::Ranking copy = definition;
        copy.ID = *saved;
        RankingPtr existing;
        {
            std::shared_lock lock(calculatorsMux_);
            existing = calculators_.Get(copy.ID);
        }
        if (!existing) {
            std::unique_lock lock(calculatorsMux_);
            existing = calculators_.Get(copy.ID);
            if (!existing) {
                (void)calculators_.Set(copy.ID, Ranking::NewRankingFromModel(copy, false, refs_));
                structural = true;
            }
        }
        if (existing) {
            // An automatic ranking under this ID becomes the defined one.
            if (existing->Name() != copy.Name) structural = true;
            existing->UpdateModel(copy, false);
        }
        ids.push_back(copy.ID);
        std::lock_guard lock(freeAutoRankIDsMux_);
        if (auto it = std::find(freeAutoRankIDs_.begin(), freeAutoRankIDs_.end(), copy.ID);
            it != freeAutoRankIDs_.end()) {
            freeAutoRankIDs_.erase(it);
        }
    }
    // What was saved before a failure is committed: names that refer to it must parse anew all the same.
    if (structural) fieldMeaningsChanged();
    if (failed) return std::unexpected(std::move(*failed));
    return ids;
}

Result<void> Rankings::Delete(std::int64_t id) {
    auto calc = GetCalculator(id);
    if (!calc) return std::unexpected(errors::New("cannot delete rank, ID not existing", errors::ErrNo{-400}));
    if (calc->IsAutoRank()) {
        return std::unexpected(errors::New("cannot delete rank, rank is auto rank", errors::ErrNo{-400}));
    }
    if (auto r = store_.Delete(id); !r) return r;
    {
        std::unique_lock lock(calculatorsMux_);
        if (calculators_.Get(id) == calc) calculators_.Remove(id);
    }
    calc->Destroy();
    fieldMeaningsChanged();
    return {};
}

void Rankings::fieldMeaningsChanged() {
    if (refs_.Dependencies) refs_.Dependencies->FieldMeaningsChanged();
}

// ---- rank queries ----

template <class Query>
lists::VariantListPtr Rankings::ranksOf(const PartIDList& pids, std::span<const std::int64_t> ids, GetValueEnv* env,
                                        Query&& query) const {
    const std::size_t n = pids.size();
    auto out = lists::NewVariantList(static_cast<std::int64_t>(n));
    auto& values = out->Values();
    const std::size_t rows = std::min(n, ids.size());
    if (rows == 0) return out;
    // Most queries name one ranking in every row: one query over the handles as they are.
    if (std::all_of(ids.begin() + 1, ids.begin() + static_cast<std::ptrdiff_t>(rows),
                    [&](auto id) { return id == ids[0]; })) {
        auto calc = GetCalculatorWithEnv(ids[0], env);
        if (!calc) return out;
        const PartIDList* asked = &pids;
        PartIDList head;
        if (rows < n) {
            head.assign(pids.begin(), pids.begin() + static_cast<std::ptrdiff_t>(rows));
            asked = &head;
        }
        const auto got = query(*calc, *asked, env);
        const auto& v = got->Values();
        for (std::size_t i = 0; i < rows; ++i) values[i] = eventmodel::variant::RInt(v[i]);
        return out;
    }
    std::vector<RowsOf> byRanking;
    for (std::size_t i = 0; i < rows; ++i) {
        auto it = std::find_if(byRanking.begin(), byRanking.end(), [&](const RowsOf& r) { return r.id == ids[i]; });
        if (it == byRanking.end()) {
            byRanking.push_back({ids[i], GetCalculatorWithEnv(ids[i], env), {}});
            it = byRanking.end() - 1;
        }
        if (it->calc) it->rows.push_back(i);
    }
    PartIDList sub;
    for (const auto& r : byRanking) {
        if (!r.calc) continue;
        sub.clear();
        for (std::size_t i : r.rows) sub.push_back(pids[i]);
        const auto got = query(*r.calc, sub, env);
        const auto& v = got->Values();
        for (std::size_t k = 0; k < r.rows.size(); ++k) values[r.rows[k]] = eventmodel::variant::RInt(v[k]);
    }
    return out;
}

lists::VariantListPtr Rankings::GetRanks(const PartIDList& pids, std::span<const std::int64_t> ids,
                                         GetValueEnv* env) const {
    return ranksOf(pids, ids, env, [](Ranking& r, const PartIDList& p, GetValueEnv* e) { return r.GetRanks(p, e); });
}

lists::VariantListPtr Rankings::GetMaxRanks(const PartIDList& pids, std::span<const std::int64_t> ids,
                                            GetValueEnv* env) const {
    return ranksOf(pids, ids, env, [](Ranking& r, const PartIDList& p, GetValueEnv* e) { return r.GetMaxRanks(p, e); });
}

std::optional<PartIDList> Rankings::GetPIDArray(std::int64_t rankingID, std::int64_t from, std::int64_t to,
                                                GetValueEnv* env) const {
    auto calc = GetCalculatorWithEnv(rankingID, env);
    if (!calc) return std::nullopt;
    return calc->GetPIDArray(from, to, env);
}

void Rankings::Rescore() const {
    // Told outside the lock: the graph may analyse at once, and the rank fields it asks look rankings up.
    std::vector<RankingPtr> all;
    {
        std::shared_lock lock(calculatorsMux_);
        for (auto it = calculators_.Range(); it.Next();) all.push_back(it.Item());
    }
    for (const auto& c : all) c->Rescore();
}

// ---- graph ----

std::vector<std::int64_t> Rankings::EntityIDs(std::span<const std::int64_t> ids) const {
    std::vector<std::int64_t> out;
    out.reserve(ids.size());
    std::shared_lock lock(calculatorsMux_);
    for (std::int64_t id : ids) {
        if (auto c = calculators_.Get(id)) out.push_back(c->EntityID());
    }
    return out;
}

std::vector<std::int64_t> Rankings::EntityIDsAllRankings() const {
    std::vector<std::int64_t> out;
    std::shared_lock lock(calculatorsMux_);
    for (auto it = calculators_.Range(); it.Next();) {
        if (!it.Item()->IsAutoRank()) out.push_back(it.Item()->EntityID());
    }
    return out;
}

// ---- automatic rankings ----

RankingPtr Rankings::GetExistingAutoRank(const AutoRankDefinition& def, std::int64_t hintID) const {
    auto equal = [&](const Ranking& r) { return r.Equals(def.Group, def.Sort, def.SortDesc, def.Filter, def.UseTies); };
    std::shared_lock lock(calculatorsMux_);
    RankingPtr found;
    if (hintID != 0) {
        if (auto c = calculators_.Get(hintID); c && equal(*c)) found = std::move(c);
    }
    if (!found) {
        for (auto it = calculators_.Range(); it.Next();) {
            if (equal(*it.Item())) {
                found = it.Item();
                break;
            }
        }
    }
    // Marked while the lock keeps expiry out, so that the caller's first query still finds it.
    if (found) found->MarkAsUsed();
    return found;
}

RankingPtr Rankings::GetAutoRank(const AutoRankDefinition& def, std::int64_t hintID) {
    if (auto c = GetExistingAutoRank(def, hintID)) return c;
    eventmodel::Ranking rec;
    rec.Group = def.Group;
    rec.Sort = def.Sort;
    rec.SortDesc = def.SortDesc;
    rec.UseTies = def.UseTies;
    rec.Filter = def.Filter;
    rec.ContestSort = false;
    RankingPtr made;
    auto make = [&](std::int64_t id) {
        rec.ID = id;
        logInfo("Creating autorank " + std::to_string(id));
        made = Ranking::NewRankingFromModel(rec, true, refs_);
        (void)calculators_.Set(id, made);
    };
    {
        std::lock_guard freeLock(freeAutoRankIDsMux_);
        while (!made && !freeAutoRankIDs_.empty()) {
            const std::int64_t id = freeAutoRankIDs_.front();
            freeAutoRankIDs_.pop_front();
            std::unique_lock lock(calculatorsMux_);
            if (!calculators_.Get(id)) make(id);
        }
    }
    if (!made) {
        std::unique_lock lock(calculatorsMux_);
        ++lastAutoRankID_;
        std::int64_t maxID = 0;
        if (auto m = store_.MaxID()) {
            maxID = *m;
        } else if (refs_.LogAugmentor) {
            lib::log::Warn().Err(m.error(), "error getting MaxID in GetAutoRank", *refs_.LogAugmentor);
        } else {
            lib::log::Warn().Err(m.error(), "error getting MaxID in GetAutoRank");
        }
        if (maxID >= lastAutoRankID_) lastAutoRankID_ = maxID + 1;
        // Never over a live calculator, whatever took the ID.
        while (calculators_.Get(lastAutoRankID_)) ++lastAutoRankID_;
        make(lastAutoRankID_);
    }
    DestroyExpiredAutoRanks();
    return made;
}

void Rankings::DestroyExpiredAutoRanks() {
    if (refs_.Dependencies && refs_.Dependencies->IsAnalyzing()) return;
    std::vector<RankingPtr> expired;
    {
        std::unique_lock lock(calculatorsMux_);
        const auto limit = AutoRankIdleLimit(autoRankCountLocked());
        const auto now = refs_.Now();
        for (auto it = calculators_.Range(); it.Next();) {
            const auto& c = it.Item();
            if (c->IsAutoRank() && now - c->LastUse() >= limit) expired.push_back(c);
        }
        for (const auto& c : expired) calculators_.Remove(c->ID());
    }
    // Destroying waits for the ranking's readers: never under the calculators' lock.
    for (const auto& c : expired) {
        const std::int64_t id = c->ID();
        logInfo("Destroying autorank " + std::to_string(id));
        c->Destroy();
        std::lock_guard lock(freeAutoRankIDsMux_);
        freeAutoRankIDs_.push_back(id);
    }
}

std::size_t Rankings::AutoRankCount() const {
    std::shared_lock lock(calculatorsMux_);
    return autoRankCountLocked();
}

std::size_t Rankings::autoRankCountLocked() const {
    std::size_t n = 0;
    for (auto it = calculators_.Range(); it.Next();) n += it.Item()->IsAutoRank() ? 1 : 0;
    return n;
}

}  // namespace qelserver::events::engine::rankings
