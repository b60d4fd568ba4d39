// Value indexes: GetEqualArray of a key held by 100 of 100,000 participants (1,000 distinct values),
// beside a std::unordered_map find of the same key whose handle list is copied out as GetEqualArray
// hands out its copy; once with integer keys and once with lower-case text keys.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/log/writers.h"
#include "qelserver/pkg/events/engine/indexes/index/index.h"

namespace {

using namespace qelserver::events::engine;
namespace lists = eventmodel::variant::lists;
namespace gen = qelserver::events::memdb::gen;
using eventmodel::variant::RInt;
using eventmodel::variant::RString;
using eventmodel::variant::Variant;

constexpr std::int64_t kParticipants = 100'000;
constexpr std::int64_t kValues = 1'000;

std::string textOf(std::int64_t v) { return "club" + std::to_string(v); }

class ValueColumn final : public fields::LeafField {
public:
    explicit ValueColumn(bool text) : text_(text) {}
    fields::FieldPtr Copy() const override { return std::make_shared<ValueColumn>(text_); }
    lists::RListPtr GetValueMulti(const gen::PartIDList& pids, gen::GetValueEnv*) const override {
        if (text_) {
            auto out = lists::NewStringList(static_cast<std::int64_t>(pids.size()));
            for (std::size_t i = 0; i < pids.size(); ++i) out->Values()[i] = textOf(pids[i] % kValues);
            return out;
        }
        auto out = lists::NewIntList(static_cast<std::int64_t>(pids.size()));
        for (std::size_t i = 0; i < pids.size(); ++i) out->Values()[i] = pids[i] % kValues;
        return out;
    }
    std::string ToString(bool, int) const override { return text_ ? "Club" : "Group"; }

private:
    bool text_;
};

class NoRecords final : public gen::Participants {
public:
    gen::Result<std::int64_t> BibByPID(gen::PartID) override { return 0; }
    gen::Result<std::int64_t> IDByPID(gen::PartID) override { return 0; }
};

struct Setup {
    explicit Setup(bool text) {
        pids.GetNewMulti(kParticipants);
        idx = indexes::index::Index::New(std::make_shared<ValueColumn>(text), pids, nullptr, nullptr);
        for (std::int64_t v = 0; v < kValues; ++v) sought.push_back(text ? RString(textOf(v)) : RInt(v));
    }
    ~Setup() { idx->Destroy(); }
    NoRecords records;
    gen::PartIDs pids{records};
    std::shared_ptr<indexes::index::Index> idx;
    std::vector<Variant> sought;
};

void BM_IndexGetEqualArray(benchmark::State& state) {
    Setup s(state.range(0) != 0);
    std::size_t i = 0;
    for (auto _ : state) {
        gen::PartIDList found = s.idx->GetEqualArray(s.sought[i]);
        benchmark::DoNotOptimize(found.data());
        i = (i + 1) % s.sought.size();
    }
}
BENCHMARK(BM_IndexGetEqualArray)->Arg(0)->Arg(1)->ArgName("text");

void BM_UnorderedMapFind(benchmark::State& state) {
    const bool text = state.range(0) != 0;
    std::unordered_map<std::int64_t, std::vector<gen::PartID>> byInt;
    std::unordered_map<std::string, std::vector<gen::PartID>> byText;
    for (gen::PartID p = 1; p <= kParticipants; ++p) {
        if (text) {
            byText[textOf(p % kValues)].push_back(p);
        } else {
            byInt[p % kValues].push_back(p);
        }
    }
    std::vector<std::string> texts;
    for (std::int64_t v = 0; v < kValues; ++v) texts.push_back(textOf(v));
    std::size_t i = 0;
    for (auto _ : state) {
        gen::PartIDList found;
        if (text) {
            if (auto it = byText.find(texts[i]); it != byText.end()) found.assign(it->second.begin(), it->second.end());
        } else {
            if (auto it = byInt.find(static_cast<std::int64_t>(i)); it != byInt.end()) {
                found.assign(it->second.begin(), it->second.end());
            }
        }
        benchmark::DoNotOptimize(found.data());
        i = (i + 1) % static_cast<std::size_t>(kValues);
    }
}
BENCHMARK(BM_UnorderedMapFind)->Arg(0)->Arg(1)->ArgName("text");

}  // namespace
