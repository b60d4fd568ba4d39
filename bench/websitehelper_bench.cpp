// Reading a stored website: the record codec's decode followed by the conversion to the current form,
// beside a bare nlohmann parse of the same text. The website has 10 tabs (an info text tab, a contact
// tab and 8 participant views) and the number of page elements given as the argument.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "eventmodel/record/record.h"
#include "zvshared/websitehelper/websitehelper.h"

namespace {

namespace website = eventmodel::website;
namespace record = eventmodel::record;

std::string element(int n, std::string_view type, std::string_view config, std::string_view children = "null") {
    return R"({"ID":"E)" + std::to_string(n) + R"(","Type":")" + std::string(type) +
           R"(","Active":"yes","EnabledFrom":"","EnabledTo":"","ShowIf":"[Finished]=1",)"
           R"("Styles":[{"Attribute":"margin","Value":"0 0 1em 0"},{"Attribute":"font-size","Value":"1.1em"}],)"
           R"("DynamicFormat":"","Children":)" +
           std::string(children) + R"(,"Config":)" + std::string(config) + "}";
}

// The stored text of a website without home tab whose participant views hold `elements` elements.
std::string storedWebsite(int elements) {
    std::string tabs =
        R"({"Label":"Info","URLName":"info","Enabled":true,"ShowInMenu":true,"ShowInMenu2":"","ActiveFrom":"",)"
        R"("ActiveUntil":"","Type":"text","Config":{"InfoText":"<p>Welcome to the city run</p>","ShowEventGroups":true}},)"
        R"({"Label":"Contact","URLName":"contact","Enabled":true,"ShowInMenu":true,"ShowInMenu2":"always","ActiveFrom":"",)"
        R"("ActiveUntil":"","Type":"contact","Config":{"ComplaintsDeactivated":false,"ComplaintsEmail":"info@example.com"}})";
    int id = 0;
    for (int t = 0; t < 8; ++t) {
        int n = elements * (t + 1) / 8 - elements * t / 8;
        std::string list;
        const auto add = [&](const std::string& e) {
            if (!list.empty()) list += ",";
            list += e;
        };
        while (n >= 3) {
            const std::string children =
                "[" +
                element(id + 1, "field",
                        R"({"Field":"[DisplayName]","DisplayMode":"","Title":"Name","TitleStyles":[],"Alignment":1})") +
                "," + element(id + 2, "html", R"({"Text":"<b>[Contest.Name]</b> finished in [Time]"})") + "]";
            add(element(id, "box", R"({"Label":"Result","LabelPreset":"","TitleStyles":null,"TitleDynamicFormat":""})",
                        children));
            id += 3;
            n -= 3;
        }
        for (; n > 0; --n) add(element(id++, "splits", R"({"EmbedInBox":true,"ShowTOD":true,"ShowPace":true})"));
        tabs += R"(,{"Label":"View )" + std::to_string(t) + R"(","URLName":"details)" + std::to_string(t) +
                R"(","Enabled":true,"ShowInMenu":false,"ShowInMenu2":"never","ActiveFrom":"","ActiveUntil":"",)"
                R"("Type":"participantview","Config":{"LiveUpdate":true,"Elements":[)" +
                list + "]}}";
    }
    return R"({"Label":"default","Publish":true,"CoverPicture":"cover.jpg","CoverPictureMobile":"","HideEventLogo":false,)"
           R"("AdditionalCode":"","AdditionalFeatures":[],"BrandColorDark":"#003366","ApplyContestColor":"",)"
           R"("PortalTestKey":"abcdefghijklmnopqrstuvwxyzABCDEF","CommentsMinimumAge":0,)"
           R"("Organizer":{"Name":"Run Club","Mail":"club@example.com","Web":"https://club.example","Picture":"","DataProtection":""},)"
           R"("Timer":{"Name":"","Mail":"","Web":"","Picture":"","DataProtection":""},)"
           R"("PayProc":{"Name":"","Mail":"","Web":"","Picture":"","DataProtection":""},"Tabs":[)" +
           tabs + R"(],"HomeTab":null})";
}

std::size_t countElements(const website::Elements& es) {
    if (!es) return 0;
    std::size_t n = 0;
    for (const auto& e : *es) {
        if (e) n += 1 + countElements(e->Children);
    }
    return n;
}

// Elements of the participant views after decoding and converting.
std::size_t countConverted(const website::Website& w) {
    std::size_t n = 0;
    for (const auto& t : *w.Tabs) {
        if (!t || t->Type != "participantview") continue;
        website::TabParticipantviewConfig cfg;
        if (!website::DecodeConfig(t->Config, cfg)) return 0;
        n += countElements(cfg.Elements);
    }
    return n;
}

std::size_t countJSON(const nlohmann::json& elements) {
    std::size_t n = 0;
    for (const auto& e : elements) {
        if (e.is_null()) continue;
        ++n;
        if (e["Children"].is_array()) n += countJSON(e["Children"]);
    }
    return n;
}

std::size_t countBare(const nlohmann::json& w) {
    std::size_t n = 0;
    for (const auto& t : w["Tabs"]) {
        if (t["Type"] == "participantview") n += countJSON(t["Config"]["Elements"]);
    }
    return n;
}

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "websitehelper_bench: %s\n", what);
        std::abort();
    }
}

void BM_WebsiteGet(benchmark::State& state) {
    const std::string text = storedWebsite(static_cast<int>(state.range(0)));
    {
        auto w = record::FromJSON<website::Website>(text);
        check(w.has_value(), "the website does not decode");
        zvshared::websitehelper::ConvertWebsiteToCurrentFormat(*w);
        check(w->HomeTab && w->Tabs->size() == 9, "the info tab was not converted");
        check(countConverted(*w) == countBare(nlohmann::json::parse(text)), "the two sides see different elements");
    }
    for (auto _ : state) {
        auto w = record::FromJSON<website::Website>(text);
        zvshared::websitehelper::ConvertWebsiteToCurrentFormat(*w);
        benchmark::DoNotOptimize(w);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WebsiteGet)->Arg(300)->Arg(3000)->Unit(benchmark::kMicrosecond);

void BM_BareNlohmannDecode(benchmark::State& state) {
    const std::string text = storedWebsite(static_cast<int>(state.range(0)));
    check(countBare(nlohmann::json::parse(text)) == static_cast<std::size_t>(state.range(0)), "bare count");
    for (auto _ : state) {
        auto j = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(j);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BareNlohmannDecode)->Arg(300)->Arg(3000)->Unit(benchmark::kMicrosecond);

}  // namespace
