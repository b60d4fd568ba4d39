// The statistics routes: stored statistic definitions as documents (with the change check of the list
// output), ad-hoc cross tables, the participants statistic, the linked online event's usage figures,
// and the proposed age-group tables.
#include <cctype>
#include <optional>
#include <string>

#include "eventmodel/date/date.h"
#include "eventmodel/variant/variantmap_codec.h"
#include "lib/helpers/text.h"
#include "tavro/pkg/event/newfile/defaultagegroups.h"
#include "tavro/pkg/event/statistics/statistics.h"
#include "tavro/pkg/webserver/event/event.h"

namespace tavro::webserver::event {

namespace errors = lib::log::errors;
namespace statistics = tavro::event::statistics;

namespace {

const StatisticFormat kStatisticFormats[] = {
    {"xls", statistics::kXLS, ".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"html", statistics::kHTML, ".html", "text/html; charset=utf-8"},
    {"json", statistics::kJSON, ".json", "text/json"},
};
const StatisticFormat kStatisticPDF{"pdf", statistics::kPDF, ".pdf", "application/pdf"};

// The event's change counter as tag; none while the counter is not followed, since a stale counter
// would keep answering 304 for content that has changed.
std::string changeTag(tavro::event::EventConn& conn) {
    const auto client = conn.QELClient();
    if (!client || !client->ModJobIDsLive()) return {};
    return std::to_string(client->ModJobID());
}

}  // namespace

const StatisticFormat& StatisticFormatOf(std::string_view format) {
    const std::string f = lib::helpers::ToLower(format);
    for (const auto& x : kStatisticFormats) {
        if (x.name == f) return x;
    }
    return kStatisticPDF;
}

Error API::HandleAgeGroupsGenerate(request::Request& req, tavro::event::EventConn&, sessions::Session&) const {
    // A missing or unreadable date is the unset date: its year reads as 1970.
    eventmodel::date::Date day;
    if (auto d = eventmodel::date::ParseISO(req.QryString("date"))) day = *d;
    const auto tr = translator ? translator->GetOrLoadTranslation(req.GetLang(), true) : nullptr;
    const tavro::translator::Translation none("", "", "");
    // Callers give the set under one of two names.
    auto groups = tavro::event::newfile::DefaultAgeGroups(req.QryString("mode"), req.QryInt("contest"),
                                                          req.QryInt("agset") + req.QryInt("set"),
                                                          req.QryBool("ageBased"), day, tr ? *tr : none);
    std::optional<std::vector<eventmodel::AgeGroup>> answer;
    if (!groups.empty()) answer = std::move(groups);
    if (auto w = req.WriteJSONStream(answer); !w) return w.error();
    return {};
}

Error API::HandleStatisticsCreate(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    // The change check comes first: polling an unchanged statistic never reaches the event server.
    std::string etag = changeTag(conn);
    auto& h = req.W->Headers();
    if (!etag.empty() && req.R->header.Has("If-None-Match") && req.R->header.Get("If-None-Match") == etag) {
        h.Set("Etag", etag);
        req.WriteHeader(304);
        return {};
    }

    const std::string name = req.QryString("name");
    const StatisticFormat& f = StatisticFormatOf(req.QryString("format"));
    const bool download = req.QryBool("download");
    const auto contests = ListContests(req.QryString("contest"));
    const auto cmd = conn.Statistics.Load();
    if (!cmd) return errors::New("statistics not available", errors::ErrNo{503});
    auto def = cmd->Get(name);
    if (!def) return def.error();
    const auto tr = translator ? translator->GetOrLoadTranslation(req.GetLang(), true) : nullptr;
    auto doc = cmd->Create(*def, f.format, contests, tr);
    if (!doc) return doc.error();

    // The online figures do not follow the event's counter.
    if (def->Type == "MYZV") etag.clear();
    h.Set("Vary", "Accept-Language");
    h.Set("Content-Type", f.contentType);
    h.Set("Content-Disposition", std::string(download ? "attachment" : "inline") + ";filename=\"" +
                                     lib::helpers::ValidFileName(name) + std::string(f.ext) + "\"");
    if (!etag.empty()) h.Set("Etag", etag);
    if (auto w = req.WriteBytes(*doc); !w) return w.error();
    return {};
}

Error API::HandleStatisticsStatistics(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    const auto client = conn.QELClient();
    if (!client) return errors::New("event not open", errors::ErrNo{503});
    auto table = client->Statistic().LoadStatistics(req.QryString("col"), req.QryString("row"), req.QryString("filter"),
                                                    req.QryString("field"), req.QryInt("aggregation"), false, false);
    if (!table) return table.error();
    if (auto w = req.WriteJSONStream(*table); !w) return w.error();
    return {};
}

Error API::HandleStatisticsParticipantsStatistics(request::Request& req, tavro::event::EventConn& conn,
                                                  sessions::Session&) const {
    const auto cmd = conn.Statistics.Load();
    if (!cmd) return errors::New("statistics not available", errors::ErrNo{503});
    const auto tr = translator ? translator->GetOrLoadTranslation(req.GetLang(), true) : nullptr;
    auto pdf = cmd->ParticipantsStatistics(req.QryString("filter"), tr);
    if (!pdf) return pdf.error();
    req.W->Headers().Set("Content-Type", "application/pdf");
    if (auto w = req.WriteBytes(*pdf); !w) return w.error();
    return {};
}

Error API::HandleStatisticsMYZV(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    const auto cmd = conn.Statistics.Load();
    if (!cmd) return errors::New("statistics not available", errors::ErrNo{503});
    auto stats = cmd->MyZVStatistics();
    if (!stats) return stats.error();
    if (auto w = req.WriteJSONStream(*stats); !w) return w.error();
    return {};
}

}  // namespace tavro::webserver::event
