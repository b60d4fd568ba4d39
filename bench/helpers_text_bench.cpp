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
    static const char* kWords[] = {"Müller",  "Jürgen", "Søren", "Françoise", "Łukasz", "Zürich", "Ærøskøbing",
                                   "Schmidt", "Anna",   "Böhm",  "Dvořák",    "Eßer",   "Renée",  "Weber",
                                   "Garcia",  "José",   "Niño",  "Straße",    "Köln",   "Genève"};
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
        "first.last@mail.example.com",
        "jürgen.müller@beispiel.de",
        "o'brien+race@club.co.uk",
        "not an address",
        "user@localhost",
        "anna.schmidt1987@verein-laufen.example.org",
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

// An integer list as the field engine hands it over: each element made a Variant by Item.
struct BenchIntList {
    std::vector<std::int64_t> values;
    std::int64_t Len() const { return static_cast<std::int64_t>(values.size()); }
    eventmodel::variant::Variant Item(std::int64_t i) const {
        return eventmodel::variant::RInt(values[static_cast<std::size_t>(i)]);
    }
};

// An entry-fee condition: the same range text for 100,000 participants.
void BM_InRangeVariantMulti(benchmark::State& state) {
    BenchIntList list;
    list.values.resize(100000);
    for (std::size_t i = 0; i < list.values.size(); ++i) list.values[i] = static_cast<std::int64_t>(i % 5000);
    const std::vector<std::string> texts(list.values.size(), "1-99;150;200-299;305;310;400-499,1000–1999;2500");
    for (auto _ : state) benchmark::DoNotOptimize(lib::helpers::InRangeVariantMulti(list, texts));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * list.values.size()));
}
BENCHMARK(BM_InRangeVariantMulti);

// The same with text values (IN conditions on a text field).
void BM_InRangeVariantMultiText(benchmark::State& state) {
    std::vector<eventmodel::variant::Variant> values;
    static const char* kClubs[] = {"LC Zürich", "TV Bern", "SC Luzern", "LG Basel", "TSV Köln"};
    for (std::size_t i = 0; i < 100000; ++i) values.push_back(eventmodel::variant::RString(kClubs[i % 5]));
    struct List {
        const std::vector<eventmodel::variant::Variant>* v;
        std::int64_t Len() const { return static_cast<std::int64_t>(v->size()); }
        eventmodel::variant::Variant Item(std::int64_t i) const { return (*v)[static_cast<std::size_t>(i)]; }
    } list{&values};
    const std::vector<std::string> texts(values.size(), "lc zürich; tv bern");
    for (auto _ : state) benchmark::DoNotOptimize(lib::helpers::InRangeVariantMulti(list, texts));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_InRangeVariantMultiText);

}  // namespace
