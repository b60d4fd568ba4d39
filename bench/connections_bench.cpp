// One small job (1/22, the server ID) answered through the job server on loopback, beside a bare TCP
// echo of the same bytes (request frame in, answer frame out) in the same run; then 50 connections at
// once; the event-server client's connection shared by 1, 8 and 32 callers against the same server;
// and the event file's download (job 1/7) of an event file of 8 to 360 MB, four answers asked at once
// on one connection and read one after another, with the server's growth of resident memory; the same
// of a picture-heavy event for four clients that read none; and the settings save of a large picture,
// one or four at once, with the most the process held meanwhile; and the upload of a picture-heavy
// event file (job 16/1, zlib) over the open event, with the most the process grew meanwhile.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "bench/support/allocs.h"
#include "bench/support/process.h"
#include "lib/helpers/heaptrim/heaptrim.h"
#include "lib/log/log.h"
#include "lib/qelbase/qelconn/qelconn.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"
#include "qelserver/pkg/server/connections/connections.h"
#include "qelserver/pkg/server/connections/internal/testclient.h"

namespace {

using namespace qelserver::server::connections;
using lib::qelbase::job::RequestFrame;

struct JobServer {
    JobServer() : conns({.port = 0, .rndServerID = 4242}, registry) {
        bench::support::LogFrom(lib::log::Level::Fatal);
        if (!conns.Listen()) std::abort();
        std::thread([this] { conns.Run(); }).detach();
    }
    qelserver::events::Registry registry;
    Connections conns;
};

JobServer& server() {
    static auto* s = new JobServer();
    return *s;
}

// Waits until the server has closed every event its clients left: a closing event still writes its
// file, which must not outlive the benchmark's folder.
void waitEventsClosed() {
    for (int i = 0; i < 3000 && server().registry.GetEventCount() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::string requestBytes() {
    std::string out;
    lib::qelbase::job::AppendRequestFrame(out, {.Category = 1, .SubCategory = 22, .JobID = 1});
    return out;
}

std::string answerBytes() {
    return lib::qelbase::job::JobResult{.ServerID = 1, .JobID = 1, .Result = 2, .Data = "4242"}.CreateHTTP();
}

// Reads exactly n bytes per request and answers with the answer frame's bytes.
struct EchoServer {
    EchoServer() {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 64) != 0)
            std::abort();
        socklen_t len = sizeof a;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        std::thread([this] {
            for (;;) {
                const int fd = ::accept(listener, nullptr, nullptr);
                if (fd < 0) return;
                std::thread([fd] {
                    const int on = 1;
                    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                    const std::string req = requestBytes(), ans = answerBytes();
                    std::string buf(req.size(), '\0');
                    for (;;) {
                        std::size_t got = 0;
                        while (got < req.size()) {
                            const ssize_t n = ::recv(fd, buf.data() + got, req.size() - got, 0);
                            if (n <= 0) {
                                ::close(fd);
                                return;
                            }
                            got += std::size_t(n);
                        }
                        if (::send(fd, ans.data(), ans.size(), MSG_NOSIGNAL) <= 0) break;
                    }
                    ::close(fd);
                }).detach();
            }
        }).detach();
    }
    int listener = -1;
    int port = 0;
};

EchoServer& echo() {
    static auto* s = new EchoServer();
    return *s;
}

// Reports the heap allocations of the process (both ends) per job, from the first thread's view of
// the run.
void BM_JobRoundTrip(benchmark::State& state) {
    testclient::Client c(server().conns.Port());
    const RequestFrame frame{.Category = 1, .SubCategory = 22};
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        auto r = c.Call(frame);
        benchmark::DoNotOptimize(r);
    }
    if (state.thread_index() == 0) {
        state.counters["allocs/job"] =
            benchmark::Counter(double(bench::support::Allocations() - before), benchmark::Counter::kAvgIterations);
    }
}
BENCHMARK(BM_JobRoundTrip)->UseRealTime();
BENCHMARK(BM_JobRoundTrip)->Threads(50)->UseRealTime();

void BM_BareEchoRoundTrip(benchmark::State& state) {
    testclient::Client c(echo().port);
    const std::string req = requestBytes();
    const std::size_t answerSize = answerBytes().size();
    std::string buf(answerSize, '\0');
    for (auto _ : state) {
        c.WriteRaw(req);
        // The client's own frame reader parses the answer, as in the job round trip.
        auto a = c.Read();
        benchmark::DoNotOptimize(a);
    }
}
BENCHMARK(BM_BareEchoRoundTrip)->UseRealTime();
BENCHMARK(BM_BareEchoRoundTrip)->Threads(50)->UseRealTime();

lib::qelbase::qelconn::QELConn& clientConn() {
    static auto* conn = [] {
        auto* c = new lib::qelbase::qelconn::QELConn();
        if (c->Connect("127.0.0.1", server().conns.Port(), 0)) std::abort();
        return c;
    }();
    return *conn;
}

// Callers share one connection; each waits for its own answer and reads its body.
void BM_ClientRoundTrip(benchmark::State& state) {
    auto& conn = clientConn();
    char buf[64];
    for (auto _ : state) {
        auto r = conn.ExecCommand(1, 22, {}, {});
        if (!r) {
            state.SkipWithError("job failed");
            break;
        }
        while (!r->Data->End()) (void)r->Data->Read(buf);
    }
}
BENCHMARK(BM_ClientRoundTrip)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();

// Returns the process's resident kB now.
long residentKB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
}

// Samples the process's resident memory every period from its making on.
class ResidentPeak {
public:
    explicit ResidentPeak(std::chrono::milliseconds period)
        : before_(residentKB()), most_(before_), sampler_([this, period](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  raise();
                  std::this_thread::sleep_for(period);
              }
          }) {}
    // Returns the resident kB at the making.
    long Before() const { return before_; }
    // Stops the sampling; returns the most the process grew since the making, in kB.
    long Grown() {
        sampler_.request_stop();
        if (sampler_.joinable()) sampler_.join();
        raise();
        return most_.load() - before_;
    }

private:
    void raise() {
        const long now = residentKB();
        for (long was = most_.load(); now > was && !most_.compare_exchange_weak(was, now);) {
        }
    }
    const long before_;
    std::atomic<long> most_;
    std::jthread sampler_;
};

// An event file of about mb MB, most of it bytes that do not pack (as pictures in a file).
std::string eventFileOf(std::int64_t mb) {
    const std::string path = bench::support::TempFile("download-" + std::to_string(mb) + ".qel");
    if (std::filesystem::exists(path)) return path;
    if (!qelserver::database::sqlite::SQLite(path).Create()) std::abort();
    qelserver::database::sqlite::SQLite store(path);
    if (!store.Open() || !store.Exec("CREATE TABLE pad(b BLOB)")) std::abort();
    for (std::int64_t i = 0; i < mb; ++i) {
        if (!store.Exec("INSERT INTO pad VALUES(randomblob(1048576))")) std::abort();
    }
    (void)store.Close();
    return path;
}

// Four answers asked at once on the client's connection, so three wait while the first is read: the
// server holds none of them whole, nor the client (which reads each in pieces). Reports the bytes of
// the file per second and the most the process (server and client) grew in resident memory.
void BM_EventFileDownload(benchmark::State& state) {
    const std::string path = eventFileOf(state.range(0));
    const auto fileSize = std::filesystem::file_size(path);
    auto& conn = clientConn();
    if (auto r = conn.ExecCommand(1, 1, {path}, {}); !r || r->Result != 0) {
        state.SkipWithError("open failed");
        return;
    }
    const long before = residentKB();
    std::atomic<long> most{before};
    std::atomic<bool> failed{false};
    for (auto _ : state) {
        std::vector<std::jthread> downloads;
        for (int i = 0; i < 4; ++i) {
            downloads.emplace_back([&] {
                auto r = conn.ExecCommand(1, 7, {"0", ""}, {});
                if (!r || r->Result != 0 || r->ContentLength != (fileSize + 2) / 3 * 4) {
                    failed = true;
                    return;
                }
                std::string buf(1 << 16, '\0');
                for (std::uint64_t got = 0; !r->Data->End();) {
                    auto n = r->Data->Read(buf);
                    if (!n) {
                        failed = true;
                        return;
                    }
                    if ((got += *n) % (16 << 20) < *n) most = std::max(most.load(), residentKB());
                }
            });
        }
    }
    if (failed) state.SkipWithError("a download failed");
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 4 * std::int64_t(fileSize));
    state.counters["grown_MB"] = double(most.load() - before) / 1024;
}
BENCHMARK(BM_EventFileDownload)->ArgsProduct({bench::support::Sizes({8, 64, 360}, 8)})->Iterations(1)->UseRealTime();

// An event file of about mb MB whose bytes are pictures in its settings (long texts in the file, as
// pictures imported without a settings folder lie), 16 MB each.
std::string pictureEventOf(std::int64_t mb) {
    const std::string path = bench::support::TempFile("pictures-" + std::to_string(mb) + ".qel");
    if (std::filesystem::exists(path)) return path;
    if (!qelserver::database::sqlite::SQLite(path).Create()) std::abort();
    qelserver::database::sqlite::SQLite store(path);
    if (!store.Open()) std::abort();
    for (std::int64_t i = 0; i * 16 < mb; ++i) {
        const std::string each = std::to_string(std::min<std::int64_t>(16, mb - i * 16) << 20);
        if (!store.Exec("INSERT INTO settings(Name, Type, Value) VALUES('ListPictures_" + std::to_string(i) +
                        ".png', 1, substr(hex(randomblob(" + each + " / 2)), 1, " + each + "))"))
            std::abort();
    }
    (void)store.Close();
    return path;
}

// Four event-file answers (job 1/7) of a picture-heavy event asked at once by clients that read none
// of them: the server takes four copies of the file while the answers wait. Reports the most the
// process grew in resident memory from the event's opening to the fourth copy (peak_MB, sampled every
// 10 ms); more than 200 MB is an error.
void BM_PictureEventSnapshot(benchmark::State& state) {
    const std::string path = pictureEventOf(state.range(0));
    auto& s = server();
    long peak = 0;
    for (auto _ : state) {
        const std::size_t others = s.conns.GetConnectionCount();
        ResidentPeak resident(std::chrono::milliseconds(10));
        std::vector<std::unique_ptr<testclient::Client>> quiet;
        for (int i = 0; i < 4; ++i) {
            quiet.push_back(std::make_unique<testclient::Client>(s.conns.Port(), "127.0.0.1", 4096));
            if (quiet.back()->Call({.Category = 1, .SubCategory = 1, .Param = {path}}).Result != 0) {
                state.SkipWithError("open failed");
                return;
            }
            quiet.back()->Send({.Category = 1, .SubCategory = 7, .Param = {"0", ""}});
        }
        for (;;) {
            const auto c = s.conns.GetConnections();
            if (std::all_of(c.begin(), c.end(), [](const auto& d) { return d.JobsDone == d.Jobs; })) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        peak = std::max(peak, resident.Grown());
        quiet.clear();
        while (s.conns.GetConnectionCount() > others) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    waitEventsClosed();
    state.counters["peak_MB"] = double(peak) / 1024;
    if (peak > 200 * 1024) state.SkipWithError("four unread event files took more than 200 MB");
}
BENCHMARK(BM_PictureEventSnapshot)->ArgsProduct({bench::support::Sizes({64, 384}, 64)})->Iterations(1)->UseRealTime();

// The settings save of a large picture (job settings/savesettings, its value a base64 text of mb MB)
// through the job server, from 1 or 4 clients at once, each on its own connection. Reports the most
// the process grew in resident memory while the saves ran (the bodies were made before) and that per
// body byte: what the server holds of a large body at its peak; and what stayed resident after. Four pictures of 125 MB
// at once must keep within 600 MB.
void BM_LargeSettingsSave(benchmark::State& state) {
    // As the event server runs: large freed blocks go back to the system.
    static const bool fixed = lib::helpers::heaptrim::FixThresholds();
    benchmark::DoNotOptimize(fixed);
    const std::int64_t mb = state.range(0);
    const int clients = int(state.range(1));
    const std::string path =
        bench::support::TempFile("save-" + std::to_string(mb) + "-" + std::to_string(clients) + ".qel");
    std::filesystem::remove(path);
    if (!qelserver::database::sqlite::SQLite(path).Create()) std::abort();
    std::vector<std::unique_ptr<lib::qelbase::qelconn::QELConn>> conns;
    for (int i = 0; i < clients; ++i) {
        auto c = std::make_unique<lib::qelbase::qelconn::QELConn>();
        if (c->Connect("127.0.0.1", server().conns.Port(), 0)) std::abort();
        if (auto r = c->ExecCommand(1, 1, {path}, {}); !r || r->Result != 0) {
            state.SkipWithError("open failed");
            return;
        }
        conns.push_back(std::move(c));
    }
    const std::size_t textSize = std::size_t(mb) << 20;
    std::vector<std::string> bodies(static_cast<std::size_t>(clients));
    long held = 0, kept = 0;
    bool failed = false;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < clients; ++i) {
            std::string& body = bodies[std::size_t(i)];
            body.clear();
            body.reserve(textSize + 64);
            body += "[{\"Name\":\"ListPictures_bench" + std::to_string(i) + ".bmp\",\"Value\":\"";
            // Base64's letters, another text each round, so that every save writes.
            const char first = char('A' + (state.iterations() + std::uint64_t(i)) % 26);
            for (std::size_t k = 0; k < textSize; ++k) body += k == 0 ? first : char('a' + k % 26);
            body += "\"}]";
        }
        ResidentPeak resident(std::chrono::milliseconds(2));
        state.ResumeTiming();
        {
            std::vector<std::jthread> saves;
            for (int i = 0; i < clients; ++i) {
                saves.emplace_back([&, i] {
                    auto a = conns[std::size_t(i)]->Exec("settings/savesettings", bodies[std::size_t(i)]);
                    if (a.Err || a.Code != 0) failed = true;
                });
            }
        }
        state.PauseTiming();
        held = std::max(held, resident.Grown());
        // What stays resident once the saves are done: freed memory the allocator did not give back.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kept = std::max(kept, residentKB() - resident.Before());
        state.ResumeTiming();
    }
    for (auto& c : conns) (void)c->Close();
    waitEventsClosed();
    if (failed) state.SkipWithError("a save failed");
    state.SetBytesProcessed(std::int64_t(state.iterations()) * clients * std::int64_t(textSize));
    state.counters["held_MB"] = double(held) / 1024;
    state.counters["kept_MB"] = double(kept) / 1024;
    state.counters["held_per_body"] = double(held) * 1024 / double(textSize * std::size_t(clients));
    if (clients == 4 && mb >= 125 && held > 600 * 1024) state.SkipWithError("held more than 600 MB");
}
BENCHMARK(BM_LargeSettingsSave)
    ->ArgsProduct({bench::support::Sizes({8, 32, 125}, 8), {1, 4}})
    ->Iterations(2)
    ->UseRealTime();

// The upload of a picture-heavy event file of mb MB (job 16/1, one zlib stream, made before) over
// the open event, on one connection. Reports the bytes of the file per second and the most the process
// grew in resident memory while the upload was sent, unpacked and opened (peak_MB, sampled every
// 2 ms): the server keeps the body on disk and unpacks it in pieces, so more than 64 MB at any size
// is an error.
void BM_EventFileUpload(benchmark::State& state) {
    const std::string source = pictureEventOf(state.range(0));
    std::string frame;
    {
        std::ifstream in(source, std::ios::binary);
        const std::string file((std::istreambuf_iterator<char>(in)), {});
        uLongf size = compressBound(uLong(file.size()));
        std::string zipped(size, '\0');
        if (compress2(reinterpret_cast<Bytef*>(zipped.data()), &size, reinterpret_cast<const Bytef*>(file.data()),
                      uLong(file.size()), 1) != Z_OK)
            std::abort();
        zipped.resize(size);
        if (auto err = lib::qelbase::job::AppendRequestFrame(
                frame, {.Category = 16, .SubCategory = 1, .Param = {"2"}, .Body = zipped, .JobID = 7}))
            std::abort();
    }
    const std::string target = bench::support::TempFile("upload-target.qel");
    std::filesystem::remove(target);
    if (!qelserver::database::sqlite::SQLite(target).Create()) std::abort();
    long peak = 0;
    bool failed = false;
    {
        testclient::Client c(server().conns.Port());
        if (c.Call({.Category = 1, .SubCategory = 1, .Param = {target}}).Result != 0) {
            state.SkipWithError("open failed");
            return;
        }
        for (auto _ : state) {
            ResidentPeak resident(std::chrono::milliseconds(2));
            c.WriteRaw(frame);
            auto a = c.Read();
            failed = failed || !a || a->Reply.Result != 0;
            peak = std::max(peak, resident.Grown());
        }
    }
    waitEventsClosed();
    if (failed) state.SkipWithError("an upload failed");
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(std::filesystem::file_size(source)));
    state.counters["peak_MB"] = double(peak) / 1024;
    if (peak > 64 * 1024) state.SkipWithError("an upload took more than 64 MB");
}
BENCHMARK(BM_EventFileUpload)->ArgsProduct({bench::support::Sizes({64, 384}, 64)})->Iterations(2)->UseRealTime();

}  // namespace
