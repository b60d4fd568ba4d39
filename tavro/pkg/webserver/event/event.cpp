#include "tavro/pkg/webserver/event/event.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>

#include "lib/helpers/jsonparse.h"
#include "lib/helpers/redact.h"
#include "lib/helpers/text.h"
#include "lib/log/log.h"
#include "lib/qelbase/qelconn/qelconn.h"
#include "lib/zvweb/router/router.h"
#include "tavro/pkg/webserver/event/internal/inner.h"
#include "tavro/pkg/webserver/genapi/genapi.h"

namespace tavro::webserver::event {

namespace errors = lib::log::errors;
namespace zone = eventmodel::zone;
using lib::log::errors::Result;

namespace {

constexpr std::string_view kConnName = "TAVRO";

bool exemptFromWarning(std::string_view uri) {
    return uri.find("/ws?") != std::string_view::npos || uri.find("/certificatesets/create?") != std::string_view::npos;
}

// The hook of a handler's first answer byte: the event's change counters, when there is a client.
void setCounters(tavro::event::EventConn& conn, request::Request& req) {
    const auto client = conn.QELClient();
    if (!client || !client->Connected()) return;
    auto& h = req.W->Headers();
    h.Set("ModJobIDAllSettings", std::to_string(client->ModJobIDSettings()));
    h.Set("ModJobID", std::to_string(client->ModJobID()));
}

Error written(const Result<std::size_t>& r) { return r ? Error{} : r.error(); }

// The contents of the file; "" when there is none.
Result<std::string> readIfThere(const std::filesystem::path& path) {
    std::error_code ec;
    const auto st = std::filesystem::status(path, ec);
    if (st.type() == std::filesystem::file_type::not_found) return std::string();
    if (ec || st.type() != std::filesystem::file_type::regular)
        return std::unexpected(errors::New("cannot read " + path.string()));
    std::ifstream in(path, std::ios::binary);
    std::string text;
    if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) return std::unexpected(errors::New("cannot read " + path.string()));
    return text;
}

// Puts the members of the JSON object text into into (replacing those of the same name).
Error mergeObject(nlohmann::json& into, std::string_view text, const std::string& what) {
    auto parsed = lib::helpers::ParseJSON(text);
    if (parsed.is_discarded() || !parsed.is_object()) return errors::New("invalid plug-in settings in " + what);
    for (auto& [k, v] : parsed.items()) into[k] = std::move(v);
    return {};
}

using Member = Error (API::*)(request::Request&, tavro::event::EventConn&, sessions::Session&) const;

const std::unordered_map<std::string_view, Member>& handlers() {
    static const std::unordered_map<std::string_view, Member> table = {
        {"HandleFileModJobID", &API::HandleFileModJobID},
        {"HandleFileModJobIDSettings", &API::HandleFileModJobIDSettings},
        {"HandleFileGetFile", &API::HandleFileGetFile},
        {"HandleFileCustMD5", &API::HandleFileCustMD5},
        {"HandleFilePlugins", &API::HandleFilePlugins},
        {"HandleFileCheckExpression", &API::HandleFileCheckExpression},
        {"HandleFileFilename", &API::HandleFileFilename},
        {"HandleFileServerTime", &API::HandleFileServerTime},
        {"HandleSynchronizationSetCheckedIn", &API::HandleSynchronizationSetCheckedIn},
        {"HandleTriggerWebSocket", &API::HandleTriggerWebSocket},
        {"HandleListsCreate", &API::HandleListsCreate},
        {"HandleStatisticsCreate", &API::HandleStatisticsCreate},
        {"HandleStatisticsStatistics", &API::HandleStatisticsStatistics},
        {"HandleStatisticsParticipantsStatistics", &API::HandleStatisticsParticipantsStatistics},
        {"HandleStatisticsMYZV", &API::HandleStatisticsMYZV},
        {"HandleAgeGroupsGenerate", &API::HandleAgeGroupsGenerate},
        {"HandleAgeGroupsPDF", &API::HandleAgeGroupsPDF},
        {"HandleBibRangesPDF", &API::HandleBibRangesPDF},
        {"HandleContestsPDF", &API::HandleContestsPDF},
        {"HandleEntryFeesPDF", &API::HandleEntryFeesPDF},
        {"HandleWebsitesGet", &API::HandleWebsitesGet},
        {"HandleWebsitesSave", &API::HandleWebsitesSave},
        {"HandleWebsitesGetPublishedLists", &API::HandleWebsitesGetPublishedLists},
        {"HandleWebsitesGetPublishedCertificates", &API::HandleWebsitesGetPublishedCertificates},
        {"HandlePortalRegistrationConfig", &API::HandlePortalRegistrationConfig},
        {"HandlePortalRegistrationLogin", &API::HandlePortalRegistrationLogin},
        {"HandlePortalEventDetails", &API::HandlePortalEventDetails},
        {"HandleSettingsGeocode", &API::HandleSettingsGeocode},
        {"HandleHistoryExcelExport", &API::HandleHistoryExcelExport},
        {"HandleRawDataExcelExport", &API::HandleRawDataExcelExport},
        {"HandleTimesExcelExport", &API::HandleTimesExcelExport},
        {"HandleParticipantsImport", &API::HandleParticipantsImport},
        {"HandleParticipantsImportMatrix", &API::HandleParticipantsImportMatrix},
        {"HandleParticipantsParseFile", &API::HandleParticipantsParseFile},
        {"HandleParticipantsCheckImportFields", &API::HandleParticipantsCheckImportFields},
        {"HandleParticipantsImportEvent", &API::HandleParticipantsImportEvent},
        {"HandleMultiRequest", &API::HandleMultiRequest},
        {"HandleSimpleAPIGet", &API::HandleSimpleAPIGet},
        {"HandleSimpleAPIDelete", &API::HandleSimpleAPIDelete},
        {"HandleSimpleAPISave", &API::HandleSimpleAPISave},
        {"HandleSimpleAPISaveAll", &API::HandleSimpleAPISaveAll},
        {"HandlePicturesNames", &API::HandlePicturesNames},
        {"HandlePicturesGet", &API::HandlePicturesGet},
        {"HandlePicturesGetAll", &API::HandlePicturesGetAll},
        {"HandlesPicturesThumbnail", &API::HandlesPicturesThumbnail},
        {"HandlePicturesInfo", &API::HandlePicturesInfo},
        {"HandlePicturesDelete", &API::HandlePicturesDelete},
        {"HandlePicturesImport", &API::HandlePicturesImport},
        {"HandleCertificatesThumbnail", &API::HandleCertificatesThumbnail},
        {"HandleCertificatesPreviewJPG", &API::HandleCertificatesPreviewJPG},
        {"HandleCertificatesCreate", &API::HandleCertificatesCreate},
        {"HandleCertificateSetsThumbnail", &API::HandleCertificateSetsThumbnail},
        {"HandleCertificateSetsCount", &API::HandleCertificateSetsCount},
        {"HandleCertificateCreate", &API::HandleCertificateCreate},
        {"HandleCertificateSetsCheckFilters", &API::HandleCertificateSetsCheckFilters},
        {"HandleLabelsCreate", &API::HandleLabelsCreate},
        {"HandleEmailTemplatesPreview", &API::HandleEmailTemplatesPreview},
        {"HandleEmailTemplatesSendPreview", &API::HandleEmailTemplatesSendPreview},
        {"HandleEmailTemplatesSend", &API::HandleEmailTemplatesSend},
        {"HandleEmailTemplatesEncryptPW", &API::HandleEmailTemplatesEncryptPW},
        {"HandleEmailTemplatesSMTPConfigurationCheck", &API::HandleEmailTemplatesSMTPConfigurationCheck},
        {"HandleEmailTemplatesJobsStart", &API::HandleEmailTemplatesJobsStart},
        {"HandleEmailTemplatesJobsGet", &API::HandleEmailTemplatesJobsGet},
        {"HandleEmailTemplatesJobsPause", &API::HandleEmailTemplatesJobsPause},
        {"HandleEmailTemplatesJobsResume", &API::HandleEmailTemplatesJobsResume},
        {"HandleEmailTemplatesJobsStop", &API::HandleEmailTemplatesJobsStop},
        {"HandleEmailTemplatesJobsResults", &API::HandleEmailTemplatesJobsResults},
        {"HandleEmailTemplatesJobsMessage", &API::HandleEmailTemplatesJobsMessage},
        {"HandleInvoicesShow", &API::HandleInvoicesShow},
        {"HandleInvoicesDownload", &API::HandleInvoicesDownload},
        {"HandleInvoicesTemplateGet", &API::HandleInvoicesTemplateGet},
        {"HandleInvoicesTemplateSave", &API::HandleInvoicesTemplateSave},
        {"HandleInvoicesTemplateDefault", &API::HandleInvoicesTemplateDefault},
    };
    return table;
}

}  // namespace

std::string EventIDOfPath(std::string_view path) {
    std::string decoded;
    if (!lib::zvweb::router::PercentDecode(path, decoded)) decoded = std::string(path);
    std::string_view rest = decoded;
    if (!rest.starts_with('/')) return {};
    rest.remove_prefix(1);
    std::string_view piece = rest.substr(0, rest.find('/'));
    if (piece.empty()) return {};
    return std::string(piece.substr(1));
}

std::optional<std::chrono::milliseconds> EventRequestTimeout(std::string_view path, const EventLimits& limits) {
    // What follows "/_<event ID>/api/" (or the "/api/" of a kiosk, presenter or form).
    const std::size_t api = path.find("/api/");
    const std::string_view rest = api == std::string_view::npos ? std::string_view() : path.substr(api + 5);
    // The live sockets last as long as their browsers keep them.
    if (rest == "trigger/ws" || path == "/api/presenter/websocket") return std::nullopt;
    // Jobs that legitimately run long: imports, file transfers, document sets and mailings.
    static constexpr std::string_view kLong[] = {
        "part/import",         "part/importMatrix",      "part/importEvent",    "part/parseFile",
        "file/getfile",        "pictures/getall",        "pictures/import",     "lists/create",
        "certificates/create", "certificatesets/create", "labels/create",       "statistics/create",
        "emailtemplates/send", "invoices/download",      "history/excelexport", "times/excelexport",
        "rawdata/excelexport",
    };
    const bool isLong = std::find(std::begin(kLong), std::end(kLong), rest) != std::end(kLong);
    const auto bound = isLong ? limits.longTimeout : limits.timeout;
    if (bound.count() <= 0) return std::nullopt;
    return bound;
}

std::size_t MaxEventRequests(const EventLimits& limits) {
    const std::size_t reserve = std::clamp<std::size_t>(limits.handlerThreads / 4, 1, 32);
    return limits.handlerThreads > reserve ? limits.handlerThreads - reserve : 1;
}

Error WithEventDeadline(const EventLimits& limits, std::atomic<std::size_t>& running,
                        std::optional<std::chrono::milliseconds> bound, const std::function<Error()>& fn) {
    if (!bound) return fn();
    // Requests that wait for the event server take at most their share of the threads: a server
    // that stopped answering then holds no thread the rest of the web server needs.
    struct Slot {
        std::atomic<std::size_t>& n;
        ~Slot() { n.fetch_sub(1); }
    } slot{running};
    if (slot.n.fetch_add(1) >= MaxEventRequests(limits)) {
        return errors::New("too many requests waiting for the event server", errors::ErrNo{503});
    }
    const auto deadline = std::chrono::steady_clock::now() + *bound;
    lib::qelbase::qelconn::CallDeadline scope(deadline);
    Error err = fn();
    // Whatever the handler made of it, a failure past the deadline is the event server's silence.
    if (err && std::chrono::steady_clock::now() >= deadline && !lib::qelbase::qelconn::IsTimeout(err)) {
        err = errors::Wrap(err, errors::Msg{"event server did not answer in time"}, errors::ErrNo{504});
    }
    return err;
}

request::Handle API::HandleWithEventConn(EventHandler handler) const {
    // Copies of the members: the handle may outlive this record, not the services it names.
    return [sessions = sessions, now = now, limits = limits, running = eventRequests, handler = std::move(handler)](
               lib::zvweb::httpserver::ResponseWriter& w, lib::zvweb::httpserver::Request& r, request::Params p) {
        auto req = request::NewRequest(w, r, std::move(p));
        const std::string eventID = EventIDOfPath(r.path);
        // A request the simple-API road dispatches brings the road's session with it.
        auto session = internal::HandedSession(w, [&] { return sessions->GetSessionFromWR(req, {eventID}); });
        if (!session) {
            (void)req.ReturnErr(session.error());
            return;
        }
        const auto start = now();
        sessions::Session& s = **session;
        Error err = WithEventDeadline(limits, *running, EventRequestTimeout(r.path, limits), [&] {
            return s.WithEventConn(eventID, kConnName, [&](tavro::event::EventConn& conn) -> Error {
                // The counters' subscription goes out before the handler's jobs: a job sent while an answer
                // streams would take the stream's back-pressure off, and the body would pile up in memory.
                if (const auto client = conn.QELClient()) (void)client->ModJobID();
                req.OnBeforeWrite = [&conn, &req] { setCounters(conn, req); };
                if (Error e = handler(req, conn, s)) {
                    req.OnBeforeWrite = nullptr;
                    return e;
                }
                // Nothing written: the empty answer carries the counters too.
                if (req.OnBeforeWrite) {
                    req.OnBeforeWrite = nullptr;
                    setCounters(conn, req);
                }
                return Error{};
            });
        });
        if (err) {
            (void)req.ReturnErr(err);
            return;
        }
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(now() - start);
        if (took > kSlowRequest && !exemptFromWarning(req.RequestURI())) {
            lib::log::Warn().EventID(eventID).Msgf("Suspiciously long job, took %dms: %s", took.count(),
                                                   lib::helpers::RedactURL(req.RequestURI()));
        }
    };
}

EventHandler API::EventHandlerOf(std::string_view name) const {
    const auto it = handlers().find(name);
    if (it == handlers().end()) return DefinitionHandlerOf(name);
    return [self = *this, m = it->second](request::Request& req, tavro::event::EventConn& conn, sessions::Session& s) {
        return (self.*m)(req, conn, s);
    };
}

// ---- pass-through and check ----

Error API::Forward(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    // What follows "/_<event ID>/api/" in the URI as the client sent it; the fallback sends only such
    // paths, the event ID being the second piece whatever its escapes.
    std::string_view uri = req.RequestURI();
    const std::size_t second = uri.find('/', 1);
    if (!uri.starts_with("/_") || second == std::string_view::npos || uri.substr(second + 1, 4) != "api/") {
        return errors::New("not found", errors::ErrNo{404});
    }
    uri.remove_prefix(second + 5);
    auto body = req.ReadBody();
    if (!body) return errors::New("could not read body: " + body.error().Text(), errors::ErrNo{400});
    auto result = conn.ExecHTTP(uri, *body);
    if (!result) return result.error();
    return genapi::WriteQELResponse(req, *result);
}

void API::HandleCheck(lib::zvweb::httpserver::ResponseWriter& w, lib::zvweb::httpserver::Request& r,
                      request::Params p) const {
    auto req = request::NewRequest(w, r, std::move(p));
    const std::string eventID(req.P.ByName("id"));
    int state = 0;
    if (auto session = internal::HandedSession(w, [&] { return sessions->GetSessionFromWR(req, {eventID}); }))
        state = (*session)->CheckEvent(eventID, kConnName);
    (void)req.WriteString(std::to_string(state));
}

Error WithAdminEventConn(sessions::Sessions& sessions, lib::zvbase::genapi::API* adminUserToken,
                         const std::string& eventID, std::string_view connName, const ConnFn& fn) {
    if (adminUserToken == nullptr) return errors::New("Unauthorized", errors::ErrNo{401});
    auto auth = adminUserToken->GetToken();
    if (!auth) return auth.error();
    auto admin = sessions.GetSessionFromAuthString(*auth, {eventID});
    if (!admin) return admin.error();
    const std::shared_ptr<sessions::Session>& s = *admin;
    return s->WithEventConn(eventID, connName, [&](tavro::event::EventConn& conn) { return fn(conn, s); });
}

Error API::getAdminEventConn(const std::string& eventID, std::string_view connName, const ConnFn& fn) const {
    return WithAdminEventConn(*sessions, adminUserToken, eventID, connName, fn);
}

Error WithPublicConn(sessions::Sessions& sessions, lib::zvbase::genapi::API* adminUserToken, const std::string& eventID,
                     std::string_view connName, const ConnFn& fn) {
    bool ran = false;
    auto local = sessions.GetLocalSession();
    Error err = local->WithEventConn(eventID, connName, [&](tavro::event::EventConn& conn) {
        ran = true;
        return fn(conn, local);
    });
    if (ran || adminUserToken == nullptr) return err;
    return WithAdminEventConn(sessions, adminUserToken, eventID, connName, fn);
}

// ---- plug-in settings ----

Result<std::string> API::loadPluginsFile(std::string_view eventID, std::int64_t custNo) const {
    const auto dir = www / "plugins";
    const std::string custName = "u" + std::to_string(custNo) + ".pgi";
    auto cust = readIfThere(dir / custName);
    if (!cust) return std::unexpected(cust.error());
    // The event ID names a file: only one made of letters and digits can stay inside the folder.
    std::string eventText;
    if (ValidEventID(eventID)) {
        auto ev = readIfThere(dir / (std::string(eventID) + ".pgi"));
        if (!ev) return std::unexpected(ev.error());
        eventText = std::move(*ev);
    }
    nlohmann::json merged = nlohmann::json::object();  // members sorted by name
    if (!cust->empty()) {
        if (Error err = mergeObject(merged, *cust, custName)) return std::unexpected(err);
    }
    if (!eventText.empty()) {
        if (Error err = mergeObject(merged, eventText, std::string(eventID) + ".pgi")) return std::unexpected(err);
    }
    return merged.dump();
}

// ---- file routes ----

Error API::HandleFileModJobID(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    return written(req.WriteString(std::to_string(conn.ModJobID())));
}

Error API::HandleFileModJobIDSettings(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    return written(req.WriteString(std::to_string(conn.ModJobIDSettings())));
}

std::string SecondsOfDayText(const zone::Time& t) {
    // Since day zero of its date, as passings are counted: on the day the clocks change, the hours before
    // the change count real time back from the wall clock of the day.
    const std::int64_t zero = zone::DayZeroUnix(zone::FloorDiv(t.LocalSeconds(), 86400), t.Loc());
    const double s = double(t.Unix() - zero) + double(t.Nanosecond()) / 1e9;
    return fmt::format("{:.3f}", s);
}

std::string BackupFileName(std::string_view eventName, const zone::Time& t) {
    const auto c = t.Civil();
    return fmt::format("backup_{}_{:04}{:02}{:02}-{:02}{:02}{:02}.qel", lib::helpers::ValidFileName(eventName), c.year,
                       c.month, c.day, c.hour, c.minute, c.second);
}

Error API::HandleFileGetFile(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    auto now = conn.File().ServerTimeCached();
    if (!now) return now.error();
    const std::string name = BackupFileName(conn.EventName(), *now);
    auto file = conn.File().GetFile(false, false, "");
    if (!file) return file.error();
    auto& h = req.W->Headers();
    h.Set("Content-Type", "application/qel");
    h.Set("Content-Disposition", "attachment; filename=\"" + name + "\"");
    return genapi::StreamBody(req, file->get(), std::nullopt, 200);
}

Error API::HandleFileCustMD5(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    auto v = conn.Settings().GetValue("custmd5");
    if (!v) return v.error();
    return written(req.WriteString(eventmodel::variant::ToString(*v)));
}

Error API::HandleFilePlugins(request::Request& req, tavro::event::EventConn& conn, sessions::Session& session) const {
    std::int64_t custNo = 0;
    if (!session.User().empty()) {
        if (auto info = session.UserInfo()) custNo = info->CustNo;
    }
    auto text = loadPluginsFile(conn.EventID(), custNo);
    if (!text) return text.error();
    const auto r = req.WriteJSONStream(eventmodel::record::RawJSON{std::move(*text)});
    return r ? Error{} : r.error();
}

Error API::HandleFileCheckExpression(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    std::string expression = req.QryString("expression");
    const bool translate = req.QryBool("translate") && translator != nullptr;
    std::shared_ptr<const translator::Translation> lang;
    if (translate) {
        lang = translator->GetOrLoadTranslation(req.GetLang(), true);
        expression = lang->TranslateFieldBack(expression);
    }
    auto answer = conn.File().CheckExpression(expression, req.QryBool("returntree"));
    if (!answer) return answer.error();
    return written(req.WriteString(translate ? lang->TranslateField(*answer) : *answer));
}

Error API::HandleFileFilename(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    return written(req.WriteString(conn.FileName()));
}

Error API::HandleFileServerTime(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    auto t = conn.File().ServerTime();
    if (!t) return t.error();
    return written(req.WriteString(SecondsOfDayText(*t)));
}

Error API::HandleSynchronizationSetCheckedIn(request::Request&, tavro::event::EventConn& conn,
                                             sessions::Session&) const {
    return conn.Synchronization().SetCheckedIn();
}

// ---- public roads ----

bool ValidEventID(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

Result<PublicParams> ReadPublicParams(request::Request& req, std::string_view nameParam) {
    const auto refuse = [](std::string msg) {
        return std::unexpected(errors::New(std::move(msg), errors::ErrNo{400}));
    };
    PublicParams p{req.QryString("eventid"), req.QryString(nameParam), req.QryString("key")};
    if (!ValidEventID(p.eventID)) return refuse("no valid eventid given");
    if (p.name.empty()) return refuse("no " + std::string(nameParam) + " given");
    if (p.key.empty()) return refuse("no key given");
    return p;
}

}  // namespace tavro::webserver::event
