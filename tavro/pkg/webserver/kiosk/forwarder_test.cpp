#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "lib/zvbase/servicestub/servicestub.h"
#include "tavro/pkg/webserver/event/event.h"
#include "tavro/pkg/webserver/event/eventtest.h"
#include "tavro/pkg/webserver/event/publictest.h"
#include "tavro/pkg/webserver/kiosk/kiosk.h"

namespace tavro::webserver::kiosk {
namespace {

namespace errors = lib::log::errors;
namespace stub = lib::zvbase::servicestub;
using eventmodel::variant::RInt;
using eventmodel::variant::RString;

// The online events service: answers by the online event ID of the request, as a test says.
struct Service {
    std::mutex mu;
    std::map<std::string, stub::Answer> byEvent;
    stub::Stub server{[this](const stub::Recorded& r) {
        std::lock_guard l(mu);
        for (const auto& [id, a] : byEvent) {
            if (r.target.find("eventid=" + id + "&") != std::string::npos) return a;
        }
        return stub::Answer{200, "{}"};
    }};
    void answer(const std::string& portalID, stub::Answer a) {
        std::lock_guard l(mu);
        byEvent[portalID] = std::move(a);
    }
    // The online event IDs of the requests so far, in order.
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        for (const auto& r : server.Requests()) {
            const auto at = r.target.find("eventid=") + 8;
            out.push_back(r.target.substr(at, r.target.find('&', at) - at));
        }
        return out;
    }
};

std::shared_ptr<const kioskhandler::Request> step(std::int64_t pid) {
    return std::make_shared<const kioskhandler::Request>(kioskhandler::Request{.PartID = pid, .Step = 1});
}

class Forwarding : public testing::Test {
protected:
    Service svc;
    std::shared_ptr<Forwarder> f = NewForwarder({.baseURL = svc.server.URL(), .maxQueue = 3, .run = false});
    ForwarderEvent status(const std::string& id) {
        auto s = f->GetStatus(id);
        EXPECT_TRUE(s) << id;
        return s ? *s : ForwarderEvent{};
    }
};

TEST_F(Forwarding, OnlyWhileStartedAndStartKeepsTheFirstRecord) {
    f->Add("A", step(1), "Desk", "k");
    f->Start("A", 11);
    f->Add("A", step(2), "Desk", "k");
    f->Start("A", 99);
    auto s = status("A");
    EXPECT_EQ(s.PortalID, "11");
    EXPECT_EQ(s.Received, 1);
    const auto other = f->GetStatus("B");
    ASSERT_FALSE(other);
    EXPECT_EQ(errors::No(other.error()), 400);
    EXPECT_EQ(other.error().Text(), "kiosk forwarding not started for this event");

    f->process();
    ASSERT_EQ(svc.sent(), std::vector<std::string>{"11"});
    const auto r = svc.server.Requests().at(0);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    EXPECT_EQ(nlohmann::json::parse(r.body),
              nlohmann::json::parse(R"({"PartID":2,"Step":1,"ServerConn":"","Data":{}})"));
    EXPECT_EQ(status("A").Processed, 1);

    f->Stop("A");
    f->Start("A", 12);
    s = status("A");
    EXPECT_EQ(s.PortalID, "12");
    EXPECT_EQ(s.Received, 0) << "a new start counts afresh";
}

TEST_F(Forwarding, AFailingEventWaitsAloneAndFinalRefusalsAreDropped) {
    f->Start("A", 1);
    f->Start("B", 2);
    f->Start("C", 3);
    for (const char* id : {"A", "B", "C"}) {
        f->Add(id, step(1), "Desk", "k");
        f->Add(id, step(2), "Desk", "k");
    }
    svc.answer("1", {500, R"({"Error":"database busy"})"});
    svc.answer("3", {404, R"({"Error":"kiosk Desk not found"})"});
    f->process();
    EXPECT_EQ(svc.sent(), (std::vector<std::string>{"1", "2", "2", "3", "3"}))
        << "A's first request fails and A waits; B goes on; C's refusals are dropped one by one";
    EXPECT_EQ(status("A").Processed, 0);
    EXPECT_EQ(status("B").Processed, 2);
    EXPECT_EQ(status("C").Dropped, 2);
    EXPECT_EQ(f->Waiting(), 2u) << "A's two requests, the failed one in front";

    // Time-outs and rate limits are tried again.
    for (int code : {408, 429}) {
        svc.answer("1", {code, "slow down"});
        f->process();
        EXPECT_EQ(f->Waiting(), 2u) << code;
    }
    svc.answer("1", {200, "{}"});
    f->process();
    EXPECT_EQ(f->Waiting(), 0u);
    const auto s = status("A");
    EXPECT_EQ(s.Processed, 2);
    EXPECT_EQ(s.Dropped, 0);
    const auto all = svc.server.Requests();
    EXPECT_NE(all.at(all.size() - 2).body.find(R"("PartID":1)"), std::string::npos)
        << "the failed request first, in order";
}

TEST_F(Forwarding, StopDropsOnlyItsEventsRequestsAndAFullQueueRefuses) {
    f->Start("A", 1);
    f->Start("B", 2);
    for (std::int64_t pid : {1, 2, 3, 4}) f->Add("A", step(pid), "Desk", "k");
    f->Add("B", step(7), "Desk", "k");
    auto a = status("A");
    EXPECT_EQ(a.Received, 3);
    EXPECT_EQ(a.Dropped, 1) << "the fourth found the queue full";
    f->Stop("A");
    EXPECT_EQ(f->Waiting(), 1u);
    f->process();
    EXPECT_EQ(svc.sent(), std::vector<std::string>{"2"});
}

TEST_F(Forwarding, AddressEscapedAndFailuresCarryTheServicesText) {
    const forwarderQueueItem item{"A", "5", step(1), "Front Desk & Co", "k=y/1"};
    EXPECT_FALSE(f->processItem(item));
    EXPECT_EQ(svc.server.Requests().at(0).target, "/api/kiosk/request?eventid=5&cname=Front+Desk+%26+Co&key=k%3Dy%2F1");
    struct Case {
        stub::Answer answer;
        std::int64_t code;
        std::string text;
    };
    const Case cases[] = {
        {{500, R"({"Error":"database busy"})"}, 500, "database busy"},
        {{502, "bad gateway", "text/plain"}, 502, "bad gateway"},
        {{201, "{}"}, 201, "{}"},
    };
    for (const auto& c : cases) {
        svc.answer("5", c.answer);
        const Error err = f->processItem(item);
        ASSERT_TRUE(err) << c.code;
        EXPECT_EQ(errors::No(err), c.code);
        EXPECT_EQ(err.Text(), c.text);
    }
    auto unset = NewForwarder({.run = false});
    EXPECT_EQ(unset->processItem(item).Text(), "online events service not configured");
}

TEST(FinalRefusal, FourHundredsButTimeOutAndRateLimit) {
    for (int code : {400, 401, 403, 404, 422, 499}) EXPECT_TRUE(FinalRefusal(code)) << code;
    for (int code : {0, 200, 302, 408, 429, 500, 503}) EXPECT_FALSE(FinalRefusal(code)) << code;
}

TEST(Forwarder, ThePeriodicPassSendsWithinItsInterval) {
    Service svc;
    auto f = NewForwarder({.baseURL = svc.server.URL(), .interval = std::chrono::milliseconds(20)});
    f->Start("A", 1);
    f->Add("A", step(1), "Desk", "k");
    for (int i = 0; i < 300 && f->GetStatus("A")->Processed == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(f->GetStatus("A")->Processed, 1);
    EXPECT_EQ(svc.sent(), std::vector<std::string>{"1"});
}

// ---- the routes ----

class NoFiles final : public translator::Translator {
public:
    NoFiles() : Translator({}) {}
    std::string GetStaticFileTranslation(std::string_view, std::string_view, int) override { return {}; }
    lib::log::errors::Result<void> Close() override { return {}; }
};

namespace ek = eventmodel::kiosk;
const lib::qelbase::qelclient::clienttest::Reply kDone{.Code = 0, .Body = ""};

// A route handle served with the path's event "ev1".
request::Handle onEvent(request::Handle h) {
    return [h = std::move(h)](lib::zvweb::httpserver::ResponseWriter& w, lib::zvweb::httpserver::Request& r,
                              request::Params) {
        h(w, r, request::Params{{{"id", "ev1"}}});
    };
}

class Routes : public testing::Test {
protected:
    explicit Routes(bool publicServer = false) {
        auto& ev = pub.ev;
        ev.SetSetting("EventName", RString("City Run"));
        ev.Server().AnswerJob(1, 15, {.Code = publicServer ? 1 : 0, .Body = ""});
        ev.AnswerData("fields/get", "", {.Code = 1, .Body = "[]"});
        ev.AnswerData("part/getfields", "", {.Code = 1, .Body = R"({"City":"Graz"})"});
        ev.AnswerData("part/getfieldswithchanges", "", {.Code = 1, .Body = "{}"});
        ev.AnswerData("data/list", "", {.Code = 1, .Body = R"([["v1","v2","v3","v4","v5"]])"});
        for (const char* path : {"part/savefields", "part/datamanipulation", "agegroups/reassign"})
            ev.AnswerData(path, "", kDone);
        tavro::event::kiosks::Kiosk k{.Name = "Front Desk & Co", .Key = "Ki0skKi0sk12", .Enabled = true};
        k.Steps = std::vector<ek::Step>{
            {.Type = "edit", .EditFields = std::vector<ek::EditField>{{.Field = "City", .Mandatory = true}}}};
        kiosks->kiosks[k.Name] = k;
        pub.conn->Kiosks = kiosks;
    }
    std::string q() const { return "/api/kiosk/request?eventid=ev1&cname=Front%20Desk%20%26%20Co&key=Ki0skKi0sk12"; }
    lib::log::errors::Result<ForwarderEvent> status() { return forwarder->GetStatus("ev1"); }

    publictest::Event pub;
    std::shared_ptr<eventtest::Kiosks> kiosks =
        std::make_shared<eventtest::Kiosks>(std::make_shared<eventtest::Calls>());
    NoFiles translations;
    Service svc;
    std::shared_ptr<Forwarder> forwarder = NewForwarder({.baseURL = svc.server.URL(), .run = false});
    API api{.sessions = pub.sessions.get(), .translator = &translations, .forwarder = forwarder};
    event::API events{.sessions = pub.sessions.get()};
    eventtest::Served request{api.HandleWithKioskConn(api.HandlerOf("Request"))};
    eventtest::Served start{onEvent(events.HandleWithEventConn(api.EventHandlerOf("HandleKiosksForwardingStart")))};
    eventtest::Served watch{onEvent(events.HandleWithEventConn(api.EventHandlerOf("HandleKiosksForwardingStatus")))};
    eventtest::Served stop{onEvent(events.HandleWithEventConn(api.EventHandlerOf("HandleKiosksForwardingStop")))};
};

TEST_F(Routes, OnlyTheSavingStepIsForwardedWhileStarted) {
    const std::string done = R"({"PartID":5,"Step":1,"Data":{"City":"Bern"}})";
    EXPECT_EQ(request.Post(q(), done).status, 200);
    EXPECT_EQ(forwarder->Waiting(), 0u) << "not started";

    pub.ev.SetSetting("PortalID", RInt(77));
    const auto started = start.Get("/_ev1/api/kiosks/forwarding/start");
    EXPECT_EQ(started.status, 200);
    EXPECT_EQ(started.body, "");
    const auto first = watch.Get("/_ev1/api/kiosks/forwarding/status");
    EXPECT_EQ(nlohmann::json::parse(first.body),
              nlohmann::json::parse(R"({"EventID":"ev1","PortalID":"77","Received":0,"Processed":0,"Dropped":0})"));

    const auto open = request.Post(q(), R"({"PartID":5,"Step":0})");
    EXPECT_EQ(open.status, 200);
    EXPECT_EQ(nlohmann::json::parse(open.body)["CurrStep"], 0);
    const auto bad = request.Post(q(), "{");
    EXPECT_EQ(bad.status, 400);
    EXPECT_TRUE(bad.body.starts_with(R"({"error":"error parsing request: )")) << bad.body;
    EXPECT_EQ(forwarder->Waiting(), 0u);

    EXPECT_EQ(request.Post(q(), done).status, 200);
    EXPECT_EQ(forwarder->Waiting(), 1u);
    forwarder->process();
    ASSERT_EQ(svc.server.Requests().size(), 1u);
    const auto sent = svc.server.Requests()[0];
    EXPECT_EQ(sent.target, "/api/kiosk/request?eventid=77&cname=Front+Desk+%26+Co&key=Ki0skKi0sk12");
    EXPECT_EQ(nlohmann::json::parse(sent.body)["Data"]["City"], "Bern");
    EXPECT_EQ(status()->Processed, 1);

    EXPECT_EQ(stop.Get("/_ev1/api/kiosks/forwarding/stop").status, 200);
    EXPECT_EQ(stop.Get("/_ev1/api/kiosks/forwarding/stop").status, 200) << "stopping twice is no error";
    const auto gone = watch.Get("/_ev1/api/kiosks/forwarding/status");
    EXPECT_EQ(gone.status, 400);
    EXPECT_EQ(gone.body, R"({"error":"kiosk forwarding not started for this event"})");
}

TEST_F(Routes, StartNeedsALinkedEvent) {
    for (auto value :
         {std::optional<eventmodel::variant::Variant>{}, std::optional(RInt(0)), std::optional(RString("x"))}) {
        if (value) {
            pub.ev.SetSetting("PortalID", *value);
            pub.ev.Changed();
        }
        const auto r = start.Get("/_ev1/api/kiosks/forwarding/start");
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, R"({"error":"event is not linked to an online event"})");
    }
    EXPECT_FALSE(status());
}

TEST_F(Routes, SearchAndUpload) {
    tavro::event::kiosks::Kiosk k{.Name = "Lobby", .Key = "Ki0skKi0sk12", .Enabled = true};
    k.Steps =
        std::vector<ek::Step>{{.Type = "search", .SearchFields = std::vector<ek::SearchField>{{.Field = "Lastname"}}}};
    kiosks->kiosks["Lobby"] = k;
    const std::string at = "?eventid=ev1&cname=Lobby&key=Ki0skKi0sk12";
    eventtest::Served search(api.HandleWithKioskConn(api.HandlerOf("Search")));
    const auto rows = search.Get("/api/kiosk/search" + at + "&v=Muster");
    EXPECT_EQ(rows.status, 200);
    EXPECT_EQ(rows.body, R"([["v1","v2","v3","v4","v5"]])");
    EXPECT_EQ(rows.Header("Content-Type"), "application/json");

    eventtest::Served up(api.HandleWithKioskConn(api.HandlerOf("Upload")));
    EXPECT_EQ(up.Post("/api/kiosk/upload" + at, "x").body, R"({"error":"no filename given"})");
    EXPECT_EQ(up.Post("/api/kiosk/upload" + at + "&filename=a.txt", "").body, R"({"error":"body empty"})");
    EXPECT_EQ(up.Post("/api/kiosk/upload" + at + "&filename=big.pdf", std::string(5u << 20, 'x')).body,
              R"({"error":"max file size is 4MB"})");
    const auto ok = up.Post("/api/kiosk/upload" + at + "&filename=id.txt", "hello");
    EXPECT_EQ(ok.status, 200) << ok.body;
    EXPECT_TRUE(ok.body.starts_with(R"("/upload/ev1/)")) << ok.body;
}

class PublicServerRoutes : public Routes {
protected:
    PublicServerRoutes() : Routes(true) {}
};

TEST_F(PublicServerRoutes, NoForwardingFromTheOnlineEventServer) {
    EXPECT_EQ(start.Get("/_ev1/api/kiosks/forwarding/start").body,
              R"({"error":"event is not linked to an online event"})")
        << "the link is checked first";
    pub.ev.SetSetting("PortalID", RInt(77));
    pub.ev.Changed();
    const auto r = start.Get("/_ev1/api/kiosks/forwarding/start");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"error":"not allowed on public server"})");
    EXPECT_FALSE(status());
}
}  // namespace
}  // namespace tavro::webserver::kiosk
