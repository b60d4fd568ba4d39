// The participants statistics PDF of an event of 100,000 participants in 50 contests, its figures
// from a fake event server on loopback (the contest lines, the block's queries and every
// participant's name, city and street for the families), beside the same cells drawn as one plain
// table of text boxes through the same PDF writer.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "lib/qelbase/job/job.h"
#include "pdfcraft/builder.h"
#include "pdfcraft/pdffile/file.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/gen/localfonts/localfonts.h"
#include "tavro/pkg/event/lists/lists.h"
#include "tavro/pkg/event/statistics/internal/families.h"
#include "tavro/pkg/event/statistics/statistics.h"
#include "zvshared/genpdf/genpdf.h"

namespace {

using namespace tavro::event;
using pdfcraft::kMillimeter;

constexpr int kContests = 50;
constexpr int kParticipants = 100000;

void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

struct Data {
    eventtest::Event ev;
    std::shared_ptr<lists::Command> lists = std::make_shared<lists::Command>(ev.Client(), "ev1");
    statistics::Command cmd{ev.Client(), "ev1", lists};
    statistics::TranslationPtr lang;
    std::vector<std::vector<std::string>> cells;  // head, contest lines, sum line, then the block
};

Data& Shared() {
    static Data* made = [] {
        auto* d = new Data;
        d->ev.SetSetting("EventName", eventmodel::variant::RString("City Run"));
        std::string contests = "[";
        std::int64_t women = 0, men = 0;
        for (int c = 1; c <= kContests; ++c) {
            const int f = kParticipants / kContests / 2, m = kParticipants / kContests - f;
            women += f, men += m;
            contests += (c > 1 ? "," : "") + std::string(R"({"ID":)") + std::to_string(c) + R"(,"Name":"Contest )" +
                        std::to_string(c) + R"(","Female":)" + std::to_string(f) + R"(,"Male":)" + std::to_string(m) +
                        R"(,"Adults":)" + std::to_string(f + m - 10) +
                        R"(,"Children":10,"MeanAge":35.5,"Results":[{"Female":)" + std::to_string(f - 5) +
                        R"(,"Male":)" + std::to_string(m - 5) + "}]}";
        }
        contests += "]";
        d->ev.AnswerData("statistics/conteststatistic", "", {.Code = 1, .Body = contests});
        d->ev.AnswerData(
            "data/list", "limitto=5",
            {.Code = 1,
             .Body =
                 R"x([["Anna Muster (17)"],["Eva Roth (25)"],["Ina Lind (30)"],["Ola Berg (31)"],["Uta Kern (33)"]])x"});
        std::string everyone = "[";
        for (int p = 0; p < kParticipants; ++p) {
            everyone += (p ? ",[\"" : "[\"") + std::string("Name") + std::to_string(p / 3) + "\",\"City" +
                        std::to_string(p % 97) + "\",\"Street " + std::to_string(p / 3) + "\"]";
        }
        everyone += "]";
        d->ev.AnswerData("data/list", R"(sort=["Lastname","City","Street"])", {.Code = 1, .Body = everyone});
        std::map<std::string, std::string> items = {{"GEN_DIGITSEP", ","}, {"MAIN_43_PARTSTAT_SUM", "Sum"}};
        for (int n = 1; n <= 8; ++n) items["MAIN_43_PARTSTAT_HEAD" + std::to_string(n)] = "Head" + std::to_string(n);
        for (int n = 1; n <= 5; ++n) items["MAIN_43_PARTSTAT_HEADB" + std::to_string(n)] = "Block" + std::to_string(n);
        d->lang = eventtest::NewTranslation("en", items);

        d->cells.push_back({"Head1", "Head2", "Head3", "Head4", "Head5", "Head6", "Head7", "Head8"});
        for (int c = 1; c <= kContests; ++c) {
            const int f = kParticipants / kContests / 2, m = kParticipants / kContests - f;
            d->cells.push_back({"Contest " + std::to_string(c), std::to_string(f + m), std::to_string(f),
                                std::to_string(m), "10", std::to_string(f + m - 10),
                                std::to_string(f - 5) + " / " + std::to_string(m - 5) + " = " +
                                    std::to_string(f + m - 10) + " (99,5%)",
                                "35,5"});
        }
        d->cells.push_back({"Sum", std::to_string(women + men), std::to_string(women), std::to_string(men), "500",
                            std::to_string(women + men - 500), "", "35,5"});
        return d;
    }();
    return *made;
}

// The table's cells and the block as text boxes on one landscape A4 page.
std::string Bare(const Data& d) {
    zvshared::genpdf::Creator c(
        [](const std::string& name) -> lib::log::errors::Result<std::string> {
            return std::unexpected(lib::log::errors::New("picture " + name + " not found"));
        },
        tavro::event::gen::localfonts::GetFontFile);
    auto font = c.GetFont("Arial", false, false);
    if (!font) fail("no font");
    c.Builder.NewPage(pdfcraft::GetStandardPageSize(4, true));
    const auto box = [&](const std::string& text, double left, double top, double width) {
        auto b = std::make_shared<pdfcraft::TextBoxElement>();
        b->Text = text;
        b->Font = font->Font;
        b->FontSize = 10;
        b->Left = {left, kMillimeter};
        b->Top = {top, kMillimeter};
        b->Width = {width, kMillimeter};
        b->Height = {4.5, kMillimeter};
        b->HeightBufferRel = 0.1;
        c.Builder.AddElement(b);
    };
    double y = 30;
    for (const auto& row : d.cells) {
        for (std::size_t k = 0; k < row.size(); ++k) box(row[k], 10 + double(k) * 34, y, 34);
        y += 4.5;
    }
    for (int j = 0; j < 5; ++j) {
        for (int k = 0; k <= 5; ++k)
            box(k == 0 ? "Block" + std::to_string(j + 1) : "Entry " + std::to_string(k), 10 + j * 55.4,
                y + 10 + k * 4.5, 55.4);
    }
    std::string out;
    pdfcraft::pdffile::StringWriter w(out);
    if (auto r = c.Builder.WriteTo(w); r.err) fail("bare table not written");
    return out;
}

void BM_BarePDFTable(benchmark::State& state) {
    const Data& d = Shared();
    if (Bare(d).rfind("%PDF-", 0) != 0) fail("bare table is no PDF");
    for (auto _ : state) benchmark::DoNotOptimize(Bare(d));
}
BENCHMARK(BM_BarePDFTable)->Unit(benchmark::kMillisecond);

void BM_ParticipantsStatisticPDF(benchmark::State& state) {
    Data& d = Shared();
    auto once = d.cmd.ParticipantsStatistics("", d.lang);
    if (!once || once->rfind("%PDF-", 0) != 0) fail(once ? "no PDF" : once.error().Text().c_str());
    for (auto _ : state) {
        auto pdf = d.cmd.ParticipantsStatistics("", d.lang);
        if (!pdf) fail("participants statistics failed");
        benchmark::DoNotOptimize(pdf->data());
    }
    state.counters["participants"] = kParticipants;
}
BENCHMARK(BM_ParticipantsStatisticPDF)->Unit(benchmark::kMillisecond);

// The two parts of the families that the plain table has no counterpart for: the event server's
// answer of every participant's last name, city and street, fetched and dropped, and the same
// answer counted from memory.
lib::log::errors::Result<std::string> FetchFamilies(Data& d) {
    auto everyone = d.ev.Client()->Data().GetRaw("json#", {"Lastname", "City", "Street"}, "", {},
                                                 {"Lastname", "City", "Street"}, 0, 0, {});
    if (!everyone || !*everyone) fail("no families answer");
    return lib::qelbase::job::ReadAll(**everyone);
}

void BM_FamiliesAnswerAlone(benchmark::State& state) {
    Data& d = Shared();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto body = FetchFamilies(d);
        if (!body) fail("families answer not read");
        bytes = body->size();
        benchmark::DoNotOptimize(body->data());
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_FamiliesAnswerAlone)->Unit(benchmark::kMillisecond);

void BM_FamiliesCountedFromMemory(benchmark::State& state) {
    Data& d = Shared();
    auto body = FetchFamilies(d);
    if (!body || !statistics::internal::LargestFamilies(*body, 5)) fail("families not counted");
    for (auto _ : state) benchmark::DoNotOptimize(statistics::internal::LargestFamilies(*body, 5));
}
BENCHMARK(BM_FamiliesCountedFromMemory)->Unit(benchmark::kMillisecond);

}  // namespace
