#include "timing/pkg/events/event/exporters/exporter/exporter.h"

#include <fmt/format.h>

#include <algorithm>
#include <stop_token>

#include "eventmodel/record/record.h"
#include "lib/log/log.h"
#include "lib/qelbase/qelclient/qelclient.h"
#include "timing/pkg/events/event/exporters/exporter/factory/factory.h"
#include "timing/pkg/events/event/exporters/exporter/internal/sentlog.h"
#include "timing/pkg/events/event/exporters/exporter/types/template/template.h"
#include "timing/pkg/lib/zv12token/zv12token.h"

namespace timing::events::event::exporters::exporter {

namespace errors = ::lib::log::errors;
namespace log = ::lib::log;
namespace record = ::eventmodel::record;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kTriggerQueue = 100;
constexpr std::size_t kLongQueue = 10000;
constexpr auto kNoSuccessLimit = 1800s;
constexpr auto kFailPause = 5s;
constexpr auto kFirstReconnectWait = 2s;
constexpr auto kCloseDelay = 1s;
constexpr int kIdleChecks = 64;
// Lines the sent record gathers before it begins anew with only what lies above the position.
constexpr std::size_t kLogRestartAfter = 4096;

constexpr std::string_view kUnknownCommand = R"({"Error": "unknown command"})";

std::chrono::seconds reconnectWait(int attempt) {
    if (attempt <= 10) return 5s;
    if (attempt <= 100) return 60s;
    return 300s;
}

std::string_view trimBlanks(std::string_view s) {
    constexpr std::string_view kBlanks = " \t\r\n\v\f";
    const auto b = s.find_first_not_of(kBlanks);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(kBlanks) - b + 1);
}

// The start of every answer: {"Command":..., "Error":... (only when set).
std::string answerHead(std::string_view command, std::string_view error) {
    std::string out = R"({"Command":)";
    record::AppendJSONString(out, command);
    if (!error.empty()) {
        out += R"(,"Error":)";
        record::AppendJSONString(out, error);
    }
    return out;
}

}  // namespace

std::string FormatWait(std::chrono::seconds wait) {
    const auto total = wait.count();
    const auto h = total / 3600, m = total / 60 % 60, s = total % 60;
    if (h > 0) return fmt::format("{}h{}m{}s", h, m, s);
    if (m > 0) return fmt::format("{}m{}s", m, s);
    return fmt::format("{}s", s);
}

Exporter::Exporter(std::shared_ptr<types::EventUser> eventuser, std::shared_ptr<const eventmodel::Exporter> data,
                   Info info, std::shared_ptr<::lib::zvbase::genapi::API> zvAdminToken, Options options)
    : data_(std::move(data)),
      eventuser_(std::move(eventuser)),
      info_(std::move(info)),
      zvAdminToken_(std::move(zvAdminToken)),
      clock_(options.clock ? std::move(options.clock) : ::lib::qelbase::qelclient::cache::SystemClock()),
      senders_(std::move(options.senders)),
      triggers_(std::move(options.triggers)),
      ascii_(record::EqualFoldASCII(data_->Encoding, "ASCII")),
      logPath_(std::move(options.sentLog)),
      sentHook_(std::move(options.sent)) {
    state_.lastSuccessfulSend = clock_->Now();
}

std::shared_ptr<Exporter> NewExporter(std::shared_ptr<types::EventUser> eventuser,
                                      std::shared_ptr<const eventmodel::Exporter> data, Info info,
                                      std::shared_ptr<::lib::zvbase::genapi::API> zvAdminToken, Options options) {
    return std::make_shared<Exporter>(std::move(eventuser), std::move(data), std::move(info), std::move(zvAdminToken),
                                      std::move(options));
}

Exporter::~Exporter() {
    fireStop();
    std::vector<std::jthread> workers;
    {
        std::lock_guard lock(queueMux_);
        workers.swap(workers_);
        wake_.notify_all();
    }
    // jthreads join here; they hold no reference to this exporter beyond its lifetime.
}

void Exporter::fireStop() {
    std::stop_source s;
    {
        std::lock_guard lock(stopMu_);
        s = stop_;
    }
    s.request_stop();
}

std::stop_token Exporter::stopToken() const {
    std::lock_guard lock(stopMu_);
    return stop_.get_token();
}

bool Exporter::Stopped() const { return stopToken().stop_requested(); }

bool Exporter::sleepUntil(Clock::TimePoint when) {
    const std::stop_token stop = stopToken();
    const Clock::Deadline d = clock_->At(when);
    // A test clock moved past the deadline stops d.Passed; wake the wait for it.
    std::stop_callback onPassed(d.Passed, [this] {
        std::lock_guard lock(sleepMu_);
        sleepCv_.notify_all();
    });
    std::unique_lock lock(sleepMu_);
    sleepCv_.wait_until(lock, stop, d.Real, [&] { return d.Passed.stop_requested(); });
    return !stop.stop_requested();
}

// ---- start ----

Result<std::shared_ptr<Sender>> Exporter::getSender(const std::string& webAddr, std::shared_ptr<Token> token) {
    if (senders_) return senders_(webAddr, std::move(token));
    if (auto shared = factory::GetSender(data_->DestinationType, data_->Destination)) {
        if (auto err = shared->CheckConn()) return std::unexpected(err);
        return shared;
    }
    return factory::NewSender(data_->DestinationType, data_->Destination, webAddr, std::move(token), info_.EventID,
                              zvAdminToken_, eventuser_, getConnectString());
}

std::string Exporter::getLineEnding() const { return std::string(data_->LineEndingText()); }

std::string Exporter::getConnectString() const {
    if (data_->ConnectMsg.empty()) return {};
    return data_->ConnectMsg + getLineEnding();
}

Error Exporter::start(const std::string& webAddr, std::shared_ptr<Token> token, std::int64_t replayFrom) {
    fireStop();
    {
        std::lock_guard lock(stopMu_);
        stop_ = std::stop_source();
    }
    auto sender = getSender(webAddr, std::move(token));
    if (!sender) return sender.error();
    sender_ = std::move(*sender);
    maxParallel_ = std::max(1, sender_->MaxParallel());
    return startTrigger(replayFrom);
}

Error Exporter::Connect(std::string webAddr, std::shared_ptr<Token> tokenForSMS) {
    if (data_->StartPaused) Pause();
    if (!logPath_.empty()) {
        // What was stored before the start is not sent; what comes after it is, across a kill too.
        if (const auto last = lastStored()) {
            {
                std::unique_lock lock(stateMux_);
                state_.lastRawDataID = *last;
            }
            auto log = internal::SentLog::Open(logPath_, nullptr);
            if (log) {
                beginLog(std::move(*log), *last);
            } else {
                log::Warn().EventID(info_.EventID).Err(log.error(), "exporter runs without its sent record");
            }
        } else {
            // Without a start position a restart goes on as a record-less exporter does.
            ::unlink(logPath_.c_str());
            log::Warn()
                .EventID(info_.EventID)
                .Msgf("exporter %d: last raw data unknown, runs without its sent record", data_->ID);
        }
    }
    return start(webAddr, std::move(tokenForSMS), 0);
}

std::optional<std::int64_t> Exporter::lastStored() {
    if (triggers_) return 0;  // fed by its own source (benchmarks): no event server to ask
    auto qel = eventuser_->GetQEL();
    if (!qel) return std::nullopt;
    auto rows = (*qel)->RawData().Get("", 0, "", {}, -1, 1, "ID", {});
    if (!rows) return std::nullopt;
    return rows->empty() ? 0 : rows->back().ID;
}

void Exporter::beginLog(std::unique_ptr<internal::SentLog> log, std::int64_t base) {
    std::unique_lock lock(stateMux_);
    std::erase_if(done_, [&](std::int64_t id) { return id <= base; });
    if (auto err = log->Restart(base, done_, {state_.countWritten, state_.countDone})) {
        log::Warn().EventID(info_.EventID).Err(err, "exporter runs without its sent record");
        log_.reset();
        return;
    }
    log_ = std::move(log);
}

Error Exporter::Continue(const dbtiming::Exporter& saved) {
    std::shared_ptr<Token> token;
    if (!saved.TokenForSMS.empty()) {
        auto parsed = timing::lib::zv12token::Parse(saved.TokenForSMS);
        if (!parsed) return parsed.error();
        token = std::move(*parsed);
    }
    std::int64_t position = saved.LastRawDataID;
    internal::SentLog::Loaded was;
    std::unique_ptr<internal::SentLog> log;
    if (!logPath_.empty()) {
        if (auto opened = internal::SentLog::Open(logPath_, &was)) {
            log = std::move(*opened);
        } else {
            log::Warn().EventID(info_.EventID).Err(opened.error(), "exporter runs without its sent record");
        }
    }
    // A record begun at the start knows the position even when nothing was sent (0: an empty event).
    const bool known = log && was.base;
    {
        std::unique_lock lock(stateMux_);
        state_.lastData = saved.LastData;
        state_.lastError = saved.LastError;
        state_.countWritten = saved.CountWritten;
        state_.countReceived = saved.CountReceived;
        state_.disconnected = saved.Disconnected;
        state_.paused = saved.Paused;
        if (known) {
            // The record is written before anything counts: it is never behind the saved state.
            position = std::max(position, *was.base);
            done_ = std::move(was.ids);
            state_.countWritten = was.counters.written;
            // What was received and not done comes again and counts then.
            state_.countReceived = state_.countDone = was.counters.done;
        }
        state_.lastRawDataID = position;
    }
    if (log) beginLog(std::move(log), position);
    return start(saved.WebAddr, std::move(token), known || position > 0 ? position + 1 : 0);
}

Error Exporter::startTrigger(std::int64_t replayFrom) {
    {
        // A new trigger numbers its replays anew; what an earlier one still owed, this one replays.
        std::unique_lock lock(stateMux_);
        replaysAsked_ = replayFrom > 0 ? 1 : 0;
        replaysEnded_ = 0;
        if (replayFrom > 0) replayFloor_ = replayFrom - 1;
    }
    auto ch = std::make_shared<types::Channel<ExporterMessage>>(kTriggerQueue);
    if (triggers_) {
        auto id = triggers_(data_->ID, replayFrom, ch);
        if (!id) return id.error();
        triggerID_ = *id;
        ch_ = std::move(ch);
        return {};
    }
    auto qel = eventuser_->GetQEL();
    if (!qel) return qel.error();
    auto id = (*qel)->Triggers()->CreateExporterTrigger(data_->ID, replayFrom, ch);
    if (!id) return id.error();
    triggerID_ = *id;
    ch_ = std::move(ch);
    return {};
}

Error Exporter::deleteTrigger() {
    if (triggerID_ == 0 || triggers_) return {};
    auto qel = eventuser_->GetQEL();
    if (!qel) return qel.error();
    const std::int64_t id = triggerID_.exchange(0);
    return (*qel)->Triggers()->Delete(id);
}

// ---- running ----

void Exporter::Run() {
    std::jthread commands([this] { listenResponse(); });
    listen();
    commands.join();
    if (auto err = deleteTrigger()) log::Warn().EventID(info_.EventID).Err(err, "error deleting trigger");
    if (auto closer = std::dynamic_pointer_cast<types::Closer>(sender_)) {
        std::thread([closer, eventID = info_.EventID] {
            std::this_thread::sleep_for(kCloseDelay);
            if (auto err = closer->Close()) log::Warn().EventID(eventID).Err(err, "error closing exporter sender");
        }).detach();
    }
}

void Exporter::listen() {
    const std::stop_token stop = stopToken();
    while (!stop.stop_requested()) {
        auto ch = ch_;
        std::optional<ExporterMessage> m = ch ? ch->Receive(stop) : std::nullopt;
        if (stop.stop_requested()) return;
        if (!m) {
            std::int64_t from;
            {
                // A replay cut off with the stream is asked again from what it still owed.
                std::shared_lock lock(stateMux_);
                if (replayOwedLocked()) {
                    from = replayFloor_ + 1;
                } else {
                    from = state_.lastRawDataID > 0 ? state_.lastRawDataID + 1 : 0;
                }
            }
            reconnect(from);
            continue;
        }
        if (m->ReplayEnd != 0) {
            {
                std::unique_lock lock(stateMux_);
                replaysEnded_ = std::max(replaysEnded_, m->ReplayEnd);
            }
            if (sentHook_) sentHook_();  // the position may move on: saved without waiting for a send
            continue;
        }
        const std::int64_t id = m->RawDataID;
        {
            std::unique_lock lock(stateMux_);
            // Done before a restart, or waiting already: the event server's replay and its live
            // messages may both bring the raw data stored while the trigger was made.
            if (doneBefore(id) || unsent_.contains(id)) continue;
            state_.lastRawDataID = id;
            ++state_.countReceived;
            unsent_.insert(id);
        }
        if (ascii_) m->Data.Data = data_->Encode(m->Data.Data);
        if (!addToQueue(std::move(*m), true)) {
            std::unique_lock lock(stateMux_);
            doneLocked(id);
        }
    }
}

void Exporter::reconnect(std::int64_t from) {
    log::Warn()
        .EventID(info_.EventID)
        .Msgf("Trigger of exporter %d closed in event %s, trying to reconnect", data_->ID, info_.EventID);
    if (!sleepUntil(clock_->Now() + kFirstReconnectWait)) return;
    for (int attempt = 0;; ++attempt) {
        if (Stopped()) return;
        Error err = startTrigger(from);
        if (!err) return;
        if (err.Text().find("Event deleted") != std::string::npos) {
            Stop();
            return;
        }
        const auto wait = reconnectWait(attempt);
        log::Warn()
            .EventID(info_.EventID)
            .Err(err, "Could not reconnect exporter trigger, retry in " + FormatWait(wait));
        if (!sleepUntil(clock_->Now() + wait)) return;
    }
}

bool Exporter::addToQueue(ExporterMessage message, bool send) {
    std::unique_lock lock(queueMux_);
    const std::size_t n = queue_.size();
    if (message.Data.MQL != 0 && static_cast<std::int64_t>(n) >= message.Data.MQL) return false;
    if (n > kLongQueue) {
        lock.unlock();
        Clock::TimePoint last;
        {
            std::shared_lock state(stateMux_);
            last = state_.lastSuccessfulSend;
        }
        const auto since = clock_->Now() - last;
        if (since > kNoSuccessLimit) {
            log::Warn()
                .EventID(info_.EventID)
                .Msgf(
                    "exporter queue for exporter %d in event %s getting too long, no successful send for %dms, "
                    "stopping "
                    "exporter",
                    data_->ID, info_.EventID,
                    static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count()));
            Stop();
            return false;
        }
        lock.lock();
    }
    queue_.push_back(std::move(message));
    if (send) needSendLocked();
    return true;
}

void Exporter::needSend() {
    std::lock_guard lock(queueMux_);
    needSendLocked();
}

void Exporter::needSendLocked() {
    if (queueSendingRoutines_ >= maxParallel_) return;
    // A task that is between two sends takes the message anyway: start another only when more
    // messages wait than such tasks can take.
    const int ready = queueSendingRoutines_ - busy_;
    if (queueSendingRoutines_ > 0 && static_cast<int>(queue_.size()) <= ready) return;
    ++queueSendingRoutines_;
    // A sending task that ran dry waits parked; wake one before making another. A parked task already
    // woken but not yet running counts as taken, or two arrivals would wake one task and count two.
    if (parked_ > wakeups_) {
        ++wakeups_;
        wake_.notify_one();
        return;
    }
    workers_.emplace_back([this] { work(); });
}

void Exporter::work() {
    std::unique_lock lock(queueMux_);
    for (;;) {
        // Counted as sending: take messages until the queue is empty or the exporter paused. The check
        // for an empty queue and the count going down happen under one lock, so no message is left
        // behind by a task that is about to end: an arrival while the lock is let go sees the task
        // counted and starts none, so the task parks only right after a look at the queue.
        for (int idle = 0;;) {
            if (IsPaused() || Stopped()) break;
            if (queue_.empty()) {
                // Messages often come in bursts: look again a few times before parking.
                if (++idle >= kIdleChecks) break;
                lock.unlock();
                std::this_thread::yield();
                lock.lock();
                continue;
            }
            idle = 0;
            ExporterMessage m = std::move(queue_.front());
            queue_.pop_front();
            ++busy_;
            lock.unlock();
            sendMessage(std::move(m));
            lock.lock();
            --busy_;
        }
        --queueSendingRoutines_;
        ++parked_;
        const std::stop_token stop = stopToken();
        wake_.wait(lock, stop, [&] { return wakeups_ > 0; });
        --parked_;
        if (wakeups_ == 0) return;  // stopped
        --wakeups_;
    }
}

void Exporter::sendMessage(ExporterMessage message) {
    if (message.Data.MTB != 0) {
        Clock::TimePoint due;
        {
            std::shared_lock lock(stateMux_);
            due = state_.lastSendStart + std::chrono::seconds(message.Data.MTB);
        }
        if (clock_->Now() < due && !sleepUntil(due)) return;
        std::unique_lock lock(stateMux_);
        state_.lastSendStart = clock_->Now();
    }
    auto shown = sender_->Send(message);
    if (!shown) {
        if (Stopped()) return;
        const Error& err = shown.error();
        if (types::IsFinal(err)) {
            // Refused for good: shown as the error, neither counted nor sent again.
            log::Warn()
                .EventID(info_.EventID)
                .Err(err, fmt::format("exporter: data refused, event {}, exporter {}", info_.EventID, data_->ID));
            {
                std::unique_lock lock(stateMux_);
                state_.lastData.clear();
                state_.lastError = err.Text();
                doneLocked(message.RawDataID);
            }
            if (sentHook_) sentHook_();
            return;
        }
        log::Warn()
            .EventID(info_.EventID)
            .Err(err, fmt::format("exporter: error sending data, event {}, exporter {}", info_.EventID, data_->ID));
        std::string text = err.Text();
        const std::int64_t id = message.RawDataID;
        if (!addToQueue(std::move(message), false)) {
            std::unique_lock lock(stateMux_);
            doneLocked(id);
        }
        {
            std::unique_lock lock(stateMux_);
            state_.disconnected = true;
            state_.lastData.clear();
            state_.lastError = std::move(text);
        }
        (void)sleepUntil(clock_->Now() + kFailPause);
        return;
    }
    {
        std::unique_lock lock(stateMux_);
        state_.disconnected = false;
        ++state_.countWritten;
        state_.lastData = std::move(*shown);
        state_.lastError.clear();
        state_.lastSuccessfulSend = clock_->Now();
        doneLocked(message.RawDataID);
    }
    if (sentHook_) sentHook_();
}

void Exporter::doneLocked(std::int64_t rawDataID) {
    if (auto it = unsent_.find(rawDataID); it != unsent_.end()) unsent_.erase(it);
    ++state_.countDone;
    if (!log_) return;
    // Mostly in order: at the end without a search, and without an allocation once the vector has grown.
    if (done_.empty() || done_.back() < rawDataID) {
        done_.push_back(rawDataID);
    } else if (!doneBefore(rawDataID)) {
        done_.insert(std::lower_bound(done_.begin(), done_.end(), rawDataID), rawDataID);
    }
    if (auto err = log_->Add(rawDataID, {state_.countWritten, state_.countDone})) {
        log::Error().EventID(info_.EventID).Err(err, "exporter runs without its sent record: a restart may send again");
        log_.reset();
        return;
    }
    if (log_->Added() < kLogRestartAfter) return;
    const std::int64_t base = positionLocked();
    std::erase_if(done_, [&](std::int64_t id) { return id <= base; });
    if (auto err = log_->Restart(base, done_, {state_.countWritten, state_.countDone})) {
        log::Error().EventID(info_.EventID).Err(err, "exporter runs without its sent record: a restart may send again");
        log_.reset();
    }
}

bool Exporter::doneBefore(std::int64_t rawDataID) const {
    return std::binary_search(done_.begin(), done_.end(), rawDataID);
}

std::int64_t Exporter::positionLocked() const {
    // Messages may end out of order (several sending tasks): only what lies below every unsent one counts.
    const std::int64_t done = unsent_.empty() ? state_.lastRawDataID : std::max<std::int64_t>(0, *unsent_.begin() - 1);
    return replayOwedLocked() ? std::min(done, replayFloor_) : done;
}

void Exporter::clearQueue() {
    {
        std::lock_guard lock(queueMux_);
        queue_.clear();
    }
    std::unique_lock lock(stateMux_);
    state_.countReceived = 0;
    state_.countWritten = 0;
    state_.countDone = 0;
    unsent_.clear();
}

// ---- control ----

void Exporter::Stop() {
    clearQueue();
    fireStop();
}

void Exporter::Pause() {
    std::unique_lock lock(stateMux_);
    state_.paused = true;
}

void Exporter::Resume() {
    {
        std::unique_lock lock(stateMux_);
        state_.paused = false;
    }
    needSend();
}

Error Exporter::Replay() {
    clearQueue();
    {
        // Everything comes again and is sent again, across a kill too.
        std::unique_lock lock(stateMux_);
        done_.clear();
        if (log_) {
            state_.lastRawDataID = 0;
            if (auto err = log_->Restart(0, done_, {})) {
                log::Error()
                    .EventID(info_.EventID)
                    .Err(err, "exporter runs without its sent record: a restart may send again");
                log_.reset();
            }
        }
    }
    auto qel = eventuser_->GetQEL();
    if (!qel) return qel.error();
    {
        // Counted by the event server also when it fails there; until its end the position stays 0.
        std::unique_lock lock(stateMux_);
        ++replaysAsked_;
        replayFloor_ = 0;
    }
    return (*qel)->Triggers()->Replay(triggerID_, 0);
}

bool Exporter::IsPaused() const {
    std::shared_lock lock(stateMux_);
    return state_.paused;
}

std::int64_t Exporter::Received() const {
    std::shared_lock lock(stateMux_);
    return state_.countReceived;
}

std::int64_t Exporter::Written() const {
    std::shared_lock lock(stateMux_);
    return state_.countWritten;
}

dbtiming::Exporter Exporter::State() const {
    dbtiming::Exporter out;
    out.Host = info_.Host;
    out.Port = info_.Port;
    out.EventID = info_.EventID;
    out.ExporterID = data_->ID;
    out.UserID = info_.UserID;
    if (auto t = std::dynamic_pointer_cast<types::template_::API>(sender_)) {
        out.WebAddr = t->GetWebAddr();
        out.TokenForSMS = t->StoreTokenForSMS();
    }
    std::shared_lock lock(stateMux_);
    out.Paused = state_.paused;
    out.Disconnected = state_.disconnected;
    out.LastData = state_.lastData;
    out.LastError = state_.lastError;
    out.CountReceived = state_.countReceived;
    out.CountWritten = state_.countWritten;
    out.LastRawDataID = positionLocked();
    return out;
}

std::string Exporter::MarshalJSON() const {
    std::shared_lock lock(stateMux_);
    std::string out =
        fmt::format(R"({{"ExporterID":{},"Paused":{},"Connected":{},"TriggerRead":{},"TriggerWritten":{},)", data_->ID,
                    state_.paused, !state_.disconnected, state_.countReceived, state_.countWritten);
    out += R"("LastTrigger":{"Data":)";
    record::AppendJSONString(out, state_.lastData);
    out += R"(,"Error":)";
    record::AppendJSONString(out, state_.lastError);
    out += "}}";
    return out;
}

// ---- remote commands ----

std::string Exporter::processCommand(const std::string& line) {
    const std::string_view command = trimBlanks(line);
    if (command == "STOP") {
        Stop();
        return answerHead(line, {}) + "}";
    }
    if (command == "PAUSE") {
        Pause();
        return answerHead(line, {}) + R"(,"Paused":true})";
    }
    if (command == "RESUME") {
        Resume();
        return answerHead(line, {}) + R"(,"Paused":false})";
    }
    if (command == "REPLAY") {
        const Error err = Replay();
        return answerHead(line, err ? err.Text() : std::string()) + "}";
    }
    if (command == "GETINFO") {
        std::string out = answerHead(line, {});
        out += R"(,"Exporter":)";
        out += record::ToJSON(*data_);
        out += IsPaused() ? R"(,"Paused":true})" : R"(,"Paused":false})";
        return out;
    }
    return std::string(kUnknownCommand);
}

void Exporter::listenResponse() {
    auto listener = std::dynamic_pointer_cast<types::Listener>(sender_);
    if (!listener) return;
    {
        std::unique_lock lock(stateMux_);
        state_.disconnected = false;
    }
    auto status = listener->ConnStatus();
    auto lines = listener->Listen();
    const std::stop_token stop = stopToken();
    {
        std::jthread watch([this, status](std::stop_token own) {
            while (auto v = status->Receive(own)) {
                std::unique_lock lock(stateMux_);
                state_.disconnected = !*v;
            }
        });
        std::stop_callback endWatch(stop, [&watch] { watch.request_stop(); });
        const std::string ending = getLineEnding();
        while (auto line = lines->Receive(stop)) {
            std::string answer = processCommand(*line);
            answer += ending;
            if (auto w = listener->Write(answer); !w) {
                log::Warn().EventID(info_.EventID).Err(w.error(), "exporter: error answering command");
                break;
            }
        }
        watch.request_stop();
    }
    std::unique_lock lock(stateMux_);
    state_.disconnected = true;
}

}  // namespace timing::events::event::exporters::exporter
