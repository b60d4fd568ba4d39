#include "qelserver/pkg/events/engine/fields/functions/builtins.h"

#include <string_view>
#include <unordered_map>

#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"

namespace qelserver::events::engine::fields::functions {

namespace {

// A text from data may evaluate itself ("Eval([Comment])" stored in Comment): nesting is cut off
// with empty values instead of overflowing the stack. Deeper parameter tasks end up inline on one
// thread, so a count per thread catches every such loop.
constexpr int kMaxEvalNesting = 32;
thread_local int evalNesting = 0;

struct EvalLevel {
    EvalLevel() { ++evalNesting; }
    ~EvalLevel() { --evalNesting; }
    EvalLevel(const EvalLevel&) = delete;
    EvalLevel& operator=(const EvalLevel&) = delete;
};

}  // namespace

RListPtr FuncEval::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    auto out = internal::lists::NewVariantList(internal::RowCount(pids));
    if (evalNesting >= kMaxEvalNesting) return out;
    const EvalLevel level;
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    if (args.empty() || !fields_) return out;
    const auto texts = args[0]->ToString();
    const auto& t = texts->Values();
    // The texts come from data: equal ones share one parse within the call, and the registry's cache
    // is bounded, so a text per participant never piles up for the life of the event.
    std::unordered_map<std::string_view, FieldPtr> parsed;
    auto& res = out->Values();
    for (std::size_t i = 0; i < pids.size() && i < t.size(); ++i) {
        auto [it, fresh] = parsed.try_emplace(t[i]);
        if (fresh) it->second = fields_->GetField(t[i], nullptr);
        if (it->second) res[i] = it->second->GetValue(pids[i], env);
    }
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
