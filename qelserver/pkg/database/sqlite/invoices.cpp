// The table invoices: invoices.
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
