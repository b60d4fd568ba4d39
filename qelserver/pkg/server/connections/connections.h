// connections: the event server's TCP job server. One listener accepts clients; one I/O loop waits on
// every connection's socket, gathers each request frame whole and only then hands its job to a
// thread, so a quiet or slow client holds no thread. Jobs of one connection run side by side and their
// answers come back in the order jobs finish; a connection named "Forwarder" or "LiveBackup" replays
// another server's writes, so its jobs run one after another in the order they came. Answers go out
// as far as the socket takes them, the I/O loop writes the rest in order. Jobs run on a bounded pool of
// threads; a client that takes no answers is read no further while it has many jobs under way or many
// answers waiting (Options), so it costs bounded memory and threads and loses no job; an answer that
// cannot be written is logged once per connection. A client whose answers and trigger messages pile up
// past a bound, and do not go down, is closed. Category-1 jobs that open, create or list event
// files are handled here, every other job by the connection's current event.
//
// By default the server listens on 127.0.0.1 only. Serving other computers takes an explicit address
// and a job key: a connection from another computer must first send a login (1/14) whose
// "Authorization" equals the key; jobs before that are answered -401, and until then a frame may carry
// no more than a login needs (kLoginFrameLimits). An address that sent a few wrong keys has its logins
// refused (-429) for a while, the right key too (kJobLoginLimits). Other computers get a bounded number of connections,
// each address and all together; this computer's own clients are not counted against them. A frame
// naming a host other than this computer in "Host" (a browser's request) is refused and ends the
// connection. A connection that holds no event and runs no job closes after the idle time.
//
//   connections::Connections server({.port = 1023}, registry);
//   if (auto r = server.Listen(); !r) Exit(r.error());   // "Can't listen on port 1023"
//   std::jthread accept([&] { server.Run(); });
//   ...
//   server.ShutDown();
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/helpers/attemptlimiter/attemptlimiter.h"
#include "lib/helpers/channel/channel.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/job/framing.h"
#include "lib/qelbase/job/job.h"
#include "qelserver/pkg/events/events.h"

struct sockaddr_storage;

namespace lib::helpers::pool {
class GrowingPool;
}

namespace qelserver::server::connections {

namespace internal {
class BodyBudget;
}

using lib::log::errors::Error;
using lib::log::errors::Result;
using lib::qelbase::job::JobResult;
using lib::qelbase::job::QELJob;
using Clock = std::chrono::system_clock;

// What the window and the debug interface may read of one connection (copied out whole).
struct ConnectionData {
    std::int64_t ID = 0;
    std::string Host{};  // client address and port
    std::string Name{};  // last connection name a job carried
    std::int64_t Jobs = 0;
    std::int64_t JobsDone = 0;
    Clock::time_point OpenSince{};
    std::string EventID{};  // of the event opened last, "nil" when its file is not open

    // Returns "JobsDone/Jobs".
    std::string JobsFormatted() const;
    // Returns OpenSince as "15:04:05" (local time).
    std::string OpenSinceFormatted() const;
    // Returns {"ID","Host","Name","Jobs","JobsDone","OpenSince" (RFC 3339, fractional),"EventID"}.
    std::string MarshalJSON() const;
};

// The largest request frame body by default: an uploaded event file (job 16/1), which unpacks to at
// most events::kMaxUploadFile.
inline constexpr std::uint64_t kDefaultMaxFrameBody = events::kMaxUploadFile;

struct Options {
    int port = lib::qelbase::job::kDefaultPort;  // 0 picks a free port (tests)
    std::string address = "127.0.0.1";           // listening address; other than loopback needs jobKey
    std::string jobKey{};                        // the "Authorization" of a login from another computer
    std::int64_t rndServerID = 0;                // answered to job 1/22
    bool admitLoopback = true;                   // false makes clients on this computer log in too (tests)
    int fallbackPort = 0;                        // listened on when the system refuses port (0: none)
    std::string dataDir{};                       // where bare event-file names (no folder) lie; empty: as given
    lib::qelbase::job::FrameLimits frameLimits{
        .MaxBody = kDefaultMaxFrameBody};  // the most one request frame carries; past it the connection ends
    std::chrono::milliseconds frameIdle{
        30'000};  // a begun frame with no bytes for this long ends the connection (0: never)
    // A connection without current event and without running job closes after this long without a
    // frame (0: never); one that holds an event stays, as it keeps the event and its triggers open.
    std::chrono::milliseconds idleTimeout{300'000};
    int maxPerAddress = 64;  // connections of one other computer at once (0: no limit)
    int maxRemote = 512;     // connections of all other computers at once (0: no limit)
    // A client that takes no answers is not read further once it has this many jobs under way or this
    // many bytes of answers wait for it; it is read again as they go. Its jobs are never dropped. The
    // web server sends up to its handler threads' event requests on one connection at once.
    int maxJobsInFlight = 256;
    std::size_t maxUnsent = std::size_t(1) << 20;
    // The bytes of answers and trigger messages that may wait for a client together. A client past it
    // whose waiting bytes have not gone down over the grace, or grew by as much again meanwhile, is
    // closed and its triggers deleted, so that one that stops reading cannot hold the server's memory
    // however fast messages come; one that reads, however slowly, drains the queue and keeps every
    // message.
    std::size_t maxQueued = std::size_t(16) << 20;
    std::chrono::milliseconds queuedGrace{2'000};
    int jobThreads = 256;  // threads that run the jobs of every connection together
    // A large body (kLargeBody bytes and more) goes to a temporary file as it arrives, so that a
    // connection goes on reading, and answering, the frames behind it; once whole it waits for its
    // share of largeBodies, the memory of every connection's bodies held at once from their loading to
    // their job's end, and is loaded. A body larger than the whole budget is refused (-413) unless it
    // is an uploaded event file (job 16/1): a large one is never loaded, its job reads it from its file
    // (QELJob::DataFile), which keeps its share of spilledBodies until the job is gone. The files of bodies
    // take at most spilledBodies of disk together (one larger goes alone): a connection whose next
    // body does not fit reads no further, in line, until others are loaded. A body that waited past
    // largeBodyWait, for disk or memory, is answered -503.
    std::uint64_t largeBodies = std::uint64_t(128) << 20;
    std::uint64_t spilledBodies = std::uint64_t(2) << 30;
    std::chrono::milliseconds largeBodyWait{120'000};
    // The least rate of a job body once its head is in and of an event-file answer (job 1/7) once it
    // waits for the client, averaged over rateWindow (a body's last bytes within the window): a
    // client slower than that, or that stops, is closed with one log line, the share or copy it held
    // given back. A connection is not held to it while it is not read for the bounds (0: no bound).
    std::size_t minBodyRate = std::size_t(64) << 10;
    std::size_t minAnswerRate = std::size_t(64) << 10;
    std::chrono::milliseconds rateWindow{10'000};
    // Copies of event files on disk for the answers of job 1/7 that exist at once, per connection and
    // in all (each is as large as its file); the last place of all is kept for this computer's own
    // clients (the web server's connection), so that other computers never take every one. A copy
    // lasts until its answer is read to the end or the connection ends: a job past a bound is refused
    // (-429) at once rather than held up behind another client's reading.
    int maxSnapshotsPerConnection = 4;
    int maxSnapshots = 8;
};

// A request body of this many bytes or more takes its share of Options::largeBodies.
inline constexpr std::uint64_t kLargeBody = std::uint64_t(1) << 20;

// The shortest job key Listen takes for serving other computers.
inline constexpr std::size_t kMinJobKeyLength = 12;
// Wrong job keys an address may send per window before its logins are refused, whatever key they
// carry, until the window ends.
inline constexpr lib::helpers::attemptlimiter::Options kJobLoginLimits{.attempts = 10,
                                                                       .window = std::chrono::seconds(60)};

// Returns whether a listening address option stays on this computer ("127.0.0.1", "::1", "localhost").
bool IsLoopbackAddress(std::string_view address);
// Returns whether a "Host" value names this computer: empty, localhost, 127.x.y.z or ::1, with or
// without a port.
bool IsLoopbackHost(std::string_view host);
// Returns whether given equals a non-empty key, compared in constant time.
bool SameKey(std::string_view given, std::string_view key);

class Connection;

class Connections {
public:
    explicit Connections(Options options, events::Registry& registry);
    // Shuts down and waits until every connection has ended.
    ~Connections();
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    // Binds and listens; returns "Can't listen on port N" when that fails, and refuses an address
    // other than loopback without a job key or with one shorter than kMinJobKeyLength.
    Result<void> Listen();
    // Accepts connections until ShutDown; call after Listen, in a task of its own.
    void Run();
    // Stops accepting, closes every connection's socket, empties the table and closes the job queue.
    void ShutDown();
    // Returns a copy of every registered connection's data, in no particular order.
    std::vector<ConnectionData> GetConnections() const;
    // Returns the number of registered connections.
    std::size_t GetConnectionCount() const;
    // Returns the queue of received jobs for the window (10 places), made on the first call; jobs that
    // find it full are not offered.
    std::shared_ptr<lib::helpers::channel::Channel<std::shared_ptr<const QELJob>>> GetJobInfoChannel();
    // Returns the port listened on (the one picked when 0 was asked for).
    int Port() const noexcept { return port_.load(); }
    // Closes the sockets of every connection whose current event is this one, after a fatal storage
    // error of its file.
    void OnFatalError(events::Event& event, const Error& err);

private:
    friend class Connection;
    // Admits an accepted client (or refuses it past the caps) and puts its socket in the I/O loop.
    void admit(int fd, const sockaddr_storage& peer);
    void newJob(const std::shared_ptr<const QELJob>& job);
    // Checks a login of a client not admitted yet against the job key and the address's wrong keys;
    // returns the answer to give, 0 when the key is right.
    JobResult login(const QELJob& job, const std::string& address);
    void removeItem(std::int64_t id);
    // Has the I/O loop wait once for the events on the connection's socket (added: it is in the loop
    // already); unwatch takes it out before it closes.
    void watch(std::int64_t id, int fd, std::uint32_t events, bool added);
    void unwatch(int fd);
    // The connection has ended: it leaves the I/O loop and its address's count.
    void ended(const Connection& conn);
    void runIO();

    const Options options_;
    events::Registry& registry_;
    // Shared with the jobs that hold a share, which may outlive the server.
    std::shared_ptr<internal::BodyBudget> bodies_;
    std::shared_ptr<internal::BodyBudget> spills_;  // the disk of the bodies' temporary files
    std::atomic<std::int64_t> tickets_{0};          // the places in bodies_'s line of loaded bodies
    std::atomic<int> port_{0};
    std::atomic<int> listener_{-1};
    std::atomic<std::int32_t> maxID_{0};
    mutable std::shared_mutex itemsMux_;
    std::map<std::int64_t, std::shared_ptr<Connection>> items_;
    std::atomic<bool> shuttingDown_{false};

    std::mutex jobInfoMu_;
    std::shared_ptr<lib::helpers::channel::Channel<std::shared_ptr<const QELJob>>> jobInfoCh_;

    int ioFd_ = -1;    // epoll of every connection's socket
    int wakeFd_ = -1;  // eventfd that ends the I/O loop
    std::mutex ioMu_;  // live_, the connections of the loop, the address counts
    std::condition_variable ioCv_;
    std::map<std::int64_t, std::shared_ptr<Connection>> live_;  // accepted and not yet ended
    // The event-file copies of every connection's answers (Options::maxSnapshots).
    std::shared_ptr<std::atomic<int>> snapshots_ = std::make_shared<std::atomic<int>>(0);
    std::atomic<int> runsUnwatched_{0};      // connections running a job while the loop does not watch them
    std::map<std::string, int> perAddress_;  // connections of other computers by address
    int remote_ = 0;
    std::map<std::string, Clock::time_point> refusalLogged_;  // one line a minute per refused address
    std::mutex loginMu_;
    lib::helpers::attemptlimiter::AttemptLimiter wrongKeys_{kJobLoginLimits};  // by address
    std::atomic<bool> ioStop_{false};
    std::thread io_;
    std::unique_ptr<lib::helpers::pool::GrowingPool> jobs_;  // runs the jobs, at most jobThreads at once
};

}  // namespace qelserver::server::connections
