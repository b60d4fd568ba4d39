#include "lib/qelbase/qelclient/agegroups.h"

#include "eventmodel/record/record.h"
#include "lib/qelbase/qelclient/internal/methods.h"

namespace lib::qelbase::qelclient {

namespace errors = lib::log::errors;

errors::Result<std::vector<eventmodel::AgeGroup>> AgeGroups::GetAll() {
    return internal::ReadList<eventmodel::AgeGroup>(qel_->NewRequest("agegroups/get").Exec());
}

errors::Result<std::vector<std::int64_t>> AgeGroups::Save(const std::vector<eventmodel::AgeGroup>& groups) {
    return internal::ReadIDs(qel_->NewRequest("agegroups/save").Exec(eventmodel::record::ToJSON(groups)));
}

errors::Error AgeGroups::Delete(std::int64_t id, std::int64_t contest, std::int64_t set) {
    auto r = qel_->NewRequest("agegroups/delete");
    r.Int("id", id).Int("contest", contest).Int("agset", set);
    return internal::Done(r.Exec());
}

errors::Error AgeGroups::Reassign(std::int64_t contest, std::string_view name, std::int64_t value, std::int64_t set,
                                  bool addOnly) {
    auto r = qel_->NewRequest("agegroups/reassign");
    r.Int("contest", contest);
    if (!name.empty()) r.Int(std::string(name), value);
    r.Int("set", set).Bool("addOnly", addOnly);
    return internal::Done(r.Exec());
}

}  // namespace lib::qelbase::qelclient
