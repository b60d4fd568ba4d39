#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

#include "lib/helpers/lists.h"
#include "lib/helpers/text.h"
#include "lib/log/log.h"
#include "qelserver/pkg/events/command/times/internal/random.h"
#include "qelserver/pkg/events/command/times/times.h"
#include "qelserver/pkg/events/engine/fields/query.h"

namespace qelserver::events::command::times {

namespace {

using engine::fields::FieldPtr;
using engine::fields::SortMode;

constexpr std::int64_t kChangeRefused = -400;

Error changeErr(Result<void> r) { return r ? Error{} : std::move(r).error(); }

// Returns the filter text with the contest condition added.
std::string changeContestFilter(std::string_view filter, std::int64_t contest) {
    if (contest == 0) return std::string(filter);
    const std::string condition = "[Contest]=" + std::to_string(contest);
    if (filter.empty()) return condition;
    return "(" + std::string(filter) + ") AND " + condition;
}

// Returns whether the sort entry ends in " DESC" (any case).
bool changeEndsInDesc(std::string_view entry) {
    constexpr std::string_view kDesc = " DESC";
    if (entry.size() <= kDesc.size() - 1) return false;
    const std::string_view tail = entry.substr(entry.size() - kDesc.size());
    for (std::size_t i = 0; i < kDesc.size(); ++i) {
        const char c = tail[i] >= 'a' && tail[i] <= 'z' ? static_cast<char>(tail[i] - 'a' + 'A') : tail[i];
        if (c != kDesc[i]) return false;
    }
    return true;
}

}  // namespace

Error Times::checkStoredTimesResult(std::int64_t result) {
    auto def = engine_.Results->Definitions().GetByID(result);
    if (!def) return std::move(def).error();
    if (!(*def)->Formula.empty())
        return lib::log::errors::New("cannot insert time, result is formula result",
                                     lib::log::errors::ErrNo{kChangeRefused});
    return {};
}

PartIDList Times::chooseParticipants(PartIDList pids, std::string_view filter, std::int64_t contest) {
    auto env = memdb::gen::NewGetValueEnv();
    const auto keep = [&](std::string_view text) {
        const FieldPtr f = engine_.Fields->GetField(text, nullptr);
        pids = f ? f->Filter(pids, env.get()) : PartIDList{};
    };
    if (contest != 0) keep("[Contest]=" + std::to_string(contest));
    if (!filter.empty()) keep(filter);
    return pids;
}

Error Times::Delete(PartID pid, std::int64_t contest, std::int64_t result, std::string_view filter,
                    std::string_view info, const QELJob& job) {
    auto& results = *engine_.Results;
    const auto deleteFor = [&](PartID p) -> Result<void> {
        if (result != 0) return results.DeleteTime(p, result, info, job.UserNameForHistory, job.ConnectionName);
        return results.DeleteParticipantsTimes(p, info);
    };
    if (pid > 0) {
        if (!filter.empty() && chooseParticipants(PartIDList{pid}, filter, 0).empty()) return {};
        return sync_.WriteJob(false, job, [&] { return changeErr(deleteFor(pid)); });
    }
    if (filter.empty()) {
        return sync_.WriteJob(false, job, [&] { return changeErr(results.DeleteTimes(result, contest, info)); });
    }
    lib::log::Info().Augment(engine_).Msg("Deleting all times for contest " + std::to_string(contest) + ", result " +
                                          std::to_string(result) + ", filter: " + std::string(filter));
    const PartIDList pids = chooseParticipants(engine_.PartIDs().AllPIDs(), filter, contest);
    return sync_.WriteJob(false, job, [&]() -> Error {
        for (const PartID p : pids) {
            if (auto r = deleteFor(p); !r) return std::move(r).error();
        }
        return {};
    });
}

Error Times::Swap(PartID a, PartID b, const QELJob& job) {
    return sync_.WriteJob(false, job, [&]() -> Error {
        if (auto r = engine_.RawData->Swap(a, b); !r) return std::move(r).error();
        return changeErr(engine_.Results->Swap(a, b, job.UserNameForHistory, job.ConnectionName));
    });
}

Error Times::Swap2(PartID a, PartID b, const QELJob& job) {
    return sync_.WriteJob(
        false, job, [&] { return changeErr(engine_.Results->Swap(a, b, job.UserNameForHistory, job.ConnectionName)); });
}

Error Times::Copy(PartID source, PartID target, bool overwrite, const QELJob& job) {
    return sync_.WriteJob(false, job, [&] {
        return changeErr(
            engine_.Results->CopyTimes(source, target, overwrite, job.UserNameForHistory, job.ConnectionName));
    });
}

Error Times::SingleStart(std::int64_t result, std::int64_t contest, Decimal firstTime, Decimal interval,
                         std::string_view sort, std::string_view filter, bool noHistory, const QELJob& job) {
    if (Error err = checkStoredTimesResult(result)) return err;
    auto& registry = *engine_.Fields;
    const std::string filterText = changeContestFilter(filter, contest);
    std::vector<FieldPtr> sortFields;
    std::vector<SortMode> modes;
    for (const std::string& entry : lib::helpers::SplitFieldList(sort)) {
        const bool descending = changeEndsInDesc(entry);
        FieldPtr f =
            registry.GetField(descending ? std::string_view(entry).substr(0, entry.size() - 5) : entry, nullptr);
        if (!f) continue;
        sortFields.push_back(std::move(f));
        modes.push_back(descending ? SortMode::kDescending : SortMode::kAscending);
    }
    auto env = memdb::gen::NewGetValueEnv();
    FieldPtr filterField = filterText.empty() ? nullptr : registry.GetField(filterText, nullptr);
    if (!filterText.empty() && !filterField) return {};
    const engine::fields::Query q = engine::fields::GetQuery(registry, std::move(filterField), std::move(sortFields),
                                                             std::move(modes), nullptr, 0, 0, env.get());
    const PartIDList& pids = q.ResultArray();
    return sync_.WriteJob(false, job, [&]() -> Error {
        for (std::size_t n = 0; n < pids.size(); ++n) {
            const Decimal t = firstTime + interval.MultInt(static_cast<std::int64_t>(n));
            if (auto r = engine_.Results->InsertChangeTime(pids[n], result, t, "", noHistory, job.UserNameForHistory,
                                                           job.ConnectionName);
                !r)
                return std::move(r).error();
        }
        return {};
    });
}

Error Times::RandomTimes(std::int64_t result, std::int64_t contest, Decimal minTime, Decimal maxTime,
                         std::int64_t offsetResult, std::string_view filter, bool noHistory, const QELJob& job) {
    if (Error err = checkStoredTimesResult(result)) return err;
    if (maxTime < minTime)
        return lib::log::errors::New("maximum time below minimum time", lib::log::errors::ErrNo{kChangeRefused});
    const PartIDList pids = chooseParticipants(engine_.PartIDs().AllPIDs(), filter, contest);
    engine::results::TimeRecords offsets;
    if (offsetResult >= 0) {
        if (const auto calc = engine_.Results->GetCalculator(offsetResult)) {
            auto env = memdb::gen::NewGetValueEnv();
            offsets = calc->GetItems(pids, false, env.get());
        }
    }
    const std::int64_t span = (maxTime - minTime).Raw();
    const std::vector<std::int64_t> draws =
        span > 0 ? internal::DrawBelow(span, pids.size()) : std::vector<std::int64_t>{};
    return sync_.WriteJob(false, job, [&]() -> Error {
        for (std::size_t i = 0; i < pids.size(); ++i) {
            Decimal t = minTime;
            if (span > 0) t += Decimal::FromRaw(draws[i]);
            if (i < offsets.size() && offsets[i]) t += offsets[i]->DecimalTime;
            if (auto r = engine_.Results->InsertChangeTime(pids[i], result, t, "", noHistory, job.UserNameForHistory,
                                                           job.ConnectionName);
                !r)
                return std::move(r).error();
        }
        return {};
    });
}

Error Times::Interpolate(std::int64_t destResult, std::int64_t helperResult, std::int64_t contest,
                         std::int64_t neighbours, const QELJob& job) {
    for (const std::int64_t id : {destResult, helperResult}) {
        if (auto def = engine_.Results->Definitions().GetByID(id); !def) return std::move(def).error();
    }
    if (neighbours <= 0) neighbours = kDefaultNeighbours;
    return sync_.WriteJob(false, job, [&]() -> Error {
        auto& results = *engine_.Results;
        auto env = memdb::gen::NewGetValueEnv();
        const PartIDList all = engine_.PartIDs().AllPIDs();
        const std::vector<engine::results::TimeRecords> recs =
            results.GetTimesExt(all, {helperResult, destResult}, false, env.get());
        const auto& helper = recs[0];
        const auto& dest = recs[1];

        // Everyone with a helper time, by helper time (equal times by handle).
        std::vector<std::size_t> order;
        for (std::size_t i = 0; i < all.size(); ++i)
            if (helper[i]) order.push_back(i);
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return helper[a]->DecimalTime < helper[b]->DecimalTime; });
        std::unordered_map<PartID, std::size_t> position;
        position.reserve(order.size());
        for (std::size_t k = 0; k < order.size(); ++k) position.emplace(all[order[k]], k);

        const PartIDList inContest = contest != 0 ? chooseParticipants(all, "", contest) : all;
        for (const PartID pid : inContest) {
            const auto at = position.find(pid);
            if (at == position.end() || dest[order[at->second]]) continue;
            const std::size_t k = at->second;
            std::int64_t sum = 0;
            std::int64_t count = 0;
            std::int64_t taken = 0;
            for (std::size_t j = k + 1; j < order.size() && taken < neighbours; ++j) {
                if (const auto& t = dest[order[j]]) sum += t->DecimalTime.Raw(), ++count, ++taken;
            }
            taken = 0;
            for (std::size_t j = k; j-- > 0 && taken < neighbours;) {
                if (const auto& t = dest[order[j]]) sum += t->DecimalTime.Raw(), ++count, ++taken;
            }
            const Decimal value = count > 0 ? Decimal::FromRaw(sum / count).Round(1) : Decimal{};
            if (auto r = results.InsertChangeTime(pid, destResult, value, kInterpolatedInfo, false,
                                                  job.UserNameForHistory, job.ConnectionName);
                !r)
                return std::move(r).error();
        }
        return {};
    });
}

}  // namespace qelserver::events::command::times
