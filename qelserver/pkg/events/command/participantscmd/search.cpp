#include <algorithm>
#include <charconv>
#include <numeric>
#include <unordered_map>

#include "lib/helpers/accents.h"
#include "lib/helpers/text.h"
#include "lib/utf8/utf8.h"
#include "qelserver/pkg/events/command/participantscmd/participantscmd.h"
#include "qelserver/pkg/events/engine/fields/arrayeval.h"
#include "qelserver/pkg/events/engine/indexes/indexes.h"

namespace qelserver::events::command::participantscmd {

namespace {

namespace variant = eventmodel::variant;

struct SearchedField {
    std::string name;
    std::int64_t weight;
};

// The searched fields with their weights: an exact match counts twice the weight, a value that begins
// with the word once, an equal number four times.
std::vector<SearchedField> searchedFields(engine::Engine& e, Error& err) {
    std::vector<SearchedField> out = {{"ID", 2},           {"Bib", 4},          {"FirstName", 4}, {"LastName", 4},
                                      {"Club", 1},         {"City", 1},         {"EMail", 1},     {"License", 1},
                                      {"Transponder1", 1}, {"Transponder2", 1}, {"ForeignKey", 1}};
    auto defs = e.CustomFields->Get();
    if (!defs) {
        err = defs.error();
        return {};
    }
    using eventmodel::CustomFieldType;
    for (const auto& d : *defs) {
        const CustomFieldType t = d->FieldType;
        if (d->Enabled && (t == CustomFieldType::kText || t == CustomFieldType::kInteger ||
                           t == CustomFieldType::kEmail || t == CustomFieldType::kTransponder))
            out.push_back({d->Name, 1});
    }
    return out;
}

// Writes the text without accents and in lower case into out, reusing its storage; ASCII texts (most
// names) take no detour through the Unicode tables.
void searchFold(std::string_view s, std::string& out) {
    const bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) {
        out = lib::helpers::ToLower(lib::helpers::RemoveAccents(s));
        return;
    }
    out.resize(s.size());
    std::transform(s.begin(), s.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
}

// Returns whether the text is a whole number: an optional sign and digits that fit 64 bits.
bool searchIsInteger(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return false;
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

Result<std::vector<std::vector<Variant>>> Participants::Search(const std::vector<std::string>& words,
                                                               const std::vector<std::string>& returnFields) {
    using Rows = std::vector<std::vector<Variant>>;
    Error err;
    const std::vector<SearchedField> searched = searchedFields(engine_, err);
    if (err) return std::unexpected(err);
    if (words.empty()) return Rows{};

    // Candidates: a searched value begins with the first two characters of the first word, which the
    // value indexes answer without evaluating anyone.
    const std::string first = lib::helpers::RemoveAccents(words.front());
    const variant::Variant prefix = variant::RString(first.substr(0, lib::utf8::Advance(first, 0, 2).offset));
    PartIDList candidates;
    for (const SearchedField& f : searched) {
        auto field = engine_.Fields->GetField("removeAccents(left([" + f.name + "]; 2))", nullptr);
        if (auto index = engine_.Indexes->GetIndex(field)) {
            const PartIDList hits = index->GetEqualArray(prefix);
            candidates.insert(candidates.end(), hits.begin(), hits.end());
        }
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    std::vector<engine::fields::FieldPtr> fields;
    fields.reserve(searched.size());
    for (const SearchedField& f : searched) fields.push_back(engine_.Fields->GetField("[" + f.name + "]", nullptr));

    std::vector<std::int64_t> scores(candidates.size(), 0);
    std::vector<char> kept;
    std::string word, value;
    auto env = memdb::gen::NewGetValueEnv();
    for (const std::string& w : words) {
        if (candidates.empty()) return Rows{};
        kept.assign(candidates.size(), 0);
        searchFold(w, word);
        const bool wordIsNumber = searchIsInteger(word);
        for (std::size_t f = 0; f < fields.size(); ++f) {
            if (!fields[f]) continue;
            const std::int64_t g = searched[f].weight;
            auto values = fields[f]->GetValueMulti(candidates, env.get());
            if (!values) continue;
            const auto texts = values->ToString();
            const auto& list = texts->Values();
            for (std::size_t i = 0; i < candidates.size() && i < list.size(); ++i) {
                searchFold(list[i], value);
                if (value.find(word) == std::string::npos) continue;
                if (!wordIsNumber || !searchIsInteger(value)) {
                    if (value == word) {
                        scores[i] += 2 * g;
                    } else if (value.starts_with(word)) {
                        scores[i] += g;
                    }
                    kept[i] = 1;
                } else if (value == word) {
                    scores[i] += 4 * g;
                    kept[i] = 1;
                }
            }
        }
        std::size_t n = 0;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (!kept[i]) continue;
            candidates[n] = candidates[i];
            scores[n++] = scores[i];
        }
        candidates.resize(n);
        scores.resize(n);
    }
    if (candidates.empty()) return Rows{};

    // Candidates are in handle order, so a stable sort by score leaves equal scores by handle.
    std::vector<std::size_t> order(candidates.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const std::size_t top = std::min(order.size(), kSearchMax);
    std::partial_sort(
        order.begin(), order.begin() + static_cast<std::ptrdiff_t>(top), order.end(),
        [&](std::size_t a, std::size_t b) { return scores[a] != scores[b] ? scores[a] > scores[b] : a < b; });
    PartIDList best;
    best.reserve(top);
    for (std::size_t i = 0; i < top; ++i) best.push_back(candidates[order[i]]);

    const auto columns = engine::fields::MultiEvalArray(*engine_.Fields, best, returnFields, {}, env.get());
    Rows rows(best.size());
    for (std::size_t r = 0; r < best.size(); ++r) {
        rows[r].reserve(columns.size());
        for (const auto& column : columns) {
            const auto at = static_cast<std::int64_t>(r);
            rows[r].push_back(column && at < column->Len() ? column->Item(at) : Variant{});
        }
    }
    return rows;
}

Result<std::vector<std::string>> Participants::FrequentClubs(std::string_view wildcard, std::int64_t maxNumber) {
    const std::string text = lib::helpers::ToLower(wildcard);
    std::map<std::string, std::int64_t> counts;
    if (archive_ != nullptr) {
        auto archived = archive_->FrequentClubs(text);
        if (!archived) return std::unexpected(archived.error());
        counts = std::move(*archived);
    }
    const PartIDList all = engine_.PartIDs().AllPIDs();
    if (auto club = engine_.Fields->GetField("Club", nullptr); club && !all.empty()) {
        auto env = memdb::gen::NewGetValueEnv();
        const auto names = club->GetValueMulti(all, env.get())->ToString();
        for (const std::string& name : names->Values()) {
            if (name.empty()) continue;
            if (!text.empty() && lib::helpers::ToLower(name).find(text) == std::string::npos) continue;
            ++counts[name];
        }
    }
    std::vector<std::pair<std::string, std::int64_t>> byCount(counts.begin(), counts.end());
    // Equal counts keep the names' order.
    std::stable_sort(byCount.begin(), byCount.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    const std::size_t n =
        std::min(byCount.size(), static_cast<std::size_t>(maxNumber <= 0 ? kFrequentClubsDefault : maxNumber));
    std::vector<std::string> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(std::move(byCount[i].first));
    return out;
}

}  // namespace qelserver::events::command::participantscmd
