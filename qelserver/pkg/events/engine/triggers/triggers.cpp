#include "qelserver/pkg/events/engine/triggers/triggers.h"

#include <algorithm>
#include <mutex>

#include "eventmodel/record/record.h"
#include "eventmodel/variant/json.h"
#include "lib/log/log.h"
#include "qelserver/pkg/events/engine/times/times.h"
#include "qelserver/pkg/events/engine/triggers/internal/messages.h"

namespace qelserver::events::engine::triggers {

namespace errors = lib::log::errors;
namespace record = eventmodel::record;
namespace variant = eventmodel::variant;
using eventmodel::TriggerType;
using variant::Variant;

namespace internal {

// Return fields with a meaning of their own.
enum class Special : std::uint8_t { kNone, kTime, kTimeText, kResult, kSplitName };

}  // namespace internal

namespace {

using internal::Special;

Special specialOf(std::string_view entry) {
    if (record::EqualFoldASCII(entry, "inserttime")) return Special::kTime;
    if (record::EqualFoldASCII(entry, "inserttimetext")) return Special::kTimeText;
    if (record::EqualFoldASCII(entry, "insertresult")) return Special::kResult;
    if (record::EqualFoldASCII(entry, "insertsplitname")) return Special::kSplitName;
    return Special::kNone;
}

constexpr std::string_view kInsertResult = "[InsertResult]";

template <class T>
bool hasEntries(const record::List<T>& list) {
    return list && !list->empty();
}

template <class T>
bool listHas(const record::List<T>& list, const T& v) {
    return std::find(list->begin(), list->end(), v) != list->end();
}

std::string replaceAll(std::string_view text, std::string_view what, std::string_view with) {
    std::string out;
    for (std::size_t pos = 0;;) {
        const std::size_t at = text.find(what, pos);
        if (at == std::string_view::npos) {
            out.append(text.substr(pos));
            return out;
        }
        out.append(text.substr(pos, at - pos)).append(with);
        pos = at + what.size();
    }
}

bool isTrue(const Variant& v) { return !variant::IsEmpty(v) && variant::ToBool(v); }

}  // namespace

// The definition with its parsed fields, built whole before anyone sees it.
struct Trigger::Parsed {
    std::shared_ptr<const eventmodel::TriggerSettings> settings;
    std::vector<internal::Special> specials;  // per return field
    std::vector<fields::FieldPtr> fields;     // per return field; null for specials and unknown names
    fields::FieldPtr filter;                  // the Filter, when it does not depend on the result ID
    bool filterPerResult = false;             // the Filter holds "[InsertResult]"
};

// The participant an event concerns, with what is read of it at most once per fan-out.
struct Trigger::Subject {
    Triggers& triggers;
    PartID pid;
    std::optional<std::int64_t> id, bib, contest;

    std::int64_t ID() {
        if (!id) id = pid == 0 ? 0 : triggers.partIDs_.IDByPID(pid).value_or(0);
        return *id;
    }
    std::int64_t Bib() {
        if (!bib) bib = pid == 0 ? 0 : triggers.partIDs_.BibByPID(pid).value_or(0);
        return *bib;
    }
    std::int64_t Contest() {
        if (!contest) {
            const fields::FieldPtr f = triggers.fields_.GetField("Contest", nullptr);
            contest = f ? variant::ToInt(f->GetValue(pid, nullptr)) : 0;
        }
        return *contest;
    }
};

// ---- Trigger ------------------------------------------------------------------------------------------

Trigger::Trigger(Triggers& owner, eventmodel::TriggerSettings settings, std::int64_t id, std::int64_t connectionID,
                 std::shared_ptr<TriggerSender> sender, std::shared_ptr<const SchedulerClock> clock)
    : owner_(&owner),
      id_(id),
      connectionID_(connectionID),
      triggerSender_(std::move(sender)),
      settings_(std::make_shared<const eventmodel::TriggerSettings>(std::move(settings))),
      scheduler_(std::move(clock)) {}

eventmodel::TriggerSettings Trigger::Settings() const {
    std::lock_guard lock(mux_);
    return *settings_;
}

void Trigger::setSettings(eventmodel::TriggerSettings settings) {
    auto next = std::make_shared<const eventmodel::TriggerSettings>(std::move(settings));
    std::lock_guard lock(mux_);
    settings_ = std::move(next);
    parsed_.reset();
    current_.store(nullptr, std::memory_order_release);
}

void Trigger::resetParsed() {
    std::lock_guard lock(mux_);
    // The engine that handed the trigger over may still be in a fan-out over it.
    retiredParsed_ = std::move(parsed_);
    current_.store(nullptr, std::memory_order_release);
}

const Trigger::Parsed& Trigger::fanOutParsed() const {
    if (const Parsed* p = current_.load(std::memory_order_acquire)) return *p;
    return *parsed();
}

std::shared_ptr<const Trigger::Parsed> Trigger::parsed() const {
    std::lock_guard lock(mux_);
    if (parsed_) return parsed_;
    fields::Fields& registry = owner().fields_;
    auto p = std::make_shared<Parsed>();
    p->settings = settings_;
    if (const auto& rf = settings_->ReturnFields) {
        for (const std::string& entry : *rf) {
            const Special sp = specialOf(entry);
            p->specials.push_back(sp);
            p->fields.push_back(sp == Special::kNone ? registry.GetField(entry, nullptr) : nullptr);
        }
    }
    const std::string& filter = settings_->Filter;
    p->filterPerResult =
        settings_->TriggerType == TriggerType::kNewTime && filter.find(kInsertResult) != std::string::npos;
    if (!filter.empty() && !p->filterPerResult) p->filter = registry.GetField(filter, nullptr);
    parsed_ = std::move(p);
    current_.store(parsed_.get(), std::memory_order_release);
    return parsed_;
}

bool Trigger::filterTrue(const fields::FieldPtr& filter, PartID pid, const eventmodel::RawData* rd) const {
    if (!filter) return false;
    if (rd == nullptr) return isTrue(filter->GetValue(pid, nullptr));
    auto env = memdb::gen::NewGetValueEnv();
    env->CurrentRawDataEntry = std::make_shared<const eventmodel::RawData>(*rd);
    return isTrue(filter->GetValue(pid, env.get()));
}

bool Trigger::match(const Parsed& p, Subject& s, std::int64_t resultID, const eventmodel::RawData* rd) const {
    const eventmodel::TriggerSettings& d = *p.settings;
    if (hasEntries(d.PID) && (s.pid == 0 || !listHas(d.PID, s.ID()))) return false;
    if (hasEntries(d.ContestID) && (s.pid == 0 || !listHas(d.ContestID, s.Contest()))) return false;
    const bool filtered = !d.Filter.empty();
    switch (d.TriggerType) {
        case TriggerType::kNewTime:
            if (hasEntries(d.ResultID) && !listHas(d.ResultID, resultID)) return false;
            if (!filtered) return true;
            if (s.pid == 0) return false;
            if (p.filterPerResult) {
                const std::string text = replaceAll(d.Filter, kInsertResult, std::to_string(resultID));
                return filterTrue(owner().fields_.GetField(text, nullptr), s.pid, nullptr);
            }
            return filterTrue(p.filter, s.pid, nullptr);
        case TriggerType::kNewParticipant:
            return !filtered || (s.pid != 0 && filterTrue(p.filter, s.pid, nullptr));
        case TriggerType::kNewRawData:
        case TriggerType::kExporter:
        case TriggerType::kNewRawDataFields:
        case TriggerType::kNewRawDataWithFields:
            if (rd == nullptr || !internal::MatchRawData(d.RawDataFilter, *rd)) return false;
            return !filtered || filterTrue(p.filter, s.pid, nullptr);
        case TriggerType::kNewRawDataAtSplit: {
            if (filtered && (s.pid == 0 || !filterTrue(p.filter, s.pid, nullptr))) return false;
            if (!hasEntries(d.SplitName)) return true;
            if (s.pid == 0 || rd == nullptr) return false;
            const std::string name = owner().splits_.GetSplitNameByRawDataTime(s.pid, rd->Time);
            if (name.empty()) return false;
            return std::any_of(d.SplitName->begin(), d.SplitName->end(),
                               [&](const std::string& e) { return e == name || e == "<ALL>"; });
        }
        default:
            return true;
    }
}

std::vector<Variant> Trigger::returnValues(const Parsed& p, PartID pid, Source source, std::int64_t resultID,
                                           std::string_view splitName, const eventmodel::RawData* rd) const {
    std::vector<Variant> out(p.specials.size());
    if (out.empty()) return out;
    Triggers& t = owner();
    std::unique_ptr<memdb::gen::GetValueEnv> env;
    if (source == Source::kRawData && rd != nullptr) {
        env = memdb::gen::NewGetValueEnv();
        env->CurrentRawDataEntry = std::make_shared<const eventmodel::RawData>(*rd);
    }
    const auto fieldValue = [&](const std::string& name) {
        const fields::FieldPtr f = t.fields_.GetField(name, nullptr);
        return f ? f->GetValue(pid, env.get()) : Variant{};
    };
    for (std::size_t i = 0; i < out.size(); ++i) {
        switch (p.specials[i]) {
            case Special::kTime:
                if (source == Source::kResult && pid != 0 && resultID != 0) {
                    out[i] = fieldValue("TIME" + std::to_string(resultID) + ".DECIMAL");
                } else if (source == Source::kSplit && pid != 0) {
                    out[i] = fieldValue(std::string(splitName) + ".DECIMAL");
                } else if (source == Source::kRawData && rd->Time.Raw() != 0) {
                    out[i] = variant::RDecimal(rd->Time);
                }
                break;
            case Special::kTimeText:
                if (source == Source::kResult && pid != 0 && resultID != 0) {
                    out[i] = fieldValue("TIME" + std::to_string(resultID) + ".TEXT");
                } else if (source == Source::kSplit && pid != 0) {
                    out[i] = fieldValue(std::string(splitName));
                } else if (source == Source::kRawData && rd->Time.Raw() != 0) {
                    const std::string format =
                        pid != 0 ? variant::ToString(fieldValue("CONTEST.TIMEFORMAT")) : std::string();
                    out[i] = variant::RString(times::FormatTime(rd->Time, format));
                }
                break;
            case Special::kResult:
                out[i] = variant::RInt(source == Source::kResult ? resultID : 0);
                break;
            case Special::kSplitName:
                out[i] = variant::RString(source == Source::kSplit ? splitName : std::string_view());
                break;
            case Special::kNone:
                if (pid != 0 && p.fields[i]) out[i] = p.fields[i]->GetValue(pid, env.get());
                break;
        }
    }
    return out;
}

namespace {

// The messages of one delivery of the queued triggers, gathered per sender on the delivering thread:
// a job's messages to one connection go out in one write, not in one each.
struct Gathered {
    static constexpr std::size_t kMost = 256;  // per sender: a long delivery never holds many

    std::vector<std::pair<std::shared_ptr<TriggerSender>, std::vector<TriggerResult>>> bySender;

    void add(const std::shared_ptr<TriggerSender>& sender, TriggerResult message) {
        auto at = std::find_if(bySender.begin(), bySender.end(), [&](const auto& p) { return p.first == sender; });
        if (at == bySender.end()) at = bySender.insert(bySender.end(), {sender, {}});
        at->second.push_back(std::move(message));
        if (at->second.size() >= kMost) {
            at->first->SendTriggers(at->second);
            at->second.clear();
        }
    }
    void flush() {
        for (auto& [sender, messages] : bySender) {
            if (!messages.empty()) sender->SendTriggers(messages);
            messages.clear();
        }
    }
};

thread_local Gathered* gathering = nullptr;

}  // namespace

void Trigger::send(TriggerResult message) const {
    if (!triggerSender_) return;
    if (gathering) {
        gathering->add(triggerSender_, std::move(message));
        return;
    }
    triggerSender_->SendTrigger(std::move(message));
}

std::optional<TriggerResult> Trigger::newTime(const Parsed& p, Subject& s, std::int64_t resultID,
                                              std::int64_t modJobID) {
    if (p.settings->TriggerType != TriggerType::kNewTime || !match(p, s, resultID, nullptr)) return std::nullopt;
    TriggerResult m{.TriggerID = id_, .Result = resultID, .Bib = s.Bib(), .ID = s.ID(), .ModJobID = modJobID};
    internal::AppendResultString(m.Data, returnValues(p, s.pid, Source::kResult, resultID, {}, nullptr));
    return m;
}

std::optional<TriggerResult> Trigger::newParticipant(const Parsed& p, Subject& s, std::int64_t modJobID) {
    if (p.settings->TriggerType != TriggerType::kNewParticipant || !match(p, s, 0, nullptr)) return std::nullopt;
    TriggerResult m{.TriggerID = id_, .Bib = s.Bib(), .ID = s.ID(), .ModJobID = modJobID};
    internal::AppendResultString(m.Data, returnValues(p, s.pid, Source::kNone, 0, {}, nullptr));
    return m;
}

void Trigger::NewRawData(PartID pid, const eventmodel::RawData& rd, bool live, std::int64_t modJobID) {
    const auto p = parsed();
    Subject s{owner(), pid, {}, {}, {}};
    if (auto m = newRawData(*p, s, rd, live, modJobID)) send(std::move(*m));
}

void Trigger::ReplayEnded(std::int64_t number) {
    // Through the scheduler even without a processing delay: it runs in adding order, so the end never
    // overtakes a replayed message still waiting for its delay.
    scheduler_.AddTrigger(owner().clock_->Now(),
                          [this, number] { send(lib::qelbase::job::ReplayEndMessage(id_, number)); });
}

std::optional<TriggerResult> Trigger::newRawData(const Parsed& p, Subject& s, const eventmodel::RawData& rd, bool live,
                                                 std::int64_t modJobID) {
    const TriggerType type = p.settings->TriggerType;
    switch (type) {
        case TriggerType::kNewRawData:
        case TriggerType::kExporter:
        case TriggerType::kNewRawDataFields:
        case TriggerType::kNewRawDataWithFields:
            break;
        case TriggerType::kNewRawDataAtSplit:
            if (!live) return std::nullopt;
            break;
        default:
            return std::nullopt;
    }
    if (!match(p, s, 0, &rd)) return std::nullopt;
    TriggerResult m{.TriggerID = id_, .RawDataID = rd.ID, .Bib = s.Bib(), .ID = s.ID(), .ModJobID = modJobID};
    switch (type) {
        case TriggerType::kNewRawData: {
            std::string values;
            internal::AppendResultString(values, returnValues(p, s.pid, Source::kRawData, 0, {}, &rd));
            internal::AppendRawDataJSON(m.Data, rd, m.Bib, values);
            break;
        }
        case TriggerType::kExporter: {
            auto data = createExporterTriggerData(p.settings->ExporterID, rd, s.pid, m.Bib, false);
            if (!data) return std::nullopt;
            m.Data = std::move(*data);
            break;
        }
        case TriggerType::kNewRawDataFields:
            internal::AppendResultString(m.Data, returnValues(p, s.pid, Source::kRawData, 0, {}, &rd));
            break;
        case TriggerType::kNewRawDataAtSplit:
            m.SplitName = owner().splits_.GetSplitNameByRawDataTime(s.pid, rd.Time);
            internal::AppendResultString(m.Data, returnValues(p, s.pid, Source::kSplit, 0, m.SplitName, nullptr));
            break;
        default: {
            eventmodel::RawDataWithAdditionalFields out;
            static_cast<eventmodel::RawData&>(out) = rd;
            out.Bib = m.Bib;
            const auto values = returnValues(p, s.pid, Source::kRawData, 0, {}, &rd);
            if (!values.empty()) {
                out.Fields.emplace();
                for (std::size_t i = 0; i < values.size(); ++i) {
                    if (!variant::IsEmpty(values[i]))
                        (*out.Fields)[(*p.settings->ReturnFields)[i]] =
                            record::RawJSON{variant::MarshalJSON(values[i])};
                }
            }
            record::AppendJSON(m.Data, out);
            break;
        }
    }
    return m;
}

void Trigger::newModJobID(const Parsed& p, std::int64_t general, std::int64_t settings) {
    if (p.settings->TriggerType != TriggerType::kNewChangeCounter) return;
    send(TriggerResult{
        .TriggerID = id_, .Data = std::to_string(general) + ";" + std::to_string(settings), .ModJobID = general});
}

void Trigger::newSettingValue(const Parsed& p, std::string_view name, std::int64_t modJobID) {
    const eventmodel::TriggerSettings& d = *p.settings;
    if (d.TriggerType != TriggerType::kSettingChanged || !hasEntries(d.SettingNames)) return;
    const bool timeZone = name == "EVENTTIMEZONE";
    for (const std::string& entry : *d.SettingNames) {
        if (!record::EqualFoldASCII(entry, name) && !(timeZone && record::EqualFoldASCII(entry, "UTCOffset"))) continue;
        TriggerResult m{.TriggerID = id_, .ModJobID = modJobID};
        m.Data.push_back('{');
        record::AppendJSONString(m.Data, entry);
        m.Data.push_back(':');
        variant::AppendJSON(m.Data, owner().settings_.GetValueNoError(entry));
        m.Data.push_back('}');
        send(std::move(m));
        return;
    }
}

void Trigger::newChatMessage(const Parsed& p, const eventmodel::ChatMessage& message) {
    if (p.settings->TriggerType != TriggerType::kNewChatMessage) return;
    send(TriggerResult{.TriggerID = id_, .Data = record::ToJSON(message)});
}

// ---- exporter data ------------------------------------------------------------------------------------

std::optional<std::string> Trigger::createExporterTriggerData(std::int64_t exporterID, const eventmodel::RawData& rd,
                                                              PartID pid, std::int64_t bib, bool delayed) {
    Triggers& t = owner();
    const auto found = t.exporters_.GetByID(exporterID);
    if (!found) return std::nullopt;
    const memdb::exporters::Exporter& ex = **found;
    if (!ex.TimingPoint().empty() && !record::EqualFoldASCII(ex.TimingPoint(), rd.TimingPoint)) return std::nullopt;
    if (ex.IgnoreAfter().Raw() != 0 && ex.IgnoreAfter() < rd.Time) return std::nullopt;
    if (ex.IgnoreBefore().Raw() != 0 && rd.Time < ex.IgnoreBefore()) return std::nullopt;
    if (ex.ProcessingDelay() > 0 && !delayed) {
        const auto at = t.clock_->Now() + std::chrono::seconds(ex.ProcessingDelay());
        scheduler_.AddTrigger(at, [this, exporterID, rd, pid, bib] {
            auto data = createExporterTriggerData(exporterID, rd, pid, bib, true);
            if (data) send(TriggerResult{.TriggerID = id_, .RawDataID = rd.ID, .Bib = bib, .Data = std::move(*data)});
        });
        return std::nullopt;
    }
    if (const std::string& split = ex.TriggerSplit(); !split.empty()) {
        const std::string name = t.splits_.GetSplitNameByRawDataTime(pid, rd.Time);
        if (name.empty() || (name != split && split != "<ALL>")) return std::nullopt;
    }
    if (!ex.Filter().empty() && !filterTrue(t.fields_.GetField(ex.Filter(), nullptr), pid, &rd)) return std::nullopt;
    std::string text;
    if (record::EqualFoldASCII(ex.DestinationType(), "Tracking")) {
        text = trackingLine(ex, rd, pid, bib);
    } else {
        if (const fields::FieldPtr f = t.fields_.GetField(ex.Data(), nullptr)) {
            auto env = memdb::gen::NewGetValueEnv();
            env->CurrentRawDataEntry = std::make_shared<const eventmodel::RawData>(rd);
            text = variant::ToString(f->GetValue(pid, env.get()));
        }
        text += ex.LineEndingChars();
    }
    return internal::ExporterMessage(ex.DestinationType(), ex.Destination(), text, ex.MTB(), ex.MQL());
}

std::string Trigger::trackingLine(const memdb::exporters::Exporter& ex, const eventmodel::RawData& rd, PartID pid,
                                  std::int64_t bib) const {
    Triggers& t = owner();
    std::string custID = ex.Data();
    if (custID.empty()) {
        custID = variant::ToString(t.settings_.GetValueNoError("custmd5"));
        custID.resize(std::min(custID.size(), custID.find('_')));
    }
    const auto fieldValue = [&](std::string_view name) {
        const fields::FieldPtr f = t.fields_.GetField(name, nullptr);
        return f ? f->GetValue(pid, nullptr) : Variant{};
    };
    eventmodel::datetime::DateTime base;
    if (variant::ToDecimal(fieldValue("T0")) <= eventmodel::decimal::FromInt(86400)) {
        base = variant::ToDateTime(fieldValue("Contest.DateX.UTC"));
    } else {
        base = variant::ToDateTime(t.settings_.GetValueNoError("EventDate"))
                   .Add(-std::chrono::seconds(t.settings_.UTCOffset()));
    }
    std::string position;
    if (auto tp = t.timingPoints_.GetByName(rd.TimingPoint)) position = (*tp)->Position;
    return internal::TrackingLine(
        rd, internal::TrackingInput{.custID = custID, .base = base, .bib = bib, .timingPointPosition = position});
}

// ---- Triggers -----------------------------------------------------------------------------------------

Triggers::Triggers(fields::Fields& fields, memdb::gen::PartIDs& partIDs, dependencies::Dependencies& dependencies,
                   const memdb::gen::LogAugmentor& logAugmentor, SplitNames& splits,
                   memdb::exporters::Exporters& exporters, memdb::timingpoints::TimingPoints& timingPoints,
                   settings::Settings& settings, std::shared_ptr<const SchedulerClock> clock)
    : fields_(fields),
      partIDs_(partIDs),
      dependencies_(dependencies),
      logAugmentor_(logAugmentor),
      splits_(splits),
      exporters_(exporters),
      timingPoints_(timingPoints),
      settings_(settings),
      clock_(std::move(clock)) {
    auto& l = dependencies_.Listeners();
    l.AddNewModJobIDListener(this);
    l.AddParticipantAddedListener(this);
    l.AddRawDataAddedListener(this);
    l.AddTimeAddedListener(this);
    l.AddSettingChangedListener(this);
}

Triggers::~Triggers() {
    auto& l = dependencies_.Listeners();
    l.RemoveNewModJobIDListener(this);
    l.RemoveParticipantAddedListener(this);
    l.RemoveRawDataAddedListener(this);
    l.RemoveTimeAddedListener(this);
    l.RemoveSettingChangedListener(this);
    std::vector<Item> items;
    {
        std::unique_lock lock(itemsMux_);
        items.swap(items_);
    }
    // Delayed work reads this object; none may run once it is gone.
    for (const Item& it : items) {
        if (it.trigger->owner_.load(std::memory_order_acquire) == this) it.trigger->scheduler_.StopAndWait();
    }
}

Triggers::Definitions::value_type* Triggers::define(const eventmodel::TriggerSettings& def) {
    auto [at, fresh] = definitions_.try_emplace(record::ToJSON(def), 0);
    ++at->second;
    return &*at;
}

void Triggers::undefine(Definitions::value_type* definition) {
    if (--definition->second == 0) definitions_.erase(definition->first);
}

Result<std::int64_t> Triggers::Create(const eventmodel::TriggerSettings& def, std::int64_t connectionID,
                                      std::shared_ptr<TriggerSender> sender) {
    std::int64_t id = 0;
    std::size_t held = 0;
    {
        std::unique_lock lock(itemsMux_);
        const auto known = perConnection_.find(connectionID);
        held = known == perConnection_.end() ? 0 : known->second.triggers;
        if (held >= kMostTriggersPerConnection) {
            return std::unexpected(errors::New(
                "too many triggers on this connection (at most " + std::to_string(kMostTriggersPerConnection) + ")",
                errors::ErrNo{-400}));
        }
        if (items_.size() >= kMostTriggersPerEvent) {
            return std::unexpected(
                errors::New("too many triggers in this event (at most " + std::to_string(kMostTriggersPerEvent) + ")",
                            errors::ErrNo{-400}));
        }
        Held& h = perConnection_[connectionID];
        ++h.triggers;
        if (!h.sender) h.sender = sender;
        id = ++maxID_;
        items_.push_back(
            Item{std::make_shared<Trigger>(*this, def, id, connectionID, std::move(sender), clock_), define(def)});
    }
    if (held < kLoggedDefinitionsPerConnection) {
        lib::log::Info().Msg("Trigger defined, ID: " + std::to_string(id) +
                                 ", Type: " + std::to_string(static_cast<std::int64_t>(def.TriggerType)) +
                                 ", Exporter: " + std::to_string(def.ExporterID) + ", Filter: " + def.Filter +
                                 ", Connection: " + std::to_string(connectionID) +
                                 (held + 1 == kLoggedDefinitionsPerConnection
                                      ? " (the connection's further definitions are counted when deleted)"
                                      : ""),
                             logAugmentor_);
    }
    return id;
}

Result<void> Triggers::Update(std::int64_t triggerID, const eventmodel::TriggerSettings& def) {
    std::unique_lock lock(itemsMux_);
    for (Item& it : items_) {
        if (it.trigger->id_ == triggerID) {
            it.trigger->setSettings(def);
            Definitions::value_type* next = define(def);
            undefine(it.definition);
            it.definition = next;
            return {};
        }
    }
    return std::unexpected(errors::New("trigger not found", errors::ErrNo{-400}));
}

void Triggers::Delete(std::int64_t connectionID, std::int64_t triggerID) {
    std::vector<TriggerPtr> removed;
    {
        std::unique_lock lock(itemsMux_);
        // In one pass, keeping the order of the others.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < items_.size(); ++i) {
            Item& it = items_[i];
            const Trigger& t = *it.trigger;
            if (t.connectionID_ != connectionID || (triggerID > 0 && t.id_ != triggerID)) {
                if (kept != i) items_[kept] = std::move(it);
                ++kept;
                continue;
            }
            it.trigger->ReplayCount.store(0);
            it.trigger->scheduler_.Stop();
            forgetOne(t);
            undefine(it.definition);
            removed.push_back(std::move(it.trigger));
        }
        items_.resize(kept);
    }
    if (removed.size() == 1) {
        lib::log::Info().Msg("Trigger deleted, ID " + std::to_string(removed.front()->id_), logAugmentor_);
    } else if (!removed.empty()) {
        // A closing connection may hold a thousand: one line for them.
        lib::log::Info().Msg("Triggers deleted, Count: " + std::to_string(removed.size()) + ", IDs " +
                                 std::to_string(removed.front()->id_) + " to " + std::to_string(removed.back()->id_) +
                                 ", Connection: " + std::to_string(connectionID),
                             logAugmentor_);
    }
    // A trigger whose last holder was the list waits for its running delayed work here, outside the lock.
    removed.clear();
}

TriggerPtr Triggers::GetByID(std::int64_t connectionID, std::int64_t triggerID) const {
    std::shared_lock lock(itemsMux_);
    for (const Item& it : items_) {
        if (it.trigger->connectionID_ == connectionID && it.trigger->id_ == triggerID) return it.trigger;
    }
    return nullptr;
}

std::vector<TriggerPtr> Triggers::Get() const {
    std::shared_lock lock(itemsMux_);
    std::vector<TriggerPtr> out;
    out.reserve(items_.size());
    for (const Item& it : items_) out.push_back(it.trigger);
    return out;
}

void Triggers::Set(std::vector<TriggerPtr> list) {
    std::unique_lock lock(itemsMux_);
    perConnection_.clear();
    definitions_.clear();
    items_.clear();
    items_.reserve(list.size());
    for (TriggerPtr& t : list) {
        t->owner_.store(this, std::memory_order_release);
        t->resetParsed();
        Held& h = perConnection_[t->connectionID_];
        ++h.triggers;
        if (!h.sender) h.sender = t->triggerSender_;
        Definitions::value_type* def = define(t->Settings());
        items_.push_back(Item{std::move(t), def});
    }
}

void Triggers::forgetOne(const Trigger& t) {
    const auto at = perConnection_.find(t.connectionID_);
    if (at != perConnection_.end() && --at->second.triggers == 0) perConnection_.erase(at);
}

void Triggers::boundQueued() {
    std::vector<std::pair<std::size_t, std::shared_ptr<TriggerSender>>> ending;
    std::size_t total = 0;
    {
        std::shared_lock lock(itemsMux_);
        // One connection alone is held by its own bound.
        if (perConnection_.size() < 2) return;
        for (const auto& [id, h] : perConnection_) {
            const std::size_t n = h.sender ? h.sender->Unsent() : 0;
            total += n;
            if (n >= kLeastQueuedToEnd) ending.emplace_back(n, h.sender);
        }
    }
    if (total <= kMostQueuedPerEvent) return;
    std::sort(ending.begin(), ending.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::size_t left = total, ended = 0;
    while (ended < ending.size() && left > kMostQueuedPerEvent) left -= ending[ended++].first;
    ending.resize(ended);
    const std::string why = std::to_string(total) + " bytes waited for the connections of its event, more than " +
                            std::to_string(kMostQueuedPerEvent) + ", ";
    for (const auto& [n, sender] : ending) {
        if (auto* o = dynamic_cast<Overflowing*>(sender.get()))
            o->Overflow(why + std::to_string(n) + " of them for it");
    }
}

template <class Fn>
void Triggers::fanOut(Fn fn) {
    std::unique_lock lock(itemsMux_);
    for (const Item& it : items_) fn(*it.trigger);
}

template <class Build>
void Triggers::fanOutShared(Build build) {
    std::unique_lock lock(itemsMux_);
    // The message of each definition that several triggers share, once built; a definition lives as
    // long as the lock is held.
    std::unordered_map<const Definitions::value_type*, std::optional<TriggerResult>> built;
    for (const Item& it : items_) {
        Trigger& t = *it.trigger;
        const Trigger::Parsed& p = t.fanOutParsed();
        // An exporter's message may be scheduled by its own trigger; chat, counter and setting
        // triggers build theirs in other fan-outs.
        if (it.definition->second < 2 || p.settings->TriggerType == TriggerType::kExporter) {
            if (auto m = build(t, p)) t.send(std::move(*m));
            continue;
        }
        auto [at, fresh] = built.try_emplace(it.definition);
        if (fresh) at->second = build(t, p);
        if (!at->second) continue;
        TriggerResult m = *at->second;
        m.TriggerID = t.id_;
        t.send(std::move(m));
    }
}

void Triggers::NewTime(PartID pid, std::int64_t resultID, std::int64_t modJobID) {
    Trigger::Subject s{*this, pid, {}, {}, {}};
    fanOutShared([&](Trigger& t, const Trigger::Parsed& p) { return t.newTime(p, s, resultID, modJobID); });
}

void Triggers::NewParticipant(PartID pid, std::int64_t modJobID) {
    Trigger::Subject s{*this, pid, {}, {}, {}};
    fanOutShared([&](Trigger& t, const Trigger::Parsed& p) { return t.newParticipant(p, s, modJobID); });
}

void Triggers::NewRawData(PartID pid, const eventmodel::RawData& rd, bool live, std::int64_t modJobID) {
    Trigger::Subject s{*this, pid, {}, {}, {}};
    fanOutShared([&](Trigger& t, const Trigger::Parsed& p) { return t.newRawData(p, s, rd, live, modJobID); });
}

void Triggers::NewSettingValue(std::string_view name, std::int64_t foreignID, std::int64_t modJobID) {
    if (foreignID != 0) return;
    fanOut([&](Trigger& t) { t.newSettingValue(t.fanOutParsed(), name, modJobID); });
}

void Triggers::NewMobJobID(std::int64_t general, std::int64_t settings) {
    fanOut([&](Trigger& t) { t.newModJobID(t.fanOutParsed(), general, settings); });
    if (!gathering) boundQueued();
}

void Triggers::NewChatMessage(const eventmodel::ChatMessage& message) {
    fanOut([&](Trigger& t) { t.newChatMessage(t.fanOutParsed(), message); });
    if (!gathering) boundQueued();
}

Result<void> Triggers::OnNewMobJobID(std::int64_t modJobID, std::int64_t modJobIDAllSettings) {
    NewMobJobID(modJobID, modJobIDAllSettings);
    return {};
}

Result<void> Triggers::OnParticipantAdded(PartID pid) {
    enqueue([this, pid](std::int64_t modJobID) { NewParticipant(pid, modJobID); });
    return {};
}

Result<void> Triggers::OnRawDataAdded(PartID pid, const eventmodel::RawData& rawData, bool isNew) {
    enqueue([this, pid, rawData, isNew](std::int64_t modJobID) { NewRawData(pid, rawData, isNew, modJobID); });
    return {};
}

Result<void> Triggers::OnTimeAdded(PartID pid, std::int64_t resultID) {
    enqueue([this, pid, resultID](std::int64_t modJobID) { NewTime(pid, resultID, modJobID); });
    return {};
}

Result<void> Triggers::OnSettingChanged(std::string_view name, std::int64_t foreignID) {
    enqueue([this, name = std::string(name), foreignID](std::int64_t modJobID) {
        NewSettingValue(name, foreignID, modJobID);
    });
    return {};
}

void Triggers::enqueue(Delivery d) {
    std::lock_guard lock(queueMux_);
    queue_.push_back(std::move(d));
}

void Triggers::SendQueuedTriggers(std::int64_t modJobID) {
    std::vector<Delivery> taken;
    {
        std::lock_guard lock(queueMux_);
        taken.swap(queue_);
    }
    if (taken.empty()) return;
    if (gathering) {  // within an outer delivery, which sends what this one gathers
        for (const Delivery& d : taken) d(modJobID);
        return;
    }
    Gathered g;
    gathering = &g;
    try {
        for (const Delivery& d : taken) d(modJobID);
    } catch (...) {
        gathering = nullptr;
        g.flush();
        throw;
    }
    gathering = nullptr;
    g.flush();
    boundQueued();
}

}  // namespace qelserver::events::engine::triggers
