// The invoices of the tests: one paid by transfer, in two tax rates, with every optional part set.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "eventmodel/date/date.h"
#include "eventmodel/invoice/invoice.h"
#include "lib/information/information.h"
#include "lib/log/errors/errors.h"

namespace tavro::event::invoices::fixture {

// Returns the error's code and text: "422 issuer country not found".
inline std::string err(const lib::log::errors::Error& e) {
    return std::to_string(lib::log::errors::No(e)) + " " + e.Text();
}

// Returns an invoice of 2 x 10.00 at 19 % on top and 1 x 11.90 holding 19 %, from Germany to Austria,
// dated 2024-03-28, due in 5 days by SEPA transfer. Loads the country table of testdata once, unless
// one is there.
inline eventmodel::invoice::WithDetails Transfer() {
    static const bool countries = [] {
        return lib::information::GetCountry(276) != nullptr ||
               bool(lib::information::LoadCountriesFromFile("testdata"));
    }();
    if (!countries) std::abort();
    namespace invoice = eventmodel::invoice;
    using eventmodel::decimal::Val;
    auto inv = std::make_shared<invoice::Invoice>();
    inv->ID = 17;
    inv->Number = "2024-0017";
    inv->ReceiverReference = "Order 7 <A&B>";
    inv->Date = eventmodel::date::New(2024, 3, 28);
    inv->PID = 42;
    inv->Receiver = {.Name = "Anna Muster",
                     .AddressLine1 = "Ringweg 5",
                     .AddressLine2 = "Top 4",
                     .City = "Wien",
                     .ZIP = "1010",
                     .Country = 40};
    inv->Issuer = {.Company = "Lauftreff Nord e.V.",
                   .AddressLine1 = "Hafenstraße 3",
                   .City = "Hamburg",
                   .ZIP = "20457",
                   .State = "HH",
                   .Country = 276,
                   .TaxID = "22/815/08150",
                   .VATID = "DE123456789"};
    inv->Currency = "EUR";
    inv->LegalNotes = "Registered association, court of Hamburg";
    inv->PerformanceDate = eventmodel::date::New(2024, 5, 12);
    inv->EInvoice = "zugferd";
    inv->PaymentTerms = {.Method = 0,
                         .AccountOwner = "Lauftreff Nord e.V.",
                         .IBAN = "DE02120300000000202051",
                         .BIC = "BYLADEM1001",
                         .DueDays = 5,
                         .Reference = "RF-2024-17",
                         .Terms = "within 5 days"};
    invoice::WithDetails d;
    d.Invoice = inv;
    d.Items = std::vector<invoice::Item>{
        {.Count = Val("2"),
         .EntryFeeID = 4,
         .EntryFeeName = "Half marathon",
         .UnitPrice = Val("10"),
         .TaxRate = Val("0.19")},
        {.Count = Val("1"),
         .EntryFeeID = 7,
         .EntryFeeName = "T-shirt",
         .UnitPrice = Val("11.9"),
         .TaxRate = Val("-0.19")},
    };
    for (auto& it : *d.Items) it.Tax = invoice::Tax(it.Amount(), it.TaxRate);
    d.ComputeSums();
    return d;
}

}  // namespace tavro::event::invoices::fixture
