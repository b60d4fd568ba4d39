#include "qelserver/pkg/events/command/triggers/triggers.h"

#include <atomic>
#include <condition_variable>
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

// One replay task; done is set as its last step, so that a finished task can be joined at once.
struct Triggers::Task {
  std::atomic<bool> done{false};
  std::jthread thread;
};

Triggers::Triggers(engine::Engine& engine, jobsync::Sync& sync, Options options)
    : engine_(engine),
      sync_(sync),
      replayDelay_(options.replayDelay),
      pages_(options.pages ? std::move(options.pages) : EnginePages(engine)) {}

Triggers::~Triggers() { Close(); }

std::int64_t Triggers::Create(std::int64_t replayFrom, const QELJob& job, const eventmodel::TriggerSettings& settings,
                              bool tellReplayEnd) {
  const std::int64_t id = engine_.Triggers->Create(settings, job.ConnectionID, job.TriggerSender);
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

void Triggers::Delete(std::int64_t triggerID, const QELJob& job) { engine_.Triggers->Delete(job.ConnectionID, triggerID); }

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

  std::lock_guard lock(replayMux_);
  if (closed_) return errors::New("event closed", errors::ErrNo{-400});
  reapFinished();
  auto& task = *replays_.emplace_back(std::make_unique<Task>());
  task.thread = std::jthread([this, &task, trigger = std::move(trigger), number, from, max = *maxID,
                              tp = std::move(timingPoint)](std::stop_token stop) {
    replay(stop, trigger, number, from, max, tp);
    task.done.store(true, std::memory_order_release);
  });
  return {};
}

void Triggers::replay(std::stop_token stop, const engine::triggers::TriggerPtr& trigger, std::int64_t number,
                      std::int64_t from, std::int64_t maxID, std::string timingPoint) {
  {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    if (cv.wait_for(lock, stop, replayDelay_, [] { return false; }) || stop.stop_requested()) return;
  }
  const std::string id = std::to_string(trigger->ID());
  lib::log::Info().Msg("Replay starting for trigger " + id, engine_);
  const auto& ids = *engine_.PartIDs().IDIndex;
  for (std::int64_t s = from; s <= maxID; s += kReplayPageIDs) {
    auto page = pages_->Page(s, std::min(maxID, s + kReplayPageIDs - 1), timingPoint);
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
      const memdb::gen::PartID pid = rd->PID > 0 ? ids.Get(rd->PID).first : 0;
      trigger->NewRawData(pid, *rd, false, 0);
      rd.reset();
    }
  }
  if (trigger->TellsReplayEnd.load() && trigger->ReplayCount.load() == number) trigger->ReplayEnded(number);
}

void Triggers::reapFinished() {
  for (auto it = replays_.begin(); it != replays_.end();) {
    if ((*it)->done.load(std::memory_order_acquire)) {
      (*it)->thread.join();
      it = replays_.erase(it);
    } else {
      ++it;
    }
  }
}

void Triggers::Close() {
  std::list<std::unique_ptr<Task>> running;
  {
    std::lock_guard lock(replayMux_);
    closed_ = true;
    running.swap(replays_);
  }
  for (auto& t : running) t->thread.request_stop();
  for (auto& t : running) {
    if (t->thread.joinable()) t->thread.join();
  }
}

std::size_t Triggers::ReplaysRunning() {
  std::lock_guard lock(replayMux_);
  reapFinished();
  return replays_.size();
}

}  // namespace qelserver::events::command::triggers
