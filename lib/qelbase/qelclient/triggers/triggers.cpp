#include "lib/qelbase/qelclient/triggers/triggers.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "eventmodel/record/fields.h"
#include "eventmodel/record/record.h"

namespace lib::qelbase::qelclient::triggers {

namespace record = eventmodel::record;
using eventmodel::TriggerSettings;
using eventmodel::TriggerType;
using eventmodel::variant::VariantMap;

const record::Table& JSONTable(const ExporterData*) {
    using T = ExporterData;
    using record::F;
    static constexpr record::Field kFields[] = {
        F<&T::DestType>("DestType"), F<&T::Dest>("Dest"), F<&T::Data>("Data"), F<&T::MTB>("MTB"), F<&T::MQL>("MQL"),
    };
    static constexpr record::Table kTable{"ExporterData", kFields};
    return kTable;
}

namespace {

// The whole text as a signed decimal integer, else 0.
std::int64_t decimalOrZero(std::string_view s) {
    if (s.size() > 1 && s[0] == '+' && s[1] != '-') s.remove_prefix(1);
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc{} && end == s.data() + s.size() ? v : 0;
}

errors::Result<std::string> answerText(lib::qelbase::qelconn::Answer a) {
    if (a.Err) return std::unexpected(a.Err);
    if (!a.Body) return std::string();
    auto text = lib::qelbase::job::ReadAll(*a.Body);
    if (!text) return std::unexpected(text.error());
    return text;
}

}  // namespace

ExporterMessage ToExporterMessage(const TriggerResult& message) {
    ExporterMessage out;
    if (const std::int64_t n = lib::qelbase::job::ReplayEnded(message)) {
        out.ReplayEnd = n;
        return out;
    }
    out.Bib = message.Bib;
    out.RawDataID = message.RawDataID;
    if (!record::ReadJSON(message.Data, out.Data)) out.Data = {};
    return out;
}

ModJobIDs ToModJobIDs(const TriggerResult& message) {
    const std::string_view body = message.Data;
    const auto semi = body.find(';');
    std::string_view second = semi == std::string_view::npos ? std::string_view{} : body.substr(semi + 1);
    second = second.substr(0, second.find(';'));
    return {.ModJobID = decimalOrZero(body.substr(0, semi)), .ModJobIDSettings = decimalOrZero(second)};
}

VariantMap ToSettings(const TriggerResult& message) {
    VariantMap m;
    (void)m.UnmarshalJSON(message.Data);  // a failure leaves the map empty
    return m;
}

// ---- subscriptions ------------------------------------------------------------------------------

bool Subscription::Closed() const {
    std::lock_guard l(mu_);
    return encode_ ? ended_ : ch_ == nullptr;
}

std::size_t Subscription::Sinks() const {
    std::lock_guard l(mu_);
    return sinks_.size();
}

void Subscription::fanOut(const Burst& frames) {
    // Under the lock: a sink that has left is never handed anything afterwards. Takes never wait.
    std::lock_guard l(mu_);
    std::erase_if(sinks_, [&](const std::shared_ptr<Sink>& s) {
        if (s->Take(frames)) return false;
        s->End();
        return true;
    });
}

void Subscription::addSink(std::shared_ptr<Sink> sink) {
    {
        std::lock_guard l(mu_);
        if (!ended_) {
            sinks_.push_back(std::move(sink));
            return;
        }
    }
    sink->End();
}

void Subscription::removeSink(const std::shared_ptr<Sink>& sink) {
    std::lock_guard l(mu_);
    std::erase(sinks_, sink);
}

void Subscription::deliver(TriggerResult message, const cache::Clock& clock, std::chrono::nanoseconds limit) {
    if (encode_) {
        fanOut(std::make_shared<const std::vector<Frame>>(1, encode_(message)));
        return;
    }
    // The wait happens outside the lock, so that closing never waits behind a full queue; a send on a
    // queue closed meanwhile fails, so nothing arrives after close() has returned.
    std::shared_ptr<Queue> ch;
    {
        std::lock_guard l(mu_);
        ch = ch_;
    }
    if (!ch) return;
    if (ch->TrySendOrKeep(message)) return;  // room: no deadline to arm
    if (waits_) {
        (void)ch->Send(std::move(message));  // fails only once the queue is closed
        return;
    }
    const auto deadline = clock.At(clock.Now() + limit);
    (void)ch->SendUntil(std::move(message), deadline.Real, deadline.Passed);  // not taken in time: dropped
}

void Subscription::close() {
    std::shared_ptr<Queue> ch;
    std::vector<std::shared_ptr<Sink>> sinks;
    {
        std::lock_guard l(mu_);
        ch = std::move(ch_);
        sinks.swap(sinks_);
        ended_ = true;
    }
    if (ch) ch->Close();
    for (auto& s : sinks) s->End();
}

// ---- triggers -----------------------------------------------------------------------------------

Triggers::Triggers(lib::qelbase::qelconn::QELConn& qel, std::shared_ptr<cache::Cache> midGetter,
                   std::shared_ptr<const cache::Clock> clock)
    : qel_(qel), midGetter_(std::move(midGetter)), clock_(std::move(clock)) {}

Triggers::~Triggers() { Close(); }

errors::Error Triggers::refuseClosed() const {
    std::shared_lock l(triggersMux_);
    return closed_ ? errors::New("trigger subscriptions closed") : errors::Error{};
}

errors::Result<std::int64_t> Triggers::Create(std::shared_ptr<Queue> ch, std::int64_t replayFrom,
                                              const TriggerSettings& settings) {
    return create(std::make_shared<Subscription>(std::move(ch)), replayFrom, settings);
}

errors::Result<std::int64_t> Triggers::create(std::shared_ptr<Subscription> sub, std::int64_t replayFrom,
                                              const TriggerSettings& settings, bool tellReplayEnd) {
    if (auto err = refuseClosed()) return std::unexpected(err);
    // The dispatcher runs before the request, so that what the server pushes right behind its answer
    // (a replay) is kept for this create instead of being dropped as nobody's.
    if (auto err = startDispatcher()) return std::unexpected(err);
    {
        std::unique_lock l(triggersMux_);
        ++creating_;
    }
    // Under the map's lock: one create less; the last one drops what no create claimed.
    const auto created = [this] {
        if (--creating_ == 0) early_.clear();
    };
    auto request = qel_.NewRequest("trigger/create");
    request.Int("replayFrom", replayFrom);
    if (tellReplayEnd) request.Int(std::string(lib::qelbase::job::kReplayEndParam), 1);
    auto text = answerText(request.Exec(record::ToJSON(settings)));
    const std::int64_t id = text ? decimalOrZero(*text) : 0;
    if (id <= 0) {
        std::unique_lock l(triggersMux_);
        created();
        if (!text) return std::unexpected(text.error());
        return std::unexpected(errors::New("invalid triggerID creating trigger"));
    }

    std::shared_ptr<Subscription> replaced;
    {
        std::unique_lock l(triggersMux_);
        if (closed_) {
            created();
            return std::unexpected(errors::New("trigger subscriptions closed"));
        }
        if (ended_) sub->close();  // the connection ended while the answer came: nothing will arrive
        // What came for the ID meanwhile goes first; the dispatcher's next message for it waits for the
        // lock, so the order holds.
        std::erase_if(early_, [&](TriggerResult& m) {
            if (m.TriggerID != id) return false;
            sub->deliver(std::move(m), *clock_, kDeliveryLimit);
            return true;
        });
        created();
        auto& slot = triggers_[id];
        replaced = std::exchange(slot, sub);
        // A queue that is replaced would never be closed otherwise.
        if (replaced) replaced->close();
    }
    return id;
}

errors::Error Triggers::Update(std::int64_t id, const TriggerSettings& settings) {
    if (auto err = refuseClosed()) return err;
    return qel_.NewRequest("trigger/update").Int("id", id).Exec(record::ToJSON(settings)).Err;
}

errors::Error Triggers::Delete(std::int64_t id) {
    {
        std::unique_lock l(triggersMux_);
        if (closed_) return errors::New("trigger subscriptions closed");
        if (auto it = triggers_.find(id); it != triggers_.end()) {
            it->second->close();
            triggers_.erase(it);
        }
    }
    stopTasks(false, id);
    return qel_.NewRequest("trigger/delete").Int("id", id).Exec().Err;
}

errors::Error Triggers::Replay(std::int64_t id, std::int64_t from) {
    if (auto err = refuseClosed()) return err;
    return qel_.NewRequest("trigger/replay").Int("id", id).Int("from", from).Exec().Err;
}

std::size_t Triggers::Count() const {
    std::shared_lock l(triggersMux_);
    return triggers_.size();
}

std::shared_ptr<Subscription> Triggers::GetTrigger(std::int64_t id) const {
    std::shared_lock l(triggersMux_);
    auto it = triggers_.find(id);
    return it == triggers_.end() ? nullptr : it->second;
}

void Triggers::Close() {
    {
        std::unique_lock l(triggersMux_);
        closed_ = true;
        for (auto& [id, sub] : triggers_) sub->close();
        triggers_.clear();
        early_.clear();
    }
    {
        std::lock_guard g(groupsMu_);
        groups_.clear();
        groupsByID_.clear();
    }
    // After the mark: a dispatcher is either started before this or not at all.
    std::shared_ptr<Queue> chan;
    std::thread dispatcher;
    {
        std::lock_guard l(dispatcherMu_);
        chan = std::move(triggerChan_);
        dispatcher = std::move(dispatcher_);
    }
    if (chan) {
        // The receiver hands nothing more to this object; a hand-over in progress fails.
        qel_.SetOnTriggerChan(nullptr);
        chan->Close();
    }
    stopTasks(true, 0);
    if (dispatcher.joinable()) {
        if (dispatcher.get_id() == std::this_thread::get_id()) {
            dispatcher.detach();
        } else {
            dispatcher.join();
        }
    }
}

errors::Error Triggers::startDispatcher() {
    std::lock_guard l(dispatcherMu_);
    if (triggerChanStarted_) return {};
    {
        std::shared_lock c(triggersMux_);
        if (closed_) return errors::New("trigger subscriptions closed");
    }
    triggerChanStarted_ = true;
    triggerChan_ = std::make_shared<Queue>(kHandOver);
    qel_.SetOnTriggerChan(triggerChan_);
    dispatcher_ = std::thread([this, in = triggerChan_] { dispatch(in); });
    return {};
}

void Triggers::dispatch(std::shared_ptr<Queue> in) {
    // A shared trigger's messages of one turn, encoded and handed over together at its end: the
    // dispatcher woken by a burst then costs the connection's reader, which has its answer still to
    // read, next to nothing.
    std::vector<std::pair<std::shared_ptr<Subscription>, std::vector<TriggerResult>>> shared;
    const auto flush = [&shared] {
        for (auto& [sub, messages] : shared) {
            std::vector<Frame> frames;
            frames.reserve(messages.size());
            for (const TriggerResult& m : messages) frames.push_back(sub->encode_(m));  // once, whatever the sinks
            sub->fanOut(std::make_shared<const std::vector<Frame>>(std::move(frames)));
        }
        shared.clear();
    };
    std::size_t taken = 0;
    std::chrono::steady_clock::time_point gatherUntil;
    for (;;) {
        std::optional<TriggerResult> message = taken < kBurst ? in->TryReceive() : std::nullopt;
        if (!message && taken < kBurst && !shared.empty() && std::chrono::steady_clock::now() < gatherUntil) {
            // The rest of a burst is mostly right behind (the passings of one job, then its answer):
            // gathered a moment, each sink gets the burst in one hand-over, after the answer was read.
            // Asleep rather than waiting on the queue, so that the connection's receiver wakes nobody
            // with each message of the burst while it reads on to the answer.
            std::this_thread::sleep_until(gatherUntil);
            continue;
        }
        if (!message) {
            flush();
            taken = 0;
            message = in->Receive();
            if (!message) break;
        }
        if (taken++ == 0) gatherUntil = std::chrono::steady_clock::now() + kGather;
        std::shared_ptr<Subscription> sub;
        {
            std::shared_lock l(triggersMux_);
            if (auto it = triggers_.find(message->TriggerID); it != triggers_.end()) sub = it->second;
        }
        if (!sub) {
            // Nobody's yet: kept while a create waits (up to a bound), else dropped.
            std::unique_lock l(triggersMux_);
            if (auto it = triggers_.find(message->TriggerID); it != triggers_.end()) {
                sub = it->second;
            } else {
                if (creating_ > 0 && early_.size() < kEarlyLimit) early_.push_back(std::move(*message));
                continue;
            }
        }
        if (sub->encode_) {
            auto at = std::find_if(shared.begin(), shared.end(), [&](const auto& p) { return p.first == sub; });
            if (at == shared.end()) at = shared.insert(shared.end(), {sub, {}});
            at->second.push_back(std::move(*message));
            continue;
        }
        sub->deliver(std::move(*message), *clock_, kDeliveryLimit);
    }
    // The connection's receiver has ended: every subscription ends, and stays registered.
    std::unique_lock l(triggersMux_);
    ended_ = true;
    for (auto& [id, sub] : triggers_) sub->close();
}

errors::Result<std::int64_t> Triggers::Share(std::shared_ptr<Sink> sink, std::int64_t replayFrom,
                                             const TriggerSettings& settings, Encoder encode) {
    std::shared_ptr<Group> g;
    {
        std::lock_guard l(groupsMu_);
        if (replayFrom == 0) {
            std::string key = record::ToJSON(settings);
            key += '\n';
            key += std::to_string(reinterpret_cast<std::uintptr_t>(encode));
            auto& slot = groups_[key];
            if (!slot) {
                slot = std::make_shared<Group>();
                slot->key = std::move(key);
            }
            g = slot;
        } else {
            g = std::make_shared<Group>();
        }
        ++g->members;
    }
    std::unique_lock c(g->createMu);
    if (g->id != 0) {
        g->sub->addSink(std::move(sink));
        return g->id;
    }
    // The sink is there before the trigger, so that it misses nothing the server sends.
    auto sub = std::make_shared<Subscription>(encode);
    sub->addSink(std::move(sink));
    auto id = create(sub, replayFrom, settings);
    if (!id) {
        c.unlock();
        release(g);
        return id;
    }
    g->id = *id;
    g->sub = std::move(sub);
    std::lock_guard l(groupsMu_);
    groupsByID_[*id] = g;
    return id;
}

void Triggers::release(const std::shared_ptr<Group>& g) {
    std::lock_guard l(groupsMu_);
    if (--g->members > 0) return;
    if (auto it = groups_.find(g->key); it != groups_.end() && it->second == g) groups_.erase(it);
}

void Triggers::Leave(std::int64_t id, const std::shared_ptr<Sink>& sink) {
    bool last = false;
    {
        std::lock_guard l(groupsMu_);
        const auto it = groupsByID_.find(id);
        if (it == groupsByID_.end()) return;
        const std::shared_ptr<Group> g = it->second;
        g->sub->removeSink(sink);
        if (--g->members == 0) {
            // A subscription the connection's end has closed has nothing left on the server.
            last = !g->sub->Closed();
            groupsByID_.erase(it);
            if (auto k = groups_.find(g->key); k != groups_.end() && k->second == g) groups_.erase(k);
        }
    }
    if (last) (void)Delete(id);
}

void Triggers::stopTasks(bool all, std::int64_t id) {
    std::vector<Task> stopping;
    {
        std::lock_guard l(tasksMu_);
        std::erase_if(tasks_, [&](Task& t) {
            if (!all && t.id != id && !t.done->load()) return false;
            stopping.push_back(std::move(t));
            return true;
        });
    }
    for (auto& t : stopping) {
        if (t.id == id || all) t.thread.request_stop();
    }
    stopping.clear();  // joins them
}

template <class T, class Convert>
errors::Result<std::int64_t> Triggers::createConverted(std::int64_t replayFrom, const TriggerSettings& settings,
                                                       std::shared_ptr<Channel<T>> out, Convert convert, bool waits,
                                                       bool tellReplayEnd) {
    // A waiting subscription takes whatever came early for its ID at once (under the map's lock, before
    // its task runs): its queue holds that many.
    auto in = std::make_shared<Queue>(waits ? kEarlyLimit + 1 : 1);
    auto id = create(std::make_shared<Subscription>(in, waits), replayFrom, settings, tellReplayEnd);
    if (!id) return id;
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::jthread task([in, out, convert, done](std::stop_token stop) {
        while (auto message = in->Receive(stop)) {
            if (!out->Send(convert(*message), stop)) break;
        }
        out->Close();
        *done = true;
    });
    stopTasks(false, -1);  // reaps the tasks that have ended
    std::lock_guard l(tasksMu_);
    tasks_.push_back({*id, std::move(done), std::move(task)});
    return id;
}

errors::Result<std::int64_t> Triggers::CreateExporterTrigger(std::int64_t exporterID, std::int64_t replayFrom,
                                                             std::shared_ptr<Channel<ExporterMessage>> ch) {
    TriggerSettings s;
    s.TriggerType = TriggerType::kExporter;
    s.ExporterID = exporterID;
    return createConverted(replayFrom, s, std::move(ch), ToExporterMessage, true, true);
}

errors::Result<std::int64_t> Triggers::CreateModJobIDTrigger(std::shared_ptr<Channel<ModJobIDs>> ch) {
    TriggerSettings s;
    s.TriggerType = TriggerType::kNewChangeCounter;
    return createConverted(0, s, std::move(ch), ToModJobIDs);
}

errors::Result<std::int64_t> Triggers::CreateSettingsTrigger(const std::vector<std::string>& names,
                                                             std::shared_ptr<Channel<VariantMap>> ch) {
    TriggerSettings s;
    s.TriggerType = TriggerType::kSettingChanged;
    s.SettingNames = names;
    return createConverted(0, s, std::move(ch), ToSettings);
}

}  // namespace lib::qelbase::qelclient::triggers
