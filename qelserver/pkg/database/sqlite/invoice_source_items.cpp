// The table invoiceSourceItems: the source items of invoices.
#include "qelserver/pkg/database/sqlite/internal/schema.h"

namespace qelserver::database::sqlite::internal {

const std::string_view kInvoiceSourceItemsSchema = R"sql(CREATE TABLE IF NOT EXISTS invoiceSourceItems (
	ID INTEGER NOT NULL UNIQUE,
	InvoiceID INTEGER NOT NULL DEFAULT 0,
	PID INTEGER NOT NULL DEFAULT 0,
	EntryFeeID INTEGER NOT NULL DEFAULT 0,
	EntryFeeName TEXT NOT NULL DEFAULT '',
	Multiplication INTEGER NOT NULL DEFAULT 10000,
	Amount INTEGER NOT NULL DEFAULT 0,
	TaxRate INTEGER NOT NULL DEFAULT 0,
	IsProcessingFee INTEGER NOT NULL DEFAULT 0,
	Credit INTEGER NOT NULL DEFAULT 0,
	PRIMARY KEY (ID AUTOINCREMENT),
	FOREIGN KEY (InvoiceID) REFERENCES invoices (ID) ON DELETE CASCADE ON UPDATE CASCADE
);
)sql";

}  // namespace qelserver::database::sqlite::internal
