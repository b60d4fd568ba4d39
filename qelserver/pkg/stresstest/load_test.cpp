// The job port under load: 50 connections, each sending a mix of reads and writes (one write in four)
// for a bounded time (ZV_LOAD_SECONDS, 3 by default). Every job must be answered without error; the
// figures (jobs per second, slowest answer, the server's memory after warm-up and at the end) are
// printed and kept as test properties.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iostream>

#include "qelserver/pkg/stresstest/serverchild.h"

namespace qelserver::stresstest {
namespace {

using Clock = std::chrono::steady_clock;

TEST(LoadTest, FiftyConnectionsMixingReadsAndWrites) {
    constexpr int kConnections = 50;
    const auto duration = std::chrono::seconds(EnvInt("ZV_LOAD_SECONDS", 3));
    lib::testsupport::TempDir dir{"load"};
    const std::string file = dir.File("load.qel");
    ServerChild server(dir.Path());
    ASSERT_TRUE(server.WaitListening());
    {
        auto admin = Connect(server.Port(), "load admin");
        ASSERT_TRUE(admin);
        auto created = admin->FileNew(file, false);
        ASSERT_TRUE(created) << created.error().Text();
    }

    std::vector<std::unique_ptr<lib::qelbase::qelconn::QELConn>> conns;
    for (int c = 0; c < kConnections; ++c) {
        auto conn = Connect(server.Port(), "load " + std::to_string(c));
        ASSERT_TRUE(conn) << "connection " << c;
        auto opened = conn->FileOpenByFileName(file);
        ASSERT_TRUE(opened) << opened.error().Text();
        conns.push_back(std::move(conn));
    }

    std::atomic<std::int64_t> jobs{0}, errors{0}, slowestMicros{0};
    std::atomic<bool> measuring{false};
    std::string firstError;
    std::mutex errorMu;
    const auto start = Clock::now();
    const auto warmedUp = start + duration / 3;
    const auto end = start + duration;
    {
        lib::testsupport::Threads clients;
        for (int c = 0; c < kConnections; ++c) {
            clients.Start([&, c](std::stop_token st) {
                auto& conn = *conns[c];
                const std::string key = "Load" + std::to_string(c);
                for (std::int64_t i = 0; !st.stop_requested() && Clock::now() < end; ++i) {
                    const std::string url = i % 4 == 0
                                                ? "settings/savesetting?name=" + key + "&value=" + std::to_string(i)
                                            : i % 4 == 1 ? "settings/getsettings?names=EventName," + key
                                                         : "settings/getsetting?name=" + key;
                    const auto sentAt = Clock::now();
                    auto text = Text(conn.Exec(url, {}));
                    const auto micros =
                        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sentAt).count();
                    if (!text) {
                        if (errors++ == 0) {
                            std::lock_guard g(errorMu);
                            firstError = url + ": " + text.error().Text();
                        }
                        continue;
                    }
                    if (!measuring) continue;
                    ++jobs;
                    std::int64_t seen = slowestMicros;
                    while (micros > seen && !slowestMicros.compare_exchange_weak(seen, micros)) {
                    }
                }
            });
        }
        std::this_thread::sleep_until(warmedUp);
        const std::int64_t memWarm = server.ResidentKiB();
        measuring = true;
        const auto measuredFrom = Clock::now();
        clients.Join();
        const double seconds = std::chrono::duration<double>(Clock::now() - measuredFrom).count();
        const std::int64_t memEnd = server.ResidentKiB();
        std::cout << "load test: " << kConnections << " connections, " << jobs << " jobs in " << seconds << " s ("
                  << std::int64_t(double(jobs) / seconds) << " jobs/s), slowest answer " << slowestMicros / 1000.0
                  << " ms, errors " << errors << ", memory after warm-up " << memWarm << " KiB, at the end " << memEnd
                  << " KiB\n";
        testing::Test::RecordProperty("jobs_per_second", std::to_string(std::int64_t(double(jobs) / seconds)));
        testing::Test::RecordProperty("slowest_ms", std::to_string(slowestMicros / 1000.0));
        testing::Test::RecordProperty("memory_warm_kib", std::to_string(memWarm));
        testing::Test::RecordProperty("memory_end_kib", std::to_string(memEnd));
    }
    EXPECT_EQ(errors, 0) << firstError;
    EXPECT_GT(jobs, 0);
}

}  // namespace
}  // namespace qelserver::stresstest
