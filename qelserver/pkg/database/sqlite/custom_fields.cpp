// The table customFields: definitions of custom fields.
#include "qelserver/pkg/database/sqlite/internal/columns.h"
#include "qelserver/pkg/database/sqlite/internal/schema.h"

namespace qelserver::database::sqlite::internal {

const std::string_view kCustomFieldsSchema = R"sql(CREATE TABLE IF NOT EXISTS customFields (
	ID INTEGER NOT NULL UNIQUE,
	Name TEXT NOT NULL DEFAULT '',
	AltName TEXT NOT NULL DEFAULT '',
	Label TEXT NOT NULL DEFAULT '',
	[Group] TEXT NOT NULL DEFAULT '',
	FieldType INTEGER NOT NULL DEFAULT 0,
	Enabled BOOLEAN NOT NULL DEFAULT TRUE,
	Config TEXT NOT NULL DEFAULT '',
	OrderPos INTEGER NOT NULL DEFAULT 0,
	[Default] TEXT NOT NULL DEFAULT '',
	Placeholder TEXT NOT NULL DEFAULT '',
	Mandatory BOOLEAN NOT NULL DEFAULT FALSE,
	MinLen INTEGER NOT NULL DEFAULT 0,
	MaxLen INTEGER NOT NULL DEFAULT 0,
	PRIMARY KEY (ID AUTOINCREMENT)
);
)sql";

}  // namespace qelserver::database::sqlite::internal

namespace qelserver::database::sqlite {

namespace {

using eventmodel::CustomField;

const internal::Columns<CustomField>& customFieldColumns() {
    using internal::field;
    static const internal::Columns<CustomField> kCols("customFields",
                                                      {{"ID", field<&CustomField::ID>},
                                                       {"Name", field<&CustomField::Name>},
                                                       {"AltName", field<&CustomField::AltName>},
                                                       {"Label", field<&CustomField::Label>},
                                                       {"[Group]", field<&CustomField::Group>},
                                                       {"FieldType", field<&CustomField::FieldType>},
                                                       {"Enabled", field<&CustomField::Enabled>},
                                                       {"Config", field<&CustomField::Config>},
                                                       {"OrderPos", field<&CustomField::OrderPos>},
                                                       {"[Default]", field<&CustomField::Default>},
                                                       {"Placeholder", field<&CustomField::Placeholder>},
                                                       {"Mandatory", field<&CustomField::Mandatory>},
                                                       {"MinLen", field<&CustomField::MinLen>},
                                                       {"MaxLen", field<&CustomField::MaxLen>}});
    return kCols;
}

}  // namespace

Result<std::vector<CustomField>> SQLite::CustomFieldsLoad() {
    const auto& cols = customFieldColumns();
    return internal::loadWith<std::vector<CustomField>>(
        *this, Builder::Select(cols.names).From(cols.table).OrderBy("OrderPos").Build(),
        [&](const Row& row, CustomField& cf) { return internal::scanRow(cols, row, cf); });
}

Result<std::int64_t> SQLite::CustomFieldCreateOrUpdate(const CustomField& cf) {
    return internal::writeRow(*this, customFieldColumns(), cf);
}

Result<void> SQLite::CustomFieldDeleteByID(std::int64_t id) {
    // The field's values go with it through their foreign key.
    return internal::deleteByID(*this, "customFields", id, "could not delete ID[{}] <nil>");
}

}  // namespace qelserver::database::sqlite
