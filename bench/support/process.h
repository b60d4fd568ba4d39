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
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "lib/log/log.h"

namespace bench::support {

// Whether this build runs under AddressSanitizer or ThreadSanitizer: its benchmarks are a brief check
// that each runs, not a measurement, so a slow one may leave out its largest sizes.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// Sends the log's default writer to standard error from the level on.
inline void LogFrom(lib::log::Level level) {
    lib::log::SetDefaultWriter({level, lib::log::FormatConsole, lib::log::WithOutput(lib::log::StderrSink())});
}

// Ends the process at once with the code, without the teardown of its objects, after removing the
// private temporary folder (which a plain _exit would leave behind).
[[noreturn]] void QuickExit(int code);

// Returns a path of the name inside the process's private temporary folder (removed at exit).
inline std::string TempFile(std::string_view name) {
    return (std::filesystem::temp_directory_path() / name).string();
}

}  // namespace bench::support
