#include "qelserver/pkg/events/engine/enginetest/internal/standins.h"

#include <charconv>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "eventmodel/collate/collate.h"

namespace qelserver::events::engine::enginetest::internal {

namespace {

namespace lists = eventmodel::variant::lists;
using eventmodel::variant::RInt;
using fields::Dependency;
using fields::FieldPtr;
using fields::GetFieldEnv;
using fields::IsFieldMode;
using fields::PartIDList;
using fields::RListPtr;
using memdb::gen::GetValueEnv;

// ---- result functions over literal result IDs ----

enum class Fn { kMinID, kMaxID, kCount, kLast, kLastText, kLastID, kLastIndex, kLastName };

const std::unordered_map<std::string, std::pair<Fn, std::string>>& functionNames() {
  static const auto* table = new std::unordered_map<std::string, std::pair<Fn, std::string>>{
      {"TMINID", {Fn::kMinID, "TMinID"}},          {"TMAXID", {Fn::kMaxID, "TMaxID"}},
      {"TCOUNT", {Fn::kCount, "TCount"}},          {"TTLAST", {Fn::kLast, "TTLast"}},
      {"TTLASTTEXT", {Fn::kLastText, "TTLastText"}}, {"TTLASTID", {Fn::kLastID, "TTLastID"}},
      {"TTLASTINDEX", {Fn::kLastIndex, "TTLastIndex"}}, {"TTLASTNAME", {Fn::kLastName, "TTLastName"}},
  };
  return *table;
}

class ResultFunction final : public fields::LeafField {
 public:
  ResultFunction(Engine& e, Fn fn, std::string name, std::vector<std::int64_t> args)
      : e_(e), fn_(fn), name_(std::move(name)), args_(std::move(args)) {}
  FieldPtr Copy() const override { return std::make_shared<ResultFunction>(e_, fn_, name_, args_); }
  void AddDependency(Dependency& dep) const override {
    auto [ids, interRecord] = isRange() ? e_.Results->EntityIDsFromTo(args_[0], args_[1]) : e_.Results->EntityIDs(args_);
    dep.AddEntities(ids);
    if (interRecord) dep.InterRecordDependency = true;
  }
  RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv* env) const override {
    const std::size_t n = pids.size();
    // The results looked at, in their order, with their IDs.
    std::vector<std::pair<std::int64_t, results::ResultPtr>> calcs;
    if (isRange()) {
      if (auto all = e_.Results->GetCalculators()) {
        for (auto& c : *all) {
          if (c && c->ID() >= args_[0] && c->ID() <= args_[1]) calcs.emplace_back(c->ID(), c);
        }
      }
    } else {
      for (std::int64_t id : args_) calcs.emplace_back(id, e_.Results->GetCalculator(id));
    }
    if (fn_ == Fn::kCount) {
      auto out = lists::NewIntList(static_cast<std::int64_t>(n));
      for (auto& [id, c] : calcs) {
        if (!c) continue;
        auto has = c->GetValueMultiExists(pids, env);
        for (std::size_t i = 0; i < n; ++i) out->Values()[i] += has->Values()[i] ? 1 : 0;
      }
      return out;
    }
    auto out = lists::NewVariantList(static_cast<std::int64_t>(n));
    if (fn_ == Fn::kMinID || fn_ == Fn::kMaxID) {
      std::vector<std::optional<Decimal>> best(n);
      for (auto& [id, c] : calcs) {
        if (!c) continue;
        auto times = c->GetValueMultiDecimal(pids, env);
        for (std::size_t i = 0; i < n; ++i) {
          const Variant& t = times->Values()[i];
          if (eventmodel::variant::IsEmpty(t)) continue;
          const Decimal d = eventmodel::variant::ToDecimal(t);
          const bool better = !best[i] || (fn_ == Fn::kMinID ? d < *best[i] : d > *best[i]);
          if (better) {
            best[i] = d;
            out->Values()[i] = RInt(id);
          }
        }
      }
      return out;
    }
    // TTLast…: scanning from the end of the list, the first result in which the participant has a time.
    std::vector<bool> done(n, false);
    for (std::size_t k = calcs.size(); k-- > 0;) {
      auto& [id, c] = calcs[k];
      if (!c) continue;
      auto has = c->GetValueMultiExists(pids, env);
      lists::RListPtr values;
      switch (fn_) {
        case Fn::kLast: values = c->GetValueMultiDecimal(pids, env); break;
        case Fn::kLastText: values = c->GetValueMultiTimeText(pids, env); break;
        case Fn::kLastName: values = c->GetValueMultiName(pids, env); break;
        default: break;
      }
      for (std::size_t i = 0; i < n; ++i) {
        if (done[i] || !has->Values()[i]) continue;
        done[i] = true;
        if (fn_ == Fn::kLastID) out->Values()[i] = RInt(id);
        else if (fn_ == Fn::kLastIndex) out->Values()[i] = RInt(static_cast<std::int64_t>(k) + 1);
        else out->Values()[i] = values->Item(static_cast<std::int64_t>(i));
      }
    }
    return out;
  }
  std::string ToString(bool, int) const override {
    std::string s = name_ + "(";
    for (std::size_t i = 0; i < args_.size(); ++i) s += (i ? ";" : "") + std::to_string(args_[i]);
    return s + ")";
  }

 private:
  bool isRange() const { return fn_ == Fn::kMinID || fn_ == Fn::kMaxID || fn_ == Fn::kCount; }

  Engine& e_;
  Fn fn_;
  std::string name_;
  std::vector<std::int64_t> args_;
};

// Returns the integers of "a;b;c", or none when one is not an integer.
std::optional<std::vector<std::int64_t>> integers(std::string_view text) {
  std::vector<std::int64_t> out;
  while (true) {
    const std::size_t semi = text.find(';');
    std::string_view part = text.substr(0, semi);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    out.push_back(v);
    if (semi == std::string_view::npos) return out;
    text.remove_prefix(semi + 1);
  }
}

class StandIns final : public fields::Handler {
 public:
  explicit StandIns(Engine& e) : e_(e) {}
  FieldPtr GetField(std::string_view text, IsFieldMode, GetFieldEnv*) const override {
    const std::string upper = eventmodel::collate::ToUpper(text);
    const std::size_t open = upper.find('(');
    if (open == std::string::npos || upper.back() != ')') return nullptr;
    const auto fn = functionNames().find(upper.substr(0, open));
    if (fn == functionNames().end()) return nullptr;
    auto args = integers(std::string_view(upper).substr(open + 1, upper.size() - open - 2));
    if (!args) return nullptr;
    const bool range = fn->second.first == Fn::kMinID || fn->second.first == Fn::kMaxID || fn->second.first == Fn::kCount;
    if (range && args->size() != 2) return nullptr;
    return std::make_shared<ResultFunction>(e_, fn->second.first, fn->second.second, std::move(*args));
  }

 private:
  Engine& e_;
};

}  // namespace

std::shared_ptr<const fields::Handler> NewStandIns(Engine& engine) { return std::make_shared<StandIns>(engine); }

}  // namespace qelserver::events::engine::enginetest::internal
