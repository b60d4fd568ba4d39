// The single-instance test over the process list of this computer, beside a bare scan of /proc that
// looks at every process's executable once.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tavro/cmd/tavro/handover.h"

namespace {

// Whether another process runs the executable this one runs: readdir of /proc and a stat per entry.
bool bareProcScan() {
    struct stat self;
    if (::stat("/proc/self/exe", &self) != 0) return false;
    const pid_t me = ::getpid();
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return false;
    const int dfd = ::dirfd(dir);
    bool found = false;
    std::string exe;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        exe.assign(e->d_name);
        exe += "/exe";
        struct stat st;
        if (::fstatat(dfd, exe.c_str(), &st, 0) != 0) continue;
        if (st.st_dev == self.st_dev && st.st_ino == self.st_ino && std::atoi(e->d_name) != me) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

bool sameAnswer() {
    static const bool same = [] {
        const bool ok = tavro::cmd::tavro::isRunning() == bareProcScan();
        if (!ok) std::fprintf(stderr, "isRunning and the bare scan disagree\n");
        return ok;
    }();
    return same;
}

void BM_IsRunning(benchmark::State& state) {
    if (!sameAnswer()) return state.SkipWithError("results differ");
    for (auto _ : state) benchmark::DoNotOptimize(tavro::cmd::tavro::isRunning());
}
BENCHMARK(BM_IsRunning);

void BM_BareProcScan(benchmark::State& state) {
    if (!sameAnswer()) return state.SkipWithError("results differ");
    for (auto _ : state) benchmark::DoNotOptimize(bareProcScan());
}
BENCHMARK(BM_BareProcScan);

}  // namespace
