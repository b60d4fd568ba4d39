// Text helpers on search and import paths, and range texts per participant.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lib/helpers/accents.h"
#include "lib/helpers/ranges.h"
#include "lib/helpers/text.h"

namespace {

// About 64 KB of names and places as an import brings them: mostly ASCII, some accented letters.
std::string NamesText() {
    static const char* kWords[] = {"Müller",  "Jürgen", "Søren",   "Françoise", "Łukasz", "Zürich", "Ærøskøbing",
                                   "Schmidt", "Anna",   "Böhm",    "Dvořák",    "Eßer",   "Renée",  "Weber",
                                   "Garcia",  "José",   "Niño",    "Straße",    "Köln",   "Genève"};
    std::string text;
    for (std::size_t i = 0; text.size() < 64 * 1024; ++i) {
        text += kWords[(i * 7) % std::size(kWords)];
        text += ' ';
    }
    return text;
}

void BM_RemoveAccents(benchmark::State& state) {
    const std::string text = NamesText();
    for (auto _ : state) benchmark::DoNotOptimize(lib::helpers::RemoveAccents(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RemoveAccents);

void BM_ReplaceForSmartSearch(benchmark::State& state) {
    const std::string text = NamesText();
    for (auto _ : state) benchmark::DoNotOptimize(lib::helpers::ReplaceForSmartSearch(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReplaceForSmartSearch);

void BM_IsEmailValid(benchmark::State& state) {
    const std::vector<std::string> addresses = {
        "first.last@mail.example.com", "jürgen.müller@beispiel.de", "o'brien+race@club.co.uk",
        "not an address",              "user@localhost",            "anna.schmidt1987@verein-laufen.example.org",
    };
    std::size_t bytes = 0;
    for (const auto& a : addresses) bytes += a.size();
    for (auto _ : state) {
        for (const auto& a : addresses) benchmark::DoNotOptimize(lib::helpers::IsEmailValid(a));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * addresses.size()));
}
BENCHMARK(BM_IsEmailValid);

// One bib-range text checked for 100,000 participants.
void BM_InRangeNumbers(benchmark::State& state) {
    std::vector<std::int64_t> bibs(100000);
    for (std::size_t i = 0; i < bibs.size(); ++i) bibs[i] = static_cast<std::int64_t>(i % 5000);
    const std::string ranges = "1-99;150;200-299;305;310;400-499,1000–1999;2500;3000-3999";
    for (auto _ : state) benchmark::DoNotOptimize(lib::helpers::InRangeNumbers(bibs, ranges));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * bibs.size()));
}
BENCHMARK(BM_InRangeNumbers);

}  // namespace
