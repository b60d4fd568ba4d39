// Online-payment columns over a whole event.
//
// 10,000 participants, each with a payment document of three payments. BM_OnlinePaymentColumns
// evaluates five online-payment fields for every participant (each decodes the documents again);
// BM_SaxPerColumn beside it SAX-parses the same texts once per column with a handler that keeps
// nothing. Goal: the five columns within 3x of the five parses.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/support/allocs.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace {

namespace engine = qelserver::events::engine;
using qelserver::events::memdb::gen::PartIDList;

constexpr int kParticipants = 10'000;
const char* const kColumns[] = {"OP.Balance", "OPTOPAY", "OP.Payment1.Amount", "OP.Payment-1.Currency", "OP.Payments"};

std::string document(int i) {
    std::string d = R"({"EntryFees":"45.5","Processed":)" + std::to_string(40 + i % 20) + R"(.25,"Received":30,)" +
                    R"("Date":"2024-05-01T10:00:00Z","Payments":[)";
    for (int p = 0; p < 3; ++p) {
        if (p) d += ',';
        d += R"({"ID":)" + std::to_string(i * 3 + p) + R"(,"Created":"2024-05-01T10:0)" + std::to_string(p) +
             R"(:00+02:00","Method":2,"Reference":"ref-)" + std::to_string(i) + R"(","Amount":19.99,"Fees":"0.35",)" +
             R"("Currency":"EUR","Received":10})";
    }
    return d + "]}";
}

struct Event {
    Event() {
        bench::support::KeepFreedMemory();
        event.AddContest(1, "10 km");
        event.E().StartDBTransaction();
        for (int i = 0; i < kParticipants; ++i) {
            texts.push_back(document(i));
            event.AddParticipant(i + 1, 1, [&](eventmodel::Participant& p) { p.OPJSON = texts.back(); });
        }
        event.E().CommitDBTransaction();
        pids = event.All();
    }
    engine::enginetest::TestEvent event{{.standIns = false, .eventDate = ""}};
    std::vector<std::string> texts;
    PartIDList pids;
};

Event& event() {
    static Event* e = new Event();  // kept to the end of the process
    return *e;
}

void BM_OnlinePaymentColumns(benchmark::State& state) {
    auto& e = event();
    std::vector<engine::fields::FieldPtr> fields;
    for (const char* c : kColumns) fields.push_back(e.event.Field(c));
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        for (const auto& f : fields) benchmark::DoNotOptimize(f->GetValueMulti(e.pids, nullptr));
    }
    state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * std::int64_t(e.pids.size()) * std::int64_t(std::size(kColumns)));
}

// Keeps nothing: the bare cost of reading each text.
struct NoSax final : nlohmann::json_sax<nlohmann::json> {
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

void BM_SaxPerColumn(benchmark::State& state) {
    auto& e = event();
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        for (std::size_t c = 0; c < std::size(kColumns); ++c) {
            for (const auto& t : e.texts) {
                NoSax sax;
                benchmark::DoNotOptimize(nlohmann::json::sax_parse(t, &sax));
            }
        }
    }
    state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * std::int64_t(e.texts.size()) * std::int64_t(std::size(kColumns)));
}

BENCHMARK(BM_OnlinePaymentColumns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaxPerColumn)->Unit(benchmark::kMillisecond);

}  // namespace
