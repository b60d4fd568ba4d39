// One job on loopback TCP through the job protocol's own codec at both ends: the client writes a
// request frame and reads the answer with the frame reader; the server reads the request into a job,
// answers it and writes the answer frame. Beside it, in the same run, a bare TCP echo of the same
// bytes: the server reads as many bytes as the request has and writes the answer's bytes back.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "lib/qelbase/job/framing.h"

namespace {

using namespace lib::qelbase::job;
namespace errors = lib::log::errors;

const RequestFrame kJob{.Category = 21, .SubCategory = 1, .Param = {"data/count?filter=[Bib]>0", "1"}, .JobID = 1};
const std::string kAnswerBody = "4242";

void noDelay(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

bool recvExactly(int fd, char* out, std::size_t n) {
    while (n > 0) {
        const ssize_t got = ::recv(fd, out, n, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        n -= std::size_t(got);
    }
    return true;
}

FrameReader::ReadFn recvFn(int fd) {
    return [fd](std::span<char> buf) -> errors::Result<std::size_t> {
        for (;;) {
            const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
            if (n >= 0) return std::size_t(n);
            if (errno != EINTR) return std::unexpected(errors::FromErrno(errno, "read"));
        }
    };
}

// A server on 127.0.0.1 that serves one client with `serve`, and that client's socket.
class Loopback {
public:
    explicit Loopback(std::function<void(int fd)> serve) {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            std::abort();
        }
        client_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(client_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
        const int fd = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        if (fd < 0) std::abort();
        noDelay(fd);
        noDelay(client_);
        server_ = std::thread([fd, serve = std::move(serve)] {
            serve(fd);
            ::close(fd);
        });
    }
    ~Loopback() {
        ::shutdown(client_, SHUT_RDWR);
        server_.join();
        ::close(client_);
    }
    int Client() const { return client_; }

private:
    int client_ = -1;
    std::thread server_;
};

// Reads request frames into jobs and answers each, as the job server does.
void serveJobs(int fd) {
    FrameReader reader(recvFn(fd));
    const Writer send = [fd](std::string_view bytes) -> Written {
        if (!sendAll(fd, bytes)) return {0, errors::New("write failed")};
        return {bytes.size(), {}};
    };
    for (;;) {
        auto request = reader.ReadRequest();
        if (!request) return;
        request->Job.StartTime = Clock::now();
        if (request->Job.RespondText(kAnswerBody).WriteTo(send).Err) return;
    }
}

void BM_JobRoundTrip(benchmark::State& state) {
    Loopback link(serveJobs);
    const int fd = link.Client();
    FrameReader reader(recvFn(fd));
    RequestFrame frame = kJob;
    std::string out;
    for (auto _ : state) {
        out.clear();
        (void)AppendRequestFrame(out, frame);
        if (!sendAll(fd, out)) {
            state.SkipWithError("send failed");
            break;
        }
        auto answer = reader.ReadAnswer();
        if (!answer || !answer->IsAnswer || answer->Reply.JobID != frame.JobID || answer->Reply.Data != kAnswerBody) {
            state.SkipWithError("wrong answer");
            break;
        }
        ++frame.JobID;
    }
}
BENCHMARK(BM_JobRoundTrip)->UseRealTime();

// The same bytes without the codec: the request frame out, the answer frame's bytes back.
void BM_BareEchoRoundTrip(benchmark::State& state) {
    std::string request;
    (void)AppendRequestFrame(request, kJob);
    const std::string answer = JobResult{.ServerID = 1, .JobID = 1, .Result = 2, .Data = kAnswerBody}.CreateHTTP();
    Loopback link([&](int fd) {
        std::string in(request.size(), '\0');
        while (recvExactly(fd, in.data(), in.size()) && sendAll(fd, answer)) {
        }
    });
    const int fd = link.Client();
    std::string in(answer.size(), '\0');
    for (auto _ : state) {
        if (!sendAll(fd, request) || !recvExactly(fd, in.data(), in.size())) {
            state.SkipWithError("echo failed");
            break;
        }
        benchmark::DoNotOptimize(in.data());
    }
}
BENCHMARK(BM_BareEchoRoundTrip)->UseRealTime();

}  // namespace
