#include <gmock/gmock.h>
#include <gperftools/profiler.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "lib/log/log.h"
#include "lib/testsupport/testhttp.h"
#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/server/server.h"

namespace qelserver::server {
namespace {

namespace fs = std::filesystem;
namespace testhttp = lib::testsupport::testhttp;
using testing::HasSubstr;
using testing::MatchesRegex;

// Spins until told to stop, so that a CPU profile has a function of ours to find.
[[gnu::noinline]] std::uint64_t BurnCPUForProfile(const std::atomic<bool>& stop) {
    std::uint64_t x = 88172645463325252ull;
    while (!stop.load(std::memory_order_relaxed)) {
        for (int i = 0; i < 10000; ++i) x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    }
    return x;
}

class PprofTest : public ::testing::Test {
protected:
    void SetUp() override {
        lib::log::SetDefaultWriter({lib::log::Level::Fatal});
        server_ =
            NewServer({.port = 0, .debugPort = -1, .jobKey = "job-k3y", .apiKey = "k3y", .version = "v1"}, registry_);
        if (auto r = server_->Start(); !r) FAIL() << r.error().Text();
    }
    void TearDown() override {
        server_.reset();
        lib::log::SetDefaultWriter();
    }
    int port() const { return server_->Debug()->Port(); }

    lib::testsupport::LogWriters keep_;
    lib::testsupport::TempDir dir_{"pprof"};
    events::Registry registry_;
    std::unique_ptr<Server> server_;
};

// A profile taken over HTTP reads back with google-pprof and names the function that ran; a second
// profile asked meanwhile is refused.
TEST_F(PprofTest, CPUProfileReadsBackWithPprof) {
    std::atomic<bool> stop{false};
    std::thread burner([&] { BurnCPUForProfile(stop); });
    auto profile = std::async(std::launch::async, [&] {
        testhttp::Client c(port());
        return c.Get("/debug/pprof/profile?seconds=3");
    });
    ASSERT_TRUE(lib::testsupport::WaitUntil(
        [] {
            ProfilerState st{};
            ProfilerGetCurrentState(&st);
            return st.enabled != 0;
        },
        "the profile starting"));
    testhttp::Client other(port());
    auto busy = other.Get("/debug/pprof/profile?seconds=1");
    EXPECT_EQ(busy.status, 409);
    EXPECT_THAT(busy.body, HasSubstr("already"));

    ASSERT_TRUE(lib::testsupport::WaitFor(profile, "the profile", std::chrono::seconds(60)));
    auto r = profile.get();
    stop = true;
    burner.join();
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Header(boost::beast::http::field::content_type), "application/octet-stream");
    ASSERT_TRUE(dir_.Write("cpu.prof", r.body));

    const std::string exe = fs::read_symlink("/proc/self/exe").string();
    const std::string cmd =
        fmt::format("google-pprof --text '{}' '{}' >'{}' 2>&1", exe, dir_.File("cpu.prof"), dir_.File("out.txt"));
    const int rc = std::system(cmd.c_str());
    const std::string out = dir_.Read("out.txt");
    EXPECT_EQ(rc, 0) << out;
    EXPECT_THAT(out, HasSubstr("BurnCPUForProfile")) << out;
}

// Addresses of known functions come back with their names, by POST and by query; unknown ones and
// words that are no address are left out.
TEST_F(PprofTest, SymbolLookUp) {
    const auto own = reinterpret_cast<std::uintptr_t>(&BurnCPUForProfile);
    const auto lib = reinterpret_cast<std::uintptr_t>(&NewServer);
    const std::string words = fmt::format("{:#x}+0x1+nonsense+{:x}", own, lib);
    const std::string want = fmt::format(
        "num_symbols: 1\n{:#x} qelserver::server::\\(anonymous namespace\\)::BurnCPUForProfile\\(.*\\)\n"
        "{:#x} qelserver::server::NewServer\\(.*\\)\n",
        own, lib);
    testhttp::Client c(port());
    auto posted = c.Do(boost::beast::http::verb::post, "/debug/pprof/symbol", {}, words);
    EXPECT_EQ(posted.status, 200);
    EXPECT_THAT(posted.body, MatchesRegex(want));
    auto asked = c.Get("/debug/pprof/symbol?" + words);
    EXPECT_THAT(asked.body, MatchesRegex(want));
    EXPECT_EQ(c.Get("/debug/pprof/symbol").body, "num_symbols: 1\n");
}

TEST_F(PprofTest, PagesAndRefusals) {
    struct Case {
        std::string target;
        int status;
        std::string body;  // a regular expression
    };
    const std::vector<Case> cases = {
        {"/debug/pprof/", 200, "(.|\n)*profile (.|\n)*symbol (.|\n)*heap (.|\n)*threads (.|\n)*Threads:(.|\n)*"},
        {"/debug/pprof/heap", 200, "heap of the (.|\n)*in use: [0-9]+ bytes\n(.|\n)*"},
        {"/debug/pprof/threads", 200, "threads: [1-9][0-9]*\n[0-9]+ [A-Z] (.|\n)*"},
        {"/debug/pprof/goroutine", 404, "Unknown profile"},
        {"/debug/pprof/profile?seconds=0", 400, "seconds must be a whole number from 1 to 300"},
        {"/debug/pprof/profile?seconds=301", 400, "seconds must .*"},
        {"/debug/pprof/profile?seconds=2x", 400, "seconds must .*"},
    };
    testhttp::Client c(port());
    for (const Case& k : cases) {
        SCOPED_TRACE(k.target);
        auto r = c.Get(k.target);
        EXPECT_EQ(r.status, k.status);
        EXPECT_THAT(r.body, MatchesRegex(k.body));
    }
}

}  // namespace
}  // namespace qelserver::server
