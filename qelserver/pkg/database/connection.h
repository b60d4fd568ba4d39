// database: the storage interface of one event file. MemDB holds one Connection and hands it to every
// in-memory table; every read and write of the event file goes through it. The SQLite store
// (qelserver/pkg/database/sqlite) is its implementation.
//
//   Connection& conn = store;                       // a sqlite::SQLite
//   auto contests = conn.ContestsLoad();            // Result<Refs<eventmodel::Contest>>
//   if (!contests) return std::unexpected(contests.error());
//   for (const auto& c : *contests) ...             // the caller owns the records from now on
//
// Every table operation runs inside one nested level of the store's transaction. A record passed as
// `const T&` is read, never changed: a caller that wrote a new row takes its ID from the result.
// The table operations have default bodies that answer an error for which IsNotImplemented is true;
// the store overrides each one as its table is built.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/log/errors/errors.h"
#include "qelserver/pkg/database/dbmodel/dbmodel.h"

namespace eventmodel {
struct AgeGroup;
struct BibRange;
struct Contest;
struct CustomField;
struct EntryFee;
struct Exporter;
struct HistoryCount;
struct Overwrite;
struct Participant;
struct Ranking;
struct RawData;
struct RawDataReduced;
struct RawDataRule;
struct Result;
struct Split;
struct TableValue;
struct TeamScore;
struct Time;
struct TimingPoint;
struct TimingPointRule;
struct Voucher;
namespace invoice {
struct Invoice;
struct SourceItem;
}  // namespace invoice
}  // namespace eventmodel

namespace qelserver::database {

using dbmodel::Decimal;
using lib::log::errors::Error;
using lib::log::errors::Result;

// Records handed to the caller, who owns them from then on (shared, so that a table can keep them).
template <class T>
using Refs = std::vector<std::shared_ptr<T>>;

// The cause of every "not implemented" error; test with lib::log::errors::Is.
const Error& ErrNotImplemented();
// Returns the error of an operation that is not built yet: "<operation>: not implemented".
Error NotImplemented(std::string_view operation);
// True when err comes from NotImplemented.
bool IsNotImplemented(const Error& err);

// RawDataFind's answer: the ID of a stored passing, and whether one was found (ID 0 when not).
struct FoundID {
    std::int64_t ID = 0;
    bool Found = false;
};

class Connection {
public:
    virtual ~Connection() = default;

    // ---- whole file ----
    // Opens the file and brings its layout up to date.
    virtual Result<void> Open() = 0;
    // Closes the file; closed stays closed.
    virtual Result<void> Close() = 0;
    // Frees unused pages; call only with no transaction open.
    virtual Result<void> Compact() = 0;
    // True when enough pages are free to make Compact worth while.
    virtual Result<bool> ShouldCompact() = 0;
    // Sizes the page cache for a write job that changes many rows (on: room for a large table, so that
    // its pages are not spilled and read again mid-transaction) or back to the usual size (off).
    virtual void BulkWrite(bool on);
    // Writes a consistent copy of the file as its last commit left it into `target` (an empty or
    // missing file), while other tasks go on using the file.
    virtual Result<void> Snapshot(const std::string& target);
    // Opens one nesting level of the file's transaction.
    virtual Result<void> StartTransaction() = 0;
    // Ends the innermost level; the outermost commits the file.
    virtual Result<void> CommitTransaction() = 0;
    // Ends the innermost level undoing its changes.
    virtual Result<void> RollbackTransaction() = 0;
    // CommitTransaction for a caller that answers only once its changes are in the file: returns the end
    // of the transaction the level belonged to (its commit's failure, or none), ready when this level
    // ended it, pending while other tasks hold levels; invalid while the calling task holds an outer
    // level, whose end is the one to wait for. Wait with no level of the calling task open.
    virtual Result<std::shared_future<Error>> CommitTransactionAwaitable();

    // ---- agegroups ----
    // Moves all age groups of contest `oldID` to contest `newID`.
    virtual Result<void> AgeGroupChangeContestID(std::int64_t oldID, std::int64_t newID);
    // Writes the age group under its ID (a new row when 0); returns the row's ID.
    virtual Result<std::int64_t> AgeGroupCreateOrUpdate(const eventmodel::AgeGroup& ag);
    virtual Result<void> AgeGroupDelete(std::int64_t id);
    virtual Result<Refs<eventmodel::AgeGroup>> AgeGroupsLoad();

    // ---- bibranges ----
    // Writes the bib range under its ID (a new row when 0); returns the row's ID.
    virtual Result<std::int64_t> BibRangeCreateOrUpdate(const eventmodel::BibRange& br);
    virtual Result<void> BibRangeDelete(std::int64_t id);
    virtual Result<Refs<eventmodel::BibRange>> BibRangesLoad();

    // ---- contests ----
    // Writes the contest; `oldID` is its ID before the change (0 for a new contest or an unchanged ID).
    // Returns the contest's ID.
    virtual Result<std::int64_t> ContestCreateOrUpdate(std::int64_t oldID, const eventmodel::Contest& c);
    virtual Result<void> ContestDelete(std::int64_t id);
    virtual Result<Refs<eventmodel::Contest>> ContestsLoad();

    // ---- customFields, customFieldValues ----
    // Writes the custom field; returns its ID.
    virtual Result<std::int64_t> CustomFieldCreateOrUpdate(const eventmodel::CustomField& cf);
    virtual Result<void> CustomFieldDeleteByID(std::int64_t id);
    virtual Result<void> CustomFieldValueCreateOrUpdate(const dbmodel::CustomFieldValue& v);
    virtual Result<std::vector<dbmodel::CustomFieldValue>> CustomFieldValuesLoad();
    virtual Result<std::vector<dbmodel::CustomFieldValue>> CustomFieldValuesLoadByField(std::int64_t fieldID);
    virtual Result<std::vector<eventmodel::CustomField>> CustomFieldsLoad();
    // Deletes the value of field `fieldID` for participant `pid`.
    virtual Result<void> CustomFieldsValueDelete(std::int64_t fieldID, std::int64_t pid);

    // ---- entryfees ----
    // Writes the entry fee under its ID (a new row when 0); returns the row's ID.
    virtual Result<std::int64_t> EntryFeeCreateOrUpdate(const eventmodel::EntryFee& fee);
    virtual Result<void> EntryFeeDelete(std::int64_t id);
    virtual Result<Refs<eventmodel::EntryFee>> EntryFeesLoad();

    // ---- exporters ----
    // Writes the exporter under its ID (a new row when 0); returns the row's ID.
    virtual Result<std::int64_t> ExporterCreateOrUpdate(const eventmodel::Exporter& e);
    virtual Result<void> ExporterDelete(std::int64_t id);
    virtual Result<Refs<eventmodel::Exporter>> ExportersLoad();

    // ---- history ----
    // Number of history rows per participant among the rows the options select.
    virtual Result<Refs<eventmodel::HistoryCount>> HistoryCount(const std::vector<dbmodel::HistoryOption>& options);
    virtual Result<void> HistoryCreate(const dbmodel::History& h);
    virtual Result<void> HistoryDeleteAll();
    virtual Result<void> HistoryDeleteWithOptions(const std::vector<dbmodel::HistoryOption>& options);
    virtual Result<Refs<dbmodel::History>> HistoryLoad();
    virtual Result<Refs<dbmodel::History>> HistoryLoadByPID(std::int64_t pid);
    virtual Result<Refs<dbmodel::History>> HistoryLoadWithOptions(const std::vector<dbmodel::HistoryOption>& options);

    // ---- invoiceSourceItems, invoices ----
    // Writes the source item under its ID (a new row when 0); returns the row's ID.
    virtual Result<std::int64_t> InvoiceSourceItemsCreateOrUpdate(const eventmodel::invoice::SourceItem& item);
    virtual Result<void> InvoiceSourceItemsDelete(std::int64_t id);
    virtual Result<Refs<eventmodel::invoice::SourceItem>> InvoiceSourceItemsLoad();
    // Writes the invoice under its ID (a new row when 0); returns the row's ID.
    virtual Result<std::int64_t> InvoicesCreateOrUpdate(const eventmodel::invoice::Invoice& inv);
    virtual Result<void> InvoicesDelete(const std::vector<std::int64_t>& ids);
    virtual Result<void> InvoicesDeleteAll();
    virtual Result<Refs<eventmodel::invoice::Invoice>> InvoicesLoad();

    // ---- overwriteValues ----
    // Writes the overwrite value; returns its row ID.
    virtual Result<std::int64_t> OverwriteCreateOrUpdate(const eventmodel::Overwrite& o);
    virtual Result<void> OverwriteDeleteAll();
    virtual Result<void> OverwriteDeleteByID(std::int64_t id);
    virtual Result<void> OverwriteDeleteByPID(const std::vector<std::int64_t>& pids);
    virtual Result<void> OverwriteDeleteByResultID(std::int64_t resultID);
    // Moves the overwrite values of result `oldID` to result `newID`.
    virtual Result<void> OverwriteUpdateResultID(std::int64_t oldID, std::int64_t newID);
    virtual Result<Refs<eventmodel::Overwrite>> OverwritesLoad();

    // ---- participants ----
    // Writes the participant; returns its ID.
    virtual Result<std::int64_t> ParticipantCreateOrUpdate(const eventmodel::Participant& p);
    virtual Result<void> ParticipantDelete(const std::vector<std::int64_t>& ids);
    virtual Result<void> ParticipantDeleteAll();
    // Reserves a new participant ID; returns it.
    virtual Result<std::int64_t> ParticipantReserveID();
    // Writes the columns the options choose for participant `id`; no option changes nothing.
    virtual Result<void> ParticipantUpdate(std::int64_t id,
                                           const std::vector<dbmodel::ParticipantUpdateOption>& options);
    virtual Result<Refs<eventmodel::Participant>> ParticipantsLoad();
    virtual Result<Refs<dbmodel::ParticipantBasics>> ParticipantsLoadBasics();
    virtual Result<void> ParticipantsResetIDs();

    // ---- rankings ----
    // Writes the ranking under its ID (a new row when 0); returns the row's ID.
    virtual Result<std::int64_t> RankingCreateOrUpdate(const eventmodel::Ranking& r);
    virtual Result<void> RankingDelete(std::int64_t id);
    virtual Result<Refs<eventmodel::Ranking>> RankingsLoad();

    // ---- rawdata ----
    // Sets Invalid of the rows `ids`.
    virtual Result<void> RawDataBulkUpdateInvalid(const std::vector<std::int64_t>& ids, bool invalid);
    // Moves the rows `ids` to another timing point.
    virtual Result<void> RawDataBulkUpdateTimingPoint(const std::vector<std::int64_t>& ids,
                                                      const std::string& timingPoint);
    virtual Result<eventmodel::RawData> RawDataByID(std::int64_t id);
    virtual Result<Refs<eventmodel::RawData>> RawDataByPID(std::int64_t pid);
    // Number of rows the options select.
    virtual Result<std::int64_t> RawDataCount(const std::vector<dbmodel::RawDataOption>& options);
    // Stores a new passing; returns its row ID, or 0 when the same passing (timing point, participant,
    // transponder and time) is stored already.
    virtual Result<std::int64_t> RawDataCreate(const eventmodel::RawData& rd);
    virtual Result<void> RawDataDeleteAll();
    virtual Result<void> RawDataDeleteByID(std::int64_t id);
    virtual Result<void> RawDataDeleteByPID(const std::vector<std::int64_t>& pids);
    virtual Result<void> RawDataDeleteByTimingPoint(const std::string& timingPoint);
    virtual Result<void> RawDataDeleteWithOptions(const std::vector<dbmodel::RawDataOption>& options);
    virtual Result<std::vector<Decimal>> RawDataDistinctBatteryValues();
    virtual Result<std::vector<std::string>> RawDataDistinctDeviceIDValues();
    virtual Result<std::vector<std::int64_t>> RawDataDistinctHitsValues();
    virtual Result<std::vector<std::int64_t>> RawDataDistinctOrderIDValues();
    virtual Result<std::vector<std::int64_t>> RawDataDistinctRSSIValues();
    // The reduced form of every row, for the in-memory raw-data stores.
    virtual Result<Refs<eventmodel::RawDataReduced>> RawDataFillCache();
    // Looks up a stored passing by timing point, participant ID, transponder and time (the file's
    // unique key of a passing).
    virtual Result<FoundID> RawDataFind(const std::string& timingPoint, std::int64_t pid,
                                        const std::string& transponder, Decimal time);
    virtual Result<Refs<eventmodel::RawData>> RawDataLoad(const std::vector<dbmodel::RawDataOption>& options);
    virtual Result<std::int64_t> RawDataMaxID();
    virtual Result<void> RawDataUpdatePID(std::int64_t id, std::int64_t pid);
    virtual Result<void> RawDataUpdateResult(std::int64_t id, std::int64_t result);

    // ---- rawdatarules ----
    virtual Result<std::int64_t> RawDataRuleCreateOrUpdate(const eventmodel::RawDataRule& rule);
    virtual Result<void> RawDataRuleDelete(std::int64_t id);
    virtual Result<Refs<eventmodel::RawDataRule>> RawDataRulesLoad();

    // ---- results ----
    // Writes the result definition; an `oldID` other than 0 and r.ID moves the row stored under
    // `oldID` to r.ID (its times follow). Returns the ID of the saved row.
    virtual Result<std::int64_t> ResultCreateOrUpdateWithID(std::int64_t oldID, const eventmodel::Result& r);
    virtual Result<void> ResultDelete(std::int64_t id);
    virtual Result<Refs<eventmodel::Result>> ResultsLoad();

    // ---- settings ----
    // Writes the setting; returns its row ID.
    virtual Result<std::int64_t> SettingCreateOrUpdate(const dbmodel::Setting& s);
    virtual Result<void> SettingDelete(std::int64_t id);
    // The setting of that name and foreign ID.
    virtual Result<dbmodel::Setting> SettingLoad(const std::string& name, std::int64_t foreignID);
    virtual Result<std::vector<dbmodel::Setting>> SettingsLoad();
    // SettingsLoad with the value of every long text (type 1) left empty and unread, so that a load
    // costs no memory for the pictures an event keeps in its file. By default SettingsLoad, emptied.
    virtual Result<std::vector<dbmodel::Setting>> SettingsLoadBrief();
    // Writes the value of the setting row with the ID to the descriptor, a piece at a time, when it has
    // at least `least` bytes; returns its byte count either way.
    virtual Result<std::uint64_t> SettingValueTo(std::int64_t id, int fd, std::uint64_t least);

    // ---- splits ----
    virtual Result<std::int64_t> SplitCreateOrUpdate(const eventmodel::Split& s);
    virtual Result<void> SplitDelete(std::int64_t id);
    virtual Result<Refs<eventmodel::Split>> SplitsLoad();
    // Moves the splits of contest `oldID` to contest `newID`.
    virtual Result<void> SplitsUpdateContest(std::int64_t oldID, std::int64_t newID);

    // ---- tableValues ----
    virtual Result<void> TableValueCreate(const eventmodel::TableValue& v);
    virtual Result<void> TableValueRemove(std::int64_t id);
    virtual Result<void> TableValuesClearTable();
    virtual Result<Refs<eventmodel::TableValue>> TableValuesLoad();

    // ---- teamScores ----
    virtual Result<std::int64_t> TeamScoreCreateOrUpdate(const eventmodel::TeamScore& ts);
    virtual Result<void> TeamScoreDelete(std::int64_t id);
    virtual Result<Refs<eventmodel::TeamScore>> TeamScoresLoad();

    // ---- times ----
    virtual Result<void> TimeCreateOrUpdate(const eventmodel::Time& t);
    // Deletes the time of participant `pid` for result `result`.
    virtual Result<void> TimeDelete(std::int64_t pid, std::int64_t result);
    virtual Result<void> TimesDeleteAll();
    virtual Result<void> TimesDeleteWithOptions(const std::vector<dbmodel::TimesOption>& options);
    virtual Result<Refs<eventmodel::Time>> TimesLoad();

    // ---- timingpoints, timingpointrules ----
    virtual Result<void> TimingPointCreateOrUpdate(const eventmodel::TimingPoint& tp);
    virtual Result<void> TimingPointDelete(const std::string& name);
    virtual Result<std::int64_t> TimingPointRuleCreateOrUpdate(const eventmodel::TimingPointRule& rule);
    virtual Result<void> TimingPointRuleDelete(std::int64_t id);
    virtual Result<Refs<eventmodel::TimingPointRule>> TimingPointRulesLoad();
    // Writes the timing point that was stored under `oldName`.
    virtual Result<void> TimingPointUpdate(const std::string& oldName, const eventmodel::TimingPoint& tp);
    virtual Result<Refs<eventmodel::TimingPoint>> TimingPointsLoad();

    // ---- vouchers ----
    virtual Result<std::int64_t> VoucherCreateOrUpdate(const eventmodel::Voucher& v);
    virtual Result<void> VoucherDeleteByID(std::int64_t id);
    virtual Result<Refs<eventmodel::Voucher>> VouchersLoad();
};

// A connection without a file, for stand-ins in tests and benchmarks: the whole-file operations succeed
// and do nothing; a stand-in overrides the table operations it serves.
class NoFileConnection : public Connection {
public:
    Result<void> Open() override { return {}; }
    Result<void> Close() override { return {}; }
    Result<void> Compact() override { return {}; }
    Result<bool> ShouldCompact() override { return false; }
    Result<void> StartTransaction() override { return {}; }
    Result<void> CommitTransaction() override { return {}; }
    Result<void> RollbackTransaction() override { return {}; }
};

}  // namespace qelserver::database
