#include "qelserver/pkg/events/command/triggers/triggers.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

#include "lib/log/log.h"

namespace qelserver::events::command::triggers {

namespace errors = lib::log::errors;
using eventmodel::TriggerType;

namespace {

class StorePages final : public RawDataPages {
public:
    explicit StorePages(engine::Engine& e) : e_(e) {}
    Result<std::int64_t> MaxID() override { return e_.RawData->MaxID(); }
    Result<database::Refs<eventmodel::RawData>> Page(std::int64_t from, std::int64_t to,
                                                     std::string_view timingPoint) override {
        eventmodel::RawDataFilter filter;
        filter.MinID = from;
        filter.MaxID = to;
        if (!timingPoint.empty()) filter.TimingPoint = std::vector<std::string>{std::string(timingPoint)};
        return e_.RawData->GetEntries({}, filter, 0, 0, "id");
    }

private:
    engine::Engine& e_;
};

bool replayable(TriggerType type) {
    switch (type) {
        case TriggerType::kNewRawData:
        case TriggerType::kExporter:
        case TriggerType::kNewRawDataFields:
        case TriggerType::kNewRawDataWithFields:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::shared_ptr<RawDataPages> EnginePages(engine::Engine& engine) { return std::make_shared<StorePages>(engine); }

// What a group shares with its replays: the stop of its close, and how many of them wait for a thread
// or run, which its close waits for.
struct Triggers::Replays {
    std::mutex mu;
    std::condition_variable ended;
    std::stop_source stop;    // requested under mu, at close
    std::size_t waiting = 0;  // guarded by mu
    std::size_t running = 0;  // guarded by mu
};

Triggers::Triggers(engine::Engine& engine, jobsync::Sync& sync, Options options)
    : engine_(engine),
      sync_(sync),
      replayDelay_(options.replayDelay),
      pages_(options.pages ? std::move(options.pages) : EnginePages(engine)),
      pool_(options.pool ? std::move(options.pool) : ReplayPool::Default()),
      replays_(std::make_shared<Replays>()) {}

Triggers::~Triggers() { Close(); }

Result<std::int64_t> Triggers::Create(std::int64_t replayFrom, const QELJob& job,
                                      const eventmodel::TriggerSettings& settings, bool tellReplayEnd) {
    const auto created = engine_.Triggers->Create(settings, job.ConnectionID, job.TriggerSender);
    if (!created) return created;
    const std::int64_t id = *created;
    if (tellReplayEnd && settings.TriggerType == TriggerType::kExporter) {
        // Gone already only when its connection closed meanwhile.
        if (auto t = engine_.Triggers->GetByID(job.ConnectionID, id)) t->TellsReplayEnd.store(true);
    }
    if (replayFrom > 0) {
        if (Error err = Replay(id, replayFrom, job)) {
            lib::log::Error().Err(err, "Replay in triggers.create failed", engine_);
        }
    }
    return id;
}

Error Triggers::Update(std::int64_t triggerID, const QELJob& job, const eventmodel::TriggerSettings& settings) {
    if (!engine_.Triggers->GetByID(job.ConnectionID, triggerID)) {
        return errors::New("trigger not found", errors::ErrNo{-400});
    }
    if (auto r = engine_.Triggers->Update(triggerID, settings); !r) return r.error();
    return {};
}

void Triggers::Delete(std::int64_t triggerID, const QELJob& job) {
    engine_.Triggers->Delete(job.ConnectionID, triggerID);
}

Error Triggers::Replay(std::int64_t triggerID, std::int64_t fromID, const QELJob& job) {
    engine::triggers::TriggerPtr trigger = engine_.Triggers->GetByID(job.ConnectionID, triggerID);
    if (!trigger) return errors::New("trigger ID unknown", errors::ErrNo{-400});
    // Numbered before anything can fail, so that the subscriber, counting what it asked, knows the
    // number of each replay's end; one that fails never ends, and a newer one ends the running one.
    const std::int64_t number = trigger->ReplayCount.fetch_add(1) + 1;
    const eventmodel::TriggerSettings settings = trigger->Settings();
    if (!replayable(settings.TriggerType)) {
        return errors::New("replay of this trigger type not supported", errors::ErrNo{-400});
    }
    std::string timingPoint;
    if (settings.TriggerType == TriggerType::kExporter) {
        auto exporter = engine_.Exporters().GetByID(settings.ExporterID);
        if (!exporter) return exporter.error();
        timingPoint = (*exporter)->TimingPoint();
    }
    auto maxID = pages_->MaxID();
    if (!maxID) return errors::WithMsg(maxID.error(), "error loading rawdata max id");
    // A start at 0 or below would make the first page's upper bound "no bound" and hand records twice.
    const std::int64_t from = std::max<std::int64_t>(fromID, 1);

    std::shared_ptr<Replays> replays = replays_;
    {
        std::lock_guard lock(replays->mu);
        if (replays->stop.stop_requested()) return errors::New("event closed", errors::ErrNo{-400});
        ++replays->waiting;
    }
    Ask ask{std::move(trigger),
            job.TriggerSender,
            number,
            from,
            *maxID,
            std::move(timingPoint),
            std::chrono::steady_clock::now() + replayDelay_};
    Error refused = pool_->Post(job.ConnectionID, [this, replays, ask = std::move(ask)]() mutable {
        {
            std::lock_guard lock(replays->mu);
            --replays->waiting;
            // A group closed meanwhile may be gone: nothing of it is touched.
            if (replays->stop.stop_requested()) {
                replays->ended.notify_all();
                return;
            }
            ++replays->running;
        }
        replay(replays->stop.get_token(), ask);
        ask.trigger.reset();
        std::lock_guard lock(replays->mu);
        --replays->running;
        replays->ended.notify_all();
    });
    if (refused) {
        std::lock_guard lock(replays->mu);
        --replays->waiting;
    }
    return refused;
}

void Triggers::replay(std::stop_token stop, const Ask& ask) {
    {
        // Counted from the request: a replay that waited for a thread that long starts at once.
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        if (cv.wait_until(lock, stop, ask.notBefore, [] { return false; }) || stop.stop_requested()) return;
    }
    const engine::triggers::TriggerPtr& trigger = ask.trigger;
    const std::int64_t number = ask.number, maxID = ask.maxID;
    const std::string id = std::to_string(trigger->ID());
    lib::log::Info().Msg("Replay starting for trigger " + id, engine_);
    const auto& ids = *engine_.PartIDs().IDIndex;
    bool patient = ask.sender != nullptr;
    std::size_t handed = 0;
    for (std::int64_t s = ask.from; s <= maxID; s += kReplayPageIDs) {
        auto page = pages_->Page(s, std::min(maxID, s + kReplayPageIDs - 1), ask.timingPoint);
        if (!page) {
            lib::log::Error().Err(page.error(), "error loading raw data during replay", engine_);
            return;
        }
        for (std::shared_ptr<eventmodel::RawData>& rd : *page) {
            if (stop.stop_requested()) return;
            if (trigger->ReplayCount.load() != number) {
                lib::log::Info().Msg("Replay of trigger " + id + " canceled", engine_);
                return;
            }
            if (patient && ++handed % 32 == 0 && !waitForRoom(stop, ask, patient)) return;
            const memdb::gen::PartID pid = rd->PID > 0 ? ids.Get(rd->PID).first : 0;
            trigger->NewRawData(pid, *rd, false, 0);
            rd.reset();
        }
    }
    if (trigger->TellsReplayEnd.load() && trigger->ReplayCount.load() == number) trigger->ReplayEnded(number);
}

bool Triggers::waitForRoom(std::stop_token stop, const Ask& ask, bool& patient) {
    std::size_t unsent = ask.sender->Unsent();
    if (unsent <= kReplayRoom) return true;
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    auto giveUp = std::chrono::steady_clock::now() + kReplayPatience;
    while (unsent > kReplayRoom && ask.trigger->ReplayCount.load() == ask.number) {
        if (cv.wait_for(lock, stop, std::chrono::milliseconds(2), [] { return false; }) || stop.stop_requested()) {
            return false;
        }
        const std::size_t now = ask.sender->Unsent();
        const auto t = std::chrono::steady_clock::now();
        if (now < unsent) giveUp = t + kReplayPatience;
        if (t >= giveUp) {
            lib::log::Warn().Msg("Replay of trigger " + std::to_string(ask.trigger->ID()) +
                                 " no longer waits for its connection, which takes nothing");
            patient = false;
            return true;
        }
        unsent = now;
    }
    return true;
}

void Triggers::Close() {
    std::unique_lock lock(replays_->mu);
    replays_->stop.request_stop();
    replays_->ended.wait(lock, [&] { return replays_->running == 0; });
}

std::size_t Triggers::ReplaysRunning() {
    std::lock_guard lock(replays_->mu);
    return replays_->waiting + replays_->running;
}

}  // namespace qelserver::events::command::triggers
