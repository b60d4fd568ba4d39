// When a result calculates: reads through the calculation guard, direct computations inside a running
// calculation, incremental updates, the declared dependencies and the value accessors.
#include <chrono>
#include <string>
#include <utility>

#include "lib/helpers/rpanic/rpanic.h"
#include "lib/log/log.h"
#include "qelserver/pkg/events/engine/results/calculator/calculator.h"
#include "qelserver/pkg/events/memdb/contests/contests.h"
#include "qelserver/pkg/events/memdb/memdb.h"
#include "qelserver/pkg/events/memdb/results/overwritevalues/overwritevalues.h"

namespace qelserver::events::engine::results::calculator {

namespace {

using memdb::gen::EnvLog;

struct NoAugmentor {
    lib::log::Entry& AugmentLog(lib::log::Entry& e) const { return e; }
};

template <class Entry>
void logWith(Entry&& entry, const memdb::gen::LogAugmentor* aug, GetValueEnv* env, std::string_view msg) {
    if (aug) {
        entry.Msg(msg, *aug, EnvLog{env});
    } else {
        entry.Msg(msg, NoAugmentor{}, EnvLog{env});
    }
}

}  // namespace

// ---- reads ------------------------------------------------------------------------------------------

TimeRecords Result::GetItems(const PartIDList& pids, bool format, GetValueEnv* env) {
    TimeRecords out(pids.size());
    fields::CalcEnv calcEnv(env);
    calcMux_.TryCalc(
        calcEnv, [&] { calculateAll(*calcEnv.Get()); },
        [&](bool circular) {
            if (circular) {
                readCircular(pids, format, calcEnv.Get(), out);
            } else {
                readStored(pids, format, calcEnv.Get(), out);
            }
        });
    return out;
}

TimeRecord Result::GetItem(PartID pid, bool format, GetValueEnv* env) {
    return std::move(GetItems(PartIDList{pid}, format, env)[0]);
}

bool Result::IsCalculated() const { return calcMux_.GetCalculated(); }

void Result::calculateAll(GetValueEnv& env) {
    const std::int64_t id = ID();
    logWith(lib::log::Info(), references_.LogAugmentor, &env, "Calculating result " + std::to_string(id) + "...");
    const auto started = std::chrono::steady_clock::now();
    memdb::gen::DepthInc(&env);
    PartIDList pids = references_.PartIDs ? references_.PartIDs->AllPIDs() : PartIDList{};
    if (!pids.empty()) {
        TimeRecords records = calculateItems(pids, &env);
        setResultValues(pids, std::move(records), *definition());
        {
            std::lock_guard lock(circRefDepthMux_);
            circRefDepth_.clear();
        }
        if (references_.Dependencies) references_.Dependencies->EntityCalculated(entityID_);
    }
    memdb::gen::DepthDec(&env);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    logWith(lib::log::Info(), references_.LogAugmentor, &env,
            "Result " + std::to_string(id) + " calculated in " + std::to_string(ms) + "ms");
}

std::vector<times::Reference> Result::utcReferences(const PartIDList& pids, GetValueEnv* env) {
    std::vector<times::Reference> refs(pids.size());
    if (auto f = field("Contest.DateX.UTC")) {
        auto dates = f->GetValueMulti(pids, env)->ToDateTime();
        for (std::size_t i = 0; i < pids.size(); ++i) refs[i] = dates->Values()[i];
    }
    return refs;
}

void Result::readStored(const PartIDList& pids, bool format, GetValueEnv* env, TimeRecords& out) {
    std::vector<times::Reference> refs;
    if (format && utcContestFormatFound_.load(std::memory_order_relaxed)) refs = utcReferences(pids, env);
    store_.Read([&](const times::TimeStoreReader& r) {
        for (std::size_t i = 0; i < pids.size(); ++i) {
            const PartID pid = pids[i];
            if (pid < 0 || static_cast<std::size_t>(pid) >= items_.size()) continue;
            const times::Slot slot = items_[pid];
            if (slot == 0) continue;
            out[i] = r.CopyItem(slot, format, refs.empty() ? times::Reference() : refs[i]);
        }
    });
}

void Result::formatRecords(const PartIDList& pids, GetValueEnv* env, TimeRecords& out) {
    std::vector<times::Reference> refs;
    if (utcContestFormatFound_.load(std::memory_order_relaxed)) refs = utcReferences(pids, env);
    std::shared_ptr<const times::TimeFormat> format;
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto& t = out[i];
        if (!t || t->isFormatted) continue;
        if (!format || format->format != t->TimeText) format = times::GetTimeFormat(t->TimeText);
        t->TimeText = format->FormatTime(t->RoundedTime, refs.empty() ? times::Reference() : refs[i]);
        t->isFormatted = true;
    }
}

void Result::readCircular(const PartIDList& pids, bool format, GetValueEnv* env, TimeRecords& out) {
    bool deep = true;
    {
        std::lock_guard lock(circRefDepthMux_);
        for (PartID pid : pids)
            if (++circRefDepth_[pid] < kCircularReferenceLimit) deep = false;
    }
    if (!deep) {
        out = calculateItems(pids, env);
        if (format) formatRecords(pids, env, out);
        return;
    }
    if (pids.size() > 1)
        logWith(lib::log::Warn(), references_.LogAugmentor, env,
                "Circular reference detected in result " + std::to_string(ID()));
    readStored(pids, format, env, out);
}

template <class VisitRecord, class VisitSlot>
void Result::visitSlots(const PartIDList& pids, GetValueEnv* env, VisitRecord&& visitRecord, VisitSlot&& visitSlot) {
    fields::CalcEnv calcEnv(env);
    calcMux_.TryCalc(
        calcEnv, [&] { calculateAll(*calcEnv.Get()); },
        [&](bool circular) {
            if (circular) {
                TimeRecords out(pids.size());
                readCircular(pids, false, calcEnv.Get(), out);
                for (std::size_t i = 0; i < out.size(); ++i)
                    if (out[i]) visitRecord(i, *out[i]);
                return;
            }
            store_.Read([&](const times::TimeStoreReader& r) {
                for (std::size_t i = 0; i < pids.size(); ++i) {
                    const PartID pid = pids[i];
                    if (pid < 0 || static_cast<std::size_t>(pid) >= items_.size()) continue;
                    visitSlot(i, r, items_[pid]);
                }
            });
        });
}

template <class Visit>
void Result::visitTimes(const PartIDList& pids, GetValueEnv* env, Visit&& visit) {
    visitSlots(pids, env, visit, [&](std::size_t i, const times::TimeStoreReader& r, times::Slot slot) {
        if (const times::Time* t = r.GetItem(slot, false)) visit(i, *t);
    });
}

PartIDList Result::GetTimeSetArray(GetValueEnv* env) {
    PartIDList all = references_.PartIDs ? references_.PartIDs->AllPIDs() : PartIDList{};
    PartIDList out;
    visitTimes(all, env, [&](std::size_t i, const times::Time& t) {
        if (t.DecimalTime > Decimal{}) out.push_back(all[i]);
    });
    return out;
}

std::int64_t Result::GetCount(const PartIDList& pids, GetValueEnv* env) {
    std::int64_t n = 0;
    visitTimes(pids, env, [&](std::size_t, const times::Time&) { ++n; });
    return n;
}

// ---- value accessors ----------------------------------------------------------------------------------

lists::BoolListPtr Result::GetValueMultiExists(const PartIDList& pids, GetValueEnv* env) {
    auto out = lists::NewBoolList(static_cast<std::int64_t>(pids.size()));
    visitTimes(pids, env, [&](std::size_t i, const times::Time&) { out->Values()[i] = 1; });
    return out;
}

lists::BoolListPtr Result::GetValueMultiTimeSet(const PartIDList& pids, GetValueEnv* env) {
    auto out = lists::NewBoolList(static_cast<std::int64_t>(pids.size()));
    visitTimes(pids, env,
               [&](std::size_t i, const times::Time& t) { out->Values()[i] = t.DecimalTime > Decimal{} ? 1 : 0; });
    return out;
}

lists::StringListPtr Result::GetValueMultiTimeText(const PartIDList& pids, GetValueEnv* env) {
    auto out = lists::NewStringList(static_cast<std::int64_t>(pids.size()));
    TimeRecords records = GetItems(pids, true, env);
    for (std::size_t i = 0; i < records.size(); ++i)
        if (records[i]) out->Values()[i] = std::move(records[i]->TimeText);
    return out;
}

lists::VariantListPtr Result::GetValueMultiRounded(const PartIDList& pids, GetValueEnv* env) {
    auto out = lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
    visitTimes(pids, env, [&](std::size_t i, const times::Time& t) {
        out->Values()[i] = eventmodel::variant::RDecimal(t.RoundedTime);
    });
    return out;
}

lists::VariantListPtr Result::GetValueMultiDecimal(const PartIDList& pids, GetValueEnv* env) {
    auto out = lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
    visitTimes(pids, env, [&](std::size_t i, const times::Time& t) {
        out->Values()[i] = eventmodel::variant::RDecimal(t.DecimalTime);
    });
    return out;
}

std::vector<Decimal> Result::GetDecimalTimes(const PartIDList& pids, GetValueEnv* env) {
    std::vector<Decimal> out(pids.size());
    // The slots' summaries hold the times: the records themselves stay out of the cache.
    visitSlots(
        pids, env, [&](std::size_t i, const times::Time& t) { out[i] = t.DecimalTime; },
        [&](std::size_t i, const times::TimeStoreReader& r, times::Slot slot) {
            if (const std::optional<Decimal> t = r.GetDecimalTime(slot)) out[i] = *t;
        });
    return out;
}

lists::StringListPtr Result::GetValueMultiInfo(const PartIDList& pids, GetValueEnv* env) {
    auto out = lists::NewStringList(static_cast<std::int64_t>(pids.size()));
    visitTimes(pids, env, [&](std::size_t i, const times::Time& t) { out->Values()[i] = t.InfoText; });
    return out;
}

lists::StringListPtr Result::GetValueMultiName(const PartIDList& pids, GetValueEnv*) {
    return lists::StringList::FromValues(std::vector<std::string>(pids.size(), Name()));
}

lists::BoolListPtr Result::GetValueMultiOverwritten(const PartIDList& pids, GetValueEnv* env) {
    auto out = GetValueMultiExists(pids, env);
    lists::VariantListPtr values;
    if (references_.MemDB) {
        auto ov = references_.MemDB->OverwriteValues().Get(pids, ID());
        if (ov) {
            values = std::move(*ov);
        } else {
            lib::log::Warn().Err(ov.error(), "error loading overwrite values in Reuslt.GetValueMultiOverwritten",
                                 *references_.LogAugmentor);
        }
    }
    for (std::size_t i = 0; i < pids.size(); ++i)
        if (!values || eventmodel::variant::IsEmpty(values->Values()[i])) out->Values()[i] = 0;
    return out;
}

// ---- writes and control -------------------------------------------------------------------------------

bool Result::UpdateItem(PartID pid, times::Time record) {
    if (pid < 0) return false;
    bool hadNone = false;
    store_.Write([&](times::TimeStoreWriter& w) {
        if (static_cast<std::size_t>(pid) >= items_.size()) items_.resize(static_cast<std::size_t>(pid) + 50, 0);
        hadNone = items_[pid] == 0;
        items_[pid] = w.UpdateItem(items_[pid], std::move(record));
    });
    if (IsCalculated()) {
        const PartIDList one{pid};
        setResultValues(one, calculateItems(one, nullptr), *definition());
    }
    return hadNone;
}

void Result::Update(const PartIDList& pids) {
    lib::helpers::rpanic::Handler("Result.Update", [&] {
        if (pids.empty() || !IsCalculated()) return;
        auto* graph = references_.Dependencies;
        const bool wholeList = interRecordDependency_.load() == -1 && topPrevNextLastDependency_.load();
        if (pids[0] != 0 && !wholeList) {
            bool rawDataChanged = false;
            fields::CalcEnv calcEnv;
            calcMux_.TryUpdate(calcEnv, [&](GetValueEnv& env) {
                const DefinitionPtr def = definition();
                for (PartID pid : pids) {
                    const PartIDList one{pid};
                    auto [changed, rawData] = setResultValues(one, calculateItems(one, &env), *def);
                    if (changed && graph) graph->EntityDataChanged(entityID_, pid);
                    rawDataChanged = rawDataChanged || rawData;
                }
            });
            if (rawDataChanged && pids.size() == 1 && graph) (void)graph->Listeners().TimeAdded(pids[0], ID());
            return;
        }
        calcMux_.Recalc();
        if (graph) graph->EntityDataChanged(entityID_, 0);
    });
}

void Result::Rescore() { calcMux_.Recalc(); }

void Result::Destroy() {
    unregisterDependencies();
    RemoveAll();
}

void Result::registerDependencies() {
    auto* graph = references_.Dependencies;
    if (!graph || registered_) return;
    const DefinitionPtr def = definition();
    entityID_ = graph->RegisterEntity("Result" + std::to_string(def->data.ID), def->data.Name, *this);
    registered_ = true;
    if (def->data.ID == kT0ID || def->data.ID == kFinishTimeLimitID) {
        graph->Listeners().AddSettingChangedListener(this);
        settingListener_ = true;
    }
}

void Result::unregisterDependencies() {
    auto* graph = references_.Dependencies;
    if (!graph || !registered_) return;
    graph->UnregisterEntity(entityID_);
    registered_ = false;
    if (settingListener_) {
        graph->Listeners().RemoveSettingChangedListener(this);
        settingListener_ = false;
    }
}

lib::log::errors::Result<void> Result::OnSettingChanged(std::string_view name, std::int64_t foreignID) {
    if (foreignID != 0) return {};
    const std::int64_t id = ID();
    const bool relevant =
        (id == kT0ID && (name == "TIMEDIFFERENCEMODE" || name == "WAVESTARTTABLE" || name == "WAVESTARTFIELD")) ||
        (id == kFinishTimeLimitID &&
         (name == "FINISHTIMELIMITMODE" || name == "WAVEFINISHTIMELIMITTABLE" || name == "WAVEFINISHTIMELIMITFIELD"));
    if (!relevant) return {};
    {
        std::lock_guard lock(waveMux_);
        wave_ = WaveCache{};
    }
    calcMux_.Recalc();
    if (references_.Dependencies) references_.Dependencies->EntityDataChanged(entityID_, 0);
    return {};
}

// ---- dependencies -------------------------------------------------------------------------------------

void Result::addFieldDependency(dependencies::Dependency& dep, std::string_view name) {
    if (auto f = field(name)) f->AddDependency(dep);
}

void Result::addStartFinishDependency(dependencies::Dependency& dep, bool start) {
    addFieldDependency(dep, start ? "Contest.StartResult" : "Contest.FinishResult");
    if (!references_.MemDB) return;
    auto& contests = references_.MemDB->Contests();
    auto ids = start ? contests.StartResultIDs() : contests.FinishResultIDs();
    if (!ids) {
        lib::log::Warn().Err(ids.error(), start ? "error getting StartResultIDs" : "error getting FinishResultIDs",
                             *references_.LogAugmentor);
        return;
    }
    auto addFirst = [&] {
        if (!references_.GetFirstResultCalculator) return;
        if (auto r = references_.GetFirstResultCalculator()) dep.AddEntity(r->EntityID());
    };
    for (std::int64_t id : *ids) {
        if (id == 0) {
            addFirst();
        } else if (id == -1) {
            if (references_.Splits) dep.AddEntity(references_.Splits->EntityID());
        } else if (auto r = references_.GetResult ? references_.GetResult(id) : nullptr) {
            dep.AddEntity(r->EntityID());
        } else {
            addFirst();
        }
    }
}

std::optional<dependencies::Dependency> Result::GetDependency() {
    dependencies::Dependency dep;
    // Seen as independent while its own inputs are collected.
    int expected = 0;
    interRecordDependency_.compare_exchange_strong(expected, 1);
    const DefinitionPtr def = definition();
    const std::int64_t id = def->data.ID;
    const auto overwrites = overwriteValuesEntityID();
    auto addOverwrites = [&] {
        if (overwrites) dep.AddEntity(*overwrites);
    };
    auto addGroupSource = [&](GroupTimeMode mode, std::string_view byBibRange, std::string_view byContest) {
        if (mode == GroupTimeMode::kByBibRange) {
            addFieldDependency(dep, byBibRange);
        } else if (mode == GroupTimeMode::kByWave) {
            if (auto wave = getWaveField(); wave.field) wave.field->AddDependency(dep);
        } else {
            addFieldDependency(dep, byContest);
        }
    };
    switch (id) {
        case kT0ID:
            addOverwrites();
            addGroupSource(references_.StartTimeMode.load(), "BibRange.TimeDifference", "Contest.TimeDifference");
            break;
        case kFinishTimeLimitID:
            addOverwrites();
            addGroupSource(references_.FinishTimeLimitMode.load(), "BibRange.FinishTimeLimit",
                           "Contest.FinishTimeLimit");
            break;
        case kStartResultID:
            addStartFinishDependency(dep, true);
            break;
        case kFinishResultID:
            addStartFinishDependency(dep, false);
            break;
        default:
            if (def->rawDataFct == -1) {
                if (!def->data.Formula.empty()) {
                    addOverwrites();
                    if (auto f = formulaField(*def)) f->AddDependency(dep);
                }
            } else {
                addRawDataDependency(dep, *def);
            }
    }
    addFieldDependency(dep, "Contest.TimeFormat");
    addFieldDependency(dep, "Contest.TimeRounding");
    addOverwrites();
    interRecordDependency_.store(dep.InterRecordDependency ? -1 : 1);
    topPrevNextLastDependency_.store(dep.TopPrevNextLastDependency);
    return dep;
}

void Result::InfluentialsChangedConfigNotification() { interRecordDependency_.store(0); }

bool Result::HasInterRecordDependency() {
    if (interRecordDependency_.load() == 0) GetDependency();
    return interRecordDependency_.load() == 1;
}

}  // namespace qelserver::events::engine::results::calculator
