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
    };
    const Case cases[] = {
        {"/api/public/userid", "", 200, "0", true},
        {"/api/public/userid?sessid=0", "", 200, "0", true},
        {"/api/public/userid?fail=1", "", 422, R"({"error":"nope"})", true},
        {"/api/public/userid", "Bearer nosuchsession", 440, R"({"error":"session not found"})", false},
        {"/api/public/userid?pw=guess", "", 440, R"({"error":"session not found"})", false},
    };
    for (const auto& c : cases) {
        seen.clear();
        httpserver::TestRequest r("GET", c.target);
        if (!c.auth.empty()) r->header.Set("Authorization", c.auth);
        httpserver::Recorder w;
        handle(w, r.Get(), {});
        EXPECT_EQ(w.Status(), c.status) << c.target;
        EXPECT_EQ(w.Body(), c.body) << c.target;
        EXPECT_EQ(seen.size(), c.runs ? 1u : 0u) << c.target;
    }
}

}  // namespace
}  // namespace tavro::webserver::genapi
