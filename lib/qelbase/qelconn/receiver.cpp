#include <array>

#include "lib/log/log.h"
#include "lib/qelbase/qelconn/internal/stream.h"
#include "lib/qelbase/qelconn/qelconn.h"

namespace lib::qelbase::qelconn {

namespace job = lib::qelbase::job;

void QELConn::runReceiver() {
  Stream* stream = conn_.get();
  job::FrameReader io([stream](std::span<char> out) { return stream->ReadSome(out); });
  for (;;) {
    auto head = io.ReadAnswerHead();
    if (!head) break;
    errors::Error err;
    if (head->IsAnswer) {
      err = receiveJobResponse(io, *head);
    } else if (head->IsTrigger) {
      err = receiveTrigger(io, *head);
    } else {
      // Neither answer nor trigger: pass its body over.
      std::array<char, 4096> buf;
      for (std::uint64_t left = head->ContentLength; left > 0 && !err;) {
        auto n = io.ReadBody(std::span<char>(buf.data(), std::min<std::uint64_t>(left, buf.size())));
        if (!n || *n == 0) err = n ? errors::New("unexpected EOF") : n.error();
        else left -= *n;
      }
    }
    if (err) break;
  }
  const bool wasConnected = connected_.exchange(false);
  (void)stream->Shutdown();
  std::function<void()> onDisconnect;
  std::shared_ptr<TriggerChan> onTrigger;
  {
    // Callers still waiting would otherwise sit out their time limit for answers that cannot come.
    std::unique_lock l(mux_);
    for (auto& [id, waiter] : receiveChans_) waiter->ch.Close();
    onDisconnect = onDisconnect_;
    onTrigger = onTrigger_;
  }
  if (wasConnected && onDisconnect) onDisconnect();
  if (onTrigger) onTrigger->Close();
}

errors::Error QELConn::receiveJobResponse(job::FrameReader& io, const job::Answer& head) {
  const std::int64_t id = head.Reply.JobID;
  receivingJobID_ = static_cast<std::uint32_t>(id);
  struct Reset {
    std::atomic<std::uint32_t>& v;
    ~Reset() { v = 0; }
  } reset{receivingJobID_};

  auto pipe = std::make_shared<Pipe>(head.ContentLength, id, this);
  JobResultReader reader;
  reader.ServerID = head.Reply.ServerID;
  reader.JobID = id;
  reader.WaitingTime = head.Reply.WaitingTime;
  reader.ExecutionTime = head.Reply.ExecutionTime;
  reader.Result = head.Reply.Result;
  reader.ContentLength = head.ContentLength;
  reader.Data = std::make_shared<PipeReader>(pipe);
  bytesReceived_ += static_cast<std::uint32_t>(head.ContentLength);
  if (!connected_) return errors::New("not connected");

  // Body bytes that came with the head go into the pipe at once: a small answer is then complete
  // when its caller wakes.
  std::array<char, 32768> buf;
  std::uint64_t left = head.ContentLength;
  if (const std::size_t ready = std::min<std::uint64_t>(io.Buffered(), left); ready > 0) {
    auto n = io.ReadBody(std::span<char>(buf.data(), ready));
    if (!n) return n.error();
    pipe->Write(std::span<const char>(buf.data(), *n));
    left -= *n;
  }

  std::shared_ptr<Waiter> waiter;
  std::shared_ptr<JobResultChan> onJobResult;
  {
    std::shared_lock l(mux_);
    if (auto it = receiveChans_.find(id); it != receiveChans_.end()) waiter = it->second;
    onJobResult = onJobResult_;
  }
  if (waiter) {
    // The queue holds one answer; it fails only when the caller gave up, and the reader's end then
    // abandons the body.
    if (!waiter->ch.TrySend(std::move(reader))) {
      lib::log::Warn().Msg("receiveChan did not take JobResult of job " + std::to_string(id));
    }
  } else if (onJobResult) {
    (void)onJobResult->Send(std::move(reader));
  }
  // Unclaimed readers are gone by now: their pipes drop the bytes, the stream stays in step.
  reader.Close();

  while (left > 0) {
    auto n = io.ReadBody(std::span<char>(buf.data(), std::min<std::uint64_t>(left, buf.size())));
    if (!n || *n == 0) {
      pipe->Break();
      return n ? errors::New("unexpected EOF") : n.error();
    }
    pipe->Write(std::span<const char>(buf.data(), *n));
    left -= *n;
  }
  return {};
}

errors::Error QELConn::receiveTrigger(job::FrameReader& io, const job::Answer& head) {
  job::TriggerResult t = head.Trigger;
  t.Data.resize(head.ContentLength);
  for (std::size_t at = 0; at < t.Data.size();) {
    auto n = io.ReadBody(std::span<char>(t.Data.data() + at, t.Data.size() - at));
    if (!n) return n.error();
    if (*n == 0) return errors::New("unexpected EOF");
    at += *n;
  }
  bytesReceived_ += static_cast<std::uint32_t>(t.Data.size());
  std::shared_ptr<TriggerChan> onTrigger;
  {
    std::shared_lock l(mux_);
    if (!connected_) return {};
    onTrigger = onTrigger_;
  }
  if (t.TriggerID == modJobTriggerID_.load()) {
    readModJobIDs(t.Data);
    return {};
  }
  if (onTrigger) (void)onTrigger->Send(std::move(t));
  return {};
}

}  // namespace lib::qelbase::qelconn
