// One event-server connection shared by 1, 8 and 32 callers doing small jobs against the scripted job
// server, beside a bare TCP exchange of the same request and answer bytes; and a 100 MB answer read
// through the pipe, with the most bytes it held at once.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <thread>

#include "lib/qelbase/qelconn/jobserver/jobserver.h"
#include "lib/qelbase/qelconn/qelconn.h"

namespace {

using namespace lib::qelbase::qelconn;
namespace asio = boost::asio;
using asio::ip::tcp;

const std::string kBig(100u << 20, 'z');

struct Shared {
    jobserver::JobServer server{[](const jobserver::Job& j, jobserver::Session& s) {
        if (j.Job.ParamOr(0) == "big") {
            s.Answer(j.Job.Respond(0, kBig));
        } else {
            s.Answer(j.Job.Respond(0, "pong"));
        }
    }};
    QELConn conn;
    Shared() { (void)conn.Connect("127.0.0.1", server.Port(), 0); }
};

Shared& shared() {
    static Shared s;
    return s;
}

void BM_JobRoundTrip(benchmark::State& state) {
    QELConn& conn = shared().conn;
    char buf[64];
    for (auto _ : state) {
        auto r = conn.ExecCommand(1, 1, {"ping"}, {});
        if (!r) {
            state.SkipWithError("job failed");
            break;
        }
        while (!r->Data->End()) (void)r->Data->Read(buf);
    }
}
BENCHMARK(BM_JobRoundTrip)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();

// The same bytes over a bare socket: the request frame out, the answer frame back.
void BM_BareEchoRoundTrip(benchmark::State& state) {
    std::string request;
    lib::qelbase::job::AppendRequestFrame(request, {.Category = 1, .SubCategory = 1, .Param = {"ping"}, .JobID = 1});
    const std::string answer = lib::qelbase::job::JobResult{.JobID = 1, .Data = "pong"}.CreateHTTP();
    asio::io_context ctx;
    tcp::acceptor acceptor(ctx, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    std::thread echo([&] {
        tcp::socket s = acceptor.accept();
        s.set_option(tcp::no_delay(true));
        std::string in(request.size(), '\0');
        boost::system::error_code ec;
        while (asio::read(s, asio::buffer(in), ec), !ec) asio::write(s, asio::buffer(answer), ec);
    });
    tcp::socket c(ctx);
    c.connect(acceptor.local_endpoint());
    c.set_option(tcp::no_delay(true));
    std::string in(answer.size(), '\0');
    for (auto _ : state) {
        asio::write(c, asio::buffer(request));
        asio::read(c, asio::buffer(in));
    }
    c.shutdown(tcp::socket::shutdown_both);
    c.close();
    echo.join();
}
BENCHMARK(BM_BareEchoRoundTrip)->UseRealTime();

void BM_BigAnswer(benchmark::State& state) {
    QELConn& conn = shared().conn;
    std::vector<char> buf(32768);
    std::size_t held = 0;
    for (auto _ : state) {
        auto r = conn.ExecCommand(1, 1, {"big"}, {});
        if (!r) {
            state.SkipWithError("job failed");
            break;
        }
        const auto& pipe = dynamic_cast<PipeReader&>(*r->Data).Pipe();
        while (!r->Data->End()) {
            held = std::max(held, pipe.Held());
            (void)r->Data->Read(buf);
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBig.size()));
    state.counters["max_held_KiB"] = double(held) / 1024.0;
}
BENCHMARK(BM_BigAnswer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
