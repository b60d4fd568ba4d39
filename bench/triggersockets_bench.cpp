// Live fan-out through the trigger WebSocket as the timing meets it: the event's client adds passings
// ("times/add", 10 a job, 20 jobs a second: 200 passings a second for 5 s) to a fake event server on
// 127.0.0.1 that pushes one trigger message per passing for every trigger it holds before it answers
// the add, as the event server does. N browsers (a child process: this executable started again with
// TRIGGER_BENCH_CLIENTS set, so that its work is not counted as the web server's) each hold a trigger
// socket with the same settings on the web server in this process. The browsers are lean, so that
// their side, not the web server, never sets the delivery times: raw non-blocking sockets on a few
// threads with an epoll each, the upgrade asked by hand, frames parsed in place.
//
// BM_TriggerFanOut/0 is the add without a watcher, the baseline; /1000 and /2000 the same with 1,000
// and 2,000 sockets; /1 the floor of any watcher: the passings travel on the add's connection ahead of
// its answer, so the connection's receiver reads them before the answer, whatever the fan-out costs.
// The time reported is the add's answer at the median; counters: answer_p99_us, deliver_p99_ms (from
// the add's answer to a browser's read of each of its passings, 0 when it came before), arrived (the
// fraction of the passings every browser got, in order: a browser counts none after one that came
// out of turn), cut (sockets the web server ended before the
// browsers left), cpu_us_per_msg (this process's CPU over the run per delivered message) and threads
// (this process's, with the sockets open: none of them holds one, the I/O threads grow with them).
// Goals: /1000's and /2000's median answer within 2x /0's, deliver_p99_ms within 100, arrived 1,
// cut 0, cpu_us_per_msg at most 10; a run whose browsers did not all read every passing in order, or
// that had a socket cut, reports an error. Under the sanitizers (a brief check, not a measurement) the
// largest sizes are left out.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/process.h"
#include "lib/qelbase/qelclient/clienttest/clienttest.h"
#include "lib/zvweb/router/http.h"
#include "tavro/pkg/webserver/event/event.h"

extern char** environ;

namespace {

namespace httpserver = lib::zvweb::httpserver;
namespace sessions = tavro::sessions;
namespace clienttest = lib::qelbase::qelclient::clienttest;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kPerAdd = 10;
constexpr int kAddsPerSecond = 20;
constexpr int kAdds = 100;  // 5 s
constexpr std::string_view kPath = "/_ev1/api/trigger/ws?type=1";

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Returns the whole number after "\"RawDataID\":" in a message; -1 for the keep-alive.
std::int64_t rawDataID(std::string_view m) {
    const auto at = m.find("\"RawDataID\":");
    if (at == std::string_view::npos) return -1;
    std::int64_t v = 0;
    for (std::size_t i = at + 12; i < m.size() && m[i] >= '0' && m[i] <= '9'; ++i) v = v * 10 + (m[i] - '0');
    return v;
}

// One passing read by one browser.
struct Read {
    std::int32_t client;
    std::int32_t passing;
    std::int64_t at;
};

// ---- the browsers (child process) ----

// Writes all of the bytes on a blocking descriptor; false when it fails.
bool writeAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= std::size_t(w);
    }
    return true;
}

// One browser: its socket, the bytes of a frame that a read cut short, and the next passing it expects.
struct Browser {
    int fd = -1;
    std::int32_t index = 0;
    std::int32_t next = 0;  // the passings before it came in order; -1 once one came out of order
    std::string carry;
};

// Opens the socket and asks for the upgrade on a blocking socket; returns the socket, non-blocking
// from then on, or -1. Bytes that came behind the answer's head stay in carry.
int openBrowser(int port, std::string& carry) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const std::string req =
        "GET " + std::string(kPath) + " HTTP/1.1\r\nHost: " + host +
        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
        "Sec-WebSocket-Version: 13\r\nOrigin: http://" +
        host + "\r\n\r\n";
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || !writeAll(fd, req.data(), req.size())) {
        ::close(fd);
        return -1;
    }
    std::string in;
    char buf[1024];
    std::size_t headEnd;
    while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r <= 0 || in.size() > 16384) {
            ::close(fd);
            return -1;
        }
        in.append(buf, std::size_t(r));
    }
    if (!in.starts_with("HTTP/1.1 101")) {
        ::close(fd);
        return -1;
    }
    carry = in.substr(headEnd + 4);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// The descriptor on which the browsers tell the web server's side that every one of them read every
// passing, in order: one byte, once.
constexpr int kAllReadFd = 3;
constexpr std::int32_t kPassings = kAdds * kPerAdd;

// Counts the browsers that read every passing; the last one says so on kAllReadFd.
struct Complete {
    std::atomic<int> count{0};
    int of = 0;
    void One() {
        if (count.fetch_add(1) + 1 == of) (void)!::write(kAllReadFd, "a", 1);
    }
};

// Takes the whole frames at the start of p (a server's, unmasked) and records each passing read at
// the time; returns the bytes taken, the rest being the start of a frame still arriving.
std::size_t takeFrames(const char* p, std::size_t n, Browser& b, std::int64_t at, std::vector<Read>& reads,
                       Complete& complete) {
    std::size_t pos = 0;
    for (;;) {
        if (n - pos < 2) return pos;
        const auto* h = reinterpret_cast<const unsigned char*>(p + pos);
        std::uint64_t len = h[1] & 0x7f;
        std::size_t head = 2;
        if (len == 126) {
            if (n - pos < 4) return pos;
            len = std::uint64_t(h[2]) << 8 | h[3];
            head = 4;
        } else if (len == 127) {
            if (n - pos < 10) return pos;
            len = 0;
            for (int i = 2; i < 10; ++i) len = len << 8 | h[i];
            head = 10;
        }
        if (h[1] & 0x80) head += 4;  // a mask, which a server does not send
        if (n - pos < head || n - pos - head < len) return pos;
        if ((h[0] & 0x0f) == 1 && b.next >= 0) {
            if (const auto id = rawDataID({p + pos + head, std::size_t(len)}); id >= 0) {
                // A passing out of turn (one missed or reordered) ends what this browser counts.
                if (id == b.next) {
                    reads.push_back({b.index, b.next++, at});
                    if (b.next == kPassings) complete.One();
                } else {
                    b.next = -1;
                }
            }
        }
        pos += head + std::size_t(len);
    }
}

// Opens the sockets, says "ready" on standard output, reads until standard input closes (saying on
// kAllReadFd when every browser read every passing), then writes every read as binary records and ends. The sockets are
// raw, non-blocking and spread over a few threads with an epoll each; every frame is parsed in place in the thread's
// one buffer, so that the browsers' side costs little beside the web server it measures.
[[noreturn]] void browsers(int n, int port) {
    constexpr int kThreads = 4;
    httpserver::RaiseDescriptorLimit();
    std::vector<Browser> all(std::size_t(std::max(n, 0)));
    for (int i = 0; i < n; ++i) {
        all[std::size_t(i)].index = i;
        all[std::size_t(i)].fd = openBrowser(port, all[std::size_t(i)].carry);
        if (all[std::size_t(i)].fd < 0) bench::support::QuickExit(3);
    }
    Complete complete;
    complete.of = n;
    const int stop = ::eventfd(0, EFD_CLOEXEC);
    struct Reader {
        int epoll = -1;
        std::vector<Read> reads;
        std::thread thread;
    };
    std::vector<Reader> readers(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        Reader& r = readers[std::size_t(t)];
        r.epoll = ::epoll_create1(EPOLL_CLOEXEC);
        r.reads.reserve(std::size_t(n / kThreads + 1) * kAdds * kPerAdd + 16);
        epoll_event ev{.events = EPOLLIN, .data = {.ptr = nullptr}};
        if (r.epoll < 0 || stop < 0 || ::epoll_ctl(r.epoll, EPOLL_CTL_ADD, stop, &ev) != 0)
            bench::support::QuickExit(3);
    }
    for (auto& b : all) {
        epoll_event ev{.events = EPOLLIN, .data = {.ptr = &b}};
        if (::epoll_ctl(readers[std::size_t(b.index % kThreads)].epoll, EPOLL_CTL_ADD, b.fd, &ev) != 0)
            bench::support::QuickExit(3);
    }
    for (auto& r : readers) {
        r.thread = std::thread([&r, &complete] {
            std::vector<char> buf(1 << 18);
            epoll_event events[256];
            for (;;) {
                const int got = ::epoll_wait(r.epoll, events, 256, -1);
                if (got < 0 && errno != EINTR) return;
                for (int i = 0; i < got; ++i) {
                    auto* b = static_cast<Browser*>(events[i].data.ptr);
                    if (!b) return;  // standard input closed
                    for (;;) {
                        const std::size_t kept = b->carry.size();
                        if (buf.size() < kept * 2) buf.resize(kept * 2);
                        std::memcpy(buf.data(), b->carry.data(), kept);
                        const ssize_t m = ::read(b->fd, buf.data() + kept, buf.size() - kept);
                        if (m < 0 && errno == EINTR) continue;
                        if (m <= 0) {
                            // Drained (the next wake-up reads on), or the web server ended the socket.
                            if (m == 0 || errno != EAGAIN) ::epoll_ctl(r.epoll, EPOLL_CTL_DEL, b->fd, nullptr);
                            break;
                        }
                        const std::size_t have = kept + std::size_t(m);
                        const std::size_t taken = takeFrames(buf.data(), have, *b, nowNs(), r.reads, complete);
                        b->carry.assign(buf.data() + taken, have - taken);
                    }
                }
            }
        });
    }
    (void)!::write(1, "ready\n", 6);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    const std::uint64_t one = 1;
    (void)!::write(stop, &one, sizeof one);
    for (auto& r : readers) r.thread.join();
    for (auto& b : all) {
        ::shutdown(b.fd, SHUT_RDWR);
        ::close(b.fd);
    }
    for (auto& r : readers) {
        if (!writeAll(1, reinterpret_cast<const char*>(r.reads.data()), r.reads.size() * sizeof(Read)))
            bench::support::QuickExit(4);
    }
    bench::support::QuickExit(0);
}

const bool childStarted = [] {
    if (const char* n = std::getenv("TRIGGER_BENCH_CLIENTS"))
        browsers(std::atoi(n), std::atoi(std::getenv("TRIGGER_BENCH_PORT")));
    return false;
}();

struct Child {
    pid_t pid = -1;
    int in = -1, out = -1;  // its standard input and output
    int allRead = -1;       // its kAllReadFd

    Child(int n, int port) {
        int toChild[2], fromChild[2], progress[2];
        if (::pipe2(toChild, O_CLOEXEC) || ::pipe2(fromChild, O_CLOEXEC) || ::pipe2(progress, O_CLOEXEC)) std::abort();
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&fa, fromChild[1], 1);
        posix_spawn_file_actions_adddup2(&fa, progress[1], kAllReadFd);
        std::vector<std::string> env = {"TRIGGER_BENCH_CLIENTS=" + std::to_string(n),
                                        "TRIGGER_BENCH_PORT=" + std::to_string(port)};
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        char self[] = "/proc/self/exe";
        char* argv[] = {self, nullptr};
        if (posix_spawn(&pid, self, &fa, nullptr, argv, envp.data()) != 0) std::abort();
        posix_spawn_file_actions_destroy(&fa);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        ::close(progress[1]);
        in = toChild[1];
        out = fromChild[0];
        allRead = progress[0];
        char line[6];
        for (std::size_t got = 0; got < sizeof line;) {
            const ssize_t r = ::read(out, line + got, sizeof line - got);
            if (r <= 0) std::abort();  // the browsers could not connect
            got += std::size_t(r);
        }
    }
    // Waits until every browser read every passing, or the time is up; returns whether they did.
    bool AllRead(std::chrono::milliseconds limit) {
        pollfd p{.fd = allRead, .events = POLLIN, .revents = 0};
        const auto until = Clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return false;
            const int r = ::poll(&p, 1, int(left));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            char c;
            return ::read(allRead, &c, 1) == 1;
        }
    }
    // Ends the browsers and returns what they read.
    std::vector<Read> Finish() {
        ::close(in);
        ::close(allRead);
        std::string bytes;
        char buf[1 << 16];
        for (ssize_t r; (r = ::read(out, buf, sizeof buf)) > 0;) bytes.append(buf, std::size_t(r));
        ::close(out);
        int st = 0;
        ::waitpid(pid, &st, 0);
        std::vector<Read> reads(bytes.size() / sizeof(Read));
        std::memcpy(reads.data(), bytes.data(), reads.size() * sizeof(Read));
        return reads;
    }
};

// ---- the web server and the event server (this process) ----

struct World {
    World() {
        httpserver::RaiseDescriptorLimit();
        server.Respond([this](const clienttest::Recorded& r) -> std::optional<clienttest::Reply> {
            const std::string text = r.Text();
            std::lock_guard l(mu);
            if (text.starts_with("trigger/create")) {
                live.insert(++lastID);
                return clienttest::Reply{1, std::to_string(lastID)};
            }
            if (text.starts_with("trigger/delete")) {
                live.erase(std::atoll(text.c_str() + text.find("id=") + 3));
                return clienttest::Reply{1, ""};
            }
            if (text.starts_with("times/add")) {
                // The add's passings, one message per trigger and passing, ahead of the answer, and
                // in one write, as the event server sends what a job queued.
                const int first = std::atoi(text.c_str() + text.find("first=") + 6);
                std::vector<lib::qelbase::job::TriggerResult> pushed;
                for (const std::int64_t id : live) {
                    for (int j = 0; j < kPerAdd; ++j) {
                        pushed.push_back(
                            {.TriggerID = id,
                             .RawDataID = first + j,
                             .Data = R"({"ID":)" + std::to_string(first + j) +
                                     R"(,"Bib":123,"Time":36001.234,"TimingPoint":"Finish","Transponder":"ABCD123"})"});
                    }
                }
                if (!pushed.empty()) (void)server.PushAll(pushed);
                return clienttest::Reply{1, "{\"Added\":10}"};
            }
            return std::nullopt;
        });
        server.SetModJobIDs(41, 7);
        client = lib::qelbase::qelclient::NewQELClient();
        if (client->Connect("127.0.0.1", server.Port(), 0)) std::abort();
        sess = sessions::NewSessions("", 0, "", nullptr, false, [this](const std::string&, bool) {
            return sessions::OpenedFile{"ev1", client, 0};
        });
        conn = *sess->GetLocalSession()->GetEventConnFileName("/ev1.ses", false);
        api.sessions = sess.get();
        router.Handle("GET", "/_:id/api/trigger/ws",
                      api.HandleWithEventConn(api.EventHandlerOf("HandleTriggerWebSocket")));
        web = std::make_unique<httpserver::Server>(
            httpserver::Options{},
            [this](httpserver::ResponseWriter& w, httpserver::Request& r) { router.ServeHTTP(w, r); });
        if (!web->Listen()) std::abort();
        run = std::jthread([this] { (void)web->Run(); });
    }

    // Returns the number of sockets subscribed to the shared trigger.
    std::size_t Sinks() {
        std::int64_t id = 0;
        {
            std::lock_guard l(mu);
            if (live.empty()) return 0;
            id = *live.begin();
        }
        auto t = conn->Triggers()->GetTrigger(id);
        return t ? t->Sinks() : 0;
    }

    clienttest::FakeEventServer server;
    std::mutex mu;
    std::int64_t lastID = 0;
    std::set<std::int64_t> live;  // the triggers the event server holds
    std::shared_ptr<lib::qelbase::qelclient::QELClient> client;
    std::unique_ptr<sessions::Sessions> sess;
    std::shared_ptr<tavro::event::EventConn> conn;
    tavro::webserver::event::API api;
    lib::zvweb::router::HTTPRouter router;
    std::unique_ptr<httpserver::Server> web;
    std::jthread run;
};

std::int64_t cpuNs() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return (std::int64_t(u.ru_utime.tv_sec) + u.ru_stime.tv_sec) * 1'000'000'000 +
           (std::int64_t(u.ru_utime.tv_usec) + u.ru_stime.tv_usec) * 1000;
}

// Returns the number of this process's threads now.
int threads() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) n += e.is_directory() ? 1 : 0;
    return n;
}

double at(std::vector<std::int64_t>& v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return double(v[std::min(v.size() - 1, std::size_t(q * double(v.size())))]);
}

void BM_TriggerFanOut(benchmark::State& state) {
    static auto* w = new World();
    const int n = int(state.range(0));
    const std::string body = R"([{"Bib":123,"TimingPoint":"Finish"}])";
    for (auto _ : state) {
        std::unique_ptr<Child> child;
        if (n > 0) {
            child = std::make_unique<Child>(n, w->web->Port());
            for (int i = 0; i < 10000 && w->Sinks() != std::size_t(n); ++i) std::this_thread::sleep_for(1ms);
            if (w->Sinks() != std::size_t(n)) {
                state.SkipWithError("the sockets did not all subscribe");
                return;
            }
        }
        const int openThreads = threads();
        std::vector<std::int64_t> answers, answeredAt;
        const auto start = Clock::now();
        const auto cpu0 = cpuNs();
        for (int k = 0; k < kAdds; ++k) {
            std::this_thread::sleep_until(start + k * std::chrono::microseconds(1'000'000 / kAddsPerSecond));
            const auto t0 = nowNs();
            auto a = w->client->NewRequest("times/add").Int("first", k * kPerAdd).Exec(body);
            const auto t1 = nowNs();
            if (a.Err) {
                state.SkipWithError("add failed");
                return;
            }
            answers.push_back(t1 - t0);
            answeredAt.push_back(t1);
        }
        // The last messages arrive: every browser read every passing, or the passings are lost. The
        // limit is far beyond a healthy run's 100 ms, even under the sanitizers.
        if (child) (void)child->AllRead(30s);
        const auto cpu = cpuNs() - cpu0;
        const std::size_t cut = std::size_t(n) - std::min<std::size_t>(std::size_t(n), w->Sinks());
        std::vector<std::int64_t> delivered;
        if (child) {
            for (const Read& r : child->Finish())
                delivered.push_back(std::max<std::int64_t>(0, r.at - answeredAt[std::size_t(r.passing / kPerAdd)]));
            for (int i = 0; i < 5000 && w->Sinks() != 0; ++i) std::this_thread::sleep_for(1ms);  // all left
        }
        const double expected = double(n) * kAdds * kPerAdd;
        state.SetIterationTime(at(answers, 0.5) / 1e9);
        state.counters["answer_p99_us"] = at(answers, 0.99) / 1e3;
        state.counters["deliver_p99_ms"] = at(delivered, 0.99) / 1e6;
        state.counters["arrived"] = n > 0 ? double(delivered.size()) / expected : 1;
        state.counters["cut"] = double(cut);
        state.counters["threads"] = openThreads;
        state.counters["cpu_us_per_msg"] = delivered.empty() ? 0 : double(cpu) / 1e3 / double(delivered.size());
        if (n > 0 && double(delivered.size()) != expected) {
            state.SkipWithError(("arrived " + std::to_string(delivered.size()) + " of " +
                                 std::to_string(std::int64_t(expected)) + " passings in order")
                                    .c_str());
            return;
        }
        if (cut != 0) {
            state.SkipWithError((std::to_string(cut) + " sockets cut by the web server").c_str());
            return;
        }
    }
}

struct Quiet {
    Quiet() { bench::support::LogFrom(lib::log::Level::Fatal); }
} quiet;

}  // namespace

BENCHMARK(BM_TriggerFanOut)
    ->Apply([](benchmark::internal::Benchmark* b) {
        for (int n : {0, 1, 100, 1000, 2000}) {
            if (n <= 100 || !bench::support::kSanitized) b->Arg(n);
        }
    })
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
