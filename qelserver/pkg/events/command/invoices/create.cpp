#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "eventmodel/variant/compare.h"
#include "lib/gofmt/gofmt.h"
#include "lib/helpers/pool/pool.h"
#include "lib/helpers/text.h"
#include "qelserver/pkg/events/command/invoices/invoices.h"
#include "qelserver/pkg/events/engine/fields/arrayeval.h"

namespace qelserver::events::command::invoices {

namespace errors = lib::log::errors;
using eventmodel::EntryFeeItem;
using eventmodel::date::Date;
using eventmodel::invoice::Invoice;
using eventmodel::invoice::Item;
using eventmodel::invoice::Party;
using eventmodel::invoice::SourceItem;
using eventmodel::invoice::Totals;
using eventmodel::variant::lists::IntListPtr;
using eventmodel::variant::lists::RListPtr;
using eventmodel::variant::lists::StringListPtr;
using memdb::gen::GetValueEnv;
using memdb::gen::PartID;
using memdb::gen::PartIDList;

namespace {

// The receiver expressions, in the order they are evaluated.
enum ReceiverColumn : std::size_t {
    kColID,
    kColCompany,
    kColName,
    kColAddressLine1,
    kColAddressLine2,
    kColCity,
    kColZIP,
    kColState,
    kColCountry,
    kColTaxID,
    kColVATID,
    kColReference,
    kColMerge,
    kReceiverColumns
};

// The text columns that make up a receiver together with the country.
constexpr std::array kPartyTextColumns{kColCompany, kColName,  kColAddressLine1, kColAddressLine2, kColCity,
                                       kColZIP,     kColState, kColTaxID,        kColVATID,        kColReference};

// A quick hash of the short texts of a receiver, eight bytes at a time, each text's length mixed in
// first so that ("ab", "") and ("a", "b") differ.
std::uint64_t mixWord(std::uint64_t h, std::uint64_t w) {
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 32);
}
std::uint64_t mixText(std::uint64_t h, std::string_view t) {
    h = mixWord(h, t.size());
    std::size_t i = 0;
    for (; i + 8 <= t.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, t.data() + i, 8);
        h = mixWord(h, w);
    }
    if (i < t.size()) {
        std::uint64_t w = 0;
        std::memcpy(&w, t.data() + i, t.size() - i);
        h = mixWord(h, w);
    }
    return h;
}

// Lists shorter than this are worked on in the calling task alone.
constexpr std::size_t kParallelRows = 2048;

// Calls fn(i) for i in [0, n): on the worker pool when parallel, else in turn; returns when all are
// done.
template <class F>
void eachInParallel(std::size_t n, bool parallel, F&& fn) {
    if (!parallel || n < 2) {
        for (std::size_t i = 0; i < n; ++i) fn(i);
        return;
    }
    lib::helpers::pool::TaskGroup tasks;
    tasks.RunEach(n, fn);
    tasks.Wait();
}

}  // namespace

namespace detail {

// The receiver values of a handle list, all evaluated at once, read by row.
class ReceiverRows {
public:
    ReceiverRows(engine::fields::Fields& fields, const PartIDList& pids, const Settings& s, GetValueEnv* env) {
        const auto expressions = ReceiverExpressions(s);
        raw_ = engine::fields::MultiEvalArray(fields, pids, expressions, {}, env);
        // A column of another kind converts value by value: those convert at once.
        const auto isInt = [](std::size_t c) { return c == kColID || c == kColCountry; };
        const auto convert = [&](std::size_t c) {
            if (c == kColID) {
                ids_ = raw_[c]->ToInt();
            } else if (c == kColCountry) {
                countries_ = raw_[c]->ToInt();
            } else {
                texts_[c] = raw_[c]->ToString();
            }
        };
        std::array<std::size_t, kReceiverColumns> converting{};
        std::size_t n = 0;
        for (std::size_t c = 0; c < kReceiverColumns; ++c) {
            const auto wanted =
                isInt(c) ? eventmodel::variant::lists::ListKind::kInt : eventmodel::variant::lists::ListKind::kString;
            if (raw_[c]->Kind() == wanted) {
                convert(c);
            } else {
                converting[n++] = c;
            }
        }
        eachInParallel(n, pids.size() >= kParallelRows, [&](std::size_t i) { convert(converting[i]); });
    }

    std::int64_t ID(std::size_t row) const { return ids_->Values()[row]; }
    const std::string& Text(std::size_t col, std::size_t row) const { return texts_[col]->Values()[row]; }
    // Returns the value as evaluated, for comparisons of kind and text.
    eventmodel::variant::Variant Raw(std::size_t col, std::size_t row) const {
        return raw_[col]->Item(std::int64_t(row));
    }

    // Sets the party to the row's values, into the texts it has.
    void SetParty(Party& p, std::size_t row) const {
        p.Company = Text(kColCompany, row);
        p.Name = Text(kColName, row);
        p.AddressLine1 = Text(kColAddressLine1, row);
        p.AddressLine2 = Text(kColAddressLine2, row);
        p.City = Text(kColCity, row);
        p.ZIP = Text(kColZIP, row);
        p.State = Text(kColState, row);
        p.Country = countries_->Values()[row];
        p.TaxID = Text(kColTaxID, row);
        p.VATID = Text(kColVATID, row);
    }

    // Sets hashes[i] to the hash of the receiver key (party and reference) of row from + i, column by
    // column; SameKey: whether two rows have one key.
    void KeyHashes(std::size_t from, std::span<std::size_t> hashes) const {
        const auto& countries = countries_->Values();
        for (std::size_t i = 0; i < hashes.size(); ++i) hashes[i] = mixWord(0, std::uint64_t(countries[from + i]));
        for (std::size_t c : kPartyTextColumns) {
            const auto& texts = texts_[c]->Values();
            for (std::size_t i = 0; i < hashes.size(); ++i) hashes[i] = mixText(hashes[i], texts[from + i]);
        }
        for (std::size_t& h : hashes) h ^= h >> 29;
    }
    // Lets go of the values of column col (each column apart may be let go of at once).
    void Release(std::size_t col) {
        raw_[col].reset();
        texts_[col].reset();
        if (col == kColID) ids_.reset();
        if (col == kColCountry) countries_.reset();
    }

    bool SameKey(std::size_t a, std::size_t b) const {
        if (countries_->Values()[a] != countries_->Values()[b]) return false;
        return std::all_of(kPartyTextColumns.begin(), kPartyTextColumns.end(),
                           [&](std::size_t c) { return Text(c, a) == Text(c, b); });
    }

private:
    std::vector<RListPtr> raw_;
    IntListPtr ids_;
    IntListPtr countries_;
    std::array<StringListPtr, kReceiverColumns> texts_{};
};

}  // namespace detail

namespace {

using detail::ReceiverRows;

// One invoice under construction: the rows of its receivers, chained from the one that opened it
// (next[row] of ReceiverGroups), and the participants joined by their merge value.
struct Grouped {
    std::size_t firstRow;
    std::size_t lastRow;
    std::vector<std::pair<PartID, std::int64_t>> merged;  // handle, participant ID
};

// The receivers grouped by their key, the invoices in the order they were opened.
struct ReceiverGroups {
    static constexpr std::size_t kEnd = std::size_t(-1);
    std::vector<Grouped> groups;
    std::vector<std::size_t> next;  // the next row of the same invoice, or kEnd

    explicit ReceiverGroups(const ReceiverRows& rows, std::size_t count) : next(count, kEnd) {
        // The key hashes first, column by column, in parts on the worker pool for a long list.
        std::vector<std::size_t> hashes(count);
        constexpr std::size_t kPart = 1024;
        eachInParallel((count + kPart - 1) / kPart, count >= kParallelRows, [&](std::size_t part) {
            const std::size_t from = part * kPart;
            rows.KeyHashes(from, std::span(hashes).subspan(from, std::min(kPart, count - from)));
        });
        // Then each row joins the first row of its key, found in a table of first rows probed in turn.
        std::size_t bits = 4;
        while ((std::size_t(1) << bits) < 2 * count) ++bits;
        const std::size_t mask = (std::size_t(1) << bits) - 1;
        std::vector<std::size_t> table(mask + 1, kEnd);
        std::vector<std::size_t> last(count, kEnd);  // of a first row: the last row of its key so far
        for (std::size_t row = 0; row < count; ++row) {
            const std::size_t h = hashes[row];
            for (std::size_t slot = (h * 0x9E3779B97F4A7C15ull) >> (64 - bits);; slot = (slot + 1) & mask) {
                const std::size_t first = table[slot];
                if (first == kEnd) {
                    table[slot] = row;
                    last[row] = row;
                    break;
                }
                if (hashes[first] == h && rows.SameKey(first, row)) {
                    next[last[first]] = row;
                    last[first] = row;
                    break;
                }
            }
        }
        for (std::size_t row = 0; row < count; ++row) {
            if (last[row] == kEnd) continue;
            if (groups.empty()) groups.reserve(count - row);
            groups.push_back(Grouped{.firstRow = row, .lastRow = last[row], .merged = {}});
        }
    }

    // Calls fn(row) for the receivers of the invoice in order.
    template <class F>
    void EachRow(const Grouped& g, F&& fn) const {
        for (std::size_t row = g.firstRow; row != kEnd; row = next[row]) fn(row);
    }
};

PartIDList filtered(engine::Engine& e, std::string_view filter, const PartIDList& pids, GetValueEnv* env) {
    if (lib::helpers::TrimSpace(filter).empty()) return pids;
    auto f = e.Fields->GetField(filter, nullptr);
    return f ? f->Filter(pids, env) : PartIDList{};
}

void replaceAll(std::string& text, std::string_view placeholder, std::string_view value) {
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
}

std::string twoDigits(int month) { return lib::gofmt::Sprintf("%02d", month); }

// Sets the receiver's values of the row.
void setReceiver(Invoice& inv, const ReceiverRows& rows, std::size_t row) {
    rows.SetParty(inv.Receiver, row);
    inv.ReceiverReference = rows.Text(kColReference, row);
}

// Sets what the settings say of every invoice: issuer, notes, currency, dates.
void setSettings(Invoice& inv, const Settings& s, const std::string& currency, Date performance) {
    inv.Issuer = s.Issuer;
    inv.LegalNotes = s.LegalNotes;
    inv.EInvoice = s.EInvoice;
    inv.Currency = currency;
    inv.PerformanceDate = performance;
    inv.Sent = {};
}

// An empty payment reference becomes the invoice number.
void defaultReference(Invoice& inv) {
    if (inv.PaymentTerms.Reference.empty()) inv.PaymentTerms.Reference = inv.Number;
}

bool sameLine(const SourceItem& a, const SourceItem& b) {
    return a.EntryFeeID == b.EntryFeeID && a.EntryFeeName == b.EntryFeeName && a.Amount == b.Amount &&
           a.Multiplication == b.Multiplication && a.TaxRate == b.TaxRate && a.IsProcessingFee == b.IsProcessingFee;
}

// Appends the lines due for one participant: its fee lines not invoiced yet, then a counter line for
// every invoiced line (or credit) that no fee line and no opposite line balances.
void appendDueLines(std::int64_t partID, std::span<const EntryFeeItem> fees,
                    std::vector<memdb::invoices::Ref<SourceItem>> invoicedRefs,
                    std::span<const std::int64_t> excludedSorted, std::vector<SourceItem>& out) {
    std::sort(invoicedRefs.begin(), invoicedRefs.end(), [](const auto& a, const auto& b) { return a->ID < b->ID; });
    const auto invoiced = [&invoicedRefs](std::size_t i) -> const SourceItem& { return *invoicedRefs[i]; };
    const std::size_t count = invoicedRefs.size();
    std::vector<char> matched(count, 0);
    for (const EntryFeeItem& fee : fees) {
        if (fee.Name.starts_with("#TAX#")) continue;
        if (std::binary_search(excludedSorted.begin(), excludedSorted.end(), fee.ID)) continue;
        bool found = false;
        for (std::size_t j = 0; j < count && !found; ++j) {
            const SourceItem& s = invoiced(j);
            if (matched[j] || s.Credit || s.EntryFeeID != fee.ID || s.EntryFeeName != fee.Name || s.Amount != fee.Fee ||
                s.TaxRate != fee.Tax || s.Multiplication != fee.Multiplication) {
                continue;
            }
            matched[j] = 1;
            found = true;
        }
        if (found) continue;
        out.push_back(SourceItem{.PID = partID,
                                 .EntryFeeID = fee.ID,
                                 .EntryFeeName = fee.Name,
                                 .Multiplication = fee.Multiplication,
                                 .Amount = fee.Fee,
                                 .TaxRate = fee.Tax,
                                 .IsProcessingFee = fee.ContestID == -1,
                                 .Credit = false});
    }
    for (std::size_t j = 0; j < count; ++j) {
        if (matched[j]) continue;
        matched[j] = 1;
        const SourceItem& s = invoiced(j);
        bool balanced = false;
        for (std::size_t k = j + 1; k < count && !balanced; ++k) {
            if (matched[k] || invoiced(k).Credit == s.Credit || !sameLine(s, invoiced(k))) continue;
            matched[k] = 1;
            balanced = true;
        }
        if (balanced) continue;
        SourceItem& counter = out.emplace_back(s);
        counter.ID = 0, counter.InvoiceID = 0, counter.PID = partID, counter.Credit = !s.Credit;
    }
}

}  // namespace

namespace detail {

// The due lines of consecutive participants, each one's a run of one buffer; with items, also the
// lines and sums each one's lines make as an invoice of their own.
struct DueLines {
    std::vector<SourceItem> lines;
    std::vector<std::size_t> ends;  // where participant i's run ends
    std::vector<Item> items;
    std::vector<std::size_t> itemEnds;
    std::vector<Totals> totals;

    template <class T>
    static std::span<T> run(std::vector<T>& of, const std::vector<std::size_t>& ends, std::size_t i) {
        const std::size_t from = i == 0 ? 0 : ends[i - 1];
        return std::span(of).subspan(from, ends[i] - from);
    }
};

// The due lines of a list of participants in chunks of kChunk.
struct ChunkedLines {
    static constexpr std::size_t kChunk = 256;

    std::vector<DueLines> chunks;

    std::span<SourceItem> Of(std::size_t i) { return DueLines::run(at(i).lines, at(i).ends, i % kChunk); }
    std::span<Item> ItemsOf(std::size_t i) { return DueLines::run(at(i).items, at(i).itemEnds, i % kChunk); }
    const Totals& TotalsOf(std::size_t i) { return at(i).totals[i % kChunk]; }

private:
    DueLines& at(std::size_t i) { return chunks[i / kChunk]; }
};

}  // namespace detail

namespace {

using detail::ChunkedLines;
using detail::DueLines;

// Returns the due lines of the participants (handles and their IDs), their invoiced lines read at
// once; with items, each one's lines and sums too.
Result<DueLines> dueLinesOf(engine::Engine& e, const PartIDList& pids, std::span<const std::int64_t> partIDs,
                            GetValueEnv* env, std::span<const std::int64_t> excludedSorted, bool withItems) {
    DueLines out;
    out.ends.reserve(pids.size());
    if (withItems) out.itemEnds.reserve(pids.size()), out.totals.reserve(pids.size());
    auto invoiced = e.Invoices().GetSourceItemsByPIDs(partIDs);
    if (!invoiced) return std::unexpected(std::move(invoiced).error());
    auto visited = e.EntryFees->VisitEntryFeeDetailed(
        pids, env, [&](std::size_t at, std::span<const EntryFeeItem> fees) -> Result<void> {
            appendDueLines(partIDs[at], fees, std::move((*invoiced)[at]), excludedSorted, out.lines);
            out.ends.push_back(out.lines.size());
            if (withItems) {
                const std::size_t from = out.items.size();
                eventmodel::invoice::AppendItems(DueLines::run(out.lines, out.ends, at), out.items);
                out.itemEnds.push_back(out.items.size());
                out.totals.push_back(eventmodel::invoice::SumItems(std::span(out.items).subspan(from)));
            }
            return {};
        });
    if (!visited) return std::unexpected(std::move(visited).error());
    return out;
}

// The due lines of a long list of participants, made in chunks on the worker pool while the caller
// goes on, behind the tasks that somebody waits for; Take() them.
class DueLinesInChunks {
public:
    static constexpr std::size_t kChunk = ChunkedLines::kChunk;

    // Starts the chunks of pids; partIDs gives the participant IDs of the handles from..to of pids.
    template <class IDs>
    DueLinesInChunks(engine::Engine& e, const PartIDList& pids, IDs partIDs, const GetValueEnv* env,
                     std::span<const std::int64_t> excludedSorted, bool withItems)
        : chunks_((pids.size() + kChunk - 1) / kChunk) {
        tasks_.RunEach(
            chunks_.size(),
            [&e, &pids, partIDs, env, excludedSorted, withItems, this](std::size_t c) {
                const std::size_t from = c * kChunk, to = std::min(pids.size(), from + kChunk);
                const PartIDList mine(pids.begin() + std::ptrdiff_t(from), pids.begin() + std::ptrdiff_t(to));
                auto child = memdb::gen::Copy(env);
                const std::vector<std::int64_t> ids = partIDs(mine, from, child.get());
                chunks_[c] = dueLinesOf(e, mine, ids, child.get(), excludedSorted, withItems);
            },
            true);
    }

    // Waits for the chunks and returns them; the first chunk's error.
    Result<ChunkedLines> Take() {
        tasks_.Wait();
        ChunkedLines out;
        out.chunks.reserve(chunks_.size());
        for (auto& c : chunks_) {
            if (!c) return std::unexpected(std::move(c).error());
            out.chunks.push_back(std::move(*c));
        }
        return out;
    }

private:
    std::vector<Result<DueLines>> chunks_;
    lib::helpers::pool::TaskGroup tasks_;  // last: waited for before the chunks go
};

}  // namespace

// The invoices of a preview: each one's first receiver, lines, items and sums. An invoice of one
// receiver without merged participants has that receiver's due lines, items and sums; the others
// have theirs gathered in chunks.
struct PreviewList::Data {
    struct Entry {
        std::size_t row = 0;
        std::span<const SourceItem> lines;
        std::span<const Item> items;
        const Totals* totals = nullptr;
    };
    struct Gathered {
        std::vector<SourceItem> lines;
        std::vector<Item> items;
        std::vector<Totals> totals;
    };

    explicit Data(ReceiverRows r) : rows(std::move(r)) {}
    // Letting go walks every value and line: in parts on the worker pool.
    ~Data() {
        const std::size_t chunks = receiverLines.chunks.size();
        eachInParallel(chunks + kReceiverColumns + 1, entries.size() >= kParallelRows, [this, chunks](std::size_t i) {
            if (i < chunks) {
                receiverLines.chunks[i] = DueLines{};
            } else if (i < chunks + kReceiverColumns) {
                rows.Release(i - chunks);
            } else {
                numbers = {};
            }
        });
    }

    ReceiverRows rows;
    ChunkedLines receiverLines;
    std::vector<Gathered> gathered;
    Invoice common;                    // what every invoice holds; no number
    std::vector<Entry> entries;        // by invoice
    std::vector<std::string> numbers;  // by invoice
};

std::size_t PreviewList::size() const noexcept { return data_ ? data_->entries.size() : 0; }

WithDetails PreviewList::Details(std::size_t i) const {
    const Data& d = *data_;
    const Data::Entry& e = d.entries[i];
    Invoice inv = d.common;
    inv.PID = d.rows.ID(e.row);
    setReceiver(inv, d.rows, e.row);
    inv.Number = d.numbers[i];
    defaultReference(inv);
    WithDetails w;
    w.Invoice = std::make_shared<const Invoice>(std::move(inv));
    w.Items.emplace(e.items.begin(), e.items.end());
    w.SourceItems.emplace(e.lines.begin(), e.lines.end());
    w.Sum = e.totals->Sum;
    w.TaxesByTaxRate = e.totals->TaxesByTaxRate;
    w.NetByTaxRate = e.totals->NetByTaxRate;
    w.GrossByTaxRate = e.totals->GrossByTaxRate;
    w.TaxSum = e.totals->TaxSum;
    w.GrossSum = e.totals->GrossSum;
    w.NetSum = e.totals->NetSum;
    return w;
}

std::vector<WithDetails> PreviewList::AllDetails() const {
    std::vector<WithDetails> out;
    out.reserve(size());
    for (std::size_t i = 0; i < size(); ++i) out.push_back(Details(i));
    return out;
}

std::vector<std::string> ReceiverExpressions(const Settings& s) {
    return {"ID",
            s.ReceiverFieldCompany,
            s.ReceiverFieldName,
            s.ReceiverFieldAddressLine1,
            s.ReceiverFieldAddressLine2,
            s.ReceiverFieldCity,
            s.ReceiverFieldZIP,
            s.ReceiverFieldState,
            s.ReceiverFieldCountry,
            s.ReceiverFieldTaxID,
            s.ReceiverFieldVATID,
            s.ReceiverFieldReference,
            s.ReceiverMergeField};
}

Invoices::Invoices(engine::Engine& engine, jobsync::Sync& sync, Clock now)
    : engine_(engine), sync_(sync), now_(now ? std::move(now) : Clock([] { return eventmodel::zone::Time::Now(); })) {}

Result<std::string> Invoices::currency() {
    auto v = engine_.Settings->GetValue("EventCurrency");
    if (!v) return std::unexpected(std::move(v).error());
    std::string text = eventmodel::variant::ToString(*v);
    if (text.empty()) return std::unexpected(errors::New("event has no currency", errors::ErrNo{kErrNoNoCurrency}));
    return text;
}

Result<Date> Invoices::eventDate() {
    auto v = engine_.Settings->GetValue("EventDate");
    if (!v) return std::unexpected(std::move(v).error());
    const Date d = eventmodel::variant::ToDate(*v);
    return d.IsDefined() ? d : eventmodel::date::ZeroDateVB;
}

Result<Date> Invoices::performanceDate(const Settings& settings) {
    if (!settings.PerformanceDate.IsZero()) return settings.PerformanceDate;
    return eventDate();
}

Date Invoices::today() { return eventmodel::date::NewAt(now_().In(engine_.Settings->TimeZone())); }

Result<std::string> Invoices::ReplaceDatePlaceholders(std::string_view scheme) {
    std::string out(scheme);
    if (out.find("[yyyy]") != std::string::npos || out.find("[mm]") != std::string::npos) {
        const auto now = now_().In(engine_.Settings->TimeZone());
        replaceAll(out, "[yyyy]", std::to_string(now.Year()));
        replaceAll(out, "[mm]", twoDigits(now.Month()));
    }
    if (out.find("[YYYY]") != std::string::npos || out.find("[MM]") != std::string::npos) {
        auto d = eventDate();
        if (!d) return std::unexpected(std::move(d).error());
        replaceAll(out, "[YYYY]", std::to_string(d->Year()));
        replaceAll(out, "[MM]", twoDigits(d->Month()));
    }
    return out;
}

Result<PreviewList> Invoices::Preview(std::string_view filter, const Settings& settings) {
    auto env = memdb::gen::NewGetValueEnv();
    const PartIDList all = engine_.PartIDs().AllPIDs();
    const PartIDList receivers =
        filtered(engine_, settings.ReceiverFilter, filtered(engine_, filter, all, env.get()), env.get());
    if (receivers.empty()) return PreviewList{};

    auto cur = currency();
    if (!cur) return std::unexpected(std::move(cur).error());
    auto performance = performanceDate(settings);
    if (!performance) return std::unexpected(std::move(performance).error());

    std::vector<std::int64_t> excluded = settings.ExcludedEntryFees.value_or(std::vector<std::int64_t>{});
    std::sort(excluded.begin(), excluded.end());

    // A receiver's due lines do not depend on whom it shares an invoice with: they are made on the
    // worker pool while the receiver values are evaluated and grouped.
    const engine::fields::FieldPtr idField = engine_.Fields->GetField("ID", nullptr);
    DueLinesInChunks receiverLines(
        engine_, receivers,
        [this, &idField](const PartIDList& pids, std::size_t, GetValueEnv* e) {
            std::vector<std::int64_t> ids;
            if (idField) {
                const IntListPtr values = idField->GetValueMulti(pids, e)->ToInt();
                ids.assign(values->Values().begin(), values->Values().end());
            } else {
                for (PartID pid : pids) ids.push_back(engine_.Participants->IDByPID(pid).value_or(0));
            }
            return ids;
        },
        env.get(), excluded, true);

    // Receivers with one key share an invoice; invoices keep the order they were opened in.
    auto data = std::make_shared<PreviewList::Data>(ReceiverRows(*engine_.Fields, receivers, settings, env.get()));
    const ReceiverRows& rows = data->rows;
    ReceiverGroups grouped(rows, receivers.size());
    std::vector<Grouped>& groups = grouped.groups;

    // Participants outside the receiver filter join the first invoice that carries their merge value;
    // an empty value joins nobody, or every such participant would be billed to one receiver.
    if (!settings.ReceiverMergeField.empty() && !settings.ReceiverFilter.empty()) {
        const PartIDList others = all.Sub(filtered(engine_, settings.ReceiverFilter, all, env.get()));
        auto merge = engine_.Fields->GetField(settings.ReceiverMergeField, nullptr);
        if (merge && !others.empty()) {
            const StringListPtr values = merge->GetValueMulti(others, env.get())->ToString();
            std::unordered_map<std::string, PartIDList> byValue;
            for (std::size_t i = 0; i < others.size(); ++i) {
                std::string value = lib::helpers::ToLower(values->Values()[i]);
                if (!value.empty()) byValue[std::move(value)].push_back(others[i]);
            }
            for (Grouped& g : groups) {
                Error failure;
                grouped.EachRow(g, [&](std::size_t row) {
                    if (failure || byValue.empty()) return;
                    const std::string value = lib::helpers::ToLower(rows.Text(kColMerge, row));
                    if (value.empty()) return;
                    auto it = byValue.find(value);
                    if (it == byValue.end()) return;
                    for (PartID pid : it->second) {
                        auto partID = engine_.Participants->IDByPID(pid);
                        if (!partID) return void(failure = std::move(partID).error());
                        g.merged.emplace_back(pid, *partID);
                    }
                    byValue.erase(it);
                });
                if (failure) return std::unexpected(std::move(failure));
            }
        }
    }

    auto scheme = ReplaceDatePlaceholders(settings.NumberScheme);
    if (!scheme) return std::unexpected(std::move(scheme).error());
    const Date issued = today();

    // The merged participants' lines, all of them in invoice order.
    PartIDList mergedPIDs;
    std::vector<std::int64_t> mergedIDs;
    std::vector<std::size_t> mergedFrom(groups.size());  // where an invoice's merged participants begin
    for (std::size_t i = 0; i < groups.size(); ++i) {
        mergedFrom[i] = mergedPIDs.size();
        for (const auto& [pid, partID] : groups[i].merged) mergedPIDs.push_back(pid), mergedIDs.push_back(partID);
    }
    std::optional<DueLinesInChunks> mergedLines;
    if (!mergedPIDs.empty()) {
        mergedLines.emplace(
            engine_, mergedPIDs,
            [&mergedIDs](const PartIDList& pids, std::size_t from, GetValueEnv*) {
                return std::vector<std::int64_t>(mergedIDs.begin() + std::ptrdiff_t(from),
                                                 mergedIDs.begin() + std::ptrdiff_t(from + pids.size()));
            },
            env.get(), excluded, false);
    }
    auto lines = receiverLines.Take();
    if (!lines) return std::unexpected(std::move(lines).error());
    data->receiverLines = std::move(*lines);
    ChunkedLines merged;
    if (mergedLines) {
        auto taken = mergedLines->Take();
        if (!taken) return std::unexpected(std::move(taken).error());
        merged = std::move(*taken);
    }
    ChunkedLines& own = data->receiverLines;
    // Calls fn(lines) for the lines of each participant of the invoice, in order.
    const auto eachLines = [&](std::size_t i, auto&& fn) {
        grouped.EachRow(groups[i], [&](std::size_t row) { fn(own.Of(row)); });
        for (std::size_t m = 0; m < groups[i].merged.size(); ++m) fn(merged.Of(mergedFrom[i] + m));
    };

    // An invoice without lines is left out and takes no number. One of a single receiver has that
    // receiver's lines and sums; the lines of the others are gathered.
    std::vector<PreviewList::Data::Entry>& entries = data->entries;
    entries.reserve(groups.size());
    std::vector<std::size_t> gather;  // groups whose lines are gathered
    std::vector<std::size_t> gatherPlace;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const Grouped& g = groups[i];
        if (g.firstRow == g.lastRow && g.merged.empty()) {
            const auto its = own.Of(g.firstRow);
            if (!its.empty()) entries.push_back({g.firstRow, its, own.ItemsOf(g.firstRow), &own.TotalsOf(g.firstRow)});
            continue;
        }
        bool any = false;
        eachLines(i, [&any](std::span<SourceItem> its) { any = any || !its.empty(); });
        if (!any) continue;
        gather.push_back(i);
        gatherPlace.push_back(entries.size());
        entries.push_back({g.firstRow, {}, {}, nullptr});
    }
    if (entries.empty()) return PreviewList{};

    Invoice& common = data->common;
    common.PaymentTerms = settings.PaymentTerms;
    setSettings(common, settings, *cur, *performance);
    common.Date = issued;

    // The gathered invoices are independent of each other: made in chunks on the worker pool while the
    // numbers are picked.
    constexpr std::size_t kChunk = 128;
    data->gathered.resize((gather.size() + kChunk - 1) / kChunk);
    lib::helpers::pool::TaskGroup tasks;
    tasks.RunEach(data->gathered.size(), [&](std::size_t chunk) {
        PreviewList::Data::Gathered& out = data->gathered[chunk];
        const std::size_t from = chunk * kChunk, to = std::min(gather.size(), from + kChunk);
        std::size_t count = 0;
        for (std::size_t k = from; k < to; ++k) {
            eachLines(gather[k], [&count](std::span<SourceItem> its) { count += its.size(); });
        }
        // Reserved in full: the entries point into these.
        out.lines.reserve(count);
        out.items.reserve(count);
        out.totals.reserve(to - from);
        for (std::size_t k = from; k < to; ++k) {
            const std::size_t lineFrom = out.lines.size(), itemFrom = out.items.size();
            eachLines(gather[k], [&out](std::span<SourceItem> its) {
                out.lines.insert(out.lines.end(), std::make_move_iterator(its.begin()),
                                 std::make_move_iterator(its.end()));
            });
            const auto invoiceLines = std::span<const SourceItem>(out.lines).subspan(lineFrom);
            eventmodel::invoice::AppendItems(invoiceLines, out.items);
            const auto invoiceItems = std::span<const Item>(out.items).subspan(itemFrom);
            out.totals.push_back(eventmodel::invoice::SumItems(invoiceItems));
            PreviewList::Data::Entry& e = entries[gatherPlace[k]];
            e.lines = invoiceLines, e.items = invoiceItems, e.totals = &out.totals.back();
        }
    });
    auto numbers = engine_.Invoices().NextNumbers(*scheme, false, entries.size());
    tasks.Wait();
    if (!numbers) return std::unexpected(std::move(numbers).error());
    data->numbers = std::move(*numbers);
    PreviewList list;
    list.data_ = std::move(data);
    return list;
}

Error Invoices::Create(std::string_view filter, const QELJob& job, const Settings& settings) {
    if (settings.NumberScheme.empty()) return errors::New("no number scheme given", errors::ErrNo{-400});
    return sync_.WriteJob(true, job, [&]() -> Error {
        auto invoices = Preview(filter, settings);
        if (!invoices) return invoices.error();
        for (std::size_t i = 0; i < invoices->size(); ++i) {
            WithDetails w = invoices->Details(i);
            auto id =
                engine_.Invoices().AddNew(*w.Invoice, std::move(w.SourceItems).value_or(std::vector<SourceItem>{}));
            if (!id) return id.error();
        }
        return {};
    });
}

Error Invoices::Recreate(std::span<const std::int64_t> ids, const QELJob& job, const Settings& settings) {
    auto cur = currency();
    if (!cur) return cur.error();
    auto performance = performanceDate(settings);
    if (!performance) return performance.error();
    // Rebuilding one invoice twice would store it twice under one number.
    std::vector<std::int64_t> unique;
    unique.reserve(ids.size());
    for (std::int64_t id : ids) {
        if (std::find(unique.begin(), unique.end(), id) == unique.end()) unique.push_back(id);
    }

    return sync_.WriteJob(true, job, [&]() -> Error {
        auto env = memdb::gen::NewGetValueEnv();
        std::vector<Invoice> rebuilt;
        rebuilt.reserve(unique.size());
        for (std::int64_t id : unique) {
            auto stored = engine_.Invoices().Details(id);
            if (!stored) return stored.error();
            std::vector<std::int64_t> partIDs{stored->Invoice->PID};
            for (const SourceItem& s : stored->SourceItems.value_or(std::vector<SourceItem>{})) {
                if (std::find(partIDs.begin(), partIDs.end(), s.PID) == partIDs.end()) partIDs.push_back(s.PID);
            }
            PartIDList pids;
            for (std::int64_t partID : partIDs) {
                auto [pid, found] = engine_.Participants->PIDByID(partID);
                if (!found) {
                    return errors::New(
                        lib::gofmt::Sprintf("participant with %d not found. Recreate not possible.", partID),
                        errors::ErrNo{-400});
                }
                pids.push_back(pid);
            }
            pids = filtered(engine_, settings.ReceiverFilter, pids, env.get());
            if (pids.empty()) {
                return errors::New(
                    lib::gofmt::Sprintf(
                        "no participant of invoice %d passes the receiver filter. Recreate not possible.", id),
                    errors::ErrNo{-400});
            }
            const ReceiverRows rows(*engine_.Fields, pids, settings, env.get());
            for (std::size_t c = kColID + 1; c < kReceiverColumns; ++c) {
                const auto first = rows.Raw(c, 0);
                for (std::size_t r = 1; r < pids.size(); ++r) {
                    if (!eventmodel::variant::Equals(rows.Raw(c, r), first, true)) {
                        return errors::New(
                            "participants do not have same invoices values anymore. Recreate not possible.",
                            errors::ErrNo{-400});
                    }
                }
            }
            Invoice inv = *stored->Invoice;
            setReceiver(inv, rows, 0);
            setSettings(inv, settings, *cur, *performance);
            if (inv.PaymentTerms.Method == 0) {
                inv.PaymentTerms = settings.PaymentTerms;
                // As when it was issued: without a reference of its own it is paid by its number.
                defaultReference(inv);
            }
            rebuilt.push_back(std::move(inv));
        }
        auto stored = engine_.Invoices().Replace(unique, std::move(rebuilt));
        return stored ? Error{} : stored.error();
    });
}

}  // namespace qelserver::events::command::invoices
