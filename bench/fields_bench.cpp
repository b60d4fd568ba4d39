// Field registry: a parse-cache hit beside a std::unordered_map find of the same text under a shared
// lock, and a literal column for 100,000 participants beside a typed list filled by hand (checked once
// to give the same kind and values).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <typeinfo>
#include <unordered_map>

#include "bench/support/allocs.h"
#include "qelserver/pkg/events/engine/fields/fields.h"
#include "qelserver/pkg/events/engine/fields/unknownfields/unknownfields.h"
#include "qelserver/pkg/events/engine/fields/valuefields/valuefields.h"
#include "qelserver/pkg/events/memdb/gen/gentest/gentest.h"

namespace {

using namespace qelserver::events::engine::fields;
namespace lists = eventmodel::variant::lists;
using qelserver::events::memdb::gen::PartIDList;

constexpr const char* kText = "[Contest]=1 AND [Age]>30 AND [Sex]=\"f\"";
constexpr int kCachedTexts = 1000;

struct Registry {
    qelserver::events::memdb::gen::LogAugmentor log;
    qelserver::events::memdb::gen::gentest::NoParticipants participants;
    qelserver::events::memdb::gen::PartIDs pids{participants};
    Fields fields{log, pids};
    Registry() {
        fields.AddHandler(std::make_shared<valuefields::ValueFields>(), IsFieldMode::kAll, false);
        fields.AddHandler(std::make_shared<unknownfields::UnknownFields>(), IsFieldMode::kAll, true);
        for (int i = 0; i < kCachedTexts; ++i) fields.GetField("[Field" + std::to_string(i) + "]", nullptr);
        fields.GetField(kText, nullptr);
    }
};

void BM_ParseCacheHit(benchmark::State& state) {
    static Registry* reg = new Registry();
    for (auto _ : state) {
        FieldPtr f = reg->fields.GetField(kText, nullptr);
        benchmark::DoNotOptimize(f);
    }
}
BENCHMARK(BM_ParseCacheHit)->ThreadRange(1, 4);

void BM_SharedLockedMapFind(benchmark::State& state) {
    struct Table {
        std::shared_mutex mux;
        std::unordered_map<std::string, FieldPtr> items;
    };
    static Table* table = [] {
        auto* t = new Table();
        for (int i = 0; i < kCachedTexts; ++i)
            t->items["[Field" + std::to_string(i) + "]"] = valuefields::NewField(eventmodel::variant::RInt(i));
        t->items[kText] = valuefields::NewField(eventmodel::variant::RInt(1));
        return t;
    }();
    const std::string text = kText;
    for (auto _ : state) {
        FieldPtr f;
        {
            std::shared_lock read(table->mux);
            if (auto it = table->items.find(text); it != table->items.end()) f = it->second;
        }
        benchmark::DoNotOptimize(f);
    }
}
BENCHMARK(BM_SharedLockedMapFind)->ThreadRange(1, 4);

constexpr std::int64_t kParticipants = 100'000;

// range(0): 0 an integer, 1 a text literal.
void BM_LiteralColumn(benchmark::State& state) {
    const PartIDList pids(kParticipants, 1);
    auto field = state.range(0) == 0 ? valuefields::NewField(eventmodel::variant::RInt(7))
                                     : valuefields::NewField(eventmodel::variant::RString("Women"));
    for (auto _ : state) {
        RListPtr l = field->GetValueMulti(pids, nullptr);
        benchmark::DoNotOptimize(l);
    }
    state.SetItemsProcessed(state.iterations() * kParticipants);
}
BENCHMARK(BM_LiteralColumn)->Arg(0)->Arg(1);

void BM_HandFilledColumn(benchmark::State& state) {
    const PartIDList pids(kParticipants, 1);
    const auto fill = [&]() -> RListPtr {
        if (state.range(0) == 0) {
            auto ints = lists::NewIntList(static_cast<std::int64_t>(pids.size()));
            for (auto& v : ints->Values()) v = 7;
            return ints;
        }
        auto texts = lists::NewStringList(static_cast<std::int64_t>(pids.size()));
        for (auto& v : texts->Values()) v = "Women";
        return texts;
    };
    {
        // Both sides give a list of the same kind and values.
        const RListPtr theirs = (state.range(0) == 0 ? valuefields::NewField(eventmodel::variant::RInt(7))
                                                     : valuefields::NewField(eventmodel::variant::RString("Women")))
                                    ->GetValueMulti(pids, nullptr);
        const RListPtr mine = fill();
        if (typeid(*theirs) != typeid(*mine) || theirs->Len() != mine->Len()) std::abort();
        for (std::int64_t i = 0; i < mine->Len(); ++i)
            if (theirs->Item(i).toString() != mine->Item(i).toString()) std::abort();
    }
    for (auto _ : state) {
        RListPtr l = fill();
        benchmark::DoNotOptimize(l);
    }
    state.SetItemsProcessed(state.iterations() * kParticipants);
}
BENCHMARK(BM_HandFilledColumn)->Arg(0)->Arg(1);

}  // namespace
