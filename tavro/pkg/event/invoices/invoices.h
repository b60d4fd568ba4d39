// invoices: the invoices feature of one event connection: the invoice settings with their defaults,
// the invoice layout (a certificate layout whose zones let pages grow with the items), the invoice as
// a PDF document drawn by the certificate PDF creator, optionally carrying its e-invoice XML as the
// associated file "zugferd-invoice.xml", and the client's invoice operations passed through.
//
//   invoices::Command inv(client, pictures);
//   auto settings = inv.GetSettingsWithDefaults(lang);       // what registration forms create with
//   auto shown = inv.Show(17, lang);                         // shown->PDF, shown->Number
//   auto layout = adaptCertificate(*inv.TemplateGet(lang), 20);  // the pages of 20 items
//
// A Command keeps no state of its own; any number of requests may use it at once. Show asks the event
// server twice for the invoice: for its items and e-invoice data, and for the layout's field values.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/certificate/certificate.h"
#include "eventmodel/invoice/invoice.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/qelclient/qelclient.h"
#include "tavro/pkg/translator/translator.h"
#include "zvshared/genpdf/genpdf.h"

namespace tavro::event::pictures {
class Command;
}

namespace tavro::event::invoices {

namespace errors = lib::log::errors;
namespace invoice = eventmodel::invoice;
using eventmodel::certificate::Certificate;
using QELClientPtr = std::shared_ptr<lib::qelbase::qelclient::QELClient>;
using TranslationPtr = std::shared_ptr<const tavro::translator::Translation>;

// The setting holding the layout as JSON; empty: the built-in layout.
inline constexpr std::string_view kTemplateSetting = "InvoiceTemplate";
// The name of the attached e-invoice file.
inline constexpr std::string_view kEInvoiceFileName = "zugferd-invoice.xml";

// Returns the layout paginated for an invoice of `items` items: the layout itself without zones, else
// its zone elements placed page by page ("{n}": the item number in "Items" bands, the page number in
// the others). A page that places no item and no foot fails with 422 "invoice zone does not fit on a
// page"; pages stop at 999.
errors::Result<Certificate> adaptCertificate(const Certificate& layout, std::int64_t items);

// Returns the e-invoice XML of the invoice's kind: "zugferd" (any letter case) gives
// eInvoiceXML_ZUGFeRD; any other kind fails with 422 "Unknown e-invoice type: " + kind.
errors::Result<std::string> eInvoiceXML(const invoice::WithDetails& details);
// Returns the invoice as cross-industry invoice XML of the EXTENDED profile. Issuer and receiver
// countries must be in the country table (lib/information): 422 "issuer country not found", then
// "receiver country not found".
errors::Result<std::string> eInvoiceXML_ZUGFeRD(const invoice::WithDetails& details);

struct Options {
    zvshared::genpdf::FontLoader fonts{};  // empty: the local fonts
};

// A shown invoice: the PDF and the invoice's number.
struct Shown {
    std::string PDF;
    std::string Number;
};

// The invoices feature of one event connection.
class Command {
public:
    Command(QELClientPtr qel, std::shared_ptr<pictures::Command> pictures, Options options = {});

    // Returns the invoice settings from the event's settings; only when "InvoiceNumberScheme" is
    // empty do the defaults fill the empty fields. The read's error with empty settings.
    errors::Result<invoice::Settings> GetSettingsWithDefaults(const TranslationPtr& lang) const;
    // Returns the stored layout, the built-in one when none is stored; 422 when it is no valid JSON.
    errors::Result<Certificate> TemplateGet(const TranslationPtr& lang) const;
    // Stores the layout as JSON in "InvoiceTemplate".
    errors::Error TemplateSave(const Certificate& layout) const;
    // Returns the built-in A4 layout; its foot shows tax lines when any entry fee has tax.
    errors::Result<Certificate> DefaultTemplate(const TranslationPtr& lang) const;
    // Returns the invoice as PDF, with its e-invoice XML attached when it has an e-invoice kind.
    errors::Result<Shown> Show(std::int64_t invoiceID, const TranslationPtr& lang) const;

    // The client's operations, unchanged.
    errors::Error Create(std::string_view filter, const invoice::Settings& settings) const;
    errors::Result<std::vector<invoice::WithDetails>> Preview(std::string_view filter,
                                                              const invoice::Settings& settings) const;
    errors::Result<std::vector<invoice::WithSum>> Get(const invoice::Filter* filter) const;
    errors::Result<invoice::WithDetails> Details(std::int64_t id,
                                                 const std::optional<std::vector<std::string>>& fields) const;
    errors::Error Reverse(const std::vector<std::int64_t>& ids, const invoice::Settings& settings) const;
    errors::Error Delete(const std::vector<std::int64_t>& ids) const;
    errors::Error Sent(const std::vector<std::int64_t>& ids) const;

    // Returns the layout of printed dates: "SpecialDateformat", else the translation's "GEN_DATEFORMAT".
    errors::Result<std::string> getLayoutDateFormat(const TranslationPtr& lang) const;

private:
    QELClientPtr qel_;
    std::shared_ptr<pictures::Command> pictures_;
    Options options_;
};

}  // namespace tavro::event::invoices
