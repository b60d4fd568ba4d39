#include "lib/testsupport/testsupport.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "lib/information/internal/bound.h"
#include "lib/log/internal/writer.h"

namespace lib::testsupport {

namespace fs = std::filesystem;

TempDir::TempDir(std::string_view prefix) {
    std::string pattern = (fs::temp_directory_path() / ("zv-" + std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken the permissions away; give them back so everything can go.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

bool TempDir::Write(std::string_view name, std::string_view bytes) const {
    std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out.flush());
}

std::string TempDir::Read(std::string_view name) const {
    std::ifstream in(File(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

LogWriters::LogWriters()
    : saved_(std::make_unique<log::internal::WriterTableState>(log::internal::SaveWritersForTest())) {}
LogWriters::~LogWriters() { log::internal::RestoreWritersForTest(*saved_); }

ReferenceData::ReferenceData() : saved_(information::internal::CurrentBound()) {}
ReferenceData::~ReferenceData() {
    information::internal::StopSaverTask();
    information::internal::SetBound(saved_);
}

ScopedUmask::ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
ScopedUmask::~ScopedUmask() { ::umask(old_); }

// Out of line: g++ 12 warns of the stop source's constructor, which passes itself, once it is inlined.
Threads::Threads() = default;

void Threads::StopAndJoin() {
    stop_.request_stop();
    for (auto& t : threads_) t.request_stop();
    Join();
}

void Gate::Open() {
    {
        std::lock_guard lock(mu_);
        open_ = true;
    }
    cv_.notify_all();
}

void Gate::Wait(std::stop_token st) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, st, [&] { return open_; });
}

void Threads::Join() {
    for (auto& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
}

testing::AssertionResult WaitUntil(const std::function<bool()>& condition, std::string_view what,
                                   std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until)
            return testing::AssertionFailure() << "gave up waiting for " << what << " after " << limit.count() << " ms";
        std::this_thread::sleep_for(1ms);
    }
    return testing::AssertionSuccess();
}

std::optional<std::string> CommandOutput(const std::string& command) {
    std::FILE* f = ::popen(command.c_str(), "r");
    if (!f) return std::nullopt;
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    if (::pclose(f) != 0) return std::nullopt;
    return out;
}

pid_t ThreadID() { return pid_t(::syscall(SYS_gettid)); }

testing::AssertionResult WaitUntilAsleep(pid_t thread, std::string_view what, std::chrono::milliseconds limit) {
    const std::string stat = "/proc/self/task/" + std::to_string(thread) + "/stat";
    return WaitUntil(
        [&] {
            std::ifstream in(stat);
            std::string text{std::istreambuf_iterator<char>(in), {}};
            // "<tid> (<name>) <state> …": the name may hold spaces and parentheses, the state follows the last ')'.
            const auto close = text.rfind(')');
            return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
        },
        what, limit);
}

namespace {

// Returns what follows "key:" in the process's /proc/<pid>/status, none when it cannot be read.
std::optional<std::string> statusField(pid_t pid, std::string_view key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':') {
            return line.substr(key.size() + 1);
        }
    }
    return std::nullopt;
}

}  // namespace

long ProcStatus(pid_t pid, std::string_view key) {
    const auto field = statusField(pid, key);
    return field ? std::stol(*field) : -1;
}

std::optional<std::uint64_t> ProcSignals(pid_t pid, std::string_view key) {
    const auto field = statusField(pid, key);
    if (!field) return std::nullopt;
    return std::stoull(*field, nullptr, 16);
}

std::vector<std::string> OpenFiles(pid_t pid) {
    std::vector<std::string> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code gone;  // closed while listed
        auto target = std::filesystem::read_symlink(it->path(), gone);
        if (!gone) out.push_back(target.string());
    }
    return out;
}

std::string RandomBytes(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rnd(seed);
    std::string out(n, '\0');
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
        const std::uint64_t v = rnd();
        std::memcpy(out.data() + i, &v, 8);
    }
    return out;
}

bool RoomForDescriptors(std::size_t n) {
    rlimit l{};
    if (::getrlimit(RLIMIT_NOFILE, &l) != 0) return false;
    if (l.rlim_cur >= n) return true;
    if (l.rlim_max != RLIM_INFINITY && l.rlim_max < n) return false;
    l.rlim_cur = n;
    return ::setrlimit(RLIMIT_NOFILE, &l) == 0;
}

Peaks::Peaks(pid_t pid)
    : pid_(pid), thread_([this](std::stop_token stop) {
          while (!stop.stop_requested()) {
              sample();
              std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
      }) {}

long Peaks::MostThreads() {
    sample();
    return threads_;
}

long Peaks::MostKB() {
    sample();
    return kb_;
}

void Peaks::sample() {
    auto raise = [](std::atomic<long>& most, long now) {
        for (long was = most.load(); now > was && !most.compare_exchange_weak(was, now);) {
        }
    };
    raise(threads_, ProcStatus(pid_, "Threads"));
    raise(kb_, ProcStatus(pid_, "VmRSS"));
}

}  // namespace lib::testsupport
