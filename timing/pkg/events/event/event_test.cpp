#include "timing/pkg/events/event/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "lib/qelbase/qelclient/clienttest/clienttest.h"
#include "lib/qelbase/qelconn/jobserver/jobserver.h"
#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/testsupport.h"
#include "lib/zvbase/genapi/genapi.h"
#include "timing/pkg/devices/types/fakedevice/fakedevice.h"
#include "timing/pkg/events/event/exporters/exporter/types/typestest/typestest.h"

namespace timing::events::event {
namespace {

using ::lib::qelbase::qelclient::cache::ManualClock;
using ::lib::qelbase::qelclient::clienttest::FakeEventServer;
using ::lib::qelbase::qelclient::clienttest::Recorded;
using ::lib::qelbase::qelclient::clienttest::Reply;
using ::lib::testsupport::WaitUntil;
using namespace std::chrono_literals;

constexpr const char* kOneDay = R"({"UTCOffset":3600,"EventDate":"2024-06-01","EventDate2":"","TMKeepRunning":false,
    "TMStartDate":"","custmd5":"","TMAddCustMD5":""})";

// A local event server that admits every user.
struct Local {
    Local() {
        server.AnswerJob(1, 15, {.Code = 0, .Body = ""});
        server.AnswerJob(1, 1, {.Code = 0, .Body = ""});
        server.Answer("settings/getsettings", {.Code = 0, .Body = kOneDay});
    }
    std::vector<Recorded> jobs(std::int64_t cat, std::int64_t sub) const {
        std::vector<Recorded> out;
        for (const auto& r : server.Requests()) {
            if (r.Category == cat && r.SubCategory == sub) out.push_back(r);
        }
        return out;
    }
    std::size_t count(std::string_view prefix) const {
        std::size_t n = 0;
        for (const auto& p : server.Paths()) n += p.starts_with(prefix);
        return n;
    }
    FakeEventServer server;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

TEST(GetUser, ConcurrentCallersShareOneUserAndOneClient) {
    Local l;
    auto ev = NewEvent("127.0.0.1", l.server.Port(), "ev1", nullptr, l.clock);
    std::vector<std::shared_ptr<EventUser>> got(8);
    {
        std::vector<std::jthread> callers;
        for (int i = 0; i < 8; ++i) {
            callers.emplace_back([&, i] {
                auto u = ev->GetUser(3, "Bearer t");
                ASSERT_TRUE(u) << u.error().Text();
                got[i] = *u;
            });
        }
    }
    for (const auto& u : got) EXPECT_EQ(u, got[0]);
    EXPECT_EQ(ev->UserCount(), 1u);
    EXPECT_EQ(l.jobs(1, 15).size(), 1u);
    const auto opens = l.jobs(1, 1);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].Params, (std::vector<std::string>{"", "", "ev1", "", "1"}));
    auto a = got[0]->GetQEL(), b = got[1]->GetQEL();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ((*a)->GetConnName(), "Timing");
    ev->Close();
    EXPECT_EQ(ev->UserCount(), 0u);
}

TEST(GetUser, ARefusedOpenOrDialLeavesNoUser) {
    Local l;
    l.server.AnswerJob(1, 1, {.Code = -32, .Body = R"({"error":"event not open"})"});
    auto ev = NewEvent("127.0.0.1", l.server.Port(), "gone", nullptr, l.clock);
    auto u = ev->GetUser(0, "");
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().Text(), "event not open");
    EXPECT_EQ(ev->UserCount(), 0u);
    EXPECT_TRUE(ev->CloseExpired());

    const int closed = ::lib::qelbase::qelconn::jobserver::FreePort();
    auto nowhere = NewEvent("127.0.0.1", closed, "ev", nullptr, l.clock);
    auto d = nowhere->GetUser(0, "");
    ASSERT_FALSE(d);
    EXPECT_TRUE(d.error().Text().starts_with("error dialing 127.0.0.1")) << d.error().Text();
}

// The login roads at a public server: token, administrator on behalf of the user, or the error.
TEST(GetUser, LogsInAtAPublicServer) {
    struct Case {
        std::string name;
        std::int64_t user;
        bool admin;
        std::int64_t loginCode;               // answer to the user's own login; 0 accepts
        std::string wantErr;                  // empty: admitted
        std::vector<std::string> wantLogins;  // Authorization of each 1/14, in order
    };
    const Case cases[] = {
        {"token accepted", 5, true, 0, "", {"Bearer u5"}},
        {"administrator fallback", 5, true, -401, "", {"Bearer u5", "Bearer admin"}},
        {"no administrator", 5, false, -401, "login failed: bad token", {"Bearer u5"}},
        {"server fault", 5, true, -600, "bad token", {"Bearer u5"}},
        {"no code", 5, true, -1, "bad token", {"Bearer u5"}},
        {"anonymous: no credentials, no fallback", 0, true, -401, "login failed: bad token", {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Local l;
        l.server.AnswerJob(1, 15, {.Code = 1, .Body = ""});
        l.server.Respond([&](const Recorded& r) -> std::optional<Reply> {
            if (r.Category != 1 || r.SubCategory != 14) return std::nullopt;
            if (r.Authorization == "Bearer admin") {
                if (r.Params != std::vector<std::string>{std::to_string(c.user)})
                    return Reply{.Code = -401, .Body = "x"};
                return Reply{.Code = 0, .Body = ""};
            }
            if (c.loginCode == 0) return Reply{.Code = 0, .Body = ""};
            return Reply{.Code = c.loginCode, .Body = R"({"error":"bad token"})"};
        });
        std::shared_ptr<::lib::zvbase::genapi::API> admin;
        if (c.admin) admin = ::lib::zvbase::genapi::NewAPI({::lib::zvbase::genapi::WithToken("Bearer admin")});
        auto ev = NewEvent("127.0.0.1", l.server.Port(), "ev1", admin, l.clock);
        auto u = ev->GetUser(c.user, c.user == 0 ? "Bearer somebody" : "Bearer u5");
        if (c.wantErr.empty()) {
            ASSERT_TRUE(u) << u.error().Text();
            EXPECT_EQ(l.jobs(1, 1).size(), 1u);
        } else {
            ASSERT_FALSE(u);
            EXPECT_EQ(u.error().Text(), c.wantErr);
            EXPECT_EQ(l.jobs(1, 1).size(), 0u);
        }
        std::vector<std::string> logins;
        for (const auto& r : l.jobs(1, 14)) logins.push_back(r.Authorization);
        EXPECT_EQ(logins, c.wantLogins);
        ev->Close();
    }
}

TEST(GetUser, AnonymousUserKeepsNoAuthorization) {
    Local l;
    auto ev = NewEvent("127.0.0.1", l.server.Port(), "ev1", nullptr, l.clock);
    auto anon = ev->GetUser(0, "Bearer first");
    ASSERT_TRUE(anon);
    EXPECT_EQ((*anon)->GetAuth(), "");
    ASSERT_TRUE(ev->GetUser(0, "Bearer second"));
    EXPECT_EQ((*anon)->GetAuth(), "");
    auto named = ev->GetUser(7, "Bearer a");
    ASSERT_TRUE(named);
    ASSERT_TRUE(ev->GetUser(7, "Bearer b"));
    EXPECT_EQ((*named)->GetAuth(), "Bearer b");
    ev->Close();
}

TEST(Settings, CachedWhileTheSettingsCounterStandsStill) {
    Local l;
    auto ev = NewEvent("127.0.0.1", l.server.Port(), "ev1", nullptr, l.clock);
    auto u = ev->GetUser(0, "");
    ASSERT_TRUE(u);
    auto first = (*u)->GetSettings();
    ASSERT_TRUE(first) << first.error().Text();
    EXPECT_EQ(first->Timezone.Name(), "UTC +3600sec");
    ASSERT_TRUE((*u)->GetSettings());
    EXPECT_EQ(l.count("settings/getsettings"), 1u);

    l.server.Answer("settings/getsettings", {.Code = 0, .Body = "not json"});
    l.server.SetModJobIDs(1, 2);
    ASSERT_TRUE(WaitUntil([&] { return (*(*u)->GetQEL())->ModJobIDSettings() == 2; }, "the counter"));
    EXPECT_FALSE((*u)->GetSettings());  // an answer that does not read is an error
    l.server.Answer("settings/getsettings", {.Code = 0, .Body = R"({"UTCOffset":-7200,"EventDate":"2024-06-01"})"});
    auto again = (*u)->GetSettings();
    ASSERT_TRUE(again) << again.error().Text();
    EXPECT_EQ(again->Timezone.Name(), "UTC -7200sec");
    EXPECT_EQ(again->ModJobIDSettings, 2);
    ev->Close();
}

// The event's zone itself, so that each passing takes the offset of its own instant; the offset of now
// only where the zone is empty or unknown here.
TEST(Settings, TheZoneTheEventNames) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"EventTimeZone":"Europe/Athens","UTCOffset":7200,"EventDate":"2026-07-15"})", "Europe/Athens"},
        {R"({"EventTimeZone":"Mars/Olympus","UTCOffset":7200,"EventDate":"2026-07-15"})", "UTC +7200sec"},
        {R"({"EventTimeZone":"","UTCOffset":-3600,"EventDate":"2026-07-15"})", "UTC -3600sec"},
    };
    for (const auto& [body, want] : cases) {
        SCOPED_TRACE(body);
        Local l;
        l.server.Answer("settings/getsettings", {.Code = 0, .Body = body});
        auto ev = NewEvent("127.0.0.1", l.server.Port(), "ev1", nullptr, l.clock);
        auto u = ev->GetUser(0, "");
        ASSERT_TRUE(u);
        auto s = (*u)->GetSettings();
        ASSERT_TRUE(s) << s.error().Text();
        EXPECT_EQ(s->Timezone.Name(), want);
        EXPECT_EQ(s->EventDate.Hour(), 0);  // midnight of the first day in that zone
        ev->Close();
    }
}

TEST(Settings, DaysStartDateAndCustomerKeys) {
    namespace zone = eventmodel::zone;
    const auto at = [](int d, int h, int m, int s, int off) {
        return zone::Time::FromCivil({2024, 3, d, h, m, s, 0}, zone::Location::FixedSec(off));
    };
    struct Case {
        std::string name, body;
        std::optional<zone::Time> start;
        zone::Time last;
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        {"one day ignores TMStartDate",
         R"({"UTCOffset":3600,"EventDate":"2024-03-01","EventDate2":"","TMStartDate":"eventdate"})",
         std::nullopt,
         at(1, 23, 59, 59, 3600),
         {}},
        {"two days, eventdate",
         R"({"UTCOffset":3600,"EventDate":"2024-03-01","EventDate2":"2024-03-02","TMStartDate":"eventdate"})",
         at(1, 0, 0, 0, 3600),
         at(2, 23, 59, 59, 3600),
         {}},
        {"two days, no start",
         R"({"UTCOffset":0,"EventDate":"2024-03-01","EventDate2":"2024-03-02","TMStartDate":""})",
         std::nullopt,
         at(2, 23, 59, 59, 0),
         {}},
        {"keys split, empties kept",
         R"({"EventDate":"2024-03-01","custmd5":"4711_aa","TMAddCustMD5":"12_bb,,13_cc"})",
         std::nullopt,
         at(1, 23, 59, 59, 0),
         {"4711_aa", "12_bb", "", "13_cc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Local l;
        l.server.Answer("settings/getsettings", {.Code = 0, .Body = c.body});
        auto ev = NewEvent("127.0.0.1", l.server.Port(), "ev1", nullptr, l.clock);
        auto u = ev->GetUser(0, "");
        ASSERT_TRUE(u);
        auto s = (*u)->GetSettings();
        ASSERT_TRUE(s) << s.error().Text();
        EXPECT_EQ(s->StartDate.has_value(), c.start.has_value());
        if (s->StartDate && c.start) {
            EXPECT_TRUE(s->StartDate->Equal(*c.start));
        }
        EXPECT_TRUE(s->EventDate2.Equal(c.last)) << s->EventDate2.Unix() - c.last.Unix();
        EXPECT_EQ(s->CustMD5s, c.keys);
        ev->Close();
    }
}

std::shared_ptr<devices::types::fakedevice::Device> deviceOf(const std::string& name, std::int64_t cust) {
    auto d = std::make_shared<devices::types::fakedevice::Device>(name);
    d->SetCustomer(cust, std::to_string(cust) + "_x");
    return d;
}

TEST(Settings, AReplacedCustomerKeyTakesItsDevicesOff) {
    Local l;
    l.server.Answer("settings/getsettings",
                    {.Code = 0, .Body = R"({"EventDate":"2024-06-01","custmd5":"4711_aa","TMAddCustMD5":"12_bb"})"});
    auto ev = NewEvent("127.0.0.1", l.server.Port(), "ev1", nullptr, l.clock);
    auto u = ev->GetUser(0, "");
    ASSERT_TRUE(u);
    ASSERT_TRUE((*u)->GetSettings());
    auto kept = (*u)->ConnectDevice(deviceOf("A", 4711), "Start", {}, {}, {});
    auto gone = (*u)->ConnectDevice(deviceOf("B", 12), "Start", {}, {}, {});
    ASSERT_TRUE(kept && gone);
    ASSERT_TRUE(WaitUntil([&] { return (*u)->ConnectionCount() == 2; }, "two connections"));

    l.server.Answer("settings/getsettings",
                    {.Code = 0, .Body = R"({"EventDate":"2024-06-01","custmd5":"4711_aa","TMAddCustMD5":"13_cc"})"});
    l.server.SetModJobIDs(1, 5);
    ASSERT_TRUE(WaitUntil([&] { return (*(*u)->GetQEL())->ModJobIDSettings() == 5; }, "the counter"));
    ASSERT_TRUE((*u)->GetSettings());
    ASSERT_TRUE(WaitUntil([&] { return ev->Connections()->Count() == 1; }, "customer 12's connection stopping"));
    EXPECT_TRUE(ev->Connections()->Get(*kept));
    ev->Close();
    ASSERT_TRUE(WaitUntil([&] { return (*u)->ConnectionCount() == 0; }, "the tasks ending"));
}

TEST(Connections, ANewConnectionOfTheSameDeviceStopsTheOldOne) {
    Local l;
    auto ev = NewEvent("127.0.0.1", l.server.Port(), "ev1", nullptr, l.clock);
    auto u = ev->GetUser(0, "");
    ASSERT_TRUE(u);
    auto dev = deviceOf("D", 0);
    auto first = (*u)->ConnectDevice(dev, "Start", {}, {}, {});
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, 1);
    dev->SetStartError(::lib::log::errors::New("busy"));
    EXPECT_FALSE((*u)->ConnectDevice(dev, "Start", {}, {}, {}));  // uses up ID 2
    dev->SetStartError({});
    auto second = (*u)->ConnectDevice(dev, "Finish", {}, {}, {});
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, 3);
    ASSERT_TRUE(WaitUntil([&] { return ev->Connections()->Count() == 1; }, "connection 1 stopping"));
    EXPECT_TRUE(ev->Connections()->Get(3));
    EXPECT_EQ(::lib::log::errors::No((*u)->PauseConnection(9)), 400);
    EXPECT_FALSE((*u)->PauseConnection(3));
    EXPECT_FALSE((*u)->ResumeConnection(3));
    EXPECT_FALSE((*u)->UpdateConnection(3, "Split", {}, {}, {}));
    EXPECT_FALSE((*u)->CloseConnection(3));
    ASSERT_TRUE(WaitUntil([&] { return (*u)->ConnectionCount() == 0; }, "the task ending"));
    ev->Close();
}

TEST(Expiry, KeepRunningHoldsTheEventUntilItsLastDay) {
    const auto day = [](int fromToday) -> std::string {
        const auto t = eventmodel::zone::Time::Now().UTC().AddDate(0, 0, fromToday).Civil();
        return fmt::format(R"({{"EventDate":"{:04d}-{:02d}-{:02d}","TMKeepRunning":true}})", t.year, t.month, t.day);
    };
    Local l;
    l.server.Answer("settings/getsettings", {.Code = 0, .Body = day(1)});
    auto ev = NewEvent("127.0.0.1", l.server.Port(), "ev1", nullptr, l.clock);
    auto u = ev->GetUser(0, "");
    ASSERT_TRUE(u);
    ASSERT_TRUE((*u)->ConnectDevice(deviceOf("D", 0), "Start", {}, {}, {}));
    l.clock->Advance(Event::kExpiry + 1h);
    EXPECT_FALSE(ev->CloseExpired());
    EXPECT_EQ(ev->Connections()->Count(), 1u);

    l.server.Answer("settings/getsettings", {.Code = 0, .Body = day(-1)});
    l.server.SetModJobIDs(1, 9);
    ASSERT_TRUE(WaitUntil([&] { return (*(*u)->GetQEL())->ModJobIDSettings() == 9; }, "the counter"));
    // The connections stop; the user goes at this sweep when its connection has ended by then, else at
    // a later one.
    (void)ev->CloseExpired();
    ASSERT_TRUE(WaitUntil([&] { return (*u)->ConnectionCount() == 0; }, "the connection ending"));
    EXPECT_TRUE(ev->CloseExpired());
}

TEST(Expiry, ADeletedEventExpiresAndOtherFailuresKeepIt) {
    for (const auto& [text, expires] :
         {std::pair{"Event deleted", true}, {"no access to event", true}, {"timeout", false}}) {
        SCOPED_TRACE(text);
        Local l;
        auto ev = NewEvent("127.0.0.1", l.server.Port(), "ev1", nullptr, l.clock);
        ASSERT_TRUE(ev->GetUser(0, ""));
        l.server.Answer("settings/getsettings", {.Code = -1, .Body = std::string(R"({"error":")") + text + "\"}"});
        l.clock->Advance(Event::kExpiry + 1s);
        ::lib::testsupport::CapturedLog log;
        (void)ev->CloseExpired();
        EXPECT_EQ(log.sink->Has("event ev1 expired, closing all connections and exporters"), expires)
            << log.sink->Text();
        EXPECT_EQ(log.sink->Has("error determining keep running"), !expires);
        ev->Close();
    }
}

TEST(Expiry, AnIdleUserGoesAfterTenMinutes) {
    Local l;
    auto ev = NewEvent("127.0.0.1", l.server.Port(), "ev1", nullptr, l.clock);
    ASSERT_TRUE(ev->GetUser(0, ""));
    l.clock->Advance(Event::kUserExpiry - 1s);
    EXPECT_FALSE(ev->CloseExpired());
    l.clock->Advance(2s);
    EXPECT_TRUE(ev->CloseExpired());
    EXPECT_EQ(ev->UserCount(), 0u);
}

TEST(Exporters, StartReplacesTheSameIDAndCountsTheUsersExporters) {
    namespace types = exporters::exporter::types;
    types::AllowedSenders({"tcp"});
    types::typestest::LoopbackPeer peer;
    Local l;
    l.server.Answer(
        "exporters/get",
        {.Code = 0, .Body = fmt::format(R"([{{"ID":4,"DestinationType":"TCP","Destination":"{}"}}])", peer.Address())});
    l.server.Answer("trigger/create", {.Code = 0, .Body = "5"});
    l.server.Answer("trigger/delete", {.Code = 0, .Body = ""});
    auto ev = NewEvent("127.0.0.1", l.server.Port(), "ev1", nullptr, l.clock);
    auto user = ev->GetUser(0, "");
    ASSERT_TRUE(user) << user.error().Text();
    auto& u = **user;

    auto err = u.StartExporter(0, "", nullptr);
    EXPECT_EQ(err.Text(), "invalid id");
    EXPECT_EQ(::lib::log::errors::No(err), 400);
    EXPECT_EQ(l.count("exporters/get"), 0u);
    EXPECT_EQ(ev->Exporters()->Count(), 0u);

    ASSERT_FALSE(u.StartExporter(4, "", nullptr));
    auto first = ev->Exporters()->Get(4);
    ASSERT_TRUE(first);
    EXPECT_EQ(u.ExporterCount(), 1);
    ASSERT_FALSE(u.StartExporter(4, "", nullptr));
    EXPECT_TRUE((*first)->Stopped());
    auto second = ev->Exporters()->Get(4);
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    EXPECT_TRUE(WaitUntil([&] { return u.ExporterCount() == 1; }, "the replaced exporter's task ending"));
    EXPECT_EQ(ev->Exporters()->Count(), 1u);

    auto unknown = u.PauseExporter(9);
    EXPECT_EQ(unknown.Text(), "id not found");
    EXPECT_EQ(::lib::log::errors::No(unknown), 400);
    ASSERT_FALSE(u.PauseExporter(4));
    EXPECT_TRUE((*second)->IsPaused());
    ASSERT_FALSE(u.ResumeExporter(4));
    EXPECT_FALSE((*second)->IsPaused());

    ev->Close();
    EXPECT_TRUE((*second)->Stopped());
    EXPECT_TRUE(WaitUntil([&] { return u.ExporterCount() == 0; }, "the exporter's task ending"));
}

}  // namespace
}  // namespace timing::events::event
