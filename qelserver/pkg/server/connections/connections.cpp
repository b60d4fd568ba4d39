#include "qelserver/pkg/server/connections/connections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>
#include <thread>

#include "eventmodel/record/record.h"
#include "lib/gofmt/gofmt.h"
#include "lib/helpers/pool/growing.h"
#include "lib/log/log.h"
#include "lib/log/throttle.h"
#include "qelserver/pkg/server/connections/internal/bodybudget.h"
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
        stamp +=
            lib::gofmt::Sprintf("%c%02d:%02d", off < 0 ? '-' : '+', std::labs(off) / 3600, std::labs(off) % 3600 / 60);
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
    : options_(std::move(options)),
      registry_(registry),
      bodies_(std::make_shared<internal::BodyBudget>(options_.largeBodies)),
      spills_(std::make_shared<internal::BodyBudget>(options_.spilledBodies)),
      jobs_(std::make_unique<lib::helpers::pool::GrowingPool>(std::chrono::seconds(60),
                                                              std::size_t(std::max(options_.jobThreads, 1)))) {
    ioFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (ioFd_ < 0 || wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "job server I/O loop");
    epoll_event ev{.events = EPOLLIN, .data = {.u64 = 0}};  // connection IDs start at 1
    ::epoll_ctl(ioFd_, EPOLL_CTL_ADD, wakeFd_, &ev);
    io_ = std::thread([this] { runIO(); });
}

Connections::~Connections() {
    ShutDown();
    {
        std::unique_lock lock(ioMu_);
        ioCv_.wait(lock, [&] { return live_.empty(); });
    }
    // What a job's thread does after the last answer still reaches the I/O loop: its threads end first.
    jobs_.reset();
    if (const int ln = listener_.exchange(-1); ln >= 0) ::close(ln);
    ioStop_.store(true);
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
    io_.join();
    ::close(ioFd_);
    ::close(wakeFd_);
}

void Connections::watch(std::int64_t id, int fd, std::uint32_t events, bool added) {
    // One event, then the socket waits for its connection to ask again: a thread running a client's
    // jobs one after another waits on the socket itself, and the loop hears nothing meanwhile.
    epoll_event ev{.events = events | EPOLLONESHOT, .data = {.u64 = std::uint64_t(id)}};
    ::epoll_ctl(ioFd_, added ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev);
}

void Connections::unwatch(int fd) { ::epoll_ctl(ioFd_, EPOLL_CTL_DEL, fd, nullptr); }

void Connections::runIO() {
    // The sweep's tick: a fraction of the shortest limit, so that a limit is kept to a few per cent.
    auto tickOf = [](std::chrono::milliseconds limit) {
        return limit.count() <= 0 ? std::chrono::milliseconds(250)
                                  : std::clamp(limit / 8, std::chrono::milliseconds(5), std::chrono::milliseconds(250));
    };
    const auto tick = std::min({tickOf(options_.frameIdle), tickOf(options_.idleTimeout),
                                tickOf(options_.largeBodyWait), tickOf(options_.rateWindow)});
    auto nextSweep = Connection::Steady::now() + tick;
    auto nextRunCheck = Connection::Steady::now();
    epoll_event events[64];
    std::vector<std::shared_ptr<Connection>> ready;
    while (!ioStop_.load()) {
        const bool runs = runsUnwatched_.load() > 0;
        const auto wake = runs ? std::min(nextSweep, nextRunCheck) : nextSweep;
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Connection::Steady::now());
        const int n = ::epoll_wait(ioFd_, events, 64, int(std::max<std::int64_t>(wait.count(), 0)));
        if (n < 0 && errno != EINTR) return;
        ready.clear();
        {
            std::lock_guard lock(ioMu_);
            for (int i = 0; i < n; ++i) {
                const auto it = live_.find(std::int64_t(events[i].data.u64));
                ready.push_back(it == live_.end() ? nullptr : it->second);
            }
        }
        for (int i = 0; i < n; ++i) {
            if (events[i].data.u64 == 0) {
                std::uint64_t count = 0;
                (void)!::read(wakeFd_, &count, sizeof count);
                continue;
            }
            if (!ready[std::size_t(i)]) continue;
            ready[std::size_t(i)]->OnEvents(events[i].events);
        }
        const auto now = Connection::Steady::now();
        if (runs && now >= nextRunCheck) {
            nextRunCheck = now + Connection::kRunUnwatched;
            ready.clear();
            {
                std::lock_guard lock(ioMu_);
                for (const auto& [id, conn] : live_) ready.push_back(conn);
            }
            for (const auto& conn : ready) conn->WatchLongRun(now);
        }
        if (now >= nextSweep) {
            nextSweep = now + tick;
            ready.clear();
            {
                std::lock_guard lock(ioMu_);
                for (const auto& [id, conn] : live_) ready.push_back(conn);
            }
            for (const auto& conn : ready) conn->Sweep(now);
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
    if (!IsLoopbackAddress(options_.address) && options_.jobKey.size() < kMinJobKeyLength) {
        return refuse("the job key for other computers must have at least " + std::to_string(kMinJobKeyLength) +
                      " characters, it has " + std::to_string(options_.jobKey.size()));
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
        if (listening)
            lib::log::Warn().Msgf("port %d refused, listening on port %d", options_.port, options_.fallbackPort);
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
        const int fd =
            ln < 0 ? -1 : ::accept4(ln, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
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
        admit(fd, peer);
    }
}

void Connections::admit(int fd, const sockaddr_storage& peer) {
    const bool local = loopbackAddress(peer);
    std::string host = addressText(peer);
    std::string address = host.substr(0, host.rfind(':'));
    std::shared_ptr<Connection> conn;
    {
        std::lock_guard lock(ioMu_);
        if (!local) {
            int& mine = perAddress_[address];
            const bool full = (options_.maxPerAddress > 0 && mine >= options_.maxPerAddress) ||
                              (options_.maxRemote > 0 && remote_ >= options_.maxRemote);
            if (full) {
                if (mine == 0) perAddress_.erase(address);
                const auto now = Clock::now();
                if (refusalLogged_.size() > 4096) refusalLogged_.clear();
                auto [it, fresh] = refusalLogged_.try_emplace(address, now);
                const bool log = fresh || now - it->second >= std::chrono::minutes(1);
                if (log) it->second = now;
                if (log) lib::log::Warn().Msgf("connection from %s refused: too many connections", address);
                ::close(fd);
                return;
            }
            ++mine;
            ++remote_;
        }
        const std::int64_t id = maxID_.fetch_add(1) + 1;
        conn = std::make_shared<Connection>(*this, fd, id, std::move(host), std::move(address), local,
                                            local && options_.admitLoopback);
        live_[id] = conn;
    }
    {
        std::unique_lock lock(itemsMux_);
        // Shutdown has begun: the connection would never be closed by it.
        if (shuttingDown_) conn->CloseSocket();
        items_[conn->ID()] = conn;
    }
    const int on = 1;
    const int period = 20;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &period, sizeof period);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &period, sizeof period);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    lib::log::Info().Msgf("New connection opened from %s, ID %d", conn->GetData().Host, conn->ID());
    conn->Watch();
}

void Connections::ended(const Connection& conn) {
    std::lock_guard lock(ioMu_);
    live_.erase(conn.ID());
    if (!conn.Loopback()) {
        --remote_;
        if (auto it = perAddress_.find(conn.Address()); it != perAddress_.end() && --it->second <= 0)
            perAddress_.erase(it);
    }
    ioCv_.notify_all();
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

JobResult Connections::login(const QELJob& job, const std::string& address) {
    const bool isLogin = job.Category == 1 && job.SubCategory == 14;
    if (!isLogin) return job.RespondError(errors::New("not authorized", errors::ErrNo{401}));
    // A guesser is refused whatever it sends, so that the right key found late gains it nothing.
    if (const auto wait = wrongKeys_.Refused(address); wait.count() > 0) {
        return job.RespondError(errors::New(
            "too many wrong job keys, try again in " + std::to_string(wait.count()) + " s", errors::ErrNo{429}));
    }
    if (SameKey(job.AuthToken, options_.jobKey)) return job.Respond(0, "");
    bool limited = false;
    {
        // The wrong key that uses up the attempts is the one that says so.
        std::lock_guard lock(loginMu_);
        limited = wrongKeys_.Attempt(address).count() == 0 && wrongKeys_.Refused(address).count() > 0;
    }
    if (limited) {
        lib::log::Warn().Msgf("job logins from %s refused for %d s: %d wrong job keys", address,
                              std::int64_t(kJobLoginLimits.window.count()), std::int64_t(kJobLoginLimits.attempts));
    } else if (lib::log::OncePerMinute("wrong job key\n" + address)) {
        lib::log::Warn().Msgf("job login from %s refused: wrong job key", address);
    }
    return job.RespondError(errors::New("not authorized", errors::ErrNo{401}));
}

void Connections::OnFatalError(events::Event& event, const Error& err) {
    // A full disk under the file fails every write of every client that opens it again. The cause is the
    // file: an event that fails while it opens has no ID yet.
    if (lib::log::OncePerMinute("fatal db error\n" + event.FileName())) {
        lib::log::Error().Err(
            err, "fatal db error, closing event " + event.EventID() + " (repeats are logged once a minute)");
    }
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
