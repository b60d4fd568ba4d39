// The route table: every path the web server answers itself, each through the wrapper that gives its
// handler what it needs. Handlers whose APIs are not here yet answer 501 "not implemented" behind
// their wrapper; unknown paths go to the not-found fallback.
#include <algorithm>
#include <stdexcept>

#include "lib/log/log.h"
#include "lib/zvbase/settings.h"
#include "lib/zvweb/zvpproof/zvpproof.h"
#include "tavro/pkg/webserver/fallback.h"
#include "tavro/pkg/webserver/kiosk/kiosk.h"
#include "tavro/pkg/webserver/presenter/presenter.h"
#include "tavro/pkg/webserver/registration/registration.h"
#include "tavro/pkg/webserver/webserver.h"

namespace tavro::webserver {

namespace errors = lib::log::errors;
namespace request = lib::zvweb::request;
using request::Error;

namespace {

enum Method : unsigned { kGet = 1, kPost = 2 };
enum Flag : unsigned {
    kChangesState = 1,  // a GET that changes data: refused for pages of foreign origins
    kLoopbackOnly = 2,  // answered for callers on this computer (and the organiser's key holders) only
    kKioskOwned = 4,    // an event route whose handler belongs to the kiosk API
};

struct Row {
    unsigned methods;
    const char* pattern;
    const char* handler;
    unsigned flags;
};

// Ten kinds of named objects of an event, with the same seven routes each.
constexpr std::pair<const char*, const char*> kFamilies[] = {
    {"/_:id/api/lists/", "HandleLists"},
    {"/_:id/api/certificates/", "HandleCertificates"},
    {"/_:id/api/certificatesets/", "HandleCertificateSets"},
    {"/_:id/api/labels/", "HandleLabels"},
    {"/_:id/api/emailtemplates/", "HandleEmailTemplates"},
    {"/_:id/api/kiosks/", "HandleKiosks"},
    {"/_:id/api/presenters/", "HandlePresenters"},
    {"/_:id/api/registrations/", "HandleRegistrations"},
    {"/_:id/api/registrations/components/", "HandleRegistrationsComponents"},
    {"/_:id/api/statistics/", "HandleStatistics"},
};
struct FamilyOp {
    unsigned method;
    const char* word;
    const char* suffix;
    unsigned flags;
};
constexpr FamilyOp kFamilyOps[] = {
    {kGet, "names", "Names", 0},
    {kGet, "get", "Get", 0},
    {kGet, "new", "New", kChangesState},
    {kGet, "copy", "Copy", kChangesState},
    {kGet, "rename", "Rename", kChangesState},
    {kGet, "delete", "Delete", kChangesState},
    {kPost, "save", "Save", 0},
};

constexpr Row kEventRows[] = {
    {kGet | kPost, "/_:id/api/multirequest", "HandleMultiRequest", kChangesState},
    {kGet, "/_:id/api/trigger/ws", "HandleTriggerWebSocket", 0},
    {kGet, "/_:id/api/file/modjobid", "HandleFileModJobID", 0},
    {kGet, "/_:id/api/file/modjobidallsettings", "HandleFileModJobIDSettings", 0},
    {kGet, "/_:id/api/file/getfile", "HandleFileGetFile", 0},
    {kGet, "/_:id/api/file/custmd5", "HandleFileCustMD5", 0},
    {kGet, "/_:id/api/file/plugins", "HandleFilePlugins", 0},
    {kGet, "/_:id/api/file/checkexpression", "HandleFileCheckExpression", 0},
    {kGet, "/_:id/api/file/filename", "HandleFileFilename", 0},
    {kGet, "/_:id/api/file/servertime", "HandleFileServerTime", 0},
    {kGet, "/_:id/api/agegroups/pdf", "HandleAgeGroupsPDF", 0},
    {kGet, "/_:id/api/agegroups/generate", "HandleAgeGroupsGenerate", kChangesState},
    {kGet, "/_:id/api/bibranges/pdf", "HandleBibRangesPDF", 0},
    {kGet, "/_:id/api/contests/pdf", "HandleContestsPDF", 0},
    {kGet, "/_:id/api/entryfees/pdf", "HandleEntryFeesPDF", 0},
    {kGet, "/_:id/api/pictures/names", "HandlePicturesNames", 0},
    {kGet, "/_:id/api/pictures/get", "HandlePicturesGet", 0},
    {kGet, "/_:id/api/pictures/getall", "HandlePicturesGetAll", 0},
    {kGet, "/_:id/api/pictures/thumbnail", "HandlesPicturesThumbnail", 0},
    {kGet, "/_:id/api/pictures/info", "HandlePicturesInfo", 0},
    {kGet, "/_:id/api/pictures/delete", "HandlePicturesDelete", kChangesState},
    {kPost, "/_:id/api/pictures/import", "HandlePicturesImport", 0},
    {kGet, "/_:id/api/history/excelexport", "HandleHistoryExcelExport", 0},
    {kGet, "/_:id/api/lists/create", "HandleListsCreate", 0},
    {kGet, "/_:id/api/certificates/thumbnail", "HandleCertificatesThumbnail", 0},
    {kGet, "/_:id/api/certificates/previewJPG", "HandleCertificatesPreviewJPG", 0},
    {kGet, "/_:id/api/certificates/create", "HandleCertificatesCreate", 0},
    {kGet, "/_:id/api/certificatesets/thumbnail", "HandleCertificateSetsThumbnail", 0},
    {kGet, "/_:id/api/certificatesets/count", "HandleCertificateSetsCount", 0},
    {kGet, "/_:id/api/certificatesets/create", "HandleCertificateCreate", kChangesState},
    {kGet, "/_:id/api/certificatesets/checkfilters", "HandleCertificateSetsCheckFilters", 0},
    {kPost, "/_:id/api/part/import", "HandleParticipantsImport", 0},
    {kPost, "/_:id/api/part/importMatrix", "HandleParticipantsImportMatrix", 0},
    {kPost, "/_:id/api/part/parseFile", "HandleParticipantsParseFile", 0},
    {kGet, "/_:id/api/part/checkImportFields", "HandleParticipantsCheckImportFields", 0},
    {kGet, "/_:id/api/part/importEvent", "HandleParticipantsImportEvent", kChangesState},
    {kGet, "/_:id/api/times/excelexport", "HandleTimesExcelExport", 0},
    {kGet, "/_:id/api/rawdata/excelexport", "HandleRawDataExcelExport", 0},
    {kGet, "/_:id/api/labels/create", "HandleLabelsCreate", 0},
    {kGet, "/_:id/api/emailtemplates/preview", "HandleEmailTemplatesPreview", 0},
    {kPost, "/_:id/api/emailtemplates/sendpreview", "HandleEmailTemplatesSendPreview", 0},
    {kGet, "/_:id/api/emailtemplates/send", "HandleEmailTemplatesSend", kChangesState},
    {kPost, "/_:id/api/emailtemplates/encryptpw", "HandleEmailTemplatesEncryptPW", 0},
    {kPost, "/_:id/api/emailtemplates/smtpconfigurationcheck", "HandleEmailTemplatesSMTPConfigurationCheck", 0},
    {kGet | kPost, "/_:id/api/emailtemplates/jobs/start", "HandleEmailTemplatesJobsStart", kChangesState},
    {kGet, "/_:id/api/emailtemplates/jobs/get", "HandleEmailTemplatesJobsGet", 0},
    {kGet, "/_:id/api/emailtemplates/jobs/pause", "HandleEmailTemplatesJobsPause", kChangesState},
    {kGet, "/_:id/api/emailtemplates/jobs/resume", "HandleEmailTemplatesJobsResume", kChangesState},
    {kGet, "/_:id/api/emailtemplates/jobs/stop", "HandleEmailTemplatesJobsStop", kChangesState},
    {kGet, "/_:id/api/emailtemplates/jobs/results", "HandleEmailTemplatesJobsResults", 0},
    {kGet, "/_:id/api/emailtemplates/jobs/message", "HandleEmailTemplatesJobsMessage", 0},
    {kGet, "/_:id/api/invoices/show", "HandleInvoicesShow", 0},
    {kGet, "/_:id/api/invoices/download", "HandleInvoicesDownload", 0},
    {kGet, "/_:id/api/invoices/template/get", "HandleInvoicesTemplateGet", 0},
    {kPost, "/_:id/api/invoices/template/save", "HandleInvoicesTemplateSave", 0},
    {kGet, "/_:id/api/invoices/template/default", "HandleInvoicesTemplateDefault", 0},
    {kGet, "/_:id/api/kiosks/forwarding/start", "HandleKiosksForwardingStart", kChangesState | kKioskOwned},
    {kGet, "/_:id/api/kiosks/forwarding/status", "HandleKiosksForwardingStatus", kKioskOwned},
    {kGet, "/_:id/api/kiosks/forwarding/stop", "HandleKiosksForwardingStop", kChangesState | kKioskOwned},
    {kGet, "/_:id/api/statistics/create", "HandleStatisticsCreate", 0},
    {kGet, "/_:id/api/statistics/statistics", "HandleStatisticsStatistics", 0},
    {kGet, "/_:id/api/statistics/participantsstatistic", "HandleStatisticsParticipantsStatistics", 0},
    {kGet, "/_:id/api/statistics/myzv", "HandleStatisticsMYZV", 0},
    {kGet, "/_:id/api/portal/registrationconfig", "HandlePortalRegistrationConfig", 0},
    {kPost, "/_:id/api/portal/registrationlogin", "HandlePortalRegistrationLogin", 0},
    {kGet, "/_:id/api/portal/eventdetails", "HandlePortalEventDetails", 0},
    {kGet, "/_:id/api/websites/get", "HandleWebsitesGet", 0},
    {kPost, "/_:id/api/websites/save", "HandleWebsitesSave", 0},
    {kGet, "/_:id/api/websites/getpublishedlists", "HandleWebsitesGetPublishedLists", 0},
    {kGet, "/_:id/api/websites/getpublishedcertificates", "HandleWebsitesGetPublishedCertificates", 0},
    {kGet, "/_:id/api/simpleapi/get", "HandleSimpleAPIGet", 0},
    {kGet, "/_:id/api/simpleapi/delete", "HandleSimpleAPIDelete", kChangesState},
    {kPost, "/_:id/api/simpleapi/save", "HandleSimpleAPISave", 0},
    {kPost, "/_:id/api/simpleapi/saveall", "HandleSimpleAPISaveAll", 0},
    {kGet, "/_:id/api/synchronization/setcheckedin", "HandleSynchronizationSetCheckedIn", kChangesState},
    {kGet, "/_:id/api/settings/geocode", "HandleSettingsGeocode", kChangesState},
};

constexpr Row kRequestRows[] = {
    {kGet | kPost, "/api/translate", "Translate", 0},
    {kPost, "/api/translate2", "Translate2", 0},
    {kGet, "/api/getlangitem", "GetLangItem", 0},
    {kGet, "/api/gettranslations", "GetTranslations", 0},
    {kGet, "/api/gettranslationfiles", "GetTranslationFiles", 0},
    {kGet, "/api/fonts", "Fonts", 0},
    {kGet, "/api/fonts/:name", "Font", 0},
    {kPost, "/api/exceltomatrix", "ExcelToMatrix", 0},
    {kGet, "/api/information/countries", "Countries", 0},
    {kGet, "/api/information/country", "Country", 0},
    {kGet, "/api/information/nameinfo", "NameInfo", 0},
    {kGet, "/api/information/bicFromIBAN", "BicFromIBAN", 0},
    {kGet, "/api/appversion", "AppVersion", 0},
    {kPost, "/api/encrypt", "Encrypt", 0},
    {kGet, "/version", "Version", 0},
    {kGet, "/api/local/eventlist", "LocalEventList", kLoopbackOnly},
    {kPost, "/api/public/login", "Login", 0},
    {kPost, "/api/public/loginopen", "Login", 0},
    {kPost, "/api/token/get", "TokenGet", 0},
    {kPost, "/api/token/refresh", "TokenRefresh", 0},
    {kGet, "/api/exports/tfrrs/get_client_key", "TFRRSGetClientKey", 0},
    {kGet, "/api/exports/tfrrs/login", "TFRRSLogin", 0},
    {kPost, "/api/exports/tfrrs/submit_xc_results", "TFRRSSubmitXCResults", 0},
};

constexpr Row kSessionRows[] = {
    {kPost, "/api/addtranslation", "AddTranslation", 0},
    {kGet, "/api/public/tokenfromsession", "TokenFromSession", 0},
    {kGet, "/api/public/logout", "Logout", kChangesState},
    {kGet, "/api/public/openevent", "OpenEvent", 0},
    {kGet, "/api/public/createevent", "CreateEvent", kChangesState},
    {kGet, "/api/public/userid", "UserID", 0},
    {kGet, "/api/public/userinfo", "UserInfo", 0},
    {kGet, "/api/cached/pictures/thumbnail", "CachedPictureThumbnail", 0},
};

constexpr Row kKioskRows[] = {
    {kGet, "/api/kiosk/search", "Search", 0},
    {kGet | kPost, "/api/kiosk/request", "Request", 0},
    {kGet, "/api/kiosk/picture", "Picture", 0},
    {kPost, "/api/kiosk/upload", "Upload", 0},
};

constexpr Row kPresenterRows[] = {
    {kGet, "/api/presenter/window", "Window", 0},
    {kGet, "/api/presenter/config", "Config", 0},
    {kGet, "/api/presenter/picture", "Picture", 0},
    {kGet, "/api/presenter/servertime", "ServerTime", 0},
    {kGet, "/api/presenter/websocket", "HandleWebSocket", 0},
    {kGet, "/api/presenter/chipcheck", "ChipCheck", 0},
    {kGet, "/api/presenter/search", "Search", 0},
    {kGet, "/api/presenter/detailscertificate", "DetailsCertificate", 0},
    {kGet, "/api/presenter/detailslist", "DetailsList", 0},
};

constexpr Row kRegistrationRows[] = {
    {kGet | kPost, "/api/registrations/request", "Request", 0},
    {kGet, "/api/registrations/picture", "Picture", 0},
    {kPost, "/api/registrations/upload", "Upload", 0},
    {kGet, "/api/registrations/uploadFileName", "UploadFilename", 0},
};

// The routes that take more than the default body: files an organiser uploads.
constexpr std::pair<std::string_view, std::int64_t> kLargeBodies[] = {
    {"ExcelToMatrix", kFileBodyBytes},
    {"TFRRSSubmitXCResults", kFileBodyBytes},
    {"FontsAddFile", kFileBodyBytes},
    {"HandleMultiRequest", kFileBodyBytes},
    {"HandlePicturesImport", kPictureBodyBytes},
    {"HandleParticipantsImport", kFileBodyBytes},
    {"HandleParticipantsImportMatrix", kFileBodyBytes},
    {"HandleParticipantsParseFile", kFileBodyBytes},
    {"HandleSimpleAPISaveAll", kFileBodyBytes},
    {"Forward", kFileBodyBytes},  // the pass-throughs to the event server (fallback)
};

// The routes that make or read documents of tens of megabytes.
constexpr std::string_view kDocuments[] = {
    "HandleListsCreate",
    "HandleCertificatesCreate",
    "HandleCertificateCreate",
    "HandleCertificatesPreviewJPG",
    "HandleLabelsCreate",
    "HandleStatisticsCreate",
    "HandleAgeGroupsPDF",
    "HandleBibRangesPDF",
    "HandleContestsPDF",
    "HandleEntryFeesPDF",
    "HandleHistoryExcelExport",
    "HandleRawDataExcelExport",
    "HandleTimesExcelExport",
    "HandleInvoicesDownload",
    "HandleParticipantsImport",
    "HandleParticipantsParseFile",
    "ExcelToMatrix",
    "DetailsCertificate",
    "DetailsList",
};

// The routes that read an uploaded spreadsheet into a table.
constexpr std::string_view kSpreadsheets[] = {"HandleParticipantsImport", "HandleParticipantsParseFile",
                                              "ExcelToMatrix"};

// The routes that answer with a WebSocket.
constexpr std::string_view kWebSockets[] = {"HandleTriggerWebSocket", "HandleWebSocket"};

// The form of the tracking-map service's access token.
bool validRaceMapToken(std::string_view t) {
    if (t.size() != 32) return false;
    for (const char c : t) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

Error notImplemented() { return errors::New("not implemented", errors::ErrNo{501}); }

void refuse(httpserver::ResponseWriter& w, httpserver::Request& r, std::string_view message) {
    request::Request req(w, r);
    (void)req.WriteErr(403, errors::New(std::string(message)), message);
}

// The registration of one route under its wrapper's name, with the guards of its flags.
class Table {
public:
    Table(lib::zvweb::router::HTTPRouter& router, std::vector<RouteInfo>& info, const WebServer& ws)
        : router_(router), info_(info), ws_(ws) {}

    void Add(unsigned methods, std::string_view pattern, std::string_view wrapper, std::string_view handler,
             unsigned flags, const request::Handle& handle) {
        for (const auto& [bit, name] : {std::pair{kGet, "GET"}, std::pair{kPost, "POST"}}) {
            if ((methods & bit) == 0) continue;
            router_.Handle(name, pattern, guarded(bit, flags, handler, handle));
            info_.push_back({name, std::string(pattern), std::string(wrapper), std::string(handler)});
        }
    }
    // Records what a package registered itself since the mark.
    void Recorded(std::size_t mark, std::string_view wrapper, std::string_view handler) {
        const auto& routes = router_.Routes();
        for (std::size_t i = mark; i < routes.size(); ++i) {
            info_.push_back({routes[i].method, routes[i].pattern, std::string(wrapper), std::string(handler)});
        }
    }

private:
    // The handler under its guards, behind the route's body cap.
    request::Handle guarded(unsigned method, unsigned flags, std::string_view handler,
                            const request::Handle& handle) const {
        std::shared_ptr<DocumentSlots> slots = MakesDocument(handler) ? ws_.documents : nullptr;
        std::shared_ptr<DocumentSlots> sheets = ReadsSpreadsheet(handler) ? ws_.spreadsheets : nullptr;
        return [cap = BodyCapOf(handler), slots = std::move(slots), sheets = std::move(sheets),
                inner = guards(method, flags, handle)](httpserver::ResponseWriter& w, httpserver::Request& r,
                                                       request::Params p) {
            r.maxBodyBytes = std::min(r.maxBodyBytes, cap);
            if (!slots) return inner(w, r, std::move(p));
            // Waits its turn behind the documents being made (a spreadsheet then behind the spreadsheets
            // being read); a client that leaves meanwhile gets none.
            const auto held = slots->Acquire(r.stop);
            const auto sheet = held && sheets ? sheets->Acquire(r.stop) : DocumentSlots::Held();
            if (held.Full() || sheet.Full()) {
                // Each waiting document holds a handler thread: past the queue, the client asks again.
                w.Headers().Set("Retry-After", "5");
                request::Request req(w, r);
                (void)req.WriteErr(503, errors::New("too many documents at once", errors::ErrNo{503}),
                                   "too many documents at once, try again in a few seconds");
                return;
            }
            if (!held || (sheets && !sheet)) return;
            inner(w, r, std::move(p));
        };
    }
    request::Handle guards(unsigned method, unsigned flags, const request::Handle& handle) const {
        const WebServer* ws = &ws_;
        if ((flags & kChangesState) && method == kGet) {
            return [ws, handle](httpserver::ResponseWriter& w, httpserver::Request& r, request::Params p) {
                if (ws->IsForeignOrigin(r)) return refuse(w, r, "origin not allowed");
                handle(w, r, std::move(p));
            };
        }
        if (flags & kLoopbackOnly) {
            return [ws, handle](httpserver::ResponseWriter& w, httpserver::Request& r, request::Params p) {
                const request::Request req(w, r);
                // The organiser's browser on another computer, once it opened the key link, counts as here.
                const auto& key = ws->access.organiserKey;
                if (!security::IsLoopback(req.RemoteAddr()) && !(key && security::IsOrganiser(req, key.get()))) {
                    return refuse(w, r, "access denied");
                }
                handle(w, r, std::move(p));
            };
        }
        return handle;
    }

    lib::zvweb::router::HTTPRouter& router_;
    std::vector<RouteInfo>& info_;
    const WebServer& ws_;
};

}  // namespace

std::int64_t BodyCapOf(std::string_view handler) {
    for (const auto& [name, bytes] : kLargeBodies) {
        if (name == handler) return bytes;
    }
    // A family's save takes a whole definition, which may hold pictures.
    if (handler.ends_with("Save") && handler.starts_with("Handle")) return kFileBodyBytes;
    return lib::zvbase::Current().PublicBodyBytes;
}

bool MakesDocument(std::string_view handler) {
    return std::find(std::begin(kDocuments), std::end(kDocuments), handler) != std::end(kDocuments);
}

bool ReadsSpreadsheet(std::string_view handler) {
    return std::find(std::begin(kSpreadsheets), std::end(kSpreadsheets), handler) != std::end(kSpreadsheets);
}

bool WebServer::Upgrades(std::string_view method, std::string_view path) const {
    const int route = routes_ ? routes_->RouteOf(method, path) : -1;
    if (route < 0 || std::size_t(route) >= routeTable_.size()) return false;
    const std::string_view handler = routeTable_[std::size_t(route)].handler;
    return std::find(std::begin(kWebSockets), std::end(kWebSockets), handler) != std::end(kWebSockets);
}

void WebServer::registerHandlers() {
    if (router) return;  // set by SetRouter
    // Documents wait in a queue of at most a quarter of the handler threads.
    if (!documents) {
        const std::size_t slots = std::size_t(lib::zvbase::Current().DocumentsAtOnce);
        documents =
            std::make_shared<DocumentSlots>(slots, std::max<std::size_t>(eventLimits.handlerThreads / 4, slots));
    }
    if (!spreadsheets) {
        spreadsheets = std::make_shared<DocumentSlots>(kSpreadsheetsAtOnce,
                                                       std::max<std::size_t>(eventLimits.handlerThreads / 4, 1));
    }
    auto routes = std::make_shared<lib::zvweb::router::HTTPRouter>();
    std::vector<RouteInfo> info;
    Table t(*routes, info, *this);

    genapi::API gen{.sessions = sessions.get(),
                    .translator = translator.get(),
                    .db = db,
                    .dataPath = dataPath,
                    .wsVersion = wsVersion};
    const lib::zvweb::router::HTTPRouter* self = routes.get();
    event::API ev{
        .sessions = sessions.get(),
        .adminUserToken = adminUserToken.get(),
        .simpleAPIHandler = [self](httpserver::ResponseWriter& w, httpserver::Request& r) { self->ServeHTTP(w, r); },
        .translator = translator.get(),
        .emailSender = emailSender.get(),
        .allowedOrigins = access.corsOrigins,
        .smtpPasswordKey = lib::zvbase::Current().SMTPPasswordKey,
        .limits = eventLimits};
    auto files = staticfiles::NewStaticFiles(translator.get(), wsVersion == "0.0.0.0", isOnlineTAVRO);
    uploads = staticfiles::NewUploadAPI(dataPath, uploadMaintenanceCode);
    // One forwarder for the web server's life: it sends every second while a kiosk's event is started.
    kiosk::API kio{.sessions = sessions.get(),
                   .adminUserToken = adminUserToken.get(),
                   .translator = translator.get(),
                   .forwarder = kiosk::NewForwarder({.baseURL = lib::zvbase::Current().OnlineEvents.Address}),
                   .maxBodyBytes = lib::zvbase::Current().PublicBodyBytes,
                   .limits = eventLimits,
                   .eventRequests = ev.eventRequests};
    presenter::API pres{.sessions = sessions.get(),
                        .adminUserToken = adminUserToken.get(),
                        .translator = translator.get(),
                        .limits = eventLimits,
                        .eventRequests = ev.eventRequests};
    registration::API reg{.sessions = sessions.get(),
                          .adminUserToken = adminUserToken.get(),
                          .crmSystemAPIKey = crmSystemAPIKey,
                          .translator = translator.get(),
                          .maxBodyBytes = lib::zvbase::Current().PublicBodyBytes,
                          .limits = eventLimits,
                          .eventRequests = ev.eventRequests,
                          .uploads = kio.uploads};

    // Event routes.
    const auto eventHandle = ev.HandleWithEventConn(
        [](request::Request&, tavro::event::EventConn&, sessions::Session&) { return notImplemented(); });
    for (const auto& [path, prefix] : kFamilies) {
        for (const FamilyOp& op : kFamilyOps) {
            const std::string name = std::string(prefix) + op.suffix;
            auto h = ev.EventHandlerOf(name);
            t.Add(op.method, std::string(path) + op.word, "HandleWithEventConn", name, op.flags,
                  h ? ev.HandleWithEventConn(std::move(h)) : eventHandle);
        }
    }
    for (const Row& row : kEventRows) {
        auto h = (row.flags & kKioskOwned) ? kio.EventHandlerOf(row.handler) : ev.EventHandlerOf(row.handler);
        t.Add(row.methods, row.pattern, "HandleWithEventConn", row.handler, row.flags,
              h ? ev.HandleWithEventConn(std::move(h)) : eventHandle);
    }
    const request::Handle check = [ev](httpserver::ResponseWriter& w, httpserver::Request& r, request::Params p) {
        ev.HandleCheck(w, r, std::move(p));
    };
    t.Add(kGet, "/_:id/check", "none", "HandleCheck", 0, check);
    t.Add(kGet, "/_:id/api/check", "none", "HandleCheck", 0, check);
    if (validRaceMapToken(raceMapToken)) {
        // The token is a route parameter so that the handler compares it in constant time.
        t.Add(kGet, "/_:id/api/RACEMAP_:token", "HandleAsRequest", "HandleRaceMap", 0,
              request::HandleAsRequest(
                  [ev, token = raceMapToken](request::Request& req) { return ev.HandleRaceMap(req, token); }));
    } else if (!raceMapToken.empty()) {
        lib::log::Warn().Msg("tracking-map access token is not 32 letters A-Z and digits: no tracking-map route");
    }

    // The other routes, all but "/start".
    staticfiles::UploadAPI* up = uploads.get();
    t.Add(kGet, "/upload/:eventid/:name", "HandleAsRequest", "Handle", 0,
          request::HandleAsRequest([up](request::Request& req) { return up->Handle(req); }));
    t.Add(kGet, "/uploadReduce", "HandleAsRequest", "UploadReduce", kChangesState,
          request::HandleAsRequest([up](request::Request& req) { return up->UploadReduce(req); }));
    const auto requestHandle = [&gen](std::string_view name) {
        if (auto h = gen.RequestHandler(name)) return request::HandleAsRequest(std::move(h));
        return request::HandleAsRequest([](request::Request&) { return notImplemented(); });
    };
    for (const Row& row : kRequestRows) {
        t.Add(row.methods, row.pattern, "HandleAsRequest", row.handler, row.flags, requestHandle(row.handler));
    }
    for (const Row& row : kSessionRows) {
        auto h = gen.SessionHandlerOf(row.handler);
        if (!h) h = [](request::Request&, sessions::Session&) { return notImplemented(); };
        t.Add(row.methods, row.pattern, "HandleWithSession", row.handler, row.flags,
              gen.HandleWithSession(std::move(h)));
    }
    t.Add(kPost, "/api/fonts/addfile", "HandleWithAuth", "FontsAddFile", 0,
          request::HandleWithAuth("crm", gen.AuthHandler("FontsAddFile")));
    for (const Row& row : kKioskRows) {
        t.Add(row.methods, row.pattern, "HandleWithKioskConn", row.handler, row.flags,
              kio.HandleWithKioskConn(kio.HandlerOf(row.handler)));
    }
    for (const Row& row : kPresenterRows) {
        t.Add(row.methods, row.pattern, "HandleWithPresenterConn", row.handler, row.flags,
              pres.HandleWithPresenterConn(pres.HandlerOf(row.handler)));
    }
    for (const Row& row : kRegistrationRows) {
        t.Add(row.methods, row.pattern, "HandleWithRegConn", row.handler, row.flags,
              reg.HandleWithRegConn(reg.HandlerOf(row.handler)));
    }

    const std::size_t mark = routes->Routes().size();
    lib::zvweb::zvpproof::Set(*routes);
    t.Recorded(mark, "profiler", "pproof");

    t.Add(kPost, "/start", "HandleAsRequest", "Start", 0, requestHandle("Start"));

    routes->NotFound(NewNotFoundHandler([this](const httpserver::Request& r) { return IsForeignOrigin(r); },
                                        std::move(gen), std::move(ev), std::move(files)));
    routes_ = routes;
    routeTable_ = std::move(info);
    router = [routes](httpserver::ResponseWriter& w, httpserver::Request& r) { routes->ServeHTTP(w, r); };
}

}  // namespace tavro::webserver
