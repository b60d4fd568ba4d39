#include "qelserver/pkg/events/engine/webhooks/webhooks.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "eventmodel/record/record.h"
#include "eventmodel/zone/zone.h"
#include "lib/log/log.h"
#include "qelserver/pkg/events/engine/webhooks/internal/sender.h"

namespace qelserver::events::engine::webhooks {

namespace errors = lib::log::errors;
namespace record = eventmodel::record;
namespace variant = eventmodel::variant;
using eventmodel::WebHook;
using eventmodel::WebHookMessage;
using eventmodel::WebHookType;

namespace {

class SystemClock final : public SendClock {
public:
    std::chrono::steady_clock::time_point Now() const override { return std::chrono::steady_clock::now(); }
    void Sleep(std::chrono::nanoseconds pause) const override { std::this_thread::sleep_for(pause); }
};

// Returns now in the computer's zone, with its offset.
record::Timestamp localNow() {
    const auto t = eventmodel::zone::Time::Now().Local();
    record::Timestamp ts;
    ts.seconds = t.Unix();
    ts.nanos = t.Nanosecond();
    ts.offsetSeconds = t.Offset();
    return ts;
}

}  // namespace

std::shared_ptr<const SendClock> SystemSendClock() {
    static const auto clock = std::make_shared<const SystemClock>();
    return clock;
}

WebHooks::WebHooks(memdb::settings::Settings& settings, fields::Fields& fields,
                   const memdb::gen::LogAugmentor& logAugmentor, dependencies::Listeners& listeners,
                   std::shared_ptr<const SendClock> clock)
    : settings_(settings),
      fields_(fields),
      logAugmentor_(logAugmentor),
      listeners_(listeners),
      eventID_(settings.EventID()),
      sender_(internal::Sender::New(eventID_, std::move(clock))) {
    std::unique_lock lock(itemsMux_);
    if (auto r = load(); !r) {
        items_.clear();
        lib::log::Error().Err(r.error(), "error loading webhooks", logAugmentor_);
    }
    createListeners();
}

WebHooks::~WebHooks() {
    std::unique_lock lock(itemsMux_);
    if (!listenersRegistered_) return;
    listeners_.RemoveNewModJobIDListener(this);
    listeners_.RemoveParticipantAddedListener(this);
    listeners_.RemoveParticipantUpdatedListener(this);
    listeners_.RemoveRawDataAddedListener(this);
}

Result<void> WebHooks::load() {
    auto value = settings_.GetValue("WebHooks");
    if (!value) return std::unexpected(value.error());
    const std::string text = variant::ToString(*value);
    if (text.empty()) {
        items_.clear();
        return {};
    }
    auto list = record::ListFromJSON<WebHook>(text);
    if (!list) return std::unexpected(list.error());
    items_ = std::move(*list);
    lib::log::Info().Msg("WebHooks loaded [" + std::to_string(items_.size()) + "]", logAugmentor_);
    return {};
}

Result<void> WebHooks::save() {
    if (auto r = settings_.SaveValue("WebHooks", variant::RString(record::ToJSON(items_)), 0, 0); !r) {
        return std::unexpected(r.error());
    }
    createListeners();
    return {};
}

void WebHooks::createListeners() {
    if (listenersRegistered_ || items_.empty()) return;
    listenersRegistered_ = true;
    listeners_.AddNewModJobIDListener(this);
    listeners_.AddParticipantAddedListener(this);
    listeners_.AddParticipantUpdatedListener(this);
    listeners_.AddRawDataAddedListener(this);
}

std::vector<WebHook> WebHooks::Get() const {
    std::shared_lock lock(itemsMux_);
    return items_;
}

Result<std::vector<std::int64_t>> WebHooks::InsertChange(std::span<const WebHook> hooks) {
    std::unique_lock lock(itemsMux_);
    std::vector<std::int64_t> ids;
    ids.reserve(hooks.size());
    for (const WebHook& given : hooks) {
        WebHook h = given;
        eventmodel::AssignWebHookNumbers(items_, h);
        auto same = std::find_if(items_.begin(), items_.end(), [&](const WebHook& x) { return x.ID == h.ID; });
        if (same != items_.end()) {
            *same = std::move(h);
            ids.push_back(same->ID);
        } else {
            ids.push_back(h.ID);
            items_.push_back(std::move(h));
        }
    }
    std::stable_sort(items_.begin(), items_.end(),
                     [](const WebHook& a, const WebHook& b) { return a.OrderPos < b.OrderPos; });
    if (auto r = save(); !r) return std::unexpected(r.error());
    return ids;
}

Result<void> WebHooks::Delete(std::int64_t id) {
    std::unique_lock lock(itemsMux_);
    auto it = std::find_if(items_.begin(), items_.end(), [&](const WebHook& x) { return x.ID == id; });
    if (it == items_.end()) return std::unexpected(errors::New("webhook not found", errors::ErrNo{-404}));
    items_.erase(it);
    return save();
}

template <class Match>
void WebHooks::queueFor(Match match, Build kind, PartID pid, std::int64_t rawDataID, std::int64_t general,
                        std::int64_t settings) {
    if (CheckedOutGet()) return;
    std::shared_lock lock(itemsMux_);
    for (const WebHook& wh : items_) {
        if (wh.Disabled || !match(wh.Type)) continue;
        std::lock_guard q(queueMux_);
        queue_.push_back(Builder{wh, kind, pid, rawDataID, general, settings});
    }
}

Result<void> WebHooks::OnParticipantAdded(PartID pid) {
    queueFor([](WebHookType t) { return t == WebHookType::kParticipantAdded; }, Build::kParticipant, pid, 0, 0, 0);
    return {};
}

Result<void> WebHooks::OnParticipantUpdated(PartID pid) {
    queueFor([](WebHookType t) { return t == WebHookType::kParticipantChanged; }, Build::kParticipant, pid, 0, 0, 0);
    return {};
}

Result<void> WebHooks::OnRawDataAdded(PartID pid, const eventmodel::RawData& rawData, bool isNew) {
    if (!isNew) return {};  // replays tell nobody
    queueFor([](WebHookType t) { return t == WebHookType::kRawDataAdded; }, Build::kRawData, pid, rawData.ID, 0, 0);
    return {};
}

Result<void> WebHooks::OnNewMobJobID(std::int64_t modJobID, std::int64_t modJobIDAllSettings) {
    const bool configChanged = modJobID == modJobIDAllSettings;
    queueFor(
        [&](WebHookType t) {
            return t == WebHookType::kChangeCounter || (configChanged && t == WebHookType::kSettingsChangeCounter);
        },
        Build::kModJobID, 0, 0, modJobID, modJobIDAllSettings);
    return {};
}

void WebHooks::SendQueue() {
    std::lock_guard lock(queueMux_);
    // Checked out in the middle of a job: what was queued before goes nowhere either.
    if (!CheckedOutGet()) {
        for (const Builder& b : queue_) {
            if (auto m = build(b)) sender_->Enqueue(std::move(*m), b.wh);
        }
    }
    queue_.clear();
}

bool WebHooks::Sending() const noexcept { return sender_->Sending(); }

bool WebHooks::checkFilter(const std::string& filter, PartID pid) const {
    if (filter.empty()) return true;
    const fields::FieldPtr f = fields_.GetField(filter, nullptr);
    if (!f) return false;
    const variant::Variant v = f->GetValue(pid, nullptr);
    return !variant::IsEmpty(v) && variant::ToBool(v);
}

std::optional<WebHookMessage> WebHooks::build(const Builder& b) const {
    if (!checkFilter(b.wh.Filter, b.kind == Build::kModJobID ? 0 : b.pid)) return std::nullopt;
    variant::VariantMap values;
    auto fieldValues = [&](const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            const fields::FieldPtr f = fields_.GetField(name, nullptr);
            values[name] = f ? f->GetValue(b.pid, nullptr) : variant::Variant{};
        }
    };
    switch (b.kind) {
        case Build::kParticipant:
            fieldValues(b.wh.MessageFields());
            break;
        case Build::kRawData:
            if (b.wh.Fields && !b.wh.Fields->empty()) {
                fieldValues(*b.wh.Fields);
            } else {
                values["ID"] = variant::RInt(b.rawDataID);
            }
            break;
        case Build::kModJobID:
            values["ModJobID"] = variant::RInt(b.general);
            values["ModJobIDSettings"] = variant::RInt(b.settings);
            break;
    }
    WebHookMessage m;
    m.EventID = eventID_;
    m.WebHookID = b.wh.ID;
    m.TimeStamp = localNow();
    m.Values = std::move(values);
    return m;
}

std::unique_ptr<WebHooks> NewWebHooks(memdb::settings::Settings& settings, fields::Fields& fields,
                                      const memdb::gen::LogAugmentor& logAugmentor, dependencies::Listeners& listeners,
                                      std::shared_ptr<const SendClock> clock) {
    return std::make_unique<WebHooks>(settings, fields, logAugmentor, listeners, std::move(clock));
}

}  // namespace qelserver::events::engine::webhooks
