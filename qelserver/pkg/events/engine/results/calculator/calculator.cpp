// The calculator's definition, its value sources, and the writing of values into the slot store.
#include "qelserver/pkg/events/engine/results/calculator/calculator.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <utility>

#include "eventmodel/collate/collate.h"
#include "lib/log/log.h"
#include "qelserver/pkg/database/dbmodel/dbmodel.h"
#include "qelserver/pkg/events/engine/settings/settings.h"
#include "qelserver/pkg/events/memdb/memdb.h"
#include "qelserver/pkg/events/memdb/results/overwritevalues/overwritevalues.h"
#include "qelserver/pkg/events/memdb/timingpoints/timingpoints.h"

namespace qelserver::events::engine::results::calculator {

namespace {

using eventmodel::variant::Variant;

std::string upperASCII(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The formulas that name a raw-data function, tried before the numbered forms.
struct FixedPattern {
    std::string_view text;
    int code;
};
constexpr std::array<FixedPattern, 14> kFixedPatterns{{
    {"(RAWDATA0)", 0},
    {"(RAWDATAF)", 1},
    {"(RAWDATAC)", 2},
    {"(RAWDATAA)", 3},
    {"(RAWDATAZ)", 4},
    {"(RAWDATALSUM)", 5},
    {"(RAWDATALCOUNT)", 6},
    {"(RAWDATALLAST)", 7},
    {"(RAWDATALMIN)", 8},
    {"(RAWDATALAVG)", 9},
    {"(RAWDATALMAX)", 10},
    {"(RAWDATAL1-T0)", 11},
    {"(RAWDATALAFTERLAST)", 12},
    {"(RAWDATAL1NET)", 13},
}};
constexpr int kRawDataLapNo = 100;
constexpr int kRawDataReadNo = 101;
constexpr int kRawDataRules = 255;

// Returns n when text is prefix, a run of digits and ")".
std::optional<std::int64_t> numbered(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size() + 2 || !text.starts_with(prefix) || text.back() != ')') return std::nullopt;
    const std::string_view digits = text.substr(prefix.size(), text.size() - prefix.size() - 1);
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return n;
}

bool isUTCFormat(std::string_view format) { return format.size() >= 3 && format.substr(0, 3) == "UTC"; }

}  // namespace

GroupTimeMode GroupTimeModeOf(std::string_view setting) {
    const std::string up = eventmodel::collate::ToUpper(setting);
    if (up == "BIBRANGE") return GroupTimeMode::kByBibRange;
    if (up == "WAVE") return GroupTimeMode::kByWave;
    return GroupTimeMode::kByContest;
}

std::unordered_map<std::string, Decimal> CreateWaveTimeTable(std::string_view text) {
    std::unordered_map<std::string, Decimal> table;
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (c != '\r') clean.push_back(c);
    std::string_view rest(clean);
    for (;;) {
        const auto lf = rest.find('\n');
        const std::string_view line = rest.substr(0, lf);
        const auto semi = line.find(';');
        if (semi != std::string_view::npos && line.find(';', semi + 1) == std::string_view::npos) {
            std::string time(line.substr(0, semi));
            std::replace(time.begin(), time.end(), ',', '.');
            if (auto d = eventmodel::decimal::FromString(time))
                table.insert_or_assign(eventmodel::collate::ToUpper(line.substr(semi + 1)), *d);
        }
        if (lf == std::string_view::npos) break;
        rest.remove_prefix(lf + 1);
    }
    return table;
}

std::string EncodeWaveTimeTable(const std::unordered_map<std::string, Decimal>& table) {
    std::string out;
    for (const auto& [group, time] : table) {
        if (!out.empty()) out += "\r\n";
        out += time.ToString();
        out += ';';
        out += eventmodel::collate::ToUpper(group);
    }
    return out;
}

// ---- construction and definition --------------------------------------------------------------------

ResultPtr Result::New(eventmodel::Result definition, References& refs) {
    auto r = std::make_shared<Result>(Token{}, std::move(definition), refs);
    r->registerDependencies();
    return r;
}

Result::Result(Token, eventmodel::Result definition, References& refs) : references_(refs), calcMux_(*refs.DLM) {
    data_ = makeDefinition(std::move(definition));
}

Result::~Result() { unregisterDependencies(); }

Result::DefinitionPtr Result::makeDefinition(eventmodel::Result data) const {
    auto def = std::make_shared<Definition>();
    def->data = std::move(data);
    if (def->data.Location.empty() || !references_.MemDB) return def;
    auto tp = references_.MemDB->TimingPoints().GetByName(def->data.Location);
    if (!tp || !*tp || (*tp)->Type != kRawDataTimingPointType) return def;
    const std::string formula = upperASCII(def->data.Formula);
    for (const auto& p : kFixedPatterns) {
        if (formula == p.text) {
            def->rawDataFct = p.code;
            if (p.code == 13) def->rawDataFctLap = -1;
            return def;
        }
    }
    if (auto n = numbered(formula, "(RAWDATAL")) {
        def->rawDataFct = kRawDataLapNo;
        def->rawDataFctLap = *n;
    } else if (auto m = numbered(formula, "(RAWDATA")) {
        def->rawDataFct = kRawDataReadNo;
        def->rawDataFctLap = *m;
    } else {
        def->rawDataFct = kRawDataRules;
        def->data.Formula = "(RAWDATA)";
    }
    return def;
}

Result::DefinitionPtr Result::definition() const {
    std::lock_guard lock(dataMux_);
    return data_;
}

std::int64_t Result::ID() const { return definition()->data.ID; }
std::string Result::Name() const { return definition()->data.Name; }
std::string Result::Formula() const { return definition()->data.Formula; }
std::string Result::TimeFormat() const { return definition()->data.TimeFormat; }
std::string Result::TimingPoint() const { return definition()->data.Location; }
eventmodel::Result Result::Model() const { return definition()->data; }
int Result::RawDataFunction() const { return definition()->rawDataFct; }

void Result::UpdateModel(eventmodel::Result data) {
    DefinitionPtr fresh = makeDefinition(std::move(data));
    DefinitionPtr old;
    {
        std::lock_guard lock(dataMux_);
        old = data_;
        data_ = fresh;
        objFormulaField_.reset();
    }
    if (old->data.Formula.empty() != fresh->data.Formula.empty()) {
        store_.Write([&](times::TimeStoreWriter& w) {
            items_.clear();
            w.RemoveAll();
        });
        // The stored times of a result that now has a formula would never be read again.
        if (old->data.Formula.empty() && references_.MemDB)
            (void)references_.MemDB->DB().TimesDeleteWithOptions(
                {database::dbmodel::TimesOptionWithResult(old->data.ID)});
    }
    calcMux_.Recalc();
}

fields::FieldPtr Result::formulaField(const Definition& def) {
    {
        std::lock_guard lock(dataMux_);
        if (objFormulaField_ && data_.get() == &def) return objFormulaField_;
    }
    if (def.data.Formula.empty() || !references_.Fields) return nullptr;
    // Parsed without the lock: parsing may look up other results.
    fields::FieldPtr f = references_.Fields->GetField(def.data.Formula, nullptr);
    std::lock_guard lock(dataMux_);
    if (data_.get() == &def) objFormulaField_ = f;
    return f;
}

fields::FieldPtr Result::field(std::string_view name) {
    return references_.Fields ? references_.Fields->GetField(name, nullptr) : nullptr;
}

// ---- the stored records -----------------------------------------------------------------------------

void Result::SetInitial(PartID pid, times::Time record) {
    if (pid < 0) return;
    store_.Write([&](times::TimeStoreWriter& w) {
        if (static_cast<std::size_t>(pid) >= items_.size()) items_.resize(static_cast<std::size_t>(pid) + 512, 0);
        items_[pid] = w.UpdateItem(items_[pid], std::move(record));
    });
}

void Result::RemoveItem(PartID pid) {
    if (pid < 0) return;
    store_.Write([&](times::TimeStoreWriter& w) {
        if (static_cast<std::size_t>(pid) < items_.size()) items_[pid] = w.RemoveItem(items_[pid]);
    });
}

void Result::RemoveAll() {
    store_.Write([&](times::TimeStoreWriter& w) {
        items_.clear();
        w.RemoveAll();
    });
}

std::pair<bool, bool> Result::setResultValues(const PartIDList& pids, TimeRecords records, const Definition& def) {
    bool anyChanged = false;
    bool rawDataChanged = false;
    const bool rawData = def.data.ID > 0 && def.rawDataFct != -1;
    store_.Write([&](times::TimeStoreWriter& w) {
        const PartID highest = std::max<PartID>(0, pids.MinMax().second);
        if (static_cast<std::size_t>(highest) >= items_.size())
            items_.resize(static_cast<std::size_t>(highest) + 50, 0);
        for (std::size_t i = 0; i < pids.size(); ++i) {
            const PartID pid = pids[i];
            if (pid < 0) continue;
            times::Slot& slot = items_[pid];
            if (records[i]) {
                const times::Time* old = w.GetItem(slot, false);
                const bool changed =
                    !old || old->DecimalTime != records[i]->DecimalTime || old->RoundedTime != records[i]->RoundedTime;
                slot = w.UpdateItem(slot, std::move(*records[i]));
                if (changed) {
                    anyChanged = true;
                    if (pid != 0 && rawData) rawDataChanged = true;
                }
            } else if (slot != 0) {
                anyChanged = true;
                slot = w.RemoveItem(slot);
            }
        }
    });
    return {anyChanged, rawDataChanged};
}

// ---- computing values -------------------------------------------------------------------------------

void Result::roundingAndFormat(const PartIDList& pids, const Definition& def, GetValueEnv* env,
                               std::vector<std::int64_t>& modes, std::vector<std::string>& formats,
                               bool& perParticipantMode, bool& perParticipantFormat) {
    perParticipantMode = def.data.TimeRounding == 0;
    perParticipantFormat = def.data.TimeFormat.empty();
    if (perParticipantMode) {
        modes.assign(pids.size(), 0);
        if (auto f = field("Contest.TimeRounding")) modes = f->GetValueMulti(pids, env)->ToInt()->Values();
    }
    if (perParticipantFormat) {
        formats.assign(pids.size(), std::string());
        if (auto f = field("Contest.TimeFormatWithDefault"))
            formats = f->GetValueMulti(pids, env)->ToString()->Values();
    }
}

TimeRecords Result::calculateItems(const PartIDList& pids, GetValueEnv* env) {
    // One snapshot for the whole computation: it may re-enter this calculator while a writer waits.
    const DefinitionPtr def = definition();
    const std::int64_t id = def->data.ID;
    if (id > 0 && def->data.Formula.empty() && def->rawDataFct == -1) return calcNonFormulaItems(pids, *def);

    lists::RListPtr base;
    switch (id) {
        case kT0ID:
            base = getT0Values(pids, env);
            break;
        case kFinishTimeLimitID:
            base = getFTLValues(pids, env);
            break;
        case kStartResultID:
            return calcStartFinishItems(pids, env, true);
        case kFinishResultID:
            return calcStartFinishItems(pids, env, false);
        default:
            if (def->rawDataFct == -1) {
                if (auto f = formulaField(*def)) base = f->GetValueMulti(pids, env);
            } else {
                base = getRawDataValues(pids, *def, env);
            }
    }
    const std::size_t n = pids.size();
    if (!base || base->Len() < static_cast<std::int64_t>(n)) base = lists::NewVariantList(static_cast<std::int64_t>(n));

    lists::VariantListPtr overwrites;
    if (references_.MemDB) {
        auto ov = references_.MemDB->OverwriteValues().Get(pids, id);
        if (ov) {
            overwrites = std::move(*ov);
        } else {
            lib::log::Warn().Err(ov.error(), "error loading overwrite values in Result.calculateItems",
                                 *references_.LogAugmentor);
        }
    }

    std::vector<std::int64_t> modes;
    std::vector<std::string> formats;
    bool modeFromContest = false, formatFromContest = false;
    bool contestRead = false;
    TimeRecords out(n);
    for (std::size_t i = 0; i < n; ++i) {
        Variant v;
        if (overwrites && !eventmodel::variant::IsEmpty(overwrites->Values()[i])) {
            v = overwrites->Values()[i];
        } else {
            v = base->Item(static_cast<std::int64_t>(i));
        }
        const auto type = v.getType();
        if (type == eventmodel::variant::kTypeEmpty || type == eventmodel::variant::kTypeString) continue;
        if (!contestRead) {
            roundingAndFormat(pids, *def, env, modes, formats, modeFromContest, formatFromContest);
            contestRead = true;
        }
        const std::int64_t mode = modeFromContest ? modes[i] : def->data.TimeRounding;
        const std::string& format = formatFromContest ? formats[i] : def->data.TimeFormat;
        if (isUTCFormat(format)) utcContestFormatFound_.store(true, std::memory_order_relaxed);
        const Decimal d = eventmodel::variant::ToDecimal(v);
        out[i] = times::Time{d, times::RoundTime(d, static_cast<int>(mode)), format, std::string(), false};
    }
    return out;
}

TimeRecords Result::calcNonFormulaItems(const PartIDList& pids, const Definition& def) {
    TimeRecords out(pids.size());
    bool any = false;
    store_.Read([&](const times::TimeStoreReader& r) {
        for (std::size_t i = 0; i < pids.size(); ++i) {
            const PartID pid = pids[i];
            if (pid < 0 || static_cast<std::size_t>(pid) >= items_.size() || items_[pid] == 0) continue;
            if (const times::Time* t = r.GetItem(items_[pid], false)) {
                // Only times and info: a concurrent formatted read may be writing the text.
                out[i] = times::Time{t->DecimalTime, Decimal{}, std::string(), t->InfoText, false};
                any = true;
            }
        }
    });
    if (!any) return out;
    std::vector<std::int64_t> modes;
    std::vector<std::string> formats;
    bool modeFromContest = false, formatFromContest = false;
    roundingAndFormat(pids, def, nullptr, modes, formats, modeFromContest, formatFromContest);
    for (std::size_t i = 0; i < pids.size(); ++i) {
        if (!out[i]) continue;
        const std::int64_t mode = modeFromContest ? modes[i] : def.data.TimeRounding;
        out[i]->RoundedTime = times::RoundTime(out[i]->DecimalTime, static_cast<int>(mode));
        out[i]->TimeText = formatFromContest ? formats[i] : def.data.TimeFormat;
    }
    return out;
}

lists::RListPtr Result::getGroupTimes(const PartIDList& pids, GetValueEnv* env, GroupTimeMode mode,
                                      std::string_view byBibRange, std::string_view byContest) {
    if (mode == GroupTimeMode::kByWave) return getWaveTimes(pids, env);
    if (auto f = field(mode == GroupTimeMode::kByBibRange ? byBibRange : byContest))
        return f->GetValueMulti(pids, env)->ToDecimal();
    return lists::NewDecimalList(static_cast<std::int64_t>(pids.size()));
}

lists::RListPtr Result::getT0Values(const PartIDList& pids, GetValueEnv* env) {
    return getGroupTimes(pids, env, references_.StartTimeMode.load(), "BibRange.TimeDifference",
                         "Contest.TimeDifference");
}

lists::RListPtr Result::getFTLValues(const PartIDList& pids, GetValueEnv* env) {
    return getGroupTimes(pids, env, references_.FinishTimeLimitMode.load(), "BibRange.FinishTimeLimit",
                         "Contest.FinishTimeLimit.Decimal");
}

Result::WaveCache Result::getWaveField() {
    {
        std::lock_guard lock(waveMux_);
        if (wave_.field) return wave_;
    }
    const std::int64_t id = ID();
    if ((id != kT0ID && id != kFinishTimeLimitID) || !references_.Settings) return {};
    const bool start = id == kT0ID;
    const std::string name =
        references_.Settings->GetValueNoError(start ? "WaveStartField" : "WaveFinishTimeLimitField").toString();
    const std::string text =
        references_.Settings->GetValueNoError(start ? "WaveStartTable" : "WaveFinishTimeLimitTable").toString();
    WaveCache cache;
    if (!name.empty()) cache.field = field(name);
    cache.table = std::make_shared<const std::unordered_map<std::string, Decimal>>(CreateWaveTimeTable(text));
    std::lock_guard lock(waveMux_);
    wave_ = cache;
    return cache;
}

lists::RListPtr Result::getWaveTimes(const PartIDList& pids, GetValueEnv* env) {
    auto out = lists::NewDecimalList(static_cast<std::int64_t>(pids.size()));
    const WaveCache wave = getWaveField();
    if (!wave.field || !wave.table) return out;
    auto groups = wave.field->GetValueMulti(pids, env)->ToString();
    for (std::size_t i = 0; i < pids.size(); ++i) {
        auto it = wave.table->find(eventmodel::collate::ToUpper(groups->Values()[i]));
        if (it != wave.table->end()) out->Values()[i] = it->second;
    }
    return out;
}

TimeRecords Result::calcStartFinishItems(const PartIDList& pids, GetValueEnv* env, bool start) {
    const std::size_t n = pids.size();
    TimeRecords out(n);
    if (n == 0) return out;
    std::vector<std::int64_t> sources(n, 0);
    if (auto f = field(start ? "Contest.StartResult" : "Contest.FinishResult"))
        sources = f->GetValueMulti(pids, env)->ToInt()->Values();
    auto splitTimes = [&](const PartIDList& list) {
        if (!references_.Splits) return TimeRecords(list.size());
        return start ? references_.Splits->GetFirstSplitTimes(list, env)
                     : references_.Splits->GetLastSplitTimes(list, env);
    };
    auto resultTimes = [&](const ResultPtr& r, const PartIDList& list) {
        return r ? r->GetItems(list, false, env) : TimeRecords(list.size());
    };

    const bool allSame = std::all_of(sources.begin(), sources.end(), [&](std::int64_t v) { return v == sources[0]; });
    if (allSame && sources[0] != 0) {
        const std::int64_t a = sources[0];
        if (a == -1) return splitTimes(pids);
        if (a > 0) return resultTimes(references_.GetResult ? references_.GetResult(a) : nullptr, pids);
        if (start) return out;
    }

    // Per participant, each source asked once for the participants it serves.
    constexpr std::int64_t kSplits = -1;
    constexpr std::int64_t kFirstResult = 0;
    std::vector<std::int64_t> contests;
    std::unordered_map<std::int64_t, std::pair<PartIDList, std::vector<std::size_t>>> groups;
    for (std::size_t i = 0; i < n; ++i) {
        std::int64_t key = sources[i];
        if (key != kSplits && key <= 0) {
            if (contests.empty()) {
                contests.assign(n, 0);
                if (auto f = field("Contest")) contests = f->GetValueMulti(pids, env)->ToInt()->Values();
            }
            if (contests[i] == 0) continue;
            key = kFirstResult;
        }
        auto& g = groups[key];
        g.first.push_back(pids[i]);
        g.second.push_back(i);
    }
    for (auto& [key, group] : groups) {
        TimeRecords got;
        if (key == kSplits) {
            got = splitTimes(group.first);
        } else if (key == kFirstResult) {
            got = resultTimes(references_.GetFirstResultCalculator ? references_.GetFirstResultCalculator() : nullptr,
                              group.first);
        } else {
            got = resultTimes(references_.GetResult ? references_.GetResult(key) : nullptr, group.first);
        }
        for (std::size_t j = 0; j < group.second.size() && j < got.size(); ++j)
            out[group.second[j]] = std::move(got[j]);
    }
    return out;
}

}  // namespace qelserver::events::engine::results::calculator
