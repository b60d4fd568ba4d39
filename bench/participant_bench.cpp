// Writing and reading 10,000 Participant records, as JSON and as database rows.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "eventmodel/participant.h"
#include "eventmodel/record/record.h"

namespace {

using namespace eventmodel;

std::vector<Participant> MakeParticipants(int n) {
    std::vector<Participant> list(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        Participant& p = list[static_cast<std::size_t>(i)];
        p.ID = i + 1;
        p.Bib = 100 + i;
        p.Transponder1 = "ABC" + std::to_string(100000 + i);
        p.Lastname = i % 2 == 0 ? "Müller" : "Smith-Jones";
        p.Firstname = i % 3 == 0 ? "Anna" : "Jean-Pierre";
        p.Sex = i % 2 == 0 ? "f" : "m";
        p.DateOfBirth = date::Date(static_cast<date::PeriodOfDays>(3000 + i % 15000));
        p.Street = "Hauptstraße " + std::to_string(i % 200);
        p.ZIP = "80331";
        p.City = "München";
        p.Country = "276";
        p.Nation = "DE";
        p.AgeGroup1 = 1 + i % 12;
        p.Club = "TV Example " + std::to_string(i % 50);
        p.Contest = 1 + i % 4;
        p.Status = i % 40 == 0 ? participant::kDNF : participant::kRegular;
        p.Booleans = (std::int64_t{1} << participant::kEntryFeePaid) | (i % 2);
        p.PaidEntryFee = decimal::Decimal::FromRaw(350000);
        p.Email = "runner" + std::to_string(i) + "@example.org";
        p.Comment = i % 10 == 0 ? "needs a \"late\" start <A&B>" : "";
        p.CreatedBy = "Online registration";
        p.Language = "de";
    }
    return list;
}

constexpr int kCount = 10000;

void BM_WriteParticipants10k(benchmark::State& state) {
    const auto list = MakeParticipants(kCount);
    std::string out;
    for (auto _ : state) {
        out.clear();
        record::AppendJSON(out, list);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
    state.counters["records/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kCount, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriteParticipants10k)->Unit(benchmark::kMillisecond);

void BM_ReadParticipants10k(benchmark::State& state) {
    const std::string json = record::ToJSON(MakeParticipants(kCount));
    for (auto _ : state) {
        auto list = record::ListFromJSON<Participant>(json);
        if (!list || list->size() != kCount) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(list->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
    state.counters["records/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kCount, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadParticipants10k)->Unit(benchmark::kMillisecond);

}  // namespace
