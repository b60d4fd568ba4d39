#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/text.h"

#include "lib/log/log.h"
#include "qelserver/pkg/events/engine/participants/participants.h"

namespace qelserver::events::engine::fields::functions {

void FuncMatchname::AddDependency(Dependency& dep, const std::vector<FieldPtr>&) const {
    if (participants_) dep.AddEntity(participants_->EntityID());
}

RListPtr FuncMatchname::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    auto out = internal::lists::NewBoolList(internal::RowCount(pids));
    const auto& ps = params.GetParams();
    if (ps.empty() || !participants_) return out;
    auto& res = out->Values();
    // A literal term is read from its field once; any other is evaluated for everyone.
    RListPtr terms;
    std::string term;
    if (const auto* literal = internal::LiteralOf(ps[0])) {
        term = internal::Folded(literal->Value.toString());
    } else {
        std::vector<RListPtr> args = params.EvalParams(pids, env);
        terms = args[0]->ToString();
    }
    // Empty words (from doubled blanks) are kept: they occur in every name.
    std::vector<std::string_view> words = internal::SplitWords(term, ' ', true);
    const auto* termTexts = terms ? &static_cast<const internal::lists::StringList&>(*terms).Values() : nullptr;
    for (std::size_t i = 0; i < res.size(); ++i) {
        if (termTexts) {
            if (i >= termTexts->size()) break;
            if (i == 0 || (*termTexts)[i] != (*termTexts)[i - 1]) {
                term = internal::Folded((*termTexts)[i]);
                words = internal::SplitWords(term, ' ', true);
            }
        }
        auto row = participants_->ParticipantByPID(pids[i]);
        if (!row) {
            lib::log::Warn().Err(row.error(), "error getting participant in FuncMatchname");
            continue;
        }
        if (!*row) continue;
        const std::string& name = (*row)->SmartSearchName();
        res[i] = !name.empty() && internal::ContainsAll(name, words);
    }
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
