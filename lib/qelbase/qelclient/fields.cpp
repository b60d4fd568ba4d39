#include "lib/qelbase/qelclient/fields.h"

#include "eventmodel/collate/collate.h"
#include "eventmodel/record/record.h"
#include "lib/qelbase/qelclient/internal/methods.h"

namespace lib::qelbase::qelclient {

namespace errors = lib::log::errors;

errors::Result<std::vector<eventmodel::UserDefinedField>> UserDefinedFields::Get() {
    return internal::ReadList<eventmodel::UserDefinedField>(qel_->Exec("userdefinedfields/get", {}));
}

errors::Error UserDefinedFields::Set(const std::vector<eventmodel::UserDefinedField>& fields) {
    return internal::Done(qel_->Exec("userdefinedfields/set", eventmodel::record::ToJSON(fields)));
}

errors::Result<std::shared_ptr<const CustomFields::List>> CustomFields::GetAll() {
    return internal::CachedRead<List>(*cache_, cache::kCustomFields, "", [&] {
        return internal::ReadList<eventmodel::CustomField>(qel_->Exec("fields/get", {}));
    });
}

errors::Result<std::optional<eventmodel::CustomField>> CustomFields::GetByName(std::string_view name) {
    auto all = GetAll();
    if (!all) return std::unexpected(all.error());
    for (const auto& f : **all) {
        if (eventmodel::collate::EqualFold(f.Name, name)) return f;
    }
    return std::nullopt;
}

errors::Error CustomFields::Save(const List& fields) {
    return internal::Done(qel_->Exec("fields/save", eventmodel::record::ToJSON(fields)));
}

errors::Error CustomFields::Delete(std::int64_t id) {
    return internal::Done(qel_->NewRequest("fields/delete").Int("id", id).Exec());
}

}  // namespace lib::qelbase::qelclient
