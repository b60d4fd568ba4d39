// "times/...": passings in (JSON records or tab-separated lines) and the time commands.
#include <nlohmann/json.hpp>

#include <charconv>
#include <string>
#include <vector>

#include "eventmodel/variant/json.h"
#include "lib/helpers/lists.h"
#include "qelserver/pkg/events/api/internal/handlers.h"
#include "qelserver/pkg/events/command/command.h"

namespace qelserver::events::api::internal {

namespace {

namespace errors = lib::log::errors;
using eventmodel::PassingToProcess;
using eventmodel::decimal::Decimal;

constexpr std::size_t kLineMinFields = 5;

errors::Error timesBadRequest(std::string msg) { return errors::New(std::move(msg), errors::ErrNo{-400}); }

std::int64_t lineInt(std::string_view s) {
    std::int64_t v = 0;
    std::string_view digits = s;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    return ec == std::errc() && end == digits.data() + digits.size() && !digits.empty() ? v : 0;
}

double lineFloat(std::string_view s) {
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && end == s.data() + s.size() && !s.empty() ? v : 0;
}

Decimal lineDecimal(std::string_view s) {
    auto d = eventmodel::decimal::FromString(s);
    return d ? *d : Decimal{};
}

// Reads one line of fields separated by single tabs into the passing; false when it has fewer than 5.
bool readPassingLine(std::string_view line, PassingToProcess& p) {
    std::string_view f[21];
    std::size_t n = 0;
    for (std::size_t at = 0;;) {
        const std::size_t tab = line.find('\t', at);
        if (n < std::size(f)) f[n] = line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at);
        ++n;
        if (tab == std::string_view::npos) break;
        at = tab + 1;
    }
    if (n < kLineMinFields) return false;
    auto& d = p.Passing;
    p.TimingPoint = f[0];
    p.ResultID = lineInt(f[1]);
    p.Bib = lineInt(f[2]);
    d.Transponder = f[3];
    p.Time = lineDecimal(f[4]);
    p.InfoText = f[5];
    d.InternalData = f[6];
    d.DeviceID = f[7];
    d.DeviceName = f[8];
    d.Hits = lineInt(f[9]);
    d.RSSI = lineInt(f[10]);
    d.LoopID = static_cast<std::uint8_t>(lineInt(f[11]) & 0xFF);
    d.Channel = static_cast<std::uint8_t>(lineInt(f[12]) & 0xFF);
    d.OrderID = lineInt(f[13]);
    d.WakeupCounter = lineInt(f[14]);
    d.Battery = lineDecimal(f[15]).DivDecimal(eventmodel::decimal::FromInt(10));  // the line holds tenths
    d.Temperature = lineInt(f[16]);
    if (d.Temperature >= 100) d.Temperature -= 100;
    d.StatusFlags = lineInt(f[17]);
    d.Position.Latitude = lineFloat(f[18]);
    d.Position.Longitude = lineFloat(f[19]);
    d.Port = lineInt(f[20]);
    d.IsMarker = d.RSSI == 0 && ((d.Hits == 0 && d.Transponder == "_____127") ||
                                 (d.Hits == 1 && d.OrderID == 0 && p.Bib > 0 &&
                                  (d.DeviceID.starts_with("D-") || d.DeviceID.starts_with("U-"))));
    return true;
}

// Appends the text form of a field value as Add answers it (JSON); nothing for null.
void appendValueText(std::string& out, const eventmodel::record::RawJSON& value) {
    const auto parsed = nlohmann::json::parse(value.text, nullptr, false);
    if (parsed.is_discarded()) return;
    if (parsed.is_string()) {
        out += parsed.get_ref<const std::string&>();
    } else if (parsed.is_boolean()) {
        out += parsed.get<bool>() ? "true" : "false";
    } else if (!parsed.is_null()) {
        out += eventmodel::variant::ToString(eventmodel::variant::ToVariant(parsed));
    }
}

// Returns the position of the first null element of a valid top-level JSON array, or npos: the
// decoder takes a null for a passing of zeros, which would be filed as one.
std::size_t firstNullElement(std::string_view json) {
    int depth = 0;
    bool inString = false;
    std::size_t index = 0;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
                ++depth;
                break;
            case ']':
            case '}':
                --depth;
                break;
            case ',':
                if (depth == 1) ++index;
                break;
            case 'n':
                if (depth == 1) return index;
                break;  // only null starts with n here
            default:
                break;
        }
    }
    return std::string_view::npos;
}

}  // namespace

JobResult apiTimes::Add(const HTTPParams& params, const QELJob& job) {
    std::vector<PassingToProcess> passings;
    if (auto err = DecodeJSON(job.DataBytes, passings)) return job.RespondError(err);
    if (passings.empty()) return job.RespondJSON("null");
    if (const std::size_t at = firstNullElement(job.DataBytes); at != std::string_view::npos)
        return job.RespondError(UnmarshalError(errors::New("passing " + std::to_string(at) + " is null")));
    auto added =
        cmd.Times.Add(lib::helpers::SplitFieldList(params.GetString("returnfields")), params.GetInt("contestFilter"),
                      params.GetBool("IgnoreBibToBibAssign"), std::move(passings), job);
    return job.RespondObjectOrErr(added.items, added.error);
}

JobResult apiTimes::AddNew(const HTTPParams& params, const QELJob& job) {
    const bool tpm = params.GetString("tpm") == "1";
    std::vector<PassingToProcess> passings;
    const std::string_view body = job.DataBytes;
    // Lines end at LF; a CR before it belongs to the line end too.
    for (std::size_t at = 0; at < body.size();) {
        std::size_t end = body.find('\n', at);
        if (end == std::string_view::npos) end = body.size();
        std::string_view line = body.substr(at, end - at);
        at = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty()) continue;
        if (!readPassingLine(line, passings.emplace_back())) return job.RespondError(timesBadRequest("line too short"));
    }
    const std::vector<std::string> fields = lib::helpers::SplitFieldList(params.GetString("returnfields"));
    auto added = cmd.Times.Add(fields, params.GetInt("contestFilter"), params.GetBool("IgnoreBibToBibAssign"),
                               std::move(passings), job);
    if (added.error) return job.RespondError(added.error);
    std::string out;
    for (std::size_t i = 0; i < added.items.size(); ++i) {
        const auto& item = added.items[i];
        if (i) out += "\r\n";
        out += std::to_string(item.Status);
        out += '\t';
        item.Time.AppendTo(out);
        out += '\t';
        out += std::to_string(item.ResultID);
        out += '\t';
        out += item.ResultName;
        out += '\t';
        out += tpm ? item.TimingPoint : std::to_string(item.RawDataID);
        for (const std::string& name : fields) {
            out += '\t';
            if (!item.Fields) continue;
            if (const auto it = item.Fields->find(name); it != item.Fields->end()) appendValueText(out, it->second);
        }
    }
    return job.RespondText(std::move(out));
}

JobResult apiTimes::Delete(const HTTPParams& params, const QELJob& job) {
    auto pid = cmd.Participants.GetPIDFromBibOrID(params.GetInt("bib"), params.GetInt("pid"), false);
    if (!pid) return job.RespondError(pid.error());
    return job.RespondError(cmd.Times.Delete(*pid, params.GetInt("contest"), params.GetInt("result"),
                                             params.GetString("filter"), params.GetString("filterInfo"), job));
}

JobResult apiTimes::Swap2(const HTTPParams& params, const QELJob& job) {
    auto a = cmd.Participants.GetPIDFromBibOrID(params.GetInt("bib1"), params.GetInt("pid1"), true);
    if (!a) return job.RespondError(a.error());
    auto b = cmd.Participants.GetPIDFromBibOrID(params.GetInt("bib2"), params.GetInt("pid2"), true);
    if (!b) return job.RespondError(b.error());
    return job.RespondError(cmd.Times.Swap2(*a, *b, job));
}

JobResult apiTimes::SingleStart(const HTTPParams& params, const QELJob& job) {
    return job.RespondError(cmd.Times.SingleStart(params.GetInt("result"), params.GetInt("contest"),
                                                  params.GetDecimal("firsttime"), params.GetDecimal("interval"),
                                                  params.GetString("sort"), params.GetString("filter"),
                                                  params.GetBool("nohistory"), job));
}

JobResult apiTimes::RandomTimes(const HTTPParams& params, const QELJob& job) {
    return job.RespondError(cmd.Times.RandomTimes(
        params.GetInt("result"), params.GetInt("contest"), params.GetDecimal("mintime"), params.GetDecimal("maxtime"),
        params.GetInt("offsetresult"), params.GetString("filter"), params.GetBool("nohistory"), job));
}

JobResult apiTimes::Copy(const HTTPParams& params, const QELJob& job) {
    auto from = cmd.Participants.GetPIDFromBibOrID(params.GetInt("bibfrom"), params.GetInt("pidfrom"), true);
    if (!from) return job.RespondError(from.error());
    auto to = cmd.Participants.GetPIDFromBibOrID(params.GetInt("bibto"), params.GetInt("pidto"), true);
    if (!to) return job.RespondError(to.error());
    return job.RespondError(cmd.Times.Copy(*from, *to, params.GetBool("overwriteexisting"), job));
}

JobResult apiTimes::Interpolate(const HTTPParams& params, const QELJob& job) {
    return job.RespondError(cmd.Times.Interpolate(params.GetInt("destid"), params.GetInt("helperid"),
                                                  params.GetInt("contest"), params.GetInt("helpers"), job));
}

JobResult apiTimes::Count(const HTTPParams& params, const QELJob& job) {
    auto pid = cmd.Participants.GetPIDFromBibOrID(params.GetInt("bib"), params.GetInt("pid"), false);
    if (!pid) return job.RespondError(pid.error());
    auto n = cmd.Times.Count(*pid, params.GetInt("contest"), params.GetInt("result"), params.GetString("filter"));
    if (!n) return job.RespondError(n.error());
    return job.RespondJSON(std::to_string(*n));
}

JobResult apiTimes::Get(const HTTPParams& params, const QELJob& job) {
    auto pid = cmd.Participants.GetPIDFromBibOrID(params.GetInt("bib"), params.GetInt("pid"), false);
    if (!pid) return job.RespondError(pid.error());
    const bool csv = eventmodel::record::EqualFoldASCII(params.GetString("format"), "csv");
    auto out = cmd.Times.Get(*pid, params.GetInt("result"), csv);
    if (!out) return job.RespondError(out.error());
    return csv ? job.RespondText(std::move(*out)) : job.RespondJSON(std::move(*out));
}

}  // namespace qelserver::events::api::internal
