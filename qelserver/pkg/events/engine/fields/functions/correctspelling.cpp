#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/text.h"

#include <array>

#include "lib/helpers/text.h"
#include "lib/utf8/utf8.h"

namespace qelserver::events::engine::fields::functions {

namespace {

constexpr std::array<std::string_view, 6> kParticles{"de", "zu", "van", "von", "der", "und"};

// Returns the part with its first n characters upper-cased.
std::string UpperFirst(const std::string& part, std::size_t n) {
    const std::size_t cut = lib::utf8::Advance(part, 0, n).offset;
    return lib::helpers::ToUpper(std::string_view(part).substr(0, cut)) + part.substr(cut);
}

std::string CorrectSpelling(std::string_view text) {
    std::string out;
    for (const std::string_view word : internal::SplitWords(text, ' ', false)) {
        std::string joined;
        for (const std::string_view raw : internal::SplitWords(word, '-', false)) {
            const std::string part = lib::helpers::ToLower(lib::helpers::TrimSpace(raw));
            if (part.empty()) continue;
            if (!joined.empty()) joined += '-';
            if (std::find(kParticles.begin(), kParticles.end(), part) != kParticles.end()) {
                joined += part;
            } else if (part.starts_with("o'") && part.size() > 2) {
                joined += UpperFirst(part, 3);  // O'Neill
            } else {
                joined += UpperFirst(part, 1);
            }
        }
        if (!out.empty()) out += ' ';
        out += joined;
    }
    return out;
}

}  // namespace

RListPtr FuncCorrectSpelling::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    if (params.GetParams().empty()) return internal::lists::NewVariantList(internal::RowCount(pids));
    return internal::EachText(pids, params, env,
                              [](const std::string& s, std::string& out) { out = CorrectSpelling(s); });
}

}  // namespace qelserver::events::engine::fields::functions
