// event: the per-event HTTP API of the web server ("/_<event ID>/api/..."). HandleWithEventConn makes
// the route handle of an event handler: it finds the caller's session (a token session limited to the
// path's event), pins the session's connection to the event while the handler runs, puts the event's
// change counters on every answer the handler writes (none on error answers), and warns about
// requests slower than 30 s. Each request waits for the event server until its deadline (limits.h),
// then is answered 504; a request beyond the threads event requests may take is answered 503 at once. The frame's own
// routes: Forward passes event-API paths without a route to the event server; HandleCheck tells whether an event is
// open without opening anything; the file routes (change counters, the event file's download, plug-in settings,
// expression checks, the file name, the server's time of day) and the check-in of a checked-out event. WithPublicConn
// is the road of the public kiosk, presenter and registration endpoints to an event: the local session's connection,
// else the admin user's (WithAdminEventConn). The multi-request (multirequest.cpp), the seven operations of the ten
// kinds of named definitions (definitions.cpp, one template over a kind table) and the simple API with its public key
// road and the tracking-map route (simpleapi.cpp).
//
//   event::API api{.sessions = ws.sessions.get()};
//   router.Add("GET", "/_:id/api/file/modjobid", api.HandleWithEventConn(api.EventHandlerOf("HandleFileModJobID")));
//   router.Add("GET", "/_:id/check", [&api](auto& w, auto& r, auto p) { api.HandleCheck(w, r, std::move(p)); });
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "eventmodel/kiosk/kiosk.h"
#include "eventmodel/presenter/presenter.h"
#include "eventmodel/server.h"
#include "eventmodel/trigger.h"
#include "eventmodel/zone/zone.h"
#include "lib/helpers/attemptlimiter/attemptlimiter.h"
#include "lib/helpers/mapslice.h"
#include "lib/log/errors/errors.h"
#include "lib/zvbase/genapi/genapi.h"
#include "lib/zvweb/request/request.h"
#include "lib/zvweb/websocket/websocket.h"
#include "tavro/pkg/emailsender/emailsender.h"
#include "tavro/pkg/event/event.h"
#include "tavro/pkg/sessions/sessions.h"
#include "tavro/pkg/translator/translator.h"
#include "tavro/pkg/webserver/event/limits.h"

namespace tavro::event::pictures {
struct Picture;
}

namespace tavro::webserver::event {

namespace request = lib::zvweb::request;
using lib::log::errors::Error;

using EventHandler = std::function<Error(request::Request&, tavro::event::EventConn&, sessions::Session&)>;
using Clock = std::function<std::chrono::steady_clock::time_point()>;

// Requests slower than this are warned about, unless their address names the trigger WebSocket with a
// query or the certificate-set creation.
inline constexpr std::chrono::milliseconds kSlowRequest{30000};

// A function run with an event connection and the session it belongs to.
using ConnFn = std::function<Error(tavro::event::EventConn&, const std::shared_ptr<sessions::Session>&)>;

// The event API. Its members are the web server's and outlive it.
struct API {
    sessions::Sessions* sessions = nullptr;
    lib::zvbase::genapi::API* adminUserToken = nullptr;  // null without an admin API key
    std::function<void(lib::zvweb::httpserver::ResponseWriter&, lib::zvweb::httpserver::Request&)> simpleAPIHandler{};
    translator::Translator* translator = nullptr;
    emailsender::EmailSender* emailSender = nullptr;
    Clock now = [] { return std::chrono::steady_clock::now(); };  // of the slow-request warning
    // The web files' folder; its "plugins" holds the plug-in settings files.
    std::filesystem::path www = "www";
    // Pages of these origins may open the trigger WebSocket besides the server's own.
    std::vector<std::string> allowedOrigins{};
    // Keep-alive and write deadline of the trigger WebSocket (tests shorten them).
    lib::zvweb::websocket::PumpOptions pumpOptions{};
    // The key (64 hexadecimal digits) with which event files keep their SMTP passwords, a setting of
    // the deployment; empty: encrypting and checking with a stored password fail with 503.
    std::string smtpPasswordKey{};
    // The deadlines of event requests and the threads they may take; past its deadline a request that
    // waits for the event server is answered 504, one more than the threads allow 503 at once.
    EventLimits limits{};
    std::shared_ptr<std::atomic<std::size_t>> eventRequests = std::make_shared<std::atomic<std::size_t>>(0);
    // Login attempts of the registration portal per client address and event; null: unlimited.
    std::shared_ptr<lib::helpers::attemptlimiter::AttemptLimiter> registrationLogins =
        std::make_shared<lib::helpers::attemptlimiter::AttemptLimiter>(
            lib::helpers::attemptlimiter::Options{.attempts = 10, .window = std::chrono::minutes(1)});

    // Returns the route handle that runs the handler with the caller's session and the session's
    // connection to the path's event ("TAVRO"); errors of the session, the connection and the handler
    // are answered by ReturnErr.
    request::Handle HandleWithEventConn(EventHandler handler) const;
    // Returns the handler of the operation ("HandleFileModJobID", ...) bound to this record; null for
    // an operation this package does not have.
    EventHandler EventHandlerOf(std::string_view name) const;

    // Sends the request (URI without "/_<event ID>/api/", body; no method, no headers) as an HTTP-style
    // job to the event's event server and writes the job result (WriteQELResponse); returns 400 "could
    // not read body: ..." or the error of the job or the writing.
    Error Forward(request::Request& req, tavro::event::EventConn& conn, sessions::Session& session) const;
    // Answers "0" (no session, or the local session has not opened the event), "1" (a user's pool has
    // no connection yet, or the event server did not confirm the event) or "2" (confirmed), always
    // status 200, without opening or pinning anything.
    void HandleCheck(lib::zvweb::httpserver::ResponseWriter& w, lib::zvweb::httpserver::Request& r,
                     request::Params p) const;
    // Runs fn with the admin user's connection to the event under the name (WithAdminEventConn).
    Error getAdminEventConn(const std::string& eventID, std::string_view connName, const ConnFn& fn) const;
    // Returns the plug-in settings of the event: the members of "u<custNo>.pgi" replaced and added to by
    // those of "<event ID>.pgi" (both in www/plugins; missing files count as empty, an event ID other
    // than ASCII letters and digits reads no file), as JSON with sorted members; "{}" for none.
    // Errors of reading (other than a missing file) and of decoding.
    lib::log::errors::Result<std::string> loadPluginsFile(std::string_view eventID, std::int64_t custNo) const;

    // The file routes and the check-in of the event; each writes its answer.
    Error HandleFileModJobID(request::Request& req, tavro::event::EventConn& conn, sessions::Session& session) const;
    Error HandleFileModJobIDSettings(request::Request& req, tavro::event::EventConn& conn,
                                     sessions::Session& session) const;
    // The event file as "backup_<event name>_<server time YYYYMMDD-HHMMSS>.qel", streamed.
    Error HandleFileGetFile(request::Request& req, tavro::event::EventConn& conn, sessions::Session& session) const;
    Error HandleFileCustMD5(request::Request& req, tavro::event::EventConn& conn, sessions::Session& session) const;
    Error HandleFilePlugins(request::Request& req, tavro::event::EventConn& conn, sessions::Session& session) const;
    Error HandleFileCheckExpression(request::Request& req, tavro::event::EventConn& conn,
                                    sessions::Session& session) const;
    Error HandleFileFilename(request::Request& req, tavro::event::EventConn& conn, sessions::Session& session) const;
    Error HandleFileServerTime(request::Request& req, tavro::event::EventConn& conn, sessions::Session& session) const;
    Error HandleSynchronizationSetCheckedIn(request::Request& req, tavro::event::EventConn& conn,
                                            sessions::Session& session) const;
    // Upgrades to a WebSocket (403 unless the page's origin is the server's own or allowed) that holds
    // one trigger subscription made from the query and sends each trigger result as a JSON text
    // message, "null" after a quiet minute; the first message of the browser ends it. A bad "rdFilter"
    // is the decoder's error, before any upgrade.
    // Answers the stored list definition "listname"+"name" as a document in the query's format (PDF by
    // default), with the event's change counter as "Etag" and 304 for a client that holds it.
    Error HandleListsCreate(request::Request& req, tavro::event::EventConn& conn, sessions::Session& session) const;
    Error HandleTriggerWebSocket(request::Request& req, tavro::event::EventConn& conn,
                                 sessions::Session& session) const;

    // The statistics routes (statistics.cpp). Create answers the stored definition "name" in the
    // "format" of StatisticFormatOf, with the change counter as "Etag" (none for the online figures'
    // kind "MYZV") and 304 for a client that holds it; the others answer a cross table, the
    // participants statistic PDF and the online event's figures.
    Error HandleStatisticsCreate(request::Request& req, tavro::event::EventConn& conn,
                                 sessions::Session& session) const;
    Error HandleStatisticsStatistics(request::Request& req, tavro::event::EventConn& conn,
                                     sessions::Session& session) const;
    Error HandleStatisticsParticipantsStatistics(request::Request& req, tavro::event::EventConn& conn,
                                                 sessions::Session& session) const;
    Error HandleStatisticsMYZV(request::Request& req, tavro::event::EventConn& conn, sessions::Session& session) const;
    // Answers the built-in age-group table "mode" (JSON null for an unknown one) for the contest, the
    // set "agset" plus "set", age or date mode ("ageBased") and the ISO "date"; nothing is stored.
    Error HandleAgeGroupsGenerate(request::Request& req, tavro::event::EventConn& conn,
                                  sessions::Session& session) const;

    // The settings printouts and the websites (websites.cpp): each printout as "application/pdf" in the
    // request's language; a website's JSON by "name"; a posted website checked, and stored only when
    // the check passes; the names of the lists and certificate sets the websites publish.
    Error HandleAgeGroupsPDF(request::Request& req, tavro::event::EventConn& conn, sessions::Session& session) const;
    Error HandleBibRangesPDF(request::Request& req, tavro::event::EventConn& conn, sessions::Session& session) const;
    Error HandleContestsPDF(request::Request& req, tavro::event::EventConn& conn, sessions::Session& session) const;
    Error HandleEntryFeesPDF(request::Request& req, tavro::event::EventConn& conn, sessions::Session& session) const;
    Error HandleWebsitesGet(request::Request& req, tavro::event::EventConn& conn, sessions::Session& session) const;
    Error HandleWebsitesSave(request::Request& req, tavro::event::EventConn& conn, sessions::Session& session) const;
    Error HandleWebsitesGetPublishedLists(request::Request& req, tavro::event::EventConn& conn,
                                          sessions::Session& session) const;
    Error HandleWebsitesGetPublishedCertificates(request::Request& req, tavro::event::EventConn& conn,
                                                 sessions::Session& session) const;
    // The portal's registration overview of a website's tab, and the login that finds a participant
    // by the posted JSON object of login values (a body that is no JSON object: 500).
    Error HandlePortalRegistrationConfig(request::Request& req, tavro::event::EventConn& conn,
                                         sessions::Session& session) const;
    Error HandlePortalRegistrationLogin(request::Request& req, tavro::event::EventConn& conn,
                                        sessions::Session& session) const;
    // The portal's event details: the members "Contests", "Settings" (the portal's 85 settings) and
    // "Splits" of one multi-request.
    Error HandlePortalEventDetails(request::Request& req, tavro::event::EventConn& conn,
                                   sessions::Session& session) const;
    // The position of the event's location {"Lat","Lng"}: the stored one while the address settings
    // keep their hash, else asked of the reference-data service and stored. A failing service answers
    // 0, 0 with the member "Error", stores nothing and is logged.
    Error HandleSettingsGeocode(request::Request& req, tavro::event::EventConn& conn, sessions::Session& session) const;

    // The CSV downloads (exports.h): the participant's history, raw data and times, fetched first, then
    // streamed with a byte-order mark; "pid" above 0 selects, else "bib".
    Error HandleHistoryExcelExport(request::Request& req, tavro::event::EventConn& conn,
                                   sessions::Session& session) const;
    Error HandleRawDataExcelExport(request::Request& req, tavro::event::EventConn& conn,
                                   sessions::Session& session) const;
    Error HandleTimesExcelExport(request::Request& req, tavro::event::EventConn& conn,
                                 sessions::Session& session) const;
    // The participant import (imports.h): a file or a JSON table checked and sent to the event server,
    // a file's table for a preview, the check of column heads, and the import of another event's file.
    Error HandleParticipantsImport(request::Request& req, tavro::event::EventConn& conn,
                                   sessions::Session& session) const;
    Error HandleParticipantsImportMatrix(request::Request& req, tavro::event::EventConn& conn,
                                         sessions::Session& session) const;
    Error HandleParticipantsParseFile(request::Request& req, tavro::event::EventConn& conn,
                                      sessions::Session& session) const;
    Error HandleParticipantsCheckImportFields(request::Request& req, tavro::event::EventConn& conn,
                                              sessions::Session& session) const;
    Error HandleParticipantsImportEvent(request::Request& req, tavro::event::EventConn& conn,
                                        sessions::Session& session) const;

    // ---- multi-request, named definitions, simple API (multirequest.cpp, definitions.cpp, simpleapi.cpp) ----

    // Answers the JSON array of keys (the POST body, or the GET parameter "request") with the object of
    // multiRequest; 400 "could not read body: ..." or "error parsing request: ..." for a bad key list.
    Error HandleMultiRequest(request::Request& req, tavro::event::EventConn& conn, sessions::Session& session) const;
    // Returns one member per answered key: the web server's own keys answered here, all others in one
    // "file/multirequest" job (none when there are none), name lists renamed and put in their kind's
    // order, members sorted by the bytes of their names (equal names kept). A failing local key (but
    // the check-out state), the job, or an order read ends it.
    lib::log::errors::Result<lib::helpers::MapSlice> multiRequest(const std::vector<std::string>& keys,
                                                                  tavro::event::EventConn& conn,
                                                                  sessions::Session& session) const;

    // Returns the handler of a named-definition operation: "Handle" + kind ("Lists", "Certificates",
    // "CertificateSets", "Labels", "EmailTemplates", "Kiosks", "Presenters", "Registrations",
    // "RegistrationsComponents", "Statistics") + operation ("Names", "Get", "New", "Save", "Delete",
    // "Rename", "Copy"); null for any other name. EventHandlerOf knows them too.
    EventHandler DefinitionHandlerOf(std::string_view name) const;

    // The simple-API table of the event: the entries as a JSON array (null without a table); the
    // removal of every entry of "key" (400 "no key given"); the posted entries saved over those of
    // their keys (moved to the end), or stored as the whole table.
    Error HandleSimpleAPIGet(request::Request& req, tavro::event::EventConn& conn, sessions::Session& session) const;
    Error HandleSimpleAPIDelete(request::Request& req, tavro::event::EventConn& conn, sessions::Session& session) const;
    Error HandleSimpleAPISave(request::Request& req, tavro::event::EventConn& conn, sessions::Session& session) const;
    Error HandleSimpleAPISaveAll(request::Request& req, tavro::event::EventConn& conn,
                                 sessions::Session& session) const;

    // ---- pictures, certificates, labels, e-mails and invoices (pictures.cpp, certificates.cpp,
    // emails.cpp, invoices.cpp) ----
    // The pictures: names of a folder; one picture, its thumbnail and its "width;height;bytes" with
    // the picture's ETag (304 for a client that holds it); a folder's pictures streamed as
    // "allPictures.zip"; delete (folder pictures only below "my\"); import of a multipart "file" or a
    // raw body, which for a PDF of an event owned by user 99 also makes a layout and a set for it.
    Error HandlePicturesNames(request::Request& req, tavro::event::EventConn& conn, sessions::Session& session) const;
    Error HandlePicturesGet(request::Request& req, tavro::event::EventConn& conn, sessions::Session& session) const;
    Error HandlePicturesGetAll(request::Request& req, tavro::event::EventConn& conn, sessions::Session& session) const;
    Error HandlesPicturesThumbnail(request::Request& req, tavro::event::EventConn& conn,
                                   sessions::Session& session) const;
    Error HandlePicturesInfo(request::Request& req, tavro::event::EventConn& conn, sessions::Session& session) const;
    Error HandlePicturesDelete(request::Request& req, tavro::event::EventConn& conn, sessions::Session& session) const;
    Error HandlePicturesImport(request::Request& req, tavro::event::EventConn& conn, sessions::Session& session) const;
    // The documents of layouts, sets and label sheets: thumbnails by the layout's change number (304,
    // 5 s), a sample page, one participant's certificate ("pid" above 0, else "bib") as PDF, image or
    // HTML, a set's PDF and record count, the sets a bib falls into, label sheets.
    Error HandleCertificatesThumbnail(request::Request& req, tavro::event::EventConn& conn,
                                      sessions::Session& session) const;
    Error HandleCertificatesPreviewJPG(request::Request& req, tavro::event::EventConn& conn,
                                       sessions::Session& session) const;
    Error HandleCertificatesCreate(request::Request& req, tavro::event::EventConn& conn,
                                   sessions::Session& session) const;
    Error HandleCertificateSetsThumbnail(request::Request& req, tavro::event::EventConn& conn,
                                         sessions::Session& session) const;
    Error HandleCertificateSetsCount(request::Request& req, tavro::event::EventConn& conn,
                                     sessions::Session& session) const;
    Error HandleCertificateCreate(request::Request& req, tavro::event::EventConn& conn,
                                  sessions::Session& session) const;
    Error HandleCertificateSetsCheckFilters(request::Request& req, tavro::event::EventConn& conn,
                                            sessions::Session& session) const;
    Error HandleLabelsCreate(request::Request& req, tavro::event::EventConn& conn, sessions::Session& session) const;
    // The message templates: previews ("pid" shows the participant's whole group message), one message
    // sent, a template sent to a filter, the SMTP password encrypted with smtpPasswordKey, the check of
    // the event's SMTP account (a stored password only for its own server and user), and the
    // background jobs of the e-mail sender, each only for jobs of the request's event.
    Error HandleEmailTemplatesPreview(request::Request& req, tavro::event::EventConn& conn,
                                      sessions::Session& session) const;
    Error HandleEmailTemplatesSendPreview(request::Request& req, tavro::event::EventConn& conn,
                                          sessions::Session& session) const;
    Error HandleEmailTemplatesSend(request::Request& req, tavro::event::EventConn& conn,
                                   sessions::Session& session) const;
    Error HandleEmailTemplatesEncryptPW(request::Request& req, tavro::event::EventConn& conn,
                                        sessions::Session& session) const;
    Error HandleEmailTemplatesSMTPConfigurationCheck(request::Request& req, tavro::event::EventConn& conn,
                                                     sessions::Session& session) const;
    Error HandleEmailTemplatesJobsStart(request::Request& req, tavro::event::EventConn& conn,
                                        sessions::Session& session) const;
    Error HandleEmailTemplatesJobsGet(request::Request& req, tavro::event::EventConn& conn,
                                      sessions::Session& session) const;
    Error HandleEmailTemplatesJobsPause(request::Request& req, tavro::event::EventConn& conn,
                                        sessions::Session& session) const;
    Error HandleEmailTemplatesJobsResume(request::Request& req, tavro::event::EventConn& conn,
                                         sessions::Session& session) const;
    Error HandleEmailTemplatesJobsStop(request::Request& req, tavro::event::EventConn& conn,
                                       sessions::Session& session) const;
    Error HandleEmailTemplatesJobsResults(request::Request& req, tavro::event::EventConn& conn,
                                          sessions::Session& session) const;
    Error HandleEmailTemplatesJobsMessage(request::Request& req, tavro::event::EventConn& conn,
                                          sessions::Session& session) const;
    // The invoices: one as PDF, several as "invoices.zip" (built whole first; conditional and range
    // requests), and the invoice layout stored, built in, or saved.
    Error HandleInvoicesShow(request::Request& req, tavro::event::EventConn& conn, sessions::Session& session) const;
    Error HandleInvoicesDownload(request::Request& req, tavro::event::EventConn& conn,
                                 sessions::Session& session) const;
    Error HandleInvoicesTemplateGet(request::Request& req, tavro::event::EventConn& conn,
                                    sessions::Session& session) const;
    Error HandleInvoicesTemplateSave(request::Request& req, tavro::event::EventConn& conn,
                                     sessions::Session& session) const;
    Error HandleInvoicesTemplateDefault(request::Request& req, tavro::event::EventConn& conn,
                                        sessions::Session& session) const;

    // The public key road: a path of exactly four pieces "/_<event ID>/api/<key of 32 or more bytes>"
    // is answered as the request of its enabled entry (404 "not found" for none, for an event ID that
    // is not letters and digits, and for an entry whose address, decoded and cleaned, leaves the
    // event's API); the inner request is served in-process with the road's session and never takes
    // the key road again. Returns (taken, error); another path is not taken.
    std::pair<bool, Error> HandleSimpleAPI(request::Request& req) const;
    // The tracking-map route "/_:id/api/RACEMAP_:token": with the configured token (compared in
    // constant time) the first enabled entry whose address holds "&racemap", served with the admin
    // user's session (401 without one, 403 "access not granted" for no entry); another token goes
    // the key road.
    Error HandleRaceMap(request::Request& req, std::string_view token) const;
    // Runs fn with the event's connection "SimpleAPI": the local session's (fn gets no session), else
    // the admin user's; the local road's error when neither is had.
    Error getSimpleAPIConn(const std::string& eventID, const ConnFn& fn) const;
};

// Returns the entry the tracking-map route serves: the first enabled one whose address holds
// "&racemap" (exact case); null for none.
const eventmodel::SimpleAPIItem* RaceMapEntry(const std::vector<eventmodel::SimpleAPIItem>& table);

// Returns a new check-in kiosk of the name (the kiosks feature's new kiosk) with the two default
// steps, a search and an edit step, labelled in the translation's language (missing texts empty).
lib::log::errors::Result<eventmodel::kiosk::Kiosk> NewKiosk(std::string_view name, const translator::Translation& t);
// Returns a new presenter of the name with one screen titled text("PRESENTER_LABEL11") + "1".
lib::log::errors::Result<eventmodel::presenter::Presenter> NewDefaultPresenter(std::string_view name,
                                                                               const translator::Translation& t);
// Returns the whole millimetres of a PDF length in points: 25.4 * points / 72 to four places (ties to
// even), then to a whole number (halves away from zero).
std::int64_t PointsToMillimetres(double points);

// Writes the picture as the answer's body with its length: held bytes at once, a file's a piece at a
// time as the client takes them. Returns the error of reading or writing.
Error WritePicture(request::Request& req, const tavro::event::pictures::Picture& picture);

// Stores, for an imported PDF picture, the certificate layout "<name>/" (the last stored layout whose
// name ends in ".pdf/" under the new name, else a new one of the first page's size) and the set
// "<name>" that prints it; the first error of reading, parsing or storing, the set's "already
// existing" error included.
Error createLayoutsForPDFs(std::string_view pictureName, tavro::event::EventConn& conn);

// Returns the address under which an HTML certificate of the event loads a picture: the picture
// route, or for a PDF picture its 1024 x 1024 thumbnail.
std::string PictureURL(std::string_view eventID, std::string_view name);

// One participant and the certificate sets whose filters it meets (answer of the filter check).
struct DestType {
    std::int64_t Bib = 0;
    std::int64_t PID = 0;
    std::int64_t Contest = 0;
    std::vector<std::string> CSNames{};
    std::vector<std::string> CNames{};  // the layout of each set, in the same order
};
const eventmodel::record::Table& JSONTable(const DestType*);

// One output format of the list route.
struct ListFormat {
    enum Kind { kCSV, kXLSX, kXML, kText, kHTML, kJSON, kJSONExtV2, kNewspaper, kPDF };
    std::string_view name;
    Kind kind;
    std::string_view ext;          // ".csv"
    std::string_view contentType;  // without charset for CSV, text and XML
};
// Returns the format of the "format" value: exactly "json" is the extended JSON, others are looked up
// lower-cased, anything unknown is PDF.
const ListFormat& ListFormatOf(std::string_view format);
// Returns the filter with "[bib]=<bib>" (bib not 0) and the search condition joined by "(f) AND c":
// "[bib]=<n>" for a whole integer, else matchName("<text>") with its quotes doubled.
std::string ListFilter(std::string filter, std::int64_t bib, std::string_view search);
// Returns the contest IDs of the "contest" value: none (all) for "" and "0", else each comma part
// as an integer, 0 where it is not one (blanks included).
std::vector<std::int64_t> ListContests(std::string_view text);
// Returns the download name of a list without extension: the part after the first "|", made valid.
std::string ListFileName(std::string_view listName);
// Returns whether the charset value selects ISO-8859-15 (any case).
bool IsLatin9Charset(std::string_view charset);
// Returns the document in the charset: an XML declaration first for xml, then ISO-8859-15 bytes (422
// "error encoding lit to ISO-8859-15: ..." for a character it lacks) or a UTF-8 byte-order mark for a
// value holding "BOM"; else unchanged.
lib::log::errors::Result<std::string> ListCharset(std::string doc, std::string_view charset, bool xml);

// One output format of the statistic route.
struct StatisticFormat {
    std::string_view name;
    std::int64_t format;  // the statistics feature's format code
    std::string_view ext;
    std::string_view contentType;
};
// Returns the format of the "format" value, looked up lower-cased; only "xls", "html" and "json" are
// known, anything else is PDF.
const StatisticFormat& StatisticFormatOf(std::string_view format);

// Returns the trigger subscription of the query ("type", "result", "contest", "splitname", "names",
// "filter", "rdFilter", "fields"); the decoder's error for an "rdFilter" that is not a raw-data filter.
lib::log::errors::Result<eventmodel::TriggerSettings> TriggerSettingsOf(request::Request& req);

// Returns the seconds since day zero of the time's date in its own zone (midnight at the offset of its
// noon, zone::DayZeroUnix, as passings are counted) with exactly three decimals ("45296.789"); the last
// instant of a day rounds to "86400.000".
std::string SecondsOfDayText(const eventmodel::zone::Time& t);

// Returns the download name of the event file: "backup_" + the event name cleaned for a file name +
// "_" + the time as YYYYMMDD-HHMMSS + ".qel".
std::string BackupFileName(std::string_view eventName, const eventmodel::zone::Time& t);

// Returns the event ID of an event-API path: its second piece without the leading "_".
std::string EventIDOfPath(std::string_view path);

// The query parameters that name a public object of an event: "eventid", the object's name, "key".
struct PublicParams {
    std::string eventID, name, key;
};

// Returns the parameters when "eventid" is letters and digits only (else 400 "no valid eventid given"),
// the name parameter is not empty (else 400 "no <nameParam> given") and "key" is not empty (else 400
// "no key given"), checked in that order.
lib::log::errors::Result<PublicParams> ReadPublicParams(request::Request& req, std::string_view nameParam);

// Returns whether the eventid has the form of an event ID: one or more ASCII letters or digits.
bool ValidEventID(std::string_view id);

// Runs fn with the connection to the event under the name of a transient session of the admin user
// limited to the event: 401 "Unauthorized" without an admin client, else the errors of its token, of
// the session and of fn.
Error WithAdminEventConn(sessions::Sessions& sessions, lib::zvbase::genapi::API* adminUserToken,
                         const std::string& eventID, std::string_view connName, const ConnFn& fn);

// Runs fn with the local session's connection to the event under the name; when the local session
// has none (fn did not run) and there is an admin client, with the admin user's (WithAdminEventConn).
// Returns fn's error, or that of the step that failed.
Error WithPublicConn(sessions::Sessions& sessions, lib::zvbase::genapi::API* adminUserToken, const std::string& eventID,
                     std::string_view connName, const ConnFn& fn);

// Runs fn, a request that waits for the event server, with every event-server call bounded by the
// deadline bound from now: 503 at once while running (the count every road to the event server
// shares) holds MaxEventRequests already, and fn's failure past the deadline answered 504. No
// bound: fn as it is, taking no share.
Error WithEventDeadline(const EventLimits& limits, std::atomic<std::size_t>& running,
                        std::optional<std::chrono::milliseconds> bound, const std::function<Error()>& fn);

}  // namespace tavro::webserver::event
