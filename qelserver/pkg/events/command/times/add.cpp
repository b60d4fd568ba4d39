#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <memory>
#include <optional>
#include <tuple>
#include <string>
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
      lib::log::Info().Augment(e).Msg(fmt::format("Added {} time(s) in {}", n,
                                                  internal::ElapsedText(std::chrono::steady_clock::now() - started)));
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
    if (auto saved = engine_.Contests->InsertChange(copy.ID, copy); !saved) return std::unexpected(std::move(saved.error));
    const std::string label = fmt::format("{}: {}", copy.ID, copy.Name);
    if (auto r = groupTimes_.AddToStartTimesHistory(label, "", old, time); !r) return std::unexpected(std::move(r).error());
  }
  engine_.ModJobIDs->IncModJobID(true);
  return true;
}

Result<void> Times::addOne(Batch& b, std::size_t i) {
  const PassingToProcess& p = b.passings[i];
  eventmodel::RawData& rd = b.raw[i];
  TimesAddResponseItem& item = b.items[i];
  const bool marker = p.Passing.IsMarker;
  auto& chips = *engine_.Chipfile;
  auto& results = *engine_.Results;

  std::int64_t bib = p.Bib;
  PartID pid = 0;
  std::int64_t state = status::kFiled;
  std::int64_t result = p.ResultID;
  bool stopped = false;
  bool itemSet = false;  // statuses 7 and 11: the item carries no more than they set
  const auto stop = [&](std::int64_t s) {
    state = s;
    stopped = true;
  };
  const auto setItem = [&](std::int64_t s) {
    stop(s);
    item.Status = s;
    itemSet = true;
  };

  // A bib that is really a chip code.
  if (!marker && !b.ignoreBibToBib && bib > 0 && (b.bibToBib == kBibToBibKnown || b.bibToBib == kBibToBibAlways)) {
    const std::string code = std::to_string(bib);
    bool isCode = b.bibToBib == kBibToBibAlways;
    if (!isCode) {
      auto id = chips.GetIdentification(code);
      if (!id) return std::unexpected(std::move(id).error());
      isCode = id->has_value();
      if (!isCode) {
        auto holder = findTransponderInFields(code);
        if (!holder) return std::unexpected(std::move(holder).error());
        isCode = holder->found;
      }
    }
    if (isCode) {
      rd.Passing.Transponder = code;
      bib = 0;
    }
  }

  // The bib of a chip: from the chip file, else from the participants' transponder fields.
  if (bib <= 0 && !rd.Passing.Transponder.empty()) {
    auto id = chips.GetIdentification(rd.Passing.Transponder);
    if (!id) return std::unexpected(std::move(id).error());
    if (*id) {
      if (b.searchTransponder) {
        rd.Passing.Transponder = **id;
      } else if (const auto number = addWholeNumber(**id)) {
        bib = *number;
      }
    }
    if (bib <= 0 && !rd.Passing.Transponder.empty()) {
      auto holder = findTransponderInFields(rd.Passing.Transponder);
      if (!holder) return std::unexpected(std::move(holder).error());
      if (holder->found) {
        auto held = engine_.Participants->BibByPID(holder->pid);
        if (!held) return std::unexpected(std::move(held).error());
        bib = *held;
      }
    }
  }

  if (!b.tpLooked || b.tpName != rd.TimingPoint) {
    auto tp = engine_.TimingPoints->GetByName(rd.TimingPoint);
    if (!tp && lib::log::errors::No(tp.error()) != -404) return std::unexpected(std::move(tp).error());
    b.tp = tp ? *tp : nullptr;
    b.tpName = rd.TimingPoint;
    b.tpLooked = true;
  }
  const eventmodel::TimingPoint* tp = b.tp.get();
  const std::string& tpName = rd.TimingPoint;

  // A passing the event has already (a batch sent again after its answer was lost, a replayed file)
  // files nothing a second time: no lap, no new participant, no double detection.
  if (auto stored = storedID(rd, bib, marker); !stored) {
    return std::unexpected(std::move(stored).error());
  } else if (*stored != 0) {
    item.Status = status::kAlreadyStored;
    item.Time = p.Time;
    item.RawDataID = *stored;
    item.TimingPoint = rd.TimingPoint;
    rd.ID = *stored;
    return {};
  }

  if (bib > 0) {
    auto started = startTransponder(b, i, bib);
    if (!started) return std::unexpected(std::move(started).error());
    if (*started) setItem(status::kNotAParticipantTime);
  }

  bool found = false;
  if (!stopped && bib > 0) std::tie(pid, found) = engine_.Participants->PIDByBib(bib);

  if (!stopped && !found) {
    std::optional<std::int64_t> newBib;
    std::int64_t contest = 0;
    if (b.creationMode == kNeverCreate || marker) {
      setItem(marker ? status::kNotAParticipantTime : status::kNoParticipant);
      if (marker) item.Time = p.Time, item.ResultID = p.ResultID;
    } else if (bib > 0) {
      auto byRange = engine_.BibRanges->GetContestByBib(bib);
      if (!byRange) return std::unexpected(std::move(byRange).error());
      contest = byRange->value_or(0);
      newBib = bib;
    } else if (rd.Passing.Transponder.empty() || b.creationMode == kCreateOnlyWithBib) {
      setItem(status::kNoParticipant);
    } else if (bib == 0) {
      newBib = std::max(engine_.PartIDs().BibIndex->MaxExisting(), kNewBibFloor) + 1;
    } else {
      newBib = bib;
    }
    if (newBib) {
      const std::string transponder(lib::helpers::TrimSpace(rd.Passing.Transponder));
      auto added = engine_.Participants->Add(*newBib, [&](eventmodel::Participant& rec) {
        rec.Contest = contest;
        rec.CreatedBy = b.job.UserNameForHistory;
        rec.Transponder1 = transponder;
        rec.Lastname = std::to_string(*newBib);
        rec.Firstname = "N.N.";
      });
      if (added.pid == 0) {
        // Refused (a bib out of range, say): the passing is kept as raw data only.
        setItem(status::kNoParticipant);
      } else {
        if (added.error) lib::log::Error().Augment(engine_).Err(added.error, "participant created for a passing");
        pid = added.pid;
        bib = *newBib;
        found = true;
        state = status::kFiledNewParticipant;
      }
    }
  }

  if (!stopped && tp && tp->Type == eventmodel::timing_point::kRawDataOnly) stop(status::kRawDataOnly);
  if (!stopped && result == 0 && !tp) stop(status::kIgnoredByRules);
  if (!stopped && tp &&
      ((tp->IgnoreBefore > Decimal{} && p.Time < tp->IgnoreBefore) ||
       (tp->IgnoreAfter > Decimal{} && p.Time > tp->IgnoreAfter)))
    stop(status::kIgnoredByRules);
  if (!stopped && b.contestFilter != 0 && b.contestField) {
    const std::int64_t c = b.contestField->GetValue(pid, b.env.get()).toInt();
    if (c != b.contestFilter && c != 0) stop(status::kIgnoredByRules);
  }

  Decimal relative = p.Time;
  if (found && pid > 0) {
    if (const auto t0 = results.GetTime(pid, engine::results::calculator::kT0ID, false, b.env.get()))
      relative = p.Time - t0->DecimalTime;
  }

  Decimal toStore = p.Time;
  if (!stopped) {
    if (engine_.TimingPoints->IgnorePreStart(tpName) && relative < Decimal{}) stop(status::kBeforeStart);
    if (engine_.TimingPoints->SubtractT0(tpName)) toStore = relative;
  }
  if (!stopped && b.finishLimitMode > 0) {
    const auto ftl = results.GetTime(pid, engine::results::calculator::kFinishTimeLimitID, false, b.env.get());
    if (ftl && ftl->DecimalTime >= Decimal::FromRaw(1) && ftl->DecimalTime < p.Time &&
        (b.finishLimitMode != kLimitOnlyAfterLaterTime ||
         results.CheckIfTimeAfterFinishTimeLimitExists(pid, ftl->DecimalTime, tpName)))
      stop(status::kAfterFinishLimit);
  }
  if (!stopped && tp && tp->IgnoreIfTimeIn >= 1 && results.GetTime(pid, tp->IgnoreIfTimeIn, false, b.env.get()))
    stop(status::kIgnoredByRules);
  if (!stopped && p.ResultID == 0 && tp && bib > 0 &&
      (tp->Type == eventmodel::timing_point::kFirstFree || tp->Type == eventmodel::timing_point::kFirstFreeSorted)) {
    const std::int64_t other = results.CheckForDoubleDetection(pid, toStore, eventmodel::decimal::FromInt(tp->DDT), tpName);
    if (other < 0) {
      stop(status::kDoubleDetection);
      result = 0;
    } else if (other > 0) {
      state = status::kReplacedLater;
      result = other;
    }
  }
  if (!stopped && result == 0) {
    std::int64_t lowest = 0;
    if (b.contestField) {
      if (auto c = engine_.Contests->GetByID(b.contestField->GetValue(pid, b.env.get()).toInt())) {
        const std::int64_t minID = (*c)->MinResultID();
        if (minID > 0 && results.GetCalculator(minID)) lowest = minID;
      }
    }
    const std::int64_t chosen = results.ReturnEmptyResultID(pid, lowest, tpName, tp->Type, toStore);
    if (chosen == 0) {
      stop(status::kIgnoredByRules);
    } else if (chosen < 0) {
      engine_.ModJobIDs->IncModJobID(true);
      result = -chosen;
      state = status::kFiledResultsChanged;
    } else {
      result = chosen;
    }
  }
  if (!stopped && engine_.RawData->IsIgnoredPassing(p.Passing.OrderID, tpName, p.Passing.RSSI)) {
    stop(status::kIgnoredByRules);
    result = 0;
  }
  if (!stopped && p.ResultID != 0) {
    // A result of the passing's own that cannot take times is one more reason to ignore the passing,
    // not to drop the rest of the batch.
    const auto calc = p.ResultID > 0 ? results.GetCalculator(p.ResultID) : nullptr;
    if (!calc || !calc->Formula().empty()) stop(status::kIgnoredByRules);
  }
  if (!stopped) {
    if (auto r = results.InsertChangeTime(pid, result, toStore, p.InfoText, false, b.job.UserNameForHistory,
                                          b.job.ConnectionName);
        !r)
      return r;
  }

  if (pid > 0) {
    auto id = engine_.Participants->IDByPID(pid);
    if (!id) return std::unexpected(std::move(id).error());
    rd.PID = *id;
    b.pids[i] = pid;
  } else if (marker) {
    rd.PID = eventmodel::RawData::kNoParticipant;
    b.pids[i] = -1;
  }
  rd.Result = eventmodel::RawData::ResultFor(state, result);
  if (auto r = engine_.RawData->Add(rd); !r) return r;

  if (!itemSet) {
    item.Status = state;
    item.Time = relative;
    item.ResultID = result;
    if (result > 0) {
      if (const auto calc = results.GetCalculator(result)) item.ResultName = calc->Name();
    }
    item.RawDataID = rd.ID;
    item.TimingPoint = rd.TimingPoint;
  }
  return {};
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
        const Variant v = values && static_cast<std::int64_t>(i) < values->Len() ? values->Item(static_cast<std::int64_t>(i)) : Variant{};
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
