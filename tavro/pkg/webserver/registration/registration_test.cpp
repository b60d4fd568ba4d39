#include "tavro/pkg/webserver/registration/registration.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/zvbase/servicestub/servicestub.h"
#include "lib/zvweb/tokens/tokentest.h"
#include "tavro/pkg/event/pictures/pictures.h"
#include "tavro/pkg/webserver/event/eventtest.h"
#include "tavro/pkg/webserver/event/publictest.h"

namespace tavro::webserver::registration {
namespace {

namespace errors = lib::log::errors;
using lib::qelbase::qelclient::clienttest::Reply;

struct Answer {
    long status;
    std::string body;
};

Answer call(const request::Handle& handle, const std::string& target) {
    eventtest::Served s(handle);
    auto r = s.Get(target);
    return {r.status, r.body};
}

int checkedOutAsked(eventtest::Events& ev) {
    int n = 0;
    for (const auto& p : ev.server.Paths()) n += p.starts_with("synchronization/ischeckedout") ? 1 : 0;
    return n;
}

class RegConn : public testing::Test {
protected:
    RegConn() {
        ev.registrations->forms["open"] = {.Name = "open", .Key = "K3y"};
        ev.registrations->forms["broken"] = {.Name = "broken", .Key = "K3y"};
        ev.registrations->brokenForms.insert("broken");
    }
    eventtest::Events ev;
    API api{.sessions = ev.sessions.get(), .crmSystemAPIKey = "crm-key"};
    std::vector<std::string> ran;
    request::Handle handle = api.HandleWithRegConn(
        [this](request::Request& req, tavro::event::EventConn& conn, reghandler::Handler& engine) -> Error {
            ran.push_back(engine.form->Name + " " + engine.eventID + " " + engine.crmSystemAPIKey + " " +
                          engine.session->ID());
            EXPECT_EQ(engine.client, conn.QELClient());
            return errors::ErrorOf(req.WriteString("form"));
        });
};

TEST_F(RegConn, ChecksInOrderTheFirstFailingAnswers) {
    struct Case {
        std::string query;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"", 400, R"({"error":"no valid eventid given"})"},
        {"?eventid=ev-1&rname=open&key=K3y", 400, R"({"error":"no valid eventid given"})"},
        {"?eventid=ev%201&rname=open&key=K3y", 400, R"({"error":"no valid eventid given"})"},
        {"?eventid=%C3%A9v1&rname=open&key=K3y", 400, R"({"error":"no valid eventid given"})"},
        {"?eventid=ev1&key=K3y", 400, R"({"error":"no rname given"})"},
        {"?eventid=ev1&rname=open", 400, R"({"error":"no key given"})"},
        {"?eventid=ev9&rname=open&key=K3y", 400, R"({"error":"file not open"})"},
        {"?eventid=ev1&rname=shut&key=K3y", 500, R"({"error":"registration shut not found"})"},
        // The key before the form's inside: a missing component shows only to the key's holder.
        {"?eventid=ev1&rname=broken&key=wrong", 403, R"({"error":"key invalid"})"},
        {"?eventid=ev1&rname=broken&key=K3y", 404, R"({"error":"component broken not found"})"},
        {"?eventid=ev1&rname=open&key=k3y", 403, R"({"error":"key invalid"})"},
        {"?eventid=ev1&rname=open&key=K3", 403, R"({"error":"key invalid"})"},
        {"?eventid=ev1&rname=open&key=K3y", 200, "form"},
    };
    for (const auto& c : cases) {
        ran.clear();
        const auto a = call(handle, "/api/registrations/request" + c.query);
        EXPECT_EQ(a.status, c.status) << c.query;
        EXPECT_EQ(a.body, c.body) << c.query;
        EXPECT_EQ(ran.size(), c.status == 200 ? 1u : 0u) << c.query;
    }
    EXPECT_EQ(ran, std::vector<std::string>{"open ev1 crm-key 0"});
    EXPECT_EQ(checkedOutAsked(ev), 0) << "a local event server is not asked whether the event is checked out";
}

TEST_F(RegConn, CheckedOutEventOfAPublicServerRefused) {
    ev.server.AnswerJob(1, 15, Reply{.Code = 1, .Body = ""});
    ev.server.Answer("synchronization/ischeckedout", Reply{.Code = 1, .Body = "true"});
    const auto out = call(handle, "/api/registrations/request?eventid=ev1&rname=shut&key=x");
    EXPECT_EQ(out.status, 404);
    EXPECT_EQ(out.body, R"({"error":"event is checked out, registration not available"})") << "before the form lookup";
    EXPECT_TRUE(ev.calls->list.empty());
    EXPECT_TRUE(ran.empty());
}

TEST_F(RegConn, EventCheckedInOnAPublicServerRuns) {
    ev.server.AnswerJob(1, 15, Reply{.Code = 1, .Body = ""});
    ev.server.Answer("synchronization/ischeckedout", Reply{.Code = 1, .Body = "false"});
    EXPECT_EQ(call(handle, "/api/registrations/request?eventid=ev1&rname=open&key=K3y").body, "form");
    EXPECT_EQ(checkedOutAsked(ev), 1);
}

TEST_F(RegConn, WithoutLocalConnectionTheAdminUserIsAsked) {
    const auto key = lib::zvweb::tokentest::NewKey();
    lib::zvweb::request::InitPublicKey(key.line);
    auto good = lib::zvbase::genapi::NewAPI(
        {lib::zvbase::genapi::WithToken("Bearer " + lib::zvweb::tokentest::Sign(key, R"({"sub":"4","aud":"zv12"})"))});
    auto forged = lib::zvbase::genapi::NewAPI({lib::zvbase::genapi::WithToken(
        "Bearer " + lib::zvweb::tokentest::Sign(lib::zvweb::tokentest::NewKey(), R"({"sub":"4","aud":"zv12"})"))});
    // Without the web server's database a user's session has no token for the online event server.
    for (auto* admin : {good.get(), forged.get()}) {
        API withAdmin = api;
        withAdmin.adminUserToken = admin;
        auto h = withAdmin.HandleWithRegConn([](request::Request&, tavro::event::EventConn&,
                                                reghandler::Handler&) -> Error { return errors::New("ran"); });
        const auto a = call(h, "/api/registrations/request?eventid=ev9&rname=open&key=K3y");
        if (admin == good.get()) {
            EXPECT_EQ(a.status, 500);
            EXPECT_EQ(a.body, R"({"error":"this server cannot create tokens"})");
        } else {
            EXPECT_EQ(a.status, 401);
            EXPECT_EQ(a.body, R"({"error":"error validating auth token: ed25519: verification error"})");
        }
        EXPECT_EQ(call(h, "/api/registrations/request?eventid=ev1&rname=open&key=K3y").body, R"({"error":"ran"})")
            << "an event open locally goes through the local session";
    }
}

// ---- the handlers ----

namespace reg = eventmodel::registration;

reg::Element textField(std::int64_t id, std::string name) {
    reg::Element e{.Type = "Field", .Label = name, .Enabled = true};
    e.Field = reg::Field{.Name = std::move(name), .ControlType = "textfield", .Mandatory = 1};
    e.ID = id;
    return e;
}

// A form of two pages, the first showing the picture "logo.png".
tavro::event::registrations::Registration mainForm() {
    tavro::event::registrations::Registration f;
    f.Name = "Main";
    f.Key = "K3yK3yK3yK3y";
    f.Enabled = true;
    f.Type = "single";
    reg::Element pic{.Type = "Picture", .Label = "logo.png", .Enabled = true};
    f.Steps =
        std::vector<reg::Step>{{.ID = 1, .Title = "One", .Enabled = true}, {.ID = 2, .Title = "Two", .Enabled = true}};
    (*f.Steps)[0].Elements = std::vector<reg::Element>{textField(1, "Lastname"), pic};
    (*f.Steps)[1].Elements = std::vector<reg::Element>{textField(2, "Firstname")};
    return f;
}

// Pictures of the event from memory; uploads go to the real store of the data folder.
class Pictures final : public tavro::event::pictures::Command {
public:
    Pictures(std::shared_ptr<lib::qelbase::qelclient::QELClient> c, std::string dataPath)
        : Command(std::move(c), {.dataPath = std::move(dataPath), .eventID = "ev1"}) {}
    lib::log::errors::Result<tavro::event::pictures::Picture> OpenPicture(std::string_view name) override {
        ++loads;
        if (name != "logo.png") return std::unexpected(errors::New("picture not found", errors::ErrNo{404}));
        return tavro::event::pictures::Picture{.bytes = std::make_shared<const std::string>("PNGBYTES"), .size = 8};
    }
    lib::log::errors::Result<std::string> GetPictureEtag(std::string_view) override { return std::string("20260101"); }
    int loads = 0;
};

class Handlers : public testing::Test {
protected:
    Handlers() {
        forms->forms["Main"] = mainForm();
        pub.ev.AnswerData("registration/request2", "",
                          {.Code = 1, .Body = R"({"Records":[{"Expressions":{"ID":1}}]})"});
        pub.conn->Registrations = forms;
        pub.conn->Pictures = pictures;
    }
    std::string q(std::string_view route, std::string_view more = "") {
        return "/api/registrations/" + std::string(route) + "?eventid=ev1&rname=Main&key=K3yK3yK3yK3y" +
               std::string(more);
    }
    publictest::Event pub;
    std::shared_ptr<eventtest::Calls> calls = std::make_shared<eventtest::Calls>();
    std::shared_ptr<eventtest::Registrations> forms = std::make_shared<eventtest::Registrations>(calls);
    std::shared_ptr<Pictures> pictures = std::make_shared<Pictures>(pub.ev.Client(), pub.dataPath.string());
    API api{.sessions = pub.sessions.get()};
    eventtest::Served request{api.HandleWithRegConn(api.HandlerOf("Request"))};
};

TEST_F(Handlers, RequestRunsTheEngine) {
    const auto first = request.Get(q("request"));
    ASSERT_EQ(first.status, 200) << first.body;
    const auto json = nlohmann::json::parse(first.body);
    EXPECT_EQ(json["Name"], "Main");
    EXPECT_EQ(json["Steps"].size(), 2u);
    EXPECT_EQ(json["RegID"].get<std::string>().size(), reghandler::kRegIDLength);

    const auto bad = request.Post(q("request"), "{", {"Content-Type: application/json"});
    EXPECT_EQ(bad.status, 400);
    EXPECT_TRUE(bad.body.starts_with(R"({"error":"error parsing request: )")) << bad.body;

    const auto closed = request.Post(q("request"), R"({"TestKey":"wrong"})");
    EXPECT_EQ(closed.status, 404) << "the engine's own answer: " << closed.body;
}

TEST_F(Handlers, PictureOnlyOfTheFormAndCachedByItsTag) {
    eventtest::Served s(api.HandleWithRegConn(api.HandlerOf("Picture")));
    struct Case {
        std::string more;
        std::vector<std::string> headers;
        long status;
        std::string body;
        int loads;
    };
    const Case cases[] = {
        {"", {}, 400, R"({"error":"no name given"})", 0},
        {"&name=other.png", {}, 404, R"({"error":"not found"})", 0},
        {"&name=logo.png", {}, 200, "PNGBYTES", 1},
        {"&name=logo.png", {"If-None-Match: 20260101"}, 304, "", 0},
        {"&name=logo.png", {"If-None-Match: \"20260101\""}, 200, "PNGBYTES", 1},
    };
    for (const auto& c : cases) {
        pictures->loads = 0;
        const auto r = s.Get(q("picture", c.more), c.headers);
        EXPECT_EQ(r.status, c.status) << c.more;
        EXPECT_EQ(r.body, c.body) << c.more;
        EXPECT_EQ(pictures->loads, c.loads) << c.more;
        if (c.status == 200 || c.status == 304) {
            EXPECT_EQ(r.Header("Etag"), "20260101");
            EXPECT_EQ(r.Header("Cache-Control"), "max-age=120, must-revalidate");
        }
        if (c.status == 200) {
            EXPECT_EQ(r.Header("Content-Type"), "Image");
        }
    }
}

TEST_F(Handlers, UploadAndItsName) {
    eventtest::Served up(api.HandleWithRegConn(api.HandlerOf("Upload")));
    eventtest::Served name(api.HandleWithRegConn(api.HandlerOf("UploadFilename")));
    EXPECT_EQ(up.Post(q("upload"), "x").body, R"({"error":"no filename given"})");
    EXPECT_EQ(up.Post(q("upload", "&filename=a.txt"), "").body, R"({"error":"body empty"})");
    const auto big = up.Post(q("upload", "&filename=big.pdf"), std::string(5u << 20, 'x'));
    EXPECT_EQ(big.status, 400);
    EXPECT_EQ(big.body, R"({"error":"max file size is 4MB"})");

    const auto ok = up.Post(q("upload", "&filename=note%20one.txt"), "hello");
    ASSERT_EQ(ok.status, 200) << ok.body;
    const std::string path = nlohmann::json::parse(ok.body).get<std::string>();
    ASSERT_TRUE(path.starts_with("/upload/ev1/")) << path;
    const std::string key = path.substr(path.rfind('/') + 1);
    for (const std::string& fkey : {path, key}) {
        const auto r = name.Get(q("uploadFileName", "&fkey=" + fkey));
        EXPECT_EQ(r.body, R"("note one.txt")") << fkey;
    }
    EXPECT_EQ(name.Get(q("uploadFileName")).status, 400) << "no fkey";
}

// The budget as the upload routes take it, scaled down: 3 files a form or kiosk, 8 an event, of which
// the forms together may use 5.
TEST(UploadBudget, CountsNamesAsTheLookupFindsThemAndKeepsPartOfTheEventForKiosks) {
    auto budget = std::make_shared<UploadBudget>(
        UploadBudgetOptions{.filesPerSource = 3, .filesPerEvent = 8, .formFilesPerEvent = 5});
    const request::Handle h = request::HandleAsRequest([&](request::Request& req) -> Error {
        const auto source = req.QryString("kind") == "kiosk" ? UploadSource::kKiosk : UploadSource::kForm;
        if (auto err = budget->Take(req, req.QryString("eventid"), source, req.QryString("name"), 10)) return err;
        return errors::ErrorOf(req.WriteString("stored"));
    });
    eventtest::Served s(h);
    struct Case {
        std::string query;
        long status;
    };
    const Case cases[] = {
        {"kind=form&eventid=ev1&name=Reg", 200},
        {"kind=form&eventid=ev1&name=REG", 200},
        {"kind=form&eventid=ev1&name=reg", 200},
        {"kind=form&eventid=ev1&name=rEg", 429},   // one form however it is typed
        {"kind=kiosk&eventid=ev1&name=Reg", 200},  // a kiosk of the same name is another source
        {"kind=form&eventid=ev1&name=Stra%C3%9Fe", 200},
        {"kind=form&eventid=ev1&name=STRASSE", 200},  // beyond A to Z names differ, as in the look-up
        {"kind=form&eventid=ev1&name=Other", 429},    // the forms' share of the event is used up
        {"kind=form&eventid=ev2&name=Other", 200},    // another event has its own
        {"kind=kiosk&eventid=ev1&name=Desk", 200},
        {"kind=kiosk&eventid=ev1&name=Desk", 200},
        {"kind=kiosk&eventid=ev1&name=Gate", 429},  // the event's whole budget: 5 forms + 3 kiosks
    };
    for (const auto& c : cases) {
        const auto r = s.Post("/upload?" + c.query, "x");
        EXPECT_EQ(r.status, c.status) << c.query << ": " << r.body;
        if (c.status == 429) {
            EXPECT_EQ(r.body, R"({"error":"too many uploads, try again later"})") << c.query;
            EXPECT_FALSE(r.Header("Retry-After").empty()) << c.query;
        }
    }
}

TEST(ReadExchange, BodyAddressAndCap) {
    const request::Handle h = request::HandleAsRequest([](request::Request& req) -> Error {
        auto in = ReadExchange(req, 64);
        if (!in) return in.error();
        return errors::ErrorOf(req.WriteString(in->IP + " " + in->RegID));
    });
    eventtest::Served s(h);
    struct Case {
        std::string name;
        std::vector<std::string> trusted;
        std::string body;
        std::vector<std::string> headers;
        long status;
        std::string answer;  // prefix
    };
    const std::string forwarded = "X-Forwarded-For: 203.0.113.7:5555, 10.0.0.1";
    const Case cases[] = {
        {"no body", {}, "", {}, 200, "127.0.0.1 "},
        {"the body's IP is replaced", {}, R"({"IP":"6.6.6.6","RegID":"abc"})", {}, 200, "127.0.0.1 abc"},
        {"forwarding header of an untrusted peer", {}, "", {forwarded, "X-Client-IP: 198.51.100.1"}, 200, "127.0.0.1 "},
        {"forwarding header of a trusted proxy", {"127.0.0.1"}, "", {forwarded}, 200, "203.0.113.7 "},
        {"client header of a trusted proxy", {"127.0.0.1"}, "", {"X-Client-IP: 198.51.100.1"}, 200, "198.51.100.1 "},
        {"not a request", {}, "{", {}, 400, R"({"error":"error parsing request: )"},
        {"beyond the cap", {}, std::string(65, ' '), {}, 413, R"({"error":"could not read body)"},
    };
    for (const auto& c : cases) {
        request::Configure({.trustedProxies = c.trusted});
        const auto r = s.Post("/x", c.body, c.headers);
        EXPECT_EQ(r.status, c.status) << c.name;
        if (c.status == 200) {
            EXPECT_EQ(r.body, c.answer) << c.name;
        } else {
            EXPECT_TRUE(r.body.starts_with(c.answer)) << c.name << ": " << r.body;
        }
    }
    request::Configure({});
}

TEST(ReportAfterSaveErrors, OnlyWithErrorsAndKeyAndNeverFails) {
    std::atomic<int> status = 200;
    lib::zvbase::servicestub::Stub stub([&](const lib::zvbase::servicestub::Recorded& r) {
        if (r.target == "/token/get") {
            return lib::zvbase::servicestub::Answer{200, R"({"access_token":"t-crm","token_type":"Bearer"})"};
        }
        return lib::zvbase::servicestub::Answer{status.load(), "{}"};
    });
    lib::zvbase::servicestub::SettingsScope scope([&](lib::zvbase::Settings& s) {
        s.Main = stub.AsService("main data service");
        s.DataAuth = stub.AsService("data authentication service");
    });

    reghandler::Response resp;
    ReportAfterSaveErrors(resp, "Main", "17", "crm-key");
    resp.Confirmation.Errors = {"mail failed", "print failed"};
    ReportAfterSaveErrors(resp, "Main", "17", "");
    EXPECT_TRUE(stub.Requests().empty()) << "no errors, or no key: no report";

    ReportAfterSaveErrors(resp, "Main", "17", "crm-key");
    resp.Confirmation.IDs = {41, 42};
    ReportAfterSaveErrors(resp, "Main", "ev1", "crm-key");
    status = 500;
    ReportAfterSaveErrors(resp, "Main", "17", "crm-key");  // only logged
    std::vector<lib::zvbase::servicestub::Recorded> got;
    for (auto& r : stub.Requests()) {
        if (r.target == "/token/get") {
            EXPECT_NE(r.body.find("apikey=crm-key"), std::string::npos);
        } else {
            got.push_back(std::move(r));
        }
    }
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].target, "/events/errorreport?eventID=17");
    EXPECT_EQ(got[1].target, "/events/errorreport?eventID=0") << "an event ID that is no number";
    const auto first = nlohmann::json::parse(got[0].body);
    const std::string text = first.dump();
    EXPECT_NE(text.find(R"(AfterSave actions of registration \"Main\", ID 0)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"(mail failed\nprint failed)"), std::string::npos) << text;
    EXPECT_NE(nlohmann::json::parse(got[1].body).dump().find("ID 41"), std::string::npos);
    EXPECT_EQ(got[0].Header("Authorization"), "Bearer t-crm");
}

}  // namespace
}  // namespace tavro::webserver::registration
