// genapi: the general (not event-bound) API of the web server: logging in and tokens, opening and
// creating events, the local event list, the pass-through of every other "/api/" path to the online
// event server, translations, fonts, reference data, small utilities, cached picture thumbnails and the
// relay to the outside results-reporting service. WriteQELResponse writes an event server's job result
// as the HTTP answer (the event API's pass-through uses it too).
//
//   genapi::API api{.sessions = ws.sessions.get(), .translator = ws.translator.get(), .db = ws.db};
//   if (auto h = api.RequestHandler("Login")) router.Handle("POST", "/api/public/login", request::HandleAsRequest(h));
//   if (auto h = api.SessionHandlerOf("Logout")) router.Handle("GET", "/api/public/logout", api.HandleWithSession(h));
//
// Calls from other computers to the relay and "exceltomatrix" need a user session or the organiser's
// access-key cookie. A new event is made
// only for a known template, country and language (else 400, nothing made); when its defaults fail,
// the error answer also names the new event ("EventID"). Without an online login (this computer's own
// session) no new event can be asked for: 400 with kNoNewEventHere.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/log/errors/errors.h"
#include "lib/qelbase/job/job.h"
#include "lib/zvweb/request/request.h"
#include "tavro/pkg/sessions/sessions.h"
#include "tavro/pkg/translator/translator.h"

namespace tavro::event::pictures {
class Command;
}
namespace tavro::event::newfile {
class Command;
}
namespace tavro::event::websites {
class Command;
}

namespace tavro::webserver::genapi {

namespace request = lib::zvweb::request;
using lib::log::errors::Error;
using lib::log::errors::Result;

using SessionHandler = std::function<Error(request::Request&, sessions::Session&)>;

// The answer to a new event asked for without an online login: how this computer makes one.
inline constexpr std::string_view kNoNewEventHere =
    "no online login to make a new event with: on this computer a new event is made in the web server's "
    "window, File > New event";

// A font file: its bytes and its path.
struct FontFile {
    std::string Data;
    std::string FileName;
};

// The font store; by default this computer's local fonts.
struct Fonts {
    std::function<Result<std::vector<std::string>>()> List;
    std::function<Result<FontFile>(const std::string& name)> File;
    std::function<Error(std::string_view fileName, std::string_view bytes)> Add;
};

// The features of an event connection the handlers use; by default the connection's own members,
// which a connected event always has.
struct Features {
    std::function<tavro::event::pictures::Command*(tavro::event::EventConn&)> Pictures =
        [](tavro::event::EventConn& c) { return c.Pictures.get(); };
    std::function<tavro::event::newfile::Command*(tavro::event::EventConn&)> NewFile = [](tavro::event::EventConn& c) {
        return c.NewFile.get();
    };
    std::function<tavro::event::websites::Command*(tavro::event::EventConn&)> Websites =
        [](tavro::event::EventConn& c) { return c.Websites.get(); };
};

// Returns the store of this computer's local fonts.
Fonts LocalFonts();

// The general API. Its members are the web server's and outlive it.
struct API {
    sessions::Sessions* sessions = nullptr;
    translator::Translator* translator = nullptr;
    std::shared_ptr<tavrodb::CacheRows> db{};  // absent: no database (no thumbnail cache)
    std::string dataPath{};
    std::string wsVersion{};
    Fonts fonts = LocalFonts();
    Features features{};
    // Where "/api/appversion" looks for "www/graphics/zelvar14.svg"; empty: the working folder.
    std::string workDir{};

    // Return the handler of a route by its name in the route table ("Login", "Translate", "Logout",
    // "FontsAddFile"); null when it takes another wrapper or genapi has none of that name.
    request::Handler RequestHandler(std::string_view name) const;
    SessionHandler SessionHandlerOf(std::string_view name) const;
    request::UserHandler AuthHandler(std::string_view name) const;

    // Returns the route handle that runs the handler with the caller's session (no event limit);
    // errors of the session and of the handler are answered by ReturnErr.
    request::Handle HandleWithSession(SessionHandler handler) const;

    // login, tokens and user information
    Error Login(request::Request& req) const;
    Error TokenGet(request::Request& req) const;
    Error TokenRefresh(request::Request& req) const;
    Error TokenFromSession(request::Request& req, sessions::Session& s) const;
    Error Logout(request::Request& req, sessions::Session& s) const;
    Error UserID(request::Request& req, sessions::Session& s) const;
    Error UserInfo(request::Request& req, sessions::Session& s) const;
    Error Start(request::Request& req) const;

    // events and pass-through
    Error OpenEvent(request::Request& req, sessions::Session& s) const;
    Error CreateEvent(request::Request& req, sessions::Session& s) const;
    Error LocalEventList(request::Request& req) const;
    // Sends the request (URI without "/api/", body) over the session's login connection and writes
    // the job result.
    Error Forward(request::Request& req, sessions::Session& session) const;

    // translations, fonts, reference data and utilities
    Error Translate(request::Request& req) const;
    Error Translate2(request::Request& req) const;
    Error GetLangItem(request::Request& req) const;
    Error AddTranslation(request::Request& req, sessions::Session& s) const;
    Error GetTranslations(request::Request& req) const;
    Error GetTranslationFiles(request::Request& req) const;
    Error FontsList(request::Request& req) const;
    Error Font(request::Request& req) const;
    Error FontsAddFile(request::Request& req, const request::User& user) const;
    Error ExcelToMatrix(request::Request& req) const;
    Error Countries(request::Request& req) const;
    Error Country(request::Request& req) const;
    Error NameInfo(request::Request& req) const;
    Error BicFromIBAN(request::Request& req) const;
    Error AppVersion(request::Request& req) const;
    Error Encrypt(request::Request& req) const;
    Error Version(request::Request& req) const;
    Error CachedPictureThumbnail(request::Request& req, sessions::Session& s) const;

    // the outside results-reporting service (address and secret from lib/zvbase settings)
    Error TFRRSGetClientKey(request::Request& req) const;
    Error TFRRSLogin(request::Request& req) const;
    Error TFRRSSubmitXCResults(request::Request& req) const;

private:
    // Nothing for callers on this computer and for the organiser elsewhere (the access key's cookie);
    // others need a session with a user.
    Error needUserSessionFromAfar(request::Request& req) const;
};

// Writes the body from the source with the status, the answer hook run first; a known length is
// announced, else the answer goes out chunked. Returns the error of reading or writing.
Error StreamBody(request::Request& req, lib::qelbase::job::ByteSource* src, std::optional<std::uint64_t> length,
                 int status);

// Writes the job result as the answer: code below -255: JSON with the code made positive as status
// (500 when that is no status); -255 to -1: 500 without body; 1: JSON; 2: the body as it is, not to be
// sniffed; 3: the body as XML; any other: the code as decimal text. Returns the error of reading the
// body or of writing.
Error WriteQELResponse(request::Request& req, lib::qelbase::job::JobResultReader& result);

}  // namespace tavro::webserver::genapi
