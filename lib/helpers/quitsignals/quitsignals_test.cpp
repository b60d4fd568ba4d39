#include "lib/helpers/quitsignals/quitsignals.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace lib::helpers::quitsignals {
namespace {

// The signal mask and the SIGPIPE disposition as they were, put back at the end.
class KeptSignals {
public:
    KeptSignals() {
        pthread_sigmask(SIG_SETMASK, nullptr, &mask_);
        sigaction(SIGPIPE, nullptr, &pipe_);
    }
    ~KeptSignals() {
        pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
        sigaction(SIGPIPE, &pipe_, nullptr);
    }

private:
    sigset_t mask_;
    struct sigaction pipe_;
};

TEST(QuitSignals, AClosedPipeFailsTheWriteAndProgramsStartedGetTheDefaultBack) {
    KeptSignals kept;
    signal(SIGPIPE, SIG_DFL);
    const sigset_t quit = BlockQuitSignals();
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) EXPECT_TRUE(sigismember(&quit, s)) << s;

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    // Without the set-up this write would end the test process.
    errno = 0;
    EXPECT_EQ(::write(fds[1], "line\n", 5), -1);
    EXPECT_EQ(errno, EPIPE);
    ::close(fds[1]);

    // A program started from here dies of a closed pipe as usual ("SigIgn" holds no bit 13).
    FILE* p = ::popen("grep SigIgn /proc/self/status", "r");
    ASSERT_NE(p, nullptr);
    char line[128] = {};
    ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
    ::pclose(p);
    const unsigned long long ignored = std::stoull(std::string(line).substr(7), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << line;
}

}  // namespace
}  // namespace lib::helpers::quitsignals
