// The table invoiceSourceItems: the source items of invoices.
#include "eventmodel/invoice/invoice.h"
#include "qelserver/pkg/database/sqlite/internal/columns.h"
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

namespace qelserver::database::sqlite {

namespace {

using eventmodel::invoice::SourceItem;

const internal::Columns<SourceItem>& sourceItemColumns() {
    using internal::field;
    static const internal::Columns<SourceItem> kCols("invoiceSourceItems",
                                                     {{"ID", field<&SourceItem::ID>},
                                                      {"InvoiceID", field<&SourceItem::InvoiceID>},
                                                      {"PID", field<&SourceItem::PID>},
                                                      {"EntryFeeID", field<&SourceItem::EntryFeeID>},
                                                      {"EntryFeeName", field<&SourceItem::EntryFeeName>},
                                                      {"Multiplication", field<&SourceItem::Multiplication>},
                                                      {"Amount", field<&SourceItem::Amount>},
                                                      {"TaxRate", field<&SourceItem::TaxRate>},
                                                      {"IsProcessingFee", field<&SourceItem::IsProcessingFee>},
                                                      {"Credit", field<&SourceItem::Credit>}});
    return kCols;
}

}  // namespace

Result<Refs<SourceItem>> SQLite::InvoiceSourceItemsLoad() {
    const auto& cols = sourceItemColumns();
    return internal::loadRefs(*this, cols, Builder::Select(cols.names).From(cols.table).OrderBy("ID").Build());
}

Result<std::int64_t> SQLite::InvoiceSourceItemsCreateOrUpdate(const SourceItem& item) {
    return internal::writeRow(*this, sourceItemColumns(), item);
}

Result<void> SQLite::InvoiceSourceItemsDelete(std::int64_t id) {
    return internal::deleteByID(*this, "invoiceSourceItems", id, "could not delete id [{}] <nil>");
}

}  // namespace qelserver::database::sqlite
