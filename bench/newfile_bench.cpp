// Building the default list library of a new event for every event type and country (types 1, 3, 4, 5,
// 6, 7, 8 and 9, countries 276, 840 and 250; nothing saved), beside reading the JSON of the same lists
// with the record codec; and the same for the default timing, rankings, team scores, certificate
// layouts and certificate sets (types 1 to 9, a German user, so that the receipt is made too); and all
// six age-group tables in date mode beside a hand loop filling the same records from a static array;
// and a whole new event configured on the event server built in (a fresh event file per run), per
// template, beside the jobs it sent, recorded once and sent again straight through the client.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "bench/support/process.h"
#include "eventmodel/record/record.h"
#include "lib/information/information.h"
#include "lib/log/log.h"
#include "lib/qelbase/qelclient/clienttest/clienttest.h"
#include "lib/qelbase/qelclient/qelclient.h"
#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/events/events.h"
#include "qelserver/pkg/server/server.h"
#include "tavro/pkg/event/certificates/certificates.h"
#include "tavro/pkg/event/certificatesets/certificatesets.h"
#include "tavro/pkg/event/emailtemplates/emailtemplates.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/invoices/invoices.h"
#include "tavro/pkg/event/lists/lists.h"
#include "tavro/pkg/event/newfile/defaultagegroups.h"
#include "tavro/pkg/event/newfile/defaultcertificates.h"
#include "tavro/pkg/event/newfile/defaultlists.h"
#include "tavro/pkg/event/newfile/defaultsettings.h"
#include "tavro/pkg/event/newfile/defaulttiming.h"
#include "tavro/pkg/event/newfile/newfile.h"
#include "tavro/pkg/event/pictures/pictures.h"
#include "tavro/pkg/event/registrations/registrations.h"
#include "tavro/pkg/event/websites/websites.h"

namespace {

namespace record = eventmodel::record;
namespace newfile = tavro::event::newfile;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "newfile_bench: %s\n", what);
        std::abort();
    }
}

struct Case {
    std::int64_t type, country;
};
const std::vector<Case>& cases() {
    static const std::vector<Case> all = [] {
        std::vector<Case> out;
        for (std::int64_t type : {1, 3, 4, 5, 6, 7, 8, 9}) {
            for (std::int64_t country : {276, 840, 250}) out.push_back({type, country});
        }
        return out;
    }();
    return all;
}

using TranslationPtr = std::shared_ptr<const tavro::translator::Translation>;

// A translation of the language whose texts name the keys, as the tests use.
TranslationPtr keyNaming(std::string_view lang, std::initializer_list<std::span<const std::string_view>> keySets) {
    std::map<std::string, std::string> items;
    for (const auto keys : keySets) {
        for (const auto k : keys) items[std::string(k)] = "~" + std::string(k);
    }
    return tavro::event::eventtest::NewTranslation(lang, items);
}

TranslationPtr translation() {
    static const auto lang = keyNaming("en", {newfile::TranslationKeys()});
    return lang;
}

std::size_t buildAll() {
    std::size_t n = 0;
    for (const Case& c : cases()) n += newfile::DefaultLists(c.type, c.country, 0, 10, *translation()).size();
    return n;
}

std::vector<std::string> goldenJSON() {
    std::vector<std::string> out;
    for (const Case& c : cases())
        out.push_back(record::ToJSON(newfile::DefaultLists(c.type, c.country, 0, 10, *translation())));
    return out;
}

std::size_t decodeAll(const std::vector<std::string>& golden) {
    std::size_t n = 0;
    for (const auto& text : golden) {
        auto lists = record::ListFromJSON<eventmodel::list::List>(text);
        check(lists.has_value(), "a golden text does not decode");
        n += lists->size();
    }
    return n;
}

void BM_DefaultListLibrary(benchmark::State& state) {
    {
        const auto golden = goldenJSON();
        for (std::size_t i = 0; i < golden.size(); ++i) {
            const auto back = record::ListFromJSON<eventmodel::list::List>(golden[i]);
            check(back && record::ToJSON(*back) == golden[i], "the two sides give different lists");
        }
        check(buildAll() == decodeAll(golden), "the two sides count different lists");
    }
    for (auto _ : state) benchmark::DoNotOptimize(buildAll());
}
BENCHMARK(BM_DefaultListLibrary)->Unit(benchmark::kMillisecond);

void BM_BareGoldenDecode(benchmark::State& state) {
    const auto golden = goldenJSON();
    check(decodeAll(golden) == buildAll(), "bare count");
    for (auto _ : state) benchmark::DoNotOptimize(decodeAll(golden));
}
BENCHMARK(BM_BareGoldenDecode)->Unit(benchmark::kMillisecond);

// ---- timing and certificates ----

TranslationPtr germanTranslation() {
    static const auto lang = keyNaming("de", {newfile::TimingTranslationKeys(), newfile::CertificateTranslationKeys()});
    return lang;
}

const std::vector<Case>& timingCases() {
    static const std::vector<Case> all = [] {
        std::vector<Case> out;
        for (std::int64_t type = 1; type <= 9; ++type) {
            for (std::int64_t country : {276, 840, 250}) out.push_back({type, country});
        }
        return out;
    }();
    return all;
}

// The records of one case, built or read back.
struct TimingDefaults {
    newfile::Timing timing;
    std::vector<eventmodel::Ranking> rankings;
    std::vector<eventmodel::TeamScore> teamScores;
    std::vector<eventmodel::certificate::Certificate> certificates;
    std::vector<eventmodel::certificateset::CertificateSet> sets;

    std::size_t records() const {
        return timing.TimingPoints.size() + timing.Splits.size() + timing.Results.size() + rankings.size() +
               teamScores.size() + certificates.size() + sets.size();
    }
    std::string json() const {
        return record::ToJSON(timing) + "\n" + record::ToJSON(rankings) + "\n" + record::ToJSON(teamScores) + "\n" +
               record::ToJSON(certificates) + "\n" + record::ToJSON(sets);
    }
};

TimingDefaults buildDefaults(const Case& c) {
    const auto& tr = *germanTranslation();
    return {newfile::DefaultTiming(c.type, c.country, 0, 10, tr, c.type == 7 ? 3 : 2),
            newfile::DefaultRankings(c.type, tr), newfile::DefaultTeamScores(c.type, tr),
            newfile::DefaultCertificates(c.type, c.country, tr), newfile::DefaultCertificateSets(c.type, tr)};
}

// The golden texts of a case, one per kind, in the order of TimingDefaults.
using Golden = std::array<std::string, 5>;

std::vector<Golden> timingGolden() {
    std::vector<Golden> out;
    for (const Case& c : timingCases()) {
        const TimingDefaults d = buildDefaults(c);
        out.push_back({record::ToJSON(d.timing), record::ToJSON(d.rankings), record::ToJSON(d.teamScores),
                       record::ToJSON(d.certificates), record::ToJSON(d.sets)});
    }
    return out;
}

template <class T>
std::vector<T> decodeList(const std::string& text) {
    auto list = record::ListFromJSON<T>(text);
    check(list.has_value(), "a golden list does not decode");
    return std::move(*list);
}

TimingDefaults decodeDefaults(const Golden& g) {
    auto timing = record::FromJSON<newfile::Timing>(g[0]);
    check(timing.has_value(), "a golden timing does not decode");
    return {std::move(*timing), decodeList<eventmodel::Ranking>(g[1]), decodeList<eventmodel::TeamScore>(g[2]),
            decodeList<eventmodel::certificate::Certificate>(g[3]),
            decodeList<eventmodel::certificateset::CertificateSet>(g[4])};
}

void BM_DefaultTimingAndCertificates(benchmark::State& state) {
    {
        const auto golden = timingGolden();
        for (std::size_t i = 0; i < golden.size(); ++i) {
            check(decodeDefaults(golden[i]).json() == buildDefaults(timingCases()[i]).json(),
                  "the two sides give different timing or certificates");
        }
    }
    for (auto _ : state) {
        std::size_t n = 0;
        for (const Case& c : timingCases()) n += buildDefaults(c).records();
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_DefaultTimingAndCertificates)->Unit(benchmark::kMicrosecond);

void BM_BareGoldenDecodeTiming(benchmark::State& state) {
    const auto golden = timingGolden();
    std::size_t built = 0;
    for (const Case& c : timingCases()) built += buildDefaults(c).records();
    std::size_t read = 0;
    for (const Golden& g : golden) read += decodeDefaults(g).records();
    check(read == built, "bare count");
    for (auto _ : state) {
        std::size_t n = 0;
        for (const Golden& g : golden) n += decodeDefaults(g).records();
        benchmark::DoNotOptimize(n);
    }
}
// The baseline of BM_DefaultTimingAndCertificates, under the name of the decoding baseline.
const auto* const kBareTiming =
    benchmark::RegisterBenchmark("BM_BareGoldenDecode/TimingAndCertificates", BM_BareGoldenDecodeTiming)
        -> Unit(benchmark::kMicrosecond);

// ---- age groups ----

const eventmodel::date::Date kAgeGroupDay = eventmodel::date::New(2025, 6, 14);

TranslationPtr ageGroupTranslation() {
    static const auto lang = keyNaming("de", {newfile::AgeGroupTranslationKeys()});
    return lang;
}

std::size_t buildAgeGroups(std::vector<std::vector<eventmodel::AgeGroup>>& out) {
    std::size_t n = 0;
    out.clear();
    for (const auto key : newfile::AgeGroupTableKeys()) {
        n += out.emplace_back(newfile::DefaultAgeGroups(key, 0, 1, false, kAgeGroupDay, *ageGroupTranslation())).size();
    }
    return n;
}

// One row of the baseline's static array: the texts already resolved.
struct BareRow {
    std::string name, nameShort;
    bool male;
    std::int64_t lo, hi;
};
using BareTable = std::vector<BareRow>;

const std::vector<BareTable>& bareTables() {
    static const std::vector<BareTable> all = [] {
        std::vector<BareTable> out;
        for (const auto key : newfile::AgeGroupTableKeys()) {
            BareTable& t = out.emplace_back();
            for (const auto& g : newfile::DefaultAgeGroups(key, 0, 1, true, kAgeGroupDay, *ageGroupTranslation())) {
                t.push_back({g.Name, g.NameShort, g.Sex == "m", g.AgeFrom, g.AgeTo});
            }
        }
        return out;
    }();
    return all;
}

std::size_t bareFill(std::vector<std::vector<eventmodel::AgeGroup>>& out) {
    std::size_t n = 0;
    out.clear();
    const std::int64_t year = kAgeGroupDay.Year();
    for (const BareTable& t : bareTables()) {
        auto& groups = out.emplace_back();
        groups.reserve(t.size());
        std::int64_t order = 0;
        for (const BareRow& r : t) {
            eventmodel::AgeGroup& g = groups.emplace_back();
            g.Name = r.name;
            g.NameShort = r.nameShort;
            g.Sex = r.male ? "m" : "f";
            g.OrderPos = ++order;
            g.AGSet = 1;
            g.DateStart = eventmodel::date::New(year - r.hi, 1, 1);
            g.DateEnd = eventmodel::date::New(year - r.lo, 12, 31);
        }
        n += groups.size();
    }
    return n;
}

void BM_DefaultAgeGroups(benchmark::State& state) {
    std::vector<std::vector<eventmodel::AgeGroup>> built, bare;
    check(buildAgeGroups(built) == bareFill(bare), "the two sides count different age groups");
    for (std::size_t i = 0; i < built.size(); ++i) {
        check(record::ToJSON(built[i]) == record::ToJSON(bare[i]), "the two sides give different age groups");
    }
    for (auto _ : state) benchmark::DoNotOptimize(buildAgeGroups(built));
}
BENCHMARK(BM_DefaultAgeGroups)->Unit(benchmark::kMicrosecond);

void BM_BareAgeGroupFill(benchmark::State& state) {
    std::vector<std::vector<eventmodel::AgeGroup>> out;
    check(bareFill(out) == 224, "bare count");
    for (auto _ : state) benchmark::DoNotOptimize(bareFill(out));
}
BENCHMARK(BM_BareAgeGroupFill)->Unit(benchmark::kMicrosecond);

// ---- a whole new event on the event server built in ----

namespace clienttest = lib::qelbase::qelclient::clienttest;
using ClientPtr = std::shared_ptr<lib::qelbase::qelclient::QELClient>;

TranslationPtr everyKey() {
    static const auto lang =
        keyNaming("en", {newfile::TranslationKeys(), newfile::TimingTranslationKeys(),
                         newfile::CertificateTranslationKeys(), newfile::AgeGroupTranslationKeys(),
                         newfile::SettingsTranslationKeys(), newfile::Command::WebsiteTranslationKeys()});
    return lang;
}

// The event server on 127.0.0.1 at a free port, over a temporary folder; each Fresh() is a new file.
struct EventServer {
    EventServer() {
        lib::log::SetDefaultWriter({lib::log::Level::Fatal});  // the server's log is no benchmark output
    }
    ~EventServer() { Quiet(); }
    // Stops the server, which waits until every connection has ended and so every event file it held
    // is closed: an event still closing when the process exits would write through statics already
    // destroyed. The next Fresh() starts it again.
    void Quiet() {
        if (!srv) return;
        srv->ShutDown();
        srv.reset();
    }
    // Returns a client whose current event is a new, empty event file.
    ClientPtr Fresh() {
        if (!srv) {
            srv = qelserver::server::NewServer({.port = 0, .address = "127.0.0.1", .dataDir = dir.Path().string()},
                                               registry);
            check(bool(srv->Start()), "the event server does not start");
        }
        auto c = lib::qelbase::qelclient::NewQELClient();
        check(!c->Connect("127.0.0.1", srv->Connections().Port(), 0), "connect");
        check(bool(c->FileNew((dir.Path() / ("e" + std::to_string(++files) + ".ses")).string(), false)), "new file");
        return c;
    }
    lib::testsupport::TempDir dir{"newfile-bench"};
    qelserver::events::Registry registry;
    std::unique_ptr<qelserver::server::Server> srv;
    int files = 0;
};
EventServer& server() {
    static EventServer s;
    return s;
}

// The new-event feature over the client, with the features it writes through.
struct Features {
    explicit Features(ClientPtr c) : qel(std::move(c)) {}
    ClientPtr qel;
    std::shared_ptr<tavro::event::pictures::Command> pics =
        std::make_shared<tavro::event::pictures::Command>(qel, tavro::event::pictures::Options{.eventID = "1"});
    std::shared_ptr<tavro::event::certificates::Command> certs =
        std::make_shared<tavro::event::certificates::Command>(qel, pics);
    std::shared_ptr<tavro::event::registrations::Command> forms =
        std::make_shared<tavro::event::registrations::Command>(qel);
    newfile::Command cmd{qel,
                         std::make_shared<tavro::event::lists::Command>(qel, "1"),
                         certs,
                         std::make_shared<tavro::event::certificatesets::Command>(qel, pics, certs),
                         forms,
                         std::make_shared<tavro::event::emailtemplates::Command>(
                             qel, "1", pics, certs, std::make_shared<tavro::event::invoices::Command>(qel, pics)),
                         std::make_shared<tavro::event::websites::Command>(qel, forms, "1")};
    lib::log::errors::Error configure(std::int64_t type) {
        return cmd.Configure(type, "City Run", eventmodel::date::New(2026, 5, 1), 276, 0, 10, *everyKey());
    }
};

// One job as Configure sent it.
struct Job {
    std::int64_t category, subCategory;
    std::vector<std::string> params;
    std::string body;
};

std::string readBody(lib::qelbase::job::JobResultReader& r) {
    if (!r.Data) return {};
    auto all = lib::qelbase::job::ReadAll(*r.Data);
    check(all.has_value(), "an answer's body does not read");
    return std::move(*all);
}

// The jobs Configure sends for the template, recorded on their way to the event server through a
// relay that passes each one on and answers what the server answered.
const std::vector<Job>& recorded(std::int64_t type) {
    static std::map<std::int64_t, std::vector<Job>> byType;
    if (auto it = byType.find(type); it != byType.end()) return it->second;
    auto target = server().Fresh();
    clienttest::FakeEventServer relay;
    relay.Respond([&](const clienttest::Recorded& r) -> std::optional<clienttest::Reply> {
        if (r.Text().starts_with("file/modjobids")) return std::nullopt;  // the client's change counters
        auto answer = target->ExecCommand(r.Category, r.SubCategory, r.Params, r.Body);
        check(answer.has_value(), "the relay lost the event server");
        return clienttest::Reply{.Code = answer->Result, .Body = readBody(*answer)};
    });
    auto client = lib::qelbase::qelclient::NewQELClient();
    check(!client->Connect("127.0.0.1", relay.Port(), 0), "connect to the relay");
    {
        Features f(client);
        check(!f.configure(type), "configuring through the relay failed");
    }
    std::vector<Job> jobs;
    for (const auto& r : relay.Requests()) {
        if (r.Text().starts_with("file/modjobids")) continue;
        jobs.push_back({r.Category, r.SubCategory, r.Params, r.Body});
    }
    (void)client->Close();
    (void)target->Close();
    return byType[type] = std::move(jobs);
}

void replay(lib::qelbase::qelclient::QELClient& c, const std::vector<Job>& jobs) {
    for (const Job& j : jobs) {
        auto answer = c.ExecCommand(j.category, j.subCategory, j.params, j.body);
        check(answer.has_value() && answer->Result >= 0, "a recorded job was refused");
        benchmark::DoNotOptimize(readBody(*answer));
    }
}

// What both sides leave in the event: the names of its settings and its contests.
std::string contents(lib::qelbase::qelclient::QELClient& c) {
    std::string out;
    for (const char* path :
         {"settings/settingnamesbyprefix?prefix=", "contests/get", "userdefinedfields/get", "entryfees/get"}) {
        auto answer = c.ExecHTTP(path, "");
        check(answer.has_value(), "reading the event back failed");
        out += readBody(*answer) + "\n";
    }
    return out;
}

constexpr std::int64_t kTemplates[] = {1, 3, 4, 5, 6, 7, 8};

void BM_ConfigureEvent(benchmark::State& state) {
    const std::int64_t type = state.range(0);
    const auto& jobs = recorded(type);
    {
        auto a = server().Fresh();
        check(!Features(a).configure(type), "configure failed");
        auto b = server().Fresh();
        replay(*b, jobs);
        check(contents(*a) == contents(*b), "the two sides leave different events");
        (void)a->Close();
        (void)b->Close();
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto c = server().Fresh();
        auto f = std::make_unique<Features>(c);
        state.ResumeTiming();
        check(!f->configure(type), "configure failed");
        state.PauseTiming();
        f.reset();
        (void)c->Close();
        state.ResumeTiming();
    }
    server().Quiet();
    state.counters["jobs"] = double(jobs.size());
}
BENCHMARK(BM_ConfigureEvent)
    ->ArgsProduct({{std::begin(kTemplates), std::end(kTemplates)}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(bench::support::MinTime(3));

void BM_BareRecordedJobs(benchmark::State& state) {
    const std::int64_t type = state.range(0);
    const auto& jobs = recorded(type);
    for (auto _ : state) {
        state.PauseTiming();
        auto c = server().Fresh();
        state.ResumeTiming();
        replay(*c, jobs);
        state.PauseTiming();
        (void)c->Close();
        state.ResumeTiming();
    }
    server().Quiet();
    state.counters["jobs"] = double(jobs.size());
}
BENCHMARK(BM_BareRecordedJobs)
    ->ArgsProduct({{std::begin(kTemplates), std::end(kTemplates)}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(bench::support::MinTime(3));

}  // namespace
