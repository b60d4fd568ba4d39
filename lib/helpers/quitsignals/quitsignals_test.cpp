#include "lib/helpers/quitsignals/quitsignals.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "lib/testsupport/program.h"
#include "lib/testsupport/testsupport.h"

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

    // A program started from here dies of a closed pipe as usual: once exec has dropped the handler,
    // SIGPIPE is neither caught nor ignored.
    lib::testsupport::TempDir dir("quitsignals");
    lib::testsupport::Program started({.exe = "/bin/sleep", .args = {"60"}, .home = dir.Path()});
    started.Start();
    ASSERT_GT(started.PID(), 0);
    constexpr std::uint64_t kPipe = 1ULL << (SIGPIPE - 1);
    ASSERT_TRUE(lib::testsupport::WaitUntil(
        [&] { return (lib::testsupport::ProcSignals(started.PID(), "SigCgt").value_or(kPipe) & kPipe) == 0; },
        "the started program's exec"));
    EXPECT_EQ(lib::testsupport::ProcSignals(started.PID(), "SigIgn").value_or(kPipe) & kPipe, 0u);
}

}  // namespace
}  // namespace lib::helpers::quitsignals
