#include "qelserver/pkg/events/engine/fields/timingpointfields/timingpointfields.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "eventmodel/collate/collate.h"
#include "qelserver/pkg/events/engine/fields/family.h"
#include "qelserver/pkg/events/engine/times/times.h"

namespace qelserver::events::engine::fields::timingpointfields {

namespace {

namespace lists = eventmodel::variant::lists;
using eventmodel::decimal::Decimal;
using rawdata::rawdatastore::CalcInputs;
using rawdata::rawdatastore::kNoUntil;
using rawdata::rawdatastore::Limit;

constexpr std::size_t kMinName = 6;
constexpr std::size_t kMaxName = 100;

constexpr std::array<std::string_view, 3> kCodeTexts{"Read", "Lap", "Raw"};

struct Parsed {
    std::int64_t number;
    subField code;
    bool asText;
};

// Returns what the rest after "<TP>." stands for (upper case), or none.
std::optional<Parsed> parseRest(std::string_view rest) {
    subField code = subField::kRead;
    if (rest.starts_with("READ")) {
        rest.remove_prefix(4);
    } else if (rest.starts_with("LAP")) {
        code = subField::kLap;
        rest.remove_prefix(3);
    } else if (rest.starts_with("RAW")) {
        code = subField::kRaw;
        rest.remove_prefix(3);
    }
    bool asText = false;
    if (rest.size() > 4 && rest.ends_with(".TEXT")) {
        asText = true;
        rest.remove_suffix(5);
    } else if (rest.size() > 3 && rest.ends_with("TEXT")) {
        asText = true;
        rest.remove_suffix(4);
    }
    const auto n = FamilyInt(rest);
    if (!n || *n <= 0) return std::nullopt;
    return Parsed{*n, code, asText};
}

// The contest record of each handle, each contest asked for once: lists hold few contests, mostly
// in runs, so a run of handles shares one search for its record.
class HandleContests {
public:
    HandleContests() = default;
    HandleContests(const contestfields::ContestFields& family, const PartIDList& pids, GetValueEnv* env)
        : ids_(family.getContestIDs(pids, env)) {
        // The distinct IDs: searched in place while few, sorted once they are many.
        for (std::size_t i = 0; i < ids_.size() && distinct_.size() <= kMaxLinear; ++i) {
            if (ids_[i] == 0 || (i > 0 && ids_[i] == ids_[i - 1])) continue;
            if (std::find(distinct_.begin(), distinct_.end(), ids_[i]) == distinct_.end()) distinct_.push_back(ids_[i]);
        }
        if (distinct_.size() > kMaxLinear) {
            distinct_ = ids_;
            std::sort(distinct_.begin(), distinct_.end());
            distinct_.erase(std::unique(distinct_.begin(), distinct_.end()), distinct_.end());
        }
        found_ = family.getContestsByIDs(distinct_);
    }

    // Calls f(i, contest record of handle i or null without one) for each handle in list order.
    template <class F>
    void ForEach(F&& f) const {
        std::int64_t last = 0;
        const eventmodel::Contest* lastData = nullptr;
        for (std::size_t i = 0; i < ids_.size(); ++i) {
            if (ids_[i] != 0 && ids_[i] != last) last = ids_[i], lastData = find(ids_[i]);
            f(i, ids_[i] == 0 ? nullptr : lastData);
        }
    }

private:
    static constexpr std::size_t kMaxLinear = 16;

    const eventmodel::Contest* find(std::int64_t id) const {
        const auto it = distinct_.size() > kMaxLinear ? std::lower_bound(distinct_.begin(), distinct_.end(), id)
                                                      : std::find(distinct_.begin(), distinct_.end(), id);
        if (it == distinct_.end() || *it != id) return nullptr;
        const auto& c = found_[static_cast<std::size_t>(it - distinct_.begin())];
        return c ? &c->Data() : nullptr;
    }

    std::vector<std::int64_t> ids_;  // by handle, 0 without a contest
    std::vector<std::int64_t> distinct_;
    std::vector<contestfields::Ref<contestfields::Contest>> found_;  // by distinct_
};

}  // namespace

FieldPtr TimingPointFields::GetField(std::string_view name, IsFieldMode, GetFieldEnv*) const {
    if (name.find('.') == std::string_view::npos) return nullptr;
    const auto upper = FamilyName(name, kMinName, kMaxName);
    if (!upper) return nullptr;
    auto points = timingPoints_.Get();
    if (!points) {
        FamilyReadWarning(log_, points.error(), "error getting timing points in TimingPointFields.GetField");
        return nullptr;
    }
    for (const auto& tp : *points) {
        std::string prefix = eventmodel::collate::ToUpperSimple(tp->Name);
        prefix += '.';
        if (!upper->starts_with(prefix)) continue;
        if (auto p = parseRest(std::string_view(*upper).substr(prefix.size()))) {
            return std::make_shared<Field>(*this, tp->Name, p->number, p->code, p->asText);
        }
    }
    return nullptr;
}

Field::Field(const TimingPointFields& family, std::string tpName, std::int64_t number, subField code, bool asText)
    : TPName(std::move(tpName)), Number(number), SubField(code), AsText(asText), family_(family) {
    fieldName_ = TPName + "." + std::string(kCodeTexts[static_cast<std::size_t>(code)]) + std::to_string(number);
    if (asText) fieldName_ += ".Text";
}

void Field::AddDependency(Dependency& dep) const {
    dep.AddEntity(family_.RawData().GetRawDataStoreEntityID(TPName));
    dep.AddEntity(family_.TimingPoints().EntityID());
    const Inputs& in = family_.Fields();
    for (const FieldPtr* f : {&in.contestTimeFormat, &in.contestTimeRounding, &in.contestMinLapTime, &in.contestLaps,
                              &in.t0, &in.finishTimeLimit, &in.bib, &in.contest}) {
        (*f)->AddDependency(dep);
    }
}

RListPtr Field::GetValueMulti(const PartIDList& pids, GetValueEnv* env) const {
    const auto& store = family_.RawData().GetRawDataStore(TPName, env);
    const Inputs& in = family_.Fields();
    const std::size_t n = pids.size();
    // Each handle's contest, null without one (which reads as 0 laps, no minimum lap, no format).
    const HandleContests contests =
        SubField != subField::kRaw || AsText ? HandleContests(*in.contests, pids, env) : HandleContests();
    lists::VariantListPtr out;
    if (SubField == subField::kRaw) {
        out = lists::NewVariantList(static_cast<std::int64_t>(n));
        auto& values = out->Values();
        constexpr Decimal kNoFrom = Decimal::FromRaw(std::numeric_limits<std::int64_t>::min());
        store.Read([&](const auto& reader) {
            for (std::size_t i = 0; i < n; ++i) {
                if (auto t = reader.NthRead(pids[i], Number, kNoFrom, kNoUntil, Limit{}, Decimal{})) {
                    values[i] = eventmodel::variant::RDecimal(*t);
                }
            }
        });
    } else {
        // What the fields "T0" and "FINISHTIMELIMIT" give as decimals, without their empty values.
        const auto decimals = [&](std::int64_t id) {
            const auto calc = in.results->GetCalculator(id);
            return calc ? calc->GetDecimalTimes(pids, env) : std::vector<Decimal>(n);
        };
        const int limitMode = static_cast<int>(family_.TimingPoints().IgnoreAfterFinishTimeLimit());
        const std::vector<Decimal> t0 = decimals(results::calculator::kT0ID);
        // Only limit modes 1 and 2 bound the reads by the finish time limit.
        const std::vector<Decimal> limit = limitMode == 1 || limitMode == 2
                                               ? decimals(results::calculator::kFinishTimeLimitID)
                                               : std::vector<Decimal>(n);
        std::vector<Decimal> minLap(n);
        std::vector<std::int64_t> laps(n);
        contests.ForEach([&](std::size_t i, const eventmodel::Contest* c) {
            if (c) minLap[i] = c->MinLapTime, laps[i] = c->Laps;
        });
        const CalcInputs calc{.laps = laps,
                              .t0 = t0,
                              .minLap = minLap,
                              .limit = limit,
                              .limitMode = limitMode,
                              .subtractT0 = family_.TimingPoints().SubtractT0(TPName)};
        out = SubField == subField::kRead ? store.CalcReadNo(Number, pids, calc) : store.CalcLapNo(Number, pids, calc);
    }
    if (!AsText) return out;

    // Texts as the result fields give them: the empty text without a read.
    auto texts = lists::NewStringList(static_cast<std::int64_t>(n));
    const auto& values = out->Values();
    // Handles of one contest follow each other in most lists: the parsed format is kept while it repeats.
    std::shared_ptr<const times::TimeFormat> format;
    const std::string* formatText = nullptr;
    static const std::string kNoFormat;
    contests.ForEach([&](std::size_t i, const eventmodel::Contest* c) {
        if (eventmodel::variant::IsEmpty(values[i])) return;
        const std::string& text = c ? c->TimeFormat : kNoFormat;
        if (!formatText || *formatText != text) {
            format = times::GetTimeFormat(text);
            formatText = &text;
        }
        const int rounding = c ? static_cast<int>(c->TimeRounding) : 0;
        texts->Values()[i] = format->FormatTime(times::RoundTime(eventmodel::variant::ToDecimal(values[i]), rounding));
    });
    return texts;
}

}  // namespace qelserver::events::engine::fields::timingpointfields
