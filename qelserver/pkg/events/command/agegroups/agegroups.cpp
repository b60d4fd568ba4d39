#include "qelserver/pkg/events/command/agegroups/agegroups.h"

namespace qelserver::events::command::agegroups {

namespace errors = lib::log::errors;

Result<Refs<eventmodel::AgeGroup>> AgeGroups::Get(std::int64_t contest, std::int64_t set, std::string_view name,
                                                  bool generatePerContest) {
    return engine_.AgeGroups->Get(contest, set, name, generatePerContest);
}

Result<void> AgeGroups::Delete(std::int64_t id, std::int64_t contest, std::int64_t set, const QELJob& job) {
    return write(job, [&]() -> Result<void> {
        auto done = engine_.AgeGroups->Delete(id, contest, set);
        if (done) return {};
        return std::unexpected(errors::WithMsgf(
            done.error(), "could not delete one ore more age groups for filter id %d contest %d AGSet %d", id, contest,
            set));
    });
}

Result<IDs> AgeGroups::Save(const std::vector<eventmodel::AgeGroup>& items, const QELJob& job) {
    return write(job, [&] { return engine_.AgeGroups->InsertChange(items); });
}

}  // namespace qelserver::events::command::agegroups
