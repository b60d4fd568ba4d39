// testsupport: the fixtures tests share so that a failing assertion fails the test instead of hanging
// it, and a test leaves the process as it found it: a temporary folder, the log writer table and the
// reference-data binding put back, a scoped umask, threads that are always stopped and joined, and
// bounded waits that fail with a message. Not for production code.
//
//   lib::testsupport::TempDir dir("store");          // removed with its content at the end
//   lib::testsupport::LogWriters keep;               // writers set by the test are gone afterwards
//   lib::testsupport::Threads threads;               // stopped and joined also after a failed ASSERT
//   threads.Start([&](std::stop_token st) { while (!st.stop_requested()) work(); });
//   ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return done; }, "the worker finishing"));
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

namespace lib::log::internal {
struct WriterTableState;
}
namespace lib::information::internal {
struct Bound;
}

namespace lib::testsupport {

using namespace std::chrono_literals;

// How long a bounded wait waits by default: far beyond any healthy run, short enough for a hung one.
inline constexpr std::chrono::milliseconds kWaitLimit = 10s;

// A fresh folder under the system's temporary folder, removed with all its content at destruction.
class TempDir {
public:
    // Makes "<tmp>/zv-<prefix>-XXXXXX"; throws std::runtime_error when it cannot.
    explicit TempDir(std::string_view prefix = "test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Returns the folder.
    const std::filesystem::path& Path() const { return path_; }
    // Returns the path of the name inside the folder, as text.
    std::string File(std::string_view name) const { return (path_ / name).string(); }
    // Writes the bytes to the name inside the folder, replacing its content; returns false on failure.
    bool Write(std::string_view name, std::string_view bytes) const;
    // Returns the bytes of the name inside the folder ("" when it cannot be read).
    std::string Read(std::string_view name) const;

private:
    std::filesystem::path path_;
};

// Keeps the log writer table as it is now and puts it back at destruction: writers the test added
// are removed, writers it replaced come back.
class LogWriters {
public:
    LogWriters();
    ~LogWriters();
    LogWriters(const LogWriters&) = delete;
    LogWriters& operator=(const LogWriters&) = delete;

private:
    std::unique_ptr<log::internal::WriterTableState> saved_;
};

// Keeps the reference-data binding as it is now and binds it again at destruction, after stopping a
// saver task the test started (without saving: the test's folder may be gone by then). The bindings
// the test made are released with it, and so are their database pools.
class ReferenceData {
public:
    ReferenceData();
    ~ReferenceData();
    ReferenceData(const ReferenceData&) = delete;
    ReferenceData& operator=(const ReferenceData&) = delete;

private:
    std::shared_ptr<const information::internal::Bound> saved_;
};

// Sets the process's umask; the old one is back at destruction.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask);
    ~ScopedUmask();
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t old_;
};

// Threads that are always stopped and joined: at StopAndJoin or destruction every thread is asked to
// stop first, then all are joined, so a test that leaves early (a failed ASSERT) does not hang on a
// loop that waits for a flag nobody sets. Workers take a std::stop_token and watch it.
class Threads {
public:
    Threads();
    ~Threads() { StopAndJoin(); }
    Threads(const Threads&) = delete;
    Threads& operator=(const Threads&) = delete;

    // Starts fn(stop_token) on a new thread (or fn() for a worker that ends by itself).
    template <class F>
    void Start(F&& fn) {
        if constexpr (std::is_invocable_v<F, std::stop_token>) {
            threads_.emplace_back([this, fn = std::forward<F>(fn)]() mutable { fn(stop_.get_token()); });
        } else {
            threads_.emplace_back(std::forward<F>(fn));
        }
    }
    // Returns the token every worker watches.
    std::stop_token Token() const { return stop_.get_token(); }
    // Asks every thread to stop, then joins them all.
    void StopAndJoin();
    // Joins every thread without asking them to stop (workers that end by themselves).
    void Join();

private:
    std::stop_source stop_;
    std::vector<std::jthread> threads_;
};

// A gate workers wait at until the test opens it. Waiting also ends when the stop token fires (the
// Threads are stopped after a failed ASSERT), so a test that leaves early leaves nobody waiting.
class Gate {
public:
    void Open();
    // Returns once the gate is open or st asks to stop.
    void Wait(std::stop_token st);

private:
    std::mutex mu_;
    std::condition_variable_any cv_;
    bool open_ = false;
};

// Polls the condition until it holds or the limit passes; returns success, or a failure naming what
// was awaited and for how long.
testing::AssertionResult WaitUntil(const std::function<bool()>& condition, std::string_view what,
                                   std::chrono::milliseconds limit = kWaitLimit);

// Waits for the future within the limit; returns success, or a failure naming what was awaited.
template <class T>
testing::AssertionResult WaitFor(const std::future<T>& future, std::string_view what,
                                 std::chrono::milliseconds limit = kWaitLimit) {
    if (future.wait_for(limit) == std::future_status::ready) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "gave up waiting for " << what << " after " << limit.count() << " ms";
}

// Runs the shell command line (a real reader such as pdftotext); returns what it wrote on standard
// output, or none when it could not start or ended with a non-zero status.
std::optional<std::string> CommandOutput(const std::string& command);

// Returns the kernel's ID of the calling thread, for WaitUntilAsleep.
pid_t ThreadID();
// Waits until the thread sleeps in the kernel (blocked on a lock, a wait or a read); returns success, or
// a failure naming what was awaited. Lets a test check that another thread really reached a lock.
testing::AssertionResult WaitUntilAsleep(pid_t thread, std::string_view what,
                                         std::chrono::milliseconds limit = kWaitLimit);

// Returns a number of the process's /proc/<pid>/status ("Threads", "VmRSS" in kB), -1 when it cannot
// be read.
long ProcStatus(pid_t pid, std::string_view key);
// Returns a signal mask of the process's /proc/<pid>/status ("SigIgn", "SigBlk", "SigCgt"; signal n is
// bit n-1), none when it cannot be read.
std::optional<std::uint64_t> ProcSignals(pid_t pid, std::string_view key);
// Returns what the process's open descriptors name (the targets of /proc/<pid>/fd: paths, "socket:[n]",
// "pipe:[n]"), in no order.
std::vector<std::string> OpenFiles(pid_t pid);
// Raises this process's descriptor limit to at least n (programs it starts inherit it); returns false
// when the system allows fewer.
bool RoomForDescriptors(std::size_t n);
// Returns n bytes drawn from the seed (a picture's, a file's): the same for the same seed.
std::string RandomBytes(std::size_t n, std::uint64_t seed);

// The most threads and resident kB of a process while it is watched, sampled every 10 ms from a
// thread of its own.
class Peaks {
public:
    explicit Peaks(pid_t pid);
    // Returns the most so far, a sample of now included.
    long MostThreads();
    long MostKB();

private:
    void sample();
    pid_t pid_;
    std::atomic<long> threads_{0}, kb_{0};
    std::jthread thread_;
};

}  // namespace lib::testsupport
