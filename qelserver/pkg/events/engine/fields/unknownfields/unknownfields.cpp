#include "qelserver/pkg/events/engine/fields/unknownfields/unknownfields.h"

#include <memory>

#include "eventmodel/collate/collate.h"
#include "qelserver/pkg/events/engine/fields/valuefields/valuefields.h"

namespace qelserver::events::engine::fields::unknownfields {

namespace lists = eventmodel::variant::lists;

Field::Field(std::string name) : Name(std::move(name)), upperName_(eventmodel::collate::ToUpper(Name)) {}

FieldPtr Field::Copy() const { return std::make_shared<Field>(Name); }

RListPtr Field::GetValueMulti(const PartIDList& pids, GetValueEnv* env) const {
    const auto n = static_cast<std::int64_t>(pids.size());
    if (!env || !env->UDFParams) return lists::NewIntList(n);
    const auto it = env->UDFParams->find(upperName_);
    if (it == env->UDFParams->end()) return lists::NewIntList(n);
    const auto& bound = it->second;
    auto out = lists::NewVariantList(n);
    auto& values = out->Values();
    if (bound.size() == 1) {
        for (std::size_t i = 0; i < pids.size(); ++i) {
            if (pids[i] == bound[0].PID) values[i] = bound[0].Value;
        }
        return out;
    }
    for (std::size_t i = 0; i < pids.size(); ++i) {
        const PartID h = pids[i];
        if (h >= 0 && static_cast<std::size_t>(h) < bound.size()) values[i] = bound[static_cast<std::size_t>(h)].Value;
    }
    return out;
}

FieldPtr Field::Simplify(const VariantMap* args, GetFieldEnv*) const {
    if (!args) return nullptr;
    const auto it = args->find(upperName_);
    if (it == args->end()) return nullptr;
    return valuefields::NewField(it->second);
}

FieldPtr UnknownFields::GetField(std::string_view text, IsFieldMode, GetFieldEnv*) const {
    return std::make_shared<Field>(std::string(text));
}

}  // namespace qelserver::events::engine::fields::unknownfields
