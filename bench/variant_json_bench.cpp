// Writing Variant cells as JSON, the per-cell road of the "JSON" and "JSON#" table outputs, and reading a
// VariantMap of free-form field values.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "eventmodel/variant/json.h"
#include "eventmodel/variant/variantmap.h"

namespace {

using namespace eventmodel::variant;

// A participant row's mix of kinds: names, numbers, times, dates.
std::vector<Variant> Cells() {
    std::vector<Variant> v;
    for (int i = 0; i < 1000; ++i) {
        v.push_back(RString(i % 3 == 0 ? "Müller <Team \"Nord\">" : "Anna"));
        v.push_back(RInt(i));
        v.push_back(RDecimal(Decimal::FromRaw(12345678 + i)));
        v.push_back(RFloat(i / 7.0));
        v.push_back(RDate(eventmodel::date::New(1990, 1 + i % 12, 1 + i % 28)));
        v.push_back(RBool(i % 2 == 0));
    }
    return v;
}

void BM_WriteCells(benchmark::State& state) {
    const std::vector<Variant> cells = Cells();
    const bool typed = state.range(0) != 0;
    std::string out;
    for (auto _ : state) {
        out.clear();
        for (const Variant& c : cells) {
            writeAsJSON(c, out, typed);
            out.push_back(',');
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(cells.size()));
}
BENCHMARK(BM_WriteCells)->Arg(0)->Arg(1);

void BM_VariantMapReadWrite(benchmark::State& state) {
    const std::string json =
        R"({"Club":"SC Nord","Shirt":"M","Birth":"1990-05-01","Paid":true,"Fee":25.5,"Note":"late entry"})";
    VariantMap m;
    for (auto _ : state) {
        if (!m.UnmarshalJSON(json)) state.SkipWithError("unreadable");
        benchmark::DoNotOptimize(m.MarshalJSON());
    }
}
BENCHMARK(BM_VariantMapReadWrite);

}  // namespace
