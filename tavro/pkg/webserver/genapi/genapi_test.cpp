#include "tavro/pkg/webserver/genapi/genapi.h"

#include <gtest/gtest.h>

namespace tavro::webserver::genapi {
namespace {

namespace errors = lib::log::errors;
namespace httpserver = lib::zvweb::httpserver;

TEST(HandleWithSession, LocalSessionWithoutCredentialsRefusalsRunNothing) {
    auto sessions = sessions::NewSessions("", 0, "", nullptr, false,
                                          [](const std::string&, bool) -> lib::log::errors::Result<sessions::OpenedFile> {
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
        std::string type, answer;
    };
    const std::vector<Case> cases = {
        {-404, "{\"error\":\"command unknown\"}", 404, "application/json", "{\"error\":\"command unknown\"}"},
        {-7, "secret detail", 500, "", ""},
        {1, "[1]", 200, "application/json", "[1]"},
        {2, "raw", 200, "", "raw"},
        {3, "<a/>", 200, "text/xml; charset=utf-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><xml><a/></xml>"},
        {3, "<record>1</record>", 200, "text/xml; charset=utf-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><record>1</record>"},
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
    }
}

}  // namespace
}  // namespace tavro::webserver::genapi
