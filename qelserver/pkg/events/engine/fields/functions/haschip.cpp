#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "eventmodel/collate/collate.h"
#include "lib/log/log.h"
#include "qelserver/pkg/events/engine/chipfile/chipfile.h"
#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/eventdata.h"
#include "qelserver/pkg/events/engine/indexes/indexes.h"

namespace qelserver::events::engine::fields::functions {

namespace {

constexpr std::string_view kChipReadWarning = "error getting identification from chip file";

// Returns the text as a whole integer, none for anything else.
std::optional<std::int64_t> chipBib(std::string_view text) {
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return v;
}

// Returns the handle holding the bib, none when nobody does.
std::optional<PartID> holderOf(Fields& fields, std::optional<std::int64_t> bib) {
    if (!bib) return std::nullopt;
    const auto [pid, found] = fields.PartIDs().BibIndex->Get(*bib);
    return found ? std::optional<PartID>(pid) : std::nullopt;
}

}  // namespace

void FuncHasChip::AddDependency(Dependency& dep, const std::vector<FieldPtr>&) const {
    if (chipFile_ && !dep.HasEntityID(chipFile_->EntityID())) dep.AddEntity(chipFile_->EntityID());
    for (std::string_view name : {"Bib", "Transponder1", "Transponder2"})
        internal::AddFieldDependency(dep, fields_, name);
}

RListPtr FuncHasChip::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    auto out = internal::lists::NewBoolList(internal::RowCount(pids));
    const auto& ps = params.GetParams();
    if (ps.empty() || !chipFile_ || !fields_ || pids.empty()) return out;
    auto& res = out->Values();

    // A literal code is common to everyone without evaluating it per handle.
    std::optional<std::string> common;
    internal::lists::StringListPtr texts;
    if (const auto* literal = internal::LiteralOf(ps[0])) {
        common = literal->Value.toString();
    } else {
        texts = params.EvalParams(pids, env)[0]->ToString();
        const auto& v = texts->Values();
        if (std::all_of(v.begin(), v.end(), [&](const std::string& t) { return t == v.front(); })) common = v.front();
    }
    const bool searchTransponder = chipFile_->SearchTransponder();
    const bool bibToBib = chipFile_->BibToBibAssign() == 1;

    if (common) {
        if (common->empty()) return out;
        std::string code = *common;
        auto id = chipFile_->GetIdentification(code);
        if (!id) lib::log::Warn().Err(id.error(), kChipReadWarning);
        if (id && *id) {
            if (!searchTransponder) {
                // The chip file names the bib that carries the chip.
                if (const auto holder = holderOf(*fields_, chipBib(**id))) {
                    for (std::size_t i = 0; i < res.size(); ++i) res[i] = pids[i] == *holder;
                }
                return out;
            }
            code = **id;
        }
        // Two index look-ups answer the whole list; the holders are few, so a sorted list serves.
        PartIDList holders;
        if (indexes_) {
            const Variant key = eventmodel::variant::RString(code);
            for (std::string_view name : {"Transponder1", "Transponder2"}) {
                if (auto idx = indexes_->GetIndex(fields_->GetField(name, nullptr))) {
                    const PartIDList same = idx->GetEqualArray(key);
                    holders.insert(holders.end(), same.begin(), same.end());
                }
            }
        }
        if (bibToBib) {
            if (const auto holder = holderOf(*fields_, chipBib(code))) holders.push_back(*holder);
        }
        if (holders.empty()) return out;
        std::sort(holders.begin(), holders.end());
        for (std::size_t i = 0; i < res.size(); ++i)
            res[i] = std::binary_search(holders.begin(), holders.end(), pids[i]);
        return out;
    }

    // Codes differ between participants: each against its own chips, read before the chip file's lock.
    const auto& codes = texts->Values();
    const auto t1 = internal::ArgOrField({}, 0, fields_, "Transponder1", pids, env)->ToString();
    const auto t2 = internal::ArgOrField({}, 0, fields_, "Transponder2", pids, env)->ToString();
    auto read = chipFile_->GetStore().Read(
        [&](const memdb::chipfile::Ref<memdb::chipfile::Data>& data) -> lib::log::errors::Result<void> {
            for (std::size_t i = 0; i < res.size() && i < codes.size(); ++i) {
                if (codes[i].empty()) continue;
                std::string_view code = codes[i];
                if (const auto id = data->GetIdentification(code)) {
                    if (!searchTransponder) {
                        res[i] = holderOf(*fields_, chipBib(*id)) == pids[i];
                        continue;
                    }
                    code = *id;
                }
                using eventmodel::collate::EqualFold;
                res[i] = EqualFold(t1->Values()[i], code) || EqualFold(t2->Values()[i], code) ||
                         (bibToBib && holderOf(*fields_, chipBib(code)) == pids[i]);
            }
            return {};
        });
    if (!read) lib::log::Warn().Err(read.error(), kChipReadWarning);
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
