#include "tavro/pkg/webserver/genapi/genapi.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "lib/helpers/hash.h"
#include "lib/helpers/imagetest.h"
#include "lib/helpers/picture.h"
#include "lib/qelbase/qelclient/clienttest/clienttest.h"
#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/testsupport.h"
#include "lib/zvbase/servicestub/servicestub.h"
#include "lib/zvweb/request/internal/gzip.h"
#include "lib/zvweb/tokens/tokentest.h"
#include "qelserver/pkg/events/events.h"
#include "qelserver/pkg/server/server.h"
#include "tavro/pkg/event/emailtemplates/emailtemplates.h"
#include "tavro/pkg/event/event.h"
#include "tavro/pkg/event/lists/lists.h"
#include "tavro/pkg/event/newfile/defaultagegroups.h"
#include "tavro/pkg/event/newfile/defaultcertificates.h"
#include "tavro/pkg/event/newfile/defaultlists.h"
#include "tavro/pkg/event/newfile/defaultsettings.h"
#include "tavro/pkg/event/newfile/defaulttiming.h"
#include "tavro/pkg/event/newfile/newfile.h"
#include "tavro/pkg/event/pictures/pictures.h"
#include "tavro/pkg/event/registrations/registrations.h"
#include "tavro/pkg/event/websites/websites.h"

namespace tavro::webserver::genapi {
namespace {

namespace errors = lib::log::errors;
namespace httpserver = lib::zvweb::httpserver;
namespace servicestub = lib::zvbase::servicestub;
using eventmodel::record::Timestamp;
using lib::qelbase::qelclient::clienttest::FakeEventServer;
using nlohmann::json;

// The web server's session rows in memory.
class MemoryRows final : public tavrodb::SessionRows {
public:
    Result<void> SessionAdd(const tavrodb::Session& s) override {
        std::lock_guard l(mu);
        rows[s.SessID] = s;
        return {};
    }
    Result<void> SessionUpdate(const tavrodb::Session& s) override { return SessionAdd(s); }
    Result<bool> SessionSetLastUse(std::string_view, Timestamp) override { return false; }
    Result<tavrodb::Session> SessionGet(std::string_view id) override {
        std::lock_guard l(mu);
        auto it = rows.find(std::string(id));
        if (it == rows.end()) return std::unexpected(errors::New("session not found", errors::ErrNo{400}));
        return it->second;
    }
    Result<void> SessionDestroy(std::string_view id) override {
        std::lock_guard l(mu);
        rows.erase(std::string(id));
        return {};
    }
    Result<void> SessionRemoveExpired(std::chrono::seconds) override { return {}; }
    std::size_t Count() {
        std::lock_guard l(mu);
        return rows.size();
    }
    std::mutex mu;
    std::map<std::string, tavrodb::Session> rows;
};

class MemoryCache final : public tavrodb::CacheRows {
public:
    Result<tavrodb::CacheItem> CacheGet(std::string_view eventID, std::string_view key) override {
        auto it = items.find(std::string(eventID) + "|" + std::string(key));
        if (it == items.end()) return std::unexpected(errors::New("item not found", errors::ErrNo{400}));
        return it->second;
    }
    Result<void> CacheSave(const tavrodb::CacheItem& item) override {
        items[item.EventID + "|" + item.CacheKey] = item;
        return {};
    }
    std::map<std::string, tavrodb::CacheItem> items;
};

struct FakePictures final : event::pictures::Command {
    Result<std::string> GetThumbnail(std::string_view name, std::int64_t w, std::int64_t h) override {
        ++calls;
        if (name == "bad.txt")
            return std::unexpected(errors::New("format not supported for thumbnail creation", errors::ErrNo{400}));
        return "PNG:" + std::string(name) + ":" + std::to_string(w) + "x" + std::to_string(h);
    }
    int calls = 0;
};

struct FakeNewFile final : event::newfile::Command {
    Error Configure(std::int64_t type, std::string_view name, eventmodel::date::Date date, std::int64_t country,
                    std::int64_t mode, std::int64_t laps, const translator::Translation& t) override {
        seen = std::to_string(type) + "|" + std::string(name) + "|" + date.String() + "|" + std::to_string(country) +
               "|" + std::to_string(mode) + "|" + std::to_string(laps) + "|" + t.Name();
        return fail;
    }
    std::string seen;
    Error fail;
};

struct FakeWebsites final : event::websites::Command {
    Result<event::websites::Website> Get(std::string_view name) override {
        return event::websites::Website{std::string(name), true};
    }
    Result<void> Save(const event::websites::Website& site) override {
        saved = site.Label + (site.Publish ? ":published" : ":unpublished");
        return {};
    }
    std::string saved;
};

std::chrono::system_clock::time_point later() { return std::chrono::system_clock::now() + std::chrono::hours(2); }
std::string future() { return eventmodel::record::FormatRFC3339(Timestamp::FromSysTime(later())); }

const lib::zvweb::tokentest::Key& key() {
    static const auto k = lib::zvweb::tokentest::NewKey();
    return k;
}
// An access token of user 7, valid for two hours.
std::string jwt() {
    return lib::zvweb::tokentest::Sign(
        key(),
        R"({"sub":"7","aud":"zv12","exp":)" +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(later().time_since_epoch()).count()) + "}");
}

// One answer of a handler: status, headers as sent, body.
struct Answer {
    int status = 0;
    httpserver::Header headers;
    std::string body;
};

// The web server's side of the general API over loopback stubs: the authentication service, the
// online event server (a fake that answers the jobs it is told) and the sessions on memory rows.
class GenAPI : public testing::Test {
protected:
    GenAPI()
        : settings_([this](lib::zvbase::Settings& s) {
              s.Auth = authStub.AsService("authentication service");
              s.DataAuth = dataAuthStub.AsService("data authentication service");
              s.TFRRS = tfrrsStub.AsService("results-reporting service");
              s.TFRRSValidationSecret = "S3cretS3cretS3cretS3cretS3cretS3cretS3cret1";
          }) {
        request::InitPublicKey(key().line);
        online.AnswerJob(1, 14, {.Code = 0, .Body = ""});
        online.AnswerJob(1, 1, {.Code = 0, .Body = ""});
        sessions = sessions::NewSessions(
            "127.0.0.1", online.Port(), "", rows, false,
            sessions::Options{.opener = [](const std::string&, bool) -> Result<sessions::OpenedFile> {
                                  return std::unexpected(errors::New("no event server"));
                              },
                              .sweepEvery = std::chrono::milliseconds(0)});
        tr = translator::NewTranslator(
            translator::Options{.translationsDir = dir.Path().string(), .dataPath = "", .build = "", .now = {}});
        api.sessions = sessions.get();
        api.translator = tr.get();
        api.features.NewFile = [this](event::EventConn&) -> event::newfile::Command* { return &newFile; };
        api.features.Websites = [this](event::EventConn&) -> event::websites::Command* { return &websites; };
        api.features.Pictures = [this](event::EventConn&) -> event::pictures::Command* { return &pictures; };
    }

    Answer call(std::string_view method, const std::string& target, const request::Handler& h, std::string body = {},
                std::vector<std::pair<std::string, std::string>> headers = {}, std::string peer = "127.0.0.1:40000") {
        httpserver::TestRequest r(std::string(method), target, std::move(body));
        r->remoteAddr = std::move(peer);
        r->header.Set("Host", "127.0.0.1:4880");
        for (auto& [k, v] : headers) r->header.Add(k, v);
        httpserver::Recorder w;
        auto req = request::NewRequest(w, r.Get());
        if (Error err = h(req)) (void)req.ReturnErr(err);
        return {w.Status(), w.SentHeaders(), w.Body()};
    }
    Answer form(const std::string& target, const request::Handler& h, std::string body,
                std::vector<std::pair<std::string, std::string>> headers = {}) {
        headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
        return call("POST", target, h, std::move(body), std::move(headers));
    }
    // A handler that needs a session, found as the route's wrapper finds it.
    request::Handler withSession(SessionHandler h) {
        return [this, h](request::Request& req) -> Error {
            auto s = sessions->GetSessionFromWR(req, {});
            if (!s) return s.error();
            return h(req, **s);
        };
    }
    // A registered session of user 7 with a token good for two hours.
    std::shared_ptr<sessions::Session> userSession(bool withSessionToken = false) {
        auto t = lib::zvbase::auth::Token{
            .AccessToken = jwt(),
            .TokenType = "Bearer",
            .RefreshToken = "RT",
            .Expiry = Timestamp::FromSysTime(std::chrono::system_clock::now() + std::chrono::hours(2))};
        auto s = sessions->Login(t, "127.0.0.1", withSessionToken);
        EXPECT_TRUE(s) << s.error().Text();
        return *s;
    }

    lib::testsupport::TempDir dir{"genapi"};
    servicestub::Stub authStub{[this](const servicestub::Recorded& r) { return auth(r); }};
    servicestub::Stub dataAuthStub{[](const servicestub::Recorded&) { return servicestub::Answer{200, "DATA-TRUST"}; }};
    servicestub::Stub tfrrsStub{[this](const servicestub::Recorded& r) { return tfrrs(r); }};
    servicestub::SettingsScope settings_;
    FakeEventServer online;
    std::shared_ptr<MemoryRows> rows = std::make_shared<MemoryRows>();
    std::unique_ptr<sessions::Sessions> sessions;
    std::unique_ptr<translator::Translator> tr;
    FakeNewFile newFile;
    FakeWebsites websites;
    FakePictures pictures;
    API api;
    std::string signInAs = "[]";  // what "/signinas/options" answers
    servicestub::Answer tfrrsLogin{200, R"({"session_id":"sess-1","extra":[1,2]})"};

private:
    servicestub::Answer auth(const servicestub::Recorded& r) {
        if (r.target.starts_with("/token/get")) {
            if (r.body.find("pw=wrong") != std::string::npos) return {401, R"({"error":"invalid credentials"})"};
            return {200, R"({"access_token":")" + jwt() + R"(","token_type":"Bearer","refresh_token":"RT","expiry":")" +
                             future() + "\"}"};
        }
        if (r.target.starts_with("/token/refresh")) return {200, R"({"access_token":"AT2","token_type":"Bearer"})"};
        if (r.target.starts_with("/signinas/options")) return {200, signInAs};
        if (r.target.starts_with("/token/trusttoken")) return {200, "TRUST"};
        return {200, "{}"};
    }
    servicestub::Answer tfrrs(const servicestub::Recorded& r) {
        if (r.target == "/api/get_client_key") return {200, R"({"client_key":"CK","challenge_phrase":"chal"})"};
        if (r.target == "/api/validate_client_key") return {200, R"({"validated":1,"expires":"2027-01-01"})"};
        if (r.target == "/api/login") return tfrrsLogin;
        return {200, R"({"ok":true})"};
    }
};

std::size_t countPaths(const servicestub::Stub& stub, std::string_view prefix) {
    std::size_t n = 0;
    for (const auto& r : stub.Requests()) n += r.target.starts_with(prefix);
    return n;
}

std::string cookies(const Answer& a) {
    std::string all;
    for (const auto& v : a.headers.Values("Set-Cookie")) all += std::string(v) + "\n";
    return all;
}

TEST_F(GenAPI, LoginTable) {
    const auto login = api.RequestHandler("Login");
    struct Case {
        std::string name, target, body, signInAs;
        int status;
        std::size_t sessions;  // registered rows afterwards
        std::string bodyHas, cookieHas;
    };
    const std::vector<Case> cases = {
        {"no pw", "/api/public/login", "user=anna", "[]", 400, 0, R"({"error":"no pw given"})", ""},
        {"nothing", "/api/public/login", "", "[]", 400, 0, "no user, apikey or zvuser_token given", ""},
        {"refused", "/api/public/login", "user=anna&pw=wrong", "[]", 401, 0, "invalid credentials", ""},
        {"accounts to choose", "/api/public/login", "user=anna&pw=pw", R"([{"ID":5,"Name":"Club"}])", 300, 0,
         R"([{"ID":5,"Name":"Club"}])", ""},
        {"chosen account", "/api/public/login", "user=anna&pw=pw&signinas=5", R"([{"ID":5,"Name":"Club"}])", 200, 1, "",
         ""},
        {"token only", "/api/public/login?forcenew=3", "apikey=k1", "[]", 200, 0, R"("access_token":"ey)",
         "at=Bearer ey"},
        {"session token", "/api/public/login?forcenew=2", "apikey=k1", "[]", 200, 1, "", "st_"},
        {"untrusted browser", "/api/public/login", "user=anna&pw=pw&totp=123456", "[]", 200, 1, "", "trustToken=;"},
        {"trusted browser", "/api/public/login?trustBrowser=1", "user=anna&pw=pw&totp=123456", "[]", 200, 1, "",
         "trustToken=TRUST;"},
        {"data user", "/api/public/login?trustBrowser=true", "user=anna%40%40club&pw=pw&totp=1", "[]", 200, 1, "",
         "trustToken=DATA-TRUST;"},
        {"with event", "/api/public/login?eventid=17", "zvuser_token=u1", "[]", 200, 1, "_", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rows->rows.clear();
        signInAs = c.signInAs;
        authStub.Clear();
        const Answer a = form(c.target, login, c.body);
        EXPECT_EQ(a.status, c.status) << a.body;
        EXPECT_EQ(rows->Count(), c.sessions);
        if (!c.bodyHas.empty()) {
            EXPECT_NE(a.body.find(c.bodyHas), std::string::npos) << a.body;
        }
        if (!c.cookieHas.empty()) {
            EXPECT_NE(cookies(a).find(c.cookieHas), std::string::npos) << cookies(a);
        }
        if (c.status == 300) {
            EXPECT_EQ(countPaths(authStub, "/token/revokerefresh"), 1u);
        }
        if (c.name == "chosen account") {
            EXPECT_EQ(a.body.size(), 64u);
        }
        if (c.name == "session token") {
            EXPECT_EQ(a.body.size(), 24u);
            EXPECT_NE(cookies(a).find("st_" + a.body + "="), std::string::npos);
        }
        if (c.name == "with event") {
            EXPECT_EQ(a.body.size(), 65u);
            EXPECT_EQ(online.Requests().back().Params.at(2), "17");
        }
    }
    // The form may come as multipart too, and the query stands in for a missing form.
    const std::string multipart = "--XX\r\nContent-Disposition: form-data; name=\"apikey\"\r\n\r\nk1\r\n--XX--\r\n";
    EXPECT_EQ(call("POST", "/api/public/login?forcenew=3", login, multipart,
                   {{"Content-Type", "multipart/form-data; boundary=XX"}})
                  .status,
              200);
    EXPECT_EQ(call("POST", "/api/public/login?apikey=k1&forcenew=3", login).status, 200);
}

TEST_F(GenAPI, TokensLogoutAndStart) {
    signInAs = R"([{"ID":5,"Name":"Club"}])";
    Answer a = form("/api/token/get", api.RequestHandler("TokenGet"), "apikey=k1");
    EXPECT_EQ(a.status, 300);
    EXPECT_EQ(countPaths(authStub, "/token/revokerefresh"), 0u);  // kept: the caller chooses with it
    EXPECT_EQ(form("/api/token/get", api.RequestHandler("TokenGet"), "").body,
              R"({"error":"no user or apikey given"})");
    EXPECT_EQ(form("/api/token/refresh", api.RequestHandler("TokenRefresh"), "").status, 400);
    a = form("/api/token/refresh", api.RequestHandler("TokenRefresh"), "refresh_token=RT");
    EXPECT_NE(a.body.find("AT2"), std::string::npos);
    EXPECT_NE(authStub.Requests().back().target.find("aud=zv12"), std::string::npos);

    auto s = userSession();
    const std::string auth = "Bearer " + s->ID();
    a = call("GET", "/api/public/tokenfromsession", withSession(api.SessionHandlerOf("TokenFromSession")), {},
             {{"Authorization", auth}});
    EXPECT_NE(a.body.find(R"("access_token":"ey)"), std::string::npos) << a.body;
    authStub.Clear();
    a = call("GET", "/api/public/logout", withSession(api.SessionHandlerOf("Logout")), {},
             {{"Authorization", auth}, {"Cookie", "rt=RT1"}});
    EXPECT_EQ(a.body, "0");
    EXPECT_EQ(countPaths(authStub, "/token/revokerefresh"), 1u);
    EXPECT_NE(cookies(a).find("at=;"), std::string::npos) << cookies(a);
    EXPECT_EQ(rows->Count(), 0u);
    // Logout of the local session without an "rt" cookie: nothing to revoke, still "0".
    authStub.Clear();
    EXPECT_EQ(call("GET", "/api/public/logout", withSession(api.SessionHandlerOf("Logout"))).body, "0");
    EXPECT_EQ(countPaths(authStub, "/token/revokerefresh"), 0u);

    const auto start = api.RequestHandler("Start");
    struct Case {
        std::string target, body;
        int status;
        std::string location;
    };
    const Case cases[] = {
        {"/start?eventid=5&lang=de&biblayout=2", "zvuser_token=u1", 303, "/_5/?lang=de&biblayout=2"},
        {"/start", "apikey=k1", 303, "/"},
        {"/start?lang=de%22x", "apikey=k1", 303, "/?lang=de%22x"},
        {"/start?eventid=5%0d%0aX:1", "apikey=k1", 400, ""},
        {"/start?eventid=..%2fadmin", "apikey=k1", 400, ""},
        {"/start", "", 400, ""},
    };
    for (const auto& c : cases) {
        a = form(c.target, start, c.body);
        EXPECT_EQ(a.status, c.status) << c.target << a.body;
        EXPECT_EQ(a.headers.Get("Location"), c.location) << c.target;
    }
}

TEST_F(GenAPI, EventsOnTheOnlineServer) {
    auto s = userSession();
    api.dataPath = dir.Path().string();  // the handlers below take the API as it is now
    const auto open = withSession(api.SessionHandlerOf("OpenEvent"));
    const auto create = withSession(api.SessionHandlerOf("CreateEvent"));
    const std::vector<std::pair<std::string, std::string>> auth = {{"Authorization", "Bearer " + s->ID()}};
    EXPECT_EQ(call("GET", "/api/public/openevent", open, {}, auth).body, R"({"error":"no eventid given"})");
    EXPECT_EQ(call("GET", "/api/public/openevent?eventid=0", open, {}, auth).status, 400);
    EXPECT_EQ(call("GET", "/api/public/openevent?eventid=17", open, {}, auth).body, "0");

    // New: the login connection asks for the event, then its defaults are written.
    ASSERT_TRUE(dir.Write("de.translation", "2024-01-01T00:00:00Z\tadmin\tGEN_YES\tJa\r\n"));
    online.AnswerJob(1, 8, {.Code = 0, .Body = "4711"});
    Answer a = call(
        "GET", "/api/public/createevent?copyof=0&name=City+Run&date=2026-05-01&country=276&templateid=3&laps=4&lang=de",
        create, {}, auth);
    EXPECT_EQ(a.body, "4711");
    EXPECT_EQ(newFile.seen, "3|City Run|2026-05-01|276|0|4|de");

    // Inputs the defaults do not know make no event.
    const auto newEvents = [&] {
        int n = 0;
        for (const auto& r : online.Requests()) n += r.Category == 1 && r.SubCategory == 8;
        return n;
    };
    const int made = newEvents();
    const struct {
        std::string query, error;
    } refused[] = {
        {"templateid=2&country=276&lang=de", "unknown templateid"},
        {"templateid=abc&country=276&lang=de", "unknown templateid"},
        {"country=276&lang=de", "unknown templateid"},
        {"templateid=1&country=1000&lang=de", "unknown country"},
        {"templateid=1&country=-40&lang=de", "unknown country"},
        {"templateid=1&country=DE&lang=de", "unknown country"},
        {"templateid=1&country=276&lang=klingonian", "unknown language"},
    };
    for (const auto& c : refused) {
        a = call("GET", "/api/public/createevent?copyof=0&name=X&" + c.query, create, {}, auth);
        EXPECT_EQ(a.status, 400) << c.query;
        EXPECT_EQ(a.body, R"({"error":")" + c.error + R"("})") << c.query;
    }
    EXPECT_EQ(newEvents(), made);

    // Defaults that fail leave the event made: the answer names it beside the error.
    newFile.fail = errors::New("user-defined field name empty", errors::ErrNo{400});
    online.AnswerJob(1, 8, {.Code = 0, .Body = "4713"});
    a = call("GET", "/api/public/createevent?name=Half&country=840&templateid=1&lang=de", create, {}, auth);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(json::parse(a.body), json::parse(R"({"error":"user-defined field name empty","EventID":"4713"})"))
        << a.body;
    newFile.fail = {};

    // Copy, participants dropped, SEPA files cleared, website unpublished; a bad date leaves the date alone.
    online.AnswerJob(1, 6, {.Code = 0, .Body = "4712"});
    for (const char* path :
         {"settings/savesettings", "settings/savesetting", "settings/deletesetting", "part/delete"}) {
        online.Answer(path, {.Code = 0, .Body = ""});
    }
    online.Answer("settings/getsettings", {.Code = 1, .Body = R"({"SEPAFiles":"a.xml;1\nb.xml;2\n"})"});
    a = call("GET", "/api/public/createevent?copyof=17&copymode=0&name=Copy&date=bad", create, {}, auth);
    EXPECT_EQ(a.body, "4712") << a.body;
    std::string paths;
    for (const auto& p : online.Paths()) paths += p + "\n";
    EXPECT_NE(paths.find("part/delete"), std::string::npos) << paths;
    EXPECT_NE(paths.find("settings/deletesetting?name=SEPAFile_a.xml"), std::string::npos) << paths;
    EXPECT_NE(paths.find("settings/deletesetting?name=SEPAFile_b.xml"), std::string::npos) << paths;
    EXPECT_EQ(websites.saved, "default:unpublished");
    for (const auto& r : online.Requests()) {
        if (r.Text().starts_with("settings/savesettings") && r.Body.find("SplitsVersion") != std::string::npos) {
            EXPECT_NE(r.Body.find("Copy"), std::string::npos) << r.Body;
            EXPECT_EQ(r.Body.find("EventDate"), std::string::npos) << r.Body;
        }
    }
    // copymode 1 keeps the participants, and with them the uploads their fields name.
    std::filesystem::create_directories(dir.Path() / "RegUpload" / "17");
    ASSERT_TRUE(dir.Write("RegUpload/17/PHOTO1.dat", "me.jpg\r\nJPEGBYTES"));
    const std::size_t before = online.Paths().size();
    EXPECT_EQ(call("GET", "/api/public/createevent?copyof=17&copymode=1", create, {}, auth).body, "4712");
    for (std::size_t i = before; i < online.Paths().size(); ++i)
        EXPECT_FALSE(online.Paths()[i].starts_with("part/delete"));
    EXPECT_EQ(dir.Read("RegUpload/4712/PHOTO1.dat"), "me.jpg\r\nJPEGBYTES");
    EXPECT_EQ(dir.Read("RegUpload/4712/COPIEDFROM"), "17\n");

    // The pass-through: path and query without "/api/", the body, the answer as the event server gave it.
    online.Answer("pay/methods", {.Code = 1, .Body = R"({"m":[1]})"});
    const auto forward =
        withSession([this](request::Request& req, sessions::Session& ss) { return api.Forward(req, ss); });
    a = call("POST", "/api/pay/methods?x=1&y=%20", forward, "BODY", auth);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, R"({"m":[1]})");
    EXPECT_EQ(online.Requests().back().Text(), "pay/methods?x=1&y=%20");
    EXPECT_EQ(online.Requests().back().Body, "BODY");
    online.Answer("gone", {.Code = -404, .Body = R"({"error":"command unknown"})"});
    EXPECT_EQ(call("GET", "/api/gone", forward, {}, auth).status, 404);
}

// This computer's own session has no online login: a new event is refused with the way one is made
// here, and nothing is asked of the online server.
TEST_F(GenAPI, NewEventWithoutAnOnlineLoginSaysHowOneIsMade) {
    ASSERT_TRUE(dir.Write("en.translation", "2024-01-01T00:00:00Z\tadmin\tGEN_YES\tYes\r\n"));
    const std::size_t asked = online.Requests().size();
    const Answer a = call("GET", "/api/public/createevent?name=City+Run&country=840&templateid=1&lang=en",
                          withSession(api.SessionHandlerOf("CreateEvent")));
    EXPECT_EQ(a.status, 400) << a.body;
    EXPECT_EQ(json::parse(a.body).value("error", ""), kNoNewEventHere) << a.body;
    EXPECT_EQ(online.Requests().size(), asked);
}

TEST_F(GenAPI, ThumbnailsAfterTheEventCheckKeyedByTheRealCounter) {
    auto cache = std::make_shared<MemoryCache>();
    auto s = userSession();
    const std::vector<std::pair<std::string, std::string>> auth = {{"Authorization", "Bearer " + s->ID()}};
    EXPECT_EQ(call("GET", "/api/cached/pictures/thumbnail?eventid=17&name=a.png&mid=1",
                   withSession(api.SessionHandlerOf("CachedPictureThumbnail")), {}, auth)
                  .status,
              404);
    api.db = cache;
    const auto thumb = withSession(api.SessionHandlerOf("CachedPictureThumbnail"));
    struct Case {
        std::string query;
        int status, calls;
    };
    online.SetModJobIDs(10, 1);
    const Case cases[] = {
        {"eventid=17&name=a.png&maxwidth=20&maxheight=10", 400, 0},
        {"name=a.png&mid=1", 400, 0},
        {"eventid=17&mid=1", 400, 0},
        {"eventid=17&name=a.png&mid=1&maxwidth=20&maxheight=10", 200, 1},
        {"eventid=17&name=a.png&mid=1&maxwidth=20&maxheight=10", 200, 1},   // cached
        {"eventid=17&name=a.png&mid=99&maxwidth=20&maxheight=10", 200, 1},  // the caller's counter counts not
        {"eventid=17&name=bad.txt&mid=1", 400, 2},
        {"eventid=17&name=bad.txt&mid=1", 400, 2},  // the failure is remembered too
    };
    for (const auto& c : cases) {
        const Answer a = call("GET", "/api/cached/pictures/thumbnail?" + c.query, thumb, {}, auth);
        EXPECT_EQ(a.status, c.status) << c.query << a.body;
        EXPECT_EQ(pictures.calls, c.calls) << c.query;
        if (c.status == 200) {
            EXPECT_EQ(a.body, "PNG:a.png:20x10");
        }
    }
    EXPECT_EQ(cache->items.at("17|a.png_20x10").ModJobID, 10);
    online.SetModJobIDs(11, 1);
    ASSERT_TRUE(lib::testsupport::WaitUntil(
        [&] {
            call("GET", "/api/cached/pictures/thumbnail?eventid=17&name=a.png&mid=1&maxwidth=20&maxheight=10", thumb,
                 {}, auth);
            return pictures.calls >= 3;
        },
        "the moved counter making the thumbnail again"));

    // A session limited to event 17 reads nothing of event 18, not even from the cache.
    cache->items["18|a.png_0x0"] = {
        .EventID = "18", .CacheKey = "a.png_0x0", .ModJobID = 10, .ResponseStatus = 200, .Data = "SECRET"};
    s->AddAllowedEvent("17");
    const Answer a = call("GET", "/api/cached/pictures/thumbnail?eventid=18&name=a.png&mid=10", thumb, {}, auth);
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(a.body.find("SECRET"), std::string::npos);
}

TEST_F(GenAPI, UtilitiesTable) {
    ASSERT_TRUE(dir.Write("de.translation",
                          "2024-01-01 10:00:00\tadmin\tGEN_FIELDS_FIRSTNAME\tVorname\r\n"
                          "2024-01-01 10:00:00\tadmin\tGEN_FIELDS_LASTNAME\tNachname\r\n"
                          "2024-01-01 10:00:00\tadmin\tGREETING\tHallo\r\n"));
    api.fonts.List = [] { return Result<std::vector<std::string>>(std::vector<std::string>{"Arial", "Zapf"}); };
    api.fonts.File = [](const std::string& name) -> Result<FontFile> {
        if (name != "Open Sans") return std::unexpected(errors::New("font " + name + " not found", errors::ErrNo{404}));
        return FontFile{"TTF", "/fonts/sub/OpenSans.ttf"};
    };
    std::string added;
    api.fonts.Add = [&](std::string_view name, std::string_view bytes) -> Error {
        if (!name.ends_with(".ttf")) return errors::New("file extension needs to be .ttf or .otf", errors::ErrNo{400});
        added = std::string(name) + ":" + std::string(bytes);
        return {};
    };
    const auto font = [this](request::Request& req) { return api.Font(req); };
    struct Case {
        std::string method, target, handler, body;
        int status;
        std::string answer;
        std::string peer = "127.0.0.1:1";
    };
    const std::vector<Case> cases = {
        {"GET", "/api/translate?text=Firstname&fromenglish=1&lang=de", "Translate", "", 200, "Vorname"},
        {"GET", "/api/translate?text=Vorname&lang=de", "Translate", "", 200, "FIRSTNAME"},
        {"POST", "/api/translate?fromenglish=1&lang=de&isfieldlist=1&returnjsonarray=1", "Translate",
         R"(["Firstname","Lastname"])", 200, R"(["Vorname","Nachname"])"},
        {"POST", "/api/translate?fromenglish=1&lang=de&isfieldlist=1", "Translate", "Firstname,Lastname", 200,
         "Vorname,Nachname"},
        {"POST", "/api/translate2?fromenglish=1&lang=de", "Translate2", R"(["Firstname","x"])", 200,
         R"(["Vorname","x"])"},
        {"POST", "/api/translate2", "Translate2", "{", 400, ""},
        {"GET", "/api/getlangitem?name=greeting&lang=de", "GetLangItem", "", 200, "Hallo"},
        {"GET", "/api/getlangitem?lang=de", "GetLangItem", "", 400, R"({"error":"no name given"})"},
        {"GET", "/api/getlangitem?name=x", "GetLangItem", "", 400, R"({"error":"no lang given"})"},
        {"GET", "/api/gettranslations?language=fr", "GetTranslations", "", 200, "[]"},
        {"GET", "/api/gettranslations", "GetTranslations", "", 400, R"({"error":"no language given"})"},
        {"POST", "/api/encrypt?type=pay", "Encrypt", "", 200, ""},
        {"POST", "/api/encrypt?type=zip", "Encrypt", "data", 400, R"({"error":"unknown type"})"},
        {"POST", "/api/encrypt", "Encrypt", "data", 400, R"({"error":"no type given"})"},
        {"POST", "/api/exceltomatrix?filename=list.csv", "ExcelToMatrix", "a,b", 400,
         R"({"error":"unknown file extension"})"},
        {"POST", "/api/exceltomatrix?filename=dir.x/LIST.XLSX", "ExcelToMatrix", "PK", 400,
         R"({"error":"could not open file: zip: Not a zip archive"})"},
        {"POST", "/api/exceltomatrix?filename=list.xlsx", "ExcelToMatrix", "PK", 401, "", "192.0.2.7:5000"},
        {"GET", "/api/information/country", "Country", "", 400, R"({"error":"no find given"})"},
        {"GET", "/api/information/nameinfo", "NameInfo", "", 400, R"({"error":"no name given"})"},
        {"GET", "/version", "Version", "", 200, "1.2.3"},
        {"GET", "/api/appversion", "AppVersion", "", 200, "APP ERROR"},
        {"GET", "/api/fonts", "Fonts", "", 200, R"(["Arial","Zapf"])"},
    };
    api.wsVersion = "1.2.3";
    api.workDir = dir.Path().string();
    for (const auto& c : cases) {
        const Answer a = call(c.method, c.target, api.RequestHandler(c.handler), c.body, {}, c.peer);
        EXPECT_EQ(a.status, c.status) << c.target << " " << a.body;
        if (!c.answer.empty() || c.status == 200) {
            EXPECT_EQ(a.body, c.answer) << c.target;
        }
    }
    EXPECT_EQ(call("GET", "/api/fonts", api.RequestHandler("Fonts")).headers.Get("Cache-Control"),
              "max-age=86400, must-revalidate");
    std::filesystem::create_directories(dir.Path() / "www/graphics");
    ASSERT_TRUE(dir.Write("www/graphics/zelvar14.svg", "<svg/>"));
    EXPECT_EQ(call("GET", "/api/appversion", api.RequestHandler("AppVersion")).body, "1.2.3");

    // Fonts by path parameter, decoded once more; the download names the file alone.
    auto fontCall = [&](std::string name) {
        httpserver::TestRequest r("GET", "/api/fonts/x");
        httpserver::Recorder w;
        auto req = request::NewRequest(w, r.Get(), {.pairs = {{"name", std::move(name)}}});
        if (Error err = font(req)) (void)req.ReturnErr(err);
        return Answer{w.Status(), w.SentHeaders(), w.Body()};
    };
    Answer a = fontCall("Open+Sans");
    EXPECT_EQ(a.body, "TTF");
    EXPECT_EQ(a.headers.Get("Content-Disposition"), "download;filename=\"OpenSans.ttf\"");
    EXPECT_EQ(fontCall("Nope").status, 404);
    EXPECT_EQ(fontCall("%zz").body, R"({"error":"invalid name"})");
    EXPECT_EQ(fontCall("").body, R"({"error":"no name given"})");
    const auto add = [&](request::Request& req) { return api.FontsAddFile(req, {}); };
    EXPECT_EQ(call("POST", "/api/fonts/addfile?filename=x.ttf", add, "FONT").status, 200);
    EXPECT_EQ(added, "x.ttf:FONT");
    EXPECT_EQ(call("POST", "/api/fonts/addfile?filename=x.txt", add, "FONT").status, 400);
    EXPECT_EQ(call("POST", "/api/fonts/addfile", add, "FONT").body, R"({"error":"no filename given"})");

    // Translation lines added by a session's user; keys that would break the line format are refused.
    auto s = userSession();
    const auto addTr = withSession(api.SessionHandlerOf("AddTranslation"));
    const std::vector<std::pair<std::string, std::string>> auth = {{"Authorization", "Bearer " + s->ID()}};
    EXPECT_EQ(call("POST", "/api/addtranslation?language=fr&key=hello", addTr, "Bonjour", auth).body, "OK");
    EXPECT_EQ(call("POST", "/api/addtranslation?language=fr&key=a%09b", addTr, "x", auth).status, 400);
    EXPECT_EQ(call("POST", "/api/addtranslation?language=fr&key=a%0d%0ab", addTr, "x", auth).status, 400);
    EXPECT_EQ(call("POST", "/api/addtranslation?key=a", addTr, "x", auth).body, R"({"error":"no language given"})");
    a = call("GET", "/api/gettranslations?language=fr", api.RequestHandler("GetTranslations"));
    EXPECT_NE(a.body.find(R"("Key":"HELLO","Value":"Bonjour")"), std::string::npos) << a.body;
    EXPECT_EQ(std::count(a.body.begin(), a.body.end(), '{'), 1);
}

TEST_F(GenAPI, OpenRoutesCapBodiesAlsoAsTheyInflate) {
    // The refusal log's limiter outlives a run: a repeated run comes from a client it has not seen.
    static int run = 0;
    const std::string client = "198.51.100." + std::to_string(7 + run++);
    lib::testsupport::CapturedLog log;
    // 64 MiB of zeros pack into about 64 KiB: far below the cap as sent, far above it inflated.
    std::string bomb;
    ASSERT_TRUE(lib::zvweb::request::internal::Compress(std::string(std::size_t(64) << 20, '\0'), bomb));
    ASSERT_LT(bomb.size(), std::size_t(1) << 20);
    const std::vector<std::pair<std::string, std::string>> gzip = {{"Content-Encoding", "gzip"}};
    const struct {
        std::string target, handler, body;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
    } cases[] = {
        {"/api/encrypt?type=pay", "Encrypt", bomb, gzip, 413},
        {"/api/translate?lang=de", "Translate", bomb, gzip, 413},
        {"/api/translate2?lang=de", "Translate2", bomb, gzip, 413},
        {"/api/encrypt?type=pay", "Encrypt", std::string((std::size_t(1) << 20) + 1, 'a'), {}, 413},
        {"/api/translate?lang=de", "Translate", std::string(1000, 'a'), {}, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.handler + " " + std::to_string(c.body.size()));
        const Answer a = call("POST", c.target, api.RequestHandler(c.handler), c.body, c.headers, client + ":5000");
        EXPECT_EQ(a.status, c.status) << a.body.substr(0, 100);
    }
    // Refused four times, logged once for the client in the minute.
    EXPECT_EQ(log.sink->Count("refused " + client), 1u) << log.sink->Text();
}

TEST_F(GenAPI, ResultsReportingRelay) {
    const auto key = api.RequestHandler("TFRRSGetClientKey");
    Answer a = call("GET", "/api/exports/tfrrs/get_client_key", key);
    EXPECT_EQ(a.body, R"({"client_key":"CK","expires":"2027-01-01"})");
    auto sent = tfrrsStub.Requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(json::parse(sent[0].body), json::parse(R"({"Credentials":{"vendor":"zelvar","version":"11"}})"));
    EXPECT_EQ(sent[0].Header("Content-Type"), "application/json");
    const json validate = json::parse(sent[1].body);
    EXPECT_EQ(validate["Credentials"], json::parse(R"({"vendor":"zelvar","version":"11"})"));
    EXPECT_EQ(validate["client_key"], "CK");
    EXPECT_EQ(validate["validation"], lib::helpers::GetMD5Hash("S3cretS3cretS3cretS3cretS3cretS3cretS3cret1chal"));

    const auto login = api.RequestHandler("TFRRSLogin");
    EXPECT_EQ(call("GET", "/api/exports/tfrrs/login?password=p&clientKey=CK", login).body,
              R"({"error":"no username given"})");
    EXPECT_EQ(call("GET", "/api/exports/tfrrs/login?username=u&clientKey=CK", login).body,
              R"({"error":"no password given"})");
    EXPECT_EQ(call("GET", "/api/exports/tfrrs/login?username=u&password=p", login).body,
              R"({"error":"no clientKey given"})");
    tfrrsStub.Clear();
    a = call("GET", "/api/exports/tfrrs/login?username=u&password=p&clientKey=CK", login);
    EXPECT_EQ(a.body, R"({"session_id":"sess-1","extra":[1,2]})");
    EXPECT_EQ(
        json::parse(tfrrsStub.Requests().at(0).body),
        json::parse(
            R"({"Credentials":{"vendor":"zelvar","version":"11","client_key":"CK"},"username":"u","password":"p"})"));
    {
        lib::testsupport::CapturedLog log;
        tfrrsLogin = {401, R"({"error":"bad login"})"};
        a = call("GET", "/api/exports/tfrrs/login?username=u&password=hunter2&clientKey=CK", login);
        EXPECT_EQ(a.status, 401);
        EXPECT_EQ(a.body, R"({"error":"bad login"})");
        EXPECT_FALSE(log.sink->Has("hunter2")) << log.sink->Text();
    }
    const auto submit = api.RequestHandler("TFRRSSubmitXCResults");
    tfrrsStub.Clear();
    EXPECT_EQ(call("POST", "/api/exports/tfrrs/submit_xc_results?clientKey=CK", submit, "{}").body,
              R"({"error":"no sessionID given"})");
    EXPECT_TRUE(tfrrsStub.Requests().empty());
    for (const std::string meet : {R"({"teams":[{"n":"A","s":[1,2.5,null]}]})", R"([1,"x"])", R"("just text")"}) {
        tfrrsStub.Clear();
        a = call("POST", "/api/exports/tfrrs/submit_xc_results?clientKey=CK&sessionID=S1", submit, meet);
        EXPECT_EQ(a.body, R"({"ok":true})");
        const json body = json::parse(tfrrsStub.Requests().at(0).body);
        EXPECT_EQ(body["meet"], json::parse(meet));
        EXPECT_EQ(body["Credentials"]["session_id"], "S1");
    }
    EXPECT_EQ(call("POST", "/api/exports/tfrrs/submit_xc_results?clientKey=CK&sessionID=S1", submit, "{").status, 400);
    // Copied into the answer and written out again, both by recursion: a meet nested too deep is refused.
    tfrrsStub.Clear();
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    EXPECT_EQ(call("POST", "/api/exports/tfrrs/submit_xc_results?clientKey=CK&sessionID=S1", submit, deep).status, 400);
    EXPECT_TRUE(tfrrsStub.Requests().empty());
    // Another computer needs a user session for the relay.
    EXPECT_EQ(call("GET", "/api/exports/tfrrs/get_client_key", key, {}, {}, "192.0.2.7:5000").status, 401);
    auto s = userSession();
    EXPECT_EQ(call("GET", "/api/exports/tfrrs/get_client_key", key, {}, {{"Authorization", "Bearer " + s->ID()}},
                   "192.0.2.7:5000")
                  .status,
              200);
}

TEST(HandleWithSession, LocalSessionWithoutCredentialsRefusalsRunNothing) {
    auto sessions = sessions::NewSessions(
        "", 0, "", nullptr, false, [](const std::string&, bool) -> lib::log::errors::Result<sessions::OpenedFile> {
            return std::unexpected(errors::New("no event server"));
        });
    API api{.sessions = sessions.get()};
    std::vector<std::string> seen;
    auto handle = api.HandleWithSession([&](request::Request& req, sessions::Session& s) -> Error {
        seen.push_back(s.ID());
        if (req.QryBool("fail")) return errors::New("nope", errors::ErrNo{422});
        return errors::ErrorOf(req.WriteString(s.ID()));
    });
    struct Case {
        std::string target, auth;
        int status;
        std::string body;
        bool runs;
        std::string peer = "127.0.0.1:40000";
    };
    const Case cases[] = {
        {"/api/public/userid", "", 200, "0", true},
        {"/api/public/userid?sessid=0", "", 200, "0", true},
        {"/api/public/userid?fail=1", "", 422, R"({"error":"nope"})", true},
        {"/api/public/userid", "", 401, R"({"error":"unauthorized"})", false, "192.0.2.1:51234"},
        {"/api/public/userid", "Bearer nosuchsession", 401, R"({"error":"server does not support logins"})", false},
        {"/api/public/userid?pw=guess", "", 401, R"({"error":"server does not support logins"})", false},
    };
    for (const auto& c : cases) {
        seen.clear();
        httpserver::TestRequest r("GET", c.target);
        r->remoteAddr = c.peer;
        r->header.Set("Host", "127.0.0.1:4880");
        if (!c.auth.empty()) r->header.Set("Authorization", c.auth);
        httpserver::Recorder w;
        handle(w, r.Get(), {});
        EXPECT_EQ(w.Status(), c.status) << c.target;
        EXPECT_EQ(w.Body(), c.body) << c.target;
        EXPECT_EQ(seen.size(), c.runs ? 1u : 0u) << c.target;
    }
}

TEST(WriteQELResponse, ByResultCode) {
    struct Case {
        std::int64_t code;
        std::string body;
        int status;
        std::string type, answer, nosniff = "";
    };
    const std::vector<Case> cases = {
        {-404, "{\"error\":\"command unknown\"}", 404, "application/json", "{\"error\":\"command unknown\"}"},
        {-1000, "{\"error\":\"odd\"}", 500, "application/json", "{\"error\":\"odd\"}"},
        {-32, "secret detail", 500, "", ""},
        {1, "[1]", 200, "application/json", "[1]"},
        {2, "<script>raw", 200, "", "<script>raw", "nosniff"},
        {3, "<a/>", 200, "text/xml; charset=utf-8", "<?xml version=\"1.0\" encoding=\"utf-8\"?><xml><a/></xml>"},
        {3, "<record>1</record>", 200, "text/xml; charset=utf-8",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?><record>1</record>"},
        {3, "<?xml x?><a/>", 200, "text/xml; charset=utf-8", "<?xml x?><a/>"},
        {0, "ignored", 200, "", "0"},
        {42, "", 200, "", "42"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        httpserver::TestRequest tr;
        httpserver::Recorder w;
        auto req = request::NewRequest(w, tr.Get());
        lib::qelbase::job::JobResultReader res{.Result = c.code,
                                               .Data = std::make_shared<lib::qelbase::job::StringSource>(c.body),
                                               .ContentLength = c.body.size()};
        EXPECT_FALSE(WriteQELResponse(req, res));
        EXPECT_EQ(w.Status(), c.status);
        EXPECT_EQ(w.Body(), c.answer);
        EXPECT_EQ(w.SentHeaders().Get("Content-Type"), c.type);
        EXPECT_EQ(w.SentHeaders().Get("X-Content-Type-Options"), c.nosniff);
    }
}

// The general API over the event server built in: the login connection reaches a stand-in of the
// online server, which makes each new event as a file of the event server; the event connections
// reach the event server itself.
class CreateEventEndToEnd : public GenAPI {
protected:
    CreateEventEndToEnd() {
        if (auto started = srv->Start(); !started) ADD_FAILURE() << started.error().Text();
        port = srv->Connections().Port();
        if (auto err = owner->Connect("127.0.0.1", port, 0)) ADD_FAILURE() << err.Text();
        front.AnswerJob(1, 14, {.Code = 0, .Body = ""});
        front.Respond([this](const lib::qelbase::qelclient::clienttest::Recorded& r)
                          -> std::optional<lib::qelbase::qelclient::clienttest::Reply> {
            if (r.Category != 1 || r.SubCategory != 8) return std::nullopt;
            auto id = owner->FileNew((events.Path() / ("event" + std::to_string(++made) + ".ses")).string(), false);
            if (!id) return lib::qelbase::qelclient::clienttest::Reply{.Code = -500, .Body = R"({"error":"no file"})"};
            return lib::qelbase::qelclient::clienttest::Reply{.Code = 0, .Body = *id};
        });
        sessions = sessions::NewSessions(
            "127.0.0.1", front.Port(), "", rows, false,
            sessions::Options{.opener = {},
                              // Only the login connection is dialled with a language.
                              .dialer =
                                  [this](const std::string&, int, const std::string& authorization,
                                         const std::string& lang, std::function<void()> gone) {
                                      return event::NewQELClientWithLogin("127.0.0.1",
                                                                          lang.empty() ? port : front.Port(),
                                                                          authorization, lang, std::move(gone));
                                  },
                              .clock = {},
                              .sweepEvery = std::chrono::milliseconds(0)});
        api.sessions = sessions.get();
        api.features = Features{};
        const auto file = [](std::string_view without) {
            std::string lines;
            for (const auto keys :
                 {event::newfile::TimingTranslationKeys(), event::newfile::CertificateTranslationKeys(),
                  event::newfile::TranslationKeys(), event::newfile::AgeGroupTranslationKeys(),
                  event::newfile::SettingsTranslationKeys(), event::newfile::Command::WebsiteTranslationKeys()}) {
                for (const auto k : keys) {
                    lines += "2024-01-01T00:00:00Z\tadmin\t" + std::string(k) + "\t" +
                             (k == without ? "" : "~" + std::string(k)) + "\r\n";
                }
            }
            return lines;
        };
        EXPECT_TRUE(dir.Write("en.translation", file("")));
        // A language whose name of the first user-defined field is empty (a missing one reads as English).
        EXPECT_TRUE(dir.Write("de.translation", file("YVK_NEW_UFNAME")));
    }
    ~CreateEventEndToEnd() override {
        sessions.reset();
        (void)owner->Close();
        srv->ShutDown();
    }

    lib::testsupport::TempDir events{"genapi-events"};
    qelserver::events::Registry registry;
    std::unique_ptr<qelserver::server::Server> srv =
        qelserver::server::NewServer({.port = 0, .address = "127.0.0.1", .dataDir = events.Path().string()}, registry);
    int port = 0;
    std::shared_ptr<lib::qelbase::qelclient::QELClient> owner = lib::qelbase::qelclient::NewQELClient();
    FakeEventServer front;
    int made = 0;

    // A new event made through the route, its ID.
    std::string newEvent(const std::vector<std::pair<std::string, std::string>>& auth) {
        const Answer a =
            call("GET", "/api/public/createevent?name=City+Run&date=2026-05-01&country=840&templateid=7&lang=en",
                 withSession(api.SessionHandlerOf("CreateEvent")), {}, auth);
        EXPECT_EQ(a.status, 200) << a.body;
        return a.status == 200 ? a.body : std::string();
    }
};

TEST_F(CreateEventEndToEnd, NewEventWithItsDefaultsReadBack) {
    auto s = userSession();
    const auto create = withSession(api.SessionHandlerOf("CreateEvent"));
    const std::vector<std::pair<std::string, std::string>> auth = {{"Authorization", "Bearer " + s->ID()}};
    const Answer a =
        call("GET", "/api/public/createevent?name=City+Run&date=2026-05-01&country=840&templateid=7&lang=en", create,
             {}, auth);
    ASSERT_EQ(a.status, 200) << a.body;
    const std::string id = a.body;
    ASSERT_FALSE(id.empty());

    const auto lang = tr->GetOrLoadTranslation("en", true);
    ASSERT_FALSE(s->WithEventConn(id, "TAVRO", [&](event::EventConn& conn) -> Error {
        auto values = conn.Settings().Get(
            {"EventName", "EventDate", "EventTimeZone", "SpecialDateFormat", "EventType", "EventCurrency"});
        EXPECT_TRUE(values) << values.error().Text();
        if (!values) return {};
        EXPECT_EQ(values->at("EventName").toString(), "City Run");
        EXPECT_EQ(eventmodel::variant::ToDate(values->at("EventDate")).String(), "2026-05-01");
        EXPECT_EQ(values->at("EventTimeZone").toString(), "America/Chicago");
        EXPECT_EQ(values->at("SpecialDateFormat").toString(), "mm/dd/yyyy");
        EXPECT_EQ(eventmodel::variant::ToInt(values->at("EventType")), 0);

        auto fields = conn.UserDefinedFields().Get();
        EXPECT_TRUE(fields && fields->size() == 6u);
        auto contests = conn.Contests().Get(0);
        EXPECT_TRUE(contests);
        if (contests) {
            std::vector<std::string> names;
            for (const auto& c : **contests) names.push_back(c.Name);
            EXPECT_EQ(names, (std::vector<std::string>{"Marathon", "Half Marathon", "10K"}));
        }
        auto fees = conn.EntryFees().GetAll();
        EXPECT_TRUE(fees && (*fees)->size() == 3u);
        auto shirt = conn.CustomFields().GetByName("tshirt");
        EXPECT_TRUE(shirt && *shirt && (*shirt)->Config == ";S;M;L;XL");
        const auto timing = event::newfile::DefaultTiming(7, 840, 0, 0, *lang, 3);
        auto points = conn.TimingPoints().GetAll();
        EXPECT_TRUE(points && points->size() == timing.TimingPoints.size());
        auto lists = conn.Lists->Names();
        EXPECT_TRUE(lists && lists->size() == event::newfile::DefaultLists(7, 840, 0, 0, *lang).size());
        auto forms = conn.Registrations->Names(false);
        EXPECT_TRUE(forms && forms->size() == 2u);
        auto mails = conn.EmailTemplates->Names();
        EXPECT_TRUE(mails && mails->size() == 2u);
        auto site = conn.Websites->Get("default");
        EXPECT_TRUE(site && site->Tabs && site->Tabs->size() == 7u);
        return {};
    }));
}

TEST_F(CreateEventEndToEnd, ARefusedStepAnswersTheErrorWithTheEvent) {
    auto s = userSession();
    const auto create = withSession(api.SessionHandlerOf("CreateEvent"));
    const std::vector<std::pair<std::string, std::string>> auth = {{"Authorization", "Bearer " + s->ID()}};
    const Answer a =
        call("GET", "/api/public/createevent?name=Half&country=276&templateid=1&lang=de", create, {}, auth);
    EXPECT_EQ(a.status, 400) << a.body;
    const auto body = json::parse(a.body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << a.body;
    EXPECT_NE(body.value("error", "").find("no name given"), std::string::npos) << a.body;
    const std::string id = body.value("EventID", "");
    ASSERT_FALSE(id.empty()) << a.body;
    // The event keeps its settings and nothing after the refused fields.
    ASSERT_FALSE(s->WithEventConn(id, "TAVRO", [&](event::EventConn& conn) -> Error {
        auto name = conn.Settings().GetValue("EventName");
        EXPECT_TRUE(name && name->toString() == "Half");
        auto contests = conn.Contests().Get(0);
        EXPECT_TRUE(contests && (*contests)->empty());
        return {};
    }));
}

TEST_F(CreateEventEndToEnd, ThumbnailOfAStoredPictureMadeOnceThenCached) {
    auto s = userSession();
    const std::vector<std::pair<std::string, std::string>> auth = {{"Authorization", "Bearer " + s->ID()}};
    const std::string id = newEvent(auth);
    ASSERT_FALSE(id.empty());
    ASSERT_FALSE(s->WithEventConn(id, "TAVRO", [&](event::EventConn& conn) -> Error {
        EXPECT_FALSE(conn.Pictures->AddPicture("logo.jpg", "", lib::helpers::imagetest::MakeJpeg(400, 100)));
        return {};
    }));
    auto cache = std::make_shared<MemoryCache>();
    api.db = cache;
    const auto thumb = withSession(api.SessionHandlerOf("CachedPictureThumbnail"));
    const std::string target =
        "/api/cached/pictures/thumbnail?eventid=" + id + "&name=logo.jpg&mid=1&maxwidth=40&maxheight=40";
    Answer a = call("GET", target, thumb, {}, auth);
    ASSERT_EQ(a.status, 200) << a.body;
    auto probe = lib::helpers::ProbePicture(a.body);
    ASSERT_TRUE(probe) << probe.error().Text();
    EXPECT_EQ(probe->format, lib::helpers::PictureFormat::kPng);
    EXPECT_EQ(probe->width, 40);
    EXPECT_EQ(probe->height, 10);
    ASSERT_EQ(cache->items.count(id + "|logo.jpg_40x40"), 1u);
    // The cached answer is what goes out while the event is unchanged.
    cache->items[id + "|logo.jpg_40x40"].Data = "FROM-CACHE";
    EXPECT_EQ(call("GET", target, thumb, {}, auth).body, "FROM-CACHE");

    a = call("GET", "/api/cached/pictures/thumbnail?eventid=" + id + "&name=missing.png&mid=1", thumb, {}, auth);
    EXPECT_EQ(a.status, 404) << a.body;
}

}  // namespace
}  // namespace tavro::webserver::genapi
