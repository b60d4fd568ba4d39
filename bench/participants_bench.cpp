// The in-memory participants: ChangeField of one text and one date-time field over 100,000 records,
// beside copying the same records (the copy every change starts from); building the store of an
// event with 100,000 participants beside loading their IDs and bibs alone; PIDByBib beside a bare
// look-up in the bib index.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "eventmodel/participant.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"
#include "qelserver/pkg/events/memdb/history/history.h"
#include "qelserver/pkg/events/memdb/participants/participant.h"
#include "qelserver/pkg/events/memdb/participants/participants.h"
#include "qelserver/pkg/events/memdb/settings/settings.h"

namespace {

namespace memdb = qelserver::events::memdb;
namespace variant = eventmodel::variant;
using memdb::participants::Participant;
using qelserver::database::sqlite::SQLite;

constexpr int kRecords = 100'000;

std::string benchPath(const char* name) {
    return (std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()) + ".qel"))
        .string();
}

std::vector<eventmodel::Participant> makeRecords() {
    std::vector<eventmodel::Participant> list(kRecords);
    for (int i = 0; i < kRecords; ++i) {
        auto& p = list[std::size_t(i)];
        p.ID = i + 1, p.Bib = i + 1, p.Contest = 1 + i % 4;
        p.Transponder1 = "ABC" + std::to_string(100000 + i);
        p.Lastname = i % 2 == 0 ? "Müller" : "Smith-Jones";
        p.Firstname = i % 3 == 0 ? "Anna" : "Jean-Pierre";
        p.Sex = i % 2 == 0 ? "f" : "m";
        p.DateOfBirth = eventmodel::date::New(1970 + i % 40, 1 + i % 12, 1 + i % 28);
        p.Street = "Hauptstraße " + std::to_string(i % 200);
        p.ZIP = "80331", p.City = "München", p.Country = "DE", p.Nation = "DE";
        p.Club = "TV Example " + std::to_string(i % 50);
        p.Email = "runner" + std::to_string(i) + "@example.org";
        p.Created = eventmodel::datetime::Now(true);
        p.Modified = p.Created;
    }
    return list;
}

// An event file with its settings store, for the event's time zone.
struct Event {
    Event() {
        std::filesystem::remove(path);
        if (!SQLite(path).Create()) std::abort();
        store.emplace(path);
        if (!store->Open()) std::abort();
        auto st = memdb::settings::Settings::NewSettings(*store, aug, "");
        if (!st) std::abort();
        settings = std::move(*st);
        if (!settings->SaveValue("EventTimeZone", variant::RString("Europe/Berlin"), 0, 0)) std::abort();
    }
    ~Event() {
        settings.reset();
        (void)store->Close();
        std::filesystem::remove(path);
    }
    std::string path = benchPath("participants-bench");
    std::optional<SQLite> store;
    memdb::gen::LogAugmentor aug;
    std::unique_ptr<memdb::settings::Settings> settings;
};

void BM_CopyParticipantRecords(benchmark::State& state) {
    const auto records = makeRecords();
    std::vector<std::shared_ptr<eventmodel::Participant>> out(records.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < records.size(); ++i) out[i] = std::make_shared<eventmodel::Participant>(records[i]);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["records/s"] =
        benchmark::Counter(double(state.iterations()) * kRecords, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CopyParticipantRecords)->Unit(benchmark::kMillisecond);

// Each pass changes every record's last name and its Modified stamp (given without zone, so the
// event's zone is applied), alternating between two values so that every call is a change.
void BM_ChangeField(benchmark::State& state) {
    Event event;
    const auto records = makeRecords();
    std::vector<std::shared_ptr<Participant>> wrappers;
    wrappers.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
        wrappers.push_back(std::make_shared<Participant>(std::make_shared<eventmodel::Participant>(records[i]),
                                                         memdb::gen::PartID(i + 1), event.settings.get()));
    const variant::Variant names[2] = {variant::RString(" Meyer "), variant::RString("Schmidt")};
    const variant::Variant stamps[2] = {variant::RDateTimeAsIs(eventmodel::datetime::New(2024, 5, 17, 10, 0, 0)),
                                        variant::RDateTimeAsIs(eventmodel::datetime::New(2024, 5, 17, 11, 0, 0))};
    namespace p = memdb::participants::participant;
    int pass = 0;
    for (auto _ : state) {
        const int k = pass++ % 2;
        for (auto& w : wrappers) {
            auto a = w->ChangeField(p::kLastname, names[k]);
            auto b = w->ChangeField(p::kModified, stamps[k]);
            benchmark::DoNotOptimize(a.changed && b.changed);
        }
    }
    state.counters["records/s"] =
        benchmark::Counter(double(state.iterations()) * kRecords, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChangeField)->Unit(benchmark::kMillisecond);

// The reverse look-ups PartIDs wants; not used by these benchmarks.
struct NoLookups : memdb::gen::Participants {
    memdb::gen::Result<std::int64_t> BibByPID(memdb::gen::PartID) override { return 0; }
    memdb::gen::Result<std::int64_t> IDByPID(memdb::gen::PartID) override { return 0; }
};

// The event of Event with 100,000 participants (bibs 1 to 100,000) in its file.
struct FullEvent : Event {
    FullEvent() {
        auto r = store->InLevel([&]() -> qelserver::database::sqlite::Result<void> {
            eventmodel::Participant p;
            p.Firstname = "Anna", p.City = "Köln";
            for (int i = 1; i <= kRecords; ++i) {
                p.Bib = i, p.Lastname = "Lastname" + std::to_string(i);
                if (auto id = store->ParticipantCreateOrUpdate(p); !id) return std::unexpected(id.error());
            }
            return {};
        });
        if (!r) std::abort();
    }
    memdb::history::History history{*store};
    NoLookups lookups;
};

FullEvent& fullEvent() {
    static FullEvent e;
    return e;
}

void BM_ParticipantsLoadBasics(benchmark::State& state) {
    auto& e = fullEvent();
    for (auto _ : state) {
        auto rows = e.store->ParticipantsLoadBasics();
        if (!rows || rows->size() != std::size_t(kRecords)) std::abort();
        benchmark::DoNotOptimize(rows->data());
    }
}
BENCHMARK(BM_ParticipantsLoadBasics)->Unit(benchmark::kMillisecond);

void BM_NewParticipants(benchmark::State& state) {
    auto& e = fullEvent();
    for (auto _ : state) {
        memdb::gen::PartIDs partIDs(e.lookups);
        auto st = memdb::participants::Participants::NewParticipants(partIDs, *e.store, e.aug, *e.settings, e.history);
        if (!st || (*st)->Count() != kRecords) std::abort();
        benchmark::DoNotOptimize(st->get());
    }
}
BENCHMARK(BM_NewParticipants)->Unit(benchmark::kMillisecond);

// 1,000 look-ups per iteration over the bibs of the event, scattered.
constexpr int kLookups = 1000;

struct IndexedEvent {
    IndexedEvent() {
        auto& e = fullEvent();
        auto st = memdb::participants::Participants::NewParticipants(partIDs, *e.store, e.aug, *e.settings, e.history);
        if (!st) std::abort();
        participants = std::move(*st);
        for (int i = 0; i < kLookups; ++i) bibs.push_back(1 + (std::int64_t(i) * 7919) % kRecords);
    }
    memdb::gen::PartIDs partIDs{fullEvent().lookups};
    std::unique_ptr<memdb::participants::Participants> participants;
    std::vector<std::int64_t> bibs;
};

IndexedEvent& indexedEvent() {
    static IndexedEvent e;
    return e;
}

void BM_BareBibIndexGet(benchmark::State& state) {
    auto& e = indexedEvent();
    const memdb::gen::BibOrIDIndex& index = *e.partIDs.BibIndex;
    for (auto _ : state) {
        for (const std::int64_t bib : e.bibs) benchmark::DoNotOptimize(index.Get(bib));
    }
    state.counters["lookups/s"] =
        benchmark::Counter(double(state.iterations()) * kLookups, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareBibIndexGet);

void BM_PIDByBib(benchmark::State& state) {
    auto& e = indexedEvent();
    for (auto _ : state) {
        for (const std::int64_t bib : e.bibs) benchmark::DoNotOptimize(e.participants->PIDByBib(bib));
    }
    state.counters["lookups/s"] =
        benchmark::Counter(double(state.iterations()) * kLookups, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PIDByBib);

}  // namespace
