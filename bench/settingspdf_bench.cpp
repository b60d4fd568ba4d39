// The entry-fee printout of 1,000 entry fees in 20 contests, the fees from a fake event server on
// loopback, laid out by the list PDF creator.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/lists/lists.h"
#include "tavro/pkg/event/settingspdf/settingspdf.h"

namespace {

using namespace tavro::event;

constexpr int kFees = 1000;
constexpr int kContests = 20;

void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

struct Data {
    eventtest::Event ev;
    std::shared_ptr<lists::Command> lists = std::make_shared<lists::Command>(ev.Client(), "ev1");
    settingspdf::Command cmd{ev.Client(), "ev1", lists};
    settingspdf::TranslationPtr lang = eventtest::NewTranslation(
        "en", {{"GEN_DIGITSEP", ","}, {"MAIN_7_ALL", "Always"}, {"MAIN_7_TAX2b", "incl. [x] VAT"}});
};

Data& Shared() {
    static Data* made = [] {
        auto* d = new Data;
        d->ev.SetSetting("EventCurrency", eventmodel::variant::RString("EUR"));
        std::vector<eventmodel::Contest> contests;
        for (int c = 1; c <= kContests; ++c) contests.push_back({.ID = c, .Name = "Contest " + std::to_string(c)});
        d->ev.SetContests(contests);
        std::string fees = "[";
        for (int f = 0; f < kFees; ++f) {
            fees +=
                (f ? "," : "") + std::string(R"({"ID":)") + std::to_string(f + 1) + R"(,"Name":"Fee )" +
                std::to_string(f) + R"(","Contest":)" + std::to_string(f % (kContests + 1)) + R"(,"Fee":)" +
                std::to_string(10 + f % 30) +
                R"(.5,"Tax":0.19,"DateStart":"1900-01-01","DateEnd":"2100-12-31","RegStart":"2024-01-01","RegEnd":"2024-06-30"})";
        }
        fees += "]";
        d->ev.AnswerData("entryfees/get", "", {.Code = 1, .Body = fees});
        return d;
    }();
    return *made;
}

void BM_EntryFeesPrintout(benchmark::State& state) {
    Data& d = Shared();
    auto once = d.cmd.EntryFees(d.lang);
    if (!once || once->rfind("%PDF-", 0) != 0) fail(once ? "no PDF" : once.error().Text().c_str());
    for (auto _ : state) {
        auto pdf = d.cmd.EntryFees(d.lang);
        if (!pdf) fail("printout failed");
        benchmark::DoNotOptimize(pdf->data());
    }
    state.counters["fees"] = kFees;
}
BENCHMARK(BM_EntryFeesPrintout)->Unit(benchmark::kMillisecond);

}  // namespace
