// invoices: the invoice commands of one open event (the Invoices group). Entry fees become invoices
// incrementally: each invoice line is a source item of one participant and fee, a fee already
// invoiced is not charged again, and one that left the participant's fees is credited.
//
//   create.cpp   Preview (receivers, grouping by receiver, merging, charges and credits, numbers),
//                Create, Recreate and the date placeholders of number schemes.
//   stored.cpp   Reverse (credit notes), Delete, Sent and the reads Get, GetWithDetails, PayRefMap,
//                Details.
//
// Every change (Create, Recreate, Reverse, Delete, Sent) runs as one write job of the event's Sync
// with the settings flag set, so the change counters rise and mirrors receive it; the invoice table
// refuses a number a stored invoice holds, so no two changes can give out one number. Reads run under
// the event's read lock taken by the caller.
//
//   Invoices invoices(engine, sync);
//   auto shown = invoices.Preview("[Contest]=1", settings);   // Result<PreviewList>
//   WithDetails first = shown->Details(0);
//   Error err = invoices.Create("[Contest]=1", job, settings);
//   err = invoices.Reverse(std::vector<std::int64_t>{7}, settings, job);   // a credit note for 7
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/invoice/invoice.h"
#include "eventmodel/zone/zone.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/job/job.h"
#include "qelserver/pkg/events/command/jobsync/jobsync.h"
#include "qelserver/pkg/events/engine/engine.h"
#include "qelserver/pkg/events/memdb/invoices/invoices.h"

namespace qelserver::events::command::invoices {

using eventmodel::invoice::Filter;
using eventmodel::invoice::Settings;
using eventmodel::invoice::WithDetails;
using eventmodel::invoice::WithSum;
using lib::log::errors::Error;
using lib::log::errors::Result;
using lib::qelbase::job::QELJob;
using memdb::invoices::SharedDetails;

// The code of "event has no currency" (answered as -422).
inline constexpr std::int64_t kErrNoNoCurrency = 422;

// The invoices of a preview, held compactly: what every invoice shares once, the receivers' values
// as evaluated, and each invoice's number, lines and sums in blocks of the preview; the records are
// made when asked for. Cheap to copy; the copies share one another's data.
class PreviewList {
public:
    std::size_t size() const noexcept;
    bool empty() const noexcept { return size() == 0; }
    // Returns invoice i (ID 0) with its source items, lines and sums: the record Create stores.
    WithDetails Details(std::size_t i) const;
    // Returns Details of every invoice, in order.
    std::vector<WithDetails> AllDetails() const;

private:
    friend class Invoices;
    struct Data;
    std::shared_ptr<const Data> data_;
};

// Returns the receiver expressions that Preview and Recreate evaluate for every participant, in
// order: "ID", the ten party fields, the reference and the merge field.
std::vector<std::string> ReceiverExpressions(const Settings& settings);

class Invoices {
public:
    // The current instant; tests pass a fixed one.
    using Clock = std::function<eventmodel::zone::Time()>;

    // The group over the event's engine and write serialiser; both must outlive it. An empty clock is
    // the system's.
    Invoices(engine::Engine& engine, jobsync::Sync& sync, Clock now = {});
    Invoices(const Invoices&) = delete;
    Invoices& operator=(const Invoices&) = delete;

    // ---- building invoices ----

    // Returns the invoices that Create would store now (IDs 0), in the order their receivers come;
    // stores nothing. No receiver: an empty list, nothing checked. Errors: "event has no currency"
    // (422), numbering (-400), reading settings, source items or entry fees.
    Result<PreviewList> Preview(std::string_view filter, const Settings& settings);
    // Stores the invoices of Preview in one write job; the first failure ends it, those stored before
    // stay. "no number scheme given" (-400) before anything else.
    Error Create(std::string_view filter, const QELJob& job, const Settings& settings);
    // Rebuilds the stored invoices (an ID given twice counts once) from their participants' current
    // receiver values and the settings, keeping number, date, participant and lines; each gets a new
    // ID and is no longer sent. All are checked and rebuilt first, then stored in place of the old
    // ones at once: a failure changes nothing.
    Error Recreate(std::span<const std::int64_t> ids, const QELJob& job, const Settings& settings);
    // Returns the scheme with "[yyyy]" and "[mm]" (now in the event's zone), then "[YYYY]" and "[MM]"
    // (the setting "EventDate"; 1899 and 12 without one) replaced; the error of reading "EventDate".
    Result<std::string> ReplaceDatePlaceholders(std::string_view scheme);

    // ---- stored invoices ----

    // Issues one credit note per invoice, in the given order, numbered with the free numbers after
    // the scheme (never the scheme itself), dated today; its lines cancel the invoice's. Refuses an
    // empty scheme, an ID given twice and an unknown ID (-400) with nothing changed; a storage failure
    // keeps the notes stored before it.
    Error Reverse(std::span<const std::int64_t> ids, const Settings& settings, const QELJob& job);
    // Deletes the invoices with their lines (unknown IDs are no error); nothing for an empty list.
    Error Delete(std::span<const std::int64_t> ids, const QELJob& job);
    // Marks the invoices as sent now; an unknown ID (-400) changes nothing; nothing for an empty list.
    Error Sent(std::span<const std::int64_t> ids, const QELJob& job);

    // Return the invoices that pass the filter (null: all), by ID, with their sums / with their
    // details (shared with the store).
    Result<std::vector<WithSum>> Get(const Filter* filter);
    Result<std::vector<SharedDetails>> GetWithDetails(const Filter* filter);
    // Returns payment reference -> invoice number of the invoices that have a reference; of two with
    // one reference the higher ID wins.
    Result<std::map<std::string, std::string>> PayRefMap(const Filter* filter);
    // Returns the invoice with its details; with fields, Fields holds each field's value for the
    // invoice's participant with the invoice as context (empty when the participant is gone).
    // "invoice <id> not found" (-400).
    Result<WithDetails> Details(std::int64_t id, std::span<const std::string> fields);

private:
    // Returns "EventCurrency"; "event has no currency" (422) when empty.
    Result<std::string> currency();
    // Returns the date of "EventDate"; 1899-12-30 when unset.
    Result<eventmodel::date::Date> eventDate();
    // Returns the settings' performance date, or eventDate() when it is empty.
    Result<eventmodel::date::Date> performanceDate(const Settings& settings);
    // Returns today in the event's zone.
    eventmodel::date::Date today();

    engine::Engine& engine_;
    jobsync::Sync& sync_;
    Clock now_;
};

}  // namespace qelserver::events::command::invoices
