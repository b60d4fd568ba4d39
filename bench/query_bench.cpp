// Queries: 100,000 participants filtered to about half, sorted by contest (integer), last name (text,
// German collator, letter case ignored) and time (decimal), first 100 rows kept, beside a hand-written
// filter and std::partial_sort of the first 100 over the same keys precomputed by handle. The query's fields copy those
// keys for the handles asked, as a family reading a table would.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "eventmodel/collate/collate.h"
#include "qelserver/pkg/events/engine/fields/query.h"

namespace {

using namespace qelserver::events::engine::fields;
namespace lists = eventmodel::variant::lists;
namespace gen = qelserver::events::memdb::gen;
using eventmodel::variant::Decimal;

constexpr std::int64_t kParticipants = 100'000;
constexpr std::int64_t kLimit = 100;

// The keys by handle (index 0 unused).
struct Keys {
    Keys() {
        const char* stems[] = {"Müller",   "meier",  "Schmidt",  "Özdemir", "schulz", "Becker",
                               "Äbersold", "wagner", "Hoffmann", "Zimmer",  "Braun",  "krüger"};
        const std::size_t n = static_cast<std::size_t>(kParticipants) + 1;
        keep.resize(n);
        contest.resize(n);
        name.resize(n);
        time.resize(n);
        for (std::size_t i = 1; i < n; ++i) {
            const std::uint64_t h = i * 2654435761u;
            keep[i] = (h >> 7) % 2;
            contest[i] = static_cast<std::int64_t>((h >> 11) % 8);
            std::string s = stems[(h >> 3) % 12];
            s += std::to_string((h >> 15) % 300);  // about 3,600 distinct names
            name[i] = std::move(s);
            time[i] = Decimal::FromRaw(static_cast<std::int64_t>((h >> 5) % 36'000'000));
        }
    }
    std::vector<std::uint8_t> keep;
    std::vector<std::int64_t> contest;
    std::vector<std::string> name;
    std::vector<Decimal> time;
};

const Keys& keys() {
    static const Keys k;
    return k;
}

template <class L, class T>
class Column final : public LeafField {
public:
    explicit Column(const std::vector<T>& byHandle) : byHandle_(byHandle) {}
    FieldPtr Copy() const override { return std::make_shared<Column>(byHandle_); }
    RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv*) const override {
        auto out = L::New(static_cast<std::int64_t>(pids.size()));
        auto& v = out->Values();
        for (std::size_t i = 0; i < pids.size(); ++i) v[i] = byHandle_[static_cast<std::size_t>(pids[i])];
        return out;
    }
    std::string ToString(bool, int) const override { return "column"; }

private:
    const std::vector<T>& byHandle_;
};

class NoRecords final : public gen::Participants {
public:
    gen::Result<std::int64_t> BibByPID(gen::PartID) override { return 0; }
    gen::Result<std::int64_t> IDByPID(gen::PartID) override { return 0; }
};

class German final : public Settings {
public:
    eventmodel::collate::Collator GetCollator() const override {
        return std::move(*eventmodel::collate::Collator::ForLanguage("de"));
    }
    std::string LayoutDateFormat() const override { return ""; }
};

struct Setup {
    Setup() {
        // Columns of 100,000 rows come and go each round: keep them on reused memory.
        mallopt(M_MMAP_THRESHOLD, 64 << 20);
        mallopt(M_TRIM_THRESHOLD, 256 << 20);
        pids.GetNewMulti(kParticipants);
        registry.SetSettings(&settings);
    }
    gen::LogAugmentor log;
    NoRecords records;
    gen::PartIDs pids{records};
    German settings;
    Fields registry{log, pids};
};

void BM_QueryThreeKeys(benchmark::State& state) {
    Setup s;
    const Keys& k = keys();
    auto filter = std::make_shared<Column<lists::BoolList, std::uint8_t>>(k.keep);
    std::vector<FieldPtr> sort{std::make_shared<Column<lists::IntList, std::int64_t>>(k.contest),
                               std::make_shared<Column<lists::StringList, std::string>>(k.name),
                               std::make_shared<Column<lists::DecimalList, Decimal>>(k.time)};
    const std::vector<SortMode> modes{SortMode::kAscending, SortMode::kAscending, SortMode::kAscending};
    for (auto _ : state) {
        Query q = GetQuery(s.registry, filter, sort, modes, nullptr, 1, kLimit, nullptr);
        benchmark::DoNotOptimize(q.ResultArray().data());
    }
}
BENCHMARK(BM_QueryThreeKeys)->Unit(benchmark::kMillisecond);

// The hand-written side: the filter, then std::partial_sort of the kept rows up to the first 100 (the
// handle breaks ties, which keeps the order stable); checked once to give the query's rows.
std::vector<gen::PartID> handTop(const Keys& k, const eventmodel::collate::Collator& collator) {
    std::vector<gen::PartID> rows;
    for (gen::PartID p = 1; p <= kParticipants; ++p) {
        if (k.keep[static_cast<std::size_t>(p)]) rows.push_back(p);
    }
    const std::size_t kept = std::min<std::size_t>(rows.size(), kLimit);
    std::partial_sort(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(kept), rows.end(),
                      [&](gen::PartID a, gen::PartID b) {
                          const auto ia = static_cast<std::size_t>(a), ib = static_cast<std::size_t>(b);
                          if (k.contest[ia] != k.contest[ib]) return k.contest[ia] < k.contest[ib];
                          if (const int c = collator.Compare(k.name[ia], k.name[ib]); c != 0) return c < 0;
                          if (k.time[ia].Raw() != k.time[ib].Raw()) return k.time[ia].Raw() < k.time[ib].Raw();
                          return a < b;
                      });
    rows.resize(kept);
    return rows;
}

void BM_HandFilterStableSort(benchmark::State& state) {
    Setup s;
    const Keys& k = keys();
    auto collator = s.settings.GetCollator();
    {
        auto filter = std::make_shared<Column<lists::BoolList, std::uint8_t>>(k.keep);
        std::vector<FieldPtr> sort{std::make_shared<Column<lists::IntList, std::int64_t>>(k.contest),
                                   std::make_shared<Column<lists::StringList, std::string>>(k.name),
                                   std::make_shared<Column<lists::DecimalList, Decimal>>(k.time)};
        const std::vector<SortMode> modes{SortMode::kAscending, SortMode::kAscending, SortMode::kAscending};
        const Query q = GetQuery(s.registry, filter, sort, modes, nullptr, 1, kLimit, nullptr);
        const auto mine = handTop(k, collator);
        if (!std::equal(mine.begin(), mine.end(), q.ResultArray().begin(), q.ResultArray().end())) {
            std::fprintf(stderr, "query bench: the hand sort keeps other rows than the query\n");
            std::abort();
        }
    }
    for (auto _ : state) benchmark::DoNotOptimize(handTop(k, collator).data());
}
BENCHMARK(BM_HandFilterStableSort)->Unit(benchmark::kMillisecond);

}  // namespace
