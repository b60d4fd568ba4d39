#include "qelserver/pkg/events/engine/results/rawdatarules/pendingfields.h"

#include <algorithm>
#include <memory>

#include "eventmodel/collate/collate.h"

namespace qelserver::events::engine::results::rawdatarules {

fields::FieldPtr PendingField::Copy() const { return std::make_shared<PendingField>(name_); }

fields::RListPtr PendingField::GetValueMulti(const fields::PartIDList& pids, fields::GetValueEnv*) const {
    return eventmodel::variant::lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
}

fields::FieldPtr PendingFields::GetField(std::string_view text, fields::IsFieldMode, fields::GetFieldEnv*) const {
    const bool resultNumber = text.size() > 1 && (text[0] == 'T' || text[0] == 't') &&
                              std::all_of(text.begin() + 1, text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!resultNumber && !eventmodel::collate::EqualFold(text, "FinishTimeLimit")) return nullptr;
    return std::make_shared<PendingField>(std::string(text));
}

}  // namespace qelserver::events::engine::results::rawdatarules
