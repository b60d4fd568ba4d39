// List output: 10,000, 50,000 and 100,000 rows × 30 columns written as CSV, FIXED, JSON and JSONOBJECT,
// beside a hand loop that appends the same cell texts, each followed by one separator byte, to one
// buffer reserved once. Reports bytes per second and allocations per list (the output buffer should be
// the only one).
//
// From 50,000 to 100,000 rows the time can grow far more than twice, on both sides alike: the cells of
// 100,000 rows are some 100 MB of strings read in row order across 30 columns, and the output some
// 36 MB. Far beyond the cache, every row touches 30 pages; on 4 kB pages that outruns the TLB and the
// page tables held in the cache, and in a virtual machine each TLB miss is a walk of two page tables.
// Not the output buffer's mapping: a higher mmap threshold shows the same step. The hand loop alone
// shows it; on huge pages (GLIBC_TUNABLES=glibc.malloc.hugetlb=1, as QELServer2 restarts itself with)
// it grew linearly on a quiet machine, and a loaded one scatters both.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bench/support/allocs.h"
#include "eventmodel/variant/lists/lists.h"
#include "qelserver/pkg/events/command/data/data.h"
#include "qelserver/pkg/events/command/data/internal/formats.h"

namespace {

namespace lists = eventmodel::variant::lists;
namespace fmtdata = qelserver::events::command::data;

constexpr std::size_t kColumns = 30;

// The cell texts of a result list: a contest column (groups of 2,500 rows), then names, bibs, times and
// clubs in turn; and the same values as value lists for the JSON writer.
struct Table {
  std::vector<std::vector<std::string>> texts;
  std::vector<lists::RListPtr> values;
  fmtdata::internal::Cells cells;
  std::size_t rows = 0;
  std::size_t bytes = 0;

  explicit Table(std::size_t n) : rows(n) {
    texts.resize(kColumns);
    for (std::size_t c = 0; c < kColumns; ++c) {
      std::vector<std::string>& col = texts[c];
      col.reserve(n);
      std::vector<std::int64_t> ints;
      for (std::size_t r = 0; r < n; ++r) {
        if (c == 0) {
          col.push_back("Contest " + std::to_string(r / 2'500));
          continue;
        }
        switch (c % 4) {
          case 0: col.push_back("Lastname" + std::to_string(r * 7 % 9'973)); break;
          case 1:
            ints.push_back(static_cast<std::int64_t>(r + c));
            col.push_back(std::to_string(ints.back()));
            break;
          case 2: col.push_back("1:" + std::to_string(10 + r % 50) + ":" + std::to_string(10 + c) + ",4"); break;
          default: col.push_back("Running Club \"" + std::to_string(r % 300) + "\" e.V."); break;
        }
      }
      for (const std::string& s : col) bytes += s.size() + 1;
      if (c % 4 == 1) {
        values.push_back(lists::IntList::FromValues(std::move(ints)));
      } else {
        values.push_back(lists::StringList::FromValues(col));
      }
      cells.push_back(&col);
    }
  }
};

// One table per size, kept to the end of the process.
Table& Data(std::size_t rows) {
  static std::map<std::size_t, Table*> made;
  Table*& t = made[rows];
  if (t == nullptr) {
    bench::support::KeepFreedMemory();
    t = new Table(rows);
  }
  return *t;
}

// Runs write() once per iteration; reports output bytes per second and allocations per list.
template <class Write>
void Run(benchmark::State& state, Write&& write) {
  Table& t = Data(static_cast<std::size_t>(state.range(0)));
  std::size_t size = 0;
  const std::int64_t before = bench::support::Allocations();
  for (auto _ : state) {
    std::string out = write(t);
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}

void BM_HandLoopCells(benchmark::State& state) {
  Run(state, [](Table& t) {
    std::string out;
    out.reserve(t.bytes);
    for (std::size_t r = 0; r < t.rows; ++r) {
      for (std::size_t c = 0; c < kColumns; ++c) {
        out.append((*t.cells[c])[r]);
        out.push_back(';');
      }
    }
    return out;
  });
}

void BM_ListCSV(benchmark::State& state) {
  Run(state, [](Table& t) { return fmtdata::internal::formatOutputCSV(t.cells, t.rows); });
}

void BM_ListFixed(benchmark::State& state) {
  Run(state, [](Table& t) { return fmtdata::internal::formatOutputFixed(t.cells, t.rows, false); });
}

void BM_ListJSON(benchmark::State& state) {
  Run(state, [](Table& t) { return lists::RListArrayToJSON(t.values, false); });
}

void BM_ListJSONObject(benchmark::State& state) {
  Run(state, [](Table& t) { return fmtdata::internal::formatOutputStringJSONObject(t.cells, t.rows, 1); });
}

BENCHMARK(BM_HandLoopCells)->Arg(10'000)->Arg(50'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListCSV)->Arg(10'000)->Arg(50'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListFixed)->Arg(10'000)->Arg(50'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListJSON)->Arg(10'000)->Arg(50'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListJSONObject)->Arg(10'000)->Arg(50'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
