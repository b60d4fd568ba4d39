#include "qelserver/pkg/server/connections/connections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>
#include <thread>

#include "eventmodel/record/record.h"
#include "lib/gofmt/gofmt.h"
#include "lib/log/log.h"
#include "qelserver/pkg/server/connections/internal/connection.h"

namespace qelserver::server::connections {

namespace errors = lib::log::errors;

namespace {

std::tm localTime(Clock::time_point t) {
  const std::time_t tt = Clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

bool loopbackAddress(const sockaddr_storage& sa) {
  if (sa.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(sa);
    return (ntohl(a.sin_addr.s_addr) >> 24) == 127;
  }
  if (sa.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(sa).sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&a)) return true;
    return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
  }
  return false;
}

std::string addressText(const sockaddr_storage& sa) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (sa.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(sa);
    inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(ntohs(a.sin_port));
  }
  const auto& a = reinterpret_cast<const sockaddr_in6&>(sa);
  inet_ntop(AF_INET6, &a.sin6_addr, buf, sizeof buf);
  return "[" + std::string(buf) + "]:" + std::to_string(ntohs(a.sin6_port));
}

}  // namespace

bool IsLoopbackAddress(std::string_view address) {
  return address == "127.0.0.1" || address == "::1" || address == "localhost";
}

std::string ConnectionData::JobsFormatted() const { return std::to_string(JobsDone) + "/" + std::to_string(Jobs); }

std::string ConnectionData::OpenSinceFormatted() const {
  const std::tm tm = localTime(OpenSince);
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  return buf;
}

std::string ConnectionData::MarshalJSON() const {
  // RFC 3339 with the fraction's trailing zeros cut, in local time with its offset.
  const std::tm tm = localTime(OpenSince);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string stamp = date;
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(OpenSince.time_since_epoch()).count() % 1'000'000'000;
  if (nanos > 0) {
    std::string frac = lib::gofmt::Sprintf("%09d", nanos);
    while (frac.back() == '0') frac.pop_back();
    stamp += "." + frac;
  }
  const long off = tm.tm_gmtoff;
  if (off == 0) {
    stamp += "Z";
  } else {
    stamp += lib::gofmt::Sprintf("%c%02d:%02d", off < 0 ? '-' : '+', std::labs(off) / 3600, std::labs(off) % 3600 / 60);
  }
  std::string out = "{\"ID\":" + std::to_string(ID) + ",\"Host\":";
  eventmodel::record::AppendJSONString(out, Host);
  out += ",\"Name\":";
  eventmodel::record::AppendJSONString(out, Name);
  out += ",\"Jobs\":" + std::to_string(Jobs) + ",\"JobsDone\":" + std::to_string(JobsDone) + ",\"OpenSince\":";
  eventmodel::record::AppendJSONString(out, stamp);
  out += ",\"EventID\":";
  eventmodel::record::AppendJSONString(out, EventID);
  out += "}";
  return out;
}

Connections::Connections(Options options, events::Registry& registry)
    : options_(std::move(options)), registry_(registry) {
  watchFd_ = ::epoll_create1(EPOLL_CLOEXEC);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (watchFd_ < 0 || wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "job server watcher");
  epoll_event ev{.events = EPOLLIN, .data = {.u64 = 0}};  // connection IDs start at 1
  ::epoll_ctl(watchFd_, EPOLL_CTL_ADD, wakeFd_, &ev);
  watcher_ = std::thread([this] { runWatcher(); });
}

Connections::~Connections() {
  ShutDown();
  {
    std::unique_lock lock(liveMu_);
    liveCv_.wait(lock, [&] { return live_ == 0; });
  }
  if (const int ln = listener_.exchange(-1); ln >= 0) ::close(ln);
  watcherStop_.store(true);
  const std::uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
  watcher_.join();
  ::close(watchFd_);
  ::close(wakeFd_);
}

void Connections::watch(Connection* conn, int fd) {
  {
    std::lock_guard lock(watchMu_);
    watched_[conn->ID()] = conn;
  }
  epoll_event ev{.events = EPOLLONESHOT, .data = {.u64 = std::uint64_t(conn->ID())}};
  ::epoll_ctl(watchFd_, EPOLL_CTL_ADD, fd, &ev);
}

void Connections::unwatch(std::int64_t id, int fd) {
  ::epoll_ctl(watchFd_, EPOLL_CTL_DEL, fd, nullptr);
  std::lock_guard lock(watchMu_);
  watched_.erase(id);
}

void Connections::wakeWatcher() {
  if (watcherAsleep_.load() && watcherAsleep_.exchange(false)) {
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
  }
}

void Connections::arm(std::int64_t id, int fd) {
  epoll_event ev{.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT, .data = {.u64 = std::uint64_t(id)}};
  ::epoll_ctl(watchFd_, EPOLL_CTL_MOD, fd, &ev);
}

void Connections::disarm(std::int64_t id, int fd) {
  epoll_event ev{.events = EPOLLONESHOT, .data = {.u64 = std::uint64_t(id)}};
  ::epoll_ctl(watchFd_, EPOLL_CTL_MOD, fd, &ev);
}

void Connections::runWatcher() {
  // Ticks while jobs run; after this many ticks without one it sleeps until the next.
  constexpr std::uint64_t kTicksAwake = 100;
  epoll_event events[32];
  while (!watcherStop_.load()) {
    const int n = ::epoll_wait(watchFd_, events, 32, watcherAsleep_.load() ? -1 : 1);
    if (n < 0 && errno != EINTR) return;
    const std::uint64_t now = tick_.fetch_add(1) + 1;
    bool recent = false;
    std::lock_guard lock(watchMu_);
    for (int i = 0; i < n; ++i) {
      const std::uint64_t id = events[i].data.u64;
      if (id == 0) {
        std::uint64_t count = 0;
        (void)!::read(wakeFd_, &count, sizeof count);
        continue;
      }
      if (auto it = watched_.find(std::int64_t(id)); it != watched_.end()) it->second->Readable();
    }
    for (const auto& [id, conn] : watched_) recent |= conn->Tick(now - 1, now > kTicksAwake ? now - kTicksAwake : 0);
    if (!recent) {
      // Sleep, unless a job began meanwhile (it saw the watcher awake and wakes nobody).
      watcherAsleep_.store(true);
      for (const auto& [id, conn] : watched_) {
        if (conn->Tick(0, now)) watcherAsleep_.store(false);
      }
    }
  }
}

Result<void> Connections::Listen() {
  auto refuse = [&](std::string why) -> Result<void> {
    return std::unexpected(errors::Wrap(errors::Foreign(std::move(why)),
                                        errors::Msg{"Can't listen on port " + std::to_string(options_.port)}));
  };
  // Other computers reach the job port only with a key to check them by.
  if (!IsLoopbackAddress(options_.address) && options_.jobKey.empty()) {
    return refuse("serving other computers needs a job key");
  }
  sockaddr_storage sa{};
  socklen_t len = 0;
  const std::string host = options_.address == "localhost" ? "127.0.0.1" : options_.address;
  auto& a4 = reinterpret_cast<sockaddr_in&>(sa);
  auto& a6 = reinterpret_cast<sockaddr_in6&>(sa);
  if (host.empty() || inet_pton(AF_INET, host.c_str(), &a4.sin_addr) == 1) {
    if (host.empty()) a4.sin_addr.s_addr = htonl(INADDR_ANY);
    a4.sin_family = AF_INET;
    a4.sin_port = htons(std::uint16_t(options_.port));
    len = sizeof a4;
  } else if (inet_pton(AF_INET6, host.c_str(), &a6.sin6_addr) == 1) {
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons(std::uint16_t(options_.port));
    len = sizeof a6;
  } else {
    return refuse("not an address: " + options_.address);
  }
  const int fd = ::socket(sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return refuse(errors::FromErrno(errno).Text());
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  bool listening = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), len) == 0;
  if (!listening && errno == EACCES && options_.fallbackPort != 0) {
    // The system keeps the port for privileged programs: take the fixed port clients try next.
    if (sa.ss_family == AF_INET6) {
      a6.sin6_port = htons(std::uint16_t(options_.fallbackPort));
    } else {
      a4.sin_port = htons(std::uint16_t(options_.fallbackPort));
    }
    listening = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), len) == 0;
    if (listening) lib::log::Warn().Msgf("port %d refused, listening on port %d", options_.port, options_.fallbackPort);
  }
  if (!listening || ::listen(fd, SOMAXCONN) != 0) {
    const int e = errno;
    ::close(fd);
    return refuse(errors::FromErrno(e).Text());
  }
  sockaddr_storage bound{};
  socklen_t boundLen = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLen);
  port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                            : reinterpret_cast<sockaddr_in&>(bound).sin_port);
  listener_ = fd;
  lib::log::Info().Msg("Listening on port " + std::to_string(port_.load()));
  return {};
}

void Connections::Run() {
  for (;;) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    const int ln = listener_.load();
    const int fd = ln < 0 ? -1 : ::accept4(ln, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    const bool loopback = options_.admitLoopback && fd >= 0 && loopbackAddress(peer);
    if (shuttingDown_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (fd < 0) {
      if (ln < 0) return;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      continue;
    }
    {
      std::lock_guard lock(liveMu_);
      ++live_;
    }
    std::thread([this, fd, host = addressText(peer), loopback]() mutable {
      runNewConnection(fd, std::move(host), loopback);
      std::lock_guard lock(liveMu_);
      --live_;
      liveCv_.notify_all();
    }).detach();
  }
}

void Connections::runNewConnection(int fd, std::string host, bool loopback) {
  const std::int64_t id = maxID_.fetch_add(1) + 1;
  auto conn = std::make_shared<Connection>(*this, fd, id, std::move(host), loopback);
  {
    std::unique_lock lock(itemsMux_);
    // Shutdown has begun: the connection would never be closed by it.
    if (shuttingDown_) conn->CloseSocket();
    items_[id] = conn;
  }
  conn->Serve();
}

void Connections::removeItem(std::int64_t id) {
  std::unique_lock lock(itemsMux_);
  items_.erase(id);
}

void Connections::ShutDown() {
  if (shuttingDown_.exchange(true)) return;
  // Wakes the accepting task; the descriptor is closed with the object, so it is never reused under it.
  if (const int ln = listener_.load(); ln >= 0) ::shutdown(ln, SHUT_RDWR);
  {
    std::unique_lock lock(itemsMux_);
    for (auto& [id, conn] : items_) conn->CloseSocket();
    items_.clear();
  }
  std::lock_guard lock(jobInfoMu_);
  if (jobInfoCh_) {
    jobInfoCh_->Close();
    jobInfoCh_.reset();
  }
}

std::vector<ConnectionData> Connections::GetConnections() const {
  std::shared_lock lock(itemsMux_);
  std::vector<ConnectionData> out;
  out.reserve(items_.size());
  for (const auto& [id, conn] : items_) out.push_back(conn->GetData());
  return out;
}

std::size_t Connections::GetConnectionCount() const {
  std::shared_lock lock(itemsMux_);
  return items_.size();
}

std::shared_ptr<lib::helpers::channel::Channel<std::shared_ptr<const QELJob>>> Connections::GetJobInfoChannel() {
  std::lock_guard lock(jobInfoMu_);
  if (!jobInfoCh_ && !shuttingDown_) {
    jobInfoCh_ = std::make_shared<lib::helpers::channel::Channel<std::shared_ptr<const QELJob>>>(10);
  }
  return jobInfoCh_;
}

void Connections::newJob(const std::shared_ptr<const QELJob>& job) {
  std::shared_ptr<lib::helpers::channel::Channel<std::shared_ptr<const QELJob>>> ch;
  {
    std::lock_guard lock(jobInfoMu_);
    ch = jobInfoCh_;
  }
  if (ch) ch->TrySend(job);
}

void Connections::OnFatalError(events::Event& event, const Error& err) {
  lib::log::Error().Err(err, "fatal db error, closing event " + event.EventID());
  std::vector<std::shared_ptr<Connection>> snapshot;
  {
    std::shared_lock lock(itemsMux_);
    for (const auto& [id, conn] : items_) snapshot.push_back(conn);
  }
  for (const auto& conn : snapshot) {
    if (conn->GetEvent().get() == &event) conn->CloseSocket();
  }
}

}  // namespace qelserver::server::connections
