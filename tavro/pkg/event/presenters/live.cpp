// Live presenter windows: one set of trigger subscriptions per watched window, fanned out to the
// message channels of its browsers.
#include <algorithm>
#include <charconv>
#include <condition_variable>

#include "eventmodel/record/reader.h"
#include "eventmodel/variant/variant.h"
#include "tavro/pkg/event/presenters/internal/live.h"

namespace tavro::event::presenters {

namespace {

using lib::qelbase::job::TriggerResult;
using Queue = lib::qelbase::qelclient::triggers::Triggers::Queue;

constexpr std::size_t kSubscriptionQueue = 10;
constexpr std::int64_t kManualPassing = -255;

// The elements of a JSON array as their unchanged bytes; false when data is no array.
bool splitArray(std::string_view data, std::vector<std::string_view>& out) {
    out.clear();
    eventmodel::record::Reader in(data);
    if (!in.BeginArray()) return false;
    bool first = true;
    for (;;) {
        const auto next = in.NextElement(first);
        if (next == eventmodel::record::Reader::Next::kEnd) break;
        if (next == eventmodel::record::Reader::Next::kError) return false;
        std::string_view raw;
        if (!in.ReadRaw(raw)) return false;
        out.push_back(raw);
    }
    return in.AtEnd();
}

// The text of a JSON string element; false for other kinds.
bool stringElement(std::string_view raw, std::string& out) {
    eventmodel::record::Reader in(raw);
    return in.Peek() == '"' && in.ReadString(out);
}

// The element as an integer the way a value converts: a number cut to its whole part, a text that
// holds a whole number; anything else 0.
std::int64_t intElement(std::string_view raw) {
    std::string text;
    if (stringElement(raw, text)) return eventmodel::variant::ToInt(eventmodel::variant::RString(text));
    double v = 0;
    const auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), v);
    return ec == std::errc() && end == raw.data() + raw.size() ? static_cast<std::int64_t>(v) : 0;
}

template <class T>
const std::vector<T>& orEmpty(const std::optional<std::vector<T>>& v) {
    static const std::vector<T> none;
    return v ? *v : none;
}

}  // namespace

// ---- channel ----

void MessageChannel::Cancel() {
    if (auto parent = parent_.lock()) parent->removeChannel(this);
    ctx_.request_stop();
}

// ---- handler ----

Handler::~Handler() {
    std::vector<std::shared_ptr<internal::windowTrigger>> triggers;
    {
        std::unique_lock l(windowTriggersMux_);
        for (auto& [key, t] : windowTriggers_) triggers.push_back(t);
    }
    for (auto& t : triggers) t->shutdown();
}

std::pair<std::shared_ptr<presenters::MessageChannel>, errors::Error> Handler::MessageChannel(
    std::int64_t screen, std::int64_t window, const TranslationPtr& lang) {
    // One trigger per language: its messages hold values in the language of the screens it serves.
    const std::string key =
        std::to_string(screen) + "_" + std::to_string(window) + "_" + (lang ? lang->Name() : std::string());
    std::shared_ptr<internal::windowTrigger> trigger;
    {
        std::shared_lock l(windowTriggersMux_);
        if (const auto it = windowTriggers_.find(key); it != windowTriggers_.end()) trigger = it->second;
    }
    if (!trigger) {
        std::unique_lock l(windowTriggersMux_);
        auto& slot = windowTriggers_[key];
        if (!slot) slot = std::make_shared<internal::windowTrigger>(this, screen, window);
        trigger = slot;
    }
    return trigger->newChannel(lang);
}

namespace internal {

// ---- window trigger ----

std::pair<std::shared_ptr<MessageChannel>, errors::Error> windowTrigger::newChannel(const TranslationPtr& lang) {
    auto ch = std::make_shared<MessageChannel>(weak_from_this());
    std::lock_guard l(mu_);
    reapLocked();
    channels_.push_back(ch);
    if (channels_.size() != 1) return {ch, {}};
    if (closing_) return {ch, errors::New("presenter closed")};
    return {ch, start(lang)};
}

void windowTrigger::removeChannel(const MessageChannel* ch) {
    std::lock_guard l(mu_);
    const auto it = std::find_if(channels_.begin(), channels_.end(), [ch](const auto& c) { return c.get() == ch; });
    if (it == channels_.end()) return;
    channels_.erase(it);
    if (channels_.empty()) stopLocked();
}

void windowTrigger::shutdown() {
    std::vector<std::shared_ptr<Run>> runs;
    {
        std::lock_guard l(mu_);
        closing_ = true;
        stopLocked();
        runs.swap(retired_);
    }
    for (auto& run : runs)
        for (auto& t : run->threads)
            if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
}

std::size_t windowTrigger::channelCount() {
    std::lock_guard l(mu_);
    return channels_.size();
}

std::size_t windowTrigger::runningStarts() {
    std::lock_guard l(mu_);
    std::size_t n = current_ && current_->running.load() > 0 ? 1 : 0;
    for (const auto& r : retired_) n += r->running.load() > 0 ? 1 : 0;
    return n;
}

void windowTrigger::stopLocked() {
    if (!current_) return;
    current_->stop.request_stop();
    retired_.push_back(std::move(current_));
    current_.reset();
}

void windowTrigger::reapLocked() {
    // Only starts whose tasks have all returned: joining them waits for nothing.
    std::erase_if(retired_, [](const std::shared_ptr<Run>& run) {
        if (run->running.load() != 0) return false;
        for (auto& t : run->threads)
            if (t.joinable()) t.join();
        return true;
    });
}

errors::Error windowTrigger::start(const TranslationPtr& lang) {
    auto run = std::make_shared<Run>();
    run->lang = lang;
    current_ = run;
    auto w = handler_->getWindow(screenIndex_, windowIndex_);
    if (!w) return w.error();
    run->window = *w;
    const auto& win = *run->window;
    if (win.ItemType != "list" && win.ItemType != "lastreads") {
        return errors::New("window does not support websocket", errors::ErrNo{400});
    }
    run->ignoreManual.store(win.IgnoreManualPassings);
    auto fields = handler_->getListFields(screenIndex_, windowIndex_, lang);
    if (!fields) return fields.error();
    run->fields = std::move(*fields);
    auto filter = handler_->getFilter(screenIndex_, windowIndex_, lang);
    if (filter)
        run->filter = std::move(*filter);
    else if (errors::No(filter.error()) == 404)
        run->filter = "1=0";
    else
        return filter.error();

    const auto spawn = [&](auto fn) {
        run->running.fetch_add(1);
        run->threads.emplace_back(std::move(fn));
    };
    spawn([this, run] { watch(run); });

    struct Want {
        eventmodel::TriggerType type;
        bool rawData;
    };
    std::vector<Want> wants;
    const auto& timingPoints = orEmpty(win.TimingPoints);
    const auto& splits = orEmpty(win.Splits);
    const auto& results = orEmpty(win.Results);
    if (!timingPoints.empty() || (splits.empty() && results.empty()))
        wants.push_back({eventmodel::TriggerType::kNewRawData, true});
    if (!splits.empty()) wants.push_back({eventmodel::TriggerType::kNewRawDataAtSplit, false});
    if (!results.empty()) wants.push_back({eventmodel::TriggerType::kNewTime, false});
    auto& triggers = handler_->qel_->Triggers();
    if (!triggers) return errors::New("not connected");
    for (const auto& want : wants) {
        eventmodel::TriggerSettings settings{
            .TriggerType = want.type, .Filter = run->filter, .ReturnFields = run->fields};
        if (want.type == eventmodel::TriggerType::kNewRawDataAtSplit) settings.SplitName = splits;
        if (want.type == eventmodel::TriggerType::kNewTime) settings.ResultID = results;
        auto q = std::make_shared<Queue>(kSubscriptionQueue);
        auto id = triggers->Create(q, 0, settings);
        if (!id) return id.error();
        run->receivers.fetch_add(1);
        spawn([this, run, id = *id, q, raw = want.rawData] { receive(run, id, q, raw); });
    }
    return {};
}

void windowTrigger::receive(const std::shared_ptr<Run>& run, std::int64_t id, const std::shared_ptr<Queue>& q,
                            bool rawData) {
    const auto& timingPoints = orEmpty(run->window->TimingPoints);
    std::vector<std::string_view> elements;
    std::string point;
    while (auto r = q->Receive(run->stop.get_token())) {
        if (rawData && !timingPoints.empty()) {
            if (!splitArray(r->Data, elements) || elements.size() < 2 || !stringElement(elements[1], point)) continue;
            if (std::find(timingPoints.begin(), timingPoints.end(), point) == timingPoints.end()) continue;
        }
        forward(*run, *r);
    }
    if (auto& triggers = handler_->qel_->Triggers()) (void)triggers->Delete(id);
    run->receivers.fetch_sub(1);
    run->receivers.notify_all();
    run->running.fetch_sub(1);
}

void windowTrigger::forward(const Run& run, const TriggerResult& r) {
    thread_local std::vector<std::string_view> elements;
    if (!splitArray(r.Data, elements)) return;
    if (run.ignoreManual.load(std::memory_order_relaxed) && elements.size() > 4 &&
        intElement(elements[4]) == kManualPassing) {
        return;
    }
    const std::size_t n = run.fields.size();
    const std::size_t from = elements.size() >= n ? elements.size() - n : 0;
    thread_local std::string text;
    text.assign("[");
    for (std::size_t i = from; i < elements.size(); ++i) {
        if (i > from) text.push_back(',');
        text.append(elements[i]);
    }
    text.push_back(']');
    // Framed once here: every browser's socket sends these same bytes.
    const Message message = lib::zvweb::websocket::TextFrame(text);
    std::lock_guard l(mu_);
    for (const auto& ch : channels_) {
        if (ch->ctx_.stop_requested()) continue;
        // A consumer this far behind is cut off, never waited for.
        if (!ch->Ch.TrySend(message)) ch->ctx_.request_stop();
    }
}

void windowTrigger::watch(const std::shared_ptr<Run>& run) {
    std::mutex m;
    std::condition_variable_any cv;
    const auto token = run->stop.get_token();
    for (;;) {
        std::unique_lock l(m);
        if (cv.wait_for(l, token, handler_->liveCheckInterval, [] { return false; }) || token.stop_requested()) break;
        l.unlock();
        if (changed(*run)) {
            restart(run);
            break;
        }
    }
    run->running.fetch_sub(1);
}

bool windowTrigger::changed(Run& run) {
    auto filter = handler_->getFilter(screenIndex_, windowIndex_, run.lang);
    if (!filter && errors::No(filter.error()) != 404) return true;
    if (filter && *filter != run.filter) return true;
    auto fields = handler_->getListFields(screenIndex_, windowIndex_, run.lang);
    if (!fields || *fields != run.fields) return true;
    auto w = handler_->getWindow(screenIndex_, windowIndex_);
    if (!w) return true;
    run.ignoreManual.store((*w)->IgnoreManualPassings);
    const auto& was = *run.window;
    return orEmpty((*w)->Results) != orEmpty(was.Results) || orEmpty((*w)->Splits) != orEmpty(was.Splits) ||
           orEmpty((*w)->TimingPoints) != orEmpty(was.TimingPoints);
}

void windowTrigger::restart(const std::shared_ptr<Run>& run) {
    {
        std::lock_guard l(mu_);
        if (current_ != run) return;  // stopped meanwhile
        stopLocked();
    }
    // The old subscriptions are gone from the event server before new ones are made.
    for (int n = run->receivers.load(); n != 0; n = run->receivers.load()) run->receivers.wait(n);
    std::lock_guard l(mu_);
    if (closing_ || channels_.empty() || current_) return;  // left, or started again by a new channel
    if (auto err = start(run->lang)) {
        // Live screens that receive nothing must not look connected: their browsers reconnect.
        stopLocked();
        for (const auto& ch : channels_) ch->ctx_.request_stop();
    }
}

}  // namespace internal
}  // namespace tavro::event::presenters
