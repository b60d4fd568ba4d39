// Readers, writers and the memory sweep at once. Also the test to run under -fsanitize=thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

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
  std::latch* entered = nullptr;
  std::latch* release = nullptr;
  void clear() override {
    if (!entered) return;
    entered->count_down();
    release->wait();
  }
  void removeItem(const Row&, std::size_t) override {}
  void setItem(const Row&, std::size_t) override {}
};

// A reader that checks the loaded flag before the drop took the rows must not run on the
// emptied list: it finds the list dropped under the shared lock and loads again.
TEST(Concurrency, ReaderArrivingDuringADropRunsOnLoadedRows) {
  ManualClock clock(1'700'000'000);
  std::atomic<int> loads{0};
  Rows list([&]() -> Result<std::vector<Ref<Row>>> {
        ++loads;
        return std::vector<Ref<Row>>{row(1), row(2), row(3)};
      },
      [](const Row& r) { return r.id; }, seconds(600), clock);
  auto key = std::make_shared<HoldingKey>();
  list.AddKey(key);
  ASSERT_TRUE(list.Read([](const ListReader<Row, std::int64_t>&) -> Result<void> { return {}; }));
  clock.Advance(seconds(600));

  std::latch entered(1), release(1);
  key->entered = &entered;
  key->release = &release;
  std::jthread sweeper([&] { list.ReduceMem(); });
  entered.wait();  // the drop is under way, the loaded flag still up
  key->entered = nullptr;

  std::atomic<std::size_t> seen{99};
  std::jthread reader([&] {
    ASSERT_TRUE(list.Read([&](const ListReader<Row, std::int64_t>& rd) -> Result<void> {
      seen = rd.Length();
      return {};
    }));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the reader reach the lock
  release.count_down();
  sweeper.join();
  reader.join();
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
  Rows list([&]() -> Result<std::vector<Ref<Row>>> {
        ++loads;
        std::vector<Ref<Row>> rows;
        for (int i = 0; i < kRows; ++i) rows.push_back(row(i));
        return rows;
      },
      [](const Row& r) { return r.id; }, seconds(600), clock);
  list.SetSorter([](const Row& a, const Row& b) { return a.id < b.id; });

  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kReaders; ++t) {
      threads.emplace_back([&] {
        while (!stop) {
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
    threads.emplace_back([&] {
      while (!stop) list.ReduceMem();
    });
    // Writes go on until the sweep has dropped the list a few times along the way.
    for (int round = 0; round < kRounds || loads < 3; ++round) {
      ASSERT_TRUE(list.Write([&](ListWriter<Row, std::int64_t>& wr) -> Result<void> {
        wr.AddOrUpdate(row(round % kRows, round));
        return {};
      }));
    }
    stop = true;
  }
  EXPECT_EQ(bad, 0);
}

// The snapshot map and the array under the same mix.
TEST(Concurrency, DoubleMapAndArrayUnderReadersAndAWriter) {
  ManualClock clock(1'700'000'000);
  DoubleMap<Row, std::int64_t> calcs(nullptr, [](const Row& r) { return r.id; }, seconds(0), clock);
  Array<Ref<Row>, std::int32_t> parts(nullptr, seconds(0), 1000, clock);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  {
    std::vector<std::jthread> readers;
    for (int t = 0; t < 4; ++t) {
      readers.emplace_back([&] {
        while (!stop) {
          auto snap = calcs.Read();
          if (!snap) ++bad;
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
    stop = true;
  }
  EXPECT_EQ(bad, 0);
}

}  // namespace concurrency_test
}  // namespace qelserver::events::memdb::gen::locked
