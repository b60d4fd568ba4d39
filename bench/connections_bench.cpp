// One small job (1/22, the server ID) answered through the job server on loopback, beside a bare TCP
// echo of the same bytes (request frame in, answer frame out) in the same run; then 50 connections at
// once; and the event-server client's connection shared by 1, 8 and 32 callers against the same server.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "bench/support/allocs.h"
#include "bench/support/process.h"
#include "lib/log/log.h"
#include "lib/qelbase/qelconn/qelconn.h"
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
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 64) != 0) std::abort();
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

}  // namespace
