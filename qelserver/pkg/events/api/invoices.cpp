#include <charconv>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "eventmodel/invoice/invoice.h"
#include "lib/helpers/lists.h"
#include "qelserver/pkg/events/api/internal/handlers.h"
#include "qelserver/pkg/events/command/command.h"

namespace qelserver::events::api::internal {

namespace {

namespace errors = lib::log::errors;

// The receiver expressions and payment terms an invoice request starts from; the body's fields
// replace them.
errors::Result<eventmodel::invoice::Settings> invoiceSettings(const QELJob& job) {
    eventmodel::invoice::Settings s;
    s.ReceiverFieldCompany = "\"\"";
    s.ReceiverFieldName = "[FLNAME]";
    s.ReceiverFieldAddressLine1 = "[STREET]";
    s.ReceiverFieldAddressLine2 = "\"\"";
    s.ReceiverFieldCity = "[CITY]";
    s.ReceiverFieldZIP = "[ZIP]";
    s.ReceiverFieldState = "[STATE2]";
    s.ReceiverFieldCountry = "[COUNTRY]";
    s.PaymentTerms.DueDays = 14;
    if (!job.DataBytes.empty())
        if (auto err = DecodeJSON(job.DataBytes, s)) return std::unexpected(std::move(err));
    return s;
}

// Returns the IDs of "id": pieces between commas, each a decimal integer with an optional sign, any
// other piece 0. None given: "no id given" (-400).
errors::Result<std::vector<std::int64_t>> invoiceIDs(const HTTPParams& params) {
    const std::string text = params.GetString("id");
    if (text.empty()) return std::unexpected(errors::New("no id given", errors::ErrNo{-400}));
    std::vector<std::int64_t> ids;
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        std::string_view piece(text.data() + start, (comma == std::string::npos ? text.size() : comma) - start);
        if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
        std::int64_t n = 0;
        const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
        ids.push_back(ec == std::errc() && end == piece.data() + piece.size() && !piece.empty() ? n : 0);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return ids;
}

// Decodes the optional filter body; an empty body lets every invoice through (null).
errors::Error invoiceFilter(const QELJob& job, eventmodel::invoice::Filter& filter, bool& given) {
    given = !job.DataBytes.empty();
    if (!given) return {};
    return DecodeJSON(job.DataBytes, filter);
}

}  // namespace

JobResult apiInvoices::Preview(const HTTPParams& params, const QELJob& job) {
    const std::string filter = params.GetString("filter");
    auto settings = invoiceSettings(job);
    if (!settings) return job.RespondError(settings.error());
    auto shown = cmd.Invoices.Preview(filter, *settings);
    if (!shown) return job.RespondError(shown.error());
    return job.RespondObject(shown->AllDetails());
}

JobResult apiInvoices::Create(const HTTPParams& params, const QELJob& job) {
    const std::string filter = params.GetString("filter");
    auto settings = invoiceSettings(job);
    if (!settings) return job.RespondError(settings.error());
    return job.RespondError(cmd.Invoices.Create(filter, job, *settings));
}

JobResult apiInvoices::Recreate(const HTTPParams& params, const QELJob& job) {
    auto ids = invoiceIDs(params);
    if (!ids) return job.RespondError(ids.error());
    auto settings = invoiceSettings(job);
    if (!settings) return job.RespondError(settings.error());
    return job.RespondError(cmd.Invoices.Recreate(*ids, job, *settings));
}

JobResult apiInvoices::Get(const HTTPParams&, const QELJob& job) {
    eventmodel::invoice::Filter filter;
    bool given = false;
    if (auto err = invoiceFilter(job, filter, given)) return job.RespondError(err);
    auto got = cmd.Invoices.Get(given ? &filter : nullptr);
    if (!got) return job.RespondError(got.error());
    return job.RespondObject(*got);
}

JobResult apiInvoices::GetWithDetails(const HTTPParams&, const QELJob& job) {
    eventmodel::invoice::Filter filter;
    bool given = false;
    if (auto err = invoiceFilter(job, filter, given)) return job.RespondError(err);
    auto got = cmd.Invoices.GetWithDetails(given ? &filter : nullptr);
    if (!got) return job.RespondError(got.error());
    return job.RespondObject(*got);
}

JobResult apiInvoices::PayRefMap(const HTTPParams&, const QELJob& job) {
    eventmodel::invoice::Filter filter;
    bool given = false;
    if (auto err = invoiceFilter(job, filter, given)) return job.RespondError(err);
    auto got = cmd.Invoices.PayRefMap(given ? &filter : nullptr);
    if (!got) return job.RespondError(got.error());
    return job.RespondJSON(nlohmann::json(*got).dump());
}

JobResult apiInvoices::Details(const HTTPParams& params, const QELJob& job) {
    const std::int64_t id = params.GetInt("id");
    if (id <= 0) return job.RespondError(errors::New("no id given", errors::ErrNo{-400}));
    std::vector<std::string> fields;
    if (!job.DataBytes.empty()) fields = lib::helpers::SplitFieldList(job.DataBytes);
    auto got = cmd.Invoices.Details(id, fields);
    if (!got) return job.RespondError(got.error());
    return job.RespondObject(*got);
}

JobResult apiInvoices::Reverse(const HTTPParams& params, const QELJob& job) {
    auto ids = invoiceIDs(params);
    if (!ids) return job.RespondError(ids.error());
    auto settings = invoiceSettings(job);
    if (!settings) return job.RespondError(settings.error());
    return job.RespondError(cmd.Invoices.Reverse(*ids, *settings, job));
}

JobResult apiInvoices::Delete(const HTTPParams& params, const QELJob& job) {
    auto ids = invoiceIDs(params);
    if (!ids) return job.RespondError(ids.error());
    return job.RespondError(cmd.Invoices.Delete(*ids, job));
}

JobResult apiInvoices::Sent(const HTTPParams& params, const QELJob& job) {
    auto ids = invoiceIDs(params);
    if (!ids) return job.RespondError(ids.error());
    return job.RespondError(cmd.Invoices.Sent(*ids, job));
}

}  // namespace qelserver::events::api::internal
