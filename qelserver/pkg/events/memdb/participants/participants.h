// participants: the participants of an open event in memory. The records sit in a locked Array
// keyed by the participant's handle (PartID); they are loaded on first use and let go after 1500 s
// without use. The bib and ID indexes of the event's PartIDs and the contest of every handle are
// loaded when the store is built and kept up to date by every change, so bib, ID and contest look-ups
// and the count never load the records.
//
// Every change writes the event file first and memory second: adding, deleting, changing the bib
// and changing fields, with rows of the change history and, for names and addresses, the learning
// of the reference data (learning.h). The store relies on the event server running one write job at
// a time per event; readers run in parallel and keep a consistent record they got.
//
//   auto store = Participants::NewParticipants(partIDs, db, aug, settings, history);
//   auto rec = (*store)->NewParticipantModel();                  // the event's defaults
//   rec->Bib = 101, rec->Lastname = "Meyer";
//   auto pid = (*store)->Add(std::make_shared<eventmodel::Participant>(*rec));
//   auto up = (*store)->UpdateParticipant(*pid, {{participant::kCity, RString("Bern")}}, false, false, job);
//   auto [found, ok] = (*store)->PIDByBib(101);
//
// Lock order: the container, then BibIndex, then IDIndex, then the PartIDs' own lock; the contest
// column's lock after the container's.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "eventmodel/participant.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/job/job.h"
#include "qelserver/pkg/database/connection.h"
#include "qelserver/pkg/events/memdb/gen/env.h"
#include "qelserver/pkg/events/memdb/gen/locked/array.h"
#include "qelserver/pkg/events/memdb/gen/locked/clock.h"
#include "qelserver/pkg/events/memdb/gen/partids.h"
#include "qelserver/pkg/events/memdb/participants/dummies.h"
#include "qelserver/pkg/events/memdb/participants/learning.h"
#include "qelserver/pkg/events/memdb/participants/participant.h"

namespace qelserver::events::memdb::history {
class History;
}
namespace qelserver::events::memdb::customfields {
class CustomFields;
}

namespace qelserver::events::memdb::participants {

namespace locked = gen::locked;
using gen::PartIDList;
using lib::log::errors::Error;
using lib::log::errors::Result;
using lib::qelbase::job::QELJob;
using locked::Ref;

// How long unused records stay loaded, and the handle from which sparse handles are kept in a map.
inline constexpr std::chrono::seconds kParticipantsCacheTTL{1500};
inline constexpr PartID kParticipantsMinKeyForMap = 100000;

// What UpdateParticipant did: changed tells whether anything of the participant changed, also when
// a later step failed (error set then).
struct UpdateResult {
    bool changed = false;
    Error error{};
    explicit operator bool() const noexcept { return !error; }
};

// What the participants store uses beyond the event's tables; null takes the program's.
struct ParticipantsOptions {
    const locked::Clock* clock = nullptr;                // the container's clock
    Processor<NameEntry>* names = nullptr;               // name learning
    Processor<AddressEntry>* addresses = nullptr;        // address learning
    customfields::CustomFields* customFields = nullptr;  // the temporary records' values; null: none
};

class Participants {
public:
    using Options = ParticipantsOptions;
    using Row = Ref<Participant>;
    using Container = locked::Array<Row, PartID>;
    using Reader = locked::ArrayReader<Row, PartID>;
    using Writer = locked::ArrayWriter<Row, PartID>;

    // Builds the store and loads the bib and ID indexes from the file (ID and bib of every row), each
    // row getting a new handle; a stored negative bib is left out of the bib index and logged. The
    // records are not loaded. Fails with the file's error. Everything given must outlive the store.
    static Result<std::unique_ptr<Participants>> NewParticipants(gen::PartIDs& partIDs, database::Connection& db,
                                                                 gen::LogAugmentor& aug, settings::Settings& settings,
                                                                 history::History& history, Options options = {});

    Participants(const Participants&) = delete;
    Participants& operator=(const Participants&) = delete;

    // ---- reads ----

    // Returns the stored record; "pid not found" (-400) for a handle without one.
    Result<std::shared_ptr<const eventmodel::Participant>> Get(PartID pid);
    // Returns the stored wrapper; "pid <pid> not found" (no code) for a handle without one.
    Result<Row> ParticipantByPID(PartID pid);
    // Returns one wrapper per handle in the same order, null where a handle has none; the error only
    // comes from loading.
    Result<std::vector<Row>> ParticipantsByPIDs(const PartIDList& pids);
    // Runs fn(i, row) for every handle pids[i] that has a record, without copying the wrappers:
    // stored ones under the container's shared lock, temporary ones after it. fn must not call the
    // store. Returns the load error without running fn.
    template <class F>
    Result<void> VisitByPIDs(const PartIDList& pids, F&& fn);
    // Sets contests[i] to the contest of pids[i]'s participant, 0 where the handle has none: from a
    // column kept beside the records, filled when the store is built, so the records need not be
    // loaded. Only when a stored contest could not be read then does it load them, and returns the
    // load error.
    Result<void> ContestsByPIDs(const PartIDList& pids, std::vector<std::int64_t>& contests);
    // Return the handle of a bib / a participant ID and whether there is one, from the index alone.
    std::pair<PartID, bool> PIDByBib(std::int64_t bib) const;
    std::pair<PartID, bool> PIDByID(std::int64_t id) const;
    // Return the bib / participant ID of the handle, with ParticipantByPID's error.
    Result<std::int64_t> BibByPID(PartID pid);
    Result<std::int64_t> IDByPID(PartID pid);
    // Returns the number of stored participants with a bib in the index, without loading the records.
    std::int64_t Count() const;
    // Returns the largest RegNo read as a whole decimal number (saturated at the 64-bit limits; any
    // other text counts 0), at least 0.
    Result<std::int64_t> MaxRegNo();

    // ---- changes ----

    // Returns a new record with the event's defaults (nothing stored): Created and Modified now in
    // the event's zone to the millisecond, no date of birth, Nation and Country from "EventCountry"
    // unless "PartProposeCountryNation" is off, and the entry-fee and certificate bits of Booleans
    // from "PartEntryFeeDefault" and "PartCertificateDefault". Returns the settings' read error.
    Result<eventmodel::Participant> NewParticipantModel();

    // Stores a new participant: the file assigns the ID when the record's is 0, and the participant
    // becomes a group of its own (GroupID = ID). The store takes the record over. Returns its new
    // handle; refuses (-400) a missing record ("item must be set"), a bib outside 1 to 999999999, a
    // bib in use and an ID another participant has.
    Result<PartID> Add(std::shared_ptr<eventmodel::Participant> record);
    // Deletes the participants of the handles from the file (with their custom-field values, history,
    // times, raw data and overwrite values) and from memory. Nothing for an empty list; "pid not
    // found" (-400) and nothing deleted when any handle has no stored participant.
    Result<void> Delete(const PartIDList& pids);
    // Deletes every stored participant; handles given out stay used. Temporary records stay.
    Result<void> DeleteAll();
    // Sets the participant's bib (the value's integer form) and writes a history row unless
    // noHistory. Returns the bib; refuses (-400) bibs outside 1 to 999999999 and "Bib existing".
    Result<std::int64_t> ChangeBib(PartID pid, const Variant& bib, bool noHistory, const QELJob& job);
    // Changes several fields at once (ChangeField rules), stamps Modified when anything changed or
    // otherChanges is set, writes the file, then memory, then the history rows (unless noHistory),
    // and queues name and address learning. Nothing is written when nothing changed.
    UpdateResult UpdateParticipant(PartID pid, const std::map<SubField, Variant>& changes, bool noHistory,
                                   bool otherChanges, const QELJob& job);

    // Returns a participant ID that no row holds yet.
    Result<std::int64_t> ReserveID();
    // Lets the file's counter of participant IDs start again after the highest ID present.
    Result<void> ResetIDs();

    // ---- temporary records (dummies.h; handles below 0) ----

    // Returns a new temporary record: a copy of the stored participant copyOfPID (its ID and bib and
    // its stored custom-field values included), or for 0 a new record with the event's defaults and
    // the custom-field defaults. A non-empty key first removes stale records and takes over the slot
    // of the record asked for under the same key. "invalid copyOfPID" for a negative copyOfPID, the
    // participant's lookup error for an unknown one (nothing made); the custom-field table's error
    // with the record kept in its slot.
    Result<std::shared_ptr<Participant>> GetDummyRecord(PartID copyOfPID, std::string_view key);
    // Removes the records made under key, keyed ones older than 600 s when key is empty, and keyless
    // ones older than 10 s whatever the key; with the last one the handles start again at -1.
    void RemoveDummies(std::string_view key);
    // Returns the number of keyed records (of the contest when it is 1 or more) in the slots before
    // the first record whose key begins with key (a non-empty one).
    std::int64_t CountDummies(std::int64_t contest, std::string_view key) const;
    // Returns the handles of the keyed records in slot order; a bound below 0 stops after its slot.
    PartIDList GetDummyPIDs(PartID bound) const;

    // ---- the container's own operations ----
    // (rows changed through Write keep their contest: the contest column follows the store's own changes only)
    template <class F>
    auto Read(F&& fn) {
        return items_.Read(std::forward<F>(fn));
    }
    template <class F>
    auto Write(F&& fn) {
        return items_.Write(std::forward<F>(fn));
    }
    void ReduceMem() { items_.ReduceMem(); }
    bool IsLoaded() const noexcept { return items_.IsLoaded(); }

private:
    Participants(gen::PartIDs& partIDs, database::Connection& db, gen::LogAugmentor& aug, settings::Settings& settings,
                 history::History& history, const Options& options);

    Result<void> loadIndexes();
    Result<std::vector<std::pair<PartID, Row>>> load();
    // Store and drop a row together with its contest column entry; under the container's write lock.
    void putRow(Writer& wr, PartID pid, Row row);
    void dropRow(Writer& wr, PartID pid);
    // The wrapper of a handle under the container's lock: stored participants from 1 up.
    const Row* lookup(const Reader& rd, PartID pid) const;
    Row wrap(std::shared_ptr<eventmodel::Participant> record, PartID pid);
    // The temporary record of a handle below 0, or null; takes the slots' lock alone.
    Row dummyByPID(PartID pid) const;
    // Takes the slot's record out and forgets its custom-field values; under the slots' write lock.
    void removeDummy(std::size_t slot);
    eventmodel::DateTime nowInEventZone();

    gen::PartIDs& partIDs_;
    database::Connection& db_;
    gen::LogAugmentor& aug_;
    settings::Settings& settings_;
    history::History& history_;
    Processor<NameEntry>& names_;
    Processor<AddressEntry>& addresses_;
    customfields::CustomFields* customFields_;
    Container items_;
    // The contest of each stored row by handle (0: none): filled with the indexes, written with the
    // rows under the container's write lock and rebuilt at every load, each time under contestMu_
    // (taken after the container's lock). Contest look-ups over many handles read it instead of the
    // records, and need no load while contestKnown_ (a stored contest that is no integer leaves it
    // false until a load reads every record).
    mutable std::shared_mutex contestMu_;
    std::vector<std::int64_t> contestOf_;
    bool contestKnown_ = false;
    Dummies dummies_;
};

template <class F>
Result<void> Participants::VisitByPIDs(const PartIDList& pids, F&& fn) {
    bool anyDummy = false;
    auto done = items_.Read([&](const Reader& rd) -> Result<void> {
        for (std::size_t i = 0; i < pids.size(); ++i) {
            if (const Row* r = lookup(rd, pids[i])) fn(i, std::as_const(*r));
            anyDummy = anyDummy || pids[i] < 0;
        }
        return {};
    });
    // Temporary records after the container's lock is released: the slots' lock is never taken inside it.
    if (done && anyDummy) {
        for (std::size_t i = 0; i < pids.size(); ++i) {
            if (pids[i] >= 0) continue;
            if (const Row d = dummyByPID(pids[i])) fn(i, std::as_const(d));
        }
    }
    return done;
}

}  // namespace qelserver::events::memdb::participants
