#include "tavro/cmd/tavro/hosts/hosts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/testsupport/testsupport.h"

namespace tavro::cmd::tavro::hosts {
namespace {

using lib::testsupport::TempDir;

constexpr const char* kHost = "timing.example.org";

TEST(CheckHostEntry, FirstLineNamingTheHostDecides) {
    struct Case {
        const char* name;
        std::string file;
        bool present;
        const char* address;  // of the first line naming the host
    };
    const std::string longLine(70 * 1024, 'x');
    const std::vector<Case> cases = {
        {"absent", "127.0.0.1 localhost\n", false, ""},
        {"among other names", "127.0.0.1 localhost other timing.example.org\n", true, "127.0.0.1"},
        {"followed by a comment", "127.0.0.1 timing.example.org # for the timing API\n", true, "127.0.0.1"},
        {"commented out", "# 127.0.0.1 timing.example.org\n", false, ""},
        {"only in a trailing comment", "10.0.0.1 other # timing.example.org\n", false, ""},
        {"other letter case", "127.0.0.1 Timing.Example.Org\n", false, ""},
        {"dots are not wildcards", "127.0.0.1 timingXexampleXorg\n", false, ""},
        {"conflicting first line", "10.0.0.7 timing.example.org\n127.0.0.1 timing.example.org\n", false, "10.0.0.7"},
        {"carriage returns and tabs", "\t127.0.0.1\ttiming.example.org\r\n", true, "127.0.0.1"},
        {"a lone name is no entry", "timing.example.org\n127.0.0.1 timing.example.org\n", true, "127.0.0.1"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        ASSERT_TRUE(dir.Write("hosts", c.file));
        auto e = checkHostEntry(kHost, "127.0.0.1", dir.File("hosts"));
        ASSERT_TRUE(e) << c.name << ": " << e.error().Text();
        EXPECT_EQ(e->present, c.present) << c.name;
        EXPECT_EQ(e->address, c.address) << c.name;
    }
    ASSERT_TRUE(dir.Write("hosts", "127.0.0.1 localhost\n" + longLine + "\n"));
    EXPECT_FALSE(checkHostEntry(kHost, "127.0.0.1", dir.File("hosts"))) << "a line over 64 KiB is a read error";
    EXPECT_FALSE(checkHostEntry(kHost, "127.0.0.1", dir.File("missing")));
}

// Runs the script with sh, as the administrator's shell would, and records it.
struct ShellRunner {
    std::vector<std::string> scripts;
    std::string output;
    Runner runner() {
        return [this](const std::string& script) -> Result<void> {
            scripts.push_back(script);
            FILE* p = ::popen(("/bin/sh -c '" + quote(script) + "' 2>&1").c_str(), "r");
            char buf[512];
            output.clear();
            while (std::fgets(buf, sizeof buf, p)) output += buf;
            const int status = ::pclose(p);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                return std::unexpected(lib::log::errors::New("script failed"));
            return {};
        };
    }
    static std::string quote(const std::string& s) {
        std::string out;
        for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out;
    }
};

TEST(Add, AppendsOnlyAMissingEntry) {
    TempDir dir;
    ShellRunner sh;
    const Options opts{.hostsFile = dir.File("hosts"), .runner = sh.runner()};

    ASSERT_TRUE(dir.Write("hosts", "127.0.0.1 localhost"));  // no line end at the end
    ASSERT_TRUE(Add("127.0.0.1", kHost, opts));
    EXPECT_EQ(dir.Read("hosts"), "127.0.0.1 localhost\n127.0.0.1 timing.example.org\n");
    EXPECT_NE(sh.output.find("INFO: Adding entry for 'timing.example.org' with IP '127.0.0.1' to "), std::string::npos)
        << sh.output;
    EXPECT_NE(sh.output.find("INFO: Entry added successfully."), std::string::npos) << sh.output;

    ASSERT_TRUE(Add("127.0.0.1", kHost, opts));
    EXPECT_EQ(sh.scripts.size(), 1u) << "a present entry runs no script";

    ASSERT_TRUE(dir.Write("hosts", "127.0.0.1 Timing.Example.Org\n"));
    ASSERT_TRUE(Add("127.0.0.1", kHost, opts));
    EXPECT_EQ(dir.Read("hosts"), "127.0.0.1 Timing.Example.Org\n127.0.0.1 timing.example.org\n");
}

TEST(Add, ScriptMatchesFieldsExactly) {
    TempDir dir;
    ShellRunner sh;
    // A line the script's own test meets: it reports the entry and appends nothing.
    ASSERT_TRUE(dir.Write("hosts", "127.0.0.1 other timing.example.org # x\n"));
    ASSERT_TRUE(sh.runner()(hostsScript("127.0.0.1", kHost, dir.File("hosts"))));
    EXPECT_NE(sh.output.find("already exists in " + dir.File("hosts")), std::string::npos) << sh.output;
    EXPECT_EQ(dir.Read("hosts"), "127.0.0.1 other timing.example.org # x\n");
    // A name whose dots would match any character as a pattern is still added.
    ASSERT_TRUE(dir.Write("hosts", "127.0.0.1 timingXexampleXorg\n"));
    ASSERT_TRUE(sh.runner()(hostsScript("127.0.0.1", kHost, dir.File("hosts"))));
    EXPECT_EQ(dir.Read("hosts"), "127.0.0.1 timingXexampleXorg\n127.0.0.1 timing.example.org\n");
}

TEST(Add, RefusesUnsafeValuesAndConflictsWithoutRunning) {
    TempDir dir;
    ASSERT_TRUE(dir.Write("hosts", "10.0.0.7 timing.example.org\n"));
    int runs = 0;
    const Options opts{.hostsFile = dir.File("hosts"), .runner = [&](const std::string&) -> Result<void> {
                           ++runs;
                           return {};
                       }};
    struct Case {
        const char* ip;
        const char* host;
    };
    const std::vector<Case> refused = {
        {"127.0.0.1", "timing'.example.org"},
        {"127.0.0.1", "a\n10.0.0.1 bank.example"},
        {"127.0.0.1", "a;reboot"},
        {"127.0.0.1", "a b"},
        {"127.0.0.1", ""},
        {"127.0.0.1", "$(id)"},
        {"127.0.0.1x", kHost},
        {"localhost", kHost},
        {"1.2.3", kHost},
    };
    for (const auto& c : refused) {
        auto r = Add(c.ip, c.host, opts);
        ASSERT_FALSE(r) << c.ip << " " << c.host;
        EXPECT_EQ(r.error().Text(), "ipAddress or hostname contains potentially unsafe characters");
    }
    EXPECT_FALSE(Add("127.0.0.1", std::string(254, 'a'), opts));
    auto conflict = Add("127.0.0.1", kHost, opts);
    ASSERT_FALSE(conflict);
    EXPECT_NE(conflict.error().Text().find("10.0.0.7"), std::string::npos) << conflict.error().Text();
    auto missing = Add("127.0.0.1", kHost, Options{.hostsFile = dir.File("none"), .runner = opts.runner});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().Text().starts_with("error checking existing host entries: ")) << missing.error().Text();
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(Add("::1", "ip6-timing", opts)) << "an IPv6 address passes";
    EXPECT_EQ(runs, 1);
}

TEST(RunWithAdminPrivileges, Statement) {
    EXPECT_EQ(appleScriptStatement("echo \"a\"\n"),
              "do shell script \"echo \\\"a\\\"\n\" with administrator privileges");
}

TEST(RunWithAdminPrivileges, RunnerFailureCarriesOutput) {
    // The administrator refuses: a pkexec of the test's own says so and fails, as the real one does
    // without a graphical session to ask anyone in.
    lib::testsupport::TempDir bin("pkexec");
    ASSERT_TRUE(bin.Write("pkexec", "#!/bin/sh\necho 'Not authorized.'\nexit 127\n"));
    ASSERT_EQ(::chmod(bin.File("pkexec").c_str(), 0700), 0);
    const char* path = std::getenv("PATH");
    const std::string savedPath = path ? path : "";
    ::setenv("PATH", bin.Path().c_str(), 1);
    auto r = runWithAdminPrivileges("exit 0");
    ::setenv("PATH", savedPath.c_str(), 1);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Text().starts_with("failed to execute with admin privileges: ")) << r.error().Text();
    EXPECT_NE(r.error().Text().find("\nOutput: "), std::string::npos) << r.error().Text();
}

}  // namespace
}  // namespace tavro::cmd::tavro::hosts
