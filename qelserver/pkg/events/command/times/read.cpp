#include <charconv>
#include <string>
#include <utility>

#include "eventmodel/record/record.h"
#include "qelserver/pkg/events/command/times/times.h"

namespace qelserver::events::command::times {

namespace {

// Appends the text in double quotes, each quote inside doubled.
void readAppendQuoted(std::string& out, std::string_view text) {
    out.push_back('"');
    for (std::size_t at = 0;;) {
        const std::size_t q = text.find('"', at);
        if (q == std::string_view::npos) {
            out.append(text.substr(at));
            break;
        }
        out.append(text.substr(at, q + 1 - at));
        out.push_back('"');
        at = q + 1;
    }
    out.push_back('"');
}

void readAppendQuotedInt(std::string& out, std::int64_t v) {
    char buf[24];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.push_back('"');
    out.append(buf, end);
    out.push_back('"');
}

}  // namespace

Result<std::int64_t> Times::Count(PartID pid, std::int64_t contest, std::int64_t result, std::string_view filter) {
    const PartIDList pids =
        chooseParticipants(pid > 0 ? PartIDList{pid} : engine_.PartIDs().AllPIDs(), filter, contest);
    if (pids.empty()) return 0;
    return engine_.Results->Count(pids, result);
}

Result<std::string> Times::Get(PartID pid, std::int64_t result, bool csv) {
    const PartIDList pids = pid > 0 ? PartIDList{pid} : engine_.PartIDs().AllPIDs();
    std::vector<std::int64_t> resultIDs;
    if (result != 0) {
        resultIDs.push_back(result);
    } else {
        auto ids = engine_.Results->Definitions().GetIDs(false);
        if (!ids) return std::unexpected(std::move(ids).error());
        resultIDs = std::move(*ids);
    }
    auto env = memdb::gen::NewGetValueEnv();
    const auto idField = engine_.Fields->GetField("ID", nullptr);
    const auto ids = idField ? idField->GetValueMulti(pids, env.get()) : nullptr;
    std::vector<std::int64_t> storedIDs(pids.size());
    for (std::size_t i = 0; ids && i < pids.size() && static_cast<std::int64_t>(i) < ids->Len(); ++i)
        storedIDs[i] = ids->Item(static_cast<std::int64_t>(i)).toInt();
    const std::vector<engine::results::TimeRecords> recs =
        engine_.Results->GetTimesExt(pids, resultIDs, true, env.get());

    std::string out;
    if (csv) {
        for (std::size_t k = 0; k < resultIDs.size(); ++k) {
            for (std::size_t i = 0; i < pids.size(); ++i) {
                const auto& t = recs[k][i];
                if (!t) continue;
                if (!out.empty()) out.append("\r\n");
                readAppendQuotedInt(out, storedIDs[i]);
                out.push_back(',');
                readAppendQuotedInt(out, resultIDs[k]);
                out.append(",\"");
                t->DecimalTime.AppendTo(out);
                out.append("\",");
                readAppendQuoted(out, t->TimeText);
                out.push_back(',');
                readAppendQuoted(out, t->InfoText);
            }
        }
        return out;
    }
    std::vector<eventmodel::Time> list;
    for (std::size_t k = 0; k < resultIDs.size(); ++k) {
        for (std::size_t i = 0; i < pids.size(); ++i) {
            const auto& t = recs[k][i];
            if (!t) continue;
            list.push_back({.PID = storedIDs[i],
                            .Result = resultIDs[k],
                            .DecimalTime = t->DecimalTime,
                            .TimeText = t->TimeText,
                            .InfoText = t->InfoText});
        }
    }
    eventmodel::record::AppendJSON(out, list);
    return out;
}

}  // namespace qelserver::events::command::times
