// The table invoices: invoices.
#include <fmt/ranges.h>

#include "eventmodel/invoice/invoice.h"
#include "qelserver/pkg/database/sqlite/internal/columns.h"
#include "qelserver/pkg/database/sqlite/internal/schema.h"

namespace qelserver::database::sqlite::internal {

const std::string_view kInvoicesSchema = R"sql(CREATE TABLE IF NOT EXISTS invoices (
	ID INTEGER NOT NULL UNIQUE,
	Number TEXT NOT NULL DEFAULT '',
	Date DATE NOT NULL DEFAULT '0000-00-00',
	PID INTEGER NOT NULL DEFAULT 0,
	ReceiverCompany TEXT NOT NULL DEFAULT '',
	ReceiverName TEXT NOT NULL DEFAULT 0,
	ReceiverAddressLine1 TEXT NOT NULL DEFAULT '',
	ReceiverAddressLine2 TEXT NOT NULL DEFAULT '',
	ReceiverCity TEXT NOT NULL DEFAULT '',
	ReceiverZIP TEXT NOT NULL DEFAULT '',
	ReceiverState TEXT NOT NULL DEFAULT 0,
	ReceiverCountry INTEGER NOT NULL DEFAULT 0,
	ReceiverReference TEXT NOT NULL DEFAULT '',
	ReceiverTaxID TEXT NOT NULL DEFAULT '',
	ReceiverVATID TEXT NOT NULL DEFAULT '',
	IssuerCompany TEXT NOT NULL DEFAULT '',
	IssuerName TEXT NOT NULL DEFAULT 0,
	IssuerAddressLine1 TEXT NOT NULL DEFAULT 0,
	IssuerAddressLine2 TEXT NOT NULL DEFAULT 0,
	IssuerCity TEXT NOT NULL DEFAULT '',
	IssuerZIP TEXT NOT NULL DEFAULT 0,
	IssuerState TEXT NOT NULL DEFAULT '',
	IssuerCountry INTEGER NOT NULL DEFAULT 0,
	IssuerTaxID TEXT NOT NULL DEFAULT '',
	IssuerVATID TEXT NOT NULL DEFAULT '',
	Currency TEXT NOT NULL DEFAULT '',
	LegalNotes TEXT NOT NULL DEFAULT '',
	Performance DATE NOT NULL DEFAULT '0000-00-00',
	EInvoice TEXT NOT NULL DEFAULT '',
	PaymentTermsMethod INTEGER NOT NULL DEFAULT 0,
	PaymentTermsAccountOwner TEXT NOT NULL DEFAULT '',
	PaymentTermsIBAN TEXT NOT NULL DEFAULT '',
	PaymentTermsBIC TEXT NOT NULL DEFAULT '',
	PaymentTermsAccountNo TEXT NOT NULL DEFAULT '',
	PaymentTermsBranchNo TEXT NOT NULL DEFAULT '',
	PaymentTermsBankName TEXT NOT NULL DEFAULT '',
	PaymentTermsDueDays INTEGER NOT NULL DEFAULT 0,
	PaymentTermsReference TEXT NOT NULL DEFAULT '',
	PaymentTermsMandateID TEXT NOT NULL DEFAULT '',
	PaymentTerms TEXT NOT NULL DEFAULT '',
	Sent TIMESTAMP NOT NULL DEFAULT '0000-00-00 00:00:00',
	PRIMARY KEY (ID AUTOINCREMENT)
);
)sql";

}  // namespace qelserver::database::sqlite::internal

namespace qelserver::database::sqlite {

namespace {

using eventmodel::invoice::Invoice;
using eventmodel::invoice::Party;
using eventmodel::invoice::PaymentTerms;

// The receiver, issuer and payment terms spread over prefixed columns of the one row.
const internal::Columns<Invoice>& invoiceColumns() {
    using internal::field;
    using internal::nested;
    static const internal::Columns<Invoice> kCols(
        "invoices", {{"ID", field<&Invoice::ID>},
                     {"Number", field<&Invoice::Number>},
                     {"ReceiverReference", field<&Invoice::ReceiverReference>},
                     {"Date", field<&Invoice::Date>},
                     {"PID", field<&Invoice::PID>},
                     {"ReceiverCompany", nested<&Invoice::Receiver, &Party::Company>},
                     {"ReceiverName", nested<&Invoice::Receiver, &Party::Name>},
                     {"ReceiverAddressLine1", nested<&Invoice::Receiver, &Party::AddressLine1>},
                     {"ReceiverAddressLine2", nested<&Invoice::Receiver, &Party::AddressLine2>},
                     {"ReceiverCity", nested<&Invoice::Receiver, &Party::City>},
                     {"ReceiverZIP", nested<&Invoice::Receiver, &Party::ZIP>},
                     {"ReceiverState", nested<&Invoice::Receiver, &Party::State>},
                     {"ReceiverCountry", nested<&Invoice::Receiver, &Party::Country>},
                     {"ReceiverTaxID", nested<&Invoice::Receiver, &Party::TaxID>},
                     {"ReceiverVATID", nested<&Invoice::Receiver, &Party::VATID>},
                     {"IssuerCompany", nested<&Invoice::Issuer, &Party::Company>},
                     {"IssuerName", nested<&Invoice::Issuer, &Party::Name>},
                     {"IssuerAddressLine1", nested<&Invoice::Issuer, &Party::AddressLine1>},
                     {"IssuerAddressLine2", nested<&Invoice::Issuer, &Party::AddressLine2>},
                     {"IssuerCity", nested<&Invoice::Issuer, &Party::City>},
                     {"IssuerZIP", nested<&Invoice::Issuer, &Party::ZIP>},
                     {"IssuerState", nested<&Invoice::Issuer, &Party::State>},
                     {"IssuerCountry", nested<&Invoice::Issuer, &Party::Country>},
                     {"IssuerTaxID", nested<&Invoice::Issuer, &Party::TaxID>},
                     {"IssuerVATID", nested<&Invoice::Issuer, &Party::VATID>},
                     {"Currency", field<&Invoice::Currency>},
                     {"LegalNotes", field<&Invoice::LegalNotes>},
                     {"Performance", field<&Invoice::PerformanceDate>},
                     {"EInvoice", field<&Invoice::EInvoice>},
                     {"PaymentTermsMethod", nested<&Invoice::PaymentTerms, &PaymentTerms::Method>},
                     {"PaymentTermsAccountOwner", nested<&Invoice::PaymentTerms, &PaymentTerms::AccountOwner>},
                     {"PaymentTermsIBAN", nested<&Invoice::PaymentTerms, &PaymentTerms::IBAN>},
                     {"PaymentTermsBIC", nested<&Invoice::PaymentTerms, &PaymentTerms::BIC>},
                     {"PaymentTermsAccountNo", nested<&Invoice::PaymentTerms, &PaymentTerms::AccountNo>},
                     {"PaymentTermsBranchNo", nested<&Invoice::PaymentTerms, &PaymentTerms::BranchNo>},
                     {"PaymentTermsBankName", nested<&Invoice::PaymentTerms, &PaymentTerms::BankName>},
                     {"PaymentTermsDueDays", nested<&Invoice::PaymentTerms, &PaymentTerms::DueDays>},
                     {"PaymentTermsReference", nested<&Invoice::PaymentTerms, &PaymentTerms::Reference>},
                     {"PaymentTermsMandateID", nested<&Invoice::PaymentTerms, &PaymentTerms::MandateID>},
                     {"PaymentTerms", nested<&Invoice::PaymentTerms, &PaymentTerms::Terms>},
                     {"Sent", field<&Invoice::Sent>}});
    return kCols;
}

}  // namespace

Result<Refs<Invoice>> SQLite::InvoicesLoad() {
    const auto& cols = invoiceColumns();
    return internal::loadRefs(*this, cols, Builder::Select(cols.names).From(cols.table).OrderBy("ID").Build());
}

Result<std::int64_t> SQLite::InvoicesCreateOrUpdate(const Invoice& inv) {
    return internal::writeRow(*this, invoiceColumns(), inv);
}

Result<void> SQLite::InvoicesDelete(const std::vector<std::int64_t>& ids) {
    // The source items of the invoices go with them through their foreign key.
    return internal::execWithMsg(*this,
                                 Builder::Delete("invoices").WhereIn("ID", std::span<const std::int64_t>(ids)).Build(),
                                 fmt::format("could not delete id [[{}]] <nil>", fmt::join(ids, " ")));
}

Result<void> SQLite::InvoicesDeleteAll() {
    return internal::execWithMsg(*this, Builder::Delete("invoices").Build(), "could not delete all invoices <nil>");
}

}  // namespace qelserver::database::sqlite
