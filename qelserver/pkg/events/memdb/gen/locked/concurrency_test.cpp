// Readers, writers and the memory sweep at once. Also the test to run under -fsanitize=thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/events/memdb/gen/locked/locked.h"

namespace qelserver::events::memdb::gen::locked {
namespace concurrency_test {

using std::chrono::seconds;

struct Row {
    std::int64_t id;
    std::int64_t version;
};
using Rows = List<Row, std::int64_t>;

Ref<Row> row(std::int64_t id, std::int64_t version = 0) { return std::make_shared<const Row>(Row{id, version}); }

// A secondary key whose clear() can be held, so a test can stop ReduceMem in its drop step.
class HoldingKey final : public ListKey<Row> {
public:
    std::atomic<bool> hold{false}, entered{false}, released{false};
    void clear() override {
        if (!hold.exchange(false)) return;
        entered = true;
        released.wait(false);
    }
    // Lets a held clear() go; safe to call more than once.
    void Release() {
        released = true;
        released.notify_all();
    }
    void removeItem(const Row&, std::size_t) override {}
    void setItem(const Row&, std::size_t) override {}
};

// A reader that checks the loaded flag before the drop took the rows must not run on the
// emptied list: it finds the list dropped under the shared lock and loads again.
TEST(Concurrency, ReaderArrivingDuringADropRunsOnLoadedRows) {
    ManualClock clock(1'700'000'000);
    std::atomic<int> loads{0};
    Rows list(
        [&]() -> Result<std::vector<Ref<Row>>> {
            ++loads;
            return std::vector<Ref<Row>>{row(1), row(2), row(3)};
        },
        [](const Row& r) { return r.id; }, seconds(600), clock);
    auto key = std::make_shared<HoldingKey>();
    list.AddKey(key);
    ASSERT_TRUE(list.Read([](const ListReader<Row, std::int64_t>&) -> Result<void> { return {}; }));
    clock.Advance(seconds(600));

    key->hold = true;
    std::atomic<std::size_t> seen{99};
    std::atomic<pid_t> readerID{0};
    lib::testsupport::Threads threads;
    // However the test ends, the held drop goes on before the threads are joined.
    struct ReleaseAtExit {
        HoldingKey& key;
        ~ReleaseAtExit() { key.Release(); }
    } releaseAtExit{*key};
    threads.Start([&] { list.ReduceMem(); });
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return key->entered.load(); }, "the drop to reach the key"));

    threads.Start([&] {
        readerID = lib::testsupport::ThreadID();
        auto r = list.Read([&](const ListReader<Row, std::int64_t>& rd) -> Result<void> {
            seen = rd.Length();
            return {};
        });
        EXPECT_TRUE(r);
    });
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return readerID != 0; }, "the reader starting"));
    EXPECT_TRUE(lib::testsupport::WaitUntilAsleep(readerID, "the reader waiting on the list's lock"));
    EXPECT_EQ(seen, 99u);  // still waiting while the drop holds the lock
    key->Release();
    threads.Join();
    EXPECT_EQ(seen, 3u);
    EXPECT_EQ(loads, 2);
}

// Readers see a consistent list at every moment while a writer replaces rows and the sweep drops
// the list whenever it can.
TEST(Concurrency, ReadersWriterAndSweep) {
    constexpr int kRows = 200, kReaders = 6, kRounds = 300;
    ManualClock clock(1'700'000'000);
    clock.SetWall(std::chrono::system_clock::time_point(seconds(1'700'000'000 + 600)));  // always idle
    std::atomic<std::int64_t> loads{0};
    Rows list(
        [&]() -> Result<std::vector<Ref<Row>>> {
            ++loads;
            std::vector<Ref<Row>> rows;
            for (int i = 0; i < kRows; ++i) rows.push_back(row(i));
            return rows;
        },
        [](const Row& r) { return r.id; }, seconds(600), clock);
    list.SetSorter([](const Row& a, const Row& b) { return a.id < b.id; });

    std::atomic<int> bad{0};
    {
        lib::testsupport::Threads threads;
        for (int t = 0; t < kReaders; ++t) {
            threads.Start([&](std::stop_token st) {
                while (!st.stop_requested()) {
                    auto r = list.Read([&](const ListReader<Row, std::int64_t>& rd) -> Result<void> {
                        if (rd.Length() != kRows) ++bad;
                        for (std::int64_t id = 0; id < kRows; id += 17) {
                            const auto& got = rd.GetByPK(id);
                            if (!got || got->id != id) ++bad;
                        }
                        return {};
                    });
                    if (!r) ++bad;
                }
            });
        }
        threads.Start([&](std::stop_token st) {
            while (!st.stop_requested()) list.ReduceMem();
        });
        // Writes go on until the sweep has dropped the list a few times along the way.
        for (int round = 0; round < kRounds || loads < 3; ++round) {
            ASSERT_TRUE(list.Write([&](ListWriter<Row, std::int64_t>& wr) -> Result<void> {
                wr.AddOrUpdate(row(round % kRows, round));
                return {};
            }));
        }
    }
    EXPECT_EQ(bad, 0);
}

// The snapshot map and the array under the same mix.
TEST(Concurrency, DoubleMapAndArrayUnderReadersAndAWriter) {
    ManualClock clock(1'700'000'000);
    DoubleMap<Row, std::int64_t> calcs(
        nullptr, [](const Row& r) { return r.id; }, seconds(0), clock);
    Array<Ref<Row>, std::int32_t> parts(nullptr, seconds(0), 1000, clock);
    std::atomic<int> bad{0};
    {
        lib::testsupport::Threads readers;
        for (int t = 0; t < 4; ++t) {
            readers.Start([&](std::stop_token st) {
                while (!st.stop_requested()) {
                    auto snap = calcs.Read();
                    if (!snap) {
                        ++bad;
                        continue;
                    }
                    snap->Iterate([&](const Ref<Row>& r) {
                        if (r->version != r->id * 10) ++bad;
                    });
                    auto ok = parts.Read([&](const ArrayReader<Ref<Row>, std::int32_t>& rd) -> Result<void> {
                        rd.IterateKey([&](const Ref<Row>& r, std::int32_t k) {
                            if (r->id != k) ++bad;
                        });
                        return {};
                    });
                    if (!ok) ++bad;
                }
            });
        }
        for (std::int32_t i = 1; i <= 2000; ++i) {
            ASSERT_TRUE(calcs.Write([&](DoubleMapWriter<Row, std::int64_t>& wr) -> Result<void> {
                wr.AddOrUpdate(row(i % 50, (i % 50) * 10));
                return {};
            }));
            ASSERT_TRUE(parts.Write([&](ArrayWriter<Ref<Row>, std::int32_t>& wr) -> Result<void> {
                wr.Set(i, row(i));
                if (i % 3 == 0) wr.Remove(i - 1);
                return {};
            }));
        }
    }
    EXPECT_EQ(bad, 0);
}

}  // namespace concurrency_test
}  // namespace qelserver::events::memdb::gen::locked
