#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <memory_resource>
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
using eventmodel::invoice::Party;
using eventmodel::invoice::SourceItem;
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

// The receiver values of a handle list, all evaluated at once, read by row.
class ReceiverRows {
 public:
  ReceiverRows(engine::fields::Fields& fields, const PartIDList& pids, const Settings& s, GetValueEnv* env) {
    const auto expressions = ReceiverExpressions(s);
    raw_ = engine::fields::MultiEvalArray(fields, pids, expressions, {}, env);
    ids_ = raw_[kColID]->ToInt();
    countries_ = raw_[kColCountry]->ToInt();
    for (std::size_t c : kPartyTextColumns) texts_[c] = raw_[c]->ToString();
    texts_[kColMerge] = raw_[kColMerge]->ToString();
  }

  std::int64_t ID(std::size_t row) const { return ids_->Values()[row]; }
  const std::string& Text(std::size_t col, std::size_t row) const { return texts_[col]->Values()[row]; }
  // Returns the value as evaluated, for comparisons of kind and text.
  eventmodel::variant::Variant Raw(std::size_t col, std::size_t row) const { return raw_[col]->Item(std::int64_t(row)); }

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

  // Hash and equality of the receiver key (party and reference) of two rows.
  std::size_t KeyHash(std::size_t row) const {
    std::size_t h = std::hash<std::int64_t>{}(countries_->Values()[row]);
    for (std::size_t c : kPartyTextColumns) h = h * 1'000'003u ^ std::hash<std::string_view>{}(Text(c, row));
    return h;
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
    groups.reserve(count);
    // The map's nodes come from one buffer that goes with it, not from one allocation each.
    std::pmr::monotonic_buffer_resource nodes;
    auto hash = [&rows](std::size_t row) { return rows.KeyHash(row); };
    auto same = [&rows](std::size_t a, std::size_t b) { return rows.SameKey(a, b); };
    std::pmr::unordered_map<std::size_t, std::size_t, decltype(hash), decltype(same)> opened(count, hash, same, &nodes);
    for (std::size_t row = 0; row < count; ++row) {
      auto [it, isNew] = opened.try_emplace(row, groups.size());
      if (isNew) {
        groups.push_back(Grouped{.firstRow = row, .lastRow = row, .merged = {}});
        continue;
      }
      Grouped& g = groups[it->second];
      next[g.lastRow] = row;
      g.lastRow = row;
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
  for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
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
                    std::vector<memdb::invoices::Ref<SourceItem>> invoicedRefs, std::span<const std::int64_t> excludedSorted,
                    std::vector<SourceItem>& out) {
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

Result<std::vector<WithDetails>> Invoices::Preview(std::string_view filter, const Settings& settings) {
  auto env = memdb::gen::NewGetValueEnv();
  const PartIDList all = engine_.PartIDs().AllPIDs();
  const PartIDList receivers = filtered(engine_, settings.ReceiverFilter, filtered(engine_, filter, all, env.get()),
                                        env.get());
  if (receivers.empty()) return std::vector<WithDetails>{};

  auto cur = currency();
  if (!cur) return std::unexpected(std::move(cur).error());
  auto performance = performanceDate(settings);
  if (!performance) return std::unexpected(std::move(performance).error());

  // Receivers with one key share an invoice; invoices keep the order they were opened in.
  const ReceiverRows rows(*engine_.Fields, receivers, settings, env.get());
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

  std::vector<std::int64_t> excluded = settings.ExcludedEntryFees.value_or(std::vector<std::int64_t>{});
  std::sort(excluded.begin(), excluded.end());
  auto& store = engine_.Invoices();

  // The lines and details of the invoices are independent of each other: made in chunks on the
  // worker pool, each with its own evaluation context. The invoices of a chunk live in one block that
  // their details share. Numbers follow in order once all are made.
  Invoice common;  // what every invoice of the run holds
  common.PaymentTerms = settings.PaymentTerms;
  setSettings(common, settings, *cur, *performance);
  constexpr std::size_t kChunk = 256;
  const std::size_t chunks = (groups.size() + kChunk - 1) / kChunk;
  std::vector<std::shared_ptr<std::vector<Invoice>>> blocks(chunks);
  std::vector<Invoice*> made(groups.size(), nullptr);
  std::vector<WithDetails> details(groups.size());
  std::vector<Error> failed(chunks);
  const auto build = [&](std::size_t from, std::size_t to) {
    // The chunk's participants in invoice order, and where each invoice's participants end.
    PartIDList pids;
    std::vector<std::int64_t> partIDs;
    std::vector<std::size_t> ends;
    ends.reserve(to - from);
    for (std::size_t i = from; i < to; ++i) {
      grouped.EachRow(groups[i], [&](std::size_t row) {
        pids.push_back(receivers[row]);
        partIDs.push_back(rows.ID(row));
      });
      for (const auto& [pid, partID] : groups[i].merged) pids.push_back(pid), partIDs.push_back(partID);
      ends.push_back(pids.size());
    }
    auto& block = blocks[from / kChunk];
    block = std::make_shared<std::vector<Invoice>>();
    block->reserve(to - from);  // made[] points into it
    std::size_t current = from;  // the invoice whose participant comes next
    std::vector<SourceItem> items;
    const auto finish = [&] {
      if (items.empty()) return;  // left out: takes no number
      const Grouped& g = groups[current];
      Invoice& inv = block->emplace_back(common);
      inv.PID = rows.ID(g.firstRow);
      setReceiver(inv, rows, g.firstRow);
      details[current] = eventmodel::invoice::InvoiceWithDetails(nullptr, std::vector<SourceItem>(
          std::make_move_iterator(items.begin()), std::make_move_iterator(items.end())));
      made[current] = &inv;
      items.clear();
    };
    auto child = memdb::gen::Copy(env.get());
    auto visited = engine_.EntryFees->VisitEntryFeeDetailed(
        pids, child.get(), [&](std::size_t at, std::span<const EntryFeeItem> fees) -> Result<void> {
          auto invoiced = store.GetSourceItemsByPID(partIDs[at]);
          if (!invoiced) return std::unexpected(std::move(invoiced).error());
          appendDueLines(partIDs[at], fees, std::move(*invoiced), excluded, items);
          if (at + 1 == ends[current - from]) finish(), ++current;
          return {};
        });
    if (!visited) failed[from / kChunk] = std::move(visited).error();
  };
  {
    lib::helpers::pool::TaskGroup tasks;
    for (std::size_t from = kChunk; from < groups.size(); from += kChunk) {
      tasks.Run([&build, &groups, from] { build(from, std::min(groups.size(), from + kChunk)); });
    }
    build(0, std::min(groups.size(), kChunk));
    tasks.Wait();
  }

  for (Error& err : failed) {
    if (err) return std::unexpected(std::move(err));
  }
  // Numbers in order; the invoices without lines leave their places.
  std::size_t kept = 0;
  const Invoice* previous = nullptr;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (!made[i]) continue;
    auto number = previous ? store.NextNumber(previous->Number, true) : store.NextNumber(*scheme, false);
    if (!number) return std::unexpected(std::move(number).error());
    Invoice& inv = *made[i];
    inv.Number = std::move(*number);
    inv.Date = issued;
    defaultReference(inv);
    previous = &inv;
    WithDetails& w = details[kept++];
    if (&w != &details[i]) w = std::move(details[i]);
    w.Invoice = std::shared_ptr<const Invoice>(blocks[i / kChunk], &inv);
  }
  details.erase(details.begin() + std::ptrdiff_t(kept), details.end());
  return details;
}

Error Invoices::Create(std::string_view filter, const QELJob& job, const Settings& settings) {
  if (settings.NumberScheme.empty()) return errors::New("no number scheme given", errors::ErrNo{-400});
  return sync_.WriteJob(true, job, [&]() -> Error {
    auto invoices = Preview(filter, settings);
    if (!invoices) return invoices.error();
    for (WithDetails& w : *invoices) {
      auto id = engine_.Invoices().AddNew(*w.Invoice, std::move(w.SourceItems).value_or(std::vector<SourceItem>{}));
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
          return errors::New(lib::gofmt::Sprintf("participant with %d not found. Recreate not possible.", partID),
                             errors::ErrNo{-400});
        }
        pids.push_back(pid);
      }
      pids = filtered(engine_, settings.ReceiverFilter, pids, env.get());
      if (pids.empty()) {
        return errors::New(
            lib::gofmt::Sprintf("no participant of invoice %d passes the receiver filter. Recreate not possible.", id),
            errors::ErrNo{-400});
      }
      const ReceiverRows rows(*engine_.Fields, pids, settings, env.get());
      for (std::size_t c = kColID + 1; c < kReceiverColumns; ++c) {
        const auto first = rows.Raw(c, 0);
        for (std::size_t r = 1; r < pids.size(); ++r) {
          if (!eventmodel::variant::Equals(rows.Raw(c, r), first, true)) {
            return errors::New("participants do not have same invoices values anymore. Recreate not possible.",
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
