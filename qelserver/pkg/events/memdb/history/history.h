// history: the change history of an open event: one row per change of a participant value, with
// its time, user and application and the value before and after. Nothing is kept in memory: every
// call turns its arguments into history options and goes to the event file at once, so History
// holds no lock and may be called from any job.
//
// A row's Field is the number of the changed value: a participant field number (SubField), a
// custom-field ID, or the negated ID of a result for a time of that result. Rows of the password
// field are never written: the history holds no password and no digest of one.
//
//   History history(db);
//   history.Add(participantID, participant::kLastname, RString("Meier"), RString("Meyer"), user, app);
//   auto rows = history.Get({.User = {"anna"}}, 50, 0, "Timestamp DESC");
//   auto n = history.Count({.PID = {participantID}});
//   history.ClearBankInformation(0, contestID);  // the bank fields' rows of one contest
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/datetime/datetime.h"
#include "eventmodel/variant/variant.h"
#include "lib/log/errors/errors.h"
#include "qelserver/pkg/database/connection.h"
#include "qelserver/pkg/database/dbmodel/dbmodel.h"
#include "qelserver/pkg/events/memdb/participants/participant/participant.h"

namespace qelserver::events::memdb::history {

using lib::log::errors::Result;
namespace dbmodel = database::dbmodel;
namespace participant = participants::participant;

// Selects history rows: a row matches when it meets every criterion that is set. An empty list and
// a zero From or To set none, so Filter{} selects every row.
struct Filter {
    std::vector<std::int64_t> ID{};
    std::vector<std::int64_t> PID{};  // participant IDs of the event file, not handles
    std::vector<std::int64_t> Field{};
    std::vector<std::string> OldValue{};
    std::vector<std::string> NewValue{};
    std::vector<std::string> Application{};
    std::vector<std::string> User{};
    eventmodel::DateTime From{};  // Timestamp at or after
    eventmodel::DateTime To{};    // Timestamp at or before
};

// Returns the options of the filter's criteria, in the fixed order ID, PID, Field, OldValue,
// NewValue, Application, User, From, To; empty when it sets none.
std::vector<dbmodel::HistoryOption> HistoryOptionsFromFilter(const Filter& filter);

// Returns whether the order text is one the history accepts: one of the columns ID, PID, Timestamp,
// Field, OldValue, NewValue, User, Application (exact case), alone or with one blank and ASC or
// DESC (any case).
bool OrderByValid(std::string_view orderBy);

class History {
public:
    // The history of the event file; the connection must outlive it.
    explicit History(database::Connection& db) : db_(db) {}

    // Writes one row stamped with the current time: the values in their text form (the empty value
    // gives ""). Returns the file's error; a row of the password field has both values blank.
    Result<void> Add(std::int64_t participantID, std::int64_t field, const eventmodel::variant::Variant& oldValue,
                     const eventmodel::variant::Variant& newValue, std::string_view user, std::string_view application);

    // Returns the rows the filter selects: from offset (when above 0), at most limit (when above 0),
    // in the order of orderBy (when not empty; else as the file gives them). An order text that
    // OrderByValid refuses fails with "invalid order by" (-400) and reads nothing.
    Result<database::Refs<dbmodel::History>> Get(const Filter& filter, std::int64_t limit, std::int64_t offset,
                                                 std::string_view orderBy);

    // Returns every row of the participant, ordered by PID and Timestamp.
    Result<database::Refs<dbmodel::History>> GetByPID(std::int64_t participantID);

    // Returns the number of rows the filter selects (0 when none).
    Result<std::int64_t> Count(const Filter& filter);

    // Deletes the rows the filter selects; a filter that sets no criterion deletes every row.
    Result<void> Delete(const Filter& filter);

    // Deletes the rows of the bank fields (BANKNAME, ACCOUNTNO, BRANCHNO, IBAN, BIC, SEPAMANDATE,
    // ACCOUNTOWNER, one delete each in that order) of one participant (ID not 0), of the participants
    // of one contest (not 0), or of all. Returns the first failure; the deletes before it stay done.
    Result<void> ClearBankInformation(std::int64_t participantID, std::int64_t contestID);

private:
    database::Connection& db_;
};

}  // namespace qelserver::events::memdb::history
