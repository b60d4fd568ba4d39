// Participant commands: the first free bib and the values of one participant's fields.
//
// BM_GetNewBibFirstFree asks for the first free bib with 100,000 participants on bibs 1..100,000, so
// the search walks every bib below the top and falls back to the one after it; BM_HandBibScan beside
// it walks the same bib index under its read lock with nothing but the look-ups. Goal: within 3x.
// BM_GetFields asks GetFields for 20 plain fields of one participant (the answer as JSON pairs);
// BM_DirectFields looks up the same 20 fields and evaluates them in one evaluation context. Goal:
// within 2x.
// BM_ImportIdentityUpdates imports 10,000 rows matched on two identity columns (last and first name)
// among 50,000 participants, each row changing the city; BM_DirectImportUpdates makes the same 10,000
// changes in one write job through UpdateParticipant on handles known beforehand. Goal: within 2x.
// BM_ImportNew/n/bibs imports n new participants (last and first name, sex, year, club, city,
// contest; bibs 1: bibs 1..n given; 0: none, so that the import proposes each above the highest;
// 2: none, proposed as the first free one) into an event with two contests. The import must grow with
// its size: BM_ImportNew/100000 at most 12x BM_ImportNew/10000. BM_BareInsertNew/n is SQLite's own
// part of that growth: the same rows (bib, names, sex, date of birth, club, city, contest, group)
// inserted through the sqlite3 C API into the event file's participants table in one transaction,
// with the page cache the import sets.
// BM_Search/n searches n words (1 to 3) among 50,000 participants with names, clubs, cities and
// e-mail addresses and answers bib and last name of the best 20. BM_HandSearchLoop/n applies the same
// word tests and scores by hand to the same texts (the searched fields' values, read out beforehand)
// of every participant, the first word's first two letters choosing the candidates from a prefix
// index of its own (built once beforehand, as the value indexes are; checked once to give the rows a
// full scan gives). BM_HandSearchCandidates/n is that loop given the candidates of the first word for
// free.
// Goal: BM_Search within 3x of BM_HandSearchLoop.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include <algorithm>
#include <charconv>
#include <numeric>

#include <unistd.h>

#include <filesystem>

#include "bench/support/allocs.h"
#include "bench/support/baresqlite.h"
#include "bench/support/process.h"
#include "lib/helpers/accents.h"
#include "lib/helpers/text.h"
#include "lib/utf8/utf8.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"
#include "qelserver/pkg/events/command/participantscmd/participantscmd.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace {

namespace command = qelserver::events::command;
using qelserver::events::memdb::gen::IndexReader;
using qelserver::events::memdb::gen::PartID;

constexpr std::int64_t kBibs = bench::support::Brief(100'000, 10'000);

const std::vector<std::string> kNames = {"Bib",    "ID",      "Lastname",  "Firstname",
                                         "Sex",    "Contest", "Club",      "DateOfBirth",
                                         "Nation", "Street",  "City",      "ZIP",
                                         "Email",  "Phone",   "AgeGroup1", "Contest.Name",
                                         "Year",   "Age",     "[Bib]+1",   "Lastname & \", \" & Firstname"};

void fail(const char* what) {
    std::fprintf(stderr, "participantscmd_bench: %s\n", what);
    std::abort();
}

class NoTransaction final : public command::jobsync::Transaction {
public:
    void Join() override {}
    void Leave() override {}
};

struct Fixture {
    Fixture() {
        event.AddContest(1, "10 km");
        event.AddParticipants(kBibs, 1, 1);
        auto [pid, found] = event.E().Participants->PIDByBib(kBibs / 2);
        if (!found) fail("participant");
        one = pid;
        if (!parts.GetFields(one, kNames)) fail("GetFields");  // parses every name once before timing
    }
    qelserver::events::engine::enginetest::TestEvent event;
    NoTransaction transaction;
    command::jobsync::Sync sync{transaction, [](const auto&, bool) {}};
    command::participantscmd::Participants parts{event.E(), sync};
    PartID one = 0;
};

Fixture& fixture() { return bench::support::BuiltOnce<Fixture>(); }

void BM_GetNewBibFirstFree(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        auto bib = f.parts.GetNewBib(true, 0, 1);
        if (!bib || *bib != kBibs + 1) fail("GetNewBib");
        benchmark::DoNotOptimize(*bib);
    }
    state.SetItemsProcessed(state.iterations() * kBibs);
}
BENCHMARK(BM_GetNewBibFirstFree)->Unit(benchmark::kMicrosecond);

void BM_HandBibScan(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        const std::int64_t bib = f.event.E().PartIDs().BibIndex->Read([](const IndexReader& index) {
            const std::int64_t top = index.MaxExisting();
            for (std::int64_t b = 1; b < top; ++b) {
                if (!index.Get(b).second) return b;
            }
            return top + 1;
        });
        if (bib != kBibs + 1) fail("scan");
        benchmark::DoNotOptimize(bib);
    }
    state.SetItemsProcessed(state.iterations() * kBibs);
}
BENCHMARK(BM_HandBibScan)->Unit(benchmark::kMicrosecond);

void BM_GetFields(benchmark::State& state) {
    Fixture& f = fixture();
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        auto answer = f.parts.GetFields(f.one, kNames);
        if (!answer || answer->items.size() != kNames.size()) fail("GetFields");
        benchmark::DoNotOptimize(answer->items.data());
    }
    state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
}
BENCHMARK(BM_GetFields)->Unit(benchmark::kMicrosecond);

void BM_DirectFields(benchmark::State& state) {
    Fixture& f = fixture();
    auto& registry = *f.event.E().Fields;
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        auto env = qelserver::events::memdb::gen::NewGetValueEnv();
        std::vector<eventmodel::variant::Variant> values;
        values.reserve(kNames.size());
        for (const std::string& name : kNames)
            values.push_back(registry.GetField(name, nullptr)->GetValue(f.one, env.get()));
        benchmark::DoNotOptimize(values.data());
    }
    state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
}
BENCHMARK(BM_DirectFields)->Unit(benchmark::kMicrosecond);

// ---- import matched on identity columns ----

constexpr std::int64_t kImportPeople = bench::support::Brief(50'000, 5'000);
constexpr std::int64_t kImportRows = bench::support::Brief(10'000, 1'000);

class EventTransaction final : public command::jobsync::Transaction {
public:
    explicit EventTransaction(qelserver::events::engine::Engine& e) : e_(e) {}
    void Join() override { e_.StartDBTransaction(); }
    void Leave() override { e_.CommitDBTransaction(); }

private:
    qelserver::events::engine::Engine& e_;
};

struct ImportFixture {
    ImportFixture() {
        using eventmodel::variant::RString;
        event.AddContest(1, "10 km");
        event.E().StartDBTransaction();
        for (std::int64_t i = 0; i < kImportPeople; ++i) {
            const PartID pid = event.AddParticipant(i + 1, 1, [&](eventmodel::Participant& p) {
                p.Lastname = "Name" + std::to_string(i / 3);
                p.Firstname = "First" + std::to_string(i % 3);
            });
            // Every fifth participant is one of the table's rows.
            if (i % 5 == 0 && static_cast<std::int64_t>(rows.size()) < kImportRows) rows.push_back(pid);
        }
        event.E().CommitDBTransaction();
        table.push_back({RString("Lastname"), RString("Firstname"), RString("City")});
        for (PartID pid : rows) {
            table.push_back({event.Value("Lastname", pid), event.Value("Firstname", pid), RString("")});
        }
        city = event.E().Fields->GetField("City", nullptr);
        if (parts.Import(table, false, true, 2, job).Result != 1) fail("import");  // builds the value indexes
    }
    // Sets every row's city to a text no participant holds yet, so that each run writes every row.
    std::string NextCity() {
        const std::string next = "City" + std::to_string(++round);
        for (std::size_t r = 1; r < table.size(); ++r) table[r][2] = eventmodel::variant::RString(next);
        return next;
    }
    qelserver::events::engine::enginetest::TestEvent event;
    EventTransaction transaction{event.E()};
    command::jobsync::Sync sync{transaction, [this](const auto&, bool) { event.Solve(); }};
    command::participantscmd::Participants parts{event.E(), sync};
    lib::qelbase::job::QELJob job;
    std::vector<PartID> rows;
    command::participantscmd::ImportTable table;
    qelserver::events::engine::fields::FieldPtr city;
    int round = 0;
};

ImportFixture& importFixture() { return bench::support::BuiltOnce<ImportFixture>(); }

void BM_ImportIdentityUpdates(benchmark::State& state) {
    ImportFixture& f = importFixture();
    for (auto _ : state) {
        state.PauseTiming();
        f.NextCity();
        state.ResumeTiming();
        auto answer = f.parts.Import(f.table, false, true, 2, f.job);
        if (answer.Result != 1 || answer.Data.find("\"Updated\":" + std::to_string(kImportRows)) == std::string::npos)
            fail("import answer");
    }
    state.SetItemsProcessed(state.iterations() * kImportRows);
}
BENCHMARK(BM_ImportIdentityUpdates)->Unit(benchmark::kMillisecond)->MinTime(bench::support::MinTime(2));

void BM_DirectImportUpdates(benchmark::State& state) {
    ImportFixture& f = importFixture();
    for (auto _ : state) {
        state.PauseTiming();
        const std::string next = f.NextCity();
        state.ResumeTiming();
        command::participantscmd::FieldValues changes{{f.city, eventmodel::variant::RString(next)}};
        auto err = f.sync.WriteJob(false, f.job, [&]() -> command::participantscmd::Error {
            for (PartID pid : f.rows) {
                if (auto e = command::participantscmd::UpdateParticipant(f.event.E(), pid, changes, false, f.job))
                    return e;
            }
            return {};
        });
        if (err) fail("direct updates");
    }
    state.SetItemsProcessed(state.iterations() * kImportRows);
}
BENCHMARK(BM_DirectImportUpdates)->Unit(benchmark::kMillisecond)->MinTime(bench::support::MinTime(2));

// ---- import of new participants ----

void BM_ImportNew(benchmark::State& state) {
    using eventmodel::variant::RString;
    const std::int64_t n = state.range(0);
    const bool bibs = state.range(1) == 1;
    const bool firstFree = state.range(1) == 2;
    for (auto _ : state) {
        state.PauseTiming();
        auto event = std::make_unique<qelserver::events::engine::enginetest::TestEvent>();
        event->AddContest(1, "10 km");
        event->AddContest(2, "5 km");
        if (firstFree) event->SetSetting("BibProposal", eventmodel::variant::RInt(1));
        auto transaction = std::make_unique<EventTransaction>(event->E());
        auto sync = std::make_unique<command::jobsync::Sync>(*transaction, [&](const auto&, bool) { event->Solve(); });
        auto parts = std::make_unique<command::participantscmd::Participants>(event->E(), *sync);
        command::participantscmd::ImportTable table;
        table.reserve(std::size_t(n) + 1);
        std::vector<std::string> heads = {"Lastname", "Firstname", "Sex", "Year", "Club", "City", "Contest"};
        if (bibs) heads.insert(heads.begin(), "Bib");
        table.emplace_back();
        for (const auto& h : heads) table.back().push_back(RString(h));
        for (std::int64_t i = 1; i <= n; ++i) {
            auto& row = table.emplace_back();
            if (bibs) row.push_back(RString(std::to_string(i)));
            row.push_back(RString("Name" + std::to_string(i)));
            row.push_back(RString(i % 2 ? "Anna" : "Max"));
            row.push_back(RString(i % 2 ? "f" : "m"));
            row.push_back(RString(std::to_string(1950 + i % 60)));
            row.push_back(RString("Club " + std::to_string(i % 300)));
            row.push_back(RString("City" + std::to_string(i % 1000)));
            row.push_back(RString(std::to_string(1 + i % 2)));
        }
        lib::qelbase::job::QELJob job;
        state.ResumeTiming();
        auto answer = parts->Import(table, true, false, 0, job);
        state.PauseTiming();
        if (answer.Result != 1 || answer.Data.find("\"Added\":" + std::to_string(n) + ",") == std::string::npos)
            fail("import of new participants");
        parts.reset();
        sync.reset();
        transaction.reset();
        event.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ImportNew)
    ->Apply([](benchmark::internal::Benchmark* b) {
        for (std::int64_t mode : {1, 0, 2})
            for (std::int64_t n : {10'000, 50'000, 100'000})
                if ((mode != 2 || n != 50'000) && (n == 10'000 || !bench::support::kSanitized)) b->Args({n, mode});
    })
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_BareInsertNew(benchmark::State& state) {
    using bench::support::BindText;
    const std::int64_t n = state.range(0);
    const std::string path =
        (std::filesystem::temp_directory_path() / ("participantscmd-bench-" + std::to_string(::getpid()) + ".qel"))
            .string();
    std::vector<std::array<std::string, 5>> rows;  // last name, first name, sex, date of birth, club
    std::vector<std::string> cities;
    for (std::int64_t i = 1; i <= n; ++i) {
        rows.push_back({"Name" + std::to_string(i), i % 2 ? "Anna" : "Max", i % 2 ? "f" : "m",
                        std::to_string(1950 + i % 60) + "-01-01", "Club " + std::to_string(i % 300)});
        cities.push_back("City" + std::to_string(i % 1000));
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(path);
        if (!qelserver::database::sqlite::SQLite(path).Create()) fail("bare file");
        {
            bench::support::BareSQLite bare(path);
            bare.Exec("PRAGMA cache_size = -65536");
            sqlite3_stmt* insert = bare.Prepare(
                "INSERT INTO participants (Bib, Lastname, Firstname, Sex, DateOfBirth, Club, City, Contest, CreatedBy) "
                "VALUES (?,?,?,?,?,?,?,?,'')");
            sqlite3_stmt* group = bare.Prepare("UPDATE participants SET GroupID = ? WHERE ID = ?");
            state.ResumeTiming();
            bare.Exec("BEGIN IMMEDIATE");
            for (std::int64_t i = 1; i <= n; ++i) {
                const auto& r = rows[static_cast<std::size_t>(i - 1)];
                sqlite3_bind_int64(insert, 1, i);
                for (int c = 0; c < 5; ++c) BindText(insert, c + 2, r[static_cast<std::size_t>(c)]);
                BindText(insert, 7, cities[static_cast<std::size_t>(i - 1)]);
                sqlite3_bind_int64(insert, 8, 1 + i % 2);
                bare.Step(insert);
                const std::int64_t id = sqlite3_last_insert_rowid(bare.DB());
                sqlite3_bind_int64(group, 1, id);
                sqlite3_bind_int64(group, 2, id);
                bare.Step(group);
            }
            bare.Exec("COMMIT");
            state.PauseTiming();
            sqlite3_finalize(insert);
            sqlite3_finalize(group);
            sqlite3_stmt* count = bare.Prepare("SELECT COUNT(*) FROM participants WHERE GroupID = ID");
            if (sqlite3_step(count) != SQLITE_ROW || sqlite3_column_int64(count, 0) != n) fail("bare rows");
            sqlite3_finalize(count);
        }
        std::filesystem::remove(path);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_BareInsertNew)
    ->ArgsProduct({bench::support::Sizes({10'000, 50'000, 100'000}, 10'000)})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// ---- search ----

constexpr std::int64_t kSearchPeople = bench::support::Brief(50'000, 5'000);
const std::vector<std::string> kSearchFields = {"ID",    "Bib",     "FirstName",    "LastName",     "Club",      "City",
                                                "EMail", "License", "Transponder1", "Transponder2", "ForeignKey"};
const std::vector<std::int64_t> kSearchWeights = {2, 4, 4, 4, 1, 1, 1, 1, 1, 1, 1};
const std::vector<std::vector<std::string>> kSearchWords = {{"mül"}, {"müller", "anna"}, {"müller", "anna", "bern"}};

struct SearchFixture {
    SearchFixture() {
        const std::vector<std::string> last = {
            "Müller",  "Muller",  "Meier",      "Maier",  "Schmidt",   "Schneider",  "Fischer",  "Weber",    "Wagner",
            "Becker",  "Schulz",  "Hoffmann",   "Koch",   "Bauer",     "Richter",    "Klein",    "Wolf",     "Schröder",
            "Neumann", "Schwarz", "Zimmermann", "Braun",  "Krüger",    "Hofmann",    "Hartmann", "Lange",    "Schmitt",
            "Werner",  "Schmitz", "Krause",     "Meyer",  "Lehmann",   "Köhler",     "Herrmann", "König",    "Walter",
            "Mayer",   "Huber",   "Kaiser",     "Fuchs",  "Peters",    "Lang",       "Scholz",   "Möller",   "Weiß",
            "Jung",    "Hahn",    "Schubert",   "Vogel",  "Friedrich", "Keller",     "Günther",  "Frank",    "Berger",
            "Winkler", "Roth",    "Beck",       "Lorenz", "Baumann",   "Franke",     "Albrecht", "Schuster", "Simon",
            "Ludwig",  "Böhm",    "Winter",     "Kraus",  "Martin",    "Schumacher", "Krämer",   "Vogt",     "Stein",
            "Jäger",   "Otto",    "Sommer",     "Groß",   "Seidel",    "Heinrich",   "Brandt",   "Haas"};
        const std::vector<std::string> first = {"Anna", "Bert", "Clara", "David", "Eva",   "Felix", "Greta", "Hans",
                                                "Ida",  "Jan",  "Karin", "Lukas", "Maria", "Nils",  "Olga",  "Paul",
                                                "Ruth", "Sven", "Tanja", "Uwe",   "Vera",  "Willi", "Xenia", "Yves"};
        const std::vector<std::string> city = {"Bern",  "Basel", "Zürich", "Luzern", "Genf", "Chur", "Thun",  "Biel",
                                               "Aarau", "Baden", "Olten",  "Sion",   "Zug",  "Wil",  "Uster", "Köniz"};
        event.AddContest(1, "10 km");
        event.E().StartDBTransaction();
        std::uint64_t seed = 12345;
        auto next = [&](std::size_t n) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            return static_cast<std::size_t>((seed >> 33) % n);
        };
        for (std::int64_t i = 0; i < kSearchPeople; ++i) {
            event.AddParticipant(i + 1, 1, [&](eventmodel::Participant& p) {
                p.Lastname = last[next(last.size())];
                p.Firstname = first[next(first.size())];
                p.City = city[next(city.size())];
                p.Club = "TV " + city[next(city.size())] + " " + std::to_string(next(20));
                p.Email = lib::helpers::ToLower(p.Firstname) + "." + std::to_string(i) + "@example.org";
                p.Transponder1 = "T" + std::to_string(100000 + i);
            });
        }
        event.E().CommitDBTransaction();
        pids = event.All();
        std::sort(pids.begin(), pids.end());
        for (const std::string& name : kSearchFields) {
            auto texts = event.Values("[" + name + "]", pids)->ToString();
            columns.push_back(texts->Values());
        }
        for (const auto& words : kSearchWords) {
            auto rows = parts.Search(words, {"Bib", "Lastname"});  // builds the value indexes
            if (!rows || rows->empty()) fail("search");
            expected.push_back(rows->size());
        }
    }
    qelserver::events::engine::enginetest::TestEvent event;
    NoTransaction transaction;
    command::jobsync::Sync sync{transaction, [](const auto&, bool) {}};
    command::participantscmd::Participants parts{event.E(), sync};
    qelserver::events::memdb::gen::PartIDList pids;
    std::vector<std::vector<std::string>> columns;  // per searched field, per participant
    std::vector<std::size_t> expected;              // rows found per word list
};

SearchFixture& searchFixture() { return bench::support::BuiltOnce<SearchFixture>(); }

void handFold(std::string_view s, std::string& out) {
    if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        out.resize(s.size());
        std::transform(s.begin(), s.end(), out.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    } else {
        out = lib::helpers::ToLower(lib::helpers::RemoveAccents(s));
    }
}

bool handInteger(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}

// The search by hand over rows (indexes into the columns): the word tests, the scores and the best 20
// with bib and last name.
std::size_t handSearch(SearchFixture& f, std::vector<std::size_t> rows, const std::vector<std::string>& words) {
    std::vector<std::int64_t> scores(rows.size(), 0);
    std::vector<char> kept;
    std::string word, value;
    for (const std::string& w : words) {
        kept.assign(rows.size(), 0);
        handFold(w, word);
        const bool wordIsNumber = handInteger(word);
        for (std::size_t c = 0; c < f.columns.size(); ++c) {
            const std::int64_t g = kSearchWeights[c];
            for (std::size_t i = 0; i < rows.size(); ++i) {
                handFold(f.columns[c][rows[i]], value);
                if (value.find(word) == std::string::npos) continue;
                if (!wordIsNumber || !handInteger(value)) {
                    scores[i] += value == word ? 2 * g : value.starts_with(word) ? g : 0;
                    kept[i] = 1;
                } else if (value == word) {
                    scores[i] += 4 * g;
                    kept[i] = 1;
                }
            }
        }
        std::size_t n = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (!kept[i]) continue;
            rows[n] = rows[i];
            scores[n++] = scores[i];
        }
        rows.resize(n);
        scores.resize(n);
    }
    std::vector<std::size_t> order(rows.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const std::size_t top = std::min<std::size_t>(order.size(), 20);
    std::partial_sort(
        order.begin(), order.begin() + static_cast<std::ptrdiff_t>(top), order.end(),
        [&](std::size_t a, std::size_t b) { return scores[a] != scores[b] ? scores[a] > scores[b] : a < b; });
    std::vector<std::pair<std::string, std::string>> answer;
    for (std::size_t i = 0; i < top; ++i)
        answer.emplace_back(f.columns[1][rows[order[i]]], f.columns[3][rows[order[i]]]);
    benchmark::DoNotOptimize(answer.data());
    return answer.size();
}

// Returns the rows whose folded value of some searched field begins with the first word's first two
// characters, accents removed.
std::vector<std::size_t> handCandidates(SearchFixture& f, const std::string& firstWord) {
    const std::string plain = lib::helpers::RemoveAccents(firstWord);
    std::string prefix;
    handFold(plain.substr(0, lib::utf8::Advance(plain, 0, 2).offset), prefix);
    std::vector<std::size_t> rows;
    std::string value;
    for (std::size_t i = 0; i < f.pids.size(); ++i) {
        for (const auto& column : f.columns) {
            const std::string& text = column[i];
            handFold(std::string_view(text).substr(0, lib::utf8::Advance(text, 0, 2).offset), value);
            if (value == prefix) {
                rows.push_back(i);
                break;
            }
        }
    }
    return rows;
}

// The hand side's prefix index: rows in ascending order by the folded first two characters of each
// searched field's value.
struct HandIndex {
    std::unordered_map<std::string, std::vector<std::size_t>> rows;
    explicit HandIndex(SearchFixture& f) {
        std::string value;
        for (std::size_t i = 0; i < f.pids.size(); ++i) {
            for (const auto& column : f.columns) {
                const std::string& text = column[i];
                handFold(std::string_view(text).substr(0, lib::utf8::Advance(text, 0, 2).offset), value);
                auto& r = rows[value];
                if (r.empty() || r.back() != i) r.push_back(i);
            }
        }
    }
    const std::vector<std::size_t>& Candidates(const std::string& firstWord) const {
        static const std::vector<std::size_t> none;
        const std::string plain = lib::helpers::RemoveAccents(firstWord);
        std::string prefix;
        handFold(plain.substr(0, lib::utf8::Advance(plain, 0, 2).offset), prefix);
        const auto it = rows.find(prefix);
        return it == rows.end() ? none : it->second;
    }
};

const HandIndex& handIndex() {
    static const HandIndex* idx = [] {
        SearchFixture& f = searchFixture();
        const auto* made = new HandIndex(f);
        for (const auto& words : kSearchWords) {
            if (made->Candidates(words.front()) != handCandidates(f, words.front())) fail("the hand index misses rows");
        }
        return made;
    }();
    return *idx;
}

void BM_Search(benchmark::State& state) {
    SearchFixture& f = searchFixture();
    const auto& words = kSearchWords[static_cast<std::size_t>(state.range(0) - 1)];
    for (auto _ : state) {
        auto rows = f.parts.Search(words, {"Bib", "Lastname"});
        if (!rows || rows->size() != f.expected[static_cast<std::size_t>(state.range(0) - 1)]) fail("search rows");
        benchmark::DoNotOptimize(rows->data());
    }
}
BENCHMARK(BM_Search)->DenseRange(1, 3)->Unit(benchmark::kMillisecond);

void BM_HandSearchLoop(benchmark::State& state) {
    SearchFixture& f = searchFixture();
    const HandIndex& idx = handIndex();
    const auto& words = kSearchWords[static_cast<std::size_t>(state.range(0) - 1)];
    for (auto _ : state) {
        if (handSearch(f, idx.Candidates(words.front()), words) !=
            f.expected[static_cast<std::size_t>(state.range(0) - 1)])
            fail("hand search rows");
    }
}
BENCHMARK(BM_HandSearchLoop)->DenseRange(1, 3)->Unit(benchmark::kMillisecond);

void BM_HandSearchCandidates(benchmark::State& state) {
    SearchFixture& f = searchFixture();
    const auto& words = kSearchWords[static_cast<std::size_t>(state.range(0) - 1)];
    const auto candidates = handCandidates(f, words.front());
    state.counters["candidates"] = double(candidates.size());
    for (auto _ : state) {
        if (handSearch(f, candidates, words) != f.expected[static_cast<std::size_t>(state.range(0) - 1)])
            fail("hand search rows");
    }
}
BENCHMARK(BM_HandSearchCandidates)->DenseRange(1, 3)->Unit(benchmark::kMillisecond);

}  // namespace
