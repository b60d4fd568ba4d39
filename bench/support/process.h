// process: what every benchmark executable does before its first benchmark and after its last.
//
// Standard output carries only the benchmark library's report: the log's default writer goes to
// standard error at warning level. Every file a benchmark makes lands in one private folder (TMPDIR
// points there, so std::filesystem::temp_directory_path() finds it) that is removed with its tree when
// the process ends; a process that restarts itself by exec keeps the folder it made.
//
//   bench::support::LogFrom(lib::log::Level::Error);   // a benchmark whose warnings are expected
//   auto path = bench::support::TempFile("event.qel");  // under the private folder
//   if (!bench::support::kSanitized) b->Arg(100000);      // a size too slow for the brief check
//   constexpr int kRows = bench::support::Brief(100000, 2000);  // a fixture's size
//   BENCHMARK(BM_Import)->MinTime(bench::support::MinTime(2));
//   BENCHMARK(BM_Open)->ArgsProduct({bench::support::Sizes({10000, 100000}, 10000)});
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "lib/log/log.h"

namespace bench::support {

// Whether this build runs under AddressSanitizer or ThreadSanitizer: its benchmarks are a brief check
// that each runs, not a measurement, so a slow one may leave out its largest sizes. A benchmark's own
// code is built without the sanitizers there, and told by ZV_SANITIZED_BUILD.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(ZV_SANITIZED_BUILD)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// Returns n in the release build and brief under the sanitizers: a fixture's size or a count of
// iterations that the brief check need not reach.
inline constexpr std::int64_t Brief(std::int64_t n, std::int64_t brief) { return kSanitized ? brief : n; }

// Returns the sizes, under the sanitizers only those up to largest.
inline std::vector<std::int64_t> Sizes(std::initializer_list<std::int64_t> sizes, std::int64_t largest) {
    std::vector<std::int64_t> kept;
    for (const std::int64_t n : sizes)
        if (!kSanitized || n <= largest) kept.push_back(n);
    return kept;
}

// Returns the seconds a benchmark asks to run for (which override the command line's): under the
// sanitizers the brief check's own.
inline constexpr double MinTime(double seconds) { return kSanitized ? 0.01 : seconds; }

// Sends the log's default writer to standard error from the level on.
inline void LogFrom(lib::log::Level level) {
    lib::log::SetDefaultWriter({level, lib::log::FormatConsole, lib::log::WithOutput(lib::log::StderrSink())});
}

// Ends the process at once with the code, without the teardown of its objects, after removing the
// private temporary folder (which a plain _exit would leave behind).
[[noreturn]] void QuickExit(int code);

// Returns a path of the name inside the process's private temporary folder (removed at exit).
inline std::string TempFile(std::string_view name) { return (std::filesystem::temp_directory_path() / name).string(); }

}  // namespace bench::support
