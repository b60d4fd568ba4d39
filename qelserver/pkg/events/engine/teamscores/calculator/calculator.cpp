// Set-up, full calculation, life and the simple queries of a team score.
#include "qelserver/pkg/events/engine/teamscores/calculator/calculator.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "eventmodel/variant/compare.h"
#include "eventmodel/variant/lists/lists.h"
#include "lib/helpers/lists.h"
#include "lib/helpers/rpanic/rpanic.h"
#include "lib/log/log.h"
#include "qelserver/pkg/events/engine/fields/arrayeval.h"
#include "qelserver/pkg/events/engine/fields/query.h"
#include "qelserver/pkg/events/engine/results/results.h"
#include "qelserver/pkg/events/engine/settings/settings.h"
#include "qelserver/pkg/events/engine/times/times.h"

namespace qelserver::events::engine::teamscores::calculator {

namespace lists = eventmodel::variant::lists;
using eventmodel::variant::Equals;
using eventmodel::variant::IsEmpty;
using internal::State;
using memdb::gen::EnvLog;

std::string ToString(LapFieldType t) {
    switch (t) {
        case LapFieldType::kDecimal:
            return ".Decimal";
        case LapFieldType::kText:
            return "";
        case LapFieldType::kGunDecimal:
            return ".Gun.Decimal";
        case LapFieldType::kGun:
            return ".Gun";
        case LapFieldType::kTODDecimal:
            return ".TOD.Decimal";
        case LapFieldType::kTOD:
            return ".TOD";
        case LapFieldType::kAbsDecimal:
            return ".Abs.Decimal";
        case LapFieldType::kAbs:
            return ".Abs";
        case LapFieldType::kP:
            return ".P";
    }
    return "";
}

namespace {

// The club index key of one participant: the values of typed assignment columns (texts folded to
// upper case, since clubs match texts without regard to case), a gap for the others.
void clubKey(std::string& key, const std::vector<lists::RListPtr>& columns, std::size_t nAssign, std::int64_t row) {
    key.clear();
    for (std::size_t i = 0; i < nAssign && i < 4; ++i) {
        const lists::RListPtr& col = columns[i];
        if (col && col->Kind() != lists::ListKind::kVariant && row < col->Len()) {
            const Variant v = col->Item(row);
            key += static_cast<char>('a' + static_cast<int>(eventmodel::variant::GetType(v)));
            key += col->Kind() == lists::ListKind::kString ? eventmodel::collate::ToUpper(v.toString()) : v.toString();
        }
        key += '\x1f';
    }
}

}  // namespace

// ---- construction ---------------------------------------------------------------------------------------

TeamScorePtr TeamScore::NewTeamScoreFromModel(eventmodel::TeamScore definition, References refs) {
    auto t = std::make_shared<TeamScore>(Token{}, std::move(definition), std::move(refs));
    t->registerDependencies();
    return t;
}

TeamScore::TeamScore(Token, eventmodel::TeamScore definition, References refs)
    : references_(std::move(refs)),
      data_(std::make_shared<const eventmodel::TeamScore>(std::move(definition))),
      calcMux_(*references_.DLM) {
    if (!references_.Now) references_.Now = [] { return std::chrono::steady_clock::now(); };
}

TeamScore::~TeamScore() { unregisterDependencies(); }

std::shared_ptr<const eventmodel::TeamScore> TeamScore::Data() const {
    std::shared_lock lock(dataMux_);
    return data_;
}

std::int64_t TeamScore::ID() const { return Data()->ID; }
std::string TeamScore::Name() const { return Data()->Name; }

std::chrono::steady_clock::time_point TeamScore::LastUse() const {
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(lastUse_.load(std::memory_order_acquire)));
}

void TeamScore::registerDependencies() {
    auto* graph = references_.Dependencies;
    if (!graph || registered_) return;
    const auto d = Data();
    entityID_ = graph->RegisterEntity("TeamScore" + std::to_string(d->ID), d->Name, *this);
    graph->Listeners().AddParticipantAddedListener(this);
    graph->Listeners().AddParticipantDeletedListener(this);
    registered_ = true;
}

void TeamScore::unregisterDependencies() {
    auto* graph = references_.Dependencies;
    if (!graph || !registered_) return;
    graph->UnregisterEntity(entityID_);
    graph->Listeners().RemoveParticipantAddedListener(this);
    graph->Listeners().RemoveParticipantDeletedListener(this);
    registered_ = false;
}

TeamScore::FieldSetPtr TeamScore::makeFieldSet(const eventmodel::TeamScore& d) const {
    fields::Fields& reg = *references_.Fields;
    auto fs = std::make_shared<FieldSet>();
    if (!d.Filter.empty()) {
        fs->filterSet = true;
        fs->filter = reg.GetField(d.Filter, nullptr);
    }
    auto addAll = [&](std::vector<fields::FieldPtr>& out, std::initializer_list<const std::string*> texts) {
        for (const std::string* t : texts)
            if (!t->empty())
                if (auto f = reg.GetField(*t, nullptr)) out.push_back(std::move(f));
    };
    addAll(fs->groupFields, {&d.Grouping1, &d.Grouping2, &d.Grouping3, &d.Grouping4});
    addAll(fs->assignFields, {&d.Assigning1, &d.Assigning2, &d.Assigning3, &d.Assigning4});
    const std::array<std::int64_t, internal::kTeamResults> ids{d.ResultID1, d.ResultID2, d.ResultID3, d.ResultID4};
    for (std::size_t n = 0; n < ids.size(); ++n) {
        const std::string suffix = ids[n] > 0 ? std::to_string(ids[n]) : "";
        fs->resultFieldsDecimal[n] = reg.GetField(ids[n] == 0 ? "0" : "DECIMALTIME" + suffix, nullptr);
        fs->resultFieldsRounded[n] = reg.GetField(ids[n] == 0 ? "null" : "ROUNDEDTIME" + suffix, nullptr);
    }
    if (!d.TeamSort.empty()) {
        for (const std::string& item : lib::helpers::SplitFieldList(d.TeamSort)) {
            const std::string upper = eventmodel::collate::ToUpper(item);
            const bool desc = upper.size() > 4 && upper.ends_with(" DESC");
            auto f = reg.GetField(
                desc ? std::string_view(item).substr(0, item.size() >= 5 ? item.size() - 5 : 0) : item, nullptr);
            if (!f) continue;
            fs->teamSortFields.push_back(std::move(f));
            fs->teamSortDesc.push_back(desc);
        }
    }
    fs->sex = reg.GetField("Sex", nullptr);
    fs->t0 = reg.GetField("T0", nullptr);
    fs->finishTimeLimit = reg.GetField("FinishTimeLimit", nullptr);
    return fs;
}

TeamScore::FieldSetPtr TeamScore::setFields() {
    std::lock_guard lock(fieldsSetMux_);
    if (!fieldSet_) fieldSet_ = makeFieldSet(dataCopyForCalc_ ? *dataCopyForCalc_ : *Data());
    return fieldSet_;
}

const eventmodel::collate::Collator* TeamScore::collator() {
    if (!collator_) {
        if (const fields::Settings* s = references_.Fields->GetSettings()) {
            collator_.emplace(s->GetCollator());
        } else if (auto root = eventmodel::collate::Collator::ForLanguage("")) {
            collator_.emplace(std::move(*root));
        }
    }
    return collator_ ? &*collator_ : nullptr;
}

// ---- dependencies ---------------------------------------------------------------------------------------

std::optional<dependencies::Dependency> TeamScore::GetDependency() {
    return lib::helpers::rpanic::Handler("TeamScore.GetDependency", [&]() -> std::optional<dependencies::Dependency> {
        // Its own copy and field objects: a calculation may be running with the ones it took.
        const auto d = Data();
        const FieldSetPtr fs = makeFieldSet(*d);
        dependencies::Dependency dep;
        if (fs->filter) fs->filter->AddDependency(dep);
        for (const auto& f : fs->groupFields) f->AddDependency(dep);
        for (const auto& f : fs->assignFields) f->AddDependency(dep);
        for (const auto& f : fs->teamSortFields) f->AddDependency(dep);
        for (const auto& f : fs->resultFieldsRounded)
            if (f) f->AddDependency(dep);
        if (fs->sex) fs->sex->AddDependency(dep);
        if (d->LapTimes > 0) addLapDependencies(*d, dep);
        realTimeCalc_.store(dep.InterRecordDependency || !d->RealTime ? -1 : 1, std::memory_order_release);
        return dep;
    });
}

void TeamScore::InfluentialsChangedConfigNotification() { realTimeCalc_.store(0, std::memory_order_release); }

bool TeamScore::IsRealTime() {
    if (realTimeCalc_.load(std::memory_order_acquire) == 0) (void)GetDependency();
    return realTimeCalc_.load(std::memory_order_acquire) == 1;
}

void TeamScore::toldAll() {
    if (references_.Dependencies) references_.Dependencies->EntityDataChanged(entityID_, 0);
}

bool TeamScore::followsPerParticipant(const PartIDList& pids) {
    if (realTimeCalc_.load(std::memory_order_acquire) != 1 || pids[0] == 0) return false;
    return references_.Now() - LastUse() <= kIdleLimit;
}

void TeamScore::Update(const PartIDList& pids) {
    lib::helpers::rpanic::Handler("TeamScore.Update", [&] {
        if (pids.empty() || !calcMux_.GetCalculated()) return;
        if (!followsPerParticipant(pids)) {
            calcMux_.Recalc();
            toldAll();
            return;
        }
        bool changed = false;
        fields::CalcEnv calcEnv;
        calcMux_.TryUpdate(calcEnv, [&](GetValueEnv& env) { changed = updateStep(pids, env); });
        if (changed) toldAll();
    });
}

bool TeamScore::updateStep(const PartIDList& pids, GetValueEnv& env) {
    if (!state_ || !builtWith_) return false;
    State& s = *state_;
    const FieldSet& fs = *builtWith_;
    bool changed = false;
    lists::BoolListPtr passes;
    if (fs.filterSet) {
        if (fs.filter) {
            auto v = fs.filter->GetValueMulti(pids, &env);
            passes = v ? v->ToBool() : nullptr;
        }
        if (!passes) passes = lists::NewBoolList(static_cast<std::int64_t>(pids.size()));  // nobody passes
    }
    std::vector<Variant> assign(fs.assignFields.size());
    for (std::size_t i = 0; i < pids.size(); ++i) {
        const PartID pid = pids[i];
        if (pid <= 0) continue;
        internal::participant& p = s.entry(pid);
        const bool pass = !passes || (static_cast<std::int64_t>(i) < passes->Len() && passes->Values()[i] != 0);
        if (!pass) {
            if (p.clubIndex >= 0) {
                changed = changed || p.teamIndex >= 0;
                s.remove(p.clubIndex, pid, &env);
            }
            s.drop(pid);
            continue;
        }
        for (std::size_t a = 0; a < assign.size(); ++a) assign[a] = fs.assignFields[a]->GetValue(pid, &env);
        std::int32_t ci = p.clubIndex;
        if (ci < 0 || static_cast<std::size_t>(ci) >= s.clubs.size() ||
            !s.clubs[static_cast<std::size_t>(ci)]->match(assign)) {
            ci = s.getOrCreateClub(assign);
            if (p.clubIndex >= 0) s.remove(p.clubIndex, pid, &env);
        }
        internal::participant& q = s.entry(pid);  // remove may have cleared it, never dropped it
        q.female = fs.sex && fs.sex->GetValue(pid, &env).toString() == "f";
        q.clubIndex = ci;
        for (std::size_t n = 0; n < internal::kTeamResults; ++n) {
            q.decimalTimes[n] = fs.resultFieldsDecimal[n] ? fs.resultFieldsDecimal[n]->GetValue(pid, &env) : Variant();
            q.roundedTimes[n] = fs.resultFieldsRounded[n] ? fs.resultFieldsRounded[n]->GetValue(pid, &env) : Variant();
        }
        q.teamIndex = -1;
        s.insertChange(ci, pid, &env);
        changed = true;
    }
    return changed;
}

lib::log::errors::Result<void> TeamScore::OnParticipantAdded(PartID pid) {
    Update(PartIDList{pid});
    return {};
}

lib::log::errors::Result<void> TeamScore::OnParticipantDeleted(const PartIDList& pids) {
    lib::helpers::rpanic::Handler("TeamScore.OnParticipantDeleted", [&] {
        if (pids.empty() || !calcMux_.GetCalculated()) return;
        if (!followsPerParticipant(pids)) {
            calcMux_.Recalc();
            toldAll();
            return;
        }
        bool hadTeam = false;
        fields::CalcEnv calcEnv;
        calcMux_.TryUpdate(calcEnv, [&](GetValueEnv& env) {
            if (!state_) return;
            for (PartID pid : pids) {
                const internal::participant* p = state_->find(pid);
                if (!p || p->clubIndex < 0) continue;
                hadTeam = hadTeam || p->teamIndex >= 0;
                state_->remove(p->clubIndex, pid, &env);
                state_->drop(pid);
            }
        });
        if (hadTeam) toldAll();
    });
    return {};
}

// ---- full calculation -----------------------------------------------------------------------------------

void TeamScore::Calculate(GetValueEnv* env, const std::function<void(const State&, bool)>& read) {
    lastUse_.store(references_.Now().time_since_epoch().count(), std::memory_order_release);
    fields::CalcEnv calcEnv(env);
    calcMux_.TryCalc(
        calcEnv, [&] { calculateAll(*calcEnv.Get()); },
        [&](bool circular) {
            // Let through to break a wait cycle while another task builds the records: nothing to read.
            // Inside this team score's own calculation (same chain) the records so far are read.
            if (circular &&
                !(calcEnv.Get() && calcEnv.Get()->ContextChainHas(memdb::gen::ChainKind::kGuard, calcMux_.ID())))
                return;
            if (state_) read(*state_, !circular);
        });
}

void TeamScore::calculateAll(GetValueEnv& env) {
    state_.reset();
    if (destroyed_.load(std::memory_order_acquire)) return;  // Destroy empties, nothing more
    dataCopyForCalc_ = Data();
    const eventmodel::TeamScore& d = *dataCopyForCalc_;
    ignoreAfterFinishTimeLimit_ =
        references_.Settings ? references_.Settings->GetValueNoError("TimingIgnoreAfterFinishLimit2").toInt() : 0;
    const std::string id = std::to_string(d.ID);
    lib::log::Info().Msg("Calculating TeamScore " + id, *references_.LogAugmentor, EnvLog{&env});
    memdb::gen::DepthInc(&env);
    struct DepthGuard {
        GetValueEnv& env;
        ~DepthGuard() { memdb::gen::DepthDec(&env); }
    } depth{env};

    const FieldSetPtr fs = setFields();
    builtWith_ = fs;
    collator_.reset();  // the event's language may have changed
    const std::array<std::int64_t, internal::kTeamResults> ids{d.ResultID1, d.ResultID2, d.ResultID3, d.ResultID4};
    for (std::size_t n = 0; n < ids.size(); ++n) {
        std::string format = d.TimeFormat;
        if (format.empty() && ids[n] > 0 && references_.Results)
            if (auto calc = references_.Results->GetCalculator(ids[n])) format = calc->TimeFormat();
        formats_[n] = times::GetTimeFormat(format);
    }
    state_ = std::make_unique<State>(internal::Rules::From(d), collator(), static_cast<internal::Host*>(this));
    State& s = *state_;
    s.groups.reserve(10);
    s.clubs.reserve(20);

    fields::Fields& reg = *references_.Fields;
    if (fs->filterSet && !fs->filter) return;  // a filter that does not parse lets nobody take part
    fields::Query q = fields::GetQuery(reg, fs->filter, fs->assignFields, {}, nullptr, 0, 0, &env);
    const PartIDList& pids = q.ResultArray();
    PartID maxPID = 0;
    for (PartID p : pids) maxPID = std::max(maxPID, p);
    s.participants.resize(static_cast<std::size_t>(maxPID) + 10);
    if (!pids.empty()) {
        const std::size_t na = fs->assignFields.size();
        std::vector<fields::FieldPtr> columns = fs->assignFields;
        columns.push_back(fs->sex);
        columns.insert(columns.end(), fs->resultFieldsDecimal.begin(), fs->resultFieldsDecimal.end());
        columns.insert(columns.end(), fs->resultFieldsRounded.begin(), fs->resultFieldsRounded.end());
        // A name no family knows gives no field: its column stays without values.
        std::vector<fields::FieldPtr> present;
        for (const auto& f : columns)
            if (f) present.push_back(f);
        std::vector<lists::RListPtr> evaluated = fields::MultiEvalArraySimple(reg, pids, present, &env);
        std::vector<lists::RListPtr> values(columns.size());
        for (std::size_t c = 0, e = 0; c < columns.size(); ++c)
            if (columns[c] && e < evaluated.size()) values[c] = std::move(evaluated[e++]);
        lists::StringListPtr sex = values[na] ? values[na]->ToString() : nullptr;
        auto item = [&](std::size_t col, std::int64_t row) {
            const lists::RListPtr& l = values[col];
            return l && row < l->Len() ? l->Item(row) : Variant();
        };

        std::unordered_map<std::string, std::vector<std::int32_t>> clubIndex;
        std::string key;
        std::vector<Variant> assign(na);
        std::int32_t prevClub = -1;
        for (std::size_t i = 0; i < pids.size(); ++i) {
            const auto row = static_cast<std::int64_t>(i);
            const PartID pid = pids[i];
            for (std::size_t a = 0; a < na; ++a) assign[a] = item(a, row);
            std::int32_t ci = prevClub;
            if (ci < 0 || !s.clubs[static_cast<std::size_t>(ci)]->match(assign)) {
                clubKey(key, values, na, row);
                std::vector<std::int32_t>& candidates = clubIndex[key];
                bool created = false;
                ci = s.getOrCreateClubWithPossibleClubs(assign, candidates, created);
                if (created) candidates.push_back(ci);
            }
            prevClub = ci;
            internal::participant& p = s.entry(pid);
            p.clubIndex = ci;
            p.teamIndex = -1;
            for (std::size_t n = 0; n < internal::kTeamResults; ++n) {
                p.decimalTimes[n] = item(na + 1 + n, row);
                p.roundedTimes[n] = item(na + 1 + internal::kTeamResults + n, row);
            }
            p.female = sex && row < sex->Len() && sex->Values()[i] == "f";
            s.insertInitial(ci, pid);
        }
    }
    for (std::size_t c = 0; c < s.clubs.size(); ++c) {
        s.sortInitial(static_cast<std::int32_t>(c));
        s.checkTeams(static_cast<std::int32_t>(c), true, &env);
    }
    for (auto& g : s.groups) s.sortAndRank(*g);
    lib::log::Info().Msg("TeamScore " + id + " calculated.", *references_.LogAugmentor, EnvLog{&env});
    if (references_.Dependencies) references_.Dependencies->EntityCalculated(entityID_);
}

std::string TeamScore::formatTime(Decimal value, int n) const {
    const auto& f = formats_[static_cast<std::size_t>(std::clamp(n, 1, internal::kTeamResults) - 1)];
    return f ? f->FormatTime(value) : times::FormatTime(value, "");
}

void TeamScore::GroupValues(PartID pid, GetValueEnv* env, std::vector<Variant>& out) {
    const FieldSet& fs = *builtWith_;
    out.resize(fs.groupFields.size());
    for (std::size_t i = 0; i < fs.groupFields.size(); ++i) out[i] = fs.groupFields[i]->GetValue(pid, env);
}

bool TeamScore::SortByTeamSort(PartIDList& members, GetValueEnv* env) {
    const FieldSet& fs = *builtWith_;
    if (fs.teamSortFields.empty()) return false;
    std::vector<lists::RListPtr> values;
    values.reserve(fs.teamSortFields.size());
    for (const auto& f : fs.teamSortFields) values.push_back(f->GetValueMulti(members, env));
    std::vector<std::size_t> order(members.size());
    std::iota(order.begin(), order.end(), 0);
    const eventmodel::collate::Collator* coll = collator();
    auto at = [&](std::size_t f, std::size_t row) {
        const lists::RListPtr& l = values[f];
        return l && static_cast<std::int64_t>(row) < l->Len() ? l->Item(static_cast<std::int64_t>(row)) : Variant();
    };
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        for (std::size_t f = 0; f < values.size(); ++f) {
            const Variant va = at(f, a), vb = at(f, b);
            if (Equals(va, vb, false)) continue;
            return fs.teamSortDesc[f] ? eventmodel::variant::Greater(va, vb, coll)
                                      : eventmodel::variant::Less(va, vb, coll);
        }
        return members[a] < members[b];
    });
    PartIDList sorted(members.size());
    for (std::size_t i = 0; i < order.size(); ++i) sorted[i] = members[order[i]];
    members = std::move(sorted);
    return true;
}

// ---- simple queries -------------------------------------------------------------------------------------

std::int64_t TeamScore::GetRank(PartID pid, GetValueEnv* env) {
    std::int64_t out = 0;
    Calculate(env, [&](const State& s, bool) {
        if (const internal::team* t = s.anyTeamOf(pid)) out = t->displayRank;
    });
    return out;
}

std::int64_t TeamScore::GetMaxRank(PartID pid, GetValueEnv* env) {
    std::int64_t out = 0;
    Calculate(env, [&](const State& s, bool) {
        const internal::team* t = s.teamOf(pid);
        if (t && t->groupIndex >= 0 && static_cast<std::size_t>(t->groupIndex) < s.groups.size())
            out = static_cast<std::int64_t>(s.groups[static_cast<std::size_t>(t->groupIndex)]->items.size());
    });
    return out;
}

PartIDList TeamScore::GetPIDArray(std::int64_t from, std::int64_t to, std::int64_t place, GetValueEnv* env) {
    PartIDList out;
    Calculate(env, [&](const State& s, bool) {
        auto contribute = [&](const internal::team& t) {
            if (place == 0) {
                out.insert(out.end(), t.membersAll.begin(), t.membersAll.end());
            } else if (place > 0 && static_cast<std::int64_t>(t.membersAll.size()) >= place) {
                out.push_back(t.membersAll[static_cast<std::size_t>(place - 1)]);
            }
        };
        if (from > 0 || to > 0) {
            for (const auto& g : s.groups) {
                for (std::size_t i = 0; i < g->items.size(); ++i) {
                    const auto p = static_cast<std::int64_t>(i) + 1;
                    const internal::groupItem& it = g->items[i];
                    const internal::team& t =
                        *s.clubs[static_cast<std::size_t>(it.clubIndex)]->teams[static_cast<std::size_t>(it.teamIndex)];
                    if (from > 0 && p < from) continue;
                    if (to > 0 && p > to && t.displayRank > to) break;
                    contribute(t);
                }
            }
            return;
        }
        for (const auto& c : s.clubs)
            for (const auto& t : c->teams)
                if (t->complete) contribute(*t);
    });
    return out;
}

// ---- definition and life --------------------------------------------------------------------------------

void TeamScore::UpdateModel(eventmodel::TeamScore definition) {
    {
        std::unique_lock lock(dataMux_);
        data_ = std::make_shared<const eventmodel::TeamScore>(std::move(definition));
    }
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

void TeamScore::Rescore() {
    calcMux_.Recalc();
    toldAll();
}

void TeamScore::Destroy() {
    destroyed_.store(true, std::memory_order_release);
    toldAll();
    unregisterDependencies();
    // Dropped as a calculation: under the write lock, after the running readers are done.
    calcMux_.Recalc();
    fields::CalcEnv calcEnv;
    calcMux_.TryCalc(
        calcEnv, [&] { calculateAll(*calcEnv.Get()); }, [](bool) {});
    calcMux_.Recalc();
}

}  // namespace qelserver::events::engine::teamscores::calculator
