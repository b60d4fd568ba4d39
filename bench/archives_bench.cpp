// The participant archive's name search.
//
// An event whose archive holds 100,000 persons. BM_ArchiveGetMatches runs GetMatches as a client does
// per keystroke: the search text is folded, the archive's read lock taken and the folded names walked;
// BM_HandPrefixScan beside it walks names lower-cased in advance with std::string compares and nothing
// else. Each runs for a text that nobody matches (the whole archive walked), a rare one (a few hits
// spread over the archive) and a common one (8 hits near the start). Goal: GetMatches within 3x.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "eventmodel/archives/archives.h"
#include "eventmodel/collate/collate.h"
#include "eventmodel/variant/variant.h"
#include "qelserver/pkg/events/command/archives/archives.h"
#include "qelserver/pkg/events/command/jobsync/storetx.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace {

namespace command = qelserver::events::command;
namespace model = eventmodel::archives;

constexpr int kPersons = 100'000;
const char* const kSearches[] = {"zzq", "weißmüller, hugo50", "mü"};

void fail(const char* what) {
    std::fprintf(stderr, "archives_bench: %s\n", what);
    std::abort();
}

model::Archive makeArchive() {
    static const char* const kLast[] = {"Müller", "Schmidt", "Öztürk",      "Weißmüller", "Łukasz", "Andersson",
                                        "Nguyen", "García",  "Ólafsdóttir", "Brown",      "Dubois", "Rossi"};
    static const char* const kFirst[] = {"Anna", "Bert", "Chloé", "Dmitri", "Eva", "Fynn", "Greta", "Hugo"};
    model::Archive a;
    a.Participants.emplace();
    for (int i = 0; i < kPersons; ++i) {
        model::Participant p;
        p.ID = i + 1;
        p.Lastname = std::string(kLast[i % 12]) + (i % 7 == 0 ? "" : std::to_string(i % 1000));
        p.Firstname = std::string(kFirst[(i / 12) % 8]) + std::to_string(i % 97);
        p.DateOfBirth = eventmodel::date::New(1950 + i % 50, 1 + i % 12, 1 + i % 28);
        a.Participants->push_back(std::move(p));
    }
    return a;
}

struct Fixture {
    Fixture() {
        event.SetSetting("ArchivesFileContent", eventmodel::variant::RString(eventmodel::record::ToJSON(archive)));
        if (!archives.GetMatches("a", 1)) fail("load");  // loads the archive before timing
        for (const auto& p : *archive.Participants) {
            lowerLast.push_back(eventmodel::collate::FoldCase(p.Lastname));
            lowerFull.push_back(eventmodel::collate::FoldCase(p.Lastname + ", " + p.Firstname));
        }
    }
    qelserver::events::engine::enginetest::TestEvent event;
    command::jobsync::NoTransaction transaction;
    command::jobsync::Sync sync{transaction, [](const auto&, bool) {}};
    model::Archive archive = makeArchive();
    command::archives::Archives archives{event.E(), sync};
    std::vector<std::string> lowerLast, lowerFull;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_ArchiveGetMatches(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string search = kSearches[state.range(0)];
    std::size_t hits = 0;
    for (auto _ : state) {
        auto matches = f.archives.GetMatches(search, 0);
        if (!matches) fail("GetMatches");
        hits = matches->size();
        benchmark::DoNotOptimize(matches);
    }
    state.counters["hits"] = static_cast<double>(hits);
    state.SetLabel(search);
}
BENCHMARK(BM_ArchiveGetMatches)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_HandPrefixScan(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string want = eventmodel::collate::FoldCase(kSearches[state.range(0)]);
    const auto& persons = *f.archive.Participants;
    std::size_t hits = 0;
    for (auto _ : state) {
        std::vector<model::Match> matches;
        for (std::size_t i = 0; i < persons.size() && matches.size() < 8; ++i) {
            const std::string& name = want.size() > f.lowerLast[i].size() ? f.lowerFull[i] : f.lowerLast[i];
            if (name.compare(0, want.size(), want) != 0) continue;
            matches.push_back({.ID = persons[i].ID,
                               .FirstName = persons[i].Firstname,
                               .LastName = persons[i].Lastname,
                               .Year = persons[i].DateOfBirth.Year()});
        }
        hits = matches.size();
        benchmark::DoNotOptimize(matches);
    }
    state.counters["hits"] = static_cast<double>(hits);
    state.SetLabel(kSearches[state.range(0)]);
}
BENCHMARK(BM_HandPrefixScan)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace
