#include "lib/zvweb/zvpproof/zvpproof.h"

#include <gperftools/profiler.h>
#include <malloc.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "lib/log/errors/symbol.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer allocator's figures (its public interface; gcc ships no header for it).
extern "C" {
std::size_t __sanitizer_get_current_allocated_bytes();
std::size_t __sanitizer_get_heap_size();
std::size_t __sanitizer_get_free_bytes();
std::size_t __sanitizer_get_unmapped_bytes();
}
#endif

namespace lib::zvweb::zvpproof {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kText = "text/plain; charset=utf-8";
constexpr int kDefaultProfileSeconds = 30;

Page text(int status, std::string body) { return {status, kText, std::move(body)}; }

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Returns the value of the first name=value pair of the query with that name, or nothing.
std::optional<std::string_view> queryValue(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.starts_with(name) && pair.size() > name.size() && pair[name.size()] == '=') {
            return pair.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

std::string statusFigures() {
    std::string out;
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("VmRSS:") || line.starts_with("VmSize:") || line.starts_with("VmHWM:") ||
            line.starts_with("Threads:")) {
            out += line + "\n";
        }
    }
    return out;
}

std::string index() {
    return fmt::format(
        "/debug/pprof/\n\n"
        "profile  a CPU profile in the pprof format of ?seconds=N (default {}, at most {}); one at a time\n"
        "symbol   function names: POST addresses joined by '+' (or give them as the query)\n"
        "heap     the allocator's figures as text; no sampled heap profile (the allocator has no sampling)\n"
        "threads  the threads of the process with their names and states\n\n"
        "{}",
        kDefaultProfileSeconds, kMaxProfileSeconds, statusFigures());
}

// The profiler's timer is one per process: one profile at a time.
std::mutex cpuProfileMu;

Page cpuProfile(std::string_view query, const std::stop_token& stop) {
    int seconds = kDefaultProfileSeconds;
    if (auto s = queryValue(query, "seconds")) {
        auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), seconds);
        if (ec != std::errc() || end != s->data() + s->size() || seconds < 1 || seconds > kMaxProfileSeconds) {
            return text(400, fmt::format("seconds must be a whole number from 1 to {}", kMaxProfileSeconds));
        }
    }
    std::unique_lock lock(cpuProfileMu, std::try_to_lock);
    ProfilerState state{};
    if (lock.owns_lock()) ProfilerGetCurrentState(&state);
    if (!lock.owns_lock() || state.enabled)
        return text(409, "a CPU profile is being taken already; ask again when it is done");

    std::error_code ec;
    std::string dirTemplate = (fs::temp_directory_path(ec) / "profile-XXXXXX").string();
    if (ec || !::mkdtemp(dirTemplate.data())) return text(500, "could not make a folder for the profile");
    const fs::path dir = dirTemplate;
    const fs::path file = dir / "cpu.prof";
    struct Cleanup {
        const fs::path& dir;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(dir, ignored);
        }
    } cleanup{dir};

    if (!ProfilerStart(file.c_str())) return text(500, "could not start the CPU profiler");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Stopping the server ends the wait early; what was sampled so far is answered.
    for (auto now = std::chrono::steady_clock::now(); now < until && !stop.stop_requested();
         now = std::chrono::steady_clock::now()) {
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(100)));
    }
    ProfilerStop();
    std::string profile = readAll(file);
    if (profile.empty()) return text(500, "the CPU profiler wrote no profile");
    return {200, "application/octet-stream", std::move(profile)};
}

// Answers "num_symbols: 1" (pprof's sign that names can be looked up), then one line
// "0x<address> <function>" per address it knows, in the order asked.
Page symbols(std::string_view words) {
    std::string out = "num_symbols: 1\n";
    while (!words.empty()) {
        const auto plus = words.find('+');
        std::string_view word = words.substr(0, plus);
        words = plus == std::string_view::npos ? std::string_view() : words.substr(plus + 1);
        while (!word.empty() && (word.back() == '\n' || word.back() == '\r' || word.back() == ' '))
            word.remove_suffix(1);
        if (word.starts_with("0x") || word.starts_with("0X")) word.remove_prefix(2);
        std::uintptr_t address = 0;
        auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), address, 16);
        if (word.empty() || ec != std::errc() || end != word.data() + word.size()) continue;
        std::string name = lib::log::errors::FunctionAt(address);
        if (!name.empty()) out += fmt::format("{:#x} {}\n", address, name);
    }
    return text(200, std::move(out));
}

Page heap() {
#if defined(__SANITIZE_ADDRESS__)
    return text(200, fmt::format("heap of the AddressSanitizer allocator\n"
                                 "in use: {} bytes\nheap: {} bytes\nfree: {} bytes\nunmapped: {} bytes\n",
                                 __sanitizer_get_current_allocated_bytes(), __sanitizer_get_heap_size(),
                                 __sanitizer_get_free_bytes(), __sanitizer_get_unmapped_bytes()));
#else
    const struct mallinfo2 mi = ::mallinfo2();
    return text(200, fmt::format("heap of the C library's allocator\n"
                                 "in use: {} bytes\narena: {} bytes\nmapped: {} bytes\nfree: {} bytes\n",
                                 mi.uordblks + mi.hblkhd, mi.arena, mi.hblkhd, mi.fordblks));
#endif
}

Page threads() {
    std::vector<std::string> lines;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::string name = readAll(task.path() / "comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        // The state follows the name in parentheses in stat: "<tid> (<name>) <state> ...".
        const std::string stat = readAll(task.path() / "stat");
        const auto close = stat.rfind(')');
        const char st = close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
        lines.push_back(fmt::format("{} {} {}\n", task.path().filename().string(), st, name));
    }
    std::string out = fmt::format("threads: {}\n", lines.size());
    for (const auto& l : lines) out += l;
    return text(200, std::move(out));
}

}  // namespace

Page Profile(const ProfileRequest& req, std::stop_token stop) {
    std::string_view name = req.cmd;
    if (name.starts_with('/')) name.remove_prefix(1);
    if (name.empty()) return text(200, index());
    if (name == "profile") return cpuProfile(req.query, stop);
    if (name == "symbol") return symbols(req.post ? req.body : req.query);
    if (name == "heap") return heap();
    if (name == "threads") return threads();
    return text(404, "Unknown profile");
}

}  // namespace lib::zvweb::zvpproof
