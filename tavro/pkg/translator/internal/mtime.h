// The modification time of a stat record as a system-clock time.
#pragma once

#include <sys/stat.h>

#include <chrono>

namespace tavro::translator::internal {

inline std::chrono::system_clock::time_point ModTime(const struct stat& st) {
    using std::chrono::system_clock;
    return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

}  // namespace tavro::translator::internal
