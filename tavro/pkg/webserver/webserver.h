// webserver: the HTTP front of the web server. WebServer holds the services every route shares (the
// session registry, the translator, the e-mail job runner, the admin user's online-service client) and
// builds the chain the HTTP server runs for every request, in this order:
//   crash recovery   500 with the JSON error body, the stack only in the fatal record; after a partial
//                    answer the connection is aborted
//   security layer   tarpits marked addresses (security::Layer)
//   Middleware       refuses a foreign Host (403) and, for methods other than GET, HEAD and OPTIONS,
//                    a foreign origin (403); cross-origin headers for the own origin and the
//                    configured ones only; "/?key=<access key>" sets the organiser's session cookie
//                    and answers 303 to "/" (a wrong key 401, too many wrong ones 429)
//   ServeHTTP        offers the (redacted) address to the desktop window's queue, then the router
//
//   auto ws = webserver::NewWebServer(vqel, vqelPort, dataPath, version, db, adminKey, translations, crmKey, host);
//   httpserver::Server srv({.address = "127.0.0.1", .port = port}, ws->GetHandler());
//   ...
//   (void)ws->Close();
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/helpers/channel/ring.h"
#include "lib/zvbase/genapi/genapi.h"
#include "lib/zvweb/httpserver/httpserver.h"
#include "lib/zvweb/router/http.h"
#include "tavro/pkg/emailsender/emailsender.h"
#include "tavro/pkg/sessions/sessions.h"
#include "tavro/pkg/translator/translator.h"
#include "tavro/pkg/webserver/documents.h"
#include "tavro/pkg/webserver/event/limits.h"
#include "tavro/pkg/webserver/security/ownhosts.h"
#include "tavro/pkg/webserver/security/security.h"
#include "tavro/pkg/webserver/static/upload.h"

namespace lib::helpers::dofrequently {
class DoFrequently;
}
namespace lib::zvweb::accesskey {
class AccessKey;
}

namespace tavro::webserver {

namespace httpserver = lib::zvweb::httpserver;
using lib::log::errors::Result;
// Filled by every request without waiting (never a lock): a full queue drops the address.
using RequestChannel = lib::helpers::channel::Ring<std::string>;

// Request bodies, decompressed ones as they inflate: every route takes up to the setting
// PublicBodyBytes (1 MiB), loopback and the organiser too; the routes of files an organiser uploads
// (spreadsheets, fonts, definitions and the event server's saves) up to kFileBodyBytes, the pictures
// import up to kPictureBodyBytes, which is also the HTTP server's own cap.
inline constexpr std::int64_t kFileBodyBytes = std::int64_t(32) << 20;
inline constexpr std::int64_t kPictureBodyBytes = std::int64_t(100) << 20;
// Returns the body cap of the route of the handler (its name in the route table).
std::int64_t BodyCapOf(std::string_view handler);
// Returns whether the route of the handler makes a document of tens of megabytes (a PDF, a
// certificate set, a spreadsheet read or written): it waits for one of WebServer::documents.
bool MakesDocument(std::string_view handler);
// Returns whether the route of the handler reads an uploaded spreadsheet: it also waits for one of
// WebServer::spreadsheets, of which there are kSpreadsheetsAtOnce.
bool ReadsSpreadsheet(std::string_view handler);
inline constexpr std::size_t kSpreadsheetsAtOnce = 2;

// Who may talk to the server besides its own origin.
struct Access {
    std::vector<std::string> hostNames{};    // Host names besides localhost, 127.0.0.1 and [::1]
    std::vector<std::string> corsOrigins{};  // origins ("https://example.org") that get cross-origin headers
    // Serving beyond loopback: this computer's names and addresses count as its own Hosts too.
    std::shared_ptr<security::OwnHosts> ownHosts{};
    // The organiser's access key: its link and session cookie make a browser on another computer work
    // as the organiser (null: only users of this computer do).
    std::shared_ptr<lib::zvweb::accesskey::AccessKey> organiserKey{};
};

// One registered route as the table shows it: the wrapper that gives the handler what it needs
// ("HandleWithEventConn", "HandleAsRequest", "HandleWithSession", "HandleWithPresenterConn",
// "HandleWithKioskConn", "HandleWithRegConn", "HandleWithAuth", "none", "profiler") and the handler's name.
struct RouteInfo {
    std::string method, pattern, wrapper, handler;
};

class WebServer {
public:
    ~WebServer();

    // Returns the handler chain; builds the route table first. Call once, before serving.
    httpserver::Handler GetHandler();
    // Returns the cross-origin layer of the chain (with the Host and origin refusals).
    security::Middleware Middleware();
    // The last handler of the chain: reports the address, then the router.
    void ServeHTTP(httpserver::ResponseWriter& w, httpserver::Request& r);
    // Closes the session registry and the translator, stops the status task and the e-mail runner;
    // returns the translator's error, else the registry's.
    Result<void> Close();

    // Returns the registered session "0".
    std::shared_ptr<sessions::Session> GetLocalSession() const;
    translator::Translator& GetTranslator() { return *translator; }
    // Returns a new request queue of 100 addresses, replacing an earlier one.
    std::shared_ptr<RequestChannel> GetRequestChannel();
    // Sets the router in place of the route table (tests of the chain alone).
    void SetRouter(httpserver::Handler r) { router = std::move(r); }
    // Returns the registered routes in the order of registration; empty before GetHandler.
    const std::vector<RouteInfo>& RouteTable() const { return routeTable_; }
    // Returns the route table's router; null before GetHandler or after SetRouter.
    const lib::zvweb::router::HTTPRouter* Routes() const { return routes_.get(); }
    // Returns whether the route of the method and escaped path is a WebSocket of the route table (a
    // handshake to it takes the HTTP server's upgrade pool); false before GetHandler.
    bool Upgrades(std::string_view method, std::string_view path) const;

    // Returns whether the request comes from a page of another origin that is not configured: the
    // refusal that GET routes which change state ask for.
    bool IsForeignOrigin(const httpserver::Request& r) const;

    httpserver::Handler router;
    std::unique_ptr<sessions::Sessions> sessions;
    std::unique_ptr<translator::Translator> translator;
    std::unique_ptr<emailsender::EmailSender> emailSender;
    std::shared_ptr<tavrodb::DB> db;
    std::string dataPath;
    std::string wsVersion;
    std::unique_ptr<lib::zvbase::genapi::API> adminUserToken;
    std::string crmSystemAPIKey;
    // The channel of the requests' addresses, read by every request without a lock; the channels
    // handed out are kept for the server's life, so that one replaced stays valid for a request still
    // holding it.
    std::atomic<RequestChannel*> requestChannel{nullptr};
    std::mutex requestChannelsMu;
    std::vector<std::shared_ptr<RequestChannel>> requestChannels;
    bool isOnlineTAVRO = false;
    Access access;
    std::unique_ptr<staticfiles::UploadAPI> uploads;
    // Read from the settings by NewWebServer: the tracking-map service's access token (its route
    // exists only with one of 32 characters A-Z, 0-9) and the upload maintenance code.
    std::string raceMapToken;
    std::string uploadMaintenanceCode;
    // The slots of the documents made at once, shared by every route that makes one; made by
    // GetHandler from the setting DocumentsAtOnce, with a queue of a quarter of
    // eventLimits.handlerThreads, unless set before.
    std::shared_ptr<DocumentSlots> documents;
    // The slots of the uploaded spreadsheets read at once (each may take lib::excel::kMaxTableBytes),
    // taken after a document's slot; made by GetHandler with kSpreadsheetsAtOnce and the same queue,
    // unless set before.
    std::shared_ptr<DocumentSlots> spreadsheets;

    // Options of the security layer (tests shorten the tarpit).
    security::Options securityOptions;
    // The deadlines of event requests and the handler threads they may take.
    event::EventLimits eventLimits;

private:
    friend std::unique_ptr<WebServer> NewWebServer(std::string, int, std::string, std::string,
                                                   std::shared_ptr<tavrodb::DB>, std::string, std::string, std::string,
                                                   std::string, Access);
    WebServer() = default;
    void registerHandlers();
    static void registerMimeTypes();
    void runPeriodicTasks();
    bool allowedHost(std::string_view host) const;
    bool allowedOrigin(const httpserver::Request& r, std::string_view origin) const;
    // Answers "/?key=…" (true) or leaves the request to the rest of the chain.
    bool admitOrganiser(httpserver::ResponseWriter& w, httpserver::Request& r);

    std::shared_ptr<lib::helpers::dofrequently::DoFrequently> statusTask_;
    // Gives the memory that imports, documents and fan-outs freed back to the system.
    std::shared_ptr<lib::helpers::dofrequently::DoFrequently> trimTask_;
    std::shared_ptr<lib::zvweb::router::HTTPRouter> routes_;
    std::vector<RouteInfo> routeTable_;
    bool closed_ = false;
};

// Returns the web server; it does not fail (an admin session that cannot be made is a warning).
std::unique_ptr<WebServer> NewWebServer(std::string vqel, int vqelPort, std::string dataPath, std::string version,
                                        std::shared_ptr<tavrodb::DB> db, std::string adminUserAPIKey,
                                        std::string translations, std::string crmSystemAPIKey, std::string hostname,
                                        Access access = {});

// Returns the status line: memory, threads, sessions and event connections.
std::string StatusLine(std::uint64_t memMB, int threads, int sessions, int eventConns);

}  // namespace tavro::webserver
