// The calculator table, the special results, the load of the stored times, definition changes, the
// entity look-ups and the listeners.
#include "qelserver/pkg/events/engine/results/results.h"

#include <algorithm>
#include <chrono>
#include <unordered_map>

#include "lib/log/log.h"
#include "qelserver/pkg/events/engine/settings/settings.h"
#include "qelserver/pkg/events/memdb/entitytable/entitytable.h"
#include "qelserver/pkg/events/memdb/memdb.h"
#include "qelserver/pkg/events/memdb/timingpoints/timingpoints.h"

namespace qelserver::events::engine::results {

namespace {

namespace errors = lib::log::errors;
using memdb::gen::locked::Ref;
using memdb::timingpoints::NameKey;

constexpr std::int64_t kErrRefused = -400;

eventmodel::Result specialDefinition(std::int64_t id, std::string name) {
    eventmodel::Result d;
    d.ID = id;
    d.Name = std::move(name);
    return d;
}

}  // namespace

Results::Results(fields::Fields& fields, memdb::gen::PartIDs& partIDs, memdb::MemDB& memDB,
                 const memdb::gen::LogAugmentor& logAugmentor, settings::Settings& settings,
                 dependencies::Dependencies& graph, calculator::SplitTimes* splits,
                 timingpoints::TimingPoints& timingPoints, rawdata::RawData& rawData,
                 rawdatarules::RawDataRules& rawDataRules, overwritevalues::OverwriteValues& overwriteValues,
                 fields::DeadlockMap& dlm)
    : memdb_(memDB),
      partIDs_(partIDs),
      logAugmentor_(logAugmentor),
      dependencies_(graph),
      fields_(fields),
      items_([this] { return loader(); }, [](const CalculatorEntry& e) { return e.ID; }, std::chrono::nanoseconds(0)) {
    references_.MemDB = &memDB;
    references_.Fields = &fields;
    references_.PartIDs = &partIDs;
    references_.TimingPoints = &timingPoints;
    references_.Splits = splits;
    references_.Dependencies = &graph;
    references_.RawData = &rawData;
    references_.Settings = &settings;
    references_.LogAugmentor = &logAugmentor;
    references_.RawDataRules = &rawDataRules;
    references_.OverwriteValues = &overwriteValues;
    references_.DLM = &dlm;
    references_.GetResult = [this](std::int64_t id) { return GetCalculator(id); };
    references_.GetFirstResultCalculator = [this] { return GetFirstResultCalculator(); };
    loadSettings();
    t0_ = calculator::Result::New(specialDefinition(calculator::kT0ID, "T0"), references_);
    finishTimeLimit_ =
        calculator::Result::New(specialDefinition(calculator::kFinishTimeLimitID, "FinishTimeLimit"), references_);
    startResult_ = calculator::Result::New(specialDefinition(calculator::kStartResultID, "StartResult"), references_);
    finishResult_ =
        calculator::Result::New(specialDefinition(calculator::kFinishResultID, "FinishResult"), references_);
    registerDependencies();
}

Results::~Results() {
    auto& l = dependencies_.Listeners();
    l.RemoveParticipantDeletedListener(this);
    l.RemoveTimingPointRenamedListener(this);
    l.RemoveTimingPointChangedListener(this);
    l.RemoveSettingChangedListener(this);
    if (items_.IsLoaded()) {
        if (auto rd = items_.Read()) rd->Iterate([](const Ref<CalculatorEntry>& e) { e->Calc->Destroy(); });
    }
    for (auto* c : {&t0_, &finishTimeLimit_, &startResult_, &finishResult_}) (*c)->Destroy();
    dependencies_.UnregisterEntity(entityID_);
}

memdb::results::Results& Results::Definitions() const noexcept { return memdb_.Results(); }

void Results::registerDependencies() {
    entityID_ = dependencies_.RegisterEntity("Results", "", *this);
    auto& l = dependencies_.Listeners();
    l.AddParticipantDeletedListener(this);
    l.AddTimingPointRenamedListener(this);
    l.AddTimingPointChangedListener(this);
    l.AddSettingChangedListener(this);
}

void Results::loadSettings() {
    auto& st = *references_.Settings;
    references_.IgnoreAfterFinishTimeLimit =
        static_cast<int>(eventmodel::variant::ToInt(st.GetValueNoError("TimingIgnoreAfterFinishLimit2")));
    references_.StartTimeMode = calculator::GroupTimeModeOf(st.GetValueNoError("TimeDifferenceMode").toString());
    references_.FinishTimeLimitMode = calculator::GroupTimeModeOf(st.GetValueNoError("FinishTimeLimitMode").toString());
}

Result<std::vector<Ref<CalculatorEntry>>> Results::loader() {
    memdb::entitytable::LogInfo(logAugmentor_, "Start loading results");
    auto defs = Definitions().Get();
    if (!defs) return std::unexpected(std::move(defs).error());
    std::vector<Ref<CalculatorEntry>> out;
    out.reserve(defs->size());
    for (const auto& d : *defs)
        out.push_back(
            std::make_shared<const CalculatorEntry>(CalculatorEntry{d->ID, calculator::Result::New(*d, references_)}));
    return out;
}

Result<void> Results::loadTimesOnce() {
    if (timesLoaded_.load(std::memory_order_acquire)) return {};
    std::lock_guard lock(timesMux_);
    if (timesLoaded_.load(std::memory_order_acquire)) return {};
    auto r = loadTimes();
    if (!r) {
        // Left unloaded: the next look-up tries again instead of working on without the stored times.
        lib::log::Error().Err(r.error(), "error loading times", logAugmentor_);
        return r;
    }
    timesLoaded_.store(true, std::memory_order_release);
    return {};
}

Result<void> Results::loadTimes() {
    memdb::entitytable::LogInfo(logAugmentor_, "Start loading times");
    auto times = memdb_.DB().TimesLoad();
    if (!times) return std::unexpected(std::move(times).error());
    if (times->empty()) {
        memdb::entitytable::LogLoaded(logAugmentor_, "Times loaded [%d]", 0);
        return {};
    }
    auto table = items_.Read();
    if (!table) return std::unexpected(std::move(table).error());
    // Placed again from scratch, so that a retry after a failed attempt leaves nothing twice.
    table->Iterate([](const Ref<CalculatorEntry>& e) {
        if (e->Calc->Formula().empty()) e->Calc->RemoveAll();
    });
    std::size_t placed = 0;
    auto r = partIDs_.IDIndex->Read([&](const memdb::gen::IndexReader& ids) -> Result<void> {
        for (const auto& t : *times) {
            auto [pid, found] = ids.Get(t->PID);
            if (!found) continue;
            const auto& entry = table->GetByPK(t->Result);
            if (!entry) continue;
            entry->Calc->SetInitial(pid, times::Time{t->DecimalTime, Decimal{}, std::string(), t->InfoText, false});
            ++placed;
        }
        return {};
    });
    if (!r) return r;
    memdb::entitytable::LogLoaded(logAugmentor_, "Times loaded [%d]", placed);
    return {};
}

ResultPtr Results::special(std::int64_t id) const {
    switch (id) {
        case calculator::kT0ID:
            return t0_;
        case calculator::kFinishResultID:
            return finishResult_;
        case calculator::kFinishTimeLimitID:
            return finishTimeLimit_;
        case calculator::kStartResultID:
            return startResult_;
        default:
            return nullptr;
    }
}

ResultPtr Results::GetCalculator(std::int64_t id) {
    (void)loadTimesOnce();  // logged there; reads go on with what memory holds
    if (auto s = special(id)) return s;
    auto table = items_.Read();
    if (!table) {
        lib::log::Warn().Err(table.error(), "error in resultCalculator list", logAugmentor_);
        return nullptr;
    }
    const auto& e = table->GetByPK(id);
    return e ? e->Calc : nullptr;
}

ResultPtr Results::GetFirstResultCalculator() {
    auto id = Definitions().GetFirstID();
    if (!id) {
        lib::log::Warn().Err(id.error(), "error in GetFirstID", logAugmentor_);
        return nullptr;
    }
    return GetCalculator(*id);
}

Result<std::vector<ResultPtr>> Results::GetCalculators() {
    auto ids = Definitions().GetIDs(false);
    if (!ids) return std::unexpected(std::move(ids).error());
    return getCalculators(*ids);
}

Result<std::vector<ResultPtr>> Results::getCalculators(const std::vector<std::int64_t>& ids) {
    if (auto r = loadTimesOnce(); !r) return std::unexpected(std::move(r).error());
    auto table = items_.Read();
    if (!table) return std::unexpected(std::move(table).error());
    std::vector<ResultPtr> out;
    out.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0 && ids[i] == ids[i - 1]) {
            out.push_back(out.back());
            continue;
        }
        if (auto s = special(ids[i])) {
            out.push_back(std::move(s));
            continue;
        }
        const auto& e = table->GetByPK(ids[i]);
        out.push_back(e ? e->Calc : nullptr);
    }
    return out;
}

// ---- definition changes ---------------------------------------------------------------------------------

Result<void> Results::InsertChange(std::vector<ResultWithOldID>& definitions) {
    for (auto& d : definitions) {
        if (d.OldID <= 0) d.OldID = d.Result.ID;
        if (d.Result.ID <= 0) return std::unexpected(errors::New("result ID invalid", errors::ErrNo{kErrRefused}));
    }
    bool reanalyze = false;
    std::vector<std::int64_t> noted;
    std::vector<std::int64_t> updated;
    std::size_t done = 0;
    Result<void> failure;
    // The table always takes the entries saved before a failure, so that it matches the definitions.
    auto w = items_.Write([&](memdb::gen::locked::DoubleMapWriter<CalculatorEntry, std::int64_t>& wr) -> Result<void> {
        for (auto& d : definitions) {
            auto saved = Definitions().InsertChange(d);
            if (!saved) {
                failure = std::unexpected(std::move(saved).error());
                return {};
            }
            ResultPtr calc;
            if (auto s = special(d.OldID)) {
                calc = s;
            } else if (const auto& e = wr.GetByPK(d.OldID)) {
                calc = e->Calc;
            }
            if (calc) {
                if (calc->Name() != d.Result.Name || d.OldID != d.Result.ID) reanalyze = true;
                calc->UpdateModel(d.Result);
                if (d.OldID != d.Result.ID) {
                    wr.RemovePK(d.OldID);
                    wr.AddOrUpdate(std::make_shared<const CalculatorEntry>(CalculatorEntry{d.Result.ID, calc}));
                }
                updated.push_back(calc->EntityID());
            } else {
                calc = calculator::Result::New(d.Result, references_);
                wr.AddOrUpdate(std::make_shared<const CalculatorEntry>(CalculatorEntry{d.Result.ID, calc}));
                reanalyze = true;
            }
            noted.push_back(calc->EntityID());
            ++done;
        }
        return {};
    });
    if (!w) return w;
    for (std::int64_t e : updated) dependencies_.UpdateMyDependencies(e);
    if (!failure) {
        if (reanalyze) dependencies_.FieldMeaningsChanged();
        return failure;
    }
    for (std::size_t i = 0; i < done; ++i) {
        const auto& d = definitions[i];
        if (d.OldID == d.Result.ID) continue;
        if (auto r = dependencies_.Listeners().ResultIDChanged(d.OldID, d.Result.ID); !r) return r;
    }
    for (std::size_t i = 0; i < done; ++i)
        if (definitions[i].OldID != definitions[i].Result.ID) dependencies_.EntityDataChanged(noted[i], 0);
    dependencies_.EntityDataChanged(entityID_, 0);
    for (std::int64_t e : noted) dependencies_.EntityDataChanged(e, 0);
    if (reanalyze) dependencies_.FieldMeaningsChanged();
    return {};
}

Result<void> Results::Delete(const std::vector<std::int64_t>& ids) {
    std::vector<ResultPtr> calcs;
    for (std::int64_t id : ids) {
        auto c = GetCalculator(id);
        if (!c) return std::unexpected(errors::New("result ID not found", errors::ErrNo{kErrRefused}));
        calcs.push_back(std::move(c));
    }
    for (const auto& c : calcs) dependencies_.EntityDataChanged(c->EntityID(), 0);
    std::size_t done = 0;
    Result<void> failure;
    std::vector<ResultPtr> removed;
    auto w = items_.Write([&](memdb::gen::locked::DoubleMapWriter<CalculatorEntry, std::int64_t>& wr) -> Result<void> {
        for (std::int64_t id : ids) {
            if (auto r = Definitions().Delete(id); !r) {
                failure = r;
                return {};
            }
            if (const auto& e = wr.GetByPK(id)) {
                removed.push_back(e->Calc);
                wr.RemovePK(id);
            }
            ++done;
        }
        return {};
    });
    if (!w) return w;
    for (const auto& c : removed) c->Destroy();
    for (std::size_t i = 0; i < done; ++i)
        if (auto r = dependencies_.Listeners().ResultDeleted(ids[i]); !r) return r;
    if (done > 0 || failure) {
        dependencies_.EntityDataChanged(entityID_, 0);
        dependencies_.FieldMeaningsChanged();
    }
    return failure;
}

// ---- entity look-ups ----------------------------------------------------------------------------------

namespace {

std::pair<std::vector<std::int64_t>, bool> entitiesOf(const std::vector<ResultPtr>& calcs) {
    std::pair<std::vector<std::int64_t>, bool> out{{}, false};
    out.first.reserve(std::min<std::size_t>(calcs.size(), 1000));
    for (const auto& c : calcs) {
        if (!c) continue;
        out.first.push_back(c->EntityID());
        if (!c->HasInterRecordDependency()) out.second = true;
    }
    return out;
}

}  // namespace

std::pair<std::vector<std::int64_t>, bool> Results::EntityIDs(const std::vector<std::int64_t>& ids) {
    auto calcs = getCalculators(ids);
    if (!calcs) {
        lib::log::Warn().Err(calcs.error(), "error in getCalculators", logAugmentor_);
        return {{}, false};
    }
    return entitiesOf(*calcs);
}

std::pair<std::vector<std::int64_t>, bool> Results::EntityIDsAllResults() {
    auto calcs = GetCalculators();
    if (!calcs) {
        lib::log::Warn().Err(calcs.error(), "error in EntityIDsAllResults", logAugmentor_);
        return {{}, false};
    }
    return entitiesOf(*calcs);
}

std::vector<std::int64_t> Results::EntityIDsPerTimingPoint(std::string_view timingPoint) {
    auto calcs = GetCalculators();
    if (!calcs) {
        lib::log::Warn().Err(calcs.error(), "error in EntityIDsPerTimingPoint", logAugmentor_);
        return {};
    }
    std::vector<std::int64_t> out;
    out.reserve(std::min<std::size_t>(calcs->size(), 1000));
    const std::string key = NameKey(timingPoint);
    for (const auto& c : *calcs)
        if (c && (timingPoint.empty() || NameKey(c->TimingPoint()) == key)) out.push_back(c->EntityID());
    return out;
}

std::pair<std::vector<std::int64_t>, bool> Results::EntityIDsFromTo(std::int64_t from, std::int64_t to) {
    auto table = items_.Read();
    if (!table) {
        lib::log::Warn().Err(table.error(), "error in resultCalculator list", logAugmentor_);
        return {{}, false};
    }
    std::vector<ResultPtr> taken;
    if (to < from) return entitiesOf(taken);
    if (static_cast<std::int64_t>(table->Length() / 2) < to - from) {
        table->Iterate([&](const Ref<CalculatorEntry>& e) {
            if (e->ID >= from && e->ID <= to) taken.push_back(e->Calc);
        });
    } else {
        for (std::int64_t id = from; id <= to; ++id)
            if (const auto& e = table->GetByPK(id)) taken.push_back(e->Calc);
    }
    return entitiesOf(taken);
}

Result<void> Results::Rescore() {
    auto calcs = GetCalculators();
    if (!calcs) return std::unexpected(std::move(calcs).error());
    for (const auto& c : *calcs) {
        if (!c) continue;
        c->Rescore();
        dependencies_.EntityDataChanged(c->EntityID(), 0);
    }
    return {};
}

// ---- listeners ----------------------------------------------------------------------------------------

Result<void> Results::OnParticipantDeleted(const PartIDList& pids) {
    auto drop = [&](const ResultPtr& c) {
        if (pids.empty()) {
            c->RemoveAll();
        } else {
            for (PartID pid : pids) c->RemoveItem(pid);
        }
    };
    for (const auto& c : {startResult_, finishResult_, t0_, finishTimeLimit_}) drop(c);
    if (!items_.IsLoaded()) return {};
    auto table = items_.Read();
    if (!table) return std::unexpected(std::move(table).error());
    table->Iterate([&](const Ref<CalculatorEntry>& e) { drop(e->Calc); });
    return {};
}

Result<void> Results::OnTimingPointRenamed(std::string_view oldName, std::string_view newName) {
    auto table = items_.Read();
    if (!table) return std::unexpected(std::move(table).error());
    const std::string key = NameKey(oldName);
    std::vector<ResultWithOldID> moved;
    table->Iterate([&](const Ref<CalculatorEntry>& e) {
        if (NameKey(e->Calc->TimingPoint()) != key) return;
        eventmodel::Result d = e->Calc->Model();
        d.Location = std::string(newName);
        moved.push_back({.OldID = 0, .Result = std::move(d)});
    });
    if (moved.empty()) return {};
    std::sort(moved.begin(), moved.end(), [](const auto& a, const auto& b) { return a.Result.ID < b.Result.ID; });
    return InsertChange(moved);
}

Result<void> Results::OnTimingPointChanged(const eventmodel::TimingPoint& before,
                                           const eventmodel::TimingPoint& after) {
    if (before.Type != calculator::kRawDataTimingPointType || after.Type == calculator::kRawDataTimingPointType)
        return {};
    auto table = items_.Read();
    if (!table) return std::unexpected(std::move(table).error());
    const std::string key = NameKey(after.Name);
    std::vector<ResultWithOldID> cleared;
    table->Iterate([&](const Ref<CalculatorEntry>& e) {
        if (NameKey(e->Calc->TimingPoint()) != key || e->Calc->Formula().empty()) return;
        eventmodel::Result d = e->Calc->Model();
        d.Formula.clear();
        cleared.push_back({.OldID = 0, .Result = std::move(d)});
    });
    if (cleared.empty()) return {};
    std::sort(cleared.begin(), cleared.end(), [](const auto& a, const auto& b) { return a.Result.ID < b.Result.ID; });
    return InsertChange(cleared);
}

Result<void> Results::OnSettingChanged(std::string_view name, std::int64_t foreignID) {
    if (foreignID != 0) return {};
    if (name == "TIMINGIGNOREAFTERFINISHLIMIT2") {
        loadSettings();
        if (!items_.IsLoaded()) return {};
        auto table = items_.Read();
        if (!table) return std::unexpected(std::move(table).error());
        table->Iterate([&](const Ref<CalculatorEntry>& e) {
            if (!e->Calc->TimingPoint().empty() && !e->Calc->Formula().empty())
                dependencies_.EntityNeedsUpdate(e->Calc->EntityID(), 0);
        });
    } else if (name == "TIMEDIFFERENCEMODE" || name == "FINISHTIMELIMITMODE") {
        loadSettings();
    }
    return {};
}

}  // namespace qelserver::events::engine::results
