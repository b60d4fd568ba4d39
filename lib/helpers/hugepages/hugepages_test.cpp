#include "lib/helpers/hugepages/hugepages.h"
#include "lib/testsupport/require.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace lib::helpers::hugepages {
namespace {

// Calls RestartWithHugePageHeap in a child whose GLIBC_TUNABLES is `before` (unset when null), with a
// shell as the program, which prints the variable it got; returns what reached the pipe: the shell's
// output after a restart, or "returned:" and the variable when no restart happened.
std::string inChild(const char* before, const char* exe = "/bin/sh",
                    const char* script = "printf 'restarted:%s' \"$GLIBC_TUNABLES\"") {
    int out[2];
    if (::pipe(out) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        if (before) {
            ::setenv("GLIBC_TUNABLES", before, 1);
        } else {
            ::unsetenv("GLIBC_TUNABLES");
        }
        std::string sh = "sh", c = "-c", code = script;
        char* argv[] = {sh.data(), c.data(), code.data(), nullptr};
        RestartWithHugePageHeap(argv, exe);
        const char* now = ::getenv("GLIBC_TUNABLES");
        const std::string text = std::string("returned:") + (now ? now : "(unset)");
        (void)!::write(1, text.data(), text.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string got;
    char buf[256];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) got.append(buf, std::size_t(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return got;
}

TEST(HugePages, RestartsOnceWithTheTunableAdded) {
    if (!HugePagesOnRequest()) {
        // Huge pages always or never: nothing to ask for, the process goes on unchanged.
        EXPECT_EQ(inChild(nullptr), "returned:(unset)");
        ZV_SKIP_FOR_MACHINE("transparent huge pages are not set to madvise here");
    }
    struct Case {
        const char* before;
        std::string want;
    };
    const Case cases[] = {
        {nullptr, "restarted:glibc.malloc.hugetlb=1"},
        {"glibc.malloc.check=0", "restarted:glibc.malloc.check=0:glibc.malloc.hugetlb=1"},
        // Already there, also when switched off: no restart, the value stays.
        {"glibc.malloc.hugetlb=1", "returned:glibc.malloc.hugetlb=1"},
        {"glibc.malloc.hugetlb=0", "returned:glibc.malloc.hugetlb=0"},
    };
    for (const Case& c : cases) EXPECT_EQ(inChild(c.before), c.want) << (c.before ? c.before : "(unset)");
}

// Restarted through a link (as "/proc/self/exe" is), the process is named after the program's file,
// not after the link.
TEST(HugePages, TheRestartedProcessKeepsTheProgramsName) {
    if (!HugePagesOnRequest()) ZV_SKIP_FOR_MACHINE("transparent huge pages are not set to madvise here");
    char dir[] = "/tmp/hugepages_XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/exe";
    ASSERT_EQ(::symlink("/bin/sh", link.c_str()), 0);
    char* real = ::realpath("/bin/sh", nullptr);
    ASSERT_NE(real, nullptr);
    const std::string name = std::string(real).substr(std::string(real).rfind('/') + 1);
    ::free(real);
    EXPECT_EQ(inChild(nullptr, link.c_str(), "read name < /proc/$$/comm; printf 'restarted:%s' \"$name\""),
              "restarted:" + name.substr(0, 15));
    ::unlink(link.c_str());
    ::rmdir(dir);
}

TEST(HugePages, AFailedExecLeavesTheProcessAsItWas) {
    if (!HugePagesOnRequest()) ZV_SKIP_FOR_MACHINE("transparent huge pages are not set to madvise here");
    EXPECT_EQ(inChild(nullptr, "/nonexistent/program"), "returned:(unset)");
    EXPECT_EQ(inChild("glibc.malloc.check=0", "/nonexistent/program"), "returned:glibc.malloc.check=0");
}

}  // namespace
}  // namespace lib::helpers::hugepages
