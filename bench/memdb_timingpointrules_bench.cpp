// The search for the timing-point rule of each passing in a batch of 1,000 over 100 rules, beside a
// hand-written loop over the same rules with their DecoderIDs folded in advance. Most passings are
// rejected by many rules and a tenth match none, so both walk far into the list.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/allocs.h"
#include "eventmodel/timing.h"
#include "qelserver/pkg/events/memdb/results/timingpointrules/timingpointrules.h"

namespace {

namespace errors = lib::log::errors;
using eventmodel::Decimal;
using eventmodel::RawData;
using eventmodel::TimingPointRule;
using qelserver::events::memdb::results::timingpointrules::TimingPointRules;

constexpr int kRules = 100;
constexpr int kPassings = 1000;

// Rule i: decoder "Box-<i % 20>" on loop 1 + i / 20, a time window for every third.
std::vector<TimingPointRule> makeRules() {
    std::vector<TimingPointRule> rules;
    for (int i = 0; i < kRules; ++i) {
        TimingPointRule r;
        r.ID = i + 1, r.OrderPos = (i + 1) * 100, r.TimingPoint = "TP" + std::to_string(i % 7);
        r.DecoderID = "Box-" + std::to_string(i % 20);
        r.LoopID = std::uint8_t(1 + i / 20);
        if (i % 3 == 0) r.MinTime = Decimal::FromRaw(36'000'000), r.MaxTime = Decimal::FromRaw(72'000'000);
        rules.push_back(std::move(r));
    }
    return rules;
}

// Passing j: device "BOX-<j % 22>" (two of them no rule names), loop 1 + j % 5, times around the day.
std::vector<RawData> makePassings() {
    std::vector<RawData> out;
    for (int j = 0; j < kPassings; ++j) {
        RawData rd;
        rd.Passing.DeviceID = "BOX-" + std::to_string(j % 22);
        rd.Passing.LoopID = std::uint8_t(1 + j % 5);
        rd.Time = Decimal::FromRaw(std::int64_t(j) * 86'400'0);
        out.push_back(std::move(rd));
    }
    return out;
}

class Rows : public qelserver::database::NoFileConnection {
public:
    errors::Result<qelserver::database::Refs<TimingPointRule>> TimingPointRulesLoad() override {
        qelserver::database::Refs<TimingPointRule> rows;
        for (auto& r : makeRules()) rows.push_back(std::make_shared<TimingPointRule>(std::move(r)));
        return rows;
    }
};

void BM_TimingPointRulesBatch(benchmark::State& state) {
    Rows db;
    qelserver::events::memdb::gen::LogAugmentor aug;
    TimingPointRules rules(db, aug);
    const auto passings = makePassings();
    (void)rules.Get();  // loaded before the clock runs
    std::int64_t matched = 0;
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        for (const RawData& rd : passings) {
            auto hit = rules.GetFirstMatchingRules(rd);
            matched += *hit ? 1 : 0;
        }
    }
    benchmark::DoNotOptimize(matched);
    state.counters["allocs/batch"] = double(bench::support::Allocations() - before) / double(state.iterations());
    state.counters["matched/batch"] = double(matched) / double(state.iterations());
}
BENCHMARK(BM_TimingPointRulesBatch);

// The same criteria over plain rules, decoders folded in advance, the device folded once per passing
// (the device names are ASCII, so an ASCII fold is the whole fold); checked once to choose the rule
// the store chooses for every passing.
struct HandRules {
    struct Folded {
        TimingPointRule rule;
        std::string decoder;
    };
    std::vector<Folded> rules;
    mutable std::string device;

    static void foldInto(const std::string& s, std::string& out) {
        out.resize(s.size());
        for (std::size_t i = 0; i < s.size(); ++i) out[i] = s[i] >= 'A' && s[i] <= 'Z' ? char(s[i] - 'A' + 'a') : s[i];
    }
    HandRules() {
        for (auto& r : makeRules()) {
            std::string folded;
            foldInto(r.DecoderID, folded);
            rules.push_back({std::move(r), std::move(folded)});
        }
    }
    const TimingPointRule* match(const RawData& rd) const {
        foldInto(rd.Passing.DeviceID, device);
        for (const Folded& f : rules) {
            const TimingPointRule& r = f.rule;
            if ((r.LoopID == 0 || r.LoopID == rd.Passing.LoopID) &&
                (r.ChannelID == 0 || r.ChannelID == rd.Passing.Channel) && (f.decoder.empty() || f.decoder == device) &&
                (r.OrderID == 0 || r.OrderID == rd.Passing.OrderID) && (r.MinTime.Raw() == 0 || rd.Time >= r.MinTime) &&
                (r.MaxTime.Raw() == 0 || rd.Time <= r.MaxTime)) {
                return &r;
            }
        }
        return nullptr;
    }
};

void BM_HandLoopRulesBatch(benchmark::State& state) {
    const HandRules hand;
    const auto passings = makePassings();
    {
        Rows db;
        qelserver::events::memdb::gen::LogAugmentor aug;
        TimingPointRules rules(db, aug);
        for (const RawData& rd : passings) {
            auto theirs = rules.GetFirstMatchingRules(rd);
            const TimingPointRule* mine = hand.match(rd);
            if (!theirs || (*theirs ? (*theirs)->ID : 0) != (mine ? mine->ID : 0)) std::abort();
        }
    }
    std::int64_t matched = 0;
    for (auto _ : state) {
        for (const RawData& rd : passings) matched += hand.match(rd) ? 1 : 0;
    }
    benchmark::DoNotOptimize(matched);
    state.counters["matched/batch"] = double(matched) / double(state.iterations());
}
BENCHMARK(BM_HandLoopRulesBatch);

}  // namespace
