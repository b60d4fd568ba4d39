#include "tavro/pkg/webserver/presenter/presenter.h"

#include <gtest/gtest.h>

#include "tavro/pkg/webserver/event/eventtest.h"

namespace tavro::webserver::presenter {
namespace {

namespace errors = lib::log::errors;

TEST(HandleWithPresenterConn, ParametersThenThePresentersOwnChecks) {
    eventtest::Events ev;
    ev.presenters->keys["finish"] = "Pr3s";
    API api{.sessions = ev.sessions.get()};
    std::vector<std::string> ran;
    auto handle = api.HandleWithPresenterConn(
        [&](request::Request& req, tavro::event::EventConn& conn, presenters::Handler& live) -> Error {
            ran.push_back(conn.EventID() + " " + dynamic_cast<eventtest::Presenter&>(live).name);
            return errors::ErrorOf(req.WriteString("screen"));
        });
    struct Case {
        std::string query;
        long status;
        std::string body;
    };
    const Case cases[] = {
        {"", 400, R"({"error":"no valid eventid given"})"},
        {"?eventid=ev1&rname=finish&key=Pr3s", 400, R"({"error":"no name given"})"},
        {"?eventid=ev1&name=finish", 400, R"({"error":"no key given"})"},
        {"?eventid=ev9&name=finish&key=Pr3s", 400, R"({"error":"file not open"})"},
        {"?eventid=ev1&name=start&key=Pr3s", 500, R"({"error":"presenter start not found"})"},
        {"?eventid=ev1&name=finish&key=PR3S", 403, R"({"error":"key invalid"})"},
        {"?eventid=ev1&name=finish&key=Pr3s", 200, "screen"},
    };
    eventtest::Served s(handle);
    for (const auto& c : cases) {
        auto r = s.Get("/api/presenter/config" + c.query);
        EXPECT_EQ(r.status, c.status) << c.query;
        EXPECT_EQ(r.body, c.body) << c.query;
    }
    EXPECT_EQ(ran, std::vector<std::string>{"ev1 finish"});
    EXPECT_EQ(ev.calls->list,
              (std::vector<std::string>{"presenter start Pr3s", "presenter finish PR3S", "presenter finish Pr3s"}))
        << "name and key go to the feature as given";
}

}  // namespace
}  // namespace tavro::webserver::presenter
