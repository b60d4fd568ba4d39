#include "qelserver/cmd/qelserver2/setup.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <chrono>

#include "lib/log/log.h"
#include "lib/testsupport/testsupport.h"

namespace qelserver::cmd::qelserver2 {
namespace {

TEST(Setup, LogFilePaths) {
    EXPECT_EQ(LogFilePath(1023, "/logs", "/data"), "/logs/logfile.txt");
    EXPECT_EQ(LogFilePath(4000, "/logs", "/data"), "/data/logfile4000.txt");  // logDir only counts for 1023
    EXPECT_EQ(LogFilePath(1023, "/data", "/data"), "/data/logfile.txt");      // no logDir: the data folder
}

TEST(Setup, BuildsWithoutVersionValuesRunAsDevelopmentBuilds) {
    lib::testsupport::LogWriters keep;
    lib::log::SetDefaultWriter({lib::log::Level::Fatal});
    const BuildInfo dev = ValidateVersionInfo({.Version = "v14.0.24", .Major = "14"});
    EXPECT_EQ(dev.Version, "0.0.0.0");
    EXPECT_EQ(dev.Patch, "0");
    EXPECT_EQ(dev.Hash, "dev");
    EXPECT_EQ(dev.Meta, "development");
    // A date and time, not a count of seconds.
    const std::string shape = "9999-99-99 99:99:99 UTC";
    ASSERT_EQ(dev.BuildTime.size(), shape.size()) << dev.BuildTime;
    for (std::size_t i = 0; i < shape.size(); ++i)
        EXPECT_TRUE(shape[i] == '9' ? std::isdigit(static_cast<unsigned char>(dev.BuildTime[i])) != 0
                                    : dev.BuildTime[i] == shape[i])
            << dev.BuildTime;
    EXPECT_EQ(BuildTimeText(std::chrono::system_clock::from_time_t(1714564984)), "2024-05-01 12:03:04 UTC");
    const BuildInfo real = ValidateVersionInfo(
        {.Version = "v14.0.24", .Major = "14", .Minor = "0", .Patch = "24", .Build = "1", .Hash = "abc"});
    EXPECT_EQ(real.Version, "v14.0.24");
    EXPECT_EQ(real.Hash, "abc");
}

TEST(Setup, OptionsFallBackToTheEnvironment) {
    ::setenv("LOGDIR", "/from/env", 1);
    ::setenv("PORT", "4000", 1);
    const char* argv[] = {"QELServer2", "--port", "4100", "--jobKey", "k"};
    auto o = ParseOptions(5, argv);
    ::unsetenv("LOGDIR");
    ::unsetenv("PORT");
    ASSERT_TRUE(o) << o.error().Text();
    EXPECT_EQ(o->port, 4100);  // the command line wins
    EXPECT_EQ(o->logDir, "/from/env");
    EXPECT_EQ(o->listenAddress, "127.0.0.1");
    EXPECT_EQ(o->jobKey, "k");
    const char* bad[] = {"QELServer2", "--port", "x"};
    EXPECT_FALSE(ParseOptions(3, bad));
    // --help names the variables, so that a stray PORT in a shell is no surprise.
    const char* help[] = {"QELServer2", "--help"};
    auto h = ParseOptions(2, help);
    ASSERT_FALSE(h);
    EXPECT_EQ(lib::log::errors::No(h.error()), 0);
    for (const char* var : {"(Env:PORT)", "(Env:WORKINGDIR)", "(Env:CRMSYSTEMAPIKEY)", "(Env:DBPASS)", "(Env:JOBKEY)"})
        EXPECT_NE(h.error().Text().find(var), std::string::npos) << var;
}

}  // namespace
}  // namespace qelserver::cmd::qelserver2
