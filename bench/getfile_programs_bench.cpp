// The event file coming down as an organiser downloads it: the built QELServer2 and the built tavro on
// free ports of 127.0.0.1, an event of about 100 MB (pictures in its settings, random bytes in hex) open
// in tavro, and its "file/getfile" read by libcurl at full speed into a file; beside it cp of the same
// event file into another file of the same folder. The argument is the pictures' size in MB.
//
// The download's speed over cp's is the goal (at least 0.3): BM_TavroGetFile measures cp as well, after
// its downloads, and reports it (cp_MBps) with the ratio of their best runs (of_cp), the ones the
// machine's other work disturbed least; below the goal is an error in the release build. first_byte_ms
// is the best run's wait for the answer's start (the event server's snapshot of the file). Under the
// sanitizers the programs run checked, and the ratio is only reported.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/process.h"
#include "lib/testsupport/program.h"
#include "lib/testsupport/testsupport.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kGoal = 0.3;

// The demo event of the build with mb MB of pictures in its settings, 16 MB each; made once.
const fs::path& eventFile(std::int64_t mb) {
    static fs::path path;
    static std::int64_t made = -1;
    if (made == mb) return path;
    if (!path.empty()) fs::remove(path);
    path = fs::temp_directory_path() / ("getfile-" + std::to_string(mb) + ".qel");
    const fs::path demo = fs::path(TAVRO_PATH).parent_path().parent_path() / "Resources" / "Demo3en.qel";
    std::error_code ec;
    fs::copy_file(demo, path, fs::copy_options::overwrite_existing, ec);
    sqlite3* db = nullptr;
    bool ok = !ec && sqlite3_open(path.c_str(), &db) == SQLITE_OK;
    for (std::int64_t i = 0; ok && i * 16 < mb; ++i) {
        const std::string each = std::to_string(std::min<std::int64_t>(16, mb - i * 16) << 20);
        const std::string sql = "INSERT INTO settings(Name, Type, Value) VALUES('ListPictures_" + std::to_string(i) +
                                ".png', 1, substr(hex(randomblob(" + each + " / 2)), 1, " + each + "))";
        ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    sqlite3_close(db);
    made = ok ? mb : -1;
    if (!ok) fs::remove(path, ec);
    return path;
}

// Returns the seconds one run of cp takes to copy the file into the target (a new file); < 0 when it
// failed.
double cpSeconds(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::remove(to, ec);
    const auto start = Clock::now();
    const char* argv[] = {"cp", from.c_str(), to.c_str(), nullptr};
    pid_t pid = -1;
    if (::posix_spawnp(&pid, "cp", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    return fs::file_size(to, ec) == fs::file_size(from) ? s : -1;
}

// The least of a few runs of cp: the one the machine's other work disturbed least.
double bestCpSeconds(const fs::path& from, const fs::path& to, int runs) {
    double best = -1;
    for (int i = 0; i < runs; ++i) {
        const double s = cpSeconds(from, to);
        if (s < 0) return -1;
        best = best < 0 ? s : std::min(best, s);
    }
    return best;
}

// Both programs on a temporary home with the event file open in tavro; stopped (and waited for) at the
// end, killed when they do not end.
class Programs {
public:
    explicit Programs(const fs::path& event) { failure_ = start(event); }
    ~Programs() {
        for (auto* p : {web_.get(), qel_.get()}) {
            if (p != nullptr && p->Stop(SIGTERM) < 0) p->Kill();
        }
    }
    Programs(const Programs&) = delete;
    Programs& operator=(const Programs&) = delete;

    // Returns what failed at the start, "" when both programs run with the event open.
    const std::string& Failure() const { return failure_; }

    // Downloads the event file into the target at full speed; returns its bytes, or -1 when the answer
    // was no event file. firstByte: the seconds until the answer began (the event server's snapshot).
    std::int64_t Download(const fs::path& target, double* firstByte = nullptr) {
        struct Sink {
            int fd;
            std::int64_t bytes = 0;
            char head[16] = {};
        } sink{::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
        if (sink.fd < 0) return -1;
        const std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/_" + eventID_ + "/api/file/getfile";
        CURL* c = curl_easy_init();
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_TIMEOUT, 600L);
        curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
        curl_easy_setopt(
            c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t n, size_t m, void* out) -> size_t {
                auto& s = *static_cast<Sink*>(out);
                const std::size_t len = n * m;
                if (s.bytes < 16) std::memcpy(s.head + s.bytes, p, std::min<std::size_t>(len, 16 - s.bytes));
                for (std::size_t done = 0; done < len;) {
                    const ssize_t w = ::write(s.fd, p + done, len - done);
                    if (w <= 0) return 0;
                    done += std::size_t(w);
                }
                s.bytes += std::int64_t(len);
                return len;
            });
        long status = 0;
        if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        if (firstByte != nullptr) curl_easy_getinfo(c, CURLINFO_STARTTRANSFER_TIME, firstByte);
        curl_easy_cleanup(c);
        ::close(sink.fd);
        return status == 200 && std::memcmp(sink.head, "SQLite format 3", 16) == 0 ? sink.bytes : -1;
    }

private:
    // Starts both programs and hands the event to tavro; returns what failed, "" when nothing did.
    std::string start(const fs::path& event) {
        const std::string qelPort = std::to_string(lib::testsupport::FreePort());
        qel_ = std::make_unique<lib::testsupport::Program>(lib::testsupport::ProgramSetup{
            .exe = QELSERVER2_PATH, .args = {"--port", qelPort}, .home = dir_.Path(), .out = dir_.Path() / "qel.txt"});
        qel_->Start();
        if (!qel_->Says("Listening on port " + qelPort)) return fail("QELServer2 did not listen");
        const std::vector<std::pair<std::string, std::string>> env = {
            {"TAVRO_DEBUG_LEVEL", "debug"},  // the hand-over says when the event is open
            {"ZV_LOCAL_EVENT_SERVER_PORT", qelPort},
            {"ZV_TIMING_PORT", std::to_string(lib::testsupport::FreePort())}};  // never a person's own 35401
        port_ = lib::testsupport::FreePort();
        web_ = std::make_unique<lib::testsupport::Program>(
            lib::testsupport::ProgramSetup{.exe = TAVRO_PATH,
                                           .args = {"-port", std::to_string(port_)},
                                           .home = dir_.Path(),
                                           .dataHome = "share",
                                           .out = dir_.Path() / "tavro.txt",
                                           .env = env});
        web_->Start();
        if (!web_->Says("Starting IPC Service")) return fail("tavro did not start");
        lib::testsupport::Program handOver({.exe = TAVRO_PATH,
                                            .args = {event.string()},
                                            .home = dir_.Path(),
                                            .dataHome = "share",
                                            .out = dir_.Path() / "second.txt",
                                            .env = env});
        handOver.Start();
        if (handOver.Stop() != 0) return fail("the hand-over of the event failed");
        if (!web_->Says("Finished opening event.")) return fail("tavro did not open the event");
        const std::string list = get("/api/local/eventlist");
        const std::size_t at = list.find("\"ID\":\"");
        if (at == std::string::npos) return fail("no event in tavro's list");
        eventID_ = list.substr(at + 6, list.find('"', at + 6) - at - 6);
        return {};
    }
    // Returns what failed with the end of the output of the program that failed.
    std::string fail(const std::string& what) { return what + ": " + (web_ ? web_->Output(2000) : qel_->Output(2000)); }
    std::string get(const std::string& path) {
        CURL* c = curl_easy_init();
        const std::string url = "http://127.0.0.1:" + std::to_string(port_) + path;
        std::string body;
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(
            c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t n, size_t m, void* out) {
                static_cast<std::string*>(out)->append(p, n * m);
                return n * m;
            });
        const bool ok = curl_easy_perform(c) == CURLE_OK;
        curl_easy_cleanup(c);
        return ok ? body : std::string();
    }

    lib::testsupport::TempDir dir_{"getfile"};
    std::unique_ptr<lib::testsupport::Program> qel_, web_;
    int port_ = 0;
    std::string eventID_, failure_;
};

const bool kCurl = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;

void BM_TavroGetFile(benchmark::State& state) {
    const fs::path& event = eventFile(state.range(0));
    if (!kCurl || event.empty() || !fs::exists(event)) {
        state.SkipWithError("no event file");
        return;
    }
    const auto size = std::int64_t(fs::file_size(event));
    const fs::path target = fs::temp_directory_path() / "getfile-download.qel";
    std::error_code ec;
    {
        Programs p(event);
        if (!p.Failure().empty()) {
            state.SkipWithError(p.Failure().c_str());
            return;
        }
        // Once untimed: the answer is the whole file, and tavro's first download reads what it needs.
        if (p.Download(target) != size) {
            state.SkipWithError("the download is not the event file");
            return;
        }
        double best = 0, bestFirstByte = 0;
        for (auto _ : state) {
            fs::remove(target, ec);
            const auto start = Clock::now();
            double firstByte = 0;
            const std::int64_t got = p.Download(target, &firstByte);
            const double s = std::chrono::duration<double>(Clock::now() - start).count();
            state.SetIterationTime(s);
            if (best == 0 || s < best) {
                best = s;
                bestFirstByte = firstByte;
            }
            if (got != size) {
                state.SkipWithError("a download is not the event file");
                break;
            }
        }
        state.SetBytesProcessed(std::int64_t(state.iterations()) * size);
        const double cp = bestCpSeconds(event, target, 3);
        fs::remove(target, ec);
        if (cp <= 0 || best <= 0) {
            if (cp <= 0) state.SkipWithError("cp failed");
            return;
        }
        const double mb = double(size) / (1 << 20);
        const double ratio = cp / best;
        state.counters["cp_MBps"] = mb / cp;
        state.counters["first_byte_ms"] = bestFirstByte * 1000;
        state.counters["of_cp"] = ratio;
        if (!bench::support::kSanitized && ratio < kGoal) {
            const std::string why = fmt::format(
                "the download at {:.0f} MB/s (its first byte after {:.0f} ms) is {:.2f} x cp ({:.0f} MB/s), "
                "below {}",
                mb / best, bestFirstByte * 1000, ratio, mb / cp, kGoal);
            state.SkipWithError(why.c_str());
        }
    }
}
BENCHMARK(BM_TavroGetFile)
    ->Arg(bench::support::Brief(100, 8))
    ->ArgName("MB")
    ->Iterations(bench::support::Brief(5, 1))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// cp of the same event file into a new file of the same folder.
void BM_TavroGetFileCp(benchmark::State& state) {
    const fs::path& event = eventFile(state.range(0));
    if (event.empty() || !fs::exists(event)) {
        state.SkipWithError("no event file");
        return;
    }
    const fs::path target = fs::temp_directory_path() / "getfile-copy.qel";
    for (auto _ : state) {
        const double s = cpSeconds(event, target);
        if (s < 0) {
            state.SkipWithError("cp failed");
            break;
        }
        state.SetIterationTime(s);
    }
    std::error_code ec;
    fs::remove(target, ec);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(fs::file_size(event)));
}
BENCHMARK(BM_TavroGetFileCp)
    ->Arg(bench::support::Brief(100, 8))
    ->ArgName("MB")
    ->Iterations(bench::support::Brief(5, 1))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
