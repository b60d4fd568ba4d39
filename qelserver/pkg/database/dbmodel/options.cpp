#include "qelserver/pkg/database/dbmodel/dbmodel.h"

#include <utility>

namespace qelserver::database::dbmodel {

// Each option moves its captured value into the record and raises the flag named after it.
#define ZV_OPTION(Kind, Name, Type, Field, Flag)                                     \
    Kind##Option Kind##OptionWith##Name(Type v) {                                    \
        return [v = std::move(v)](Kind##Options& o) { o.Field = v, o.Flag = true; }; \
    }

ZV_OPTION(History, ID, std::vector<std::int64_t>, ID, IDFilter)
ZV_OPTION(History, PID, std::vector<std::int64_t>, PID, PIDFilter)
ZV_OPTION(History, Contest, std::int64_t, Contest, ContestFilter)
ZV_OPTION(History, From, DateTime, From, FromFilter)
ZV_OPTION(History, To, DateTime, To, ToFilter)
ZV_OPTION(History, Field, std::vector<std::int64_t>, Field, FieldFilter)
ZV_OPTION(History, Offset, std::int64_t, Offset, OffsetFilter)
ZV_OPTION(History, Limit, std::int64_t, Limit, LimitFilter)
ZV_OPTION(History, OrderBy, std::string, OrderBy, OrderByFilter)
ZV_OPTION(History, OldValues, std::vector<std::string>, OldValues, OldValuesFilter)
ZV_OPTION(History, NewValues, std::vector<std::string>, NewValues, NewValuesFilter)
ZV_OPTION(History, Applications, std::vector<std::string>, Applications, ApplicationsFilter)
ZV_OPTION(History, Users, std::vector<std::string>, Users, UsersFilter)

ZV_OPTION(Times, Result, std::int64_t, Result, ResultFilter)
ZV_OPTION(Times, Contest, std::int64_t, Contest, ContestFilter)
ZV_OPTION(Times, InfoText, std::string, InfoText, InfoTextFilter)

ZV_OPTION(RawData, ID, std::vector<std::int64_t>, ID, IDFilter)
ZV_OPTION(RawData, MinID, std::int64_t, MinID, MinIDFilter)
ZV_OPTION(RawData, MaxID, std::int64_t, MaxID, MaxIDFilter)
ZV_OPTION(RawData, PID, std::vector<std::int64_t>, PID, PIDFilter)
ZV_OPTION(RawData, TimingPoint, std::vector<std::string>, TimingPoint, TimingPointFilter)
ZV_OPTION(RawData, MinTime, Decimal, MinTime, MinTimeFilter)
ZV_OPTION(RawData, MaxTime, Decimal, MaxTime, MaxTimeFilter)
ZV_OPTION(RawData, Result, std::vector<std::int64_t>, Result, ResultFilter)
ZV_OPTION(RawData, DeviceID, std::vector<std::string>, DeviceID, DeviceIDFilter)
ZV_OPTION(RawData, DeviceName, std::vector<std::string>, DeviceName, DeviceNameFilter)
ZV_OPTION(RawData, Transponder, std::vector<std::string>, Transponder, TransponderFilter)
ZV_OPTION(RawData, OrderID, std::vector<std::int64_t>, OrderID, OrderIDFilter)
ZV_OPTION(RawData, Hits, std::vector<std::int64_t>, Hits, HitsFilter)
ZV_OPTION(RawData, RSSI, std::vector<std::int64_t>, RSSI, RSSIFilter)
ZV_OPTION(RawData, LoopID, std::vector<std::uint8_t>, LoopID, LoopIDFilter)
ZV_OPTION(RawData, ChannelID, std::vector<std::uint8_t>, ChannelID, ChannelIDFilter)
ZV_OPTION(RawData, Battery, std::vector<Decimal>, Battery, BatteryFilter)
ZV_OPTION(RawData, Port, std::vector<std::int64_t>, Port, PortFilter)
ZV_OPTION(RawData, StatusFlags, std::vector<RawDataStatusFlagFilter>, StatusFlags, StatusFlagsFilter)
ZV_OPTION(RawData, FileNo, std::vector<std::int64_t>, FileNo, FileNoFilter)
ZV_OPTION(RawData, PassingNo, std::vector<std::int64_t>, PassingNo, PassingNoFilter)
ZV_OPTION(RawData, IsMarker, bool, IsMarker, IsMarkerFilter)
ZV_OPTION(RawData, Invalid, bool, Invalid, InvalidFilter)
#undef ZV_OPTION

RawDataOption RawDataOptionWithReceivedSet() {
    return [](RawDataOptions& o) { o.ReceivedSetFilter = true; };
}

RawDataOption RawDataOptionWithLimit(std::uint64_t start, std::uint64_t count) {
    return [start, count](RawDataOptions& o) { o.LimitStart = start, o.LimitOffset = count, o.LimitFilter = true; };
}

RawDataOption RawDataOptionWithSortOrder(RawDataSortOrder order, bool reverse) {
    return [order, reverse](RawDataOptions& o) {
        o.SortOrder = order, o.SortDirectionReverse = reverse, o.SortOrderFilter = true;
    };
}

#define ZV_UPDATE(Name, Type)                                                                          \
    ParticipantUpdateOption ParticipantUpdate##Name(Type v) {                                          \
        return [v = std::move(v)](ParticipantUpdateOptions& o) { o.Name = v, o.Update##Name = true; }; \
    }

ZV_UPDATE(Bib, std::int64_t)
ZV_UPDATE(ForeignKey, std::string)
ZV_UPDATE(DateOfBirth, Date)
ZV_UPDATE(Created, DateTime)
ZV_UPDATE(Modified, DateTime)
ZV_UPDATE(Uploaded, DateTime)
ZV_UPDATE(Transponder1, std::string)
ZV_UPDATE(Transponder2, std::string)
ZV_UPDATE(RegNo, std::string)
ZV_UPDATE(Title, std::string)
ZV_UPDATE(Lastname, std::string)
ZV_UPDATE(Firstname, std::string)
ZV_UPDATE(Sex, std::string)
ZV_UPDATE(Street, std::string)
ZV_UPDATE(ZIP, std::string)
ZV_UPDATE(City, std::string)
ZV_UPDATE(Country, std::string)
ZV_UPDATE(Nation, std::string)
ZV_UPDATE(Club, std::string)
ZV_UPDATE(Phone, std::string)
ZV_UPDATE(CellPhone, std::string)
ZV_UPDATE(Email, std::string)
ZV_UPDATE(AccountNo, std::string)
ZV_UPDATE(BranchNo, std::string)
ZV_UPDATE(Bankname, std::string)
ZV_UPDATE(AccountOwner, std::string)
ZV_UPDATE(Comment, std::string)
ZV_UPDATE(IBAN, std::string)
ZV_UPDATE(BIC, std::string)
ZV_UPDATE(Language, std::string)
ZV_UPDATE(License, std::string)
ZV_UPDATE(CreatedBy, std::string)
ZV_UPDATE(SEPAMandate, std::string)
ZV_UPDATE(Password, std::string)
ZV_UPDATE(Voucher, std::string)
ZV_UPDATE(State2, std::string)
ZV_UPDATE(PaidEntryFee, Decimal)
ZV_UPDATE(AgeGroup1, std::int64_t)
ZV_UPDATE(AgeGroup2, std::int64_t)
ZV_UPDATE(Contest, std::int64_t)
ZV_UPDATE(Status, std::int64_t)
ZV_UPDATE(Booleans, std::int64_t)
ZV_UPDATE(SendSMS, std::int64_t)
ZV_UPDATE(ForeignID, std::int64_t)
ZV_UPDATE(OPJSON, std::string)
ZV_UPDATE(GroupRegPos, std::int64_t)
ZV_UPDATE(AgeGroup3, std::int64_t)
ZV_UPDATE(GroupID, std::int64_t)
#undef ZV_UPDATE

}  // namespace qelserver::database::dbmodel
