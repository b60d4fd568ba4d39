#include "tavro/pkg/webserver/event/event.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "lib/qelbase/qelconn/qelconn.h"
#include "lib/testsupport/logcapture.h"
#include "tavro/pkg/webserver/event/eventtest.h"

namespace tavro::webserver::event {
namespace {

namespace errors = lib::log::errors;
namespace httpserver = lib::zvweb::httpserver;
using lib::log::errors::Result;
using tavro::event::EventConn;

using eventtest::Events;

// What the handler of the test route does, by the query parameter "do".
Error answer(request::Request& req) {
    const std::string what = req.QryString("do");
    if (what == "bytes") return errors::ErrorOf(req.WriteString("abc"));
    if (what == "json") return errors::ErrorOf(req.WriteJSON(std::vector<int>{1, 2}));
    if (what == "stream") return errors::ErrorOf(req.WriteJSONStream(std::vector<int>{1, 2}));
    if (what == "reader") {
        std::istringstream in("raw");
        return errors::ErrorOf(req.WriteReader(in));
    }
    if (what == "error") return errors::New("no such list", errors::ErrNo{404});
    return {};
}

TEST(HandleWithEventConn, CountersOnEveryWrittenAnswerNoneOnErrors) {
    Events ev;
    API api{.sessions = ev.sessions.get()};
    std::atomic<int> runs{0};
    auto handle = api.HandleWithEventConn([&](request::Request& req, EventConn& conn, sessions::Session& s) -> Error {
        ++runs;
        EXPECT_EQ(conn.InUse(), 1) << "pinned while the handler runs";
        EXPECT_EQ(s.ID(), "0");
        return answer(req);
    });
    eventtest::Served srv(handle);
    struct Case {
        std::string path;
        long status;
        std::string body;
        bool counters;
    };
    const Case cases[] = {
        {"/_ev1/api/x?do=bytes", 200, "abc", true},
        {"/_ev1/api/x?do=json", 200, "[1,2]", true},
        {"/_ev1/api/x?do=stream", 200, "[1,2]\n", true},
        {"/_ev1/api/x?do=reader", 200, "raw", true},
        {"/_ev1/api/x", 200, "", true},
        {"/_ev1/api/x?do=error", 404, R"({"error":"no such list"})", false},
        // A local file whose event server went away: not reachable until it answers again.
        {"/_ev2/api/x?do=bytes", 503, R"({"error":"event server not reachable"})", false},
        {"/_ev3/api/x?do=bytes", 400, R"({"error":"file not open"})", false},
    };
    for (const auto& k : cases) {
        const int before = runs;
        auto r = srv.Get(k.path);
        EXPECT_EQ(r.code, CURLE_OK) << k.path;
        EXPECT_EQ(r.status, k.status) << k.path;
        EXPECT_EQ(r.body, k.body) << k.path;
        EXPECT_EQ(r.Header("ModJobID"), k.counters ? "41" : "") << k.path;
        EXPECT_EQ(r.Header("ModJobIDAllSettings"), k.counters ? "7" : "") << k.path;
        EXPECT_EQ(runs - before, k.status == 400 || k.status == 503 ? 0 : 1) << k.path;
    }
    ev.server.SetModJobIDs(42, 8);
    EXPECT_TRUE(lib::testsupport::WaitUntil([&] { return srv.Get("/_ev1/api/x").Header("ModJobID") == "42"; },
                                            "the pushed counter on the answer"));
    EXPECT_EQ(ev.Conn("ev1")->InUse(), 0);
}

// A registry whose token sessions are limited to one event.
class LimitedSessions final : public sessions::Sessions {
public:
    explicit LimitedSessions(sessions::Sessions& inner) : inner_(inner) {}
    std::shared_ptr<sessions::Session> GetLocalSession() const override { return inner_.GetLocalSession(); }
    Result<std::shared_ptr<sessions::Session>> GetSessionFromAuthString(std::string_view,
                                                                        const std::vector<std::string>&) override {
        return std::unexpected(errors::New("unauthorized", errors::ErrNo{401}));
    }
    Result<std::shared_ptr<sessions::Session>> GetSessionFromWR(request::Request& req,
                                                                const std::vector<std::string>& ids) override {
        seen = ids;
        if (req.QryString("as") == "stranger")
            return std::unexpected(errors::New("session expired", errors::ErrNo{440}));
        return std::make_shared<sessions::Session>(sessions::Row{.SessID = "t", .LimitedToEventIDs = {"ev1"}},
                                                   GetLocalSession()->Pool());
    }
    std::shared_ptr<sessions::ConnectionPool> GetLocalPool() const override { return inner_.GetLocalPool(); }
    Result<std::shared_ptr<sessions::Session>> GetSession(std::string_view id) override {
        return inner_.GetSession(id);
    }
    Result<std::shared_ptr<sessions::Session>> Login(const sessions::Token& t, std::string_view ip, bool st) override {
        return inner_.Login(t, ip, st);
    }
    Error Logout(std::string_view id) override { return inner_.Logout(id); }
    void SetCookies(request::Request& req, const sessions::Token* t) override { inner_.SetCookies(req, t); }

    int Count() const override { return 1; }
    int CountEventConns() const override { return 0; }
    Result<void> Close() override { return {}; }
    std::vector<std::string> seen;

private:
    sessions::Sessions& inner_;
};

struct Exchange {
    httpserver::Recorder w;
    httpserver::TestRequest r;
    explicit Exchange(std::string target) : r("GET", std::move(target)) {
        r->remoteAddr = "127.0.0.1:40000";
        r->header.Set("Host", "127.0.0.1:4880");
    }
};

TEST(HandleWithEventConn, SessionRefusalsRunNoHandler) {
    Events ev;
    LimitedSessions limited(*ev.sessions);
    API api{.sessions = &limited};
    int runs = 0;
    auto handle = api.HandleWithEventConn([&](request::Request&, EventConn&, sessions::Session&) -> Error {
        ++runs;
        return {};
    });
    Exchange other("/_ev2/api/x");
    handle(other.w, other.r.Get(), {});
    EXPECT_EQ(limited.seen, std::vector<std::string>{"ev2"}) << "the session is asked for the path's event";
    EXPECT_EQ(other.w.Status(), 403);
    EXPECT_EQ(other.w.Body(), R"({"error":"access denied: session is limited to event ev1"})");
    Exchange stranger("/_ev1/api/x?as=stranger");
    handle(stranger.w, stranger.r.Get(), {});
    EXPECT_EQ(stranger.w.Status(), 440);
    EXPECT_EQ(runs, 0);
    Exchange own("/_ev1/api/x");
    handle(own.w, own.r.Get(), {});
    EXPECT_EQ(own.w.Status(), 0) << "no error answer: the server sends the empty 200";
    EXPECT_EQ(runs, 1);
}

TEST(HandleWithEventConn, PinReleasedWhenTheHandlerThrows) {
    Events ev;
    API api{.sessions = ev.sessions.get()};
    auto handle = api.HandleWithEventConn([&](request::Request&, EventConn& conn, sessions::Session&) -> Error {
        EXPECT_EQ(conn.InUse(), 1);
        throw std::logic_error("handler broke");
    });
    Exchange x("/_ev1/api/x");
    EXPECT_THROW(handle(x.w, x.r.Get(), {}), std::logic_error);
    EXPECT_EQ(ev.Conn("ev1")->InUse(), 0);
}

TEST(HandleWithEventConn, SlowWarningPastThirtySecondsWithAddressRedacted) {
    lib::testsupport::CapturedLog log;
    Events ev;
    auto t = std::chrono::steady_clock::time_point();
    API api{.sessions = ev.sessions.get(), .now = [&] { return t; }};
    auto handle = api.HandleWithEventConn([&](request::Request& req, EventConn&, sessions::Session&) -> Error {
        t += std::chrono::milliseconds(req.QryInt("ms"));
        return req.QryBool("fail") ? errors::New("failed", errors::ErrNo{500}) : Error();
    });
    struct Case {
        std::string target;
        std::string warning;  // empty: none
    };
    const Case cases[] = {
        {"/_ev1/api/x?ms=30000", ""},
        {"/_ev1/api/x?ms=30001&key=k3y", "Suspiciously long job, took 30001ms: /_ev1/api/x?ms=30001&key=REDACTED"},
        {"/_ev1/api/trigger/ws?ms=90000", ""},
        {"/_ev1/api/trigger/ws", ""},  // ms missing: fast
        {"/_ev1/api/certificatesets/create?ms=90000", ""},
        {"/_ev1/api/x?ms=40000&fail=1", ""},
    };
    for (const auto& c : cases) {
        log.sink->Clear();
        Exchange x(c.target);
        handle(x.w, x.r.Get(), {});
        if (c.warning.empty()) {
            EXPECT_FALSE(log.sink->Has("Suspiciously")) << c.target << log.sink->Text();
        } else {
            EXPECT_TRUE(log.sink->Has(c.warning)) << log.sink->Text();
            EXPECT_TRUE(log.sink->Has(R"("eventID":"ev1")")) << log.sink->Text();
            EXPECT_FALSE(log.sink->Has("k3y"));
        }
    }
    // The trigger WebSocket without a query is not exempt.
    log.sink->Clear();
    t = {};
    auto slowWS = api.HandleWithEventConn([&](request::Request&, EventConn&, sessions::Session&) -> Error {
        t += std::chrono::seconds(31);
        return {};
    });
    Exchange ws("/_ev1/api/trigger/ws");
    slowWS(ws.w, ws.r.Get(), {});
    EXPECT_TRUE(log.sink->Has("took 31000ms: /_ev1/api/trigger/ws")) << log.sink->Text();
}

TEST(EventIDOfPath, SecondPieceDecodedWithoutItsUnderscore) {
    EXPECT_EQ(EventIDOfPath("/_ab12/api/lists/names"), "ab12");
    EXPECT_EQ(EventIDOfPath("/_a%62/api/x"), "ab");
    EXPECT_EQ(EventIDOfPath("/_x"), "x");
    EXPECT_EQ(EventIDOfPath("/"), "");
}

TEST(EventRequestTimeout, LiveSocketsHaveNoneImportsTheLongOneTheRestTheShortOne) {
    const EventLimits limits{.timeout = std::chrono::seconds(3), .longTimeout = std::chrono::seconds(60)};
    using Bound = std::optional<std::chrono::milliseconds>;
    const struct {
        const char* path;
        Bound want;
    } cases[] = {
        {"/_AB1/api/settings/getsettings", std::chrono::seconds(3)},
        {"/_AB1/api/part/import", std::chrono::seconds(60)},
        {"/_AB1/api/trigger/ws", std::nullopt},
        {"/api/kiosk/search", std::chrono::seconds(3)},
        {"/api/registrations/request", std::chrono::seconds(3)},
        {"/api/presenter/config", std::chrono::seconds(3)},
        {"/api/presenter/websocket", std::nullopt},
        // Only the presenter's own socket: an event route of that name has its deadline.
        {"/_AB1/api/presenter/websocket", std::chrono::seconds(3)},
    };
    for (const auto& c : cases) EXPECT_EQ(EventRequestTimeout(c.path, limits), c.want) << c.path;
    EXPECT_EQ(EventRequestTimeout("/api/kiosk/search", {.timeout = std::chrono::milliseconds(0)}), std::nullopt);
}

TEST(WithEventDeadline, RefusesPastTheSharedThreadsAndAnswersALateFailure504) {
    const EventLimits limits{.timeout = std::chrono::milliseconds(20), .handlerThreads = 8};
    std::atomic<std::size_t> running{MaxEventRequests(limits)};
    bool ran = false;
    Error err = WithEventDeadline(limits, running, std::chrono::milliseconds(20), [&] {
        ran = true;
        return Error{};
    });
    ASSERT_TRUE(err);
    EXPECT_EQ(errors::No(err), 503);
    EXPECT_FALSE(ran);
    EXPECT_EQ(running.load(), MaxEventRequests(limits));

    // Without a bound (a live socket) the request takes no share and is never refused.
    err = WithEventDeadline(limits, running, std::nullopt, [&] {
        ran = true;
        return Error{};
    });
    EXPECT_FALSE(err);
    EXPECT_TRUE(ran);

    running = 0;
    err = WithEventDeadline(limits, running, std::chrono::milliseconds(20), [&] {
        EXPECT_EQ(running.load(), 1u);
        const auto bound = lib::qelbase::qelconn::CallDeadline::Current();
        EXPECT_TRUE(bound);
        // The event server's silence: the request fails only once its deadline has passed.
        while (bound && std::chrono::steady_clock::now() < *bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return errors::New("connection lost");
    });
    ASSERT_TRUE(err);
    EXPECT_EQ(errors::No(err), 504);
    EXPECT_EQ(running.load(), 0u);
    EXPECT_FALSE(lib::qelbase::qelconn::CallDeadline::Current());
    // A failure in time keeps its own code.
    err = WithEventDeadline(limits, running, std::chrono::seconds(5),
                            [] { return errors::New("nope", errors::ErrNo{404}); });
    EXPECT_EQ(errors::No(err), 404);
}

}  // namespace
}  // namespace tavro::webserver::event
