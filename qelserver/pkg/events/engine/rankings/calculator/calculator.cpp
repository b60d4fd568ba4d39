// Set-up, full calculation and incremental update of a ranking.
#include "qelserver/pkg/events/engine/rankings/calculator/calculator.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>

#include "lib/helpers/rpanic/rpanic.h"
#include "lib/log/log.h"
#include "qelserver/pkg/events/engine/contests/contests.h"
#include "qelserver/pkg/events/engine/fields/arrayeval.h"
#include "qelserver/pkg/events/engine/fields/query.h"

namespace qelserver::events::engine::rankings::calculator {

using internal::Place;
using Ref = memdb::contests::Ref<memdb::contests::Contest>;
using memdb::gen::EnvLog;

namespace {

struct NoEventLog {
    lib::log::Entry& AugmentLog(lib::log::Entry& e) const { return e; }
};

template <class Entry>
void logRanking(Entry&& entry, const memdb::gen::LogAugmentor* aug, const GetValueEnv* env, std::string_view msg) {
    if (aug) {
        entry.Msg(msg, *aug, EnvLog{env});
    } else {
        entry.Msg(msg, NoEventLog{}, EnvLog{env});
    }
}

template <class Entry>
void logRankingErr(Entry&& entry, const lib::log::errors::Error& err, const memdb::gen::LogAugmentor* aug,
                   std::string_view msg) {
    if (aug) {
        entry.Err(err, msg, *aug);
    } else {
        entry.Err(err, msg);
    }
}

// Where a full build writes one entry's sort values, and the row of its values in the sort value lists.
struct BuildSlot {
    Variant* values;
    std::uint32_t row;
    std::uint32_t width;  // the number of values the entry's group keeps
};

// One evaluated column of a full build: integers, decimals and Variants straight from their lists;
// texts through a few recent ones, since group and sort texts repeat and a repeated text then shares
// its Variant's text instead of making another; other kinds through the list.
class BuildColumn {
public:
    explicit BuildColumn(const lists::RList* list) : list_(list), len_(list ? list->Len() : 0) {
        if (!list_) return;
        switch (list_->Kind()) {
            case lists::ListKind::kInt:
                ints_ = static_cast<const lists::IntList&>(*list_).Values().data();
                break;
            case lists::ListKind::kDecimal:
                decimals_ = static_cast<const lists::DecimalList&>(*list_).Values().data();
                break;
            case lists::ListKind::kString:
                texts_ = static_cast<const lists::StringList&>(*list_).Values().data();
                break;
            case lists::ListKind::kVariant:
                variants_ = static_cast<const lists::VariantList&>(*list_).Values().data();
                break;
            default:
                break;
        }
    }
    // Returns the value of the row; the empty value beyond the list.
    Variant At(std::int64_t row) {
        if (row >= len_) return Variant();
        if (ints_) return eventmodel::variant::RInt(ints_[row]);
        if (decimals_) return eventmodel::variant::RDecimal(decimals_[row]);
        if (variants_) return variants_[row];
        if (texts_) return text(texts_[row]);
        return list_->Item(row);
    }
    // Writes value `key` of every slot from its row (left empty beyond the list or the slot's width).
    // The kind is looked at once, so each value goes straight into its slot.
    void WriteAll(std::span<const BuildSlot> slots, std::uint32_t key) {
        // The rows come in sort order, not in list order: their values are fetched a few slots ahead.
        constexpr std::size_t kAhead = 16;
        auto each = [&](const auto* from, auto&& value) {
            for (std::size_t j = 0; j < slots.size(); ++j) {
                if (from && j + kAhead < slots.size() && slots[j + kAhead].row < len_)
                    __builtin_prefetch(from + slots[j + kAhead].row);
                const BuildSlot& s = slots[j];
                if (key < s.width && s.row < len_) s.values[key] = value(s.row);
            }
        };
        if (ints_) {
            each(ints_, [&](std::uint32_t r) { return eventmodel::variant::RInt(ints_[r]); });
        } else if (decimals_) {
            each(decimals_, [&](std::uint32_t r) { return eventmodel::variant::RDecimal(decimals_[r]); });
        } else if (variants_) {
            each(variants_, [&](std::uint32_t r) -> const Variant& { return variants_[r]; });
        } else if (texts_) {
            each(texts_, [&](std::uint32_t r) { return text(texts_[r]); });
        } else if (list_) {
            each(static_cast<const int*>(nullptr), [&](std::uint32_t r) { return list_->Item(r); });
        }
    }

private:
    Variant text(std::string_view t) {
        for (const auto& [seen, v] : recent_)
            if (seen == t) return v;
        Variant v = eventmodel::variant::RString(t);
        if (recent_.size() < kRecent) {
            recent_.emplace_back(t, v);
        } else {
            recent_[next_] = {t, v};
            next_ = (next_ + 1) % kRecent;
        }
        return v;
    }

    static constexpr std::size_t kRecent = 8;
    const lists::RList* list_;
    std::int64_t len_;
    const std::int64_t* ints_ = nullptr;
    const eventmodel::variant::Decimal* decimals_ = nullptr;
    const std::string* texts_ = nullptr;
    const Variant* variants_ = nullptr;
    std::vector<std::pair<std::string_view, Variant>> recent_;  // views into the list's own texts
    std::size_t next_ = 0;
};

// The group values of a full build's rows as 64-bit codes, equal exactly when the values are identical:
// numbers by value, texts by their number among the column's distinct texts. Rows with equal codes
// belong to the same group, so a build looks each distinct combination up once and finds it again by
// hash. Without codes (a column of another kind, or shorter than the rows) every row is looked up.
class GroupCodes {
public:
    static constexpr std::int32_t kUnknown = std::numeric_limits<std::int32_t>::min();

    GroupCodes(std::span<const lists::RListPtr> columns, std::size_t rows) {
        columns_.resize(columns.size());
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const lists::RList* l = columns[c].get();
            if (!l || static_cast<std::size_t>(l->Len()) < rows) {
                usable_ = false;
                return;
            }
            switch (l->Kind()) {
                case lists::ListKind::kInt:
                    columns_[c].ints = static_cast<const lists::IntList&>(*l).Values().data();
                    break;
                case lists::ListKind::kDecimal:
                    columns_[c].decimals = static_cast<const lists::DecimalList&>(*l).Values().data();
                    break;
                case lists::ListKind::kString:
                    columns_[c].texts = static_cast<const lists::StringList&>(*l).Values().data();
                    break;
                default:
                    usable_ = false;
                    return;
            }
        }
        codes_.resize(columns_.size());
    }
    bool Usable() const { return usable_; }
    // Returns the group remembered for the row's values, or kUnknown; keeps the row's codes for Remember.
    std::int32_t Find(std::size_t row) {
        std::uint64_t h = 0x9e3779b97f4a7c15ULL;
        for (std::size_t c = 0; c < columns_.size(); ++c) {
            codes_[c] = code(columns_[c], row);
            h = (h ^ static_cast<std::uint64_t>(codes_[c])) * 0xff51afd7ed558ccdULL;
            h ^= h >> 29;
        }
        hash_ = h;
        if (table_.empty()) return kUnknown;
        const std::size_t mask = table_.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            const std::uint32_t e = table_[i];
            if (e == 0) return kUnknown;
            if (sameCodes(keys_.data() + (e - 1) * codes_.size())) return groups_[e - 1];
        }
    }
    // Remembers the group (-1: not placeable) of the values last passed to Find.
    void Remember(std::int32_t group) {
        groups_.push_back(group);
        hashes_.push_back(hash_);
        keys_.insert(keys_.end(), codes_.begin(), codes_.end());
        if (groups_.size() * 2 > table_.size()) {
            table_.assign(std::max<std::size_t>(16, table_.size() * 2), 0);
            for (std::size_t e = 0; e < groups_.size(); ++e) insert(e);
        } else {
            insert(groups_.size() - 1);
        }
    }

private:
    struct Column {
        const std::int64_t* ints = nullptr;
        const eventmodel::variant::Decimal* decimals = nullptr;
        const std::string* texts = nullptr;
        std::array<std::pair<std::string_view, std::int64_t>, 4> recent{};
        std::size_t recentUsed = 0, recentNext = 0;
        std::unordered_map<std::string_view, std::int64_t> ids;  // views into the list's own texts
    };

    static std::int64_t code(Column& c, std::size_t row) {
        if (c.ints) return c.ints[row];
        if (c.decimals) return c.decimals[row].Raw();
        const std::string_view t = c.texts[row];
        for (std::size_t i = 0; i < c.recentUsed; ++i)
            if (c.recent[i].first == t) return c.recent[i].second;
        const std::int64_t id = c.ids.try_emplace(t, static_cast<std::int64_t>(c.ids.size())).first->second;
        if (c.recentUsed < c.recent.size()) {
            c.recent[c.recentUsed++] = {t, id};
        } else {
            c.recent[c.recentNext] = {t, id};
            c.recentNext = (c.recentNext + 1) % c.recent.size();
        }
        return id;
    }
    bool sameCodes(const std::int64_t* key) const {
        for (std::size_t c = 0; c < codes_.size(); ++c)
            if (key[c] != codes_[c]) return false;
        return true;
    }
    void insert(std::size_t e) {
        const std::size_t mask = table_.size() - 1;
        std::size_t i = hashes_[e] & mask;
        while (table_[i] != 0) i = (i + 1) & mask;
        table_[i] = static_cast<std::uint32_t>(e + 1);
    }

    std::vector<Column> columns_;
    bool usable_ = true;
    std::vector<std::int64_t> codes_;  // of the row last found
    std::uint64_t hash_ = 0;
    std::vector<std::uint32_t> table_;  // open addressing: entry + 1, 0 for a free slot
    std::vector<std::int64_t> keys_;    // entry e's codes at e × columns
    std::vector<std::uint64_t> hashes_;
    std::vector<std::int32_t> groups_;
};

const std::vector<std::string>& listOf(const eventmodel::record::List<std::string>& l) {
    static const std::vector<std::string> none;
    return l ? *l : none;
}

}  // namespace

// ---- construction --------------------------------------------------------------------------------------

RankingPtr Ranking::NewRankingFromModel(eventmodel::Ranking definition, bool isAutoRank, References refs) {
    auto r = std::make_shared<Ranking>(Token{}, std::move(definition), isAutoRank, std::move(refs));
    r->registerDependencies();
    return r;
}

Ranking::Ranking(Token, eventmodel::Ranking definition, bool isAutoRank, References refs)
    : references_(std::move(refs)),
      data_(std::make_shared<const eventmodel::Ranking>(std::move(definition))),
      isAutoRank_(isAutoRank),
      calcMux_(*references_.DLM) {
    if (!references_.Now) references_.Now = [] { return std::chrono::steady_clock::now(); };
    lastUse_.store(references_.Now().time_since_epoch().count(), std::memory_order_release);
}

Ranking::~Ranking() { unregisterDependencies(); }

std::shared_ptr<const eventmodel::Ranking> Ranking::data() const {
    std::shared_lock lock(dataMux_);
    return data_;
}

std::int64_t Ranking::ID() const { return data()->ID; }
std::string Ranking::Name() const { return data()->Name; }

void Ranking::MarkAsUsed() { lastUse_.store(now()().time_since_epoch().count(), std::memory_order_release); }

std::chrono::steady_clock::time_point Ranking::LastUse() const {
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(lastUse_.load(std::memory_order_acquire)));
}

void Ranking::registerDependencies() {
    auto* graph = references_.Dependencies;
    if (!graph || registered_) return;
    const auto d = data();
    entityID_ = graph->RegisterEntity("Rank" + std::to_string(d->ID), d->Name, *this);
    auto& l = graph->Listeners();
    l.AddParticipantAddedListener(this);
    l.AddParticipantDeletedListener(this);
    l.AddContestChangedListener(this);
    l.AddContestDeletedListener(this);
    l.AddContestIDChangedListener(this);
    registered_ = true;
}

void Ranking::unregisterDependencies() {
    auto* graph = references_.Dependencies;
    if (!graph || !registered_) return;
    graph->UnregisterEntity(entityID_);
    auto& l = graph->Listeners();
    l.RemoveParticipantAddedListener(this);
    l.RemoveParticipantDeletedListener(this);
    l.RemoveContestChangedListener(this);
    l.RemoveContestDeletedListener(this);
    l.RemoveContestIDChangedListener(this);
    registered_ = false;
}

Ranking::FieldSetPtr Ranking::setFields() {
    std::lock_guard lock(fieldsSetMux_);
    if (fieldSet_) return fieldSet_;
    const auto d = data();
    fields::Fields& reg = *references_.Fields;
    auto fs = std::make_shared<FieldSet>();
    fs->useTies = d->UseTies;
    fs->contestSort = d->ContestSort;
    if (!d->Filter.empty()) {
        fs->filterSet = true;
        fs->filter = reg.GetField(d->Filter, nullptr);
    }
    const auto& sorts = listOf(d->Sort);
    for (std::size_t i = 0; i < sorts.size(); ++i) {
        if (sorts[i].empty()) continue;
        auto f = reg.GetField(sorts[i], nullptr);
        if (!f) continue;
        fs->sortFields.push_back(f);
        auto forSort = f->SelfForSort(0);
        fs->sortFieldsForSort.push_back(forSort ? forSort : f);
        fs->sortDesc.push_back(d->SortDesc && i < d->SortDesc->size() && (*d->SortDesc)[i]);
    }
    for (const std::string& g : listOf(d->Group)) {
        if (g.empty()) continue;
        auto f = reg.GetField(g, nullptr);
        if (!f) continue;
        std::string upper = g;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper.starts_with("TIMESET")) fs->groupFieldTimeSet = static_cast<int>(fs->groupFields.size());
        fs->groupFields.push_back(std::move(f));
    }
    for (std::size_t i = 0; i < fs->groupFields.size(); ++i) {
        std::string text = fs->groupFields[i]->ToString(false, 0);
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (text == "contest") {
            fs->groupFieldContest = static_cast<int>(i);
            break;
        }
    }
    fieldSet_ = fs;
    return fieldSet_;
}

// ---- dependencies ---------------------------------------------------------------------------------------

std::optional<dependencies::Dependency> Ranking::GetDependency() {
    return lib::helpers::rpanic::Handler("Ranking.GetDependency", [&]() -> std::optional<dependencies::Dependency> {
        const FieldSetPtr fs = setFields();
        dependencies::Dependency dep;
        if (fs->filter) fs->filter->AddDependency(dep);
        for (const auto& g : fs->groupFields) g->AddDependency(dep);
        if (fs->contestSort) {
            if (auto* contests = references_.Contests) {
                dep.AddEntity(contests->EntityID());
                auto all = contests->Get();
                if (!all) {
                    logRankingErr(lib::log::Error(), all.error(), references_.LogAugmentor,
                                  "error getting contests in Ranking.GetDependency");
                } else {
                    for (const auto& c : *all) {
                        for (const std::string& name : c->SortFields()) {
                            if (auto f = references_.Fields->GetField(name, nullptr)) f->AddDependency(dep);
                        }
                    }
                }
            }
        } else {
            for (const auto& s : fs->sortFields) s->AddDependency(dep);
        }
        realTimeCalc_.store(dep.InterRecordDependency ? -1 : 1, std::memory_order_release);
        return dep;
    });
}

void Ranking::InfluentialsChangedConfigNotification() { realTimeCalc_.store(0, std::memory_order_release); }

bool Ranking::IsRealTime() {
    if (realTimeCalc_.load(std::memory_order_acquire) == 0) (void)GetDependency();
    return realTimeCalc_.load(std::memory_order_acquire) == 1;
}

// ---- full calculation -----------------------------------------------------------------------------------

void Ranking::calculateAll(GetValueEnv& env) {
    rankCacheValid_.store(false, std::memory_order_release);
    struct DropCache {
        std::atomic<bool>& valid;
        ~DropCache() { valid.store(false, std::memory_order_release); }  // also what a re-entrant read made
    } dropCache{rankCacheValid_};
    index_ = internal::rankIndex();
    groups_.clear();
    contestSortFields_.clear();
    contestSortDesc_.clear();
    if (destroyed_.load(std::memory_order_acquire)) return;  // Destroy empties, nothing more

    const auto d = data();
    const std::string id = std::to_string(d->ID);
    logRanking(lib::log::Info(), references_.LogAugmentor, &env,
               (IsAutoRank() ? "Calculating AutoRank " : "Calculating Rank ") + id);
    memdb::gen::DepthInc(&env);
    struct DepthGuard {
        GetValueEnv& env;
        ~DepthGuard() { memdb::gen::DepthDec(&env); }
    } depth{env};

    fields::Fields& reg = *references_.Fields;
    index_ = internal::rankIndex(static_cast<std::size_t>(std::max<PartID>(references_.PartIDs->MaxPID(), 0)) + 50);
    const FieldSetPtr fs = setFields();
    builtWith_ = fs;
    collator_.reset();  // the event's language may have changed
    // The sort values come from the query, which evaluated them to sort; only the group values are new.
    auto groupValuesOf = [&](const PartIDList& pids) {
        return fields::MultiEvalArraySimple(reg, pids, fs->groupFields, &env);
    };
    auto modesOf = [](const std::vector<bool>& desc) {
        std::vector<fields::SortMode> modes;
        for (bool b : desc) modes.push_back(b ? fields::SortMode::kDescending : fields::SortMode::kAscending);
        return modes;
    };

    if (!fs->contestSort) {
        // A filter that does not parse lets nobody through.
        fields::FieldPtr filter = fs->filterSet ? reg.GetField(d->Filter, nullptr) : nullptr;
        if (!fs->filterSet || filter) {
            fields::Query q =
                fields::GetQuery(reg, filter, fs->sortFieldsForSort, modesOf(fs->sortDesc), nullptr, 0, 0, &env, true);
            const PartIDList& pids = q.ResultArray();
            if (!pids.empty()) place(*fs, pids, groupValuesOf(pids), q.SortValues(), q.SortRows(), false);
        }
    } else {
        std::vector<Ref> contests;
        if (auto* cs = references_.Contests) {
            auto all = cs->Get();
            if (all) {
                contests = std::move(*all);
            } else {
                logRankingErr(lib::log::Warn(), all.error(), references_.LogAugmentor,
                              "error getting contests in Ranking.Calculate");
            }
        }
        // The ranking's filter and the contest condition stay two fields: the filter's text is never
        // pasted into another expression.
        std::vector<bool> passes;
        bool anyPasses = true;
        if (fs->filterSet) {
            anyPasses = fs->filter != nullptr;
            if (fs->filter) {
                const PartIDList chosen = fs->filter->Filter(references_.PartIDs->AllPIDs(), &env);
                for (PartID p : chosen) {
                    if (p < 0) continue;
                    if (static_cast<std::size_t>(p) >= passes.size())
                        passes.resize(static_cast<std::size_t>(p) + 1, false);
                    passes[static_cast<std::size_t>(p)] = true;
                }
            }
        }
        for (const Ref& c : contests) {
            const std::vector<std::string> names = c->SortFields();
            const std::vector<bool> desc = c->SortDesc();
            std::vector<fields::FieldPtr> sortFields;
            std::vector<bool> sortDesc;
            for (std::size_t i = 0; i < names.size(); ++i) {
                auto f = reg.GetField(names[i], nullptr);
                if (!f) continue;
                auto forSort = f->SelfForSort(0);
                sortFields.push_back(forSort ? forSort : f);
                sortDesc.push_back(i < desc.size() && desc[i]);
            }
            contestSortFields_[c->ID()] = sortFields;
            contestSortDesc_[c->ID()] = sortDesc;
            if (!anyPasses) continue;
            fields::FieldPtr inContest = reg.GetField("[Contest]=" + std::to_string(c->ID()), nullptr);
            if (!inContest) continue;
            fields::Query q =
                fields::GetQuery(reg, inContest, sortFields, modesOf(sortDesc), nullptr, 0, 0, &env, true);
            const PartIDList& all = q.ResultArray();
            const std::vector<std::uint32_t>& allRows = q.SortRows();
            PartIDList pids;
            std::vector<std::uint32_t> rows;
            pids.reserve(all.size());
            rows.reserve(allRows.size());
            for (std::size_t i = 0; i < all.size(); ++i) {
                const PartID p = all[i];
                if (fs->filterSet &&
                    !(p >= 0 && static_cast<std::size_t>(p) < passes.size() && passes[static_cast<std::size_t>(p)]))
                    continue;
                pids.push_back(p);
                if (i < allRows.size()) rows.push_back(allRows[i]);
            }
            if (pids.empty()) continue;
            place(*fs, pids, groupValuesOf(pids), q.SortValues(), rows, true);
        }
    }
    logRanking(lib::log::Info(), references_.LogAugmentor, &env, "Rank " + id + " calculated.");
}

void Ranking::place(const FieldSet& fs, const PartIDList& pids, std::span<const lists::RListPtr> groupValues,
                    std::span<const lists::RListPtr> sortValues, std::span<const std::uint32_t> sortRows,
                    bool skipPlaced) {
    std::vector<BuildColumn> groupColumns, sortColumns;
    groupColumns.reserve(groupValues.size());
    sortColumns.reserve(sortValues.size());
    for (const auto& l : groupValues) groupColumns.emplace_back(l.get());
    for (const auto& l : sortValues) sortColumns.emplace_back(l.get());
    GroupCodes codes(groupValues, pids.size());
    groupBuf_.resize(groupValues.size());
    // Rows go in chunks: first their places, then their sort values a column at a time, then the ties
    // of the pages they filled, while those pages are still in the cache.
    constexpr std::size_t kChunk = 1024;
    std::vector<BuildSlot> slots;
    slots.reserve(std::min(pids.size(), kChunk));
    std::vector<std::int32_t> firstPage(groups_.size(), -1);  // per group, the first page the chunk fills
    std::vector<std::int32_t> touched;                        // the groups the chunk fills
    auto settle = [&] {
        for (std::size_t k = 0; k < sortColumns.size(); ++k)
            sortColumns[k].WriteAll(slots, static_cast<std::uint32_t>(k));
        for (std::int32_t gi : touched) {
            internal::rankingGroup& g = groups_[static_cast<std::size_t>(gi)];
            g.Retie(firstPage[static_cast<std::size_t>(gi)], g.PageCount() - 1);
            firstPage[static_cast<std::size_t>(gi)] = -1;
        }
        touched.clear();
        slots.clear();
    };
    std::int32_t hint = -1;
    constexpr std::size_t kAhead = 16;  // index items are set in sort order: fetched a few rows ahead
    for (std::size_t i = 0; i < pids.size(); ++i) {
        if (i + kAhead < pids.size()) index_.Prefetch(pids[i + kAhead]);
        const PartID pid = pids[i];
        // A handle twice in the runs (a repeated or overlapping query) keeps its first place only.
        if (skipPlaced && index_.Get(pid).set) continue;
        const auto row = static_cast<std::int64_t>(i);
        std::int32_t gi = codes.Usable() ? codes.Find(i) : GroupCodes::kUnknown;
        if (gi == GroupCodes::kUnknown) {
            for (std::size_t g = 0; g < groupColumns.size(); ++g) groupBuf_[g] = groupColumns[g].At(row);
            gi = getGroupIndex(fs, groupBuf_, hint);
            if (codes.Usable()) codes.Remember(gi);
        }
        if (gi < 0) continue;
        hint = gi;
        const auto gu = static_cast<std::size_t>(gi);
        internal::rankingGroup& g = groups_[gu];
        const Place pl = g.AddToEndUnsettled(pid);
        if (firstPage.size() <= gu) firstPage.resize(gu + 1, -1);
        if (firstPage[gu] < 0) {
            firstPage[gu] = pl.page;
            touched.push_back(gi);
        }
        index_.Set(pid, gi, pl.page, pl.slot);
        const std::span<Variant> dst = g.SortValuesAt(pl);
        slots.push_back({dst.data(), i < sortRows.size() ? sortRows[i] : static_cast<std::uint32_t>(i),
                         static_cast<std::uint32_t>(dst.size())});
        if (slots.size() == kChunk) settle();
    }
    settle();
}

std::int32_t Ranking::getGroupIndex(const FieldSet& fs, std::span<const Variant> values, std::int32_t hint) {
    const auto n = static_cast<std::int32_t>(groups_.size());
    if (hint >= 0 && hint < n && groups_[static_cast<std::size_t>(hint)].Match(values)) return hint;
    for (std::int32_t i = 0; i < n; ++i)
        if (groups_[static_cast<std::size_t>(i)].Match(values)) return i;
    if (fs.groupFieldTimeSet >= 0 && !values[static_cast<std::size_t>(fs.groupFieldTimeSet)].toBool()) return -1;
    std::vector<bool> desc = fs.sortDesc;
    if (fs.contestSort) {
        const std::int64_t contest =
            fs.groupFieldContest >= 0 ? values[static_cast<std::size_t>(fs.groupFieldContest)].toInt() : 0;
        auto it = contestSortDesc_.find(contest);
        desc = it == contestSortDesc_.end() ? std::vector<bool>{} : it->second;
    }
    groups_.emplace_back(fs.useTies, std::vector<Variant>(values.begin(), values.end()), std::move(desc));
    return n;
}

// ---- incremental update ---------------------------------------------------------------------------------

void Ranking::updateIndex(std::int32_t group, std::int32_t page, int first, int last) {
    const internal::rankingGroup& g = groups_[static_cast<std::size_t>(group)];
    for (int s = first; s <= last; ++s) {
        const auto slot = static_cast<std::uint8_t>(s);
        index_.Set(g.GetPID(page, slot), group, page, slot);
    }
}

void Ranking::reindexFrom(std::int32_t group, std::int32_t page) {
    const internal::rankingGroup& g = groups_[static_cast<std::size_t>(group)];
    for (std::int32_t p = page; p < g.PageCount(); ++p) updateIndex(group, p, 0, g.PageSize(p) - 1);
}

const std::vector<fields::FieldPtr>& Ranking::sortFieldsOf(const FieldSet& fs,
                                                           std::span<const Variant> groupValues) const {
    if (!fs.contestSort) return fs.sortFieldsForSort;
    static const std::vector<fields::FieldPtr> none;
    const std::int64_t contest =
        fs.groupFieldContest >= 0 ? groupValues[static_cast<std::size_t>(fs.groupFieldContest)].toInt() : 0;
    auto it = contestSortFields_.find(contest);
    return it == contestSortFields_.end() ? none : it->second;
}

void Ranking::removePlaced(PartID pid, internal::rankIndexItem item, bool dropEmptyGroup) {
    internal::rankingGroup& g = groups_[static_cast<std::size_t>(item.group)];
    g.Remove(item.page, item.position);
    index_.Delete(pid);
    if (item.position < g.PageSize(item.page))
        updateIndex(item.group, item.page, item.position, g.PageSize(item.page) - 1);
    if (g.RemovePageIfEmpty(item.page)) reindexFrom(item.group, item.page);
    if (dropEmptyGroup && g.PageCount() == 0) {
        groups_.erase(groups_.begin() + item.group);
        index_.GroupRemoved(item.group);
    }
}

bool Ranking::updateOne(const FieldSet& fs, PartID pid, GetValueEnv& env) {
    const bool passes = !fs.filterSet || (fs.filter && fs.filter->GetValue(pid, &env).toBool());
    const internal::rankIndexItem item = index_.Get(pid);
    std::int32_t g1 = -1;
    if (passes) {
        groupBuf_.resize(fs.groupFields.size());
        for (std::size_t i = 0; i < fs.groupFields.size(); ++i) groupBuf_[i] = fs.groupFields[i]->GetValue(pid, &env);
        g1 = getGroupIndex(fs, groupBuf_, item.group);
        if (g1 >= 0) {
            const auto& sortFields = sortFieldsOf(fs, groupBuf_);
            sortBuf_.resize(sortFields.size());
            for (std::size_t i = 0; i < sortFields.size(); ++i) sortBuf_[i] = sortFields[i]->GetValue(pid, &env);
        }
    }
    const bool placeable = g1 >= 0;
    const eventmodel::collate::Collator* coll = collator();
    if (!item.set && !placeable) return false;

    if (item.set && placeable && g1 == item.group) {
        internal::rankingGroup& g = groups_[static_cast<std::size_t>(g1)];
        const Place old{item.page, item.position};
        // With ties, keeping the slot can still change ranks: the entry may join or leave a neighbour's tie.
        auto tieState = [&](Place at) {
            const auto prev = g.Prev(at);
            const auto next = g.Next(at);
            return std::pair{prev && g.Equal(*prev, at), next && g.Equal(*next, at)};
        };
        const auto tiesBefore = g.UseTies() ? tieState(old) : std::pair{false, false};
        Place now = g.Move(pid, old.page, old.slot, sortBuf_, coll);
        if (now.page != old.page) {
            if (old.slot < g.PageSize(old.page)) updateIndex(g1, old.page, old.slot, g.PageSize(old.page) - 1);
            updateIndex(g1, now.page, now.slot, g.PageSize(now.page) - 1);
            if (g.RemovePageIfEmpty(old.page)) {
                reindexFrom(g1, old.page);
                if (now.page > old.page) --now.page;
            }
            if (g.SplitPageIfFull(now.page)) reindexFrom(g1, now.page);
            return true;
        }
        if (now.slot != old.slot) {
            updateIndex(g1, now.page, std::min(now.slot, old.slot), std::max(now.slot, old.slot));
            return true;
        }
        return g.UseTies() && tieState(now) != tiesBefore;
    }

    if (item.set) removePlaced(pid, item, false);
    if (placeable) {
        internal::rankingGroup& g = groups_[static_cast<std::size_t>(g1)];
        const Place pl = g.Add(pid, sortBuf_, coll);
        updateIndex(g1, pl.page, pl.slot, g.PageSize(pl.page) - 1);
        if (g.SplitPageIfFull(pl.page)) reindexFrom(g1, pl.page);
    } else {
        index_.Delete(pid);
    }
    return true;
}

const eventmodel::collate::Collator* Ranking::collator() {
    if (!collator_) {
        if (const fields::Settings* s = references_.Fields->GetSettings()) {
            collator_.emplace(s->GetCollator());
        } else if (auto root = eventmodel::collate::Collator::ForLanguage("")) {
            collator_.emplace(std::move(*root));
        }
    }
    return collator_ ? &*collator_ : nullptr;
}

bool Ranking::followsPerParticipant(const PartIDList& pids) {
    if (realTimeCalc_.load(std::memory_order_acquire) != 1 || pids[0] == 0) return false;
    return now()() - LastUse() <= kIdleLimit;
}

void Ranking::toldAll() {
    if (references_.Dependencies) references_.Dependencies->EntityDataChanged(entityID_, 0);
}

void Ranking::Update(const PartIDList& pids) {
    lib::helpers::rpanic::Handler("Ranking.Update", [&] {
        if (pids.empty() || !calcMux_.GetCalculated()) return;
        if (!followsPerParticipant(pids)) {
            calcMux_.Recalc();
            toldAll();
            return;
        }
        bool changed = false;
        fields::CalcEnv calcEnv;
        calcMux_.TryUpdate(calcEnv, [&](GetValueEnv& env) {
            rankCacheValid_.store(false, std::memory_order_release);
            const FieldSetPtr fs = builtWith_;
            if (!fs) return;
            for (PartID pid : pids) changed = updateOne(*fs, pid, env) || changed;
        });
        if (changed) toldAll();
    });
}

lib::log::errors::Result<void> Ranking::OnParticipantAdded(PartID pid) {
    Update(PartIDList{pid});
    return {};
}

lib::log::errors::Result<void> Ranking::OnParticipantDeleted(const PartIDList& pids) {
    lib::helpers::rpanic::Handler("Ranking.OnParticipantDeleted", [&] {
        if (pids.empty() || !calcMux_.GetCalculated()) return;
        if (followsPerParticipant(pids)) {
            fields::CalcEnv calcEnv;
            calcMux_.TryUpdate(calcEnv, [&](GetValueEnv&) {
                rankCacheValid_.store(false, std::memory_order_release);
                for (PartID pid : pids) {
                    const internal::rankIndexItem item = index_.Get(pid);
                    if (item.set) removePlaced(pid, item, true);
                }
            });
        } else {
            calcMux_.Recalc();
        }
        toldAll();
    });
    return {};
}

lib::log::errors::Result<void> Ranking::OnContestChanged(std::int64_t) {
    if (data()->ContestSort) calcMux_.Recalc();
    return {};
}

lib::log::errors::Result<void> Ranking::OnContestDeleted(std::int64_t) {
    if (data()->ContestSort) calcMux_.Recalc();
    return {};
}

lib::log::errors::Result<void> Ranking::OnContestIDChanged(std::int64_t, std::int64_t) {
    if (data()->ContestSort) calcMux_.Recalc();
    return {};
}

// ---- definition and life --------------------------------------------------------------------------------

bool Ranking::Equals(const std::vector<std::string>& group, const std::vector<std::string>& sort,
                     const std::vector<bool>& sortDesc, std::string_view filter, bool useTies) const {
    std::shared_lock lock(dataMux_);
    const eventmodel::Ranking& d = *data_;
    const std::vector<bool> noFlags;
    return d.Filter == filter && listOf(d.Group) == group && listOf(d.Sort) == sort &&
           (d.SortDesc ? *d.SortDesc : noFlags) == sortDesc && d.UseTies == useTies;
}

void Ranking::UpdateModel(eventmodel::Ranking definition, bool isAutoRank) {
    {
        std::unique_lock lock(dataMux_);
        data_ = std::make_shared<const eventmodel::Ranking>(std::move(definition));
    }
    isAutoRank_.store(isAutoRank, std::memory_order_release);
    {
        std::lock_guard lock(fieldsSetMux_);
        fieldSet_.reset();
    }
    calcMux_.Recalc();
    if (auto* graph = references_.Dependencies) {
        graph->UpdateMyDependencies(entityID_);
        graph->EntityDataChanged(entityID_, 0);
    }
}

void Ranking::Rescore() {
    calcMux_.Recalc();
    toldAll();
}

void Ranking::Destroy() {
    destroyed_.store(true, std::memory_order_release);
    // Emptied as a calculation: under the write lock, after the running readers are done.
    calcMux_.Recalc();
    fields::CalcEnv calcEnv;
    calcMux_.TryCalc(
        calcEnv, [&] { calculateAll(*calcEnv.Get()); }, [](bool) {});
    calcMux_.Recalc();
    toldAll();
    unregisterDependencies();
}

}  // namespace qelserver::events::engine::rankings::calculator
