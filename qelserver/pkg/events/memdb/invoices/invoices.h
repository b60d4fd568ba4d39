// invoices: the invoices of an open event and their source items (one per participant and fee that an
// invoice charges or credits) in memory, with the invoice numbering and the credit notes.
//
// Two maps, each loaded on first use: the invoices, kept until the event closes, and the source items,
// which the idle sweep drops (ReduceMem). Numbers need not be unique (Add takes any); numbering picks
// numbers that no stored invoice has, by counting the trailing digits up at their width ("R-009",
// "R-010", ...), and AddNew refuses a number that is held.
// A change goes to the file first and to memory only when the file took it. Lists of many invoices
// read both from layouts by invoice ID (the invoices in order, the items packed together, the details
// of all), which the first list after a change rebuilds.
//
//   Invoices invoices(db, aug);
//   auto number = invoices.NextNumber("R-001", false);           // "R-001" unless taken
//   auto id = invoices.Add(inv, items);                          // the invoice and its items, or nothing
//   auto shown = invoices.Details(*id);                          // lines, tax totals, sums
//   invoices.Reverse({*id}, "CN-000", today);                    // credit note "CN-001"
//   auto ids = invoices.Replace({*id}, {rebuilt});               // rebuilt takes its place and items
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "eventmodel/invoice/invoice.h"
#include "qelserver/pkg/events/memdb/entitytable/entitytable.h"
#include "qelserver/pkg/events/memdb/gen/locked/map.h"
#include "qelserver/pkg/events/memdb/gen/locked/map_pair_view.h"
#include "qelserver/pkg/events/memdb/gen/locked/map_view.h"

namespace qelserver::events::memdb::invoices {

using entitytable::Ref;
using entitytable::Result;
using eventmodel::invoice::Filter;
using eventmodel::invoice::Invoice;
using eventmodel::invoice::SourceItem;
using eventmodel::invoice::WithDetails;
using eventmodel::invoice::WithSum;

// One invoice's details in a list, shared with the other results of the list (and, for lists of many,
// with the store's layout of all details); written as the details themselves.
struct SharedDetails {
    std::shared_ptr<const WithDetails> Details;

    const WithDetails& operator*() const { return *Details; }
    const WithDetails* operator->() const { return Details.get(); }
};
const eventmodel::record::Table& JSONTable(const SharedDetails*);

class Invoices {
public:
    // Both maps unloaded; no file access. Load errors of the file come back unchanged.
    Invoices(database::Connection& db, const gen::LogAugmentor& aug,
             const gen::locked::Clock& clock = gen::locked::CoarseClock());

    // Returns the invoices that pass the filter (nullptr: all), by ID, each with the sum of its items
    // (credited ones subtract) and the distinct participant IDs of its items.
    Result<std::vector<WithSum>> Get(const Filter* filter);

    // Returns the invoice; missing: "invoice <id> not found" with -400.
    Result<Ref<Invoice>> GetByID(std::int64_t id);

    // Returns the invoice with its items by ID, lines and sums (InvoiceWithDetails); GetByID's error.
    Result<WithDetails> Details(std::int64_t id);

    // Returns Details of every invoice that passes the filter (nullptr: all), by ID, shared: a list of many
    // hands out the details that the first such list after a change made. While a result lives, the
    // details and invoices stored when it was made stay in memory.
    Result<std::vector<SharedDetails>> GetWithDetails(const Filter* filter);

    // Returns the source items of a participant ID, in no defined order.
    Result<std::vector<Ref<SourceItem>>> GetSourceItemsByPID(std::int64_t pid);

    // Returns the source items of an invoice by ID; none for an invoice without items.
    Result<std::vector<Ref<SourceItem>>> GetSourceItemsByInvoice(std::int64_t invoiceID);

    // Stores a new invoice with its items in one transaction of the file: all of it, or nothing when a
    // write fails. Refuses an invoice without PID ("no PID given"), date ("no invoice date given"),
    // number ("no invoice number given") or items ("no invoice items given"). Returns the new ID.
    Result<std::int64_t> Add(Invoice inv, std::vector<SourceItem> items);
    // Add for an invoice whose number must be its own: refuses a number that a stored invoice holds
    // ("invoice number <n> already given", -400), checked under the lock the store takes.
    Result<std::int64_t> AddNew(Invoice inv, std::vector<SourceItem> items);

    // Stores rebuilt[i] as a new invoice (new ID, its number as given) in place of the stored invoice
    // ids[i]: that invoice's items move to the new one, keeping their IDs, then the stored invoice goes.
    // All of it in one level of the file's transaction and memory only after the file took it, so a
    // failure changes nothing. Refuses a missing ID ("invoice <id> not found") and an ID given twice
    // ("invoice <id> given twice"), both -400. Returns the new IDs in order.
    Result<std::vector<std::int64_t>> Replace(std::span<const std::int64_t> ids, std::vector<Invoice> rebuilt);

    // Returns the next free number: with `following` clear the number itself when no invoice has it,
    // else (and always with `following` set) the first free one after it. Errors (-400): "invalid
    // invoice number format" for a number without trailing digits, "invalid numeric part" when they do
    // not fit 64 bits.
    Result<std::string> NextNumber(std::string_view number, bool following);

    // ---- many at once (batch.cpp), each under one lock of its map ----

    // Returns GetSourceItemsByPID of each participant ID, by position.
    Result<std::vector<std::vector<Ref<SourceItem>>>> GetSourceItemsByPIDs(std::span<const std::int64_t> pids);
    // Returns `count` numbers: NextNumber(number, following), then each time the first free one after
    // the one before; NextNumber's errors.
    Result<std::vector<std::string>> NextNumbers(std::string_view number, bool following, std::size_t count);

    // Stores a credit note per invoice: a copy dated `date`, not sent, numbered with the free numbers
    // after `number` in turn, with a copy of each item whose Credit flag is inverted. Writes nothing
    // when an ID is missing ("invoice <id> not found", -400); the first failure ends it, the notes
    // written before stay.
    Result<void> Reverse(std::span<const std::int64_t> ids, std::string_view number, eventmodel::date::Date date);

    // Deletes the invoices and their items (IDs without an invoice are no error); the file first.
    Result<void> Delete(std::span<const std::int64_t> ids);

    // Deletes every invoice and item.
    Result<void> DeleteAll();

    // Marks the invoices as sent now: each is written, then its changed copy stored. Writes nothing when
    // an ID is missing (-400); the first failure ends it, the invoices marked before stay marked.
    Result<void> Sent(std::span<const std::int64_t> ids);

    // Drops the source items when idle for 600 s; the invoices stay.
    void ReduceMem();

private:
    using InvoiceMap = gen::locked::Map<Invoice, std::int64_t>;
    using ItemMap = gen::locked::Map<SourceItem, std::int64_t>;
    using ByNumber = gen::locked::MapIndexKey<Invoice, std::string, std::int64_t>;
    using ByID = gen::locked::MapIndexKey<SourceItem, std::int64_t, std::int64_t>;

    // The stored invoices by ID ascending. Lists share it as the owner of the invoices they hand out,
    // so that handing out a whole list touches one shared count instead of one per invoice.
    using InvoiceRows = std::vector<std::pair<std::int64_t, Ref<Invoice>>>;
    // Copies of the stored items packed by invoice ID, each invoice's run by item ID: a list reads the
    // items of consecutive invoices from one block instead of from rows scattered over the heap.
    struct ItemRuns {
        struct Run {
            std::int64_t invoiceID;
            std::size_t begin, end;
        };
        std::vector<SourceItem> items;
        std::vector<Run> runs;  // by invoice ID
    };
    using RowsByID = gen::locked::MapView<Invoice, std::int64_t, InvoiceRows>;
    using PackedItems = gen::locked::MapView<SourceItem, std::int64_t, ItemRuns>;
    // The details of every stored invoice, in the order of InvoiceRows.
    using AllDetails = std::vector<WithDetails>;
    using DetailsByID = gen::locked::MapPairView<Invoice, std::int64_t, SourceItem, std::int64_t, AllDetails>;
    using Selected = std::vector<const InvoiceRows::value_type*>;
    static InvoiceRows rowsByID(const gen::locked::MapReader<Invoice, std::int64_t>& rd);
    static ItemRuns packItems(const gen::locked::MapReader<SourceItem, std::int64_t>& rd);
    AllDetails allDetails(const gen::locked::MapReader<Invoice, std::int64_t>& invR,
                          const gen::locked::MapReader<SourceItem, std::int64_t>& itemR) const;

    // Runs fn(rows, the selected rows by ID, invoice reader, item reader) -> Result<R> under the read
    // locks of both maps, with the invoices that pass the filter (nullptr: all) selected.
    template <class R, class Fn>
    Result<R> readSelected(const Filter* filter, Fn&& fn);
    // Returns fn(rows, invoice, its items by ID) -> Out for each selected row, in order; rows owns the
    // invoices.
    template <class Out, class Fn>
    std::vector<Out> eachOf(const std::shared_ptr<const InvoiceRows>& rows, const Selected& selected,
                            const gen::locked::MapReader<SourceItem, std::int64_t>& rd, Fn&& fn) const;
    Result<std::int64_t> add(Invoice inv, std::vector<SourceItem> items, bool ownNumber);
    Result<std::string> nextNumber(const gen::locked::MapReader<Invoice, std::int64_t>& rd, std::string_view number,
                                   bool following) const;
    std::vector<Ref<SourceItem>> itemsOf(const gen::locked::MapReader<SourceItem, std::int64_t>& rd,
                                         std::int64_t invoiceID) const;

    database::Connection& db_;
    const gen::LogAugmentor& aug_;
    InvoiceMap invoices_;
    ItemMap items_;
    std::shared_ptr<ByNumber> keyNumber_;
    std::shared_ptr<ByID> keyItemPID_;
    std::shared_ptr<ByID> keyItemInvID_;
    std::shared_ptr<RowsByID> rowsByID_;
    std::shared_ptr<PackedItems> packedItems_;
    std::shared_ptr<DetailsByID> details_;
};

}  // namespace qelserver::events::memdb::invoices
