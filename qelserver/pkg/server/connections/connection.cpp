#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "lib/gofmt/gofmt.h"
#include "lib/helpers/pool/growing.h"
#include "lib/helpers/rpanic/rpanic.h"
#include "lib/helpers/text.h"
#include "lib/log/log.h"
#include "lib/qelbase/job/framing.h"
#include "qelserver/pkg/server/connections/internal/connection.h"

namespace qelserver::server::connections {

namespace errors = lib::log::errors;
using errors::ErrNo;

namespace {

JobResult fail(const QELJob& job, std::string msg, std::int64_t no) {
  return job.RespondError(errors::New(std::move(msg), ErrNo{no}));
}

// Pushes trigger messages to the connection while it lives; afterwards they are dropped.
class ConnectionTriggerSender final : public lib::qelbase::job::TriggerSender {
 public:
  explicit ConnectionTriggerSender(std::weak_ptr<Connection> conn) : conn_(std::move(conn)) {}
  void SendTrigger(lib::qelbase::job::TriggerResult message) override {
    if (auto c = conn_.lock()) c->Send(message.CreateHTTP());
  }

 private:
  std::weak_ptr<Connection> conn_;
};

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  if (host.empty()) return true;
  std::string_view name = host;
  if (name.front() == '[') {
    const std::size_t end = name.find(']');
    name = name.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
  } else if (std::count(name.begin(), name.end(), ':') == 1) {
    name = name.substr(0, name.find(':'));
  }
  std::string lower(name);
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "localhost" || lower == "::1") return true;
  in_addr a4{};
  return inet_pton(AF_INET, lower.c_str(), &a4) == 1 && (ntohl(a4.s_addr) >> 24) == 127;
}

bool SameKey(std::string_view given, std::string_view key) {
  if (key.empty() || given.size() != key.size()) return false;
  return CRYPTO_memcmp(given.data(), key.data(), key.size()) == 0;
}

Connection::Connection(Connections& owner, int fd, std::int64_t id, std::string host, bool loopback)
    : owner_(owner),
      fd_(fd),
      id_(id),
      loopback_(loopback),
      admitted_(loopback),
      reader_([this, fd, idle = owner.options_.frameIdle](std::span<char> buf) -> errors::Result<std::size_t> {
        // Between frames a client may stay quiet as long as it likes; a frame it began must go on coming.
        if (idle.count() > 0 && reader_.InsideFrame()) {
          pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
          int ready = 0;
          while ((ready = ::poll(&p, 1, int(idle.count()))) < 0 && errno == EINTR) {
          }
          if (ready == 0) {
            return std::unexpected(errors::Errorf("no bytes of the frame for %d ms", std::int64_t(idle.count())));
          }
        }
        for (;;) {
          const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
          if (n >= 0) return std::size_t(n);
          if (errno != EINTR) return std::unexpected(errors::FromErrno(errno, "read"));
        }
      }, owner.options_.frameLimits) {
  data_.ID = id;
  data_.Host = std::move(host);
  data_.OpenSince = Clock::now();
}

ConnectionData Connection::GetData() const {
  std::shared_lock lock(dataMux_);
  return data_;
}

std::shared_ptr<events::Event> Connection::GetEvent() const {
  std::shared_lock lock(dataMux_);
  return event_;
}

void Connection::CloseSocket() {
  std::lock_guard lock(socketMu_);
  if (shut_) return;
  shut_ = true;
  ::shutdown(fd_, SHUT_RDWR);
}

void Connection::Send(std::string frame) {
  std::unique_lock lock(sendMu_);
  if (writing_ || !sendQueue_.empty() || !open_) {
    sendQueue_.push_back(std::move(frame));
    sendCv_.notify_one();
    return;
  }
  // Nothing is queued or being written: the frame goes out from here as far as the socket takes it
  // without waiting; the sender task writes the rest, so a slow client never blocks the caller.
  writing_ = true;
  lock.unlock();
  std::size_t done = 0;
  int err = 0;
  while (done < frame.size()) {
    const ssize_t n = ::send(fd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += std::size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) err = errno;
      break;
    }
  }
  lock.lock();
  writing_ = false;
  if (err != 0) {
    lock.unlock();
    lib::log::Warn().Int("Connection", id_).Err(errors::FromErrno(err, "write"), "error writing in runSender");
    lock.lock();
  } else if (done < frame.size()) {
    sendQueue_.push_front(frame.substr(done));
  }
  if (!sendQueue_.empty()) sendCv_.notify_one();
}

void Connection::runSender() {
  std::unique_lock lock(sendMu_);
  for (;;) {
    sendCv_.wait(lock, [&] { return !writing_ && (!sendQueue_.empty() || !open_); });
    if (sendQueue_.empty()) return;
    // Everything queued goes out in one pass.
    std::deque<std::string> batch;
    batch.swap(sendQueue_);
    writing_ = true;
    lock.unlock();
    for (const std::string& frame : batch) {
      const char* p = frame.data();
      std::size_t left = frame.size();
      while (left > 0) {
        const ssize_t n = ::send(fd_, p, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          lib::log::Warn()
              .Int("Connection", id_)
              .Err(errors::FromErrno(n < 0 ? errno : EPIPE, "write"), "error writing in runSender");
          break;
        }
        p += n;
        left -= std::size_t(n);
      }
    }
    lock.lock();
    writing_ = false;
  }
}

void Connection::Serve() {
  std::thread sender([self = shared_from_this()] { self->runSender(); });
  lib::log::Info().Msgf("New connection opened from %s, ID %d", data_.Host, id_);
  const int on = 1;
  const int period = 20;
  ::setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPIDLE, &period, sizeof period);
  ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPINTVL, &period, sizeof period);
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  owner_.watch(this, fd_);
  readOn(0);
  {
    // Another task may read on; the connection ends when the stream does.
    std::unique_lock lock(roleMu_);
    endedCv_.wait(lock, [&] { return ended_; });
  }
  owner_.unwatch(id_, fd_);
  owner_.removeItem(id_);
  // The jobs still running keep the event held; their answers go out while the socket takes them.
  for (;;) {
    {
      std::shared_lock lock(dataMux_);
      if (data_.JobsDone >= data_.Jobs) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  {
    std::lock_guard lock(sendMu_);
    open_ = false;
    sendCv_.notify_one();
  }
  sender.join();
  std::shared_ptr<events::Event> ev;
  {
    std::unique_lock lock(dataMux_);
    ev = std::move(event_);
  }
  if (ev) owner_.registry_.Release(ev, id_, true);
  std::lock_guard lock(socketMu_);
  shut_ = true;
  ::close(fd_);
}

void Connection::readOn(std::uint64_t role) {
  const ReadEnd end = lib::helpers::rpanic::Handler("connection.run", [&] { return readFrames(role); });
  if (end == ReadEnd::kHandedOff) return;
  if (end == ReadEnd::kEnded) lib::log::Info().Msgf("Connection ID %d closed", id_);
  std::lock_guard lock(roleMu_);
  ended_ = true;
  endedCv_.notify_all();
}

bool Connection::Tick(std::uint64_t before, std::uint64_t recent) {
  const std::uint64_t since = inlineSince_.load();
  if (since != 0 && since < before) {
    std::lock_guard lock(roleMu_);
    if (roleFree_ && !armed_ && !ended_) {
      armed_ = true;
      owner_.arm(id_, fd_);
    }
  }
  return since != 0 || lastInline_.load() >= recent;
}

void Connection::Readable() {
  std::uint64_t role = 0;
  {
    std::lock_guard lock(roleMu_);
    if (!roleFree_ || ended_) return;
    roleFree_ = false;
    armed_ = false;
    inlineSince_.store(0);
    role = ++role_;
  }
  lib::helpers::pool::GrowingPool::Default().Post([self = shared_from_this(), role] { self->readOn(role); });
}

Connection::ReadEnd Connection::readFrames(std::uint64_t role) {
  for (;;) {
    auto request = reader_.ReadRequest();
    if (!request) {
      // A frame too large or unreadable ends the connection; the reason goes to the log.
      if (errors::No(request.error()) != -1) {
        lib::log::Warn().Int("Connection", id_).Err(request.error(), "error reading job");
      }
      return ReadEnd::kEnded;
    }
    auto job = std::make_shared<QELJob>(std::move(request->Job));
    {
      std::unique_lock lock(dataMux_);
      if (!job->UserNameForHistory.empty()) {
        lastUser_ = job->UserNameForHistory;
      } else {
        job->UserNameForHistory = lastUser_;
      }
      if (!job->ConnectionName.empty()) {
        data_.Name = job->ConnectionName;
      } else {
        job->ConnectionName = data_.Name;
      }
      ++data_.Jobs;
    }
    // A browser page may reach this port; its frames name a host and are never run.
    if (!IsLoopbackHost(request->Host)) {
      lib::log::Warn().Int("Connection", id_).Msg("frame naming host " + request->Host + " refused");
      answerNow(*job, fail(*job, "host not allowed", 403));
      return ReadEnd::kEnded;
    }
    if (!admitted_) {
      if (job->Category == 1 && job->SubCategory == 14 && SameKey(job->AuthToken, owner_.options_.jobKey)) {
        admitted_ = true;
        answerNow(*job, job->Respond(0, ""));
      } else {
        answerNow(*job, fail(*job, "not authorized", 401));
      }
      continue;
    }
    owner_.newJob(job);
    // A mirror replays another event's writes: side by side they could apply out of order.
    if (job->ConnectionName == "Forwarder" || job->ConnectionName == "LiveBackup") {
      runInOrder(std::move(job));
      continue;
    }
    if (reader_.Buffered() > 0) {
      // The next frame is here already: this job runs beside it.
      lib::helpers::pool::GrowingPool::Default().Post([self = shared_from_this(), job] { self->handleJob(job); });
      continue;
    }
    // Nothing else has come: the job runs here, without waking another thread; once it has run for a
    // tick, the watcher starts a new reader when a frame arrives before it ends.
    {
      std::lock_guard lock(roleMu_);
      roleFree_ = true;
    }
    const std::uint64_t tick = owner_.tick_.load();
    inlineSince_.store(tick);
    lastInline_.store(tick);
    owner_.wakeWatcher();  // only when it sleeps without ticking
    if (!lib::helpers::rpanic::Handler("connection.handleJob", [&] { handleJob(job); return true; })) {
      std::unique_lock lock(dataMux_);
      ++data_.JobsDone;  // crashed unanswered: the connection must still be able to end
    }
    bool armed = false;
    {
      std::lock_guard lock(roleMu_);
      if (role_ != role) return ReadEnd::kHandedOff;
      roleFree_ = false;
      inlineSince_.store(0);
      armed = std::exchange(armed_, false);
    }
    if (armed) owner_.disarm(id_, fd_);
  }
}

void Connection::answerNow(const QELJob& job, const JobResult& result) {
  if (result.Result < 0) {
    lib::log::Error().Msgf("Job %s returned error: %s", job.LogText(), lib::qelbase::job::LogText(result));
  }
  Send(result.CreateHTTP());
  std::unique_lock lock(dataMux_);
  ++data_.JobsDone;
}

void Connection::runInOrder(std::shared_ptr<QELJob> job) {
  {
    std::lock_guard lock(orderMu_);
    inOrder_.push_back(std::move(job));
    if (inOrderRunning_) return;
    inOrderRunning_ = true;
  }
  lib::helpers::pool::GrowingPool::Default().Post([self = shared_from_this()] { self->drainInOrder(); });
}

void Connection::drainInOrder() {
  for (;;) {
    std::shared_ptr<QELJob> job;
    {
      std::lock_guard lock(orderMu_);
      if (inOrder_.empty()) {
        inOrderRunning_ = false;
        return;
      }
      job = std::move(inOrder_.front());
      inOrder_.pop_front();
    }
    handleJob(job);
  }
}

void Connection::handleJob(const std::shared_ptr<QELJob>& job) {
  job->StartTime = Clock::now();
  job->ConnectionID = id_;
  job->TriggerSender = std::make_shared<ConnectionTriggerSender>(weak_from_this());
  JobResult result;
  if (job->Category == 1) {
    result = handleJobFile(*job);
  } else if (auto ev = GetEvent()) {
    result = ev->ProcessJob(*job);
  } else {
    result = job->Respond(-32, "");
  }
  answerNow(*job, result);
}

JobResult Connection::handleJobFile(QELJob& job) {
  switch (job.SubCategory) {
    case 1:
      return handleJobFileOpen(job, true);
    case 3:
      return handleJobFileList(job);
    case 8:
      return handleJobFileOpen(job, false);
    case 14:
    case 15:
      return job.Respond(0, "");
    case 22:
      return job.Respond(2, std::to_string(owner_.options_.rndServerID));
    default:
      if (auto ev = GetEvent()) return ev->ProcessJob(job);
      return job.Respond(-32, "");
  }
}

JobResult Connection::handleJobFileOpen(QELJob& job, bool byID) {
  if (job.Param.empty()) return fail(job, "parameters missing", 400);
  // A bare file name lies in the data folder, not wherever the program was started.
  std::string& name = job.Param[0];
  if (!owner_.options_.dataDir.empty() && !name.empty() && name.find_first_of("/\\") == std::string::npos) {
    name = owner_.options_.dataDir + "/" + name;
  }
  const std::string eventID = byID && job.Param.size() >= 3 ? job.Param[2] : std::string();
  // The hold is taken inside the lookup, so the event cannot close before this connection holds it.
  auto found = owner_.registry_.GetOrCreateEvent(job.Param[0], eventID,
                                                 [owner = &owner_](events::Event& ev, const Error& err) {
                                                   owner->OnFatalError(ev, err);
                                                 });
  if (found) {
    std::shared_ptr<events::Event> previous;
    bool same = false;
    {
      std::unique_lock lock(dataMux_);
      same = event_ == found;
      if (!same) {
        previous = std::move(event_);
        event_ = found;
      }
    }
    if (same) {
      owner_.registry_.Release(found, id_, false);  // this connection holds it already
    } else if (previous) {
      owner_.registry_.Release(previous, id_, true);
    }
  }
  auto current = GetEvent();
  if (!current) return job.Respond(-32, "");
  JobResult result = current->ProcessJob(job);
  const std::string id = current->EventID();
  std::unique_lock lock(dataMux_);
  data_.EventID = id;
  return result;
}

JobResult Connection::handleJobFileList(const QELJob& job) {
  if (owner_.registry_.GetEventCount() == 0) return job.Respond(0, "[]");
  std::vector<std::string> keys;
  if (job.Param.size() > 11) {
    std::string_view rest = job.Param[11];
    for (;;) {
      const std::size_t comma = rest.find(',');
      keys.emplace_back(rest.substr(0, comma));
      if (comma == std::string_view::npos) break;
      rest = rest.substr(comma + 1);
    }
  }
  auto list = owner_.registry_.GetFileList(job.ParamOr(0), keys);
  if (!list) return job.RespondError(list.error());
  return job.Respond(0, std::move(*list));
}

}  // namespace qelserver::server::connections
