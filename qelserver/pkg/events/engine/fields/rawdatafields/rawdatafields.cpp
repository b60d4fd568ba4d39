#include "qelserver/pkg/events/engine/fields/rawdatafields/rawdatafields.h"

#include <charconv>
#include <chrono>
#include <memory>

#include "eventmodel/datetime/datetime.h"
#include "eventmodel/record/record.h"
#include "eventmodel/zone/zone.h"
#include "qelserver/pkg/events/engine/times/times.h"

namespace qelserver::events::engine::fields::rawdatafields {

namespace {

namespace lists = eventmodel::variant::lists;
namespace variant = eventmodel::variant;
using Code = subFieldRawData;
using eventmodel::record::Timestamp;

constexpr std::string_view kTimeFormat = "hh:mm:ss.kkk";

constexpr std::string_view kNames[] = {
    "",
    "RD_Record",
    "RD_RecordV2",
    "RD_RecordJSON",
    "RD_ID",
    "RD_TimingPoint",
    "RD_Bib",
    "RD_PID",
    "RD_Transponder",
    "RD_Time",
    "RD_Result",
    "RD_DeviceID",
    "RD_DeviceName",
    "RD_Hits",
    "RD_RSSI",
    "RD_LoopID",
    "RD_Channel",
    "RD_OrderID",
    "RD_WakeupCounter",
    "RD_Battery",
    "RD_Temperature",
    "RD_StatusFlags",
    "RD_Latitude",
    "RD_Longitude",
    "RD_Port",
    "RD_Invalid",
    "RD_IsMarker",
    "RD_FileNo",
    "RD_PassingNo",
    "RD_Customer",
    "RD_Received",
    "RD_UTCTime",
};

constexpr NameEntry<Code> kUpperNames[] = {
    {"RD_RECORD", Code::kRecord},
    {"RD_RECORDV2", Code::kRecordV2},
    {"RD_RECORDJSON", Code::kRecordJSON},
    {"RD_ID", Code::kID},
    {"RD_TIMINGPOINT", Code::kTimingPoint},
    {"RD_BIB", Code::kBib},
    {"RD_IDBIB", Code::kBib},
    {"RD_PID", Code::kPID},
    {"RD_TRANSPONDER", Code::kTransponder},
    {"RD_TIME", Code::kTime},
    {"RD_RESULT", Code::kResult},
    {"RD_DEVICEID", Code::kDeviceID},
    {"RD_DECODERID", Code::kDeviceID},
    {"RD_DEVICENAME", Code::kDeviceName},
    {"RD_DECODERNAME", Code::kDeviceName},
    {"RD_HITS", Code::kHits},
    {"RD_RSSI", Code::kRSSI},
    {"RD_LOOPID", Code::kLoopID},
    {"RD_CHANNEL", Code::kChannel},
    {"RD_CHANNELID", Code::kChannel},
    {"RD_ORDERID", Code::kOrderID},
    {"RD_WAKEUPCOUNTER", Code::kWakeupCounter},
    {"RD_BATTERY", Code::kBattery},
    {"RD_TEMPERATURE", Code::kTemperature},
    {"RD_STATUSFLAGS", Code::kStatusFlags},
    {"RD_LATITUDE", Code::kLatitude},
    {"RD_LONGITUDE", Code::kLongitude},
    {"RD_PORT", Code::kPort},
    {"RD_INVALID", Code::kInvalid},
    {"RD_ISMARKER", Code::kIsMarker},
    {"RD_FILENO", Code::kFileNo},
    {"RD_PASSINGNO", Code::kPassingNo},
    {"RD_CUSTOMER", Code::kCustomer},
    {"RD_RECEIVED", Code::kReceived},
    {"RD_RECEVIED", Code::kReceived},
    {"RD_UTCTIME", Code::kUTCTime},
};

// The calendar day and clock of a time stamp in its own offset.
struct Civil {
    std::int64_t day;     // days since 1970-01-01
    std::int64_t second;  // of the day
    std::chrono::year_month_day ymd;
};

Civil civil(const Timestamp& t) {
    const std::int64_t local = t.seconds + t.offsetSeconds;
    std::int64_t day = local / 86400;
    std::int64_t sec = local % 86400;
    if (sec < 0) {
        sec += 86400;
        --day;
    }
    return {day, sec, std::chrono::year_month_day{std::chrono::sys_days{std::chrono::days{day}}}};
}

bool jsonYear(const Timestamp& t) {
    const int year = static_cast<int>(civil(t).ymd.year());
    return year >= 0 && year <= 9999;
}

void appendInt(std::string& out, std::int64_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// Appends n as at least `width` digits (n >= 0).
void appendPadded(std::string& out, std::int64_t n, int width) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    for (auto len = r.ptr - buf; len < width; ++len) out.push_back('0');
    out.append(buf, r.ptr);
}

// Appends a device text as one item: ";" would end the item, CR and LF the record.
void appendText(std::string& out, std::string_view s) {
    for (char c : s) {
        if (c == ';')
            c = ',';
        else if (c == '\r' || c == '\n')
            c = ' ';
        out.push_back(c);
    }
}

void sep(std::string& out) { out.push_back(';'); }

void appendTransponderOrBib(std::string& out, const eventmodel::RawData& rd, std::int64_t bib) {
    if (rd.Passing.Transponder.empty())
        appendInt(out, bib);
    else
        appendText(out, rd.Passing.Transponder);
}

void appendDeviceNameOrID(std::string& out, const eventmodel::Passing& p) {
    appendText(out, p.DeviceName.empty() ? p.DeviceID : p.DeviceName);
}

// Appends the items from the loop flag to the loop ID: "1" when the loop ID is set, channel, loop ID.
void appendLoop(std::string& out, const eventmodel::Passing& p) {
    out.push_back(p.LoopID != 0 ? '1' : '0');
    sep(out);
    appendInt(out, p.Channel);
    sep(out);
    appendInt(out, p.LoopID);
}

void appendRawTime(std::string& out, const eventmodel::RawData& rd) { out += times::FormatTime(rd.Time, kTimeFormat); }

// The days since 1 January of year 1 (before year 1000, which four digits and dashes cannot show apart
// from a date) or the date.
void appendUTCDate(std::string& out, const Civil& c) {
    const int year = static_cast<int>(c.ymd.year());
    if (year >= 1000) {
        appendPadded(out, year, 4);
        out.push_back('-');
        appendPadded(out, static_cast<unsigned>(c.ymd.month()), 2);
        out.push_back('-');
        appendPadded(out, static_cast<unsigned>(c.ymd.day()), 2);
        return;
    }
    constexpr std::int64_t kYearOneDay = Timestamp::kYearOneSeconds / 86400;
    out += "0000-00-";
    const std::int64_t days = c.day - kYearOneDay;
    if (days >= 0)
        appendPadded(out, days, 2);
    else
        appendInt(out, days);
}

void appendUTCClock(std::string& out, const Civil& c, std::int32_t nanos) {
    appendPadded(out, c.second / 3600, 2);
    out.push_back(':');
    appendPadded(out, c.second / 60 % 60, 2);
    out.push_back(':');
    appendPadded(out, c.second % 60, 2);
    out.push_back('.');
    appendPadded(out, nanos / 1'000'000, 3);
}

Variant dateTime(const Timestamp& t) {
    const auto at =
        eventmodel::zone::Time::FromUnix(t.seconds, t.nanos, eventmodel::zone::Location::Fixed(t.offsetSeconds));
    return variant::RDateTime(eventmodel::datetime::DateTime(at, true));
}

}  // namespace

std::string FormatRecord(const eventmodel::RawData& rd, std::int64_t bib) {
    const auto& p = rd.Passing;
    std::string out;
    out.reserve(128);
    appendInt(out, rd.ID);
    sep(out);
    appendTransponderOrBib(out, rd, bib);
    sep(out);
    sep(out);
    appendRawTime(out, rd);
    sep(out);
    appendInt(out, p.OrderID);
    sep(out);
    appendInt(out, p.Hits);
    sep(out);
    appendInt(out, p.RSSI);
    sep(out);
    sep(out);
    appendLoop(out, p);
    sep(out);
    appendInt(out, p.WakeupCounter);
    sep(out);
    p.Battery.AppendTo(out);
    sep(out);
    appendInt(out, p.Temperature);
    sep(out);
    appendInt(out, p.StatusFlags);
    sep(out);
    appendDeviceNameOrID(out, p);
    sep(out);
    sep(out);
    appendInt(out, p.Port);
    sep(out);
    appendText(out, p.DeviceID);
    return out;
}

std::string FormatRecordV2(const eventmodel::RawData& rd, std::int64_t bib) {
    const auto& p = rd.Passing;
    std::string out;
    out.reserve(128);
    appendInt(out, p.PassingNo);
    sep(out);
    appendTransponderOrBib(out, rd, bib);
    sep(out);
    if (p.UTCTime.IsZero()) {
        sep(out);
        appendRawTime(out, rd);
    } else {
        const Civil c = civil(p.UTCTime);
        appendUTCDate(out, c);
        sep(out);
        appendUTCClock(out, c, p.UTCTime.nanos);
    }
    sep(out);
    if (p.OrderID != 0) appendInt(out, p.OrderID);
    sep(out);
    appendInt(out, p.Hits);
    sep(out);
    appendInt(out, p.RSSI);
    sep(out);
    appendText(out, p.InternalData);
    sep(out);
    appendLoop(out, p);
    sep(out);
    sep(out);
    appendInt(out, p.WakeupCounter);
    sep(out);
    p.Battery.AppendTo(out);
    sep(out);
    appendInt(out, p.Temperature);
    sep(out);
    if (p.StatusFlags != 0) appendInt(out, p.StatusFlags);
    sep(out);
    appendDeviceNameOrID(out, p);
    sep(out);
    appendInt(out, p.FileNo);
    sep(out);
    appendInt(out, p.Port);
    sep(out);
    appendText(out, p.DeviceID);
    return out;
}

std::string FormatRecordJSON(const eventmodel::RawData& rd, std::int64_t bib) {
    if (!jsonYear(rd.Passing.Received) || !jsonYear(rd.Passing.UTCTime)) return {};
    // The keys of the raw data, then "Bib": the object of RawDataWithAdditionalFields without fields,
    // written without copying the entry into one.
    std::string out;
    out.reserve(640);
    eventmodel::record::AppendJSON(out, rd);
    out.pop_back();
    out += ",\"Bib\":";
    appendInt(out, bib);
    out.push_back('}');
    return out;
}

// ---- the family ----

FieldPtr RawDataFields::GetField(std::string_view name, IsFieldMode, GetFieldEnv*) const {
    if (name.size() <= 3 || !HasPrefixFold(name, "RD_")) return nullptr;
    const auto upper = FamilyName(name, 4, 100);
    if (!upper) return nullptr;
    const auto code = FindName(kUpperNames, *upper);
    if (!code) return nullptr;
    return std::make_shared<Field>(partIDs_, *code);
}

Field::Field(memdb::gen::PartIDs& partIDs, subFieldRawData code)
    : FamilyField(&Field::getValueMulti, std::string(kNames[static_cast<std::size_t>(code)])),
      SubField(code),
      partIDs_(partIDs) {}

std::int64_t Field::Bib(const eventmodel::RawData& rd) const {
    const auto [pid, ok] = partIDs_.IDIndex->Get(rd.PID);
    if (!ok) return 0;
    auto bib = partIDs_.BibByPID(pid);
    return bib ? *bib : 0;
}

Variant Field::Value(const eventmodel::RawData* rd) const {
    if (!rd) return {};
    const auto& p = rd->Passing;
    switch (SubField) {
        case Code::kRecord:
            return variant::RString(FormatRecord(*rd, Bib(*rd)));
        case Code::kRecordV2:
            return variant::RString(FormatRecordV2(*rd, Bib(*rd)));
        case Code::kRecordJSON:
            return variant::RString(FormatRecordJSON(*rd, Bib(*rd)));
        case Code::kID:
            return variant::RInt(rd->ID);
        case Code::kTimingPoint:
            return variant::RString(rd->TimingPoint);
        case Code::kBib:
            return variant::RInt(Bib(*rd));
        case Code::kPID:
            return variant::RInt(rd->PID);
        case Code::kTransponder:
            return variant::RString(p.Transponder);
        case Code::kTime:
            return variant::RDecimal(rd->Time);
        case Code::kResult:
            return variant::RInt(rd->Result);
        case Code::kDeviceID:
            return variant::RString(p.DeviceID);
        case Code::kDeviceName:
            return variant::RString(p.DeviceName);
        case Code::kHits:
            return variant::RInt(p.Hits);
        case Code::kRSSI:
            return variant::RInt(p.RSSI);
        case Code::kLoopID:
            return variant::RInt(p.LoopID);
        case Code::kChannel:
            return variant::RInt(p.Channel);
        case Code::kOrderID:
            return variant::RInt(p.OrderID);
        case Code::kWakeupCounter:
            return variant::RInt(p.WakeupCounter);
        case Code::kBattery:
            return variant::RDecimal(p.Battery);
        case Code::kTemperature:
            return variant::RInt(p.Temperature);
        case Code::kStatusFlags:
            return variant::RInt(p.StatusFlags);
        case Code::kLatitude:
            return variant::RFloat(p.Position.Latitude);
        case Code::kLongitude:
            return variant::RFloat(p.Position.Longitude);
        case Code::kPort:
            return variant::RInt(p.Port);
        case Code::kInvalid:
            return variant::RBool(rd->Invalid);
        case Code::kIsMarker:
            return variant::RBool(p.IsMarker);
        case Code::kFileNo:
            return variant::RInt(p.FileNo);
        case Code::kPassingNo:
            return variant::RInt(p.PassingNo);
        case Code::kCustomer:
            return variant::RInt(p.Customer);
        case Code::kReceived:
            return dateTime(p.Received);
        case Code::kUTCTime:
            return dateTime(p.UTCTime);
    }
    return {};
}

RListPtr Field::getValueMulti(const PartIDList& pids, GetValueEnv* env) const {
    auto out = lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
    const Variant v = Value(env ? env->CurrentRawDataEntry.get() : nullptr);
    if (!variant::IsEmpty(v)) out->Values().assign(pids.size(), v);
    return out;
}

}  // namespace qelserver::events::engine::fields::rawdatafields
