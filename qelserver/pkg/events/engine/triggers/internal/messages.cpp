#include "qelserver/pkg/events/engine/triggers/internal/messages.h"

#include <charconv>

#include "eventmodel/record/record.h"
#include "eventmodel/variant/json.h"
#include "lib/gofmt/gofmt.h"
#include "lib/helpers/text.h"
#include "qelserver/pkg/events/engine/times/times.h"

namespace qelserver::events::engine::triggers::internal {

namespace record = eventmodel::record;

namespace {

// An empty or absent list selects everything.
template <class T, class V, class Eq>
bool anyOf(const record::List<T>& list, const V& value, Eq eq) {
    if (!list || list->empty()) return true;
    for (const T& e : *list) {
        if (eq(e, value)) return true;
    }
    return false;
}

template <class T, class V>
bool anyOf(const record::List<T>& list, const V& value) {
    return anyOf(list, value, [](const T& e, const V& v) { return e == v; });
}

// Reads a whole text as a signed decimal integer, as strconv.Atoi does.
bool readInt(std::string_view s, std::int64_t& out) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() == '+') return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

// Reads a whole text as a 64-bit float; anything else is 0.
double readFloat(std::string_view s) {
    double v = 0;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && end == s.data() + s.size() ? v : 0;
}

void appendG(std::string& out, double v) { out += lib::gofmt::FormatFloat(v, 'g', -1, 64); }

void appendInt(std::string& out, std::int64_t v) {
    char buf[24];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
}

}  // namespace

bool MatchRawData(const eventmodel::RawDataFilter& f, const eventmodel::RawData& rd) {
    const eventmodel::Passing& p = rd.Passing;
    const auto fold = [](const std::string& a, const std::string& b) { return record::EqualFoldASCII(a, b); };
    const auto timingPoint = [&](const std::string& entry, const eventmodel::RawData& r) {
        std::int64_t n = 0;
        return readInt(entry, n) ? n == r.Result : record::EqualFoldASCII(entry, r.TimingPoint);
    };
    const auto statusClass = [](std::int64_t cls, std::int64_t flags) {
        return eventmodel::StatusFlagsInClass(flags, cls);
    };
    return anyOf(f.DeviceID, p.DeviceID, fold) && anyOf(f.Transponder, p.Transponder, fold) &&
           anyOf(f.TimingPoint, rd, timingPoint) && anyOf(f.OrderID, p.OrderID) && anyOf(f.Hits, p.Hits) &&
           anyOf(f.LoopID, p.LoopID) && anyOf(f.Channel, p.Channel) && anyOf(f.Battery, p.Battery) &&
           anyOf(f.Port, p.Port) && anyOf(f.StatusFlags, p.StatusFlags, statusClass) && anyOf(f.IsMarker, p.IsMarker);
}

void AppendRawDataJSON(std::string& out, const eventmodel::RawData& rd, std::int64_t bib,
                       std::string_view returnValues) {
    const eventmodel::Passing& p = rd.Passing;
    out.push_back('[');
    appendInt(out, rd.ID);
    out.push_back(',');
    record::AppendJSONString(out, rd.TimingPoint);
    out.push_back(',');
    appendInt(out, bib);
    out.push_back(',');
    rd.Time.AppendTo(out);
    out.push_back(',');
    appendInt(out, rd.Result);
    out.push_back(',');
    record::AppendJSONString(out, p.DeviceID);
    out.push_back(',');
    record::AppendJSONString(out, p.DeviceName);
    for (const std::int64_t v :
         {p.Hits, p.RSSI, std::int64_t{p.LoopID}, std::int64_t{p.Channel}, p.OrderID, p.WakeupCounter}) {
        out.push_back(',');
        appendInt(out, v);
    }
    out.push_back(',');
    p.Battery.AppendTo(out);
    out.push_back(',');
    appendInt(out, p.Temperature);
    out.push_back(',');
    appendInt(out, p.StatusFlags);
    out += rd.Invalid ? ",true," : ",false,";
    record::AppendJSONString(out, p.Transponder);
    out.push_back(',');
    appendG(out, p.Position.Latitude);
    out.push_back(',');
    appendG(out, p.Position.Longitude);
    out.push_back(',');
    appendInt(out, p.Port);
    if (returnValues.size() > 2) {
        out.push_back(',');
        out.append(returnValues.substr(1, returnValues.size() - 2));
    }
    out.push_back(']');
}

void AppendResultString(std::string& out, std::span<const eventmodel::variant::Variant> values) {
    out.push_back('[');
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i != 0) out.push_back(',');
        eventmodel::variant::AppendJSON(out, values[i]);
    }
    out.push_back(']');
}

std::string ExporterMessage(std::string_view destType, std::string_view dest, std::string_view data, std::int64_t mtb,
                            std::int64_t mql) {
    std::string out = "{\"DestType\":";
    record::AppendJSONString(out, destType);
    out += ",\"Dest\":";
    record::AppendJSONString(out, dest);
    out += ",\"Data\":";
    record::AppendJSONString(out, data);
    out += ",\"MTB\":";
    appendInt(out, mtb);
    out += ",\"MQL\":";
    appendInt(out, mql);
    out.push_back('}');
    return out;
}

std::string TrackingPosition(double latitude, double longitude, std::string_view timingPointPosition) {
    if (latitude == 0 && longitude == 0 && !timingPointPosition.empty()) {
        const std::size_t comma = timingPointPosition.find(',');
        if (comma != std::string_view::npos) {
            const std::string_view rest = timingPointPosition.substr(comma + 1);
            latitude = readFloat(timingPointPosition.substr(0, comma));
            longitude = readFloat(rest.substr(0, rest.find(',')));
        }
    }
    if (latitude == 0 && longitude == 0) return "U";
    std::string out = "S,";
    appendG(out, latitude);
    out.push_back(',');
    appendG(out, longitude);
    return out;
}

std::string TrackingLine(const eventmodel::RawData& rd, const TrackingInput& in) {
    const eventmodel::Passing& p = rd.Passing;
    const eventmodel::decimal::Decimal rounded = rd.Time.RoundUp(0);
    std::string out = "v=2&custId=";
    out += in.custID;
    out += "&boxId=";
    out += p.DeviceID;
    out += "&boxType=Timing&boxName=";
    out += lib::helpers::QueryEscape(p.DeviceName);
    out += "&boxTime=";
    out += times::FormatTime(rounded, "UTC2", in.base);
    out += "&boxPos=";
    out += TrackingPosition(p.Position.Latitude, p.Position.Longitude, in.timingPointPosition);
    out += "&count=1&auth=\\r";
    if (p.Transponder.empty()) {
        appendInt(out, in.bib);
    } else {
        out += p.Transponder;
    }
    out.push_back(';');
    (rounded - rd.Time).AppendTo(out);
    out.push_back(';');
    appendInt(out, p.RSSI);
    out.push_back(';');
    appendInt(out, p.Hits);
    out += ";;;;;;\\r\\r";
    return out;
}

}  // namespace qelserver::events::engine::triggers::internal
