#include "tavro/pkg/event/event.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "lib/qelbase/qelclient/clienttest/clienttest.h"
#include "lib/qelbase/qelconn/jobserver/jobserver.h"
#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/testsupport.h"
#include "lib/zvbase/settings.h"
#include "tavro/pkg/event/invoices/invoices.h"
#include "tavro/pkg/event/lists/lists.h"
#include "tavro/pkg/event/registrations/registrations.h"

namespace tavro::event {
namespace {

namespace errors = lib::log::errors;
using lib::qelbase::qelclient::clienttest::FakeEventServer;
using lib::qelbase::qelclient::clienttest::Recorded;
using lib::qelbase::qelclient::clienttest::Reply;
using lib::testsupport::WaitUntil;
using namespace std::chrono_literals;

// An online event server on 127.0.0.1 and a connection of event "17" on a clock moved by hand; the
// dialer keeps every client it made.
struct Online {
    Online() {
        server.AnswerJob(1, 14, {.Code = 0, .Body = ""});
        server.AnswerJob(1, 1, {.Code = 0, .Body = ""});
        conn = NewEventConn(
            "17", "/data", "EmailSender", [this] { return std::chrono::system_clock::time_point(now.load()); },
            [this](const std::string& s, int p, const std::string& auth, const std::string& lang,
                   std::function<void()> d) {
                auto c = NewQELClientWithLogin(s, p, auth, lang, std::move(d));
                if (c) dialled.push_back(*c);
                ++dials;
                return c;
            });
    }
    Error open() { return conn->Open("127.0.0.1", server.Port(), "1234", "Bearer T"); }
    std::vector<Recorded> jobs(std::int64_t cat, std::int64_t sub) const {
        std::vector<Recorded> out;
        for (const auto& r : server.Requests()) {
            if (r.Category == cat && r.SubCategory == sub) out.push_back(r);
        }
        return out;
    }
    FakeEventServer server;
    std::atomic<std::chrono::system_clock::duration> now{std::chrono::hours(1000)};
    std::vector<QELClientPtr> dialled;
    int dials = 0;
    std::shared_ptr<EventConn> conn;
};

// Without an online event server given nothing is dialled or looked up.
TEST(Dialer, NoServerIsNotConfigured) {
    auto c = NewQELClientWithLogin("", 1023, "Bearer T", "en", [] {});
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().Text(), "online event server not configured (-vqel)");
    EXPECT_EQ(errors::No(c.error()), 503);
}

TEST(CompatibilityMode, WholeNumbersBelowTheFirstNewID) {
    const std::pair<const char*, bool> cases[] = {
        {"226649", true},
        {"226650", false},
        {"0", true},
        {"-5", true},
        {"-1", true},
        {"+7", true},
        {"", false},
        {"abc", false},
        {"12a", false},
        {" 5", false},
        {"+", false},
        {"-", false},
        {"9223372036854775807", false},
        {"-9223372036854775808", true},
        {"-9223372036854775809", false},
        {"99999999999999999999", false},
    };
    for (const auto& [id, want] : cases) EXPECT_EQ(CompatibilityMode(id), want) << '"' << id << '"';
    EXPECT_TRUE(NewEventConn("100", "")->CompatibilityMode());
}

TEST(EventConn, OpenLogsInOpensByIDAndWiresTheFeatures) {
    Online o;
    EXPECT_FALSE(o.conn->Connected());
    EXPECT_FALSE(o.conn->Lists);
    EXPECT_FALSE(o.conn->Websites);
    EXPECT_THROW(o.conn->Client(), std::logic_error) << "never connected";
    o.conn->SetUserName("ignored");  // nothing without a client

    EXPECT_FALSE(o.open());
    EXPECT_TRUE(o.conn->Connected());
    ASSERT_TRUE(o.conn->Lists) << "a connected connection has its features";
    EXPECT_TRUE(o.conn->Pictures);
    EXPECT_TRUE(o.conn->Registrations);
    EXPECT_TRUE(o.conn->Websites);
    EXPECT_TRUE(o.conn->SimpleAPI);
    EXPECT_TRUE(o.conn->Statistics);
    EXPECT_TRUE(o.conn->Invoices);
    EXPECT_TRUE(o.conn->SettingsPDF);
    EXPECT_TRUE(o.conn->EmailTemplates);
    ASSERT_EQ(o.jobs(1, 14).size(), 1u);
    EXPECT_EQ(o.jobs(1, 14)[0].Authorization, "Bearer T");
    ASSERT_EQ(o.jobs(1, 1).size(), 1u);
    EXPECT_EQ(o.jobs(1, 1)[0].Params, (std::vector<std::string>{"", "", "17", "", "1"}));
    EXPECT_EQ(o.conn->GetConnName(), "EmailSender") << "the client's operations are the connection's";
    EXPECT_EQ(&o.conn->Client(), o.conn->QELClient().get());

    // Connected: the arguments are not looked at, only the use is noted.
    const auto used = o.conn->LastUse();
    o.now = o.now.load() + 5s;
    EXPECT_FALSE(o.conn->Open("nowhere.invalid", 1, "x", ""));
    EXPECT_EQ(o.conn->LastUse() - used, 5s);
    EXPECT_EQ(o.jobs(1, 14).size(), 1u);
    EXPECT_EQ(o.dials, 1);

    o.server.Answer("settings/getsettings", {.Code = -500, .Body = R"({"error":"broken"})"});
    EXPECT_EQ(o.conn->EventName(), "") << "an error reads as no name";
    o.server.Answer("settings/getsettings", {.Code = 1, .Body = R"({"EventName":"City Run"})"});
    EXPECT_EQ(o.conn->EventName(), "City Run");
}

TEST(EventConn, FailedLoginOrOpenLeavesItUnconnectedAndTheNextOpenDialsAgain) {
    Online o;
    o.server.AnswerJob(1, 14, {.Code = -401, .Body = R"({"error":"token refused"})"});
    const auto used = o.conn->LastUse();
    o.now = o.now.load() + 1s;
    EXPECT_EQ(o.open().Text(), "login failed: token refused");
    EXPECT_EQ(o.conn->LastUse() - used, 1s) << "the use counts even when it fails";
    EXPECT_FALSE(o.conn->Connected());
    o.server.AnswerJob(1, 14, {.Code = 0, .Body = ""});
    o.server.AnswerJob(1, 1, {.Code = -404, .Body = R"({"error":"event not found"})"});
    EXPECT_EQ(o.open().Text(), "event not found");
    EXPECT_FALSE(o.conn->Connected());
    o.server.AnswerJob(1, 1, {.Code = 0, .Body = ""});
    EXPECT_FALSE(o.open());
    EXPECT_TRUE(o.conn->Connected());
    EXPECT_EQ(o.dials, 3);
    ASSERT_EQ(o.dialled.size(), 2u) << "the refused login gave no client";
    EXPECT_NE(o.dialled[0], o.dialled[1]) << "each attempt with a new client";
    EXPECT_FALSE(o.dialled[0]->Connected()) << "the failed attempt's client is closed";
    EXPECT_EQ(o.conn->QELClient(), o.dialled[1]);

    EXPECT_FALSE(NewEventConn("17", "")
                     ->Open("127.0.0.1", lib::qelbase::qelconn::jobserver::FreePort(), "u", "Bearer T")
                     .Text()
                     .empty())
        << "no server";
}

TEST(EventConn, LinkDropIsLoggedOnceAndTheNextOpenConnectsAgain) {
    Online o;
    ASSERT_FALSE(o.open());
    o.server.Answer("trigger/create", {.Code = 0, .Body = "5"});
    auto ch = std::make_shared<lib::helpers::channel::Channel<lib::qelbase::qelclient::triggers::ModJobIDs>>(4);
    ASSERT_TRUE(o.conn->Triggers()->CreateModJobIDTrigger(ch));
    const auto first = o.conn->QELClient();

    lib::testsupport::CapturedLog log;
    o.server.BreakAll();
    ASSERT_TRUE(WaitUntil([&] { return !o.conn->Connected(); }, "the disconnect"));
    ASSERT_TRUE(WaitUntil([&] { return !first->Connected(); }, "the lost client closed"));
    EXPECT_TRUE(WaitUntil([&] { return ch->Closed(); }, "the subscription's queue closed with the lost client"));
    EXPECT_EQ(log.sink->Count("QEL disconnected"), 1u) << log.sink->Text();
    EXPECT_TRUE(log.sink->Has(R"("eventID":"17")"));
    EXPECT_FALSE(o.conn->QELClient());
    // A request still holding what the connection had gets errors, never a dangling object.
    EXPECT_FALSE(o.conn->ExecHTTP("file/modjobid", ""));

    EXPECT_FALSE(o.open());
    EXPECT_TRUE(o.conn->Connected());
    EXPECT_NE(o.conn->QELClient(), first);
    EXPECT_EQ(o.jobs(1, 14).size(), 2u);
    EXPECT_FALSE(o.conn->Close());
    EXPECT_FALSE(o.conn->Connected());
    EXPECT_FALSE(o.conn->Close()) << "nothing to close";
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(log.sink->Count("QEL disconnected"), 1u) << "a Close is no loss";
}

TEST(EventConn, CheckEventIsTwoOnlyForResultOne) {
    Online o;
    EXPECT_EQ(o.conn->CheckEvent(), 1) << "no client";
    EXPECT_TRUE(o.jobs(16, 4).empty()) << "nothing sent without client";
    ASSERT_FALSE(o.open());
    const std::pair<std::int64_t, int> cases[] = {{1, 2}, {0, 1}, {2, 1}, {-1, 1}, {-404, 1}};
    for (const auto& [code, want] : cases) {
        o.server.AnswerJob(16, 4, {.Code = code, .Body = code < 0 ? R"({"error":"no"})" : ""});
        EXPECT_EQ(o.conn->CheckEvent(), want) << code;
    }
    EXPECT_EQ(o.jobs(16, 4).size(), 5u);
    EXPECT_TRUE(o.jobs(16, 4)[0].Params.empty());
}

TEST(EventConn, CheckEventWaitsWithoutTheOpenLock) {
    Online o;
    ASSERT_FALSE(o.open());
    std::promise<void> closed;
    auto closedF = closed.get_future().share();
    o.server.Respond([closedF](const Recorded& r) -> std::optional<Reply> {
        if (r.Category != 16) return std::nullopt;
        (void)closedF.wait_for(10s);
        return Reply{.Code = 1, .Body = ""};
    });
    auto check = std::async(std::launch::async, [&] { return o.conn->CheckEvent(); });
    ASSERT_TRUE(WaitUntil([&] { return !o.jobs(16, 4).empty(); }, "the check job"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(o.conn->Close());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "Close waited for the check";
    closed.set_value();
    EXPECT_EQ(check.get(), 1) << "closed under it: the check failed";
}

TEST(EventConn, IsExpiredInOrder) {
    Online o;
    ASSERT_FALSE(o.open());
    o.conn->UseCounter(1);
    o.now = o.now.load() + 1000h;
    EXPECT_FALSE(o.conn->IsExpired(30s)) << "in use, however long idle";
    o.conn->UseCounter(-1);
    EXPECT_TRUE(o.conn->IsExpired(30s));

    EXPECT_FALSE(o.open());  // used now
    o.now = o.now.load() + 29s;
    EXPECT_FALSE(o.conn->IsExpired(30s)) << "idle less than the limit";
    o.now = o.now.load() + 2s;
    EXPECT_TRUE(o.conn->IsExpired(30s));

    o.server.Answer("trigger/create", {.Code = 0, .Body = "5"});
    auto ch = std::make_shared<lib::helpers::channel::Channel<lib::qelbase::qelclient::triggers::ModJobIDs>>(4);
    ASSERT_TRUE(o.conn->Triggers()->CreateModJobIDTrigger(ch));
    EXPECT_FALSE(o.conn->IsExpired(30s)) << "subscribed";
    EXPECT_TRUE(o.conn->IsExpired(0s)) << "at shutdown subscriptions do not keep it";

    // A job still running keeps it, with one warning per call.
    std::promise<void> release;
    auto releaseF = release.get_future().share();
    o.server.Respond([releaseF](const Recorded& r) -> std::optional<Reply> {
        if (r.Text().starts_with("slow")) (void)releaseF.wait_for(10s);
        return std::nullopt;
    });
    auto slow = std::async(std::launch::async, [&] { return o.conn->ExecHTTP("slow", ""); });
    ASSERT_TRUE(WaitUntil([&] { return o.conn->JobsRunning() > 0; }, "the running job"));
    lib::testsupport::CapturedLog log;
    EXPECT_FALSE(o.conn->IsExpired(0s));
    EXPECT_EQ(log.sink->Count("EventConn: useCounter 0, but jobs running"), 1u);
    release.set_value();
    (void)slow.get();
    EXPECT_TRUE(o.conn->IsExpired(0s));

    EXPECT_FALSE(o.conn->Close());
    EXPECT_TRUE(o.conn->IsExpired(30s)) << "without client";
}

// A local event server: the opener of this computer pointed at the fake.
struct Local {
    Local() {
        auto s = lib::zvbase::Current();
        saved = s;
        s.LocalEventServerPort = server.Port();
        lib::zvbase::Set(s);
        server.AnswerJob(1, 1, {.Code = 0, .Body = "ab12"});
        server.AnswerJob(1, 8, {.Code = 0, .Body = "new7"});
    }
    ~Local() { lib::zvbase::Set(saved); }
    lib::zvbase::Settings saved;
    FakeEventServer server;
};

TEST(EventConn, FromFileOpensOrCreatesOverTheFileAndNeverDials) {
    Local l;
    auto conn = NewEventConnFromFile("/races/city.ses", "/data", false);
    ASSERT_TRUE(conn) << conn.error().Text();
    EXPECT_EQ((*conn)->EventID(), "ab12");
    EXPECT_EQ((*conn)->FileName(), "/races/city.ses");
    EXPECT_EQ((*conn)->ConnName(), "TAVRO");
    EXPECT_EQ((*conn)->GetConnName(), "TAVRO");
    EXPECT_EQ((*conn)->QELProcessID(), 0) << "the server answered: nothing started";
    EXPECT_TRUE((*conn)->Connected());
    EXPECT_TRUE((*conn)->Lists) << "handed out wired";

    auto made = NewEventConnFromFile("/races/city.ses", "/data", true);
    ASSERT_TRUE(made) << made.error().Text();
    EXPECT_EQ((*made)->EventID(), "new7");
    bool created = false;
    for (const auto& r : l.server.Requests()) {
        if (r.Category == 1 && r.SubCategory == 8) {
            created = true;
            EXPECT_EQ(r.Params.at(0), "/races/city.ses");
            EXPECT_EQ(r.Params.at(1), "1") << "an existing file is replaced";
        }
    }
    EXPECT_TRUE(created);

    l.server.AnswerJob(1, 1, {.Code = -404, .Body = R"({"error":"file missing"})"});
    auto bad = NewEventConnFromFile("/races/none.ses", "/data", false);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Text(), "file missing");
}

TEST(EventConn, ALocalFileIsOpenedAgainWhenItsEventServerAnswersAgain) {
    Local l;
    lib::testsupport::TempDir dir{"reopen"};
    const std::string path = dir.File("city.ses");
    ASSERT_TRUE(dir.Write("city.ses", "x"));
    auto conn = NewEventConnFromFile(path, "/data", false);
    ASSERT_TRUE(conn) << conn.error().Text();
    const auto first = (*conn)->QELClient();
    auto setPort = [](int port) {
        auto s = lib::zvbase::Current();
        s.LocalEventServerPort = port;
        lib::zvbase::Set(s);
    };

    // The event server goes away: requests meanwhile get 503, and no event server is started for them.
    lib::testsupport::CapturedLog log;
    l.server.BreakAll();
    ASSERT_TRUE(WaitUntil([&] { return !(*conn)->Connected(); }, "the disconnect"));
    setPort(lib::qelbase::qelconn::jobserver::FreePort());
    for (int i = 0; i < 2; ++i) {
        const auto err = (*conn)->Open("127.0.0.1", 1, "", "");
        EXPECT_EQ(err.Text(), "event server not reachable");
        EXPECT_EQ(errors::No(err), 503);
        EXPECT_FALSE(errors::Is(err, ErrFileNotOpen()));
    }
    EXPECT_EQ((*conn)->QELProcessID(), 0);
    EXPECT_TRUE((*conn)->Reopenable()) << "the file is still there";

    // It answers again: the next request opens the file by its path, once.
    setPort(l.server.Port());
    const std::size_t opensBefore = l.server.Requests().size();
    ASSERT_FALSE((*conn)->Open("127.0.0.1", 1, "", ""));
    EXPECT_TRUE((*conn)->Connected());
    EXPECT_NE((*conn)->QELClient(), first);
    EXPECT_TRUE((*conn)->Lists) << "wired on the new client";
    ASSERT_FALSE((*conn)->Open("127.0.0.1", 1, "", ""));
    int opens = 0;
    const auto requests = l.server.Requests();
    for (std::size_t i = opensBefore; i < requests.size(); ++i) {
        if (requests[i].Category == 1 && requests[i].SubCategory == 1) {
            ++opens;
            EXPECT_EQ(requests[i].Params.at(0), path) << "by its path, not by event ID";
        }
    }
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(log.sink->Count("opened again"), 1u) << log.sink->Text();

    // The file is gone from the disk: "file not open", and the pool may drop the connection.
    l.server.AnswerJob(1, 1, {.Code = -404, .Body = R"({"error":"file missing"})"});
    l.server.BreakAll();
    ASSERT_TRUE(WaitUntil([&] { return !(*conn)->Connected(); }, "the second disconnect"));
    std::filesystem::remove(path);
    EXPECT_FALSE((*conn)->Reopenable());
    EXPECT_TRUE(errors::Is((*conn)->Open("127.0.0.1", 1, "", ""), ErrFileNotOpen()));
}

TEST(EventConn, LocalFileConnectionWithoutClientNeverDialsTheOnlineServer) {
    int dials = 0;
    FakeEventServer online;
    auto conn = std::make_shared<EventConn>("ab12", "/data", "TAVRO", "/races/city.ses", nullptr,
                                            [&](const std::string&, int, const std::string&, const std::string&,
                                                std::function<void()>) -> Result<QELClientPtr> {
                                                ++dials;
                                                return std::unexpected(errors::New("dialled"));
                                            });
    EXPECT_TRUE(errors::Is(conn->Open("127.0.0.1", online.Port(), "", ""), ErrFileNotOpen()));
    EXPECT_EQ(dials, 0);
    EXPECT_TRUE(online.Requests().empty());
}

TEST(EventConn, ReferencesTakenStayValidAfterTheConnectionClosed) {
    Online o;
    ASSERT_FALSE(o.open());
    auto lists = o.conn->Lists.Load();
    auto& settings = o.conn->Settings();
    ASSERT_FALSE(o.conn->Close());
    EXPECT_FALSE(settings.GetValue("EventName")) << "fails cleanly";
    EXPECT_FALSE(lists->Names());
    ASSERT_FALSE(o.open());
    EXPECT_NE(o.conn->Lists.Load(), lists) << "wired anew on the new client";
}

}  // namespace
}  // namespace tavro::event
