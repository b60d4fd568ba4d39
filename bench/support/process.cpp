// Compiled into every benchmark executable (an interface source of bench_support), so that its
// set-up runs in each of them whether or not a benchmark refers to the support library.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "bench/support/process.h"

namespace {

// "PID:FOLDER" of the process that made the private folder. An exec keeps the process (and its pid)
// but runs no destructor, so a process that restarts itself adopts the folder it made before.
constexpr const char* kOwnerVariable = "ZV_BENCH_TMP_OWNER";

struct BenchProcess {
    std::filesystem::path dir;

    BenchProcess() {
        bench::support::LogFrom(lib::log::Level::Warn);
        const std::string pid = std::to_string(::getpid());
        std::error_code ec;
        if (const char* owner = ::getenv(kOwnerVariable)) {
            const std::string_view o(owner);
            if (o.starts_with(pid + ":") && std::filesystem::is_directory(o.substr(pid.size() + 1), ec)) {
                dir = o.substr(pid.size() + 1);
                return;
            }
        }
        std::string name = (std::filesystem::temp_directory_path(ec) / "zv-bench-XXXXXX").string();
        if (!ec && ::mkdtemp(name.data()) != nullptr) {
            dir = name;
            ::setenv("TMPDIR", name.c_str(), 1);
            ::setenv(kOwnerVariable, (pid + ":" + name).c_str(), 1);
        }
    }
    ~BenchProcess() {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

const BenchProcess process;

}  // namespace

void bench::support::QuickExit(int code) {
    std::error_code ec;
    if (!process.dir.empty()) std::filesystem::remove_all(process.dir, ec);
    ::_exit(code);
}
