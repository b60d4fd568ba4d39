// Text functions over a column of 50,000 names with letters outside ASCII: left, mid and instr
// through the expression language, each beside a hand-written loop that reads the same column and
// makes the same cut (or the same case-blind search) with the UTF-8 helpers directly. The difference
// is what parsing the call, converting the parameters and the result lists cost.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/allocs.h"
#include "bench/support/fieldsevent.h"
#include "lib/helpers/text.h"
#include "lib/utf8/utf8.h"

namespace {

using namespace qelserver::events::engine::fields;
namespace lists = eventmodel::variant::lists;

constexpr std::int64_t kParticipants = 50'000;

// "[Name]": a text per handle, handed out as a copy as a family reading a table would.
class Names final : public Handler {
 public:
  Names() {
    constexpr std::array<const char*, 8> first{"Jürgen", "Zoë", "Łukasz", "Søren", "Ángel", "Björn", "Ünal", "Chloé"};
    constexpr std::array<const char*, 8> last{"Müller", "Ørsted", "Straße", "Dvořák", "Sánchez", "Öztürk", "Grünewald",
                                              "Jäärats"};
    byHandle.resize(static_cast<std::size_t>(kParticipants + 1));
    for (std::size_t i = 0; i < byHandle.size(); ++i) byHandle[i] = std::string(first[i % 8]) + " " + last[(i / 8) % 8];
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

// The same column read, then cut(name, out) for every handle into a list of texts.
template <class Cut>
void runHandLoop(benchmark::State& state, Cut cut) {
  Event& e = event();
  const FieldPtr column = e.fields.GetField("Name", nullptr);
  for (auto _ : state) {
    RListPtr names = column->GetValueMulti(e.pids, nullptr);
    const auto& v = static_cast<lists::StringList&>(*names).Values();
    auto out = lists::NewStringList(static_cast<std::int64_t>(v.size()));
    auto& res = out->Values();
    for (std::size_t i = 0; i < v.size(); ++i) cut(v[i], res[i]);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * kParticipants);
}

void BM_LeftColumn(benchmark::State& state) { runColumn(state, "left([Name]; 3)"); }
BENCHMARK(BM_LeftColumn)->UseRealTime();

void BM_HandLoopLeft(benchmark::State& state) {
  runHandLoop(state, [](const std::string& s, std::string& out) {
    std::size_t end = 0;
    for (int k = 0; k < 3 && end < s.size(); ++k) end += lib::utf8::Decode(s, end).size;
    out.assign(s, 0, end);
  });
}
BENCHMARK(BM_HandLoopLeft)->UseRealTime();

void BM_MidColumn(benchmark::State& state) { runColumn(state, "mid([Name]; 2; 4)"); }
BENCHMARK(BM_MidColumn)->UseRealTime();

void BM_HandLoopMid(benchmark::State& state) {
  runHandLoop(state, [](const std::string& s, std::string& out) {
    std::size_t from = 0;
    if (from < s.size()) from += lib::utf8::Decode(s, from).size;
    std::size_t end = from;
    for (int k = 0; k < 4 && end < s.size(); ++k) end += lib::utf8::Decode(s, end).size;
    out.assign(s, from, end - from);
  });
}
BENCHMARK(BM_HandLoopMid)->UseRealTime();

void BM_InstrColumn(benchmark::State& state) { runColumn(state, "instr(1; [Name]; \"ü\")"); }
BENCHMARK(BM_InstrColumn)->UseRealTime();

void BM_HandLoopInstr(benchmark::State& state) {
  Event& e = event();
  const FieldPtr column = e.fields.GetField("Name", nullptr);
  const std::string search = lib::helpers::ToUpper("ü");
  std::string upper;
  for (auto _ : state) {
    RListPtr names = column->GetValueMulti(e.pids, nullptr);
    const auto& v = static_cast<lists::StringList&>(*names).Values();
    auto out = lists::NewIntList(static_cast<std::int64_t>(v.size()));
    auto& res = out->Values();
    for (std::size_t i = 0; i < v.size(); ++i) {
      lib::helpers::ToUpperInto(v[i], upper);
      const std::size_t hit = upper.find(search);
      if (hit == std::string::npos) continue;
      std::int64_t chars = 1;
      for (std::size_t at = 0; at < hit; at += lib::utf8::Decode(upper, at).size) ++chars;
      res[i] = chars;
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * kParticipants);
}
BENCHMARK(BM_HandLoopInstr)->UseRealTime();

}  // namespace
