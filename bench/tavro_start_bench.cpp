// From the start of the program tavro to its first HTTP answer, beside a bare Boost.Beast program that
// binds and answers (this executable started again with TAVRO_BENCH_BARE_PORT set), in the same run.
// The answer is that of "/", the start page: the bare program answers every request with the status,
// type and bytes tavro gave (read once before timing, and checked to be the same from both).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/process.h"

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// One answer to "/": its status, type and body.
struct Answer {
    int status = 0;  // 0 while nothing answers
    std::string type, body;
    bool operator==(const Answer&) const = default;
};

// The bare side: bind, then answer every request with the answer kept in the file until killed.
[[noreturn]] void bareServer(int port, const char* answerFile) {
    Answer a;
    {
        std::ifstream in(answerFile, std::ios::binary);
        std::string line;
        std::getline(in, line);
        a.status = std::atoi(line.c_str());
        std::getline(in, a.type);
        a.body.assign(std::istreambuf_iterator<char>(in), {});
    }
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    for (;;) {
        tcp::socket s(io);
        acceptor.accept(s);
        boost::beast::flat_buffer buf;
        http::request<http::string_body> req;
        boost::beast::error_code ec;
        http::read(s, buf, req, ec);
        if (ec) continue;
        http::response<http::string_body> res{http::status(a.status), req.version()};
        res.set(http::field::content_type, a.type);
        res.body() = a.body;
        res.prepare_payload();
        http::write(s, res, ec);
    }
}

// Runs before the benchmark library's main when this executable is the bare program.
const bool bareStarted = [] {
    if (const char* p = std::getenv("TAVRO_BENCH_BARE_PORT"))
        bareServer(std::atoi(p), std::getenv("TAVRO_BENCH_BARE_ANSWER"));
    return false;
}();

int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Returns the answer to a GET of "/"; status 0 while nothing answers.
Answer get(int port) {
    try {
        asio::io_context io;
        tcp::socket s(io);
        s.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
        http::request<http::empty_body> req{http::verb::get, "/", 11};
        req.set(http::field::host, "127.0.0.1");
        req.keep_alive(false);
        http::write(s, req);
        boost::beast::flat_buffer buf;
        http::response<http::string_body> res;
        http::read(s, buf, res);
        return {int(res.result_int()), std::string(res[http::field::content_type]), res.body()};
    } catch (const std::exception&) {
        return {};
    }
}

int status(int port) { return get(port).status; }

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0].c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

pid_t startTavro(int port);
pid_t startBare(int port);
bool sameAnswer();

// Starts the program, waits for its first answer and returns its status; stops it untimed.
template <class Start>
void startToAnswer(benchmark::State& state, Start start) {
    static const bool same = sameAnswer();
    if (!same) {
        state.SkipWithError("the two programs answer differently");
        return;
    }
    for (auto _ : state) {
        const int port = freePort();
        const pid_t pid = start(port);
        if (pid < 0) {
            state.SkipWithError("cannot start");
            return;
        }
        int st = 0;
        while ((st = status(port)) == 0) std::this_thread::yield();
        state.PauseTiming();
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        if (st != 200) state.SkipWithError("unexpected status");
        state.ResumeTiming();
    }
}

std::string home() {
    static const std::string dir = [] {
        const auto d = std::filesystem::temp_directory_path() / "tavrohome";
        std::filesystem::create_directories(d);
        return d.string();
    }();
    return dir;
}

pid_t startTavro(int port) {
    return spawn({TAVRO_PATH, "-port", std::to_string(port)},
                 {"HOME=" + home(), "XDG_DATA_HOME=" + home() + "/share", "TAVRO_DEBUG_LEVEL=warn",
                  "ZV_TIMING_PORT=" + std::to_string(freePort())});  // not a person's own tavro's 35401
}

std::string answerFile() { return home() + "/answer"; }

pid_t startBare(int port) {
    // Its temporary folder inside this process's, which goes with it: the bare program ends by the
    // signal, before its own clean-up.
    return spawn({"/proc/self/exe"},
                 {"TAVRO_BENCH_BARE_PORT=" + std::to_string(port), "TAVRO_BENCH_BARE_ANSWER=" + answerFile(),
                  "TMPDIR=" + std::filesystem::temp_directory_path().string()});
}

// Returns the first answer of the program, waiting for it to listen.
Answer firstAnswer(pid_t (*start)(int)) {
    const int port = freePort();
    const pid_t pid = start(port);
    Answer a;
    for (int i = 0; i < 200000 && (a = get(port)).status == 0; ++i) std::this_thread::yield();
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return a;
}

// tavro answers "/" with the start page, and the bare program with the same bytes, before either is
// timed.
bool sameAnswer() {
    const Answer tavro = firstAnswer(&startTavro);
    if (tavro.status != 200 || tavro.body.empty() || tavro.type.find('\n') != std::string::npos) return false;
    {
        std::ofstream out(answerFile(), std::ios::binary);
        out << tavro.status << '\n' << tavro.type << '\n' << tavro.body;
    }
    return firstAnswer(&startBare) == tavro;
}

void BM_TavroStart(benchmark::State& state) { startToAnswer(state, startTavro); }
BENCHMARK(BM_TavroStart)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(bench::support::Brief(20, 2));

void BM_BareServerStart(benchmark::State& state) { startToAnswer(state, startBare); }
BENCHMARK(BM_BareServerStart)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(bench::support::Brief(20, 2));

}  // namespace
