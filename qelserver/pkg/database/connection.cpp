#include "qelserver/pkg/database/connection.h"

// Complete records for the results the defaults construct.
#include "eventmodel/contest.h"
#include "eventmodel/timing.h"

namespace qelserver::database {

namespace errors = lib::log::errors;

const Error& ErrNotImplemented() {
    static const Error kErr = errors::New("not implemented");
    return kErr;
}

Error NotImplemented(std::string_view operation) {
    return errors::WithMsg(errors::Wrap(ErrNotImplemented()), std::string(operation));
}

bool IsNotImplemented(const Error& err) { return errors::Is(err, ErrNotImplemented()); }

void Connection::BulkWrite(bool) {}

Result<void> Connection::Snapshot(const std::string&) { return std::unexpected(NotImplemented("Snapshot")); }

Result<std::shared_future<Error>> Connection::CommitTransactionAwaitable() {
    if (auto r = CommitTransaction(); !r) return std::unexpected(r.error());
    std::promise<Error> done;
    done.set_value(Error());
    return done.get_future().share();
}

// ---- defaults of the table operations ----

Result<void> Connection::AgeGroupChangeContestID(std::int64_t, std::int64_t) {
    return std::unexpected(NotImplemented("AgeGroupChangeContestID"));
}
Result<std::int64_t> Connection::AgeGroupCreateOrUpdate(const eventmodel::AgeGroup&) {
    return std::unexpected(NotImplemented("AgeGroupCreateOrUpdate"));
}
Result<void> Connection::AgeGroupDelete(std::int64_t) { return std::unexpected(NotImplemented("AgeGroupDelete")); }
Result<Refs<eventmodel::AgeGroup>> Connection::AgeGroupsLoad() {
    return std::unexpected(NotImplemented("AgeGroupsLoad"));
}
Result<std::int64_t> Connection::BibRangeCreateOrUpdate(const eventmodel::BibRange&) {
    return std::unexpected(NotImplemented("BibRangeCreateOrUpdate"));
}
Result<void> Connection::BibRangeDelete(std::int64_t) { return std::unexpected(NotImplemented("BibRangeDelete")); }
Result<Refs<eventmodel::BibRange>> Connection::BibRangesLoad() {
    return std::unexpected(NotImplemented("BibRangesLoad"));
}
Result<std::int64_t> Connection::ContestCreateOrUpdate(std::int64_t, const eventmodel::Contest&) {
    return std::unexpected(NotImplemented("ContestCreateOrUpdate"));
}
Result<void> Connection::ContestDelete(std::int64_t) { return std::unexpected(NotImplemented("ContestDelete")); }
Result<Refs<eventmodel::Contest>> Connection::ContestsLoad() { return std::unexpected(NotImplemented("ContestsLoad")); }
Result<std::int64_t> Connection::CustomFieldCreateOrUpdate(const eventmodel::CustomField&) {
    return std::unexpected(NotImplemented("CustomFieldCreateOrUpdate"));
}
Result<void> Connection::CustomFieldDeleteByID(std::int64_t) {
    return std::unexpected(NotImplemented("CustomFieldDeleteByID"));
}
Result<void> Connection::CustomFieldValueCreateOrUpdate(const dbmodel::CustomFieldValue&) {
    return std::unexpected(NotImplemented("CustomFieldValueCreateOrUpdate"));
}
Result<std::vector<dbmodel::CustomFieldValue>> Connection::CustomFieldValuesLoad() {
    return std::unexpected(NotImplemented("CustomFieldValuesLoad"));
}
Result<std::vector<dbmodel::CustomFieldValue>> Connection::CustomFieldValuesLoadByField(std::int64_t) {
    return std::unexpected(NotImplemented("CustomFieldValuesLoadByField"));
}
Result<std::vector<eventmodel::CustomField>> Connection::CustomFieldsLoad() {
    return std::unexpected(NotImplemented("CustomFieldsLoad"));
}
Result<void> Connection::CustomFieldsValueDelete(std::int64_t, std::int64_t) {
    return std::unexpected(NotImplemented("CustomFieldsValueDelete"));
}
Result<std::int64_t> Connection::EntryFeeCreateOrUpdate(const eventmodel::EntryFee&) {
    return std::unexpected(NotImplemented("EntryFeeCreateOrUpdate"));
}
Result<void> Connection::EntryFeeDelete(std::int64_t) { return std::unexpected(NotImplemented("EntryFeeDelete")); }
Result<Refs<eventmodel::EntryFee>> Connection::EntryFeesLoad() {
    return std::unexpected(NotImplemented("EntryFeesLoad"));
}
Result<std::int64_t> Connection::ExporterCreateOrUpdate(const eventmodel::Exporter&) {
    return std::unexpected(NotImplemented("ExporterCreateOrUpdate"));
}
Result<void> Connection::ExporterDelete(std::int64_t) { return std::unexpected(NotImplemented("ExporterDelete")); }
Result<Refs<eventmodel::Exporter>> Connection::ExportersLoad() {
    return std::unexpected(NotImplemented("ExportersLoad"));
}
Result<Refs<eventmodel::HistoryCount>> Connection::HistoryCount(const std::vector<dbmodel::HistoryOption>&) {
    return std::unexpected(NotImplemented("HistoryCount"));
}
Result<void> Connection::HistoryCreate(const dbmodel::History&) {
    return std::unexpected(NotImplemented("HistoryCreate"));
}
Result<void> Connection::HistoryDeleteAll() { return std::unexpected(NotImplemented("HistoryDeleteAll")); }
Result<void> Connection::HistoryDeleteWithOptions(const std::vector<dbmodel::HistoryOption>&) {
    return std::unexpected(NotImplemented("HistoryDeleteWithOptions"));
}
Result<Refs<dbmodel::History>> Connection::HistoryLoad() { return std::unexpected(NotImplemented("HistoryLoad")); }
Result<Refs<dbmodel::History>> Connection::HistoryLoadByPID(std::int64_t) {
    return std::unexpected(NotImplemented("HistoryLoadByPID"));
}
Result<Refs<dbmodel::History>> Connection::HistoryLoadWithOptions(const std::vector<dbmodel::HistoryOption>&) {
    return std::unexpected(NotImplemented("HistoryLoadWithOptions"));
}
Result<std::int64_t> Connection::InvoiceSourceItemsCreateOrUpdate(const eventmodel::invoice::SourceItem&) {
    return std::unexpected(NotImplemented("InvoiceSourceItemsCreateOrUpdate"));
}
Result<void> Connection::InvoiceSourceItemsDelete(std::int64_t) {
    return std::unexpected(NotImplemented("InvoiceSourceItemsDelete"));
}
Result<Refs<eventmodel::invoice::SourceItem>> Connection::InvoiceSourceItemsLoad() {
    return std::unexpected(NotImplemented("InvoiceSourceItemsLoad"));
}
Result<std::int64_t> Connection::InvoicesCreateOrUpdate(const eventmodel::invoice::Invoice&) {
    return std::unexpected(NotImplemented("InvoicesCreateOrUpdate"));
}
Result<void> Connection::InvoicesDelete(const std::vector<std::int64_t>&) {
    return std::unexpected(NotImplemented("InvoicesDelete"));
}
Result<void> Connection::InvoicesDeleteAll() { return std::unexpected(NotImplemented("InvoicesDeleteAll")); }
Result<Refs<eventmodel::invoice::Invoice>> Connection::InvoicesLoad() {
    return std::unexpected(NotImplemented("InvoicesLoad"));
}
Result<std::int64_t> Connection::OverwriteCreateOrUpdate(const eventmodel::Overwrite&) {
    return std::unexpected(NotImplemented("OverwriteCreateOrUpdate"));
}
Result<void> Connection::OverwriteDeleteAll() { return std::unexpected(NotImplemented("OverwriteDeleteAll")); }
Result<void> Connection::OverwriteDeleteByID(std::int64_t) {
    return std::unexpected(NotImplemented("OverwriteDeleteByID"));
}
Result<void> Connection::OverwriteDeleteByPID(const std::vector<std::int64_t>&) {
    return std::unexpected(NotImplemented("OverwriteDeleteByPID"));
}
Result<void> Connection::OverwriteDeleteByResultID(std::int64_t) {
    return std::unexpected(NotImplemented("OverwriteDeleteByResultID"));
}
Result<void> Connection::OverwriteUpdateResultID(std::int64_t, std::int64_t) {
    return std::unexpected(NotImplemented("OverwriteUpdateResultID"));
}
Result<Refs<eventmodel::Overwrite>> Connection::OverwritesLoad() {
    return std::unexpected(NotImplemented("OverwritesLoad"));
}
Result<std::int64_t> Connection::ParticipantCreateOrUpdate(const eventmodel::Participant&) {
    return std::unexpected(NotImplemented("ParticipantCreateOrUpdate"));
}
Result<void> Connection::ParticipantDelete(const std::vector<std::int64_t>&) {
    return std::unexpected(NotImplemented("ParticipantDelete"));
}
Result<void> Connection::ParticipantDeleteAll() { return std::unexpected(NotImplemented("ParticipantDeleteAll")); }
Result<std::int64_t> Connection::ParticipantReserveID() {
    return std::unexpected(NotImplemented("ParticipantReserveID"));
}
Result<void> Connection::ParticipantUpdate(std::int64_t, const std::vector<dbmodel::ParticipantUpdateOption>&) {
    return std::unexpected(NotImplemented("ParticipantUpdate"));
}
Result<Refs<eventmodel::Participant>> Connection::ParticipantsLoad() {
    return std::unexpected(NotImplemented("ParticipantsLoad"));
}
Result<Refs<dbmodel::ParticipantBasics>> Connection::ParticipantsLoadBasics() {
    return std::unexpected(NotImplemented("ParticipantsLoadBasics"));
}
Result<void> Connection::ParticipantsResetIDs() { return std::unexpected(NotImplemented("ParticipantsResetIDs")); }
Result<std::int64_t> Connection::RankingCreateOrUpdate(const eventmodel::Ranking&) {
    return std::unexpected(NotImplemented("RankingCreateOrUpdate"));
}
Result<void> Connection::RankingDelete(std::int64_t) { return std::unexpected(NotImplemented("RankingDelete")); }
Result<Refs<eventmodel::Ranking>> Connection::RankingsLoad() { return std::unexpected(NotImplemented("RankingsLoad")); }
Result<void> Connection::RawDataBulkUpdateInvalid(const std::vector<std::int64_t>&, bool) {
    return std::unexpected(NotImplemented("RawDataBulkUpdateInvalid"));
}
Result<void> Connection::RawDataBulkUpdateTimingPoint(const std::vector<std::int64_t>&, const std::string&) {
    return std::unexpected(NotImplemented("RawDataBulkUpdateTimingPoint"));
}
Result<eventmodel::RawData> Connection::RawDataByID(std::int64_t) {
    return std::unexpected(NotImplemented("RawDataByID"));
}
Result<Refs<eventmodel::RawData>> Connection::RawDataByPID(std::int64_t) {
    return std::unexpected(NotImplemented("RawDataByPID"));
}
Result<std::int64_t> Connection::RawDataCount(const std::vector<dbmodel::RawDataOption>&) {
    return std::unexpected(NotImplemented("RawDataCount"));
}
Result<std::int64_t> Connection::RawDataCreate(const eventmodel::RawData&) {
    return std::unexpected(NotImplemented("RawDataCreate"));
}
Result<void> Connection::RawDataDeleteAll() { return std::unexpected(NotImplemented("RawDataDeleteAll")); }
Result<void> Connection::RawDataDeleteByID(std::int64_t) {
    return std::unexpected(NotImplemented("RawDataDeleteByID"));
}
Result<void> Connection::RawDataDeleteByPID(const std::vector<std::int64_t>&) {
    return std::unexpected(NotImplemented("RawDataDeleteByPID"));
}
Result<void> Connection::RawDataDeleteByTimingPoint(const std::string&) {
    return std::unexpected(NotImplemented("RawDataDeleteByTimingPoint"));
}
Result<void> Connection::RawDataDeleteWithOptions(const std::vector<dbmodel::RawDataOption>&) {
    return std::unexpected(NotImplemented("RawDataDeleteWithOptions"));
}
Result<std::vector<Decimal>> Connection::RawDataDistinctBatteryValues() {
    return std::unexpected(NotImplemented("RawDataDistinctBatteryValues"));
}
Result<std::vector<std::string>> Connection::RawDataDistinctDeviceIDValues() {
    return std::unexpected(NotImplemented("RawDataDistinctDeviceIDValues"));
}
Result<std::vector<std::int64_t>> Connection::RawDataDistinctHitsValues() {
    return std::unexpected(NotImplemented("RawDataDistinctHitsValues"));
}
Result<std::vector<std::int64_t>> Connection::RawDataDistinctOrderIDValues() {
    return std::unexpected(NotImplemented("RawDataDistinctOrderIDValues"));
}
Result<std::vector<std::int64_t>> Connection::RawDataDistinctRSSIValues() {
    return std::unexpected(NotImplemented("RawDataDistinctRSSIValues"));
}
Result<Refs<eventmodel::RawDataReduced>> Connection::RawDataFillCache() {
    return std::unexpected(NotImplemented("RawDataFillCache"));
}
Result<FoundID> Connection::RawDataFind(const std::string&, std::int64_t, const std::string&, Decimal) {
    return std::unexpected(NotImplemented("RawDataFind"));
}
Result<Refs<eventmodel::RawData>> Connection::RawDataLoad(const std::vector<dbmodel::RawDataOption>&) {
    return std::unexpected(NotImplemented("RawDataLoad"));
}
Result<std::int64_t> Connection::RawDataMaxID() { return std::unexpected(NotImplemented("RawDataMaxID")); }
Result<void> Connection::RawDataUpdatePID(std::int64_t, std::int64_t) {
    return std::unexpected(NotImplemented("RawDataUpdatePID"));
}
Result<void> Connection::RawDataUpdateResult(std::int64_t, std::int64_t) {
    return std::unexpected(NotImplemented("RawDataUpdateResult"));
}
Result<std::int64_t> Connection::RawDataRuleCreateOrUpdate(const eventmodel::RawDataRule&) {
    return std::unexpected(NotImplemented("RawDataRuleCreateOrUpdate"));
}
Result<void> Connection::RawDataRuleDelete(std::int64_t) {
    return std::unexpected(NotImplemented("RawDataRuleDelete"));
}
Result<Refs<eventmodel::RawDataRule>> Connection::RawDataRulesLoad() {
    return std::unexpected(NotImplemented("RawDataRulesLoad"));
}
Result<std::int64_t> Connection::ResultCreateOrUpdateWithID(std::int64_t, const eventmodel::Result&) {
    return std::unexpected(NotImplemented("ResultCreateOrUpdateWithID"));
}
Result<void> Connection::ResultDelete(std::int64_t) { return std::unexpected(NotImplemented("ResultDelete")); }
Result<Refs<eventmodel::Result>> Connection::ResultsLoad() { return std::unexpected(NotImplemented("ResultsLoad")); }
Result<std::int64_t> Connection::SettingCreateOrUpdate(const dbmodel::Setting&) {
    return std::unexpected(NotImplemented("SettingCreateOrUpdate"));
}
Result<void> Connection::SettingDelete(std::int64_t) { return std::unexpected(NotImplemented("SettingDelete")); }
Result<dbmodel::Setting> Connection::SettingLoad(const std::string&, std::int64_t) {
    return std::unexpected(NotImplemented("SettingLoad"));
}
Result<std::vector<dbmodel::Setting>> Connection::SettingsLoad() {
    return std::unexpected(NotImplemented("SettingsLoad"));
}
Result<std::uint64_t> Connection::SettingValueTo(std::int64_t, int, std::uint64_t) {
    return std::unexpected(NotImplemented("SettingValueTo"));
}
Result<std::vector<dbmodel::Setting>> Connection::SettingsLoadBrief() {
    auto rows = SettingsLoad();
    if (rows) {
        for (auto& s : *rows) {
            if (s.Type == 1) s.Value = std::string();
        }
    }
    return rows;
}
Result<std::int64_t> Connection::SplitCreateOrUpdate(const eventmodel::Split&) {
    return std::unexpected(NotImplemented("SplitCreateOrUpdate"));
}
Result<void> Connection::SplitDelete(std::int64_t) { return std::unexpected(NotImplemented("SplitDelete")); }
Result<Refs<eventmodel::Split>> Connection::SplitsLoad() { return std::unexpected(NotImplemented("SplitsLoad")); }
Result<void> Connection::SplitsUpdateContest(std::int64_t, std::int64_t) {
    return std::unexpected(NotImplemented("SplitsUpdateContest"));
}
Result<void> Connection::TableValueCreate(const eventmodel::TableValue&) {
    return std::unexpected(NotImplemented("TableValueCreate"));
}
Result<void> Connection::TableValueRemove(std::int64_t) { return std::unexpected(NotImplemented("TableValueRemove")); }
Result<void> Connection::TableValuesClearTable() { return std::unexpected(NotImplemented("TableValuesClearTable")); }
Result<Refs<eventmodel::TableValue>> Connection::TableValuesLoad() {
    return std::unexpected(NotImplemented("TableValuesLoad"));
}
Result<std::int64_t> Connection::TeamScoreCreateOrUpdate(const eventmodel::TeamScore&) {
    return std::unexpected(NotImplemented("TeamScoreCreateOrUpdate"));
}
Result<void> Connection::TeamScoreDelete(std::int64_t) { return std::unexpected(NotImplemented("TeamScoreDelete")); }
Result<Refs<eventmodel::TeamScore>> Connection::TeamScoresLoad() {
    return std::unexpected(NotImplemented("TeamScoresLoad"));
}
Result<void> Connection::TimeCreateOrUpdate(const eventmodel::Time&) {
    return std::unexpected(NotImplemented("TimeCreateOrUpdate"));
}
Result<void> Connection::TimeDelete(std::int64_t, std::int64_t) {
    return std::unexpected(NotImplemented("TimeDelete"));
}
Result<void> Connection::TimesDeleteAll() { return std::unexpected(NotImplemented("TimesDeleteAll")); }
Result<void> Connection::TimesDeleteWithOptions(const std::vector<dbmodel::TimesOption>&) {
    return std::unexpected(NotImplemented("TimesDeleteWithOptions"));
}
Result<Refs<eventmodel::Time>> Connection::TimesLoad() { return std::unexpected(NotImplemented("TimesLoad")); }
Result<void> Connection::TimingPointCreateOrUpdate(const eventmodel::TimingPoint&) {
    return std::unexpected(NotImplemented("TimingPointCreateOrUpdate"));
}
Result<void> Connection::TimingPointDelete(const std::string&) {
    return std::unexpected(NotImplemented("TimingPointDelete"));
}
Result<std::int64_t> Connection::TimingPointRuleCreateOrUpdate(const eventmodel::TimingPointRule&) {
    return std::unexpected(NotImplemented("TimingPointRuleCreateOrUpdate"));
}
Result<void> Connection::TimingPointRuleDelete(std::int64_t) {
    return std::unexpected(NotImplemented("TimingPointRuleDelete"));
}
Result<Refs<eventmodel::TimingPointRule>> Connection::TimingPointRulesLoad() {
    return std::unexpected(NotImplemented("TimingPointRulesLoad"));
}
Result<void> Connection::TimingPointUpdate(const std::string&, const eventmodel::TimingPoint&) {
    return std::unexpected(NotImplemented("TimingPointUpdate"));
}
Result<Refs<eventmodel::TimingPoint>> Connection::TimingPointsLoad() {
    return std::unexpected(NotImplemented("TimingPointsLoad"));
}
Result<std::int64_t> Connection::VoucherCreateOrUpdate(const eventmodel::Voucher&) {
    return std::unexpected(NotImplemented("VoucherCreateOrUpdate"));
}
Result<void> Connection::VoucherDeleteByID(std::int64_t) {
    return std::unexpected(NotImplemented("VoucherDeleteByID"));
}
Result<Refs<eventmodel::Voucher>> Connection::VouchersLoad() { return std::unexpected(NotImplemented("VouchersLoad")); }

}  // namespace qelserver::database
