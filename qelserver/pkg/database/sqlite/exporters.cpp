// The table exporters: exporter definitions.
#include "eventmodel/trigger.h"
#include "qelserver/pkg/database/sqlite/internal/columns.h"
#include "qelserver/pkg/database/sqlite/internal/schema.h"

namespace qelserver::database::sqlite::internal {

const std::string_view kExportersSchema = R"sql(CREATE TABLE IF NOT EXISTS exporters (
	ID INTEGER NOT NULL UNIQUE,
	Name TEXT NOT NULL DEFAULT '',
	[Filter] TEXT NOT NULL DEFAULT '',
	TriggerTimingPoint TEXT NOT NULL DEFAULT '',
	TriggerResultID INTEGER NOT NULL DEFAULT 0,
	TriggerSplit TEXT NOT NULL DEFAULT '',
	DestinationType TEXT NOT NULL DEFAULT '',
	Destination TEXT NOT NULL DEFAULT '',
	[Data] TEXT NOT NULL DEFAULT '',
	MTB INTEGER NOT NULL DEFAULT 0,
	MQL INTEGER NOT NULL DEFAULT 0,
	ProcessingDelay INTEGER NOT NULL DEFAULT 0,
	LineEnding TEXT NOT NULL DEFAULT '',
	StartPaused INTEGER NOT NULL DEFAULT 0,
	IgnoreBefore INTEGER NOT NULL DEFAULT 0,
	IgnoreAfter INTEGER NOT NULL DEFAULT 0,
	Encoding TEXT NOT NULL DEFAULT '',
	OrderPos INTEGER NOT NULL DEFAULT 0,
	ConnectMsg TEXT NOT NULL DEFAULT '',
	PRIMARY KEY (ID AUTOINCREMENT)
);
)sql";

}  // namespace qelserver::database::sqlite::internal

namespace qelserver::database::sqlite {

namespace {

using eventmodel::Exporter;

const internal::Columns<Exporter>& exporterColumns() {
    using internal::field;
    static const internal::Columns<Exporter> kCols("exporters",
                                                   {{"ID", field<&Exporter::ID>},
                                                    {"Name", field<&Exporter::Name>},
                                                    {"Filter", field<&Exporter::Filter>},
                                                    {"TriggerTimingPoint", field<&Exporter::TriggerTimingPoint>},
                                                    {"TriggerResultID", field<&Exporter::TriggerResultID>},
                                                    {"TriggerSplit", field<&Exporter::TriggerSplit>},
                                                    {"DestinationType", field<&Exporter::DestinationType>},
                                                    {"Destination", field<&Exporter::Destination>},
                                                    {"Data", field<&Exporter::Data>},
                                                    {"MTB", field<&Exporter::MTB>},
                                                    {"MQL", field<&Exporter::MQL>},
                                                    {"ProcessingDelay", field<&Exporter::ProcessingDelay>},
                                                    {"LineEnding", field<&Exporter::LineEnding>},
                                                    {"StartPaused", field<&Exporter::StartPaused>},
                                                    {"IgnoreBefore", field<&Exporter::IgnoreBefore>},
                                                    {"IgnoreAfter", field<&Exporter::IgnoreAfter>},
                                                    {"Encoding", field<&Exporter::Encoding>},
                                                    {"OrderPos", field<&Exporter::OrderPos>},
                                                    {"ConnectMsg", field<&Exporter::ConnectMsg>}});
    return kCols;
}

}  // namespace

Result<Refs<Exporter>> SQLite::ExportersLoad() {
    const auto& cols = exporterColumns();
    return internal::loadRefs(*this, cols,
                              Builder::Select(cols.names).From(cols.table).OrderBy("OrderPos, ID").Build());
}

Result<std::int64_t> SQLite::ExporterCreateOrUpdate(const Exporter& e) {
    return internal::writeRow(*this, exporterColumns(), e);
}

Result<void> SQLite::ExporterDelete(std::int64_t id) {
    return internal::deleteByID(*this, "exporters", id, "could not delete id [{}] <nil>");
}

}  // namespace qelserver::database::sqlite
