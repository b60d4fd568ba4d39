#include "lib/testsupport/desktop.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "lib/testsupport/testsupport.h"

namespace lib::testsupport {

namespace {

constexpr const char* kXvfb = "/usr/bin/Xvfb";
constexpr const char* kDbus = "/usr/bin/dbus-daemon";
constexpr const char* kChromium = "/usr/bin/chromium";

// Reads one line from fd (without its line feed), waiting at most the limit; "" on timeout or end.
std::string readLine(int fd, std::chrono::milliseconds limit) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + limit;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    while (std::chrono::steady_clock::now() < end) {
        char c;
        const auto n = read(fd, &c, 1);
        if (n == 1) {
            if (c == '\n') return line;
            line += c;
        } else if (n == 0) {
            return "";
        } else {
            usleep(10'000);
        }
    }
    return "";
}

}  // namespace

Child::~Child() {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

bool VirtualDisplay::Available() { return std::filesystem::exists(kXvfb); }

VirtualDisplay::VirtualDisplay() {
    int fds[2];
    if (pipe(fds) != 0) {
        error_ = "pipe failed";
        return;
    }
    server_.pid = fork();
    if (server_.pid == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        // -displayfd: the server picks a free display and writes its number once it accepts clients.
        // -noreset: by default the server resets whenever its last client leaves and refuses a program
        // that connects meanwhile ("Failed to open display"); a test that polls for a window before its
        // program has connected makes it reset over and over. A desktop's display never resets so.
        execl(kXvfb, "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-nolisten", "tcp", "-screen", "0", "1280x800x24",
              nullptr);
        _exit(127);
    }
    close(fds[1]);
    if (server_.pid < 0) {
        close(fds[0]);
        error_ = "fork failed";
        return;
    }
    const auto number = readLine(fds[0], kChildLimit);
    close(fds[0]);
    if (number.empty()) {
        error_ = "Xvfb told no display number";
        return;
    }
    display_ = ":" + number;
}

bool SessionBus::Available() { return std::filesystem::exists(kDbus); }

SessionBus::SessionBus() {
    int fds[2];
    if (pipe(fds) != 0) return;
    daemon_.pid = fork();
    if (daemon_.pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        execl(kDbus, "dbus-daemon", "--session", "--nofork", "--print-address", nullptr);
        _exit(127);
    }
    close(fds[1]);
    if (daemon_.pid > 0) address_ = readLine(fds[0], kChildLimit);
    close(fds[0]);
}

testing::AssertionResult RunTestInChild(std::string_view filter,
                                        const std::vector<std::pair<std::string, std::string>>& env,
                                        std::chrono::milliseconds limit) {
    const std::string f = "--gtest_filter=" + std::string(filter);
    Child run(fork());
    if (run.pid == 0) {
        for (const auto& [name, value] : env) {
            if (value.empty()) {
                unsetenv(name.c_str());
            } else {
                setenv(name.c_str(), value.c_str(), 1);
            }
        }
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        execl("/proc/self/exe", "child-test", f.c_str(), "--gtest_also_run_disabled_tests", nullptr);
        _exit(127);
    }
    if (run.pid < 0) return testing::AssertionFailure() << "fork failed";
    int status = 0;
    auto waited = WaitUntil([&] { return waitpid(run.pid, &status, WNOHANG) == run.pid; }, filter, limit);
    if (!waited) return waited;
    run.pid = -1;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return testing::AssertionSuccess();
    return testing::AssertionFailure() << filter << " ended with status " << status;
}

bool ChromiumAvailable() { return std::filesystem::exists(kChromium); }

std::string DumpDOM(const TempDir& dir, const std::string& url, const std::string& name, const std::string& wrapper) {
    const std::string profile = dir.File("profile-" + name);
    std::filesystem::create_directories(profile);
    const std::string cmd = std::string("timeout 120 ") + (wrapper.empty() ? "" : wrapper + " ") + kChromium +
                            " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run"
                            " --disable-background-networking --disable-component-update --disable-sync"
                            " --virtual-time-budget=5000 --user-data-dir=" +
                            profile + " --dump-dom '" + url + "' 2>" + dir.File("chromium-" + name + ".log");
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
    return out;
}

}  // namespace lib::testsupport
