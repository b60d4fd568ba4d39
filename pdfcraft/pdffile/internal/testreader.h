// Test helper: running a PDF reader of the machine (qpdf, mutool, pdfinfo, pdftoppm) on a written file.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace pdfcraft::pdffile::internal {

// Runs the command line; its exit status and output, or nullopt when its program is not installed.
inline std::optional<std::pair<int, std::string>> RunReader(const std::string& command) {
    if (std::system(("command -v " + command.substr(0, command.find(' ')) + " >/dev/null 2>&1").c_str()) != 0)
        return std::nullopt;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return std::nullopt;
    std::string out;
    char buf[4096];
    while (const std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    const int status = pclose(p);
    return std::pair{WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

}  // namespace pdfcraft::pdffile::internal
