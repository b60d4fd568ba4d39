// List output: 10,000, 50,000 and 100,000 rows × 30 columns written as CSV, FIXED, JSON and JSONOBJECT,
// beside a hand loop that appends the same cell texts, each followed by one separator byte, to one
// buffer reserved once (a lower bound for every format), and beside the same JSON rows written by hand
// (checked once to be the JSON writer's bytes). Reports bytes per second and allocations per list (the
// output buffer should be the only one).
//
// From 50,000 to 100,000 rows the time grows far more than twice, on every side alike, because of the
// output buffer: at 100,000 rows it is some 36 MB, above the largest mmap threshold glibc accepts
// (32 MB, which KeepFreedMemory already sets), so each list gets a fresh mapping whose ~9,000 pages of
// 4 kB the kernel faults in and zeroes, and frees it again; the 18 MB of 50,000 rows are reused from
// the heap. With GLIBC_TUNABLES=glibc.malloc.mmap_max=0 (no mappings) or glibc.malloc.hugetlb=1 (huge
// pages, as QELServer2 restarts itself with) the growth is about linear.
#include <benchmark/benchmark.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
                    case 0:
                        col.push_back("Lastname" + std::to_string(r * 7 % 9'973));
                        break;
                    case 1:
                        ints.push_back(static_cast<std::int64_t>(r + c));
                        col.push_back(std::to_string(ints.back()));
                        break;
                    case 2:
                        col.push_back("1:" + std::to_string(10 + r % 50) + ":" + std::to_string(10 + c) + ",4");
                        break;
                    default:
                        col.push_back("Running Club \"" + std::to_string(r % 300) + "\" e.V.");
                        break;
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

// The JSON rows by hand: numbers by std::to_chars, texts quoted with '"', '\\' and control characters
// escaped, into one buffer reserved once; checked once to write the bytes the JSON writer writes.
std::string bareJSONRows(const Table& t) {
    std::array<const std::int64_t*, kColumns> ints{};
    std::array<const std::string*, kColumns> texts{};
    for (std::size_t c = 0; c < kColumns; ++c) {
        if (c % 4 == 1) {
            ints[c] = static_cast<const lists::IntList&>(*t.values[c]).Values().data();
        } else {
            texts[c] = t.cells[c]->data();
        }
    }
    std::string out;
    out.reserve(t.bytes + t.bytes / 4 + 2 * kColumns * t.rows);
    out.push_back('[');
    char num[24];
    for (std::size_t r = 0; r < t.rows; ++r) {
        out.append(r == 0 ? "[" : ",[");
        for (std::size_t c = 0; c < kColumns; ++c) {
            if (c > 0) out.push_back(',');
            if (ints[c] != nullptr) {
                out.append(num, std::to_chars(num, num + sizeof num, ints[c][r]).ptr);
                continue;
            }
            out.push_back('"');
            for (const char ch : texts[c][r]) {
                if (ch == '"' || ch == '\\') {
                    out.push_back('\\');
                    out.push_back(ch);
                } else if (static_cast<unsigned char>(ch) < 0x20) {
                    static constexpr char kHex[] = "0123456789abcdef";
                    out.append("\\u00");
                    out.push_back(kHex[(ch >> 4) & 0xf]);
                    out.push_back(kHex[ch & 0xf]);
                } else {
                    out.push_back(ch);
                }
            }
            out.push_back('"');
        }
        out.push_back(']');
    }
    out.push_back(']');
    return out;
}

void BM_BareJSONRows(benchmark::State& state) {
    const Table& t = Data(static_cast<std::size_t>(state.range(0)));
    if (bareJSONRows(t) != lists::RListArrayToJSON(t.values, false)) {
        std::fprintf(stderr, "list output bench: the bare JSON rows differ from the JSON writer's\n");
        std::abort();
    }
    Run(state, [](Table& t) { return bareJSONRows(t); });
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
BENCHMARK(BM_BareJSONRows)->Arg(10'000)->Arg(50'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListJSON)->Arg(10'000)->Arg(50'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListJSONObject)->Arg(10'000)->Arg(50'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
