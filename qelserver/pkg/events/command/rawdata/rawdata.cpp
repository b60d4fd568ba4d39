#include "qelserver/pkg/events/command/rawdata/rawdata.h"

#include <map>
#include <memory>
#include <utility>

#include "eventmodel/variant/json.h"

namespace qelserver::events::command::rawdata {

namespace {

using engine::fields::FieldPtr;

Error rawErr(Result<void> r) { return r ? Error{} : std::move(r).error(); }

// Returns the handle of a stored participant ID, 0 when none has it.
PartID rawPidOf(engine::Engine& e, std::int64_t participantID) {
    if (participantID <= 0) return 0;
    const auto [pid, found] = e.PartIDs().IDIndex->Get(participantID);
    return found ? pid : 0;
}

std::vector<FieldPtr> rawFields(engine::Engine& e, const std::vector<std::string>& names) {
    std::vector<FieldPtr> out;
    out.reserve(names.size());
    for (const std::string& name : names) out.push_back(e.Fields->GetField(name, nullptr));
    return out;
}

}  // namespace

bool RawData::chooseParticipants(std::string_view participantFilter, PartIDList& pids) {
    pids.clear();
    if (participantFilter.empty()) return true;
    const FieldPtr f = engine_.Fields->GetField(participantFilter, nullptr);
    auto env = memdb::gen::NewGetValueEnv();
    if (f) pids = f->Filter(engine_.PartIDs().AllPIDs(), env.get());
    return !pids.empty();
}

// ---- changes ---------------------------------------------------------------------------------------------

Error RawData::SetInvalid(std::int64_t id, bool invalid, const QELJob& job) {
    RawDataFilter filter;
    filter.ID = std::vector<std::int64_t>{id};
    return sync_.WriteJob(false, job, [&] { return rawErr(engine_.RawData->SetInvalid({}, filter, invalid)); });
}

Error RawData::DeleteID(std::int64_t id, const QELJob& job) {
    return sync_.WriteJob(false, job, [&] { return rawErr(engine_.RawData->DeleteByID(id)); });
}

Error RawData::Delete(std::string_view participantFilter, const QELJob& job, const RawDataFilter& filter) {
    PartIDList pids;
    if (!chooseParticipants(participantFilter, pids)) return {};
    return sync_.WriteJob(false, job, [&] { return rawErr(engine_.RawData->Delete(pids, filter)); });
}

Error RawData::SetInvalidBatch(bool invalid, std::string_view participantFilter, const QELJob& job,
                               const RawDataFilter& filter) {
    PartIDList pids;
    if (!chooseParticipants(participantFilter, pids)) return {};
    return sync_.WriteJob(false, job, [&] { return rawErr(engine_.RawData->SetInvalid(pids, filter, invalid)); });
}

Error RawData::SetTimingPointBatch(std::string_view timingPoint, std::string_view participantFilter, const QELJob& job,
                                   const RawDataFilter& filter) {
    auto tp = engine_.TimingPoints->GetByName(timingPoint);
    if (!tp) return std::move(tp).error();
    PartIDList pids;
    if (!chooseParticipants(participantFilter, pids)) return {};
    return sync_.WriteJob(false, job,
                          [&] { return rawErr(engine_.RawData->SetTimingPointBatch(pids, filter, timingPoint)); });
}

Error RawData::AddManual(std::string_view timingPoint, PartID pid, Decimal time, bool addT0, const QELJob& job) {
    if (addT0) {
        auto env = memdb::gen::NewGetValueEnv();
        if (const FieldPtr t0 = engine_.Fields->GetField("T0", nullptr))
            time += t0->GetValue(pid, env.get()).toDecimal();
    }
    return sync_.WriteJob(false, job, [&] { return rawErr(engine_.RawData->AddManual(timingPoint, pid, time)); });
}

Error RawData::AddMarkerManual(std::string_view timingPoint, Decimal time, const QELJob& job) {
    return sync_.WriteJob(false, job, [&] { return rawErr(engine_.RawData->AddMarkerManual(timingPoint, time)); });
}

Error RawData::Copy(PartID source, PartID target, const QELJob& job) {
    return sync_.WriteJob(false, job, [&] { return rawErr(engine_.RawData->Copy(source, target)); });
}

Error RawData::Swap(PartID a, PartID b, const QELJob& job) {
    return sync_.WriteJob(false, job, [&] { return rawErr(engine_.RawData->Swap(a, b)); });
}

// ---- reads -----------------------------------------------------------------------------------------------

Result<std::optional<std::vector<RawDataWithAdditionalFields>>> RawData::Get(
    std::string_view participantFilter, const std::vector<std::string>& fields, std::int64_t firstRow,
    std::int64_t maxRows, std::string_view sortKey, const RawDataFilter& filter) {
    PartIDList pids;
    if (!chooseParticipants(participantFilter, pids)) return std::nullopt;
    auto rows = engine_.RawData->GetEntries(pids, filter, firstRow, maxRows, sortKey);
    if (!rows) return std::unexpected(std::move(rows).error());
    const std::vector<FieldPtr> extra = rawFields(engine_, fields);
    auto env = memdb::gen::NewGetValueEnv();
    std::vector<RawDataWithAdditionalFields> out;
    out.reserve(rows->size());
    for (const auto& row : *rows) {
        RawDataWithAdditionalFields& item = out.emplace_back();
        static_cast<eventmodel::RawData&>(item) = *row;
        const PartID pid = rawPidOf(engine_, row->PID);
        if (pid > 0) {
            auto bib = engine_.PartIDs().BibByPID(pid);
            if (!bib) return std::unexpected(std::move(bib).error());
            item.Bib = *bib;
        }
        if (extra.empty()) continue;
        auto& values = item.Fields.emplace();
        for (std::size_t k = 0; k < extra.size(); ++k) {
            const Variant v = extra[k] ? extra[k]->GetValue(pid, env.get()) : Variant{};
            values[fields[k]] = eventmodel::record::RawJSON{eventmodel::variant::MarshalJSON(v)};
        }
    }
    return out;
}

Result<std::int64_t> RawData::Count(std::string_view participantFilter, const RawDataFilter& filter) {
    PartIDList pids;
    if (!chooseParticipants(participantFilter, pids)) return 0;
    return engine_.RawData->Count(pids, filter);
}

Result<eventmodel::RawDataDistinctValues> RawData::DistinctValues() { return engine_.RawData->DistinctValues(); }

Result<std::optional<std::vector<std::vector<Variant>>>> RawData::Export(std::string_view participantFilter,
                                                                         const std::vector<std::string>& fields,
                                                                         std::string_view sortKey,
                                                                         const RawDataFilter& filter) {
    PartIDList pids;
    if (!chooseParticipants(participantFilter, pids)) return std::nullopt;
    auto rows = engine_.RawData->GetEntries(pids, filter, 0, 0, sortKey.empty() ? std::string_view("ID") : sortKey);
    if (!rows) return std::unexpected(std::move(rows).error());
    const std::vector<FieldPtr> columns = rawFields(engine_, fields);
    // One context and one record copy serve every row.
    auto env = memdb::gen::NewGetValueEnv();
    auto current = std::make_shared<eventmodel::RawData>();
    env->CurrentRawDataEntry = current;
    std::vector<std::vector<Variant>> out;
    out.reserve(rows->size());
    for (const auto& row : *rows) {
        *current = *row;
        const PartID pid = rawPidOf(engine_, row->PID);
        std::vector<Variant>& values = out.emplace_back();
        values.reserve(columns.size());
        for (const FieldPtr& f : columns) values.push_back(f ? f->GetValue(pid, env.get()) : Variant{});
    }
    return out;
}

Result<std::vector<Interval>> RawData::GetIntervals(std::int64_t startQuantile, std::int64_t endQuantile,
                                                    const RawDataFilter& filter) {
    if (startQuantile < 0) startQuantile = 0;
    if (endQuantile < 1) endQuantile = 100;
    auto rows = engine_.RawData->GetEntries({}, filter, 0, 0, "");
    if (!rows) return std::unexpected(std::move(rows).error());

    PartIDList pids;
    std::vector<Decimal> times;
    engine_.PartIDs().IDIndex->Read([&](const memdb::gen::IndexReader& ids) {
        for (const auto& row : *rows) {
            if (row->Invalid || row->PID <= 0) continue;
            const auto [pid, found] = ids.Get(row->PID);
            if (!found) continue;
            pids.push_back(pid);
            times.push_back(row->Time);
        }
    });
    if (pids.empty()) return std::vector<Interval>{};

    auto env = memdb::gen::NewGetValueEnv();
    const auto column = [&](std::string_view name) {
        const FieldPtr f = engine_.Fields->GetField(name, nullptr);
        return f ? f->GetValueMulti(pids, env.get()) : nullptr;
    };
    const auto contests = column("Contest");
    const auto t0s = column("T0");
    const auto limits = column("FinishTimeLimit");
    const auto at = [](const auto& list, std::size_t i) {
        return list && static_cast<std::int64_t>(i) < list->Len() ? list->Item(static_cast<std::int64_t>(i))
                                                                  : Variant{};
    };

    std::map<std::int64_t, std::vector<Decimal>> perContest;
    for (std::size_t i = 0; i < pids.size(); ++i) {
        auto [it, added] = perContest.try_emplace(at(contests, i).toInt());
        if (added) it->second.reserve(kIntervalReserve);
        const Decimal limit = at(limits, i).toDecimal();
        if (times[i] < at(t0s, i).toDecimal()) continue;
        if (limit > Decimal{} && limit < times[i]) continue;
        it->second.push_back(times[i]);
    }

    const auto index = [](std::int64_t quantile, std::size_t n) {
        const std::size_t k = static_cast<std::size_t>(std::min<std::int64_t>(quantile, 100)) * n / 100;
        return k >= n ? n - 1 : k;
    };
    std::vector<Interval> out;
    for (const auto& [contest, list] : perContest) {
        // A contest whose reads all lie outside its participants' windows has nothing to measure.
        if (list.empty()) continue;
        out.push_back({contest, list[index(startQuantile, list.size())], list[index(endQuantile, list.size())]});
    }
    return out;
}

}  // namespace qelserver::events::command::rawdata
