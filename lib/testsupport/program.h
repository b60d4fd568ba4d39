// program: a built program as a child of a test on a temporary home, killed and reaped at the end so a
// failing test leaves no process behind. Tests only.
//
//   lib::testsupport::Program prog({.exe = QELSERVER2_PATH, .args = {"--port", std::to_string(port)},
//                                   .home = dir.Path()});
//   prog.Start();
//   ASSERT_TRUE(prog.Says("started")) << prog.Output();
//   EXPECT_EQ(prog.Stop(SIGTERM), 0);
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace lib::testsupport {

// What to start and where. The child runs in `home` (also its HOME), with XDG_DATA_HOME the folder
// `dataHome` inside it, the variables the programs read their settings from cleared and then `env` set;
// its standard output and error are appended to `out` (home/"out.txt" when empty).
struct ProgramSetup {
    std::string exe{};
    std::vector<std::string> args{};
    std::filesystem::path home{};
    std::string dataHome = "data";
    std::filesystem::path out{};
    std::vector<std::pair<std::string, std::string>> env{};
};

class Program {
public:
    explicit Program(ProgramSetup setup);
    ~Program() { Kill(); }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Starts the program (again, after it ended or was killed).
    void Start();
    // Kills the program (SIGKILL) and reaps it; nothing when it is not running.
    void Kill();
    // Sends the signal (none for 0) and waits up to a minute for the end; returns the exit code, -1 when
    // it did not end normally in time.
    int Stop(int sig = 0);
    // Returns whether the program is not running (never started, ended, or killed).
    bool Ended();
    pid_t PID() const { return pid_; }
    // Returns what the program wrote so far, or its last `tail` bytes.
    std::string Output(std::size_t tail = std::string::npos) const;
    // Waits up to a minute until the output holds the text.
    testing::AssertionResult Says(const std::string& text) const;

private:
    ProgramSetup setup_;
    pid_t pid_ = -1;
};

// Returns a port of 20000 to 31999 that loopback can bind now, and so can each port+offset: below the
// range Linux picks client ports from (32768 up), so that the many connections of a test cannot take
// it before the program binds it. The port stays reserved for this process among the tests' own picks,
// Python's too, so that two tests running side by side never pick the same one.
int FreePort(std::initializer_list<int> alsoFreeAt = {});

}  // namespace lib::testsupport
