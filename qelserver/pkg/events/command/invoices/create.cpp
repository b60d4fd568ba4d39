#include <algorithm>
#include <array>
#include <functional>
#include <memory>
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

  Party PartyOf(std::size_t row) const {
    return Party{.Company = Text(kColCompany, row),
                 .Name = Text(kColName, row),
                 .AddressLine1 = Text(kColAddressLine1, row),
                 .AddressLine2 = Text(kColAddressLine2, row),
                 .City = Text(kColCity, row),
                 .ZIP = Text(kColZIP, row),
                 .State = Text(kColState, row),
                 .Country = countries_->Values()[row],
                 .TaxID = Text(kColTaxID, row),
                 .VATID = Text(kColVATID, row)};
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

// One invoice under construction: its participants, receiver first, their participant IDs and the
// receivers' merge values.
struct Grouped {
  Invoice invoice;
  PartIDList pids;
  std::vector<std::int64_t> partIDs;
  std::vector<std::string> mergeValues;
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

// Sets what the settings say of every invoice (issuer, notes, currency, dates) and the receiver's
// values of the row.
void setReceiverAndSettings(Invoice& inv, const ReceiverRows& rows, std::size_t row, const Settings& s,
                            const std::string& currency, Date performance) {
  inv.Receiver = rows.PartyOf(row);
  inv.ReceiverReference = rows.Text(kColReference, row);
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
  const bool merging = !settings.ReceiverMergeField.empty() && !settings.ReceiverFilter.empty();
  std::vector<Grouped> groups;
  groups.reserve(receivers.size());
  {
    auto hash = [&rows](std::size_t row) { return rows.KeyHash(row); };
    auto same = [&rows](std::size_t a, std::size_t b) { return rows.SameKey(a, b); };
    std::unordered_map<std::size_t, std::size_t, decltype(hash), decltype(same)> opened(receivers.size(), hash, same);
    for (std::size_t row = 0; row < receivers.size(); ++row) {
      auto [it, isNew] = opened.try_emplace(row, groups.size());
      if (isNew) {
        Grouped& g = groups.emplace_back();
        g.invoice.PID = rows.ID(row);
        g.invoice.PaymentTerms = settings.PaymentTerms;
        setReceiverAndSettings(g.invoice, rows, row, settings, *cur, *performance);
      }
      Grouped& g = groups[it->second];
      g.pids.push_back(receivers[row]);
      g.partIDs.push_back(rows.ID(row));
      if (merging) g.mergeValues.push_back(lib::helpers::ToLower(rows.Text(kColMerge, row)));
    }
  }

  // Participants outside the receiver filter join the first invoice that carries their merge value;
  // an empty value joins nobody, or every such participant would be billed to one receiver.
  if (merging) {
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
        for (const std::string& value : g.mergeValues) {
          if (value.empty()) continue;
          auto it = byValue.find(value);
          if (it == byValue.end()) continue;
          for (PartID pid : it->second) {
            auto partID = engine_.Participants->IDByPID(pid);
            if (!partID) return std::unexpected(std::move(partID).error());
            g.pids.push_back(pid);
            g.partIDs.push_back(*partID);
          }
          byValue.erase(it);
        }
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
  // worker pool, each with its own evaluation context. Numbers follow in order once all are made.
  std::vector<std::shared_ptr<Invoice>> made(groups.size());
  std::vector<WithDetails> details(groups.size());
  std::vector<Error> failed(groups.size());
  const auto build = [&](std::size_t from, std::size_t to) {
    auto child = memdb::gen::Copy(env.get());
    PartIDList pids;
    for (std::size_t i = from; i < to; ++i) pids.insert(pids.end(), groups[i].pids.begin(), groups[i].pids.end());
    auto fees = engine_.EntryFees->EntryFeeDetailedMulti(pids, child.get());
    if (!fees) return void(failed[from] = fees.error());
    std::size_t at = 0;
    for (std::size_t i = from; i < to; ++i) {
      Grouped& g = groups[i];
      std::vector<SourceItem> items;
      for (std::int64_t partID : g.partIDs) {
        auto invoiced = store.GetSourceItemsByPID(partID);
        if (!invoiced) return void(failed[i] = invoiced.error());
        appendDueLines(partID, (*fees)[at++], std::move(*invoiced), excluded, items);
      }
      if (items.empty()) continue;
      made[i] = std::make_shared<Invoice>(std::move(g.invoice));
      details[i] = eventmodel::invoice::InvoiceWithDetails(made[i], std::move(items));
    }
  };
  {
    constexpr std::size_t kChunk = 256;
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
  std::vector<WithDetails> out;
  out.reserve(groups.size());
  for (std::size_t i = 0; i < groups.size(); ++i) {
    // An invoice without lines is left out and takes no number.
    if (!made[i]) continue;
    auto number = out.empty() ? store.NextNumber(*scheme, false) : store.NextNumber(out.back().Invoice->Number, true);
    if (!number) return std::unexpected(std::move(number).error());
    Invoice& inv = *made[i];
    inv.Number = std::move(*number);
    inv.Date = issued;
    defaultReference(inv);
    out.push_back(std::move(details[i]));
  }
  return out;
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
      setReceiverAndSettings(inv, rows, 0, settings, *cur, *performance);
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
