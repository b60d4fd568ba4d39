#include <algorithm>
#include <memory>
#include <string>

#include "lib/gofmt/gofmt.h"
#include "qelserver/pkg/events/command/invoices/invoices.h"
#include "qelserver/pkg/events/engine/fields/arrayeval.h"

namespace qelserver::events::command::invoices {

namespace errors = lib::log::errors;

namespace {

Error errorOf(const Result<void>& r) { return r ? Error{} : r.error(); }

}  // namespace

Error Invoices::Reverse(std::span<const std::int64_t> ids, const Settings& settings, const QELJob& job) {
    if (settings.NumberScheme.empty()) return errors::New("no number scheme given", errors::ErrNo{-400});
    // One call issues one credit note per invoice: an ID given twice would cancel the invoice twice.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (std::find(ids.begin(), ids.begin() + std::ptrdiff_t(i), ids[i]) != ids.begin() + std::ptrdiff_t(i)) {
            return errors::New(lib::gofmt::Sprintf("invoice %d given twice", ids[i]), errors::ErrNo{-400});
        }
    }
    if (ids.empty()) return {};
    auto scheme = ReplaceDatePlaceholders(settings.NumberScheme);
    if (!scheme) return scheme.error();
    const auto issued = today();
    return sync_.WriteJob(true, job,
                          [&]() -> Error { return errorOf(engine_.Invoices().Reverse(ids, *scheme, issued)); });
}

Error Invoices::Delete(std::span<const std::int64_t> ids, const QELJob& job) {
    if (ids.empty()) return {};
    return sync_.WriteJob(true, job, [&]() -> Error { return errorOf(engine_.Invoices().Delete(ids)); });
}

Error Invoices::Sent(std::span<const std::int64_t> ids, const QELJob& job) {
    if (ids.empty()) return {};
    return sync_.WriteJob(true, job, [&]() -> Error { return errorOf(engine_.Invoices().Sent(ids)); });
}

Result<std::vector<WithSum>> Invoices::Get(const Filter* filter) { return engine_.Invoices().Get(filter); }

Result<std::vector<SharedDetails>> Invoices::GetWithDetails(const Filter* filter) {
    return engine_.Invoices().GetWithDetails(filter);
}

Result<std::map<std::string, std::string>> Invoices::PayRefMap(const Filter* filter) {
    auto invoices = Get(filter);
    if (!invoices) return std::unexpected(std::move(invoices).error());
    std::map<std::string, std::string> out;
    for (const WithSum& w : *invoices) {
        if (!w.Invoice->PaymentTerms.Reference.empty()) out[w.Invoice->PaymentTerms.Reference] = w.Invoice->Number;
    }
    return out;
}

Result<WithDetails> Invoices::Details(std::int64_t id, std::span<const std::string> fields) {
    auto d = engine_.Invoices().Details(id);
    if (!d || fields.empty()) return d;
    d->Fields.emplace();
    auto [pid, found] = engine_.Participants->PIDByID(d->Invoice->PID);
    if (!found) return d;
    // The invoice fields of the expressions read this invoice.
    auto env = memdb::gen::NewGetValueEnv();
    env->Invoice = std::make_shared<const WithDetails>(*d);
    const auto values =
        engine::fields::MultiEvalArray(*engine_.Fields, memdb::gen::PartIDList{pid}, fields, {}, env.get());
    for (std::size_t i = 0; i < fields.size(); ++i) (*d->Fields)[fields[i]] = values[i]->Item(0);
    return d;
}

}  // namespace qelserver::events::command::invoices
