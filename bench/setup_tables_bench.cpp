// The set-up tables of the event file: loading 10,000 custom-field values.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "eventmodel/contest.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"

namespace {

using qelserver::database::sqlite::Result;
using qelserver::database::sqlite::SQLite;
using qelserver::database::sqlite::Value;

constexpr int kValues = 10'000;

// 1,000 participants with ten custom fields each.
void fill(SQLite& store) {
    auto r = store.InLevel([&]() -> Result<void> {
        for (int f = 0; f < 10; ++f) {
            if (!store.CustomFieldCreateOrUpdate(eventmodel::CustomField{})) std::abort();
        }
        for (int p = 1; p <= kValues / 10; ++p) {
            if (!store.Exec("INSERT INTO participants (ID, Bib) VALUES (?, ?)", {std::int64_t{p}, std::int64_t{p}}))
                std::abort();
            for (int f = 1; f <= 10; ++f) {
                const qelserver::database::dbmodel::CustomFieldValue v{f, p, "value of " + std::to_string(p)};
                if (!store.CustomFieldValueCreateOrUpdate(v)) std::abort();
            }
        }
        return {};
    });
    if (!r) std::abort();
}

void BM_CustomFieldValuesLoad(benchmark::State& state) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("setup-tables-bench-" + std::to_string(::getpid()) + ".qel"))
            .string();
    std::filesystem::remove(path);
    if (!SQLite(path).Create()) std::abort();
    {
        SQLite store(path);
        if (!store.Open()) std::abort();
        fill(store);
        for (auto _ : state) {
            auto values = store.CustomFieldValuesLoad();
            if (!values || values->size() != kValues) std::abort();
            benchmark::DoNotOptimize(values->data());
        }
        (void)store.Close();
    }
    state.SetItemsProcessed(state.iterations() * kValues);
    std::filesystem::remove(path);
}
BENCHMARK(BM_CustomFieldValuesLoad)->Unit(benchmark::kMillisecond);

}  // namespace
