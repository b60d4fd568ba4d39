#include "qelserver/pkg/database/sqlite/internal/schema.h"

#include <array>

namespace qelserver::database::sqlite::internal {

std::span<const TableSchema> Tables() {
    static const std::array<TableSchema, 24> kTables{{
        {"agegroups", &kAgeGroupsSchema, "error creating agegroups table"},
        {"contests", &kContestsSchema, "error creating contests table"},
        {"bibranges", &kBibRangesSchema, "error creating bibranges table"},
        {"participants", &kParticipantsSchema, "error creating participants table"},
        {"customFields", &kCustomFieldsSchema, "error creating customFields table"},
        {"customFieldValues", &kCustomFieldValuesSchema, "error creating customFieldValues table"},
        {"entryfees", &kEntryFeesSchema, "error creating entryfee table"},
        {"exporters", &kExportersSchema, "error creating exporters table"},
        {"history", &kHistorySchema, "error creating history table"},
        {"overwriteValues", &kOverwriteValuesSchema, "error creating overwrites table"},
        {"rankings", &kRankingsSchema, "error creating ranks table"},
        {"rawdata", &kRawDataSchema, "error creating rawdata table"},
        {"rawdatarules", &kRawDataRulesSchema, "error creating rawdatarules table"},
        {"results", &kResultsSchema, "error creating results table"},
        {"settings", &kSettingsSchema, "error creating settings table"},
        {"splits", &kSplitsSchema, "error creating splits table"},
        {"tableValues", &kTableValuesSchema, "error creating tablevalues table"},
        {"teamScores", &kTeamScoresSchema, "error creating teamscores table"},
        {"times", &kTimesSchema, "error creating times table"},
        {"timingpointrules", &kTimingPointRulesSchema, "error creating timingpointrules table"},
        {"timingpoints", &kTimingPointsSchema, "error creating timingpoints table"},
        {"vouchers", &kVouchersSchema, "error creating vouchers table"},
        {"invoices", &kInvoicesSchema, "error creating invoices table"},
        {"invoiceSourceItems", &kInvoiceSourceItemsSchema, "error creating invoiceItems table"},
    }};
    return kTables;
}

}  // namespace qelserver::database::sqlite::internal
