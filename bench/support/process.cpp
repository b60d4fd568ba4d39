// Compiled into every benchmark executable (an interface source of bench_support), so that its
// set-up runs in each of them whether or not a benchmark refers to the support library.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "bench/support/process.h"

namespace {

struct BenchProcess {
    std::filesystem::path dir;

    BenchProcess() {
        bench::support::LogFrom(lib::log::Level::Warn);
        std::error_code ec;
        std::string name = (std::filesystem::temp_directory_path(ec) / "zv-bench-XXXXXX").string();
        if (!ec && ::mkdtemp(name.data()) != nullptr) {
            dir = name;
            ::setenv("TMPDIR", name.c_str(), 1);
        }
    }
    ~BenchProcess() {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

const BenchProcess process;

}  // namespace
