#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "eventmodel/variant/json.h"
#include "lib/helpers/text.h"
#include "lib/log/log.h"
#include "qelserver/pkg/events/command/times/internal/duration.h"
#include "qelserver/pkg/events/command/times/times.h"

namespace qelserver::events::command::times {

namespace {

namespace status = eventmodel::times_add;
using eventmodel::decimal::Decimal;
using eventmodel::variant::RString;
using eventmodel::variant::Variant;
using memdb::gen::GetValueEnv;

// "TimingDontCreateNotExisting".
constexpr std::int64_t kNeverCreate = 1;
constexpr std::int64_t kCreateOnlyWithBib = 2;
// "TimingIgnoreAfterFinishLimit2": ignore only when a time after the limit exists already.
constexpr std::int64_t kLimitOnlyAfterLaterTime = 2;
// The chip file's bib-to-bib modes.
constexpr std::int64_t kBibToBibKnown = 1;
constexpr std::int64_t kBibToBibAlways = 2;

std::optional<std::int64_t> addWholeNumber(std::string_view s) {
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

Result<std::int64_t> addSettingInt(engine::Engine& e, std::string_view name) {
    auto v = e.Settings->GetValue(name);
    if (!v) return std::unexpected(std::move(v).error());
    return v->toInt();
}

}  // namespace

// What one call of Add carries from passing to passing.
struct Times::Batch {
    Batch(const QELJob& job, std::int64_t contestFilter, bool ignoreBibToBib)
        : job(job), contestFilter(contestFilter), ignoreBibToBib(ignoreBibToBib) {}

    const QELJob& job;
    std::int64_t contestFilter = 0;
    bool ignoreBibToBib = false;
    std::int64_t creationMode = 0;
    std::int64_t finishLimitMode = 0;
    std::int64_t bibToBib = 0;
    bool searchTransponder = false;

    std::vector<PassingToProcess> passings;
    std::vector<eventmodel::RawData> raw;
    std::vector<TimesAddResponseItem> items;
    memdb::gen::PartIDList pids;

    // The timing point of the previous passing, reused for the same name.
    bool tpLooked = false;
    std::string tpName;
    memdb::timingpoints::Ref<eventmodel::TimingPoint> tp;

    std::unique_ptr<GetValueEnv> env = memdb::gen::NewGetValueEnv();
    engine::fields::FieldPtr contestField;
};

Result<TransponderHolder> Times::findTransponderInFields(std::string_view code) {
    const Variant key = RString(std::string(code));
    const auto lookUp = [&](std::string_view name) -> std::optional<PartID> {
        auto index = engine_.Indexes->GetIndex(engine_.Fields->GetField(name, nullptr));
        if (!index) return std::nullopt;
        const auto [pid, found] = index->FindFirst(key);
        if (!found) return std::nullopt;
        return pid;
    };
    for (std::string_view name : {"Transponder1", "Transponder2"}) {
        if (const auto pid = lookUp(name)) return TransponderHolder{*pid, true};
    }
    auto custom = engine_.CustomFields->GetByType(eventmodel::CustomFieldType::kTransponder);
    if (!custom) return std::unexpected(std::move(custom).error());
    for (const auto& field : *custom) {
        if (const auto pid = lookUp(field->Name)) return TransponderHolder{*pid, true};
    }
    return TransponderHolder{};
}

Added Times::Add(const std::vector<std::string>& returnFields, std::int64_t contestFilter, bool ignoreBibToBibAssign,
                 std::vector<PassingToProcess> passings, const QELJob& job) {
    if (passings.empty()) return {};
    const auto started = std::chrono::steady_clock::now();
    const std::size_t n = passings.size();
    struct LogAtEnd {
        engine::Engine& e;
        std::size_t n;
        std::chrono::steady_clock::time_point started;
        ~LogAtEnd() {
            lib::log::Info().Augment(e).Msg(fmt::format(
                "Added {} time(s) in {}", n, internal::ElapsedText(std::chrono::steady_clock::now() - started)));
        }
    } logAtEnd{engine_, n, started};

    Batch b(job, contestFilter, ignoreBibToBibAssign);
    auto creation = addSettingInt(engine_, "TimingDontCreateNotExisting");
    if (!creation) return {{}, std::move(creation).error()};
    auto limit = addSettingInt(engine_, "TimingIgnoreAfterFinishLimit2");
    if (!limit) return {{}, std::move(limit).error()};
    b.creationMode = *creation;
    b.finishLimitMode = *limit;
    b.bibToBib = ignoreBibToBibAssign ? 0 : engine_.Chipfile->BibToBibAssign();
    b.searchTransponder = engine_.Chipfile->SearchTransponder();

    b.raw.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const PassingToProcess& p = passings[i];
        eventmodel::RawData& rd = b.raw[i];
        rd.TimingPoint = p.TimingPoint;
        rd.Result = p.ResultID;
        rd.Time = p.Time;
        rd.Passing = p.Passing;
        auto rule = engine_.TimingPointRules->GetFirstMatchingRules(rd);
        if (!rule) return {{}, std::move(rule).error()};
        if (*rule) rd.TimingPoint = (*rule)->TimingPoint;
    }
    b.passings = std::move(passings);
    b.items.resize(n);
    b.pids.assign(n, 0);
    b.contestField = engine_.Fields->GetField("Contest", nullptr);

    const Error err = sync_.WriteJob(false, job, [&]() -> Error {
        for (std::size_t i = 0; i < n; ++i) {
            if (auto r = addOne(b, i); !r) return std::move(r).error();
        }
        return {};
    });
    if (!returnFields.empty()) fillReturnFields(returnFields, b);
    return {.items = std::move(b.items), .error = err};
}

Result<std::int64_t> Times::storedID(const eventmodel::RawData& rd, std::int64_t bib, bool marker) {
    // The participant ID the row would carry: the bib's participant, none (-1) for a marker, else 0.
    std::int64_t id = 0;
    if (marker) {
        id = eventmodel::RawData::kNoParticipant;
    } else if (bib > 0) {
        if (const auto [pid, found] = engine_.Participants->PIDByBib(bib); found) {
            auto known = engine_.Participants->IDByPID(pid);
            if (!known) return std::unexpected(std::move(known).error());
            id = *known;
        }
    }
    return engine_.RawData->StoredID(rd.TimingPoint, id, rd.Passing.Transponder, rd.Time);
}

Result<bool> Times::startTransponder(Batch& b, std::size_t i, std::int64_t bib) {
    auto contests = engine_.Contests->GetByStartTransponder(bib);
    if (!contests) return std::unexpected(std::move(contests).error());
    if (contests->empty()) return false;
    const Decimal time = b.passings[i].Time;
    for (const auto& c : *contests) {
        eventmodel::Contest copy = c->Model();
        const Decimal old = copy.TimeDifference;
        copy.TimeDifference = time;
        if (auto saved = engine_.Contests->InsertChange(copy.ID, copy); !saved)
            return std::unexpected(std::move(saved.error));
        const std::string label = fmt::format("{}: {}", copy.ID, copy.Name);
        if (auto r = groupTimes_.AddToStartTimesHistory(label, "", old, time); !r)
            return std::unexpected(std::move(r).error());
    }
    engine_.ModJobIDs->IncModJobID(true);
    return true;
}

// One passing on its way through addOne: what the steps found so far. To stop means that no further
// check runs; the passing is still filed as raw data.
struct Times::Filing {
    Filing(Times& times, Batch& b, std::size_t i)
        : engine(times.engine_),
          b(b),
          p(b.passings[i]),
          rd(b.raw[i]),
          item(b.items[i]),
          i(i),
          bib(p.Bib),
          result(p.ResultID),
          relative(p.Time),
          toStore(p.Time) {}

    void stop(std::int64_t s) {
        state = s;
        stopped = true;
    }
    // Statuses 7 and 11: the item carries no more than they set.
    void setItem(std::int64_t s) {
        stop(s);
        item.Status = s;
        itemSet = true;
    }

    engine::Engine& engine;
    Batch& b;
    const PassingToProcess& p;
    eventmodel::RawData& rd;
    TimesAddResponseItem& item;
    const std::size_t i;
    const bool marker = p.Passing.IsMarker;

    std::int64_t bib;
    PartID pid = 0;
    bool found = false;
    std::int64_t state = status::kFiled;
    std::int64_t result;
    bool stopped = false;
    bool itemSet = false;
    const eventmodel::TimingPoint* tp = nullptr;
    Decimal relative;
    Decimal toStore;
};

Result<void> Times::addOne(Batch& b, std::size_t i) {
    Filing f(*this, b, i);
    if (auto r = bibAsChipCode(f); !r) return r;
    if (auto r = bibOfChip(f); !r) return r;
    if (auto r = lookUpTimingPoint(f); !r) return r;
    auto known = alreadyStored(f);
    if (!known || *known) return known ? Result<void>{} : std::unexpected(std::move(known).error());
    if (f.bib > 0) {
        auto started = startTransponder(b, i, f.bib);
        if (!started) return std::unexpected(std::move(started).error());
        if (*started) f.setItem(status::kNotAParticipantTime);
    }
    if (auto r = findOrCreateParticipant(f); !r) return r;
    applyTimingPointRules(f);
    relativeAndStoredTime(f);
    checkFinishLimit(f);
    checkTimesPresent(f);
    if (!f.stopped && f.result == 0) chooseResult(f);
    if (!f.stopped && engine_.RawData->IsIgnoredPassing(f.p.Passing.OrderID, f.rd.TimingPoint, f.p.Passing.RSSI)) {
        f.stop(status::kIgnoredByRules);
        f.result = 0;
    }
    if (auto r = storeTime(f); !r) return r;
    if (auto r = fileRawData(f); !r) return r;
    fillItem(f);
    return {};
}

Result<void> Times::bibAsChipCode(Filing& f) {
    if (f.marker || f.b.ignoreBibToBib || f.bib <= 0 ||
        (f.b.bibToBib != kBibToBibKnown && f.b.bibToBib != kBibToBibAlways))
        return {};
    const std::string code = std::to_string(f.bib);
    bool isCode = f.b.bibToBib == kBibToBibAlways;
    if (!isCode) {
        auto id = engine_.Chipfile->GetIdentification(code);
        if (!id) return std::unexpected(std::move(id).error());
        isCode = id->has_value();
        if (!isCode) {
            auto holder = findTransponderInFields(code);
            if (!holder) return std::unexpected(std::move(holder).error());
            isCode = holder->found;
        }
    }
    if (isCode) {
        f.rd.Passing.Transponder = code;
        f.bib = 0;
    }
    return {};
}

Result<void> Times::bibOfChip(Filing& f) {
    std::string& transponder = f.rd.Passing.Transponder;
    if (f.bib > 0 || transponder.empty()) return {};
    // From the chip file, else from the participants' transponder fields.
    auto id = engine_.Chipfile->GetIdentification(transponder);
    if (!id) return std::unexpected(std::move(id).error());
    if (*id) {
        if (f.b.searchTransponder) {
            transponder = **id;
        } else if (const auto number = addWholeNumber(**id)) {
            f.bib = *number;
        }
    }
    if (f.bib > 0 || transponder.empty()) return {};
    auto holder = findTransponderInFields(transponder);
    if (!holder) return std::unexpected(std::move(holder).error());
    if (holder->found) {
        auto held = engine_.Participants->BibByPID(holder->pid);
        if (!held) return std::unexpected(std::move(held).error());
        f.bib = *held;
    }
    return {};
}
Result<void> Times::lookUpTimingPoint(Filing& f) {
    Batch& b = f.b;
    if (!b.tpLooked || b.tpName != f.rd.TimingPoint) {
        auto tp = engine_.TimingPoints->GetByName(f.rd.TimingPoint);
        if (!tp && lib::log::errors::No(tp.error()) != -404) return std::unexpected(std::move(tp).error());
        b.tp = tp ? *tp : nullptr;
        b.tpName = f.rd.TimingPoint;
        b.tpLooked = true;
    }
    f.tp = b.tp.get();
    return {};
}

Result<bool> Times::alreadyStored(Filing& f) {
    // A passing the event has already (a batch sent again after its answer was lost, a replayed file)
    // files nothing a second time: no lap, no new participant, no double detection.
    auto stored = storedID(f.rd, f.bib, f.marker);
    if (!stored) return std::unexpected(std::move(stored).error());
    if (*stored == 0) return false;
    f.item.Status = status::kAlreadyStored;
    f.item.Time = f.p.Time;
    f.item.RawDataID = *stored;
    f.item.TimingPoint = f.rd.TimingPoint;
    f.rd.ID = *stored;
    return true;
}

Result<void> Times::findOrCreateParticipant(Filing& f) {
    if (f.stopped) return {};
    if (f.bib > 0) std::tie(f.pid, f.found) = engine_.Participants->PIDByBib(f.bib);
    if (f.found) return {};
    std::optional<std::int64_t> newBib;
    std::int64_t contest = 0;
    if (f.b.creationMode == kNeverCreate || f.marker) {
        f.setItem(f.marker ? status::kNotAParticipantTime : status::kNoParticipant);
        if (f.marker) f.item.Time = f.p.Time, f.item.ResultID = f.p.ResultID;
    } else if (f.bib > 0) {
        auto byRange = engine_.BibRanges->GetContestByBib(f.bib);
        if (!byRange) return std::unexpected(std::move(byRange).error());
        contest = byRange->value_or(0);
        newBib = f.bib;
    } else if (f.rd.Passing.Transponder.empty() || f.b.creationMode == kCreateOnlyWithBib) {
        f.setItem(status::kNoParticipant);
    } else if (f.bib == 0) {
        newBib = std::max(engine_.PartIDs().BibIndex->MaxExisting(), kNewBibFloor) + 1;
    } else {
        newBib = f.bib;
    }
    if (!newBib) return {};
    const std::string transponder(lib::helpers::TrimSpace(f.rd.Passing.Transponder));
    auto added = engine_.Participants->Add(*newBib, [&](eventmodel::Participant& rec) {
        rec.Contest = contest;
        rec.CreatedBy = f.b.job.UserNameForHistory;
        rec.Transponder1 = transponder;
        rec.Lastname = std::to_string(*newBib);
        rec.Firstname = "N.N.";
    });
    if (added.pid == 0) {
        // Refused (a bib out of range, say): the passing is kept as raw data only.
        f.setItem(status::kNoParticipant);
        return {};
    }
    if (added.error) lib::log::Error().Augment(engine_).Err(added.error, "participant created for a passing");
    f.pid = added.pid;
    f.bib = *newBib;
    f.found = true;
    f.state = status::kFiledNewParticipant;
    return {};
}

void Times::applyTimingPointRules(Filing& f) {
    const eventmodel::TimingPoint* tp = f.tp;
    if (f.stopped) return;
    if (tp && tp->Type == eventmodel::timing_point::kRawDataOnly) return f.stop(status::kRawDataOnly);
    if (f.result == 0 && !tp) return f.stop(status::kIgnoredByRules);
    if (tp && ((tp->IgnoreBefore > Decimal{} && f.p.Time < tp->IgnoreBefore) ||
               (tp->IgnoreAfter > Decimal{} && f.p.Time > tp->IgnoreAfter)))
        return f.stop(status::kIgnoredByRules);
    if (f.b.contestFilter != 0 && f.b.contestField) {
        const std::int64_t c = f.b.contestField->GetValue(f.pid, f.b.env.get()).toInt();
        if (c != f.b.contestFilter && c != 0) f.stop(status::kIgnoredByRules);
    }
}

void Times::relativeAndStoredTime(Filing& f) {
    // Relative to the participant's T0 also for a passing that stopped: the answer shows it.
    if (f.found && f.pid > 0) {
        if (const auto t0 = engine_.Results->GetTime(f.pid, engine::results::calculator::kT0ID, false, f.b.env.get()))
            f.relative = f.p.Time - t0->DecimalTime;
    }
    if (f.stopped) return;
    const std::string& tpName = f.rd.TimingPoint;
    if (engine_.TimingPoints->IgnorePreStart(tpName) && f.relative < Decimal{}) f.stop(status::kBeforeStart);
    if (engine_.TimingPoints->SubtractT0(tpName)) f.toStore = f.relative;
}

void Times::checkFinishLimit(Filing& f) {
    if (f.stopped || f.b.finishLimitMode <= 0) return;
    auto& results = *engine_.Results;
    const auto ftl = results.GetTime(f.pid, engine::results::calculator::kFinishTimeLimitID, false, f.b.env.get());
    if (ftl && ftl->DecimalTime >= Decimal::FromRaw(1) && ftl->DecimalTime < f.p.Time &&
        (f.b.finishLimitMode != kLimitOnlyAfterLaterTime ||
         results.CheckIfTimeAfterFinishTimeLimitExists(f.pid, ftl->DecimalTime, f.rd.TimingPoint)))
        f.stop(status::kAfterFinishLimit);
}

void Times::checkTimesPresent(Filing& f) {
    const eventmodel::TimingPoint* tp = f.tp;
    if (f.stopped || !tp) return;
    auto& results = *engine_.Results;
    if (tp->IgnoreIfTimeIn >= 1 && results.GetTime(f.pid, tp->IgnoreIfTimeIn, false, f.b.env.get()))
        return f.stop(status::kIgnoredByRules);
    // Double detection, only for a passing without a result of its own.
    if (f.p.ResultID != 0 || f.bib <= 0 ||
        (tp->Type != eventmodel::timing_point::kFirstFree && tp->Type != eventmodel::timing_point::kFirstFreeSorted))
        return;
    const std::int64_t other =
        results.CheckForDoubleDetection(f.pid, f.toStore, eventmodel::decimal::FromInt(tp->DDT), f.rd.TimingPoint);
    if (other < 0) {
        f.stop(status::kDoubleDetection);
        f.result = 0;
    } else if (other > 0) {
        f.state = status::kReplacedLater;
        f.result = other;
    }
}

void Times::chooseResult(Filing& f) {
    auto& results = *engine_.Results;
    std::int64_t lowest = 0;
    if (f.b.contestField) {
        if (auto c = engine_.Contests->GetByID(f.b.contestField->GetValue(f.pid, f.b.env.get()).toInt())) {
            const std::int64_t minID = (*c)->MinResultID();
            if (minID > 0 && results.GetCalculator(minID)) lowest = minID;
        }
    }
    const std::int64_t chosen = results.ReturnEmptyResultID(f.pid, lowest, f.rd.TimingPoint, f.tp->Type, f.toStore);
    if (chosen == 0) {
        f.stop(status::kIgnoredByRules);
    } else if (chosen < 0) {
        engine_.ModJobIDs->IncModJobID(true);
        f.result = -chosen;
        f.state = status::kFiledResultsChanged;
    } else {
        f.result = chosen;
    }
}

Result<void> Times::storeTime(Filing& f) {
    if (f.stopped) return {};
    // A special result (the finish time limit) named by the passing takes no device time: its raw
    // data's Result could not tell it from a negated status.
    if (f.p.ResultID < 0 && engine_.Results->GetCalculator(f.p.ResultID)) {
        f.stop(status::kIgnoredByRules);
        return {};
    }
    // A formula or unknown result of the passing's own is refused here and ends the batch.
    return engine_.Results->InsertChangeTime(f.pid, f.result, f.toStore, f.p.InfoText, false,
                                             f.b.job.UserNameForHistory, f.b.job.ConnectionName);
}

Result<void> Times::fileRawData(Filing& f) {
    if (f.pid > 0) {
        auto id = engine_.Participants->IDByPID(f.pid);
        if (!id) return std::unexpected(std::move(id).error());
        f.rd.PID = *id;
        f.b.pids[f.i] = f.pid;
    } else if (f.marker) {
        f.rd.PID = eventmodel::RawData::kNoParticipant;
        f.b.pids[f.i] = -1;
    }
    f.rd.Result = eventmodel::RawData::ResultFor(f.state, f.result);
    return engine_.RawData->Add(f.rd);
}

void Times::fillItem(Filing& f) {
    if (f.itemSet) return;
    TimesAddResponseItem& item = f.item;
    item.Status = f.state;
    item.Time = f.relative;
    item.ResultID = f.result;
    if (f.result > 0) {
        if (const auto calc = engine_.Results->GetCalculator(f.result)) item.ResultName = calc->Name();
    }
    item.RawDataID = f.rd.ID;
    item.TimingPoint = f.rd.TimingPoint;
}

void Times::fillReturnFields(const std::vector<std::string>& names, Batch& b) {
    bool everyoneFound = true;
    for (const PartID pid : b.pids) everyoneFound = everyoneFound && pid > 0;
    for (auto& item : b.items) item.Fields.emplace();
    auto env = memdb::gen::NewGetValueEnv();
    for (const std::string& name : names) {
        const auto field = engine_.Fields->GetField(name, nullptr);
        if (everyoneFound) {
            const auto values = field ? field->GetValueMulti(b.pids, env.get()) : nullptr;
            for (std::size_t i = 0; i < b.items.size(); ++i) {
                const Variant v = values && static_cast<std::int64_t>(i) < values->Len()
                                      ? values->Item(static_cast<std::int64_t>(i))
                                      : Variant{};
                (*b.items[i].Fields)[name] = eventmodel::record::RawJSON{eventmodel::variant::MarshalJSON(v)};
            }
            continue;
        }
        for (std::size_t i = 0; i < b.items.size(); ++i) {
            if (b.pids[i] <= 0) continue;
            const Variant v = field ? field->GetValue(b.pids[i], env.get()) : Variant{};
            (*b.items[i].Fields)[name] = eventmodel::record::RawJSON{eventmodel::variant::MarshalJSON(v)};
        }
    }
}

}  // namespace qelserver::events::command::times
