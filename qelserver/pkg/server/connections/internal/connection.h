// One accepted client of the job server: its reader, sender and job tasks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "qelserver/pkg/server/connections/connections.h"

namespace qelserver::server::connections {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Connections& owner, int fd, std::int64_t id, std::string host, bool loopback);

  // Reads and dispatches request frames until the stream ends, then waits for the running jobs and
  // gives up the hold on the current event.
  void Serve();
  // Called by the watcher when the socket has bytes while the reader runs a job: a new task reads on.
  void Readable();
  // Called by the watcher each tick: a job run by the reader since before the tick `before` gets its
  // socket watched. Returns whether the reader ran a job at or after tick `recent`.
  bool Tick(std::uint64_t before, std::uint64_t recent);
  // Queues a frame for the sender.
  void Send(std::string frame);
  // Returns a copy of the data.
  ConnectionData GetData() const;
  // Returns the current event (or null).
  std::shared_ptr<events::Event> GetEvent() const;
  std::int64_t ID() const noexcept { return id_; }
  // Wakes the reader by shutting the socket (the descriptor is closed when the connection ends).
  void CloseSocket();

 private:
  enum class ReadEnd { kCrashed, kEnded, kHandedOff };
  // Reads frames while this task holds the reading role (role is its number); returns why it stopped.
  ReadEnd readFrames(std::uint64_t role);
  // readFrames under the crash guard; at the end of the stream it wakes Serve.
  void readOn(std::uint64_t role);
  void runSender();
  void handleJob(const std::shared_ptr<QELJob>& job);
  // Runs the job after the earlier jobs handed here, one at a time (mirror connections).
  void runInOrder(std::shared_ptr<QELJob> job);
  void drainInOrder();
  JobResult handleJobFile(QELJob& job);
  JobResult handleJobFileOpen(QELJob& job, bool byID);
  JobResult handleJobFileList(const QELJob& job);
  // Answers a job in the reader without a task of its own.
  void answerNow(const QELJob& job, const JobResult& result);

  Connections& owner_;
  const int fd_;
  const std::int64_t id_;
  const bool loopback_;
  // Set for loopback clients, and for others once they logged in with the job key.
  bool admitted_;

  mutable std::shared_mutex dataMux_;  // data_, event_, lastUser_
  ConnectionData data_;
  std::shared_ptr<events::Event> event_;
  std::string lastUser_;

  std::mutex sendMu_;  // sendQueue_, writing_, open_
  std::condition_variable sendCv_;
  std::deque<std::string> sendQueue_;
  bool writing_ = false;  // a frame is being written (frames never interleave)
  bool open_ = true;
  std::mutex socketMu_;  // the socket is shut only once
  bool shut_ = false;
  lib::qelbase::job::FrameReader reader_;  // used by the task that holds the reading role
  std::mutex roleMu_;  // role_, roleFree_, ended_
  std::condition_variable endedCv_;
  std::uint64_t role_ = 0;  // number of the task that holds the reading role
  bool roleFree_ = false;  // its holder runs a job: bytes that arrive meanwhile need a new reader
  bool armed_ = false;     // and the socket is watched for them
  std::atomic<std::uint64_t> inlineSince_{0};  // tick at which the holder's job began; 0: none
  std::atomic<std::uint64_t> lastInline_{0};   // tick at which the holder's last job began
  bool ended_ = false;     // the stream ended (or its reader crashed)
  std::mutex orderMu_;  // inOrder_, inOrderRunning_
  std::deque<std::shared_ptr<QELJob>> inOrder_;
  bool inOrderRunning_ = false;
};

}  // namespace qelserver::server::connections
