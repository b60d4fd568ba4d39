// The creation texts of the event file's tables, one per table source file, and the order in which a new
// file gets them.
#pragma once

#include <span>
#include <string_view>

namespace qelserver::database::sqlite::internal {

extern const std::string_view kAgeGroupsSchema;
extern const std::string_view kContestsSchema;
extern const std::string_view kBibRangesSchema;
extern const std::string_view kParticipantsSchema;
extern const std::string_view kCustomFieldsSchema;
extern const std::string_view kCustomFieldValuesSchema;
extern const std::string_view kEntryFeesSchema;
extern const std::string_view kExportersSchema;
extern const std::string_view kHistorySchema;
extern const std::string_view kOverwriteValuesSchema;
extern const std::string_view kRankingsSchema;
extern const std::string_view kRawDataSchema;
extern const std::string_view kRawDataRulesSchema;
extern const std::string_view kResultsSchema;
extern const std::string_view kSettingsSchema;
extern const std::string_view kSplitsSchema;
extern const std::string_view kTableValuesSchema;
extern const std::string_view kTeamScoresSchema;
extern const std::string_view kTimesSchema;
extern const std::string_view kTimingPointRulesSchema;
extern const std::string_view kTimingPointsSchema;
extern const std::string_view kVouchersSchema;
extern const std::string_view kInvoicesSchema;
extern const std::string_view kInvoiceSourceItemsSchema;

struct TableSchema {
    std::string_view table;
    const std::string_view* createSQL;  // CREATE TABLE and its indexes, separated by ";"
    std::string_view failureMessage;    // logged and put in front of the cause when creation fails
};

// The 24 tables in the order of creation (parents before the tables that refer to them).
std::span<const TableSchema> Tables();

}  // namespace qelserver::database::sqlite::internal
