// participants: the participants of an open event as the engine holds them. Participants wraps the
// participant table of the in-memory tables and makes it one entity of the dependency graph, a source
// that is never calculated. Its writes tell the others in a fixed order: adding and deleting fire
// ParticipantAdded / ParticipantDeleted (the listeners bring their own data up to date, so nothing is
// marked), and a change that changed something marks the participant's data changed for its readers
// before ParticipantUpdated fires. A failing table step returns its error and tells nobody; a failing
// listener returns its error while the table's change stays. Every other operation is the table's.
//
//   Participants parts(mdb.Participants(), graph);          // entity "Participants"
//   auto added = parts.Add(101, [](eventmodel::Participant& p) { p.Lastname = "Meyer"; });
//   if (!added) return std::unexpected(added.error);        // added.pid may still be set
//   auto up = parts.UpdateParticipant(added.pid, {{participant::kCity, RString("Bern")}}, false, false, job);
//   auto [pid, found] = parts.PIDByBib(101);
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "qelserver/pkg/events/engine/dependencies/dependencies.h"
#include "qelserver/pkg/events/engine/tableaccess/tableaccess.h"
#include "qelserver/pkg/events/memdb/participants/participants.h"

namespace qelserver::events::engine::participants {

using dependencies::Dependencies;
using eventmodel::variant::Variant;
using lib::log::errors::Error;
using lib::log::errors::Result;
using lib::qelbase::job::QELJob;
using memdb::gen::PartID;
using memdb::gen::PartIDList;
using Store = memdb::participants::Participants;
using SubField = memdb::participants::participant::SubField;

// What AddModel and Add did: the new handle (0 when nothing was added) and the error, which may be a
// listener's while the participant stays added.
struct Added {
    PartID pid = 0;
    Error error{};
    explicit operator bool() const noexcept { return !error; }
};

class Participants final : public dependencies::dependency::SourceEntity, public tableaccess::TableAccess<Store> {
public:
    // Wraps the table and registers it in the graph as "Participants"; both must outlive the wrapper.
    Participants(Store& store, Dependencies& graph);
    // Takes the entity out of the graph.
    ~Participants() override;
    Participants(const Participants&) = delete;
    Participants& operator=(const Participants&) = delete;

    // ---- writes that tell the graph and the listeners ----

    // Stores the record (the table's Add and its refusals), then fires ParticipantAdded. Returns the
    // new handle, with the first failing listener's error; handle 0 and the table's error when refused.
    Added AddModel(std::shared_ptr<eventmodel::Participant> record);
    // A new record with the event's defaults and the bib, changed by fill when given, then AddModel.
    Added Add(std::int64_t bib, const std::function<void(eventmodel::Participant&)>& fill);
    // Deletes the participants (the table checks every handle first), then fires ParticipantDeleted
    // with the list. An empty list fails with "no pids given" (-400) and does nothing.
    Result<void> Delete(const PartIDList& pids);
    // Deletes every participant, then fires ParticipantDeleted with an empty list (meaning all).
    Result<void> DeleteAll();
    // The table's UpdateParticipant; when it changed something, marks the participant's data changed
    // and then fires ParticipantUpdated. Returns the table's result, its error replaced by the
    // listener's when the table succeeded.
    memdb::participants::UpdateResult UpdateParticipant(PartID pid, const std::map<SubField, Variant>& changes,
                                                        bool noHistory, bool force, const QELJob& job);

    // ---- passed through to the table ----

    Result<std::shared_ptr<const eventmodel::Participant>> Get(PartID pid) { return store_.Get(pid); }
    Result<eventmodel::Participant> NewParticipantModel() { return store_.NewParticipantModel(); }
    Result<Store::Row> ParticipantByPID(PartID pid) { return store_.ParticipantByPID(pid); }
    Result<std::vector<Store::Row>> ParticipantsByPIDs(const PartIDList& pids) {
        return store_.ParticipantsByPIDs(pids);
    }
    template <class F>
    Result<void> VisitByPIDs(const PartIDList& pids, F&& fn) {
        return store_.VisitByPIDs(pids, std::forward<F>(fn));
    }
    Result<void> ContestsByPIDs(const PartIDList& pids, std::vector<std::int64_t>& contests) {
        return store_.ContestsByPIDs(pids, contests);
    }
    Result<std::int64_t> BibByPID(PartID pid) { return store_.BibByPID(pid); }
    Result<std::int64_t> IDByPID(PartID pid) { return store_.IDByPID(pid); }
    std::pair<PartID, bool> PIDByBib(std::int64_t bib) const { return store_.PIDByBib(bib); }
    std::pair<PartID, bool> PIDByID(std::int64_t id) const { return store_.PIDByID(id); }
    std::int64_t Count() const { return store_.Count(); }
    Result<std::int64_t> MaxRegNo() { return store_.MaxRegNo(); }
    Result<std::int64_t> ChangeBib(PartID pid, const Variant& bib, bool noHistory, const QELJob& job) {
        return store_.ChangeBib(pid, bib, noHistory, job);
    }
    Result<std::shared_ptr<memdb::participants::Participant>> GetDummyRecord(PartID copyOfPID, std::string_view key) {
        return store_.GetDummyRecord(copyOfPID, key);
    }
    PartIDList GetDummyPIDs(PartID bound) const { return store_.GetDummyPIDs(bound); }
    std::int64_t CountDummies(std::int64_t contest, std::string_view key) const {
        return store_.CountDummies(contest, key);
    }
    void RemoveDummies(std::string_view key) { store_.RemoveDummies(key); }
    Result<std::int64_t> ReserveID() { return store_.ReserveID(); }
    Result<void> ResetIDs() { return store_.ResetIDs(); }

    // ---- as a graph entity: a source that reads nothing ----

    // Returns the ID the participants are registered under.
    std::int64_t EntityID() const noexcept { return entityID_; }

private:
    Dependencies& dependencies_;
    std::int64_t entityID_;
};

}  // namespace qelserver::events::engine::participants
