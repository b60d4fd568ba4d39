// The time operations on single participants: reads, writes with history rows, swap and copy, bulk
// deletes, counts and the checks of the passing intake.
#include <string>
#include <utility>

#include "lib/log/log.h"
#include "qelserver/pkg/database/dbmodel/dbmodel.h"
#include "qelserver/pkg/events/engine/results/results.h"
#include "qelserver/pkg/events/memdb/history/history.h"
#include "qelserver/pkg/events/memdb/memdb.h"
#include "qelserver/pkg/events/memdb/timingpoints/timingpoints.h"

namespace qelserver::events::engine::results {

namespace {

constexpr std::int64_t kTimeRefused = -400;

Result<void> refusedTime(std::string msg) {
    return std::unexpected(lib::log::errors::New(std::move(msg), lib::log::errors::ErrNo{kTimeRefused}));
}

bool atTimingPoint(const ResultPtr& c, const std::string& key) {
    return memdb::timingpoints::NameKey(c->TimingPoint()) == key;
}

}  // namespace

// ---- helpers ------------------------------------------------------------------------------------------

Result<ResultPtr> Results::calculatorForWrite(std::int64_t id) {
    if (auto r = loadTimesOnce(); !r) return std::unexpected(std::move(r).error());
    auto calc = GetCalculator(id);
    if (!calc) return std::unexpected(lib::log::errors::New("result unknown", lib::log::errors::ErrNo{kTimeRefused}));
    return calc;
}

Result<std::vector<ResultPtr>> Results::storedTimesResults(std::string_view timingPoint, bool matchAll) {
    auto calcs = GetCalculators();
    if (!calcs) return calcs;
    const std::string key = memdb::timingpoints::NameKey(timingPoint);
    std::vector<ResultPtr> out;
    for (auto& c : *calcs)
        if (c && c->Formula().empty() && (matchAll || atTimingPoint(c, key))) out.push_back(std::move(c));
    return out;
}

void Results::writeHistory(std::int64_t participantID, std::int64_t resultID, const TimeRecord& old,
                           const std::optional<Decimal>& now, std::string_view user, std::string_view application,
                           std::string_view failure) {
    using eventmodel::variant::RString;
    using eventmodel::variant::Variant;
    auto r = memdb_.History().Add(participantID, -resultID, old ? RString(old->DecimalTime.ToString()) : Variant(),
                                  now ? RString(now->ToString()) : Variant(), user, application);
    if (!r) lib::log::Error().Err(r.error(), failure, logAugmentor_);
}

Result<void> Results::createDummy(std::int64_t id, std::string_view timingPoint) {
    std::vector<ResultWithOldID> defs(1);
    defs[0].Result.ID = id;
    defs[0].Result.Name = "Dummy " + std::string(timingPoint);
    defs[0].Result.Location = std::string(timingPoint);
    return InsertChange(defs);
}

// ---- reads --------------------------------------------------------------------------------------------

TimeRecord Results::GetTime(PartID pid, std::int64_t resultID, bool format, GetValueEnv* env) {
    return std::move(GetTimes(PartIDList{pid}, {resultID}, format, env)[0]);
}

TimeRecords Results::GetTimes(const PartIDList& pids, const std::vector<std::int64_t>& resultIDs, bool format,
                              GetValueEnv* env) {
    TimeRecords out(pids.size());
    auto calcs = getCalculators(resultIDs);
    if (!calcs) {
        lib::log::Warn().Err(calcs.error(), "error in getCalculators", logAugmentor_);
        return out;
    }
    for (std::size_t i = 0; i < pids.size() && i < calcs->size(); ++i)
        if (const auto& c = (*calcs)[i]) out[i] = c->GetItem(pids[i], format, env);
    return out;
}

std::vector<TimeRecords> Results::GetTimesExt(const PartIDList& pids, const std::vector<std::int64_t>& resultIDs,
                                              bool format, GetValueEnv* env) {
    std::vector<TimeRecords> out(resultIDs.size(), TimeRecords(pids.size()));
    auto calcs = getCalculators(resultIDs);
    if (!calcs) {
        lib::log::Warn().Err(calcs.error(), "error in getCalculators", logAugmentor_);
        return out;
    }
    for (std::size_t k = 0; k < resultIDs.size(); ++k)
        if (const auto& c = (*calcs)[k]) out[k] = c->GetItems(pids, format, env);
    return out;
}

std::vector<TimeRecords> Results::GetTimesExt2(const PartIDList& pids,
                                               const std::vector<std::vector<std::int64_t>>& resultIDs, bool format,
                                               GetValueEnv* env) {
    std::vector<TimeRecords> out;
    out.reserve(resultIDs.size());
    for (const auto& ids : resultIDs) {
        TimeRecords& recs = out.emplace_back(pids.size());
        auto calcs = getCalculators(ids);
        if (!calcs) {
            lib::log::Warn().Err(calcs.error(), "error in getCalculators", logAugmentor_);
            continue;
        }
        for (std::size_t j = 0; j < pids.size() && j < calcs->size(); ++j)
            if (const auto& c = (*calcs)[j]) recs[j] = c->GetItem(pids[j], format, env);
    }
    return out;
}

std::vector<std::vector<Decimal>> Results::GetTimesExt3(const PartIDList& pids, std::string_view timingPoint,
                                                        GetValueEnv*) {
    std::vector<std::vector<Decimal>> out(pids.size());
    auto calcs = GetCalculators();
    if (!calcs) {
        lib::log::Warn().Err(calcs.error(), "error in GetTimesExt3", logAugmentor_);
        return out;
    }
    const std::string key = memdb::timingpoints::NameKey(timingPoint);
    for (const auto& c : *calcs) {
        if (!c || (!timingPoint.empty() && !atTimingPoint(c, key))) continue;
        const TimeRecords recs = c->GetItems(pids, false, nullptr);
        for (std::size_t i = 0; i < pids.size(); ++i)
            if (recs[i]) out[i].push_back(recs[i]->DecimalTime);
    }
    return out;
}

// ---- writes -------------------------------------------------------------------------------------------

Result<void> Results::InsertChangeTime(PartID pid, std::int64_t resultID, Decimal time, std::string_view info,
                                       bool withoutHistory, std::string_view user, std::string_view application) {
    auto calc = calculatorForWrite(resultID);
    if (!calc) return std::unexpected(std::move(calc).error());
    const ResultPtr& c = *calc;
    if (!c->Formula().empty()) return refusedTime("cannot insert time, result is formula result");
    auto participantID = partIDs_.IDByPID(pid);
    if (!participantID) return std::unexpected(std::move(participantID).error());
    eventmodel::Time row;
    row.PID = *participantID;
    row.Result = resultID;
    row.DecimalTime = time;
    row.InfoText = std::string(info);
    if (auto r = memdb_.DB().TimeCreateOrUpdate(row); !r) return r;
    const TimeRecord old = c->GetItem(pid, false, nullptr);
    const bool first = c->UpdateItem(pid, times::Time{time, Decimal{}, std::string(), std::string(info), false});
    if (!withoutHistory && !(old && old->DecimalTime == time))
        writeHistory(*participantID, resultID, old, time, user, application,
                     "could not write to history in InsertChangeTime");
    dependencies_.EntityDataChanged(c->EntityID(), pid);
    if (first) return dependencies_.Listeners().TimeAdded(pid, resultID);
    return {};
}

Result<bool> Results::SetTimeFieldInfo(PartID pid, std::int64_t resultID, std::string_view info, bool withoutHistory,
                                       std::string_view user, std::string_view application) {
    if (resultID <= 0) return std::unexpected(lib::log::errors::New("resultID invalid"));
    const TimeRecord rec = GetTime(pid, resultID, false, nullptr);
    if (rec && rec->InfoText == info) return false;
    auto r =
        InsertChangeTime(pid, resultID, rec ? rec->DecimalTime : Decimal{}, info, withoutHistory, user, application);
    if (!r) return std::unexpected(std::move(r).error());
    return true;
}

Result<bool> Results::SetTimeFieldValue(PartID pid, std::int64_t resultID, Decimal time, bool withoutHistory,
                                        std::string_view user, std::string_view application) {
    if (resultID <= 0) return std::unexpected(lib::log::errors::New("resultID invalid"));
    const TimeRecord rec = GetTime(pid, resultID, false, nullptr);
    if (rec && rec->DecimalTime == time) return false;
    auto r =
        InsertChangeTime(pid, resultID, time, rec ? rec->InfoText : std::string(), withoutHistory, user, application);
    if (!r) return std::unexpected(std::move(r).error());
    return true;
}

Result<void> Results::DeleteTime(PartID pid, std::int64_t resultID, std::string_view info, std::string_view user,
                                 std::string_view application) {
    auto calc = calculatorForWrite(resultID);
    if (!calc) return std::unexpected(std::move(calc).error());
    const ResultPtr& c = *calc;
    if (!c->Formula().empty()) return refusedTime("cannot delete time, result is formula result");
    const TimeRecord old = c->GetItem(pid, false, nullptr);
    if (!old) return {};
    if (!info.empty() && info != old->InfoText) return {};
    auto participantID = partIDs_.IDByPID(pid);
    if (!participantID) return std::unexpected(std::move(participantID).error());
    if (auto r = memdb_.DB().TimeDelete(*participantID, resultID); !r) return r;
    c->RemoveItem(pid);
    writeHistory(*participantID, resultID, old, std::nullopt, user, application, "error writing history entry");
    dependencies_.EntityDataChanged(c->EntityID(), pid);
    return {};
}

Result<void> Results::Swap(PartID a, PartID b, std::string_view user, std::string_view application) {
    auto calcs = storedTimesResults("", true);
    if (!calcs) return std::unexpected(std::move(calcs).error());
    for (const auto& c : *calcs) {
        const std::int64_t id = c->ID();
        const TimeRecord ra = c->GetItem(a, false, nullptr);
        const TimeRecord rb = c->GetItem(b, false, nullptr);
        auto move = [&](const TimeRecord& from, PartID to) -> Result<void> {
            if (from) return InsertChangeTime(to, id, from->DecimalTime, from->InfoText, false, user, application);
            return DeleteTime(to, id, "", user, application);
        };
        if (auto r = move(ra, b); !r) return r;
        if (auto r = move(rb, a); !r) return r;
    }
    return {};
}

Result<void> Results::CopyTimes(PartID source, PartID target, bool overwrite, std::string_view user,
                                std::string_view application) {
    auto calcs = storedTimesResults("", true);
    if (!calcs) return std::unexpected(std::move(calcs).error());
    for (const auto& c : *calcs) {
        const TimeRecord from = c->GetItem(source, false, nullptr);
        if (!from) continue;
        if (!overwrite && c->GetItem(target, false, nullptr)) continue;
        if (auto r = InsertChangeTime(target, c->ID(), from->DecimalTime, from->InfoText, false, user, application); !r)
            return r;
    }
    return {};
}

Result<void> Results::DeleteTimes(std::int64_t resultID, std::int64_t contestID, std::string_view info) {
    lib::log::Info().Msg(
        "Deleting times, Result: " + std::to_string(resultID) + ", Contest: " + std::to_string(contestID),
        logAugmentor_);
    auto calcs = storedTimesResults("", true);
    if (!calcs) return std::unexpected(std::move(calcs).error());
    std::vector<database::dbmodel::TimesOption> options;
    if (resultID != 0) options.push_back(database::dbmodel::TimesOptionWithResult(resultID));
    if (contestID != 0) options.push_back(database::dbmodel::TimesOptionWithContest(contestID));
    if (!info.empty()) options.push_back(database::dbmodel::TimesOptionWithInfoText(std::string(info)));
    auto deleted = options.empty() ? memdb_.DB().TimesDeleteAll() : memdb_.DB().TimesDeleteWithOptions(options);
    if (!deleted) return deleted;
    PartIDList pids = partIDs_.AllPIDs();
    if (contestID != 0) {
        auto filter = fields_.GetField("[Contest]=" + std::to_string(contestID), nullptr);
        pids = filter ? filter->Filter(pids, nullptr) : PartIDList{};
    }
    for (const auto& c : *calcs) {
        if (resultID != 0 && c->ID() != resultID) continue;
        const TimeRecords recs = c->GetItems(pids, false, nullptr);
        for (std::size_t i = 0; i < pids.size(); ++i)
            if (recs[i] && (info.empty() || recs[i]->InfoText == info)) c->RemoveItem(pids[i]);
        dependencies_.EntityDataChanged(c->EntityID(), 0);
    }
    return {};
}

Result<void> Results::DeleteParticipantsTimes(PartID pid, std::string_view info) {
    auto participantID = partIDs_.IDByPID(pid);
    if (!participantID) return std::unexpected(std::move(participantID).error());
    auto calcs = storedTimesResults("", true);
    if (!calcs) return std::unexpected(std::move(calcs).error());
    for (const auto& c : *calcs) {
        const TimeRecord rec = c->GetItem(pid, false, nullptr);
        if (!rec || (!info.empty() && rec->InfoText != info)) continue;
        if (auto r = memdb_.DB().TimeDelete(*participantID, c->ID()); !r) return r;
        c->RemoveItem(pid);
        dependencies_.EntityDataChanged(c->EntityID(), pid);
    }
    return {};
}

Result<std::int64_t> Results::Count(const PartIDList& pids, std::int64_t resultID) {
    if (resultID != 0) {
        auto c = GetCalculator(resultID);
        return c ? c->GetCount(pids, nullptr) : 0;
    }
    auto calcs = storedTimesResults("", true);
    if (!calcs) return std::unexpected(std::move(calcs).error());
    std::int64_t n = 0;
    for (const auto& c : *calcs) n += c->GetCount(pids, nullptr);
    return n;
}

// ---- checks of the passing intake ---------------------------------------------------------------------

bool Results::CheckIfTimeAfterFinishTimeLimitExists(PartID pid, Decimal limit, std::string_view timingPoint) {
    auto calcs = storedTimesResults(timingPoint, timingPoint.empty());
    if (!calcs) {
        lib::log::Warn().Err(calcs.error(), "error in CheckIfTimeAfterFinishTimeLimitExists", logAugmentor_);
        return false;
    }
    for (const auto& c : *calcs) {
        const TimeRecord rec = c->GetItem(pid, false, nullptr);
        if (rec && rec->DecimalTime > limit) return true;
    }
    return false;
}

std::int64_t Results::CheckForDoubleDetection(PartID pid, Decimal time, Decimal window, std::string_view timingPoint) {
    auto calcs = storedTimesResults(timingPoint, timingPoint.empty());
    if (!calcs) {
        lib::log::Warn().Err(calcs.error(), "error in CheckForDoubleDetection", logAugmentor_);
        return 0;
    }
    for (const auto& c : *calcs) {
        const TimeRecord rec = c->GetItem(pid, false, nullptr);
        if (!rec) continue;
        const Decimal d = rec->DecimalTime;
        if (d < time && time - d <= window) return -c->ID();
        if (d >= time && d - time <= window) return c->ID();
    }
    return 0;
}

std::int64_t Results::ReturnEmptyResultID(PartID pid, std::int64_t lowestID, std::string_view timingPoint,
                                          std::int64_t timingPointType, Decimal time) {
    auto calcs = GetCalculators();
    if (!calcs) {
        lib::log::Warn().Err(calcs.error(), "error in resultCalculator list", logAugmentor_);
        return 0;
    }
    const std::string key = memdb::timingpoints::NameKey(timingPoint);
    // The highest ID of all results, so that a new one never takes an ID in use.
    std::int64_t last = lowestID;
    bool seen = false;
    for (const auto& c : *calcs) {
        if (!c) continue;
        const std::int64_t id = c->ID();
        last = id;
        if (id < lowestID || !c->Formula().empty()) continue;
        // An empty name matches only results without timing point here.
        if (timingPoint.empty() ? !c->TimingPoint().empty() : !atTimingPoint(c, key)) continue;
        const TimeRecord rec = c->GetItem(pid, false, nullptr);
        if (!rec || timingPointType == 2) return id;
        if (timingPointType == 3 && seen) return id;
        if (timingPointType == 1 && time < rec->DecimalTime) {
            auto moved = MoveTimes1Up(pid, id, timingPoint);
            if (!moved) lib::log::Error().Err(moved.error(), "error in moveTimes1Up", logAugmentor_);
            return moved && *moved ? -id : id;
        }
        seen = true;
    }
    if (timingPoint.empty()) return 0;
    if (auto r = createDummy(last + 1, timingPoint); !r) {
        lib::log::Error().Err(r.error(), "error creating result", logAugmentor_);
        return 0;
    }
    return -(last + 1);
}

Result<bool> Results::MoveTimes1Up(PartID pid, std::int64_t firstID, std::string_view timingPoint) {
    auto calcs = GetCalculators();
    if (!calcs) return std::unexpected(std::move(calcs).error());
    const std::string key = memdb::timingpoints::NameKey(timingPoint);
    std::int64_t last = firstID;
    std::optional<std::pair<Decimal, std::string>> carried;
    for (const auto& c : *calcs) {
        if (!c) continue;
        const std::int64_t id = c->ID();
        last = id;
        if (id < firstID || !c->Formula().empty() || (!timingPoint.empty() && !atTimingPoint(c, key))) continue;
        const TimeRecord rec = c->GetItem(pid, false, nullptr);
        if (carried)
            if (auto r = InsertChangeTime(pid, id, carried->first, carried->second, true, "", ""); !r)
                return std::unexpected(std::move(r).error());
        if (!rec) return false;
        carried.emplace(rec->DecimalTime, rec->InfoText);
    }
    if (!carried) return false;
    if (auto r = createDummy(last + 1, timingPoint); !r) return std::unexpected(std::move(r).error());
    if (auto r = InsertChangeTime(pid, last + 1, carried->first, carried->second, true, "", ""); !r)
        return std::unexpected(std::move(r).error());
    return true;
}

}  // namespace qelserver::events::engine::results
