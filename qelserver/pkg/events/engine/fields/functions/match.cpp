#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/text.h"

#include "lib/helpers/ranges.h"

namespace qelserver::events::engine::fields::functions {

namespace {

namespace vt = eventmodel::variant;

// A search term made ready once: the text as written (for numbers) and its comma-separated
// alternatives of folded words (for everything else).
class MatchTerm {
public:
    void Prepare(std::string_view raw) {
        raw_.assign(raw);
        folded_ = internal::Folded(raw);
        alternatives_.clear();
        for (const std::string_view alternative : internal::SplitWords(folded_, ',', true)) {
            auto words = internal::SplitWords(alternative, ' ', false);
            if (!words.empty()) alternatives_.push_back(std::move(words));
        }
    }
    const std::string& Raw() const noexcept { return raw_; }
    // Returns whether all words of one alternative occur in the folded text.
    bool MatchesText(std::string_view folded) const {
        for (const auto& words : alternatives_) {
            if (internal::ContainsAll(folded, words)) return true;
        }
        return false;
    }

private:
    std::string raw_;
    std::string folded_;
    std::vector<std::vector<std::string_view>> alternatives_;  // views into folded_
};

bool IsNumberKind(const Variant& v) { return v.getType() == vt::kTypeBool || v.getType() == vt::kTypeInt; }

// Booleans count as 1 and 0, integers as themselves.
std::int64_t NumberOf(const Variant& v) { return v.getType() == vt::kTypeBool ? (v.asBool() ? 1 : 0) : v.asInt(); }

}  // namespace

RListPtr FuncMatch::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    const auto& ps = params.GetParams();
    if (ps.size() < 2) return internal::lists::NewVariantList(internal::RowCount(pids));
    auto out = internal::lists::NewBoolList(internal::RowCount(pids));
    auto& res = out->Values();
    const auto* literal = internal::LiteralOf(ps[1]);
    // Only the value and, unless it is a literal, the term are evaluated.
    std::vector<bool> skip(ps.size(), true);
    skip[0] = false;
    skip[1] = literal != nullptr;
    std::vector<RListPtr> args = params.EvalParamsExcept(pids, env, skip);
    const internal::lists::RList& values = *args[0];
    const std::size_t n = std::min(res.size(), static_cast<std::size_t>(std::max<std::int64_t>(values.Len(), 0)));
    MatchTerm term;
    if (literal) {
        // One term for everyone: the numbers are read against it in one go.
        term.Prepare(literal->Value.toString());
        std::vector<std::int64_t> numbers;
        std::vector<std::size_t> at;
        for (std::size_t i = 0; i < n; ++i) {
            const Variant v = values.Item(static_cast<std::int64_t>(i));
            if (IsNumberKind(v)) {
                numbers.push_back(NumberOf(v));
                at.push_back(i);
            } else {
                res[i] = term.MatchesText(internal::Folded(v.toString()));
            }
        }
        if (!numbers.empty()) {
            const std::vector<bool> hits = lib::helpers::InRangeNumbers(numbers, term.Raw());
            for (std::size_t j = 0; j < hits.size() && j < at.size(); ++j) res[at[j]] = hits[j];
        }
        return out;
    }
    const auto terms = args[1]->ToString();
    for (std::size_t i = 0; i < n && i < terms->Values().size(); ++i) {
        if (i == 0 || terms->Values()[i] != terms->Values()[i - 1]) term.Prepare(terms->Values()[i]);
        const Variant v = values.Item(static_cast<std::int64_t>(i));
        res[i] = IsNumberKind(v) ? lib::helpers::InRangeNumber(NumberOf(v), term.Raw())
                                 : term.MatchesText(internal::Folded(v.toString()));
    }
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
