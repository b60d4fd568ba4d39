#include "tavro/pkg/webserver/registration/registration.h"

#include <gtest/gtest.h>

#include "lib/zvweb/tokens/tokentest.h"
#include "tavro/pkg/webserver/event/eventtest.h"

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
    RegConn() { ev.registrations->forms["open"] = {.Name = "open", .Key = "K3y"}; }
    eventtest::Events ev;
    API api{.sessions = ev.sessions.get(), .crmSystemAPIKey = "crm-key"};
    std::vector<std::string> ran;
    request::Handle handle = api.HandleWithRegConn([this](request::Request& req, tavro::event::EventConn& conn,
                                                          reghandler::Handler& engine) -> Error {
        ran.push_back(engine.form->Name + " " + engine.eventID + " " + engine.crmSystemAPIKey + " " + engine.session->ID());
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
    auto good = lib::zvbase::genapi::NewAPI({lib::zvbase::genapi::WithToken(
        "Bearer " + lib::zvweb::tokentest::Sign(key, R"({"sub":"4","aud":"zv12"})"))});
    auto forged = lib::zvbase::genapi::NewAPI({lib::zvbase::genapi::WithToken(
        "Bearer " + lib::zvweb::tokentest::Sign(lib::zvweb::tokentest::NewKey(), R"({"sub":"4","aud":"zv12"})"))});
    // Without the web server's database a user's session has no token for the online event server.
    for (auto* admin : {good.get(), forged.get()}) {
        API withAdmin = api;
        withAdmin.adminUserToken = admin;
        auto h = withAdmin.HandleWithRegConn([](request::Request&, tavro::event::EventConn&, reghandler::Handler&) -> Error {
            return errors::New("ran");
        });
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

}  // namespace
}  // namespace tavro::webserver::registration
