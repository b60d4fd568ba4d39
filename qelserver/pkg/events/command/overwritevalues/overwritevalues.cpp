#include "qelserver/pkg/events/command/overwritevalues/overwritevalues.h"

#include <string>
#include <utility>
#include <vector>

#include "qelserver/pkg/events/engine/fields/query.h"

namespace qelserver::events::command::overwritevalues {

// What Count and Delete act on; empty lists select everything.
struct OverwriteValues::Selection {
    bool nobody = false;  // a contest or filter kept no participant
    memdb::gen::PartIDList pids;
    std::vector<std::int64_t> resultIDs;
};

OverwriteValues::Selection OverwriteValues::select(PartID participant, std::int64_t result, std::int64_t contest,
                                                   std::string_view filter) {
    Selection sel;
    if (result != -1) sel.resultIDs.push_back(result);
    if (participant == 0 && contest == 0 && filter.empty()) return sel;
    engine::fields::Fields& registry = *engine_.Fields;
    auto env = memdb::gen::NewGetValueEnv();
    if (participant != 0) {
        sel.pids.push_back(participant);
    } else {
        sel.pids = engine::fields::GetQuery(registry, nullptr, {}, {}, nullptr, 0, 0, env.get()).ResultArray();
    }
    if (!filter.empty()) sel.pids = registry.GetField(filter, nullptr)->Filter(sel.pids, env.get());
    if (contest != 0) {
        sel.pids = registry.GetField("[Contest]=" + std::to_string(contest), nullptr)->Filter(sel.pids, env.get());
    }
    // An emptied list must not reach the table, where no handles stand for every participant.
    sel.nobody = sel.pids.empty();
    return sel;
}

Result<std::int64_t> OverwriteValues::Count(PartID participant, std::int64_t result, std::int64_t contest,
                                            std::string_view filter) {
    const Selection sel = select(participant, result, contest, filter);
    if (sel.nobody) return 0;
    return engine_.OverwriteValues->Count(sel.pids, sel.resultIDs);
}

Error OverwriteValues::Delete(PartID participant, std::int64_t result, std::int64_t contest, std::string_view filter,
                              const QELJob& job) {
    return sync_.WriteJob(false, job, [&]() -> Error {
        const Selection sel = select(participant, result, contest, filter);
        if (sel.nobody) return {};
        return lib::log::errors::ErrorOf(engine_.OverwriteValues->Delete(sel.pids, sel.resultIDs));
    });
}

Error OverwriteValues::Save(PartID participant, std::int64_t result, eventmodel::Decimal value, const QELJob& job) {
    return sync_.WriteJob(false, job, [&]() -> Error {
        return lib::log::errors::ErrorOf(engine_.OverwriteValues->InsertChange(participant, result, value));
    });
}

}  // namespace qelserver::events::command::overwritevalues
