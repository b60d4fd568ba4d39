// One accepted client of the job server. Its socket is non-blocking and waits in the job server's
// I/O loop: the loop gathers each request frame whole (head, then body) and only then hands its job
// to a thread; answers go out as far as the socket takes them, the loop writes the rest. A job's
// thread then waits a moment on the socket itself and runs the client's next frame there, so a run of
// jobs costs one wake-up each and no hand-off; a quiet connection holds no thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "qelserver/pkg/server/connections/connections.h"

namespace qelserver::server::connections {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Steady = std::chrono::steady_clock;

  Connection(Connections& owner, int fd, std::int64_t id, std::string host, std::string address, bool loopback,
             bool admitted);

  // I/O loop: the socket has bytes (or its end) to read.
  void OnReadable();
  // I/O loop: the socket takes more of the answers queued.
  void OnWritable();
  // I/O loop, every tick: ends a frame that stopped arriving, a connection idle past the idle time,
  // and answers a peer that stopped taking them after the reading ended.
  void Sweep(Steady::time_point now);
  // Queues a frame for writing; what the socket takes at once goes out from here.
  void Send(std::string frame);
  // Returns a copy of the data.
  ConnectionData GetData() const;
  // Returns the current event (or null).
  std::shared_ptr<events::Event> GetEvent() const;
  std::int64_t ID() const noexcept { return id_; }
  const std::string& Address() const noexcept { return address_; }
  bool Loopback() const noexcept { return loopback_; }
  // Wakes the reading side by shutting the socket (the descriptor is closed when the connection ends).
  void CloseSocket();

 private:
  // Under readMu_: the bounded reads of one turn, and the frames they complete.
  void readSome();
  // A job's thread, after its answer: the client's next frame when it arrives within a moment (the
  // I/O loop leaves the reading meanwhile); null when none came or another thread reads.
  std::shared_ptr<QELJob> lingerForNext();
  // Runs the job, then the next ones the client sends at once, on this thread.
  void runJobs(std::shared_ptr<QELJob> job);
  // Whole frames out of the bytes read so far, dispatched in order; false once reading ended.
  bool takeFrames();
  // Counts, checks and starts the job of one whole frame; false when the frame ends the connection.
  bool dispatch(std::shared_ptr<QELJob> job, const std::string& host);
  // Stops reading: the connection leaves the table and ends once its jobs are answered. An error
  // other than a clean end (ErrNo -1) is logged.
  void endReading(const Error& why, bool logClosed = true);
  // The limits of the next frame: small until a client from another computer has logged in.
  lib::qelbase::job::FrameLimits limits() const;
  // Ends the connection once reading ended, every job is answered and its answers are out.
  void maybeFinish();
  void finish();
  // Under sendMu_: writes what the socket takes now; the socket's watch follows what is left.
  void flushLocked();
  void watchLocked();
  void runGuarded(const std::shared_ptr<QELJob>& job);
  void handleJob(const std::shared_ptr<QELJob>& job);
  // Runs the job after the earlier jobs handed here, one at a time (mirror connections).
  void runInOrder(std::shared_ptr<QELJob> job);
  void drainInOrder();
  JobResult handleJobFile(QELJob& job);
  JobResult handleJobFileOpen(QELJob& job, bool byID);
  JobResult handleJobFileList(const QELJob& job);
  // Answers a job (logged when it failed) and counts it done.
  void answerNow(const QELJob& job, const JobResult& result);
  void touch() { lastActivity_.store(Steady::now().time_since_epoch().count()); }

  Connections& owner_;
  const int fd_;
  const std::int64_t id_;
  const std::string address_;  // the client's address without port
  const bool loopback_;

  mutable std::shared_mutex dataMux_;  // data_, event_, lastUser_
  ConnectionData data_;
  std::shared_ptr<events::Event> event_;
  std::string lastUser_;

  // The reading side: the I/O loop's, or a job thread's waiting for the next frame.
  std::mutex readMu_;
  std::shared_ptr<QELJob>* keep_ = nullptr;  // where dispatch leaves a job to run on the reading thread
  bool admitted_;          // loopback clients, and others once they logged in with the job key
  bool reading_ = true;
  std::vector<char> in_;   // bytes of heads (and of bodies that came with them)
  std::size_t inBegin_ = 0, inEnd_ = 0;
  bool inBody_ = false;    // a head was read; its body is on its way into body_
  std::shared_ptr<QELJob> pending_;
  std::string pendingHost_;
  std::uint64_t bodyLength_ = 0;
  std::size_t bodyFilled_ = 0;
  std::string body_;
  Steady::time_point lastByte_;

  std::atomic<bool> readEnded_{false};
  std::atomic<bool> finished_{false};
  std::atomic<Steady::rep> lastActivity_;  // a byte read or an answer queued

  std::mutex sendMu_;  // the queue, the socket's watch and broken_
  std::deque<std::string> sendQueue_;
  std::size_t sendOffset_ = 0;  // of the first frame, written already
  bool broken_ = false;         // writing failed for good or the socket is gone: frames are dropped
  bool watchRead_ = true;
  std::uint32_t watched_ = 0;   // the events the I/O loop waits for; 0: not in it
  Steady::time_point lastWrite_;

  std::mutex socketMu_;  // the socket is shut and closed once
  bool shut_ = false;
  bool closed_ = false;

  std::mutex orderMu_;  // inOrder_, inOrderRunning_
  std::deque<std::shared_ptr<QELJob>> inOrder_;
  bool inOrderRunning_ = false;
};

}  // namespace qelserver::server::connections
