// Text functions over a column of 50,000 names with letters outside ASCII: left, mid and instr
// through the expression language, each beside a hand-written loop that reads the same column and
// makes the same cut by UTF-8 lead bytes (or the same case-blind search on the helpers' upper case),
// each checked once to give the same column. The difference is what parsing the call, converting the
// parameters and the result lists cost.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/allocs.h"
#include "bench/support/fieldsevent.h"
#include "lib/helpers/text.h"

namespace {

using namespace qelserver::events::engine::fields;
namespace lists = eventmodel::variant::lists;

constexpr std::int64_t kParticipants = 50'000;

// "[Name]": a text per handle, handed out as a copy as a family reading a table would.
class Names final : public Handler {
public:
    Names() {
        constexpr std::array<const char*, 8> first{"Jürgen", "Zoë",   "Łukasz", "Søren",
                                                   "Ángel",  "Björn", "Ünal",   "Chloé"};
        constexpr std::array<const char*, 8> last{"Müller",  "Ørsted", "Straße",    "Dvořák",
                                                  "Sánchez", "Öztürk", "Grünewald", "Jäärats"};
        byHandle.resize(static_cast<std::size_t>(kParticipants + 1));
        for (std::size_t i = 0; i < byHandle.size(); ++i)
            byHandle[i] = std::string(first[i % 8]) + " " + last[(i / 8) % 8];
    }
    FieldPtr GetField(std::string_view text, IsFieldMode, GetFieldEnv*) const override {
        return text == "Name" ? std::make_shared<Column>(byHandle) : nullptr;
    }
    std::vector<std::string> byHandle;

    class Column final : public LeafField {
    public:
        explicit Column(const std::vector<std::string>& byHandle) : byHandle_(byHandle) {}
        FieldPtr Copy() const override { return std::make_shared<Column>(byHandle_); }
        RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv*) const override {
            auto out = lists::NewStringList(static_cast<std::int64_t>(pids.size()));
            auto& v = out->Values();
            for (std::size_t i = 0; i < pids.size(); ++i) v[i] = byHandle_[static_cast<std::size_t>(pids[i])];
            return out;
        }
        std::string ToString(bool, int) const override { return "Name"; }

    private:
        const std::vector<std::string>& byHandle_;
    };
};

struct Event : bench::support::FieldsEvent {
    std::shared_ptr<Names> names = std::make_shared<Names>();
    Event() : FieldsEvent(kParticipants) { Register(names); }
};

Event& event() { return bench::support::BuiltOnce<Event>(); }

void runColumn(benchmark::State& state, const char* text) {
    Event& e = event();
    const FieldPtr f = e.fields.GetField(text, nullptr);
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        RListPtr r = f->GetValueMulti(e.pids, nullptr);
        benchmark::DoNotOptimize(r);
    }
    state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kParticipants);
}

// Returns the byte length of the UTF-8 character that starts with lead (the names are valid UTF-8).
std::size_t charBytes(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

// Ends the benchmark unless the expression's column and the hand loop's agree value by value.
void sameColumns(const char* text, const RListPtr& mine) {
    const RListPtr theirs = event().fields.GetField(text, nullptr)->GetValueMulti(event().pids, nullptr);
    for (std::int64_t i = 0; i < kParticipants; ++i) {
        if (theirs->Item(i).toString() != mine->Item(i).toString()) {
            std::fprintf(stderr, "strings bench: %s and the hand loop differ at %lld\n", text,
                         static_cast<long long>(i));
            std::abort();
        }
    }
}

// The same column read, then cut(name, out) for every handle into a list of texts; checked once to
// give the column of text.
template <class Cut>
void runHandLoop(benchmark::State& state, const char* text, Cut cut) {
    Event& e = event();
    const FieldPtr column = e.fields.GetField("Name", nullptr);
    const auto run = [&] {
        RListPtr names = column->GetValueMulti(e.pids, nullptr);
        const auto& v = static_cast<lists::StringList&>(*names).Values();
        auto out = lists::NewStringList(static_cast<std::int64_t>(v.size()));
        auto& res = out->Values();
        for (std::size_t i = 0; i < v.size(); ++i) cut(v[i], res[i]);
        return out;
    };
    sameColumns(text, run());
    for (auto _ : state) {
        auto out = run();
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * kParticipants);
}

constexpr const char* kLeft = "left([Name]; 3)";
void BM_LeftColumn(benchmark::State& state) { runColumn(state, kLeft); }
BENCHMARK(BM_LeftColumn)->UseRealTime();

void BM_HandLoopLeft(benchmark::State& state) {
    runHandLoop(state, kLeft, [](const std::string& s, std::string& out) {
        std::size_t end = 0;
        for (int k = 0; k < 3 && end < s.size(); ++k) end += charBytes(static_cast<unsigned char>(s[end]));
        out.assign(s, 0, end);
    });
}
BENCHMARK(BM_HandLoopLeft)->UseRealTime();

constexpr const char* kMid = "mid([Name]; 2; 4)";
void BM_MidColumn(benchmark::State& state) { runColumn(state, kMid); }
BENCHMARK(BM_MidColumn)->UseRealTime();

void BM_HandLoopMid(benchmark::State& state) {
    runHandLoop(state, kMid, [](const std::string& s, std::string& out) {
        std::size_t from = 0;
        if (from < s.size()) from += charBytes(static_cast<unsigned char>(s[from]));
        std::size_t end = from;
        for (int k = 0; k < 4 && end < s.size(); ++k) end += charBytes(static_cast<unsigned char>(s[end]));
        out.assign(s, from, end - from);
    });
}
BENCHMARK(BM_HandLoopMid)->UseRealTime();

constexpr const char* kInstr = "instr(1; [Name]; \"ü\")";
void BM_InstrColumn(benchmark::State& state) { runColumn(state, kInstr); }
BENCHMARK(BM_InstrColumn)->UseRealTime();

void BM_HandLoopInstr(benchmark::State& state) {
    Event& e = event();
    const FieldPtr column = e.fields.GetField("Name", nullptr);
    const std::string search = lib::helpers::ToUpper("ü");
    std::string upper;
    const auto run = [&] {
        RListPtr names = column->GetValueMulti(e.pids, nullptr);
        const auto& v = static_cast<lists::StringList&>(*names).Values();
        auto out = lists::NewIntList(static_cast<std::int64_t>(v.size()));
        auto& res = out->Values();
        for (std::size_t i = 0; i < v.size(); ++i) {
            lib::helpers::ToUpperInto(v[i], upper);
            const std::size_t hit = upper.find(search);
            if (hit == std::string::npos) continue;
            std::int64_t chars = 1;
            for (std::size_t at = 0; at < hit; at += charBytes(static_cast<unsigned char>(upper[at]))) ++chars;
            res[i] = chars;
        }
        return out;
    };
    sameColumns(kInstr, run());
    for (auto _ : state) {
        auto out = run();
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * kParticipants);
}
BENCHMARK(BM_HandLoopInstr)->UseRealTime();

}  // namespace
