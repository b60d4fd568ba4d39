// Renaming a list across the websites of an event (20 websites of 20 tabs: lists tabs, participant views
// built by the new-website builders, text and registration tabs), the websites kept as stored texts
// in memory in place of the event server, beside decoding and encoding the same texts once with the
// record codec. The rename reads every website, every lists and participant-view tab, and writes back
// every website, since each names the list.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "eventmodel/record/record.h"
#include "tavro/pkg/event/websites/defaulttabs.h"
#include "tavro/pkg/event/websites/websites.h"
#include "zvshared/websitehelper/websitehelper.h"

namespace {

namespace website = eventmodel::website;
namespace record = eventmodel::record;
namespace websites = tavro::event::websites;
namespace errors = lib::log::errors;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "websites_bench: %s\n", what);
        std::abort();
    }
}

// The stored text of one website: 6 lists tabs of 5 lists, 8 participant views, 4 text tabs and 2
// registration tabs; one list of each lists tab and the list element of each view name "Results".
std::string storedWebsite(int n) {
    website::Website w =
        websites::Command::NewWebsite("site" + std::to_string(n), "Club", "club@example.com", "", "", "");
    w.HomeTab.emplace();
    const auto from = eventmodel::datetime::New(2025, 6, 1, 0, 0, 0);
    for (int t = 0; t < 6; ++t) {
        std::vector<website::ConfigList> lists;
        for (int l = 0; l < 5; ++l) {
            lists.push_back({.Name = l == 2 ? "Results" : "List " + std::to_string(t) + "." + std::to_string(l),
                             .Contest = record::RawJSON::Int(l),
                             .Format = "V",
                             .Details = "details"});
        }
        w.Tabs->emplace_back(
            websites::NewListsTab("lists" + std::to_string(t), std::move(lists), from, from, "details"));
    }
    for (int t = 0; t < 8; ++t) {
        w.Tabs->emplace_back(websites::NewParticipantviewTab("View", "details" + std::to_string(t), 1 + t % 8, true,
                                                             t % 2 == 0 ? "Results" : "Starters", nullptr));
    }
    for (int t = 0; t < 4; ++t) {
        website::TabTextConfig cfg{.InfoText = "<p>Welcome to the city run, tab " + std::to_string(t) + "</p>",
                                   .ShowEventGroups = true};
        w.Tabs->emplace_back(website::Tab{.URLName = "info" + std::to_string(t),
                                          .Enabled = true,
                                          .ShowInMenu2 = "always",
                                          .Type = "text",
                                          .Config = website::EncodeConfig(cfg)});
    }
    for (int t = 0; t < 2; ++t) {
        w.Tabs->emplace_back(websites::NewRegistrationTab({{.Form = "Main"}, {.Form = "Relay"}}));
    }
    return record::ToJSON(w);
}

// The websites command over texts in memory.
class MemoryWebsites final : public websites::Command {
public:
    explicit MemoryWebsites(std::map<std::string, std::string> texts) : texts_(std::move(texts)) {}
    errors::Result<std::vector<std::string>> Names() override {
        std::vector<std::string> names;
        for (const auto& [name, _] : texts_) names.push_back(name);
        return names;
    }
    errors::Result<website::Website> Get(std::string_view name) override {
        auto w = record::FromJSON<website::Website>(texts_.at(std::string(name)));
        if (!w) return std::unexpected(w.error());
        zvshared::websitehelper::ConvertWebsiteToCurrentFormat(*w);
        return w;
    }
    errors::Result<void> Save(const website::Website& site) override {
        texts_[site.Label] = record::ToJSON(site);
        return {};
    }
    const std::map<std::string, std::string>& Texts() const { return texts_; }

private:
    std::map<std::string, std::string> texts_;
};

std::map<std::string, std::string> storedWebsites() {
    std::map<std::string, std::string> texts;
    for (int i = 0; i < 20; ++i) texts["site" + std::to_string(i)] = storedWebsite(i);
    return texts;
}

// Decodes and encodes every text once.
std::map<std::string, std::string> decodeEncode(const std::map<std::string, std::string>& texts) {
    std::map<std::string, std::string> out;
    for (const auto& [name, text] : texts) {
        auto w = record::FromJSON<website::Website>(text);
        check(w.has_value(), "a website does not decode");
        out[name] = record::ToJSON(*w);
    }
    return out;
}

void BM_RenameListAcrossWebsites(benchmark::State& state) {
    MemoryWebsites sites(storedWebsites());
    {
        // There and back gives the texts that decoding and encoding give.
        const auto want = decodeEncode(sites.Texts());
        check(!sites.PublishedListsRename("Results", "Final"), "the rename failed");
        check(sites.Texts().begin()->second.find(R"("Name":"Final")") != std::string::npos, "nothing renamed");
        check(!sites.PublishedListsRename("Final", "Results"), "the rename back failed");
        check(sites.Texts() == want, "the two sides give different texts");
    }
    bool there = true;
    for (auto _ : state) {
        auto err =
            there ? sites.PublishedListsRename("Results", "Final") : sites.PublishedListsRename("Final", "Results");
        benchmark::DoNotOptimize(err);
        there = !there;
    }
}
BENCHMARK(BM_RenameListAcrossWebsites)->Unit(benchmark::kMillisecond);

void BM_BareWebsitesDecodeEncode(benchmark::State& state) {
    const auto texts = storedWebsites();
    check(decodeEncode(texts).size() == 20, "bare count");
    for (auto _ : state) {
        auto out = decodeEncode(texts);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_BareWebsitesDecodeEncode)->Unit(benchmark::kMillisecond);

}  // namespace
