// The in-memory participants: ChangeField of one text and one date-time field over 100,000 records,
// beside copying the same records (the copy every change starts from).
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
#include "qelserver/pkg/events/memdb/participants/participant.h"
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

}  // namespace
