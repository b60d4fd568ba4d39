#include "qelserver/pkg/events/engine/participants/participants.h"

namespace qelserver::events::engine::participants {

Participants::Participants(Store& store, Dependencies& graph)
    : TableAccess(store), dependencies_(graph), entityID_(graph.RegisterEntity("Participants", "", *this)) {}

Participants::~Participants() { dependencies_.UnregisterEntity(entityID_); }

Added Participants::AddModel(std::shared_ptr<eventmodel::Participant> record) {
    auto pid = store_.Add(std::move(record));
    if (!pid) return {0, std::move(pid).error()};
    // No mark: the listeners of new participants bring their own data up to date.
    auto fired = dependencies_.Listeners().ParticipantAdded(*pid);
    return {*pid, fired ? Error{} : std::move(fired).error()};
}

Added Participants::Add(std::int64_t bib, const std::function<void(eventmodel::Participant&)>& fill) {
    auto model = store_.NewParticipantModel();
    if (!model) return {0, std::move(model).error()};
    model->Bib = bib;
    if (fill) fill(*model);
    return AddModel(std::make_shared<eventmodel::Participant>(std::move(*model)));
}

Result<void> Participants::Delete(const PartIDList& pids) {
    if (pids.empty()) {
        return std::unexpected(lib::log::errors::WithErrNo(lib::log::errors::New("no pids given"), -400));
    }
    if (auto r = store_.Delete(pids); !r) return r;
    return dependencies_.Listeners().ParticipantDeleted(pids);
}

Result<void> Participants::DeleteAll() {
    if (auto r = store_.DeleteAll(); !r) return r;
    return dependencies_.Listeners().ParticipantDeleted(PartIDList{});
}

memdb::participants::UpdateResult Participants::UpdateParticipant(PartID pid,
                                                                  const std::map<SubField, Variant>& changes,
                                                                  bool noHistory, bool force, const QELJob& job) {
    auto up = store_.UpdateParticipant(pid, changes, noHistory, force, job);
    if (!up || !up.changed) return up;
    dependencies_.EntityDataChanged(entityID_, pid);
    if (auto fired = dependencies_.Listeners().ParticipantUpdated(pid); !fired) up.error = std::move(fired).error();
    return up;
}

}  // namespace qelserver::events::engine::participants
