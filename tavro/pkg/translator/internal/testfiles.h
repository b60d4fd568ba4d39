// For the package's tests only: lines of translation files and file times moved forward.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace tavro::translator::internal {

// A line of a translation file as the program writes them.
inline std::string Line(std::string_view key, std::string_view text, std::string_view user = "anna") {
    return "2024-05-01 10:00:00\t" + std::string(user) + "\t" + std::string(key) + "\t" + std::string(text) + "\r\n";
}

// Pushes the file's modification time forward, so a change is seen whatever the clock's resolution.
inline void TouchLater(const std::string& path, int seconds) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec += seconds;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace tavro::translator::internal
