#include "qelserver/pkg/events/engine/splits/splits.h"

#include <algorithm>
#include <string>
#include <utility>

#include "lib/helpers/pool/pool.h"
#include "lib/helpers/rpanic/rpanic.h"
#include "lib/log/log.h"
#include "qelserver/pkg/events/engine/rawdata/rawdata.h"
#include "qelserver/pkg/events/engine/settings/settings.h"
#include "qelserver/pkg/events/engine/splits/calculatorv1/calculatorv1.h"
#include "qelserver/pkg/events/engine/splits/calculatorv2/calculatorv2.h"
#include "qelserver/pkg/events/memdb/contests/contests.h"
#include "qelserver/pkg/events/memdb/memdb.h"

namespace qelserver::events::engine::splits {

using memdb::gen::EnvLog;
using memdb::gen::PartID;

namespace {

// The splits part whose calculation or update runs on this thread, if any.
thread_local const Splits* tCalculating = nullptr;

struct CalculatingHere {
    explicit CalculatingHere(const Splits* s) noexcept : previous(tCalculating) { tCalculating = s; }
    ~CalculatingHere() { tCalculating = previous; }
    CalculatingHere(const CalculatingHere&) = delete;
    CalculatingHere& operator=(const CalculatingHere&) = delete;
    const Splits* previous;
};

class PoolChunkExecutor final : public ChunkExecutor {
public:
    void RunAll(std::vector<std::function<void()>>& tasks) override {
        if (tasks.size() == 1) {
            tasks.front()();
            return;
        }
        lib::helpers::pool::TaskGroup group;
        for (auto& task : tasks) group.Run([&task] { task(); });
        group.Wait();
    }
};

// "D:hh:mm:ss" (or "%hh:mm:ss" for a modulo format) with whatever the race format has after its
// last seconds letter, so that fractions of the race format show in the time of day as well.
std::string dayTimeFormatOf(std::string_view timeFormat) {
    std::string out = !timeFormat.empty() && timeFormat.front() == '%' ? "%hh:mm:ss" : "D:hh:mm:ss";
    const std::size_t s = timeFormat.find_last_of("sS");
    if (s != std::string_view::npos) out += timeFormat.substr(s + 1);
    return out;
}

}  // namespace

ChunkExecutor& PoolExecutor() {
    static PoolChunkExecutor executor;
    return executor;
}

std::size_t ChunkSize(std::size_t n) noexcept { return std::max<std::size_t>(400, n / 8 + 1); }

Splits::Splits(fields::Fields& fields, memdb::gen::PartIDs& partIDs, memdb::MemDB& memDB,
               const memdb::gen::LogAugmentor& logAugmentor, dependencies::Dependencies& graph,
               settings::Settings& settings, rawdata::RawData& rawData, fields::DeadlockMap& dlm,
               ChunkExecutor& executor)
    : TableAccess(memDB.Splits()),
      fields_(fields),
      partIDs_(partIDs),
      contests_(memDB.Contests()),
      logAugmentor_(logAugmentor),
      graph_(graph),
      settings_(settings),
      rawData_(rawData),
      executor_(executor),
      calcMux_(dlm) {
    calculatorVersion_ = settings_.GetValueNoError("SplitsVersion").toInt();
    entityID_ = graph_.RegisterEntity("Splits", "", *this);
    auto& l = graph_.Listeners();
    l.AddContestIDChangedListener(this);
    l.AddContestChangedListener(this);
    l.AddContestDeletedListener(this);
    l.AddSettingChangedListener(this);
    l.AddParticipantAddedListener(this);
    l.AddParticipantDeletedListener(this);
    l.AddTimingPointRenamedListener(this);
}

Splits::~Splits() {
    auto& l = graph_.Listeners();
    l.RemoveContestIDChangedListener(this);
    l.RemoveContestChangedListener(this);
    l.RemoveContestDeletedListener(this);
    l.RemoveSettingChangedListener(this);
    l.RemoveParticipantAddedListener(this);
    l.RemoveParticipantDeletedListener(this);
    l.RemoveTimingPointRenamedListener(this);
    graph_.UnregisterEntity(entityID_);
}

bool Splits::calculatingOnThisThread() const noexcept { return tCalculating == this; }

Splits::KeyFields Splits::setFields() {
    std::lock_guard lock(fieldsMux_);
    if (!keyFields_.contest) {
        keyFields_.contest = fields_.GetField("Contest", nullptr);
        keyFields_.t0 = fields_.GetField("T0", nullptr);
        keyFields_.ftl = fields_.GetField("FINISHTIMELIMIT", nullptr);
    }
    return keyFields_;
}

// ---- calculators ----

void Splits::clearCalculators() {
    std::unique_lock lock(calculatorsMux_);
    calculators_.clear();
    calculatorsMap_.clear();
}

Splits::CalculatorPtr Splits::buildCalculator(std::int64_t contestID,
                                              const std::vector<memdb::splits::Ref<Split>>& defs, GetValueEnv* env) {
    int rounding = 0, timingMode = 0;
    std::string format = "hh:mm:ss", dayFormat = "D:hh:mm:ss", filter;
    if (auto c = contests_.GetByID(contestID); c && *c) {
        const auto& rec = **c;
        rounding = static_cast<int>(rec.TimeRounding());
        format = rec.TimeFormat();
        dayFormat = dayTimeFormatOf(rec.TimeFormat());
        timingMode = static_cast<int>(rec.TimingMode());
        filter = rec.TimingModeFilter();
    }
    const calculatorv1::SplitDefs span(defs.data(), defs.size());
    const std::int64_t units = unitsOfMeasurement_.load();
    if (calculatorVersion_.load() == 2) {
        return std::make_shared<CalculatorOf<calculatorv2::Calculator>>(calculatorv2::NewSplitsCalculator(
            span, &rawData_, &fields_, rounding, std::move(format), std::move(dayFormat), timingMode, std::move(filter),
            contestID, units, env));
    }
    return std::make_shared<CalculatorOf<calculatorv1::Calculator>>(
        calculatorv1::NewSplitsCalculator(span, &rawData_, &fields_, rounding, std::move(format), std::move(dayFormat),
                                          timingMode, std::move(filter), contestID, units, env));
}

Splits::Calculators Splits::getCalculators(const std::vector<std::int64_t>& contestIDs, GetValueEnv* env) {
    Calculators out;
    const std::size_t n = contestIDs.size();
    out.at.assign(n, nullptr);
    auto keep = [&](const CalculatorPtr& c) {
        if (out.owned.empty() || out.owned.back() != c) out.owned.push_back(c);
    };
    auto lookup = [&](std::int64_t id) -> const CalculatorPtr* {
        if (id < kDenseContestIDs) {
            return static_cast<std::size_t>(id) < calculators_.size() && calculators_[id] ? &calculators_[id] : nullptr;
        }
        auto it = calculatorsMap_.find(id);
        return it == calculatorsMap_.end() ? nullptr : &it->second;
    };
    bool missing = false;
    {
        std::shared_lock lock(calculatorsMux_);
        for (std::size_t i = 0; i < n; ++i) {
            // Participants of one contest mostly come in runs.
            if (i > 0 && contestIDs[i] == contestIDs[i - 1] && out.at[i - 1]) {
                out.at[i] = out.at[i - 1];
                continue;
            }
            const std::int64_t id = std::max<std::int64_t>(contestIDs[i], 0);
            if (const CalculatorPtr* c = lookup(id)) {
                out.at[i] = c->get();
                keep(*c);
            } else {
                missing = true;
            }
        }
    }
    if (!missing) return out;

    std::vector<memdb::splits::Ref<Split>> defs;
    if (auto all = store_.Get()) {
        defs = std::move(*all);
    } else {
        lib::log::Error().Err(all.error(), "error getting splits in getCalculatorWithMux", logAugmentor_);
    }
    std::unique_lock lock(calculatorsMux_);
    for (std::size_t i = 0; i < n; ++i) {
        if (out.at[i]) continue;
        const std::int64_t id = std::max<std::int64_t>(contestIDs[i], 0);
        const CalculatorPtr* c = lookup(id);
        if (!c) {
            CalculatorPtr made = buildCalculator(id, defs, env);
            if (id < kDenseContestIDs) {
                if (static_cast<std::size_t>(id) >= calculators_.size())
                    calculators_.resize(static_cast<std::size_t>(id) + 1);
                calculators_[id] = std::move(made);
                c = &calculators_[id];
            } else {
                c = &(calculatorsMap_[id] = std::move(made));
            }
        }
        out.at[i] = c->get();
        keep(*c);
    }
    return out;
}

// ---- calculation ----

bool Splits::calcAll(GetValueEnv& env) {
    CalculatingHere here(this);
    clearCalculators();
    timeStore_.RemoveAll();
    // The old data sets are freed by the tasks, each those of its own chunk, beside one another.
    std::vector<std::optional<dataset::SplitDataSet>> dropped = std::exchange(data_, {});

    const KeyFields f = setFields();
    ignoreAfterFinishTimeLimit_ = settings_.GetValueNoError("TimingIgnoreAfterFinishLimit2").toInt();
    unitsOfMeasurement_ = settings_.GetValueNoError("UnitsOfMeasurement").toInt();

    const PartIDList pids = partIDs_.AllPIDs();
    if (pids.empty()) return true;
    lib::log::Info().Msg("Start calculating splits", logAugmentor_, EnvLog{&env});
    memdb::gen::DepthInc(&env);
    data_.resize(static_cast<std::size_t>(std::max<PartID>(pids.back(), 0)) + 1);

    const std::size_t n = pids.size();
    lists::IntListPtr contests = f.contest ? f.contest->GetValueMulti(pids, &env)->ToInt() : lists::NewIntList(n);
    lists::DecimalListPtr t0s = f.t0 ? f.t0->GetValueMulti(pids, &env)->ToDecimal() : lists::NewDecimalList(n);
    const std::int64_t ignore = ignoreAfterFinishTimeLimit_.load();
    lists::DecimalListPtr limits;
    int mode = 1;  // with the limit 0: none
    if (ignore > 0) {
        mode = static_cast<int>(ignore);
        if (f.ftl) limits = f.ftl->GetValueMulti(pids, &env)->ToDecimal();
    }

    const std::size_t chunk = ChunkSize(n);
    std::vector<std::unique_ptr<GetValueEnv>> envs;
    std::vector<std::function<void()>> tasks;
    std::atomic<int> crashed{0};
    for (std::size_t begin = 0; begin < n; begin += chunk) {
        const std::size_t end = std::min(n, begin + chunk);
        envs.push_back(memdb::gen::Copy(&env));
        GetValueEnv* taskEnv = envs.back().get();
        tasks.emplace_back([this, begin, end, taskEnv, mode, &pids, &contests, &t0s, &limits, &crashed, &dropped] {
            CalculatingHere inTask(this);
            LastCalculator last;
            // Each task fills segments of the store of its own, so the tasks do not queue for its write lock;
            // the block hands over the rest when it ends, a crashed chunk's participants done so far included.
            times::TimeStoreBlock block(timeStore_);
            for (std::size_t i = begin; i < end; ++i)
                if (const auto p = static_cast<std::size_t>(pids[i]); p < dropped.size()) dropped[p].reset();
            const bool ok = lib::helpers::rpanic::Handler("spitsData.calcAll", [&] {
                for (std::size_t i = begin; i < end; ++i) {
                    const Decimal limit = limits ? limits->Values()[i] : Decimal{};
                    calcOne(pids[i], contests->Values()[i], t0s->Values()[i], limit, mode, taskEnv, &last, &block);
                }
                return true;
            });
            if (!ok) crashed.fetch_add(1);
        });
    }
    executor_.RunAll(tasks);

    memdb::gen::DepthDec(&env);
    if (const int c = crashed.load(); c > 0) {
        lib::log::Error().Msg("Splits not calculated: " + std::to_string(c) + " of " + std::to_string(tasks.size()) +
                                  " calculation tasks crashed",
                              logAugmentor_, EnvLog{&env});
        return false;
    }
    lib::log::Info().Msg("Splits calculated", logAugmentor_, EnvLog{&env});
    graph_.EntityCalculated(entityID_);
    return true;
}

bool Splits::calcOne(PartID pid, std::int64_t contestID, Decimal t0, Decimal limit, int limitMode, GetValueEnv* env,
                     LastCalculator* last, times::TimeStoreBlock* block) {
    if (pid < 0) return false;
    if (static_cast<std::size_t>(pid) >= data_.size()) data_.resize(static_cast<std::size_t>(pid) + 51);
    auto& ds = data_[static_cast<std::size_t>(pid)];
    if (!ds) ds = dataset::NewSplitDataSet();
    // Calculators stay in the table while the guard is held exclusively, so a plain pointer will do.
    const Calculator* calc = last && last->contestID == contestID ? last->calc : nullptr;
    if (!calc) {
        calc = getCalculators({contestID}, env).at[0];
        if (last) *last = {contestID, calc};
    }
    if (block) return calc->Calculate(*ds, *block, pid, t0, limit, limitMode, env);
    return calc->Calculate(*ds, timeStore_, pid, t0, limit, limitMode, env);
}

void Splits::Update(const PartIDList& pids) {
    lib::helpers::rpanic::Handler("Splits.Update", [&] {
        if (pids.empty() || !calcMux_.GetCalculated()) return;
        if (pids.front() == 0) {
            calcMux_.Recalc();
            graph_.EntityDataChanged(entityID_, 0);
            return;
        }
        PartIDList changed;
        fields::CalcEnv calcEnv;
        calcMux_.TryUpdate(calcEnv, [&](GetValueEnv& env) {
            CalculatingHere here(this);
            const KeyFields f = setFields();
            const std::int64_t ignore = ignoreAfterFinishTimeLimit_.load();
            for (const PartID pid : pids) {
                // A participant without contest gets the contest-0 calculator, as in a full calculation, so
                // that a move out of a contest does not keep that contest's times.
                const std::int64_t contest = f.contest ? f.contest->GetValue(pid, nullptr).toInt() : 0;
                const Decimal t0 = f.t0 ? f.t0->GetValue(pid, nullptr).toDecimal() : Decimal{};
                Decimal limit{};
                int mode = 1;
                if (ignore > 0) {
                    mode = static_cast<int>(ignore);
                    if (f.ftl) limit = f.ftl->GetValue(pid, nullptr).toDecimal();
                }
                if (calcOne(pid, contest, t0, limit, mode, &env)) changed.push_back(pid);
            }
        });
        for (const PartID pid : changed) graph_.EntityDataChanged(entityID_, pid);
    });
}

std::optional<dependencies::Dependency> Splits::GetDependency() {
    return lib::helpers::rpanic::Handler("Splits.GetDependency", [&]() -> std::optional<dependencies::Dependency> {
        dependencies::Dependency dep;
        const KeyFields f = setFields();
        for (const auto& field : {f.contest, f.t0, f.ftl})
            if (field) field->AddDependency(dep);
        if (auto contests = contests_.Get()) {
            for (const auto& c : *contests) {
                if (!c || c->TimingMode() != 2) continue;
                if (auto filter = fields_.GetField(c->TimingModeFilter(), nullptr)) filter->AddDependency(dep);
            }
        } else {
            lib::log::Warn().Err(contests.error(), "error getting contests in Splits.GetDependency", logAugmentor_);
        }
        if (auto tps = store_.GetUsedTimingPoints()) {
            for (const auto& tp : *tps) dep.AddEntity(rawData_.GetRawDataStoreEntityID(tp));
        } else {
            lib::log::Warn().Err(tps.error(), "error getting used timing points in Splits.GetDependency",
                                 logAugmentor_);
        }
        return dep;
    });
}

// ---- listeners ----

Result<void> Splits::OnContestIDChanged(std::int64_t oldID, std::int64_t newID) {
    if (auto r = store_.OnContestIDChanged(oldID, newID); !r) return r;
    Update({0});
    return {};
}

Result<void> Splits::OnContestChanged(std::int64_t contestID) {
    auto c = contests_.GetByID(contestID);
    if (!c) return std::unexpected(c.error());
    if (!*c) return {};
    const auto& rec = **c;
    const Calculators calcs = getCalculators({contestID}, nullptr);
    const Calculator& calc = *calcs.at[0];
    if (calc.TimingModeFilter() != rec.TimingModeFilter()) {
        graph_.UpdateMyDependencies(entityID_);
        Update({0});
    } else if (calc.TimeFormat() != rec.TimeFormat() || calc.TimeRounding() != rec.TimeRounding() ||
               calc.TimingMode() != rec.TimingMode()) {
        Update({0});
    }
    return {};
}

Result<void> Splits::OnContestDeleted(std::int64_t contestID) {
    auto gone = store_.OnContestDeleted(contestID);
    if (!gone) return std::unexpected(gone.error());
    if (*gone) Update({0});
    return {};
}

Result<void> Splits::OnSettingChanged(std::string_view name, std::int64_t foreignID) {
    if (foreignID != 0) return {};
    if (name == "SPLITSVERSION") {
        const std::int64_t version = settings_.GetValueNoError("SplitsVersion").toInt();
        if (version == calculatorVersion_.load()) return {};
        calculatorVersion_ = version;
        clearCalculators();
        Update({0});
    } else if (name == "UNITSOFMEASUREMENT" || name == "TIMINGIGNOREAFTERFINISHLIMIT2") {
        Update({0});
    }
    return {};
}

Result<void> Splits::OnParticipantAdded(PartID pid) {
    Update({pid});
    return {};
}

Result<void> Splits::OnParticipantDeleted(const PartIDList& pids) {
    if (!calcMux_.GetCalculated()) return {};
    if (pids.empty()) {
        calcMux_.Recalc();
        return {};
    }
    fields::CalcEnv calcEnv;
    calcMux_.TryUpdate(calcEnv, [&](GetValueEnv&) {
        timeStore_.Write([&](times::TimeStoreWriter& w) {
            for (const PartID pid : pids) {
                if (pid < 0 || static_cast<std::size_t>(pid) >= data_.size()) continue;
                auto& ds = data_[static_cast<std::size_t>(pid)];
                if (!ds) continue;
                for (const auto& s : ds->Splits)
                    for (const times::Slot slot : {s.TOD, s.Gun, s.Chip, s.Sector})
                        if (slot) w.RemoveItem(slot);
                for (const auto& l : ds->Legs)
                    if (l.Sector) w.RemoveItem(l.Sector);
                ds.reset();
            }
        });
    });
    return {};
}

Result<void> Splits::OnTimingPointRenamed(std::string_view oldName, std::string_view newName) {
    return store_.OnTimingPointRenamed(oldName, newName);
}

// ---- commands ----

void Splits::definitionsChanged(bool newOrRenamed) {
    if (newOrRenamed) {
        graph_.FieldMeaningsChanged();
    } else {
        graph_.UpdateMyDependencies(entityID_);
    }
    graph_.EntityNeedsUpdate(entityID_, 0);
}

Result<std::vector<std::int64_t>> Splits::InsertChange(const std::vector<Split>& definitions) {
    std::unordered_map<std::int64_t, std::int64_t> newIDs;  // temporary (negative) ID -> saved ID
    std::vector<std::int64_t> ids;
    ids.reserve(definitions.size());
    bool newOrRenamed = false;
    for (Split d : definitions) {
        const std::int64_t temporary = d.ID < 0 ? d.ID : 0;
        if (temporary) d.ID = 0;
        for (std::int64_t* ref :
             {&d.TimeMode, &d.DistanceFrom, &d.SectorFrom, &d.SectorTo, &d.SectorFrom2, &d.SectorTo2}) {
            if (auto it = newIDs.find(*ref); it != newIDs.end()) *ref = it->second;
        }
        auto saved = store_.InsertChange(d);
        if (!saved) {
            // What was saved stays saved: the graph must still hear of it.
            if (!ids.empty()) definitionsChanged(newOrRenamed);
            return std::unexpected(saved.error());
        }
        newOrRenamed = newOrRenamed || saved->NewOrRenamed;
        if (temporary) newIDs[temporary] = saved->ID;
        ids.push_back(saved->ID);
    }
    definitionsChanged(newOrRenamed);
    return ids;
}

Result<void> Splits::Delete(const std::vector<std::int64_t>& ids) {
    bool deleted = false;
    auto notify = [&] {
        graph_.UpdateMyDependencies(entityID_);
        graph_.EntityNeedsUpdate(entityID_, 0);
        graph_.FieldMeaningsChanged();
    };
    for (const std::int64_t id : ids) {
        if (id < 0) continue;
        if (auto r = store_.Delete(id); !r) {
            if (deleted) notify();
            return r;
        }
        deleted = true;
    }
    notify();
    return {};
}

}  // namespace qelserver::events::engine::splits

namespace qelserver::events::engine::splits {

template <class Out, class Fn>
Out Splits::statistics(const PartIDList& pids, GetValueEnv* env, Fn&& fn) {
    Out out;
    calculate(env, [&](GetValueEnv* inner) {
        std::vector<std::int64_t> contestIDs;
        for (PartID pid : pids)
            if (const auto* ds = dataSet(pid)) contestIDs.push_back(ds->ContestID);
        std::sort(contestIDs.begin(), contestIDs.end());
        contestIDs.erase(std::unique(contestIDs.begin(), contestIDs.end()), contestIDs.end());
        const Calculators calcs = getCalculators(contestIDs, inner);
        StatisticsSource src{
            .dataSet = [this](PartID p) { return dataSet(p); },
            .contestName = [this](std::int64_t id) -> std::optional<std::string> {
                auto c = contests_.GetByID(id);
                if (!c || !*c) return std::nullopt;
                return std::string((**c).Name());
            },
            .calculator = [&](std::int64_t id) -> const Calculator* {
                auto it = std::lower_bound(contestIDs.begin(), contestIDs.end(), id);
                return it != contestIDs.end() && *it == id ? calcs.at[it - contestIDs.begin()] : nullptr;
            },
            .store = &timeStore_,
        };
        out = fn(src);
    });
    return out;
}

std::vector<readrates::Contest> Splits::ReadRates(const PartIDList& pids, GetValueEnv* env) {
    return statistics<std::vector<readrates::Contest>>(
        pids, env, [&](const StatisticsSource& src) { return splits::ReadRates(pids, src); });
}

std::vector<minmax::Contest> Splits::MinMaxTimes(const PartIDList& pids, GetValueEnv* env) {
    return statistics<std::vector<minmax::Contest>>(
        pids, env, [&](const StatisticsSource& src) { return splits::MinMaxTimes(pids, src); });
}

}  // namespace qelserver::events::engine::splits
