// Forwarding of write jobs: queueing one job inside the write lock (ForwardJob of a running mirror)
// beside a mutex-guarded push of the same job reference; and draining 10,000 queued jobs to a target
// on loopback beside writing the same frames on a plain socket to the same target. The target reads
// every frame with the protocol's reader, answers the start jobs and counts the replayed ones.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "bench/support/process.h"
#include "lib/log/log.h"
#include "lib/qelbase/job/framing.h"
#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"
#include "qelserver/pkg/events/command/forwarding/forwarding.h"
#include "qelserver/pkg/events/command/jobsync/storetx.h"

namespace {

namespace job = lib::qelbase::job;
namespace forwarding = qelserver::events::command::forwarding;
using JobRef = std::shared_ptr<const job::QELJob>;

JobRef writeJob() {
    return std::make_shared<const job::QELJob>(
        job::QELJob{.ID = 9,
                    .ForeignID = 41,
                    .Category = 21,
                    .SubCategory = 1,
                    .Param = {"part/savevalue?bib=12&field=Firstname&value=Anna", "1"},
                    .ConnectionName = "desk"});
}

// Counts the replayed jobs (job ID 0) it reads; answers the others.
class SinkTarget {
public:
    SinkTarget() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            throw std::runtime_error("listen failed");
        }
        port_ = ntohs(a.sin_port);
        std::thread([this] {
            for (;;) {
                const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) return;
                std::thread([this, c] { serve(c); }).detach();
            }
        }).detach();
    }
    int Port() const { return port_; }
    std::int64_t Replayed() const { return replayed_.load(std::memory_order_acquire); }

private:
    void serve(int c) {
        job::FrameReader reader([c](std::span<char> buf) -> lib::log::errors::Result<std::size_t> {
            const ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
            if (n < 0) return std::unexpected(lib::log::errors::New("recv"));
            return std::size_t(n);
        });
        for (;;) {
            auto r = reader.ReadRequest();
            if (!r) break;
            const job::QELJob& j = r->Job;
            if (j.ForeignID == 0) {
                replayed_.fetch_add(1, std::memory_order_release);
                continue;
            }
            const std::string answer = j.Respond(j.Category == 21 ? 1 : 0, j.Category == 21 ? "[]" : "").CreateHTTP();
            (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
        ::close(c);
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<std::int64_t> replayed_{0};
};

// One event and a running live backup of it to the sink.
struct Mirror {
    Mirror() {
        bench::support::LogFrom(lib::log::Level::Fatal);
        const std::string path = dir.File("source.qel");
        if (!qelserver::database::sqlite::SQLite(path).Create()) throw std::runtime_error("create failed");
        auto e = qelserver::events::engine::NewQELFile(path, {});
        if (!e) throw std::runtime_error(e.error().Text());
        engine = std::move(*e);
        // The sender's idle pause is shortened so that each round measures the drain, not the wake-up.
        backup = std::make_unique<forwarding::Forwarding>(
            *engine, sync, true,
            forwarding::Options{.backupPort = sink.Port(), .idlePoll = std::chrono::milliseconds(1)});
        if (auto err = backup->Start("127.0.0.1", dir.File("copy.qel"), "")) throw std::runtime_error(err.Text());
        WaitReplayed(2);  // the backup mark and the upload
    }
    // Waits until the sink has read n replayed jobs in all.
    void WaitReplayed(std::int64_t n) const {
        while (sink.Replayed() < n) std::this_thread::yield();
    }

    lib::testsupport::TempDir dir{"forwarding-bench"};
    SinkTarget sink;
    std::unique_ptr<qelserver::events::engine::Engine> engine;
    qelserver::events::command::jobsync::NoTransaction transaction;
    qelserver::events::command::jobsync::Sync sync{transaction, [](const job::QELJob&, bool) {}};
    std::unique_ptr<forwarding::Forwarding> backup;
};

Mirror& mirror() {
    static auto* m = new Mirror();
    return *m;
}

// The queue is drained between rounds of 100 (below the first warning), outside the timing.
constexpr int kRound = 100;

void BM_ForwardJob(benchmark::State& state) {
    Mirror& m = mirror();
    const JobRef j = writeJob();
    std::int64_t sent = m.sink.Replayed();
    for (auto _ : state) {
        for (int i = 0; i < kRound; ++i) m.backup->ForwardJob(j);
        state.PauseTiming();
        sent += kRound;
        m.WaitReplayed(sent);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRound);
}
// Fixed rounds: each waits for the drain outside the timing, which would make an open-ended run long.
BENCHMARK(BM_ForwardJob)->Iterations(3000);

void BM_MutexPushJobRef(benchmark::State& state) {
    std::mutex mu;
    std::deque<JobRef> q;
    const JobRef j = writeJob();
    for (auto _ : state) {
        for (int i = 0; i < kRound; ++i) {
            std::lock_guard lock(mu);
            q.push_back(j);
        }
        state.PauseTiming();
        q.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRound);
}
BENCHMARK(BM_MutexPushJobRef)->Iterations(3000);

constexpr int kDrain = 10000;

void BM_DrainQueue(benchmark::State& state) {
    Mirror& m = mirror();
    const JobRef j = writeJob();
    std::int64_t sent = m.sink.Replayed();
    for (auto _ : state) {
        for (int i = 0; i < kDrain; ++i) m.backup->ForwardJob(j);
        sent += kDrain;
        m.WaitReplayed(sent);
    }
    state.SetItemsProcessed(state.iterations() * kDrain);
}
BENCHMARK(BM_DrainQueue)->Unit(benchmark::kMillisecond);

void BM_PlainSocketFrames(benchmark::State& state) {
    Mirror& m = mirror();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(m.sink.Port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        state.SkipWithError("connect failed");
        return;
    }
    const int on = 1;  // as the mirror's connection
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // The frame the sender writes: the job's category, sub-category and parameters only.
    const JobRef j = writeJob();
    std::int64_t sent = m.sink.Replayed();
    for (auto _ : state) {
        for (int i = 0; i < kDrain; ++i) {
            std::string out;
            (void)job::AppendRequestFrame(out,
                                          {.Category = j->Category, .SubCategory = j->SubCategory, .Param = j->Param});
            for (std::string_view rest = out; !rest.empty();) {
                const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
                if (n <= 0) {
                    state.SkipWithError("send failed");
                    ::close(fd);
                    return;
                }
                rest.remove_prefix(std::size_t(n));
            }
        }
        sent += kDrain;
        m.WaitReplayed(sent);
    }
    state.SetItemsProcessed(state.iterations() * kDrain);
    ::close(fd);
}
BENCHMARK(BM_PlainSocketFrames)->Unit(benchmark::kMillisecond);

}  // namespace
