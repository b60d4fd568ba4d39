#include "qelserver/pkg/events/memdb/invoices/invoices.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "eventmodel/record/fields.h"

namespace qelserver::events::memdb::invoices {

namespace errors = lib::log::errors;
namespace locked = gen::locked;
namespace inv = eventmodel::invoice;

namespace {

using InvoiceReader = locked::MapReader<Invoice, std::int64_t>;
using InvoiceWriter = locked::MapWriter<Invoice, std::int64_t>;
using ItemReader = locked::MapReader<SourceItem, std::int64_t>;
using ItemWriter = locked::MapWriter<SourceItem, std::int64_t>;

constexpr std::chrono::seconds kCacheTTL{600};
// No log lines, and the file's load errors unchanged.
constexpr entitytable::Words kWords{.entity = "invoice", .startLine = "", .loadedLine = "", .loadFailure = ""};

template <class T>
void sortByID(std::vector<Ref<T>>& rows) {
    std::sort(rows.begin(), rows.end(), [](const Ref<T>& a, const Ref<T>& b) { return a->ID < b->ID; });
}

std::vector<SourceItem> copies(const std::vector<Ref<SourceItem>>& refs) {
    std::vector<SourceItem> out;
    out.reserve(refs.size());
    for (const auto& r : refs) out.push_back(*r);
    return out;
}

// A result made straight in its vector slot: emplace_back(MadeBy{f}) initializes the element from f()
// through the conversion, which gcc elides, instead of moving a finished record (with its small maps
// held inline, a copy of them) into place.
template <class F>
struct MadeBy {
    F make;
    operator std::invoke_result_t<F&>() { return make(); }
};
template <class F>
MadeBy(F) -> MadeBy<F>;

// A quarter of the invoices or more: their items from the packed copies (or their details from the
// layout of all), walked along with the invoices; fewer, each one's by the invoice key.
bool manyInvoices(std::size_t selected, std::size_t stored) { return selected * 4 >= stored; }

// The details of an invoice that owner keeps (shared, not copied), with copies of its items.
constexpr auto kInvoiceDetailsOf = [](const auto& owner, const Invoice& i, std::span<const SourceItem> items) {
    return inv::InvoiceWithDetails(Ref<Invoice>(owner, &i), std::vector<SourceItem>(items.begin(), items.end()));
};

entitytable::Error notFound(std::int64_t id) {
    return entitytable::NotFound(kWords.entity, id, entitytable::kErrNoRefused);
}

// The stored invoices of the IDs, in their order; the first missing one fails.
Result<std::vector<Ref<Invoice>>> lookUpAll(const InvoiceReader& rd, std::span<const std::int64_t> ids) {
    std::vector<Ref<Invoice>> out;
    out.reserve(ids.size());
    for (std::int64_t id : ids) {
        const Ref<Invoice>& found = rd.GetByPK(id);
        if (!found) return std::unexpected(notFound(id));
        out.push_back(found);
    }
    return out;
}

}  // namespace

Invoices::Invoices(database::Connection& db, const gen::LogAugmentor& aug, const locked::Clock& clock)
    : db_(db),
      aug_(aug),
      invoices_(
          [this] { return entitytable::LoadLogged<Invoice>(aug_, kWords, [this] { return db_.InvoicesLoad(); }); },
          [](const Invoice& i) { return i.ID; }, kCacheTTL, clock),
      items_(
          [this] {
              return entitytable::LoadLogged<SourceItem>(aug_, kWords, [this] { return db_.InvoiceSourceItemsLoad(); });
          },
          [](const SourceItem& s) { return s.ID; }, kCacheTTL, clock),
      keyNumber_(
          std::make_shared<ByNumber>([](const Invoice& i) { return i.ID; }, [](const Invoice& i) { return i.Number; })),
      keyItemPID_(
          std::make_shared<ByID>([](const SourceItem& s) { return s.ID; }, [](const SourceItem& s) { return s.PID; })),
      keyItemInvID_(std::make_shared<ByID>([](const SourceItem& s) { return s.ID; },
                                           [](const SourceItem& s) { return s.InvoiceID; })),
      rowsByID_(std::make_shared<RowsByID>(&Invoices::rowsByID)),
      packedItems_(std::make_shared<PackedItems>(&Invoices::packItems)),
      details_(std::make_shared<DetailsByID>(
          [this](const InvoiceReader& invR, const ItemReader& itemR) { return allDetails(invR, itemR); })) {
    invoices_.AddKey(keyNumber_);
    invoices_.AddKey(rowsByID_);
    invoices_.AddKey(details_);
    items_.AddKey(keyItemPID_);
    items_.AddKey(keyItemInvID_);
    items_.AddKey(packedItems_);
    items_.AddKey(details_);
}

std::vector<Ref<SourceItem>> Invoices::itemsOf(const ItemReader& rd, std::int64_t invoiceID) const {
    auto rows = keyItemInvID_->GetItems(rd, invoiceID);
    sortByID(rows);
    return rows;
}

Invoices::InvoiceRows Invoices::rowsByID(const InvoiceReader& rd) {
    InvoiceRows rows;
    rows.reserve(rd.Length());
    rd.IterateWithPK([&](std::int64_t id, const Ref<Invoice>& i) { rows.emplace_back(id, i); });
    std::sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    return rows;
}

Invoices::ItemRuns Invoices::packItems(const ItemReader& rd) {
    // The rows are scattered over the heap: their addresses are gathered first, so that each row can be
    // fetched some rows ahead of its reading.
    constexpr std::size_t kAhead = 8;
    std::vector<const SourceItem*> rows;
    rows.reserve(rd.Length());
    rd.Iterate([&](const Ref<SourceItem>& s) { rows.push_back(s.get()); });
    struct Place {
        std::int64_t invoiceID, id;
        const SourceItem* row;
    };
    std::vector<Place> order;
    order.reserve(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (r + kAhead < rows.size()) __builtin_prefetch(rows[r + kAhead]);
        order.push_back({rows[r]->InvoiceID, rows[r]->ID, rows[r]});
    }
    std::sort(order.begin(), order.end(), [](const Place& x, const Place& y) {
        return x.invoiceID != y.invoiceID ? x.invoiceID < y.invoiceID : x.id < y.id;
    });
    ItemRuns packed;
    packed.items.reserve(order.size());
    for (std::size_t r = 0; r < order.size(); ++r) {
        if (r + kAhead < order.size()) __builtin_prefetch(order[r + kAhead].row);
        if (packed.runs.empty() || packed.runs.back().invoiceID != order[r].invoiceID) {
            packed.runs.push_back({order[r].invoiceID, r, r});
        }
        packed.items.push_back(*order[r].row);
        packed.runs.back().end = r + 1;
    }
    return packed;
}

template <class R, class Fn>
Result<R> Invoices::readSelected(const Filter* filter, Fn&& fn) {
    // Both maps are read at once (invoices first), so the stored records serve without taking shares
    // of them while they are selected.
    return invoices_.Read([&](const InvoiceReader& invR) -> Result<R> {
        const std::shared_ptr<const InvoiceRows>& rows = rowsByID_->Get(invR);
        Selected selected;
        selected.reserve(rows->size());
        for (const auto& row : *rows) {
            if (!filter || filter->Matches(*row.second)) selected.push_back(&row);
        }
        return items_.Read([&](const ItemReader& itemR) -> Result<R> { return fn(rows, selected, invR, itemR); });
    });
}

template <class Out, class Fn>
std::vector<Out> Invoices::eachOf(const std::shared_ptr<const InvoiceRows>& rows, const Selected& selected,
                                  const ItemReader& rd, Fn&& fn) const {
    std::vector<Out> out;
    out.reserve(selected.size());
    if (manyInvoices(selected.size(), rows->size())) {
        // Both by invoice ID.
        const ItemRuns& packed = *packedItems_->Get(rd);
        const SourceItem* items = packed.items.data();
        auto run = packed.runs.begin();
        for (const auto* row : selected) {
            while (run != packed.runs.end() && run->invoiceID < row->first) ++run;
            const bool has = run != packed.runs.end() && run->invoiceID == row->first;
            const auto its = has ? std::span(items + run->begin, items + run->end) : std::span<const SourceItem>();
            out.emplace_back(MadeBy{[&] { return fn(rows, *row->second, its); }});
        }
    } else {
        for (const auto* row : selected) {
            const std::vector<SourceItem> items = copies(itemsOf(rd, row->first));
            out.emplace_back(MadeBy{[&] { return fn(rows, *row->second, std::span(items)); }});
        }
    }
    return out;
}

Result<std::vector<WithSum>> Invoices::Get(const Filter* filter) {
    return readSelected<std::vector<WithSum>>(
        filter, [&](const auto& rows, const Selected& selected, const InvoiceReader&, const ItemReader& itemR) {
            return eachOf<WithSum>(rows, selected, itemR,
                                   [](const auto&, const Invoice& i, std::span<const SourceItem> items) {
                                       WithSum w{.Invoice = i, .PIDs = std::vector<std::int64_t>{}};
                                       for (const SourceItem& s : items) {
                                           w.Sum += s.Credit ? -s.Amount : s.Amount;
                                           if (std::find(w.PIDs->begin(), w.PIDs->end(), s.PID) == w.PIDs->end())
                                               w.PIDs->push_back(s.PID);
                                       }
                                       return w;
                                   });
        });
}

Invoices::AllDetails Invoices::allDetails(const InvoiceReader& invR, const ItemReader& itemR) const {
    const std::shared_ptr<const InvoiceRows>& rows = rowsByID_->Get(invR);
    Selected all;
    all.reserve(rows->size());
    for (const auto& row : *rows) all.push_back(&row);
    return eachOf<WithDetails>(rows, all, itemR, kInvoiceDetailsOf);
}

Result<std::vector<SharedDetails>> Invoices::GetWithDetails(const Filter* filter) {
    return readSelected<std::vector<SharedDetails>>(
        filter, [&](const std::shared_ptr<const InvoiceRows>& rows, const Selected& selected, const InvoiceReader& invR,
                    const ItemReader& itemR) {
            std::vector<SharedDetails> out;
            out.reserve(selected.size());
            if (manyInvoices(selected.size(), rows->size())) {
                // Shares of the layout of all, which holds the details in the order of the rows.
                const std::shared_ptr<const AllDetails>& all = details_->Get(invR, itemR);
                if (all->size() != rows->size())
                    throw std::logic_error("invoice details out of step with the invoices");
                for (const auto* row : selected) {
                    out.push_back({std::shared_ptr<const WithDetails>(all, &(*all)[std::size_t(row - rows->data())])});
                }
            } else {
                auto made =
                    std::make_shared<const AllDetails>(eachOf<WithDetails>(rows, selected, itemR, kInvoiceDetailsOf));
                for (const WithDetails& d : *made) out.push_back({std::shared_ptr<const WithDetails>(made, &d)});
            }
            return out;
        });
}

const eventmodel::record::Table& JSONTable(const SharedDetails*) {
    static constexpr eventmodel::record::Field kFields[] = {
        eventmodel::record::EmbedOptional<&SharedDetails::Details>()};
    static constexpr eventmodel::record::Table kTable{"WithDetails", kFields};
    return kTable;
}

Result<Ref<Invoice>> Invoices::GetByID(std::int64_t id) {
    return invoices_.Read([&](const InvoiceReader& rd) -> Result<Ref<Invoice>> {
        const Ref<Invoice>& found = rd.GetByPK(id);
        if (!found) return std::unexpected(notFound(id));
        return found;
    });
}

Result<WithDetails> Invoices::Details(std::int64_t id) {
    auto invoice = GetByID(id);
    if (!invoice) return std::unexpected(std::move(invoice).error());
    auto items = GetSourceItemsByInvoice(id);
    if (!items) return std::unexpected(std::move(items).error());
    return inv::InvoiceWithDetails(*invoice, copies(*items));
}

Result<std::vector<Ref<SourceItem>>> Invoices::GetSourceItemsByPID(std::int64_t pid) {
    return items_.Read(
        [&](const ItemReader& rd) -> Result<std::vector<Ref<SourceItem>>> { return keyItemPID_->GetItems(rd, pid); });
}

Result<std::vector<Ref<SourceItem>>> Invoices::GetSourceItemsByInvoice(std::int64_t invoiceID) {
    return items_.Read(
        [&](const ItemReader& rd) -> Result<std::vector<Ref<SourceItem>>> { return itemsOf(rd, invoiceID); });
}

Result<std::int64_t> Invoices::Add(Invoice invoice, std::vector<SourceItem> items) {
    return add(std::move(invoice), std::move(items), false);
}

Result<std::int64_t> Invoices::AddNew(Invoice invoice, std::vector<SourceItem> items) {
    return add(std::move(invoice), std::move(items), true);
}

Result<std::int64_t> Invoices::add(Invoice invoice, std::vector<SourceItem> items, bool ownNumber) {
    if (invoice.PID == 0) return std::unexpected(errors::New("no PID given"));
    if (invoice.Date.IsZero()) return std::unexpected(errors::New("no invoice date given"));
    if (invoice.Number.empty()) return std::unexpected(errors::New("no invoice number given"));
    if (items.empty()) return std::unexpected(errors::New("no invoice items given"));

    // Both maps are held (invoices first) while the file changes, so that no reader loads rows that the
    // transaction may still undo.
    return invoices_.Write([&](InvoiceWriter& invW) -> Result<std::int64_t> {
        if (ownNumber && !keyNumber_->getPKs(invW, invoice.Number).empty()) {
            return std::unexpected(entitytable::Refused("invoice number " + invoice.Number + " already given"));
        }
        return items_.Write([&](ItemWriter& itemW) -> Result<std::int64_t> {
            auto written = entitytable::InTransaction(db_, [&]() -> Result<void> {
                auto id = db_.InvoicesCreateOrUpdate(invoice);
                if (!id) return std::unexpected(std::move(id).error());
                invoice.ID = *id;
                for (SourceItem& s : items) {
                    s.InvoiceID = invoice.ID;
                    auto itemID = db_.InvoiceSourceItemsCreateOrUpdate(s);
                    if (!itemID) return std::unexpected(std::move(itemID).error());
                    s.ID = *itemID;
                }
                return {};
            });
            if (!written) return std::unexpected(std::move(written).error());
            const std::int64_t id = invoice.ID;
            invW.AddOrUpdate(std::make_shared<const Invoice>(std::move(invoice)));
            for (SourceItem& s : items) itemW.AddOrUpdate(std::make_shared<const SourceItem>(std::move(s)));
            return id;
        });
    });
}

Result<std::vector<std::int64_t>> Invoices::Replace(std::span<const std::int64_t> ids, std::vector<Invoice> rebuilt) {
    if (ids.size() != rebuilt.size()) throw std::invalid_argument("Invoices::Replace: one rebuilt invoice per ID");
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (std::find(ids.begin(), ids.begin() + std::ptrdiff_t(i), ids[i]) != ids.begin() + std::ptrdiff_t(i)) {
            return std::unexpected(entitytable::Refused("invoice " + std::to_string(ids[i]) + " given twice"));
        }
    }
    return invoices_.Write([&](InvoiceWriter& invW) -> Result<std::vector<std::int64_t>> {
        return items_.Write([&](ItemWriter& itemW) -> Result<std::vector<std::int64_t>> {
            if (auto stored = lookUpAll(invW, ids); !stored) return std::unexpected(std::move(stored).error());
            std::vector<std::vector<SourceItem>> moved;
            moved.reserve(ids.size());
            for (std::int64_t id : ids) moved.push_back(copies(itemsOf(itemW, id)));
            // The new rows come first and take the items over, so that deleting the old rows takes no item
            // along; the level is undone as a whole when any write fails.
            auto written = entitytable::InTransaction(db_, [&]() -> Result<void> {
                for (std::size_t i = 0; i < ids.size(); ++i) {
                    rebuilt[i].ID = 0;
                    auto id = db_.InvoicesCreateOrUpdate(rebuilt[i]);
                    if (!id) return std::unexpected(std::move(id).error());
                    rebuilt[i].ID = *id;
                    for (SourceItem& s : moved[i]) {
                        s.InvoiceID = *id;
                        if (auto r = db_.InvoiceSourceItemsCreateOrUpdate(s); !r)
                            return std::unexpected(std::move(r).error());
                    }
                }
                return db_.InvoicesDelete(std::vector<std::int64_t>(ids.begin(), ids.end()));
            });
            if (!written) return std::unexpected(std::move(written).error());
            std::vector<std::int64_t> newIDs;
            newIDs.reserve(ids.size());
            for (std::size_t i = 0; i < ids.size(); ++i) {
                invW.RemovePK(ids[i]);
                newIDs.push_back(rebuilt[i].ID);
                invW.AddOrUpdate(std::make_shared<const Invoice>(std::move(rebuilt[i])));
                for (SourceItem& s : moved[i]) itemW.AddOrUpdate(std::make_shared<const SourceItem>(std::move(s)));
            }
            return newIDs;
        });
    });
}

Result<std::string> Invoices::nextNumber(const InvoiceReader& rd, std::string_view number, bool following) const {
    std::string probe;
    const auto used = [&](std::string_view n) {
        probe.assign(n);
        return !keyNumber_->getPKs(rd, probe).empty();
    };
    if (!following) return inv::NewNumber(number, used);
    auto next = inv::NextNumber(number);
    if (!next) return next;
    return inv::NewNumber(*next, used);
}

Result<std::string> Invoices::NextNumber(std::string_view number, bool following) {
    return invoices_.Read(
        [&](const InvoiceReader& rd) -> Result<std::string> { return nextNumber(rd, number, following); });
}

Result<void> Invoices::Reverse(std::span<const std::int64_t> ids, std::string_view number,
                               eventmodel::date::Date date) {
    return invoices_.Write([&](InvoiceWriter& invW) -> Result<void> {
        return items_.Write([&](ItemWriter& itemW) -> Result<void> {
            auto reversed = lookUpAll(invW, ids);
            if (!reversed) return std::unexpected(std::move(reversed).error());
            std::string running(number);
            for (const Ref<Invoice>& original : *reversed) {
                auto noteNumber = nextNumber(invW, running, true);
                if (!noteNumber) return std::unexpected(std::move(noteNumber).error());
                running = *noteNumber;
                auto note = std::make_shared<Invoice>(*original);
                note->ID = 0;
                note->Number = std::move(*noteNumber);
                note->Date = date;
                note->Sent = eventmodel::record::Timestamp{};
                auto noteID = db_.InvoicesCreateOrUpdate(*note);
                if (!noteID) return std::unexpected(std::move(noteID).error());
                note->ID = *noteID;
                invW.AddOrUpdate(note);

                for (const Ref<SourceItem>& item : keyItemInvID_->GetItems(itemW, original->ID)) {
                    auto credit = std::make_shared<SourceItem>(*item);
                    credit->ID = 0;
                    credit->InvoiceID = note->ID;
                    credit->Credit = !credit->Credit;
                    auto itemID = db_.InvoiceSourceItemsCreateOrUpdate(*credit);
                    if (!itemID) return std::unexpected(std::move(itemID).error());
                    credit->ID = *itemID;
                    itemW.AddOrUpdate(std::move(credit));
                }
            }
            return {};
        });
    });
}

Result<void> Invoices::Delete(std::span<const std::int64_t> ids) {
    if (ids.empty()) return {};
    if (auto r = db_.InvoicesDelete(std::vector<std::int64_t>(ids.begin(), ids.end())); !r) return r;
    if (invoices_.IsLoaded()) {
        auto r = invoices_.Write([&](InvoiceWriter& w) -> Result<void> {
            for (std::int64_t id : ids) w.RemovePK(id);
            return {};
        });
        if (!r) return r;
    }
    if (items_.IsLoaded()) {
        return items_.Write([&](ItemWriter& w) -> Result<void> {
            for (std::int64_t id : ids) {
                for (const Ref<SourceItem>& s : keyItemInvID_->GetItems(w, id)) w.RemovePK(s->ID);
            }
            return {};
        });
    }
    return {};
}

Result<void> Invoices::DeleteAll() {
    if (auto r = db_.InvoicesDeleteAll(); !r) return r;
    if (invoices_.IsLoaded()) {
        auto r = invoices_.Write([](InvoiceWriter& w) -> Result<void> {
            w.Clear();
            return {};
        });
        if (!r) return r;
    }
    if (items_.IsLoaded()) {
        return items_.Write([](ItemWriter& w) -> Result<void> {
            w.Clear();
            return {};
        });
    }
    return {};
}

Result<void> Invoices::Sent(std::span<const std::int64_t> ids) {
    if (ids.empty()) return {};
    return invoices_.Write([&](InvoiceWriter& w) -> Result<void> {
        const auto now = eventmodel::record::Timestamp::Now();
        auto marked = lookUpAll(w, ids);
        if (!marked) return std::unexpected(std::move(marked).error());
        for (const Ref<Invoice>& stored : *marked) {
            auto copy = std::make_shared<Invoice>(*stored);
            copy->Sent = now;
            if (auto r = db_.InvoicesCreateOrUpdate(*copy); !r) return std::unexpected(std::move(r).error());
            w.AddOrUpdate(std::move(copy));
        }
        return {};
    });
}

void Invoices::ReduceMem() { items_.ReduceMem(); }

}  // namespace qelserver::events::memdb::invoices
