// dbmodel: the records that cross the store interface besides the shared event records — participant
// basics, custom-field values, settings and history rows — and the option records by which callers
// choose the filters, limits and order of history, times and raw-data statements and the columns of a
// participant update.
//
// An option is a function that changes an options record. An operation that takes options starts from
// a record with every value zero or empty and every flag false, applies the options in the order given
// (a later option of the same kind wins), and builds its statement from the flags that are set:
//
//   conn.HistoryLoadWithOptions({HistoryOptionWithPID({12, 13}), HistoryOptionWithLimit(50)});
//   conn.ParticipantUpdate(12, {ParticipantUpdateBib(7), ParticipantUpdateLastname("Meyer")});
//   auto opts = Apply<RawDataOptions>(options);   // how an operation reads its options
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "eventmodel/date/date.h"
#include "eventmodel/datetime/datetime.h"
#include "eventmodel/decimal/decimal.h"

namespace qelserver::database::dbmodel {

using eventmodel::date::Date;
using eventmodel::datetime::DateTime;
using eventmodel::decimal::Decimal;

// The values of a participant that are loaded before the rest.
struct ParticipantBasics {
    std::int64_t ID = 0;  // the participant's ID in the event file
    std::int64_t Bib = 0;
    std::int64_t Contest = 0;
    bool ContestRead = true;  // false: the stored contest is not an integer (Contest is 0 then)
};

// One value of one custom field for one participant.
struct CustomFieldValue {
    std::int64_t FieldID = 0;
    std::int64_t PID = 0;
    std::string Value{};
    friend bool operator==(const CustomFieldValue&, const CustomFieldValue&) = default;
};

// One row of the table settings.
struct Setting {
    std::int64_t ID = 0;
    std::string Name{};                // compared without regard to letter case in the file
    std::int64_t Type = 0;             // type code of the value (0 to 4 and 8)
    std::int64_t ForeignID = 0;        // keys the setting together with the name
    std::string Value{};               // the value in text form
    std::int64_t RandomVersionID = 0;  // drawn anew when the value changes
    friend bool operator==(const Setting&, const Setting&) = default;
};

// One row of the change history.
struct History {
    std::int64_t ID = 0;
    std::int64_t PID = 0;
    DateTime Timestamp{};    // when the change was made
    std::int64_t Field = 0;  // number of the changed participant field
    std::string OldValue{};
    std::string NewValue{};
    std::string User{};
    std::string Application{};
};

// ---- options records ----

struct HistoryOptions {
    bool IDFilter = false;
    bool PIDFilter = false;
    bool ContestFilter = false;
    bool FromFilter = false;
    bool ToFilter = false;
    bool FieldFilter = false;
    bool OffsetFilter = false;
    bool LimitFilter = false;
    bool OrderByFilter = false;
    bool OldValuesFilter = false;
    bool NewValuesFilter = false;
    bool ApplicationsFilter = false;
    bool UsersFilter = false;
    std::vector<std::int64_t> ID{};
    std::vector<std::int64_t> PID{};
    std::int64_t Contest = 0;
    DateTime From{};
    DateTime To{};
    std::vector<std::int64_t> Field{};
    std::int64_t Offset = 0;
    std::int64_t Limit = 0;
    std::string OrderBy{};
    std::vector<std::string> OldValues{};
    std::vector<std::string> NewValues{};
    std::vector<std::string> Applications{};
    std::vector<std::string> Users{};
};

struct TimesOptions {
    bool PIDFilter = false;
    bool ResultFilter = false;
    bool ContestFilter = false;
    bool InfoTextFilter = false;
    std::int64_t PID = 0;
    std::int64_t Result = 0;
    std::int64_t Contest = 0;
    std::string InfoText{};
};

// A test on the status flags of a passing: 1 bit 6, 2 any of bits 3 to 5, 3 any of bits 0 to 2, 4 bit 7.
enum class RawDataStatusFlagFilter : std::int64_t {};

// An order of raw-data rows; the values follow the column order of the table rawdata.
enum class RawDataSortOrder : std::int64_t {
    ID = 1,
    TimingPoint,
    PID,
    Time,
    DeviceID,
    DeviceName,
    Hits,
    RSSI,
    LoopID,
    ChannelID,
    OrderID,
    WakeupCounter,
    Battery,
    Temperature,
    StatusFlags,
    Result,
    Invalid,
    Transponder,
    Latitude,
    Longitude,
    Port,
    IsMarker,
    FileNo,
    PassingNo,
    Customer,
    Received,
    UTCTime,
};

struct RawDataOptions {
    std::vector<std::string> DeviceID{};
    std::vector<std::string> DeviceName{};
    std::vector<std::string> Transponder{};
    std::vector<std::string> TimingPoint{};
    std::vector<std::int64_t> Result{};
    std::vector<std::int64_t> ID{};
    std::vector<std::int64_t> PID{};
    std::vector<std::int64_t> OrderID{};
    std::vector<std::int64_t> Hits{};
    std::vector<std::int64_t> RSSI{};
    std::vector<std::uint8_t> LoopID{};
    std::vector<std::uint8_t> ChannelID{};
    std::vector<Decimal> Battery{};
    std::vector<std::int64_t> Port{};
    std::vector<RawDataStatusFlagFilter> StatusFlags{};
    std::vector<std::int64_t> FileNo{};
    std::vector<std::int64_t> PassingNo{};
    bool IsMarker = false;
    bool Invalid = false;
    Decimal MinTime{};
    Decimal MaxTime{};
    std::int64_t MinID = 0;
    std::int64_t MaxID = 0;
    std::uint64_t LimitStart = 0;
    std::uint64_t LimitOffset = 0;
    RawDataSortOrder SortOrder{};
    bool SortDirectionReverse = false;
    bool MinTimeFilter = false;
    bool MaxTimeFilter = false;
    bool MinIDFilter = false;
    bool MaxIDFilter = false;
    bool ResultFilter = false;
    bool DeviceIDFilter = false;
    bool DeviceNameFilter = false;
    bool TransponderFilter = false;
    bool PIDFilter = false;
    bool IDFilter = false;
    bool TimingPointFilter = false;
    bool OrderIDFilter = false;
    bool HitsFilter = false;
    bool RSSIFilter = false;
    bool LoopIDFilter = false;
    bool ChannelIDFilter = false;
    bool BatteryFilter = false;
    bool PortFilter = false;
    bool StatusFlagsFilter = false;
    bool FileNoFilter = false;
    bool PassingNoFilter = false;
    bool IsMarkerFilter = false;
    bool InvalidFilter = false;
    bool ReceivedSetFilter = false;  // only rows received later than the zero point in time
    bool LimitFilter = false;        // LimitStart and LimitOffset apply
    bool SortOrderFilter = false;    // SortOrder and SortDirectionReverse apply
};

// The columns of one participant update; a value is written only when its flag is set.
struct ParticipantUpdateOptions {
    std::int64_t Bib = 0;
    std::string ForeignKey{};
    Date DateOfBirth{};
    DateTime Created{};
    DateTime Modified{};
    DateTime Uploaded{};
    std::string Transponder1{};
    std::string Transponder2{};
    std::string RegNo{};
    std::string Title{};
    std::string Lastname{};
    std::string Firstname{};
    std::string Sex{};
    std::string Street{};
    std::string ZIP{};
    std::string City{};
    std::string Country{};
    std::string Nation{};
    std::string Club{};
    std::string Phone{};
    std::string CellPhone{};
    std::string Email{};
    std::string AccountNo{};
    std::string BranchNo{};
    std::string Bankname{};
    std::string AccountOwner{};
    std::string Comment{};
    std::string IBAN{};
    std::string BIC{};
    std::string Language{};
    std::string License{};
    std::string CreatedBy{};
    std::string SEPAMandate{};
    std::string Password{};
    std::string Voucher{};
    std::string State2{};
    Decimal PaidEntryFee{};
    std::int64_t AgeGroup1 = 0;
    std::int64_t AgeGroup2 = 0;
    std::int64_t Contest = 0;
    std::int64_t Status = 0;
    std::int64_t Booleans = 0;
    std::int64_t SendSMS = 0;
    std::int64_t ForeignID = 0;
    std::int64_t ID = 0;  // never read by the store: the participant is named by ParticipantUpdate's first argument
    std::string OPJSON{};
    std::int64_t GroupRegPos = 0;
    std::int64_t AgeGroup3 = 0;
    std::int64_t GroupID = 0;

    bool UpdateBib = false;
    bool UpdateForeignKey = false;
    bool UpdateTransponder1 = false;
    bool UpdateTransponder2 = false;
    bool UpdateRegNo = false;
    bool UpdateTitle = false;
    bool UpdateLastname = false;
    bool UpdateFirstname = false;
    bool UpdateSex = false;
    bool UpdateDateOfBirth = false;
    bool UpdateStreet = false;
    bool UpdateZIP = false;
    bool UpdateCity = false;
    bool UpdateCountry = false;
    bool UpdateNation = false;
    bool UpdateAgeGroup1 = false;
    bool UpdateAgeGroup2 = false;
    bool UpdateClub = false;
    bool UpdateContest = false;
    bool UpdateStatus = false;
    bool UpdateBooleans = false;
    bool UpdatePaidEntryFee = false;
    bool UpdatePhone = false;
    bool UpdateCellPhone = false;
    bool UpdateSendSMS = false;
    bool UpdateEmail = false;
    bool UpdateAccountNo = false;
    bool UpdateBranchNo = false;
    bool UpdateBankname = false;
    bool UpdateAccountOwner = false;
    bool UpdateComment = false;
    bool UpdateCreated = false;
    bool UpdateModified = false;
    bool UpdateUploaded = false;
    bool UpdateForeignID = false;
    bool UpdateOPJSON = false;
    bool UpdateIBAN = false;
    bool UpdateBIC = false;
    bool UpdateLicense = false;
    bool UpdateGroupRegPos = false;
    bool UpdateCreatedBy = false;
    bool UpdateSEPAMandate = false;
    bool UpdateAgeGroup3 = false;
    bool UpdatePassword = false;
    bool UpdateGroupID = false;
    bool UpdateVoucher = false;
    bool UpdateState2 = false;
    bool UpdateLanguage = false;
};

// ---- option functions ----

using HistoryOption = std::function<void(HistoryOptions&)>;
using TimesOption = std::function<void(TimesOptions&)>;
using RawDataOption = std::function<void(RawDataOptions&)>;
using ParticipantUpdateOption = std::function<void(ParticipantUpdateOptions&)>;

// Returns a fresh options record with the options applied in order (empty options are skipped).
template <class Options, class Option>
Options Apply(const std::vector<Option>& options) {
    Options o{};
    for (const auto& opt : options)
        if (opt) opt(o);
    return o;
}

// Each constructor returns an option that sets its value(s) and the flag named after it.
HistoryOption HistoryOptionWithID(std::vector<std::int64_t> ids);
HistoryOption HistoryOptionWithPID(std::vector<std::int64_t> pids);
HistoryOption HistoryOptionWithContest(std::int64_t contest);
HistoryOption HistoryOptionWithFrom(DateTime from);
HistoryOption HistoryOptionWithTo(DateTime to);
HistoryOption HistoryOptionWithField(std::vector<std::int64_t> fields);
HistoryOption HistoryOptionWithOffset(std::int64_t offset);
HistoryOption HistoryOptionWithLimit(std::int64_t limit);
HistoryOption HistoryOptionWithOrderBy(std::string orderBy);
HistoryOption HistoryOptionWithOldValues(std::vector<std::string> values);
HistoryOption HistoryOptionWithNewValues(std::vector<std::string> values);
HistoryOption HistoryOptionWithApplications(std::vector<std::string> applications);
HistoryOption HistoryOptionWithUsers(std::vector<std::string> users);

// No constructor sets PID: times are selected by participant only inside the store.
TimesOption TimesOptionWithResult(std::int64_t result);
TimesOption TimesOptionWithContest(std::int64_t contest);
TimesOption TimesOptionWithInfoText(std::string infoText);

RawDataOption RawDataOptionWithID(std::vector<std::int64_t> ids);
RawDataOption RawDataOptionWithMinID(std::int64_t id);
RawDataOption RawDataOptionWithMaxID(std::int64_t id);
RawDataOption RawDataOptionWithPID(std::vector<std::int64_t> pids);
RawDataOption RawDataOptionWithTimingPoint(std::vector<std::string> timingPoints);
RawDataOption RawDataOptionWithMinTime(Decimal time);
RawDataOption RawDataOptionWithMaxTime(Decimal time);
RawDataOption RawDataOptionWithResult(std::vector<std::int64_t> results);
RawDataOption RawDataOptionWithDeviceID(std::vector<std::string> deviceIDs);
RawDataOption RawDataOptionWithDeviceName(std::vector<std::string> deviceNames);
RawDataOption RawDataOptionWithTransponder(std::vector<std::string> transponders);
RawDataOption RawDataOptionWithOrderID(std::vector<std::int64_t> orderIDs);
RawDataOption RawDataOptionWithHits(std::vector<std::int64_t> hits);
RawDataOption RawDataOptionWithRSSI(std::vector<std::int64_t> rssi);
RawDataOption RawDataOptionWithLoopID(std::vector<std::uint8_t> loopIDs);
RawDataOption RawDataOptionWithChannelID(std::vector<std::uint8_t> channelIDs);
RawDataOption RawDataOptionWithBattery(std::vector<Decimal> battery);
RawDataOption RawDataOptionWithPort(std::vector<std::int64_t> ports);
RawDataOption RawDataOptionWithStatusFlags(std::vector<RawDataStatusFlagFilter> flags);
RawDataOption RawDataOptionWithFileNo(std::vector<std::int64_t> fileNos);
RawDataOption RawDataOptionWithPassingNo(std::vector<std::int64_t> passingNos);
RawDataOption RawDataOptionWithIsMarker(bool isMarker);
RawDataOption RawDataOptionWithInvalid(bool invalid);
// Sets only ReceivedSetFilter.
RawDataOption RawDataOptionWithReceivedSet();
// Sets LimitStart (first row), LimitOffset (number of rows) and LimitFilter.
RawDataOption RawDataOptionWithLimit(std::uint64_t start, std::uint64_t count);
RawDataOption RawDataOptionWithSortOrder(RawDataSortOrder order, bool reverse);

// One constructor per value field that has an update flag; each sets the value and its flag.
ParticipantUpdateOption ParticipantUpdateBib(std::int64_t v);
ParticipantUpdateOption ParticipantUpdateForeignKey(std::string v);
ParticipantUpdateOption ParticipantUpdateDateOfBirth(Date v);
ParticipantUpdateOption ParticipantUpdateCreated(DateTime v);
ParticipantUpdateOption ParticipantUpdateModified(DateTime v);
ParticipantUpdateOption ParticipantUpdateUploaded(DateTime v);
ParticipantUpdateOption ParticipantUpdateTransponder1(std::string v);
ParticipantUpdateOption ParticipantUpdateTransponder2(std::string v);
ParticipantUpdateOption ParticipantUpdateRegNo(std::string v);
ParticipantUpdateOption ParticipantUpdateTitle(std::string v);
ParticipantUpdateOption ParticipantUpdateLastname(std::string v);
ParticipantUpdateOption ParticipantUpdateFirstname(std::string v);
ParticipantUpdateOption ParticipantUpdateSex(std::string v);
ParticipantUpdateOption ParticipantUpdateStreet(std::string v);
ParticipantUpdateOption ParticipantUpdateZIP(std::string v);
ParticipantUpdateOption ParticipantUpdateCity(std::string v);
ParticipantUpdateOption ParticipantUpdateCountry(std::string v);
ParticipantUpdateOption ParticipantUpdateNation(std::string v);
ParticipantUpdateOption ParticipantUpdateClub(std::string v);
ParticipantUpdateOption ParticipantUpdatePhone(std::string v);
ParticipantUpdateOption ParticipantUpdateCellPhone(std::string v);
ParticipantUpdateOption ParticipantUpdateEmail(std::string v);
ParticipantUpdateOption ParticipantUpdateAccountNo(std::string v);
ParticipantUpdateOption ParticipantUpdateBranchNo(std::string v);
ParticipantUpdateOption ParticipantUpdateBankname(std::string v);
ParticipantUpdateOption ParticipantUpdateAccountOwner(std::string v);
ParticipantUpdateOption ParticipantUpdateComment(std::string v);
ParticipantUpdateOption ParticipantUpdateIBAN(std::string v);
ParticipantUpdateOption ParticipantUpdateBIC(std::string v);
ParticipantUpdateOption ParticipantUpdateLanguage(std::string v);
ParticipantUpdateOption ParticipantUpdateLicense(std::string v);
ParticipantUpdateOption ParticipantUpdateCreatedBy(std::string v);
ParticipantUpdateOption ParticipantUpdateSEPAMandate(std::string v);
ParticipantUpdateOption ParticipantUpdatePassword(std::string v);
ParticipantUpdateOption ParticipantUpdateVoucher(std::string v);
ParticipantUpdateOption ParticipantUpdateState2(std::string v);
ParticipantUpdateOption ParticipantUpdatePaidEntryFee(Decimal v);
ParticipantUpdateOption ParticipantUpdateAgeGroup1(std::int64_t v);
ParticipantUpdateOption ParticipantUpdateAgeGroup2(std::int64_t v);
ParticipantUpdateOption ParticipantUpdateContest(std::int64_t v);
ParticipantUpdateOption ParticipantUpdateStatus(std::int64_t v);
ParticipantUpdateOption ParticipantUpdateBooleans(std::int64_t v);
ParticipantUpdateOption ParticipantUpdateSendSMS(std::int64_t v);
ParticipantUpdateOption ParticipantUpdateForeignID(std::int64_t v);
ParticipantUpdateOption ParticipantUpdateOPJSON(std::string v);
ParticipantUpdateOption ParticipantUpdateGroupRegPos(std::int64_t v);
ParticipantUpdateOption ParticipantUpdateAgeGroup3(std::int64_t v);
ParticipantUpdateOption ParticipantUpdateGroupID(std::int64_t v);

}  // namespace qelserver::database::dbmodel
