#include "qelserver/pkg/events/command/statistics/statistics.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <numeric>
#include <utility>

#include "eventmodel/variant/compare.h"
#include "qelserver/pkg/events/engine/fields/arrayeval.h"
#include "qelserver/pkg/events/engine/fields/query.h"

namespace qelserver::events::command::statistics {
namespace {

using engine::fields::FieldPtr;
using memdb::gen::GetValueEnv;
using memdb::gen::PartIDList;

// Returns the participants the filter keeps (all for an empty one), in the event's order, and of
// those only the contest's when contest is not 0.
PartIDList selectParticipants(engine::Engine& e, std::string_view filter, std::int64_t contest, GetValueEnv* env) {
    engine::fields::Fields& registry = *e.Fields;
    FieldPtr f = filter.empty() ? nullptr : registry.GetField(filter, nullptr);
    PartIDList pids = engine::fields::GetQuery(registry, std::move(f), {}, {}, nullptr, 0, 0, env).ResultArray();
    if (contest != 0) {
        const FieldPtr inContest = registry.GetField("[Contest]=" + std::to_string(contest), nullptr);
        pids = inContest->Filter(pids, env);
    }
    return pids;
}

// Returns the fields' values for the handles, one column per text, each evaluated once.
std::vector<eventmodel::variant::lists::RListPtr> evalColumns(engine::Engine& e, const PartIDList& pids,
                                                              const std::vector<std::string>& texts, GetValueEnv* env) {
    std::vector<FieldPtr> fields;
    fields.reserve(texts.size());
    for (const std::string& t : texts) fields.push_back(e.Fields->GetField(t, nullptr));
    return engine::fields::MultiEvalArraySimple(*e.Fields, pids, fields, env);
}

// Female is the stored lower-case "f" only.
bool isFemale(std::string_view sex) { return sex == "f"; }

}  // namespace

Result<std::vector<eventmodel::ContestStatistics>> Statistics::ContestStatistic(std::int64_t contest,
                                                                                std::int64_t result,
                                                                                std::string_view filter) {
    std::vector<std::int64_t> resultIDs;
    if (result == -1) {
        auto ids = engine_.Results->Definitions().GetIDs(false);
        if (!ids) return std::unexpected(std::move(ids).error());
        resultIDs = std::move(*ids);
    } else {
        resultIDs.push_back(result);
    }

    std::vector<eventmodel::ContestStatistics> records;
    const auto newRecord = [&](std::int64_t id, std::string name) {
        eventmodel::ContestStatistics rec;
        rec.ID = id;
        rec.Name = std::move(name);
        auto& entries = rec.Results.emplace(resultIDs.size());
        for (std::size_t k = 0; k < resultIDs.size(); ++k) entries[k].ID = resultIDs[k];
        records.push_back(std::move(rec));
    };
    if (contest != 0) {
        auto c = engine_.Contests->GetByID(contest);
        if (!c) return std::unexpected(std::move(c).error());
        newRecord((*c)->ID(), (*c)->Name());
    } else {
        auto all = engine_.Contests->Get();
        if (!all) return std::unexpected(std::move(all).error());
        for (const auto& c : *all) newRecord(c->ID(), c->Name());
    }

    auto env = memdb::gen::NewGetValueEnv();
    const PartIDList pids = selectParticipants(engine_, filter, contest, env.get());
    std::vector<std::string> texts{"Contest", "Sex", "Age", "Finished"};
    for (std::int64_t r : resultIDs)
        if (r != 0) texts.push_back("TimeSet" + std::to_string(r));
    auto columns = evalColumns(engine_, pids, texts, env.get());
    const auto contests = columns[0]->ToInt();
    const auto sexes = columns[1]->ToString();
    const auto ages = columns[2]->ToInt();
    const auto finished = columns[3]->ToBool();
    // Per result entry, the column that says whether a participant has its time.
    std::vector<eventmodel::variant::lists::BoolListPtr> timeSet;
    timeSet.reserve(resultIDs.size());
    for (std::size_t k = 0, next = 4; k < resultIDs.size(); ++k)
        timeSet.push_back(resultIDs[k] == 0 ? finished : columns[next++]->ToBool());

    std::vector<double> ageSums(records.size(), 0.0);
    for (std::size_t i = 0; i < pids.size(); ++i) {
        const std::int64_t cid = contests->Values()[i];
        auto it = std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.ID == cid; });
        if (it == records.end()) {
            newRecord(cid, "");
            ageSums.push_back(0.0);
            it = records.end() - 1;
        }
        const std::size_t at = static_cast<std::size_t>(it - records.begin());
        const bool female = isFemale(sexes->Values()[i]);
        ++(female ? it->Female : it->Male);
        const std::int64_t age = ages->Values()[i];
        ageSums[at] += static_cast<double>(age);
        ++(age < 18 ? it->Children : it->Adults);
        if (finished->Values()[i]) ++it->Finished;
        for (std::size_t k = 0; k < resultIDs.size(); ++k)
            if (timeSet[k]->Values()[i]) ++(female ? (*it->Results)[k].Female : (*it->Results)[k].Male);
    }

    for (std::size_t k = 0; k < resultIDs.size(); ++k) {
        auto def = engine_.Results->Definitions().GetByID(resultIDs[k]);
        const bool isFormula = def && !(*def)->Formula.empty();
        for (auto& rec : records) (*rec.Results)[k].isFormula = isFormula;
    }
    for (std::size_t at = 0; at < records.size(); ++at) {
        const std::int64_t n = records[at].Male + records[at].Female;
        records[at].MeanAge = n > 0 ? ageSums[at] / static_cast<double>(n) : ageSums[at];
    }
    std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.ID < b.ID; });
    return records;
}

Result<lib::helpers::MapSlice> Statistics::ResultStatistic(std::int64_t contest, std::string_view filter) {
    auto env = memdb::gen::NewGetValueEnv();
    const PartIDList pids = selectParticipants(engine_, filter, contest, env.get());
    auto ids = engine_.Results->Definitions().GetIDs(true);
    if (!ids) return std::unexpected(std::move(ids).error());
    const auto times = engine_.Results->GetTimesExt(pids, *ids, false, env.get());
    lib::helpers::MapSlice out = lib::helpers::NewMapSlice(ids->size());
    for (std::size_t k = 0; k < ids->size(); ++k) {
        const auto n = std::count_if(times[k].begin(), times[k].end(), [](const auto& t) { return t.has_value(); });
        out.Append("R" + std::to_string((*ids)[k]), static_cast<std::int64_t>(n));
    }
    return out;
}

Result<std::vector<std::vector<Variant>>> Statistics::EntryFeeStatistic(std::string_view colField,
                                                                        std::string_view filter, std::int64_t mode) {
    auto env = memdb::gen::NewGetValueEnv();
    const PartIDList pids = selectParticipants(engine_, filter, 0, env.get());
    const auto values = engine_.Fields->GetField(colField, nullptr)->GetValueMulti(pids, env.get());

    // The columns: the distinct values in ascending order, texts equal when they differ in case only.
    // Each participant's column is found in the same walk.
    const eventmodel::collate::Collator collator = engine_.Settings->GetCollator();
    std::vector<std::size_t> order(pids.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::vector<Variant> items(pids.size());
    for (std::size_t i = 0; i < pids.size(); ++i) items[i] = values->Item(static_cast<std::int64_t>(i));
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return eventmodel::variant::Less(items[a], items[b], &collator);
    });
    std::vector<Variant> colValues;
    std::vector<std::size_t> columnOf(pids.size());
    for (std::size_t at = 0; at < order.size(); ++at) {
        const Variant& v = items[order[at]];
        if (colValues.empty() || !eventmodel::variant::Equals(v, colValues.back(), false)) colValues.push_back(v);
        columnOf[order[at]] = colValues.size() - 1;
    }
    const std::size_t n = colValues.size();

    struct FeeStat {
        std::string feeName;
        std::vector<std::int64_t> counts;
        std::vector<eventmodel::Decimal> values;
    };
    std::vector<FeeStat> stats;
    std::map<std::string, std::size_t, std::less<>> statOf;
    auto fees = engine_.EntryFees->EntryFeeDetailedMulti(pids, env.get());
    if (!fees) return std::unexpected(std::move(fees).error());
    for (std::size_t i = 0; i < pids.size() && i < fees->size(); ++i) {
        for (const eventmodel::EntryFeeItem& item : (*fees)[i]) {
            auto [it, added] = statOf.try_emplace(item.Name, stats.size());
            if (added)
                stats.push_back(
                    {item.Name, std::vector<std::int64_t>(n + 1, 0), std::vector<eventmodel::Decimal>(n + 1)});
            FeeStat& st = stats[it->second];
            const eventmodel::Decimal fee = item.Fee;
            for (const std::size_t p : {columnOf[i], n}) {
                switch (mode) {
                    case kModeMin:
                        if (st.counts[p] == 0 || fee < st.values[p]) st.values[p] = fee;
                        break;
                    case kModeMax:
                        if (st.counts[p] == 0 || fee > st.values[p]) st.values[p] = fee;
                        break;
                    case kModeAverage:
                    case kModeSum:
                        st.values[p] += fee;
                        break;
                    default:
                        break;
                }
                ++st.counts[p];
            }
        }
    }
    if (mode == kModeAverage) {
        for (FeeStat& st : stats)
            for (std::size_t p = 0; p <= n; ++p)
                if (st.counts[p] > 0) st.values[p] = eventmodel::Decimal::FromRaw(st.values[p].Raw() / st.counts[p]);
    }

    std::vector<std::vector<Variant>> rows;
    rows.reserve(n + 2);
    std::vector<Variant>& header = rows.emplace_back();
    header.reserve(stats.size() + 1);
    header.push_back(eventmodel::variant::RString("1"));
    for (const FeeStat& st : stats) header.push_back(eventmodel::variant::RString(st.feeName));
    for (std::size_t j = 0; j <= n; ++j) {
        std::vector<Variant>& row = rows.emplace_back();
        row.reserve(stats.size() + 1);
        row.push_back(j < n ? colValues[j] : eventmodel::variant::RString(""));
        for (const FeeStat& st : stats)
            row.push_back(mode == kModeCount ? eventmodel::variant::RInt(st.counts[j])
                                             : eventmodel::variant::RDecimal(st.values[j]));
    }
    return rows;
}

Result<std::string> Statistics::ResultsStatistic(std::string_view filter) {
    auto ids = engine_.Results->Definitions().GetIDs(false);
    if (!ids) return std::unexpected(std::move(ids).error());
    if (ids->empty()) return std::string();
    auto env = memdb::gen::NewGetValueEnv();
    const PartIDList pids = selectParticipants(engine_, filter, 0, env.get());
    const auto contests = engine_.Fields->GetField("Contest", nullptr)->GetValueMulti(pids, env.get())->ToInt();
    const auto times = engine_.Results->GetTimesExt(pids, *ids, false, env.get());

    std::string out;
    std::map<std::int64_t, std::int64_t> perContest;  // sparse: a contest ID may be any number
    for (std::size_t k = 0; k < ids->size(); ++k) {
        perContest.clear();
        for (std::size_t i = 0; i < pids.size(); ++i) {
            const std::int64_t cid = contests->Values()[i];
            const auto& t = times[k][i];
            if (cid >= 0 && t && t->DecimalTime > eventmodel::Decimal{}) ++perContest[cid];
        }
        out += std::to_string((*ids)[k]);
        out += '|';
        bool first = true;
        for (const auto& [cid, count] : perContest) {
            if (!first) out += ';';
            first = false;
            out += std::to_string(cid);
            out += ':';
            out += std::to_string(count);
        }
        out += "\r\n";
    }
    return out;
}

std::vector<engine::splits::readrates::Contest> Statistics::SplitsReadRates(std::string_view filter) {
    auto env = memdb::gen::NewGetValueEnv();
    return engine_.Splits->ReadRates(selectParticipants(engine_, filter, 0, env.get()), env.get());
}

std::vector<engine::splits::minmax::Contest> Statistics::SplitsMinMax(std::string_view filter) {
    auto env = memdb::gen::NewGetValueEnv();
    return engine_.Splits->MinMaxTimes(selectParticipants(engine_, filter, 0, env.get()), env.get());
}

}  // namespace qelserver::events::command::statistics
