#include "lib/helpers/procinfo.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace lib::helpers {

std::uint64_t MemoryInUse() {
    std::ifstream in("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    if (!(in >> size >> resident)) return 0;
    return resident * std::uint64_t(::sysconf(_SC_PAGESIZE));
}

int RunningTasks() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("Threads:")) {
            const int n = std::atoi(line.c_str() + 8);
            return n > 0 ? n : 1;
        }
    }
    return 1;
}

}  // namespace lib::helpers
