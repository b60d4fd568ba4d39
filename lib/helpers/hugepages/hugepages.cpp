#include "lib/helpers/hugepages/hugepages.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace lib::helpers::hugepages {

namespace {
constexpr const char* kTunable = "glibc.malloc.hugetlb";
}  // namespace

bool HugePagesOnRequest() {
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string line;
    return std::getline(in, line) && line.find("[madvise]") != std::string::npos;
}

void RestartWithHugePageHeap(char** argv, const char* exe) {
    const char* current = ::getenv("GLIBC_TUNABLES");
    const std::string tunables = current ? current : "";
    // A tunable already there (also "=0", the user's choice) is left alone; so a restart happens once.
    if (tunables.find(kTunable) != std::string::npos || !HugePagesOnRequest()) return;
    const std::string value = (tunables.empty() ? "" : tunables + ":") + kTunable + "=1";
    // The program's own file, not a link to it: the process is named after the file it runs, and
    // "/proc/self/exe" would show as "exe" in ps.
    char* real = ::realpath(exe, nullptr);
    const std::string path = real ? real : exe;
    ::free(real);
    if (::setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0) return;
    ::execv(path.c_str(), argv);
    // The exec failed: go on without, and leave the environment as it was.
    if (current) {
        ::setenv("GLIBC_TUNABLES", tunables.c_str(), 1);
    } else {
        ::unsetenv("GLIBC_TUNABLES");
    }
}

}  // namespace lib::helpers::hugepages
