// The schema of a new event file, read back from SQLite itself and compared with the file format.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"

namespace qelserver::database::sqlite {
namespace {

struct Column {
    const char* name;
    const char* type;
    bool notNull;
    const char* defaultValue;  // as written in the statement; nullptr: none
    int pk;                    // position in the primary key, 0: not part of it
};

struct Index {
    std::string name;
    bool unique;
    std::vector<std::string> columns;
    friend bool operator==(const Index&, const Index&) = default;
};

struct ForeignKey {
    std::string from, parent, to, onUpdate, onDelete;
    friend bool operator==(const ForeignKey&, const ForeignKey&) = default;
};

struct TableFacts {
    const char* table;
    std::vector<Column> columns;
};

// Every table of the file format with its columns in order.
const std::vector<TableFacts> kTables = {
    {"agegroups",
     {{"ID", "INTEGER", true, nullptr, 1},
      {"Name", "TEXT", true, "''", 0},
      {"ShortName", "TEXT", true, "''", 0},
      {"Sex", "TEXT", true, "''", 0},
      {"DoBFrom", "DATE", true, "'0000-00-00'", 0},
      {"DoBTo", "DATE", true, "'0000-00-00'", 0},
      {"AgeFrom", "INTEGER", true, "0", 0},
      {"AgeTo", "INTEGER", true, "0", 0},
      {"Contest", "INTEGER", true, "0", 0},
      {"OrderPos", "INTEGER", true, "0", 0},
      {"AGSet", "INTEGER", true, "0", 0}}},
    {"contests",
     {{"ID", "INTEGER", true, nullptr, 1},
      {"Name", "TEXT", true, "''", 0},
      {"NameShort", "TEXT", true, "''", 0},
      {"Color", "TEXT", true, "''", 0},
      {"DoBFrom", "DATE", true, "'0000-00-00'", 0},
      {"DoBTo", "DATE", true, "'0000-00-00'", 0},
      {"Sex", "TEXT", true, "''", 0},
      {"Start", "INTEGER", true, "0", 0},
      {"TimeFormat", "TEXT", true, "''", 0},
      {"TimeRounding", "INTEGER", true, "0", 0},
      {"StartTransponder", "INTEGER", true, "0", 0},
      {"StartResult", "INTEGER", true, "0", 0},
      {"TimeDifference", "INTEGER", true, "0", 0},
      {"FinishResult", "INTEGER", true, "0", 0},
      {"Sort1", "TEXT", true, "''", 0},
      {"SortDesc1", "BOOL", true, "FALSE", 0},
      {"Sort2", "TEXT", true, "''", 0},
      {"SortDesc2", "BOOL", true, "FALSE", 0},
      {"Sort3", "TEXT", true, "''", 0},
      {"SortDesc3", "BOOL", true, "FALSE", 0},
      {"Sort4", "TEXT", true, "''", 0},
      {"SortDesc4", "BOOL", true, "FALSE", 0},
      {"Inactive", "BOOL", true, "FALSE", 0},
      {"FinishTimeLimit", "INTEGER", true, "0", 0},
      {"Day", "INTEGER", true, "0", 0},
      {"Laps", "INTEGER", true, "0", 0},
      {"Length", "INTEGER", true, "0", 0},
      {"LengthUnit", "TEXT", true, "''", 0},
      {"MinResultID", "INTEGER", true, "0", 0},
      {"MinLapTime", "INTEGER", true, "0", 0},
      {"OrderPos", "FLOAT", true, "0", 0},
      {"TimingMode", "INTEGER", true, "0", 0},
      {"TimingModeFilter", "TEXT", true, "''", 0},
      {"Attributes", "TEXT", true, "''", 0}}},
    {"bibranges",
     {{"ID", "INTEGER", true, nullptr, 1},
      {"BibStart", "INTEGER", true, "0", 0},
      {"BibEnd", "INTEGER", true, "0", 0},
      {"ContestID", "INTEGER", true, "0", 0},
      {"TimeDifference", "INTEGER", true, "0", 0},
      {"FinishTimeLimit", "INTEGER", true, "0", 0},
      {"Comment", "TEXT", true, "''", 0},
      {"Filter", "TEXT", true, "''", 0},
      {"Disabled", "BOOL", true, "FALSE", 0}}},
    {"participants",
     {{"ID", "INTEGER", true, nullptr, 1},
      {"Bib", "INTEGER", true, "0", 0},
      {"ForeignKey", "TEXT", true, "''", 0},
      {"Transponder1", "TEXT", true, "''", 0},
      {"Transponder2", "TEXT", true, "''", 0},
      {"RegNo", "TEXT", true, "''", 0},
      {"Title", "TEXT", true, "''", 0},
      {"Lastname", "TEXT", true, "''", 0},
      {"Firstname", "TEXT", true, "''", 0},
      {"Sex", "TEXT", true, "''", 0},
      {"DateOfBirth", "DATE", true, "'0000-00-00'", 0},
      {"Street", "TEXT", true, "''", 0},
      {"ZIP", "TEXT", true, "''", 0},
      {"City", "TEXT", true, "''", 0},
      {"State", "TEXT", true, "''", 0},
      {"Country", "TEXT", true, "''", 0},
      {"Nation", "TEXT", true, "''", 0},
      {"AgeGroup1", "INTEGER", true, "0", 0},
      {"AgeGroup2", "INTEGER", true, "0", 0},
      {"AgeGroup3", "INTEGER", true, "0", 0},
      {"Club", "TEXT", true, "''", 0},
      {"Contest", "INTEGER", true, "0", 0},
      {"Status", "INTEGER", true, "0", 0},
      {"Booleans", "INTEGER", true, "0", 0},
      {"PaidEntryFee", "INTEGER", true, "0", 0},
      {"Phone", "TEXT", true, "''", 0},
      {"CellPhone", "TEXT", true, "''", 0},
      {"SendSMS", "INTEGER", true, "0", 0},
      {"Email", "TEXT", true, "''", 0},
      {"AccountNo", "TEXT", true, "''", 0},
      {"BranchNo", "TEXT", true, "''", 0},
      {"Bankname", "TEXT", true, "''", 0},
      {"AccountOwner", "TEXT", true, "''", 0},
      {"Comment", "TEXT", true, "''", 0},
      {"Created", "DATETIME", true, "CURRENT_TIMESTAMP", 0},
      {"Modified", "DATETIME", true, "CURRENT_TIMESTAMP", 0},
      {"Uploaded", "DATETIME", true, "CURRENT_TIMESTAMP", 0},
      {"ForeignID", "INTEGER", true, "0", 0},
      {"OPJSON", "TEXT", true, "''", 0},
      {"OPID", "INTEGER", true, "0", 0},
      {"OPMethod", "INTEGER", true, "0", 0},
      {"OPStatus", "INTEGER", true, "0", 0},
      {"OPEntryFee", "INTEGER", true, "0", 0},
      {"OPUserFee", "INTEGER", true, "0", 0},
      {"OPPaymentFee", "INTEGER", true, "0", 0},
      {"OPCurrency", "TEXT", true, "''", 0},
      {"OPToPay", "INTEGER", true, "0", 0},
      {"OPBalance", "INTEGER", true, "0", 0},
      {"OPBalanceDate", "DATETIME", true, "'0000-00-00 00:00:00'", 0},
      {"OPReference", "TEXT", true, "''", 0},
      {"IBAN", "TEXT", true, "''", 0},
      {"BIC", "TEXT", true, "''", 0},
      {"License", "TEXT", true, "''", 0},
      {"GroupRegPos", "INTEGER", true, "0", 0},
      {"CreatedBy", "TEXT", true, "''", 0},
      {"SEPAMandate", "TEXT", true, "''", 0},
      {"Password", "TEXT", true, "''", 0},
      {"Voucher", "TEXT", true, "''", 0},
      {"GroupID", "INTEGER", true, "0", 0},
      {"Language", "TEXT", true, "''", 0}}},
    {"customFields",
     {{"ID", "INTEGER", true, nullptr, 1},
      {"Name", "TEXT", true, "''", 0},
      {"AltName", "TEXT", true, "''", 0},
      {"Label", "TEXT", true, "''", 0},
      {"Group", "TEXT", true, "''", 0},
      {"FieldType", "INTEGER", true, "0", 0},
      {"Enabled", "BOOLEAN", true, "TRUE", 0},
      {"Config", "TEXT", true, "''", 0},
      {"OrderPos", "INTEGER", true, "0", 0},
      {"Default", "TEXT", true, "''", 0},
      {"Placeholder", "TEXT", true, "''", 0},
      {"Mandatory", "BOOLEAN", true, "FALSE", 0},
      {"MinLen", "INTEGER", true, "0", 0},
      {"MaxLen", "INTEGER", true, "0", 0}}},
    {"customFieldValues",
     {{"FieldID", "INTEGER", true, nullptr, 1},
      {"PID", "INTEGER", true, nullptr, 2},
      {"Value", "TEXT", true, "''", 0}}},
    {"entryfees",
     {{"ID", "INTEGER", true, nullptr, 1},
      {"Name", "TEXT", true, "''", 0},
      {"Contest", "INTEGER", true, "0", 0},
      {"DoBFrom", "DATE", true, "'1900-01-01'", 0},
      {"DoBTo", "DATE", true, "'2100-12-31'", 0},
      {"RegFrom", "DATE", true, "'1900-01-01'", 0},
      {"RegTo", "DATE", true, "'2100-12-31'", 0},
      {"Field", "TEXT", true, "''", 0},
      {"Operator", "TEXT", true, "''", 0},
      {"Value", "TEXT", true, "''", 0},
      {"Fee", "INTEGER", true, "0", 0},
      {"ShowAsBasicFee", "INTEGER", true, "0", 0},
      {"IsMultiplicator", "INTEGER", true, "0", 0},
      {"Multiplication", "TEXT", true, "''", 0},
      {"Category", "TEXT", true, "''", 0},
      {"Tax", "INTEGER", true, "0", 0},
      {"OrderPos", "INTEGER", true, "0", 0}}},
    {"exporters",
     {{"ID", "INTEGER", true, nullptr, 1},
      {"Name", "TEXT", true, "''", 0},
      {"Filter", "TEXT", true, "''", 0},
      {"TriggerTimingPoint", "TEXT", true, "''", 0},
      {"TriggerResultID", "INTEGER", true, "0", 0},
      {"TriggerSplit", "TEXT", true, "''", 0},
      {"DestinationType", "TEXT", true, "''", 0},
      {"Destination", "TEXT", true, "''", 0},
      {"Data", "TEXT", true, "''", 0},
      {"MTB", "INTEGER", true, "0", 0},
      {"MQL", "INTEGER", true, "0", 0},
      {"ProcessingDelay", "INTEGER", true, "0", 0},
      {"LineEnding", "TEXT", true, "''", 0},
      {"StartPaused", "INTEGER", true, "0", 0},
      {"IgnoreBefore", "INTEGER", true, "0", 0},
      {"IgnoreAfter", "INTEGER", true, "0", 0},
      {"Encoding", "TEXT", true, "''", 0},
      {"OrderPos", "INTEGER", true, "0", 0},
      {"ConnectMsg", "TEXT", true, "''", 0}}},
    {"history",
     {{"ID", "INTEGER", true, nullptr, 1},
      {"PID", "INTEGER", true, "0", 0},
      {"Timestamp", "TIMESTAMP", true, "CURRENT_TIMESTAMP", 0},
      {"Field", "INTEGER", true, "0", 0},
      {"User", "TEXT", true, "''", 0},
      {"Application", "TEXT", true, "''", 0},
      {"OldValue", "TEXT", true, "''", 0},
      {"NewValue", "TEXT", true, "''", 0}}},
    {"overwriteValues",
     {{"ID", "INTEGER", true, nullptr, 1},
      {"PID", "INTEGER", true, "0", 0},
      {"ResultID", "INTEGER", true, "0", 0},
      {"Value", "INTEGER", true, "0", 0}}},
    {"rankings",
     {{"ID", "INTEGER", true, nullptr, 1},
      {"Name", "TEXT", true, "''", 0},
      {"Group1", "TEXT", true, "''", 0},
      {"Group2", "TEXT", true, "''", 0},
      {"Group3", "TEXT", true, "''", 0},
      {"Group4", "TEXT", true, "''", 0},
      {"Sort1", "TEXT", true, "''", 0},
      {"Sort2", "TEXT", true, "''", 0},
      {"Sort3", "TEXT", true, "''", 0},
      {"Sort4", "TEXT", true, "''", 0},
      {"SortDesc1", "INTEGER", true, "0", 0},
      {"SortDesc2", "INTEGER", true, "0", 0},
      {"SortDesc3", "INTEGER", true, "0", 0},
      {"SortDesc4", "INTEGER", true, "0", 0},
      {"UseTies", "INTEGER", true, "0", 0},
      {"Filter", "TEXT", true, "''", 0},
      {"ContestSort", "INTEGER", true, "0", 0},
      {"GroupName", "TEXT", true, "''", 0}}},  // added by the migrations of every open
    {"rawdata",
     {{"ID", "INTEGER", true, nullptr, 1},
      {"TimingPoint", "TEXT", true, "''", 0},
      {"PID", "INTEGER", true, "0", 0},
      {"Time", "INTEGER", true, "0", 0},
      {"DeviceID", "TEXT", true, "''", 0},
      {"DeviceName", "TEXT", true, "''", 0},
      {"Hits", "INTEGER", true, "0", 0},
      {"RSSI", "INTEGER", true, "0", 0},
      {"LoopID", "INTEGER", true, "0", 0},
      {"ChannelID", "INTEGER", true, "0", 0},
      {"OrderID", "INTEGER", true, "0", 0},
      {"WakeupCounter", "INTEGER", true, "0", 0},
      {"Battery", "INTEGER", true, "0", 0},
      {"Temperature", "INTEGER", true, "0", 0},
      {"StatusFlags", "INTEGER", true, "0", 0},
      {"Result", "INTEGER", true, "0", 0},
      {"Invalid", "BOOLEAN", true, "0", 0},
      {"Transponder", "TEXT", true, "''", 0},
      {"Latitude", "FLOAT", true, "0", 0},
      {"Longitude", "FLOAT", true, "0", 0},
      {"Port", "INTEGER", true, "0", 0},
      {"IsMarker", "BOOLEAN", true, "0", 0},
      {"FileNo", "INTEGER", true, "0", 0},
      {"PassingNo", "INTEGER", true, "0", 0},
      {"Customer", "INTEGER", true, "0", 0},
      {"Received", "TIMESTAMP", true, "'0000-00-00 00:00:00'", 0},
      {"UTCTime", "TIMESTAMP", true, "'0000-00-00 00:00:00'", 0}}},
    {"rawdatarules",
     {{"ID", "INTEGER", true, nullptr, 1},
      {"ResultID", "INTEGER", false, nullptr, 0},
      {"ContestID", "INTEGER", false, nullptr, 0},
      {"Mode", "INTEGER", false, nullptr, 0},
      {"N", "INTEGER", false, nullptr, 0},
      {"Min", "INTEGER", false, nullptr, 0},
      {"MinOffset", "INTEGER", false, nullptr, 0},
      {"Max", "INTEGER", false, nullptr, 0},
      {"MaxOffset", "INTEGER", false, nullptr, 0},
      {"Ref", "INTEGER", false, nullptr, 0},
      {"RefOffset", "INTEGER", false, nullptr, 0}}},
    {"results",
     {{"ID", "INTEGER", true, "0", 1},
      {"Name", "TEXT", true, "''", 0},
      {"Formula", "TEXT", true, "''", 0},
      {"TimeFormat", "TEXT", true, "''", 0},
      {"TimeRounding", "INTEGER", true, "0", 0},
      {"Location", "TEXT", true, "''", 0},
      {"GroupName", "TEXT", true, "''", 0}}},
    {"settings",
     {{"ID", "INTEGER", true, nullptr, 1},
      {"Name", "TEXT", true, "''", 0},
      {"Type", "INTEGER", true, "0", 0},
      {"ForeignID", "INTEGER", true, "0", 0},
      {"Value", "TEXT", true, "''", 0},
      {"RandomVersionID", "INTEGER", true, "0", 0}}},
    {"splits", {{"ID", "INTEGER", true, nullptr, 1},       {"Contest", "INTEGER", true, "0", 0},
                {"SplitType", "INTEGER", true, "0", 0},    {"Name", "TEXT", true, "''", 0},
                {"TimingPoint", "TEXT", true, "''", 0},    {"Backup", "TEXT", true, "''", 0},
                {"BackupOffset", "INTEGER", true, "0", 0}, {"TypeOfSport", "INTEGER", true, "0", 0},
                {"Distance", "INTEGER", true, "0", 0},     {"DistanceUnit", "TEXT", true, "''", 0},
                {"DistanceFrom", "INTEGER", true, "0", 0}, {"PaceMin", "INTEGER", true, "0", 0},
                {"PaceMax", "INTEGER", true, "0", 0},      {"SectorFrom", "INTEGER", true, "0", 0},
                {"SectorTo", "INTEGER", true, "0", 0},     {"Color", "TEXT", true, "''", 0},
                {"OrderPos", "INTEGER", true, "0", 0},     {"SpeedOrPace", "TEXT", true, "''", 0},
                {"TimeMode", "INTEGER", true, "0", 0},     {"Label", "TEXT", true, "''", 0},
                {"SectorFrom2", "INTEGER", true, "0", 0},  {"SectorTo2", "INTEGER", true, "0", 0}}},
    {"tableValues",
     {{"ID", "INTEGER", true, nullptr, 1},
      {"Index1", "INTEGER", true, "0", 0},
      {"Index2", "INTEGER", true, "0", 0},
      {"Index3", "INTEGER", true, "0", 0},
      {"Index4", "INTEGER", true, "0", 0},
      {"Value", "INTEGER", true, "0", 0},
      {"SIndex1", "TEXT", true, "''", 0},
      {"SIndex2", "TEXT", true, "''", 0},
      {"SIndex3", "TEXT", true, "''", 0},
      {"SIndex4", "TEXT", true, "''", 0},
      {"SValue", "TEXT", true, "''", 0}}},
    {"teamScores",
     {{"ID", "INTEGER", true, nullptr, 1},
      {"Name", "TEXT", true, "''", 0},
      {"ResultID1", "INTEGER", true, "0", 0},
      {"SortDesc1", "INTEGER", true, "0", 0},
      {"ResultMode1", "INTEGER", true, "0", 0},
      {"ResultID2", "INTEGER", true, "0", 0},
      {"SortDesc2", "INTEGER", true, "0", 0},
      {"ResultMode2", "INTEGER", true, "0", 0},
      {"ResultID3", "INTEGER", true, "0", 0},
      {"SortDesc3", "INTEGER", true, "0", 0},
      {"ResultMode3", "INTEGER", true, "0", 0},
      {"ResultID4", "INTEGER", true, "0", 0},
      {"ResultMode4", "INTEGER", true, "0", 0},
      {"MinTotal", "INTEGER", true, "0", 0},
      {"MaxTotal", "INTEGER", true, "0", 0},
      {"MinFemale", "INTEGER", true, "0", 0},
      {"MaxFemale", "INTEGER", true, "0", 0},
      {"MaxTeams", "INTEGER", true, "0", 0},
      {"Filter", "TEXT", true, "''", 0},
      {"RealTime", "INTEGER", true, "0", 0},
      {"TimeFormat", "TEXT", true, "''", 0},
      {"LapTimes", "INTEGER", true, "0", 0},
      {"LapTimesLemans", "INTEGER", true, "0", 0},
      {"LapTimesZeroStart", "INTEGER", true, "0", 0},
      {"LapModeLocation", "TEXT", true, "''", 0},
      {"TeamSort", "TEXT", true, "''", 0},
      {"Assigning1", "TEXT", true, "''", 0},
      {"Grouping1", "TEXT", true, "''", 0},
      {"Assigning2", "TEXT", true, "''", 0},
      {"Grouping2", "TEXT", true, "''", 0},
      {"Assigning3", "TEXT", true, "''", 0},
      {"Grouping3", "TEXT", true, "''", 0},
      {"Assigning4", "TEXT", true, "''", 0},
      {"Grouping4", "TEXT", true, "''", 0},
      {"UseTies", "INTEGER", true, "0", 0},
      {"LapTimesSubtractT0", "INTEGER", true, "0", 0},
      {"LapTimesPenaltyTimeResult", "INTEGER", true, "0", 0},
      {"LapTimesPenaltyLapsResult", "INTEGER", true, "0", 0},
      {"LapTimesCountLemansAsLap", "INTEGER", true, "0", 0},
      {"LapTimesMinLapTime", "INTEGER", true, "0", 0},
      {"LapTimesIgnoreBefore", "INTEGER", true, "0", 0},
      {"LapTimesIgnoreAfter", "INTEGER", true, "0", 0}}},
    {"times",
     {{"PID", "INTEGER", true, "0", 1},
      {"ResultID", "INTEGER", true, "0", 2},
      {"DecimalTime", "INTEGER", true, "0", 0},
      {"InfoText", "TEXT", true, "''", 0}}},
    {"timingpointrules",
     {{"ID", "INTEGER", true, nullptr, 1},
      {"DecoderID", "TEXT", true, "''", 0},
      {"DecoderName", "TEXT", true, "''", 0},
      {"LoopID", "INTEGER", true, "0", 0},
      {"ChannelID", "INTEGER", true, "0", 0},
      {"OrderID", "INTEGER", true, "0", 0},
      {"MinTime", "INTEGER", true, "0", 0},
      {"MaxTime", "INTEGER", true, "0", 0},
      {"OrderPos", "INTEGER", true, "0", 0},
      {"TimingPoint", "TEXT", true, "''", 0}}},
    {"timingpoints",
     {{"Name", "TEXT", true, nullptr, 1},
      {"Type", "INTEGER", true, "0", 0},
      {"DDT", "INTEGER", true, "0", 0},
      {"IgnoreIfTimeIn", "INTEGER", true, "0", 0},
      {"IgnoreBefore", "INTEGER", true, "0", 0},
      {"IgnoreAfter", "INTEGER", true, "0", 0},
      {"Position", "TEXT", true, "''", 0},
      {"OrderPos", "INTEGER", true, "0", 0},
      {"SubtractT0", "INTEGER", true, "0", 0},
      {"IgnorePS", "INTEGER", true, "0", 0},
      {"Color", "TEXT", true, "''", 0},
      {"MinRSSI", "INTEGER", true, "0", 0}}},
    {"vouchers",
     {{"ID", "INTEGER", true, nullptr, 1},
      {"Type", "INTEGER", true, "0", 0},
      {"Code", "TEXT", true, "''", 0},
      {"Remark", "TEXT", true, "''", 0},
      {"Amount", "INTEGER", true, "0", 0},
      {"UseCounter", "INTEGER", true, "0", 0},
      {"Reusable", "INTEGER", true, "0", 0},
      {"Category", "TEXT", true, "''", 0},
      {"ValidFrom", "DATETIME", true, "'0000-00-00 00:00:00'", 0},
      {"ValidUntil", "DATETIME", true, "'0000-00-00 00:00:00'", 0},
      {"Contest", "INTEGER", true, "0", 0},
      {"Contests", "TEXT", true, "''", 0},
      {"Tax", "INTEGER", true, "0", 0},
      {"OrderPos", "FLOAT", true, "0", 0}}},
    {"invoices",
     {{"ID", "INTEGER", true, nullptr, 1},
      {"Number", "TEXT", true, "''", 0},
      {"Date", "DATE", true, "'0000-00-00'", 0},
      {"PID", "INTEGER", true, "0", 0},
      {"ReceiverCompany", "TEXT", true, "''", 0},
      {"ReceiverName", "TEXT", true, "0", 0},
      {"ReceiverAddressLine1", "TEXT", true, "''", 0},
      {"ReceiverAddressLine2", "TEXT", true, "''", 0},
      {"ReceiverCity", "TEXT", true, "''", 0},
      {"ReceiverZIP", "TEXT", true, "''", 0},
      {"ReceiverState", "TEXT", true, "0", 0},
      {"ReceiverCountry", "INTEGER", true, "0", 0},
      {"ReceiverReference", "TEXT", true, "''", 0},
      {"ReceiverTaxID", "TEXT", true, "''", 0},
      {"ReceiverVATID", "TEXT", true, "''", 0},
      {"IssuerCompany", "TEXT", true, "''", 0},
      {"IssuerName", "TEXT", true, "0", 0},
      {"IssuerAddressLine1", "TEXT", true, "0", 0},
      {"IssuerAddressLine2", "TEXT", true, "0", 0},
      {"IssuerCity", "TEXT", true, "''", 0},
      {"IssuerZIP", "TEXT", true, "0", 0},
      {"IssuerState", "TEXT", true, "''", 0},
      {"IssuerCountry", "INTEGER", true, "0", 0},
      {"IssuerTaxID", "TEXT", true, "''", 0},
      {"IssuerVATID", "TEXT", true, "''", 0},
      {"Currency", "TEXT", true, "''", 0},
      {"LegalNotes", "TEXT", true, "''", 0},
      {"Performance", "DATE", true, "'0000-00-00'", 0},
      {"EInvoice", "TEXT", true, "''", 0},
      {"PaymentTermsMethod", "INTEGER", true, "0", 0},
      {"PaymentTermsAccountOwner", "TEXT", true, "''", 0},
      {"PaymentTermsIBAN", "TEXT", true, "''", 0},
      {"PaymentTermsBIC", "TEXT", true, "''", 0},
      {"PaymentTermsAccountNo", "TEXT", true, "''", 0},
      {"PaymentTermsBranchNo", "TEXT", true, "''", 0},
      {"PaymentTermsBankName", "TEXT", true, "''", 0},
      {"PaymentTermsDueDays", "INTEGER", true, "0", 0},
      {"PaymentTermsReference", "TEXT", true, "''", 0},
      {"PaymentTermsMandateID", "TEXT", true, "''", 0},
      {"PaymentTerms", "TEXT", true, "''", 0},
      {"Sent", "TIMESTAMP", true, "'0000-00-00 00:00:00'", 0}}},
    {"invoiceSourceItems",
     {{"ID", "INTEGER", true, nullptr, 1},
      {"InvoiceID", "INTEGER", true, "0", 0},
      {"PID", "INTEGER", true, "0", 0},
      {"EntryFeeID", "INTEGER", true, "0", 0},
      {"EntryFeeName", "TEXT", true, "''", 0},
      {"Multiplication", "INTEGER", true, "10000", 0},
      {"Amount", "INTEGER", true, "0", 0},
      {"TaxRate", "INTEGER", true, "0", 0},
      {"IsProcessingFee", "INTEGER", true, "0", 0},
      {"Credit", "INTEGER", true, "0", 0}}},
};

// The indexes the file format names (not the automatic ones of UNIQUE and composite keys).
const std::map<std::string, std::vector<Index>> kIndexes = {
    {"participants", {{"idx_bib", false, {"Bib"}}}},
    {"customFieldValues", {{"idx_customFieldValues_pid", false, {"PID"}}}},
    {"history", {{"idx_history_pid", false, {"PID"}}}},
    {"settings", {{"idx_settings_name_foreignid", true, {"Name", "ForeignID"}}}},
    {"rawdata",
     {{"idx_rawdata_all2", true, {"TimingPoint", "PID", "Transponder", "Time"}},
      {"idx_rawdata_Deviceid", false, {"DeviceID"}},
      {"idx_rawdata_hits", false, {"Hits"}},
      {"idx_rawdata_pid", false, {"PID"}},
      {"idx_rawdata_orderid", false, {"OrderID"}},
      {"idx_rawdata_port", false, {"Port"}},
      {"idx_rawdata_result", false, {"Result"}},
      {"idx_rawdata_timingpoint", false, {"TimingPoint"}},
      {"idx_rawdata_ismarker", false, {"TimingPoint"}}}},
};

const std::map<std::string, std::vector<ForeignKey>> kForeignKeys = {
    {"bibranges", {{"ContestID", "contests", "ID", "CASCADE", "CASCADE"}}},
    {"customFieldValues",
     {{"FieldID", "customFields", "ID", "CASCADE", "CASCADE"}, {"PID", "participants", "ID", "CASCADE", "CASCADE"}}},
    {"history", {{"PID", "participants", "ID", "CASCADE", "CASCADE"}}},
    {"overwriteValues", {{"PID", "participants", "ID", "CASCADE", "CASCADE"}}},
    {"times",
     {{"PID", "participants", "ID", "CASCADE", "CASCADE"}, {"ResultID", "results", "ID", "CASCADE", "CASCADE"}}},
    {"invoiceSourceItems", {{"InvoiceID", "invoices", "ID", "CASCADE", "CASCADE"}}},
};

// Tables whose key is not an AUTOINCREMENT ID.
const std::set<std::string> kNoAutoincrement = {"contests", "customFieldValues", "times", "timingpoints"};

std::string text(const Value& v) { return std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : ""; }
std::int64_t integer(const Value& v) {
    return std::holds_alternative<std::int64_t>(v) ? std::get<std::int64_t>(v) : -1;
}

class SchemaTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = (dir_ / "event.qel").string();
        ASSERT_TRUE(SQLite(path_).Create());
        store_.emplace(path_);
        ASSERT_TRUE(store_->Open());
    }
    void TearDown() override {
        if (store_) (void)store_->Close();
    }
    Rows query(const std::string& sql) {
        auto rows = store_->Query(sql);
        EXPECT_TRUE(rows) << sql << ": " << (rows ? "" : rows.error().Text());
        return rows ? *rows : Rows{};
    }

    lib::testsupport::TempDir tmp_{"schema"};
    std::filesystem::path dir_ = tmp_.Path();
    std::string path_;
    std::optional<SQLite> store_;
};

TEST_F(SchemaTest, NewFileMatchesTheFileFormat) {
    std::set<std::string> expectedTables = {"sqlite_sequence"};
    for (const auto& t : kTables) expectedTables.insert(t.table);
    std::set<std::string> tables;
    for (const auto& r : query("SELECT name FROM sqlite_schema WHERE type = 'table'").rows) tables.insert(text(r[0]));
    EXPECT_EQ(tables, expectedTables);
    ASSERT_EQ(kTables.size(), 24u);

    for (const auto& t : kTables) {
        SCOPED_TRACE(t.table);
        const std::string table = t.table;
        const auto info = query("PRAGMA table_info(" + table + ")").rows;
        ASSERT_EQ(info.size(), t.columns.size());
        for (std::size_t i = 0; i < info.size(); ++i) {
            const Column& c = t.columns[i];
            SCOPED_TRACE(c.name);
            EXPECT_EQ(text(info[i][1]), c.name);
            EXPECT_EQ(text(info[i][2]), c.type);
            EXPECT_EQ(integer(info[i][3]), c.notNull ? 1 : 0);
            if (c.defaultValue == nullptr) {
                EXPECT_TRUE(std::holds_alternative<eventmodel::sqlvalue::Null>(info[i][4]));
            } else {
                EXPECT_EQ(text(info[i][4]), c.defaultValue);
            }
            EXPECT_EQ(integer(info[i][5]), c.pk);
        }

        // Indexes: the named ones exactly; UNIQUE constraints and composite keys add automatic ones.
        std::vector<Index> named;
        std::set<std::string> uniqueColumns;
        for (const auto& idx : query("PRAGMA index_list(" + table + ")").rows) {
            Index index{text(idx[1]), integer(idx[2]) == 1, {}};
            for (const auto& col : query("PRAGMA index_info(" + index.name + ")").rows)
                index.columns.push_back(text(col[2]));
            if (text(idx[3]) == "c") named.insert(named.begin(), index);  // index_list lists newest first
            if (text(idx[3]) == "u") uniqueColumns.insert(index.columns.front());
        }
        auto expected = kIndexes.count(table) ? kIndexes.at(table) : std::vector<Index>{};
        EXPECT_EQ(named, expected);
        if (t.columns.front().name == std::string("ID")) {
            EXPECT_TRUE(uniqueColumns.count("ID"));
        }
        if (table == "participants") {
            EXPECT_TRUE(uniqueColumns.count("Bib"));
        }

        std::vector<ForeignKey> fks;
        for (const auto& fk : query("PRAGMA foreign_key_list(" + table + ")").rows)
            fks.insert(fks.begin(), {text(fk[3]), text(fk[2]), text(fk[4]), text(fk[5]), text(fk[6])});
        auto expectedFks = kForeignKeys.count(table) ? kForeignKeys.at(table) : std::vector<ForeignKey>{};
        EXPECT_EQ(fks, expectedFks);

        const std::string sql =
            text(query("SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = '" + table + "'").rows.at(0)[0]);
        EXPECT_EQ(sql.find("AUTOINCREMENT") != std::string::npos, !kNoAutoincrement.count(table));
        EXPECT_EQ(sql.find("PRIMARY KEY (PID, FieldID)"), std::string::npos);
    }
}

TEST_F(SchemaTest, ConstraintsHoldAsTheFormatSays) {
    auto ok = [&](const std::string& sql) {
        auto r = store_->Exec(sql);
        EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().Text());
    };
    auto refused = [&](const std::string& sql, const std::string& why) {
        auto r = store_->Exec(sql);
        ASSERT_FALSE(r) << sql;
        EXPECT_NE(r.error().Text().find(why), std::string::npos) << r.error().Text();
    };
    refused("INSERT INTO bibranges (ContestID) VALUES (0)", "FOREIGN KEY constraint failed");
    ok("INSERT INTO contests (ID, Name) VALUES (1, 'Marathon')");
    ok("INSERT INTO bibranges (ContestID, BibStart) VALUES (1, 100)");
    ok("UPDATE contests SET ID = 5 WHERE ID = 1");
    EXPECT_EQ(integer(store_->QueryRow("SELECT ContestID FROM bibranges")->at(0)), 5);
    ok("DELETE FROM contests WHERE ID = 5");
    EXPECT_EQ(integer(store_->QueryRow("SELECT COUNT(*) FROM bibranges")->at(0)), 0);

    ok("INSERT INTO participants (ID, Bib) VALUES (1, 0)");
    refused("INSERT INTO participants (ID, Bib) VALUES (2, 0)", "UNIQUE constraint failed: participants.Bib");
    ok("INSERT INTO customFields (ID, Name) VALUES (1, 'Shirt')");
    ok("INSERT INTO customFieldValues (FieldID, PID, Value) VALUES (1, 1, 'L')");
    ok("INSERT INTO history (PID) VALUES (1)");
    ok("INSERT INTO overwriteValues (PID, ResultID) VALUES (1, 1)");
    ok("INSERT INTO results (ID, Name) VALUES (1, 'Finish')");
    ok("INSERT INTO times (PID, ResultID, DecimalTime) VALUES (1, 1, 36000000)");
    ok("DELETE FROM participants WHERE ID = 1");
    for (const char* table : {"customFieldValues", "history", "overwriteValues", "times"})
        EXPECT_EQ(integer(store_->QueryRow(std::string("SELECT COUNT(*) FROM ") + table)->at(0)), 0) << table;

    ok("INSERT INTO settings (Name, ForeignID) VALUES ('FileGUID', 0)");
    refused("INSERT INTO settings (Name, ForeignID) VALUES ('fileguid', 0)", "UNIQUE constraint failed");
    ok("INSERT INTO settings (Name, ForeignID) VALUES ('fileguid', 1)");

    ok("INSERT INTO rawdata (TimingPoint, PID, Transponder, Time) VALUES ('Finish', 1, 'A', 100)");
    refused("INSERT INTO rawdata (TimingPoint, PID, Transponder, Time) VALUES ('Finish', 1, 'A', 100)",
            "UNIQUE constraint failed");
    ok("INSERT INTO rawdatarules (ResultID) VALUES (NULL)");
    ok("INSERT INTO invoices (ID) VALUES (1)");
    ok("INSERT INTO invoiceSourceItems (InvoiceID) VALUES (1)");
    EXPECT_EQ(integer(store_->QueryRow("SELECT Multiplication FROM invoiceSourceItems")->at(0)), 10000);
    ok("DELETE FROM invoices");
    EXPECT_EQ(integer(store_->QueryRow("SELECT COUNT(*) FROM invoiceSourceItems")->at(0)), 0);
}

TEST_F(SchemaTest, CreatingTwiceRefusesAndKeepsTheFile) {
    (void)store_->Close();
    const auto size = std::filesystem::file_size(path_);
    auto again = SQLite(path_).Create();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().Text(), "file " + path_ + " already exists, will not overwrite");
    EXPECT_EQ(std::filesystem::file_size(path_), size);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "event.ldb"));  // Create makes no lock file
}

}  // namespace
}  // namespace qelserver::database::sqlite
