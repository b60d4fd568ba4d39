#include "tavro/pkg/sessions/sessions.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <map>
#include <sstream>
#include <thread>

#include "lib/qelbase/qelclient/clienttest/clienttest.h"
#include "lib/testsupport/livedb/livedb.h"
#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/testdb.h"
#include "lib/testsupport/testsupport.h"
#include "lib/zvbase/servicestub/servicestub.h"
#include "lib/zvbase/settings.h"
#include "lib/zvweb/tokens/tokentest.h"
#include "tavro/pkg/sessions/internal/registry.h"

namespace tavro::sessions {
namespace {

namespace errors = lib::log::errors;
namespace httpserver = lib::zvweb::httpserver;
namespace request = lib::zvweb::request;
namespace stub = lib::zvbase::servicestub;
using eventmodel::record::Timestamp;
using lib::testsupport::WaitUntil;
using std::chrono::system_clock;
using namespace std::chrono_literals;

// The wall clock moved on by hand: real time plus an offset, so that tokens signed for real time
// stay valid while the sessions' idle times are run forward.
struct TestClock {
    std::shared_ptr<std::atomic<std::int64_t>> offset = std::make_shared<std::atomic<std::int64_t>>(0);
    void Advance(std::chrono::nanoseconds d) { offset->fetch_add(d.count()); }
    Clock get() const {
        return [o = offset] { return system_clock::now() + std::chrono::nanoseconds(o->load()); };
    }
};

Timestamp stamp(system_clock::time_point t) {
    return Timestamp::FromSysTime(std::chrono::time_point_cast<std::chrono::nanoseconds>(t));
}

// The session rows in memory, counting the writes; rows can vanish as another instance deletes them.
class MemoryRows final : public tavrodb::SessionRows {
public:
    Result<void> SessionAdd(const Row& s) override {
        std::lock_guard l(mu);
        rows[s.SessID] = s;
        rows[s.SessID].LimitedToEventIDs.clear();
        return {};
    }
    Result<void> SessionUpdate(const Row& s) override {
        std::lock_guard l(mu);
        ++updates;
        if (rows.count(s.SessID)) rows[s.SessID] = s;
        return {};
    }
    Result<bool> SessionSetLastUse(std::string_view id, Timestamp t) override {
        std::lock_guard l(mu);
        ++lastUseWrites;
        auto it = rows.find(std::string(id));
        if (it == rows.end()) return true;
        it->second.LastUse = t;
        return false;
    }
    Result<Row> SessionGet(std::string_view id) override {
        std::lock_guard l(mu);
        ++reads;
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
    std::mutex mu;
    std::map<std::string, Row> rows;
    int lastUseWrites = 0, reads = 0, updates = 0;
};

// An event server on 127.0.0.1 that takes logins and opens, and a dialer that counts its calls and can
// hold them until released.
struct OnlineServer {
    OnlineServer() {
        server.AnswerJob(1, 14, {.Code = 0, .Body = ""});
        server.AnswerJob(1, 1, {.Code = 0, .Body = ""});
    }
    event::Dialer dialer() {
        return [this](const std::string&, int, const std::string& auth, const std::string& lang,
                      std::function<void()> onDisc) {
            {
                std::unique_lock l(mu);
                ++dials;
                auths.push_back(auth);
                cv.notify_all();
                cv.wait(l, [&] { return !hold; });
            }
            return event::NewQELClientWithLogin("127.0.0.1", server.Port(), auth, lang, std::move(onDisc));
        };
    }
    void Release() {
        std::lock_guard l(mu);
        hold = false;
        cv.notify_all();
    }
    int Dials() {
        std::lock_guard l(mu);
        return dials;
    }
    lib::qelbase::qelclient::clienttest::FakeEventServer server;
    std::mutex mu;
    std::condition_variable cv;
    bool hold = false;
    int dials = 0;
    std::vector<std::string> auths;
};

Token bearer(std::string access) {
    Token t;
    t.AccessToken = std::move(access);
    t.TokenType = "Bearer";
    return t;
}

// ---- connection pools ---------------------------------------------------------------------------------

TEST(ConnectionPool, ConcurrentFirstRequestsMakeOneConnection) {
    OnlineServer online;
    online.hold = true;
    ConnectionPool pool(PoolOptions{.user = "1234", .vqelName = "vqel", .vqelPort = 1, .dialer = online.dialer()});
    const Token token = bearer("A");
    std::atomic<int> ran{0};
    std::vector<std::jthread> callers;
    for (int i = 0; i < 8; ++i) {
        callers.emplace_back([&] {
            auto err = pool.WithEventConn("17", "TAVRO", &token, [&](event::EventConn& c) {
                EXPECT_TRUE(c.Connected());
                EXPECT_GE(c.InUse(), 1);
                ++ran;
                return Error{};
            });
            EXPECT_FALSE(err) << err.Text();
        });
    }
    ASSERT_TRUE(WaitUntil([&] { return online.Dials() == 1; }, "the first connect"));
    online.Release();
    callers.clear();
    EXPECT_EQ(ran, 8);
    EXPECT_EQ(online.Dials(), 1);
    EXPECT_EQ(online.auths.at(0), "Bearer A");
    EXPECT_EQ(pool.CountEventConns(), 1);

    // Another name is another connection; the name and the user go with the jobs.
    EXPECT_FALSE(pool.WithEventConn("17", "EmailSender", &token, [](event::EventConn& c) {
        EXPECT_EQ(c.QELClient()->GetConnName(), "EmailSender");
        return Error{};
    }));
    EXPECT_EQ(pool.CountEventConns(), 2);
    EXPECT_EQ(pool.CheckEvent("18", "TAVRO"), 1) << "no connection in a user pool";
    (void)pool.Close();
}

TEST(ConnectionPool, SweepDuringABlockedOpenSparesTheConnection) {
    OnlineServer online;
    TestClock clock;
    ConnectionPool pool(PoolOptions{.user = "1234", .dialer = online.dialer(), .clock = clock.get()});
    const Token token = bearer("A");
    // A connection that lost its event server: the next request opens it again.
    ASSERT_FALSE(pool.WithEventConn("17", "TAVRO", &token, [](event::EventConn&) { return Error{}; }));
    auto conn = pool.GetEventConns().at(0);
    online.hold = true;
    (void)conn->Close();
    clock.Advance(60s);

    std::jthread request([&] {
        auto err = pool.WithEventConn("17", "TAVRO", &token, [](event::EventConn& c) {
            EXPECT_TRUE(c.Connected());
            return Error{};
        });
        EXPECT_FALSE(err) << err.Text();
    });
    ASSERT_TRUE(WaitUntil([&] { return online.Dials() == 2; }, "the request waiting in Open"));
    pool.closeExpiredEventConns(30s);
    EXPECT_EQ(pool.CountEventConns(), 1) << "pinned before Open, so the sweep leaves it";
    online.Release();
    request.join();
    EXPECT_TRUE(conn->Connected()) << "the connection the pool holds is the one that was opened";
    EXPECT_EQ(pool.GetEventConns().at(0), conn);

    clock.Advance(29s);
    pool.closeExpiredEventConns(30s);
    EXPECT_EQ(pool.CountEventConns(), 1);
    clock.Advance(1s);
    pool.closeExpiredEventConns(30s);
    EXPECT_EQ(pool.CountEventConns(), 0);
    EXPECT_FALSE(conn->Connected()) << "closed by the sweep";
}

// Requests and the sweep at once on the real event connection: a request always works with a
// connection the pool holds, and no client is left connected outside the pool.
TEST(ConnectionPool, SweepRacingRequestsNeverClosesAPinnedConnection) {
    lib::qelbase::qelclient::clienttest::FakeEventServer server;
    server.AnswerJob(1, 14, {.Code = 0, .Body = ""});
    server.AnswerJob(1, 1, {.Code = 0, .Body = ""});
    server.Answer("ping", {.Code = 1, .Body = "[]"});
    std::mutex mu;
    std::vector<QELClientPtr> dialled;
    ConnectionPool pool(PoolOptions{.user = "1234",
                                    .vqelName = "127.0.0.1",
                                    .vqelPort = server.Port(),
                                    .dialer = [&](const std::string& host, int port, const std::string& auth,
                                                  const std::string& lang, std::function<void()> d) {
                                        auto c = event::NewQELClientWithLogin(host, port, auth, lang, std::move(d));
                                        if (c) {
                                            std::lock_guard l(mu);
                                            dialled.push_back(*c);
                                        }
                                        return c;
                                    }});
    const Token token = bearer("A");
    std::atomic<bool> stop{false};
    std::atomic<int> done{0}, broken{0};
    std::jthread sweeper([&] {
        while (!stop) pool.closeExpiredEventConns(0ns);
    });
    std::vector<std::jthread> callers;
    for (int i = 0; i < 6; ++i) {
        callers.emplace_back([&] {
            for (int n = 0; n < 40; ++n) {
                auto err = pool.WithEventConn("17", "TAVRO", &token, [&](event::EventConn& c) -> Error {
                    if (!c.Connected()) ++broken;
                    auto r = c.ExecHTTP("ping", "");
                    if (!r || r->Result != 1) ++broken;
                    return {};
                });
                EXPECT_FALSE(err) << err.Text();
                ++done;
            }
        });
    }
    callers.clear();
    stop = true;
    sweeper.join();
    EXPECT_EQ(done, 240);
    EXPECT_EQ(broken, 0) << "a pinned connection was closed under its request";
    const auto held = pool.GetEventConns();
    std::lock_guard l(mu);
    for (const auto& c : dialled) {
        const bool pooled = std::any_of(held.begin(), held.end(), [&](const auto& e) { return e->QELClient() == c; });
        EXPECT_TRUE(pooled || !c->Connected()) << "a client left connected outside the pool";
    }
}

// A pool that opens its files its own way (a test's event server) never reopens a lost one on the
// event server of this computer, whatever listens there (a person's own): it answers "not reachable".
TEST(ConnectionPool, OwnOpenerNeverReopensOnThisComputersEventServer) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), size), 0);
    ASSERT_EQ(::listen(fd, 8), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
    std::atomic<int> dialled{0};
    lib::testsupport::Threads threads;
    threads.Start([&](std::stop_token st) {  // takes and drops every caller, so that none waits
        while (!st.stop_requested()) {
            if (const int c = ::accept(fd, nullptr, nullptr); c >= 0) {
                ++dialled;
                ::close(c);
            }
            std::this_thread::sleep_for(5ms);
        }
    });
    const lib::zvbase::Settings before = lib::zvbase::Current();
    lib::zvbase::Settings here = before;
    here.LocalEventServerPort = ntohs(at.sin_port);
    lib::zvbase::Set(here);

    lib::testsupport::TempDir dir{"pool"};
    ASSERT_TRUE(dir.Write("ev.ses", "x"));
    ConnectionPool pool([](const std::string&, bool) -> Result<OpenedFile> { return OpenedFile{"ev", nullptr, 0}; });
    auto conn = pool.GetEventConnFileName(dir.File("ev.ses"), "TAVRO", false);
    ASSERT_TRUE(conn);
    const Error err = (*conn)->Open("", 0, "", "");
    lib::zvbase::Set(before);
    threads.StopAndJoin();
    ::close(fd);
    EXPECT_TRUE(errors::Is(err, event::ErrEventServerNotReachable())) << err.Text();
    EXPECT_EQ(dialled.load(), 0) << "the event server of this computer was asked";
}

TEST(ConnectionPool, LocalFilesAndTheLoginConnection) {
    std::vector<std::string> opened;
    ConnectionPool local([&](const std::string& path, bool) -> Result<OpenedFile> {
        opened.push_back(path);
        return OpenedFile{"ev" + std::to_string(opened.size()), nullptr, 0};
    });
    auto a = local.GetEventConnFileName("/data/a.ses", "TAVRO", false);
    auto again = local.GetEventConnFileName("/data/a.ses", "TAVRO", false);
    ASSERT_TRUE(a && again);
    EXPECT_EQ(*a, *again);
    EXPECT_EQ(opened.size(), 1u) << "the second ask does not reach the event server";
    const auto missing = local.WithEventConn("other", "TAVRO", nullptr, [](event::EventConn&) { return Error{}; });
    EXPECT_TRUE(errors::Is(missing, ErrFileNotOpen()));
    EXPECT_EQ(errors::No(missing), 400);
    EXPECT_EQ(local.CheckEvent("other", "TAVRO"), 0) << "no connection in the local pool";
    EXPECT_EQ(local.CountEventConns(), 1);
    EXPECT_TRUE(local.GetEventConns().empty()) << "a connection without event server is dropped";
    EXPECT_EQ(local.CountEventConns(), 0);

    OnlineServer online;
    TestClock clock;
    ConnectionPool user(PoolOptions{.user = "1234", .dialer = online.dialer(), .clock = clock.get()});
    EXPECT_EQ(user.GetLoginConn(nullptr, "de").error().Text(), "no token given");
    const Token token = bearer("A");
    auto login = user.GetLoginConn(&token, "de");
    ASSERT_TRUE(login) << login.error().Text();
    EXPECT_EQ(*user.GetLoginConn(nullptr, "de"), *login) << "kept";
    clock.Advance(29s);
    EXPECT_FALSE(user.closeExpiredLoginConn(30s));
    EXPECT_TRUE((*login)->Connected());
    clock.Advance(1s);
    EXPECT_FALSE(user.closeExpiredLoginConn(30s));
    EXPECT_FALSE((*login)->Connected());
    EXPECT_EQ(online.Dials(), 1);
}

TEST(ConnectionPool, CloseSparesARunningRequest) {
    OnlineServer online;
    ConnectionPool pool(PoolOptions{.user = "1", .dialer = online.dialer()});
    const Token token = bearer("A");
    std::latch inside(1), leave(1);
    std::jthread request([&] {
        (void)pool.WithEventConn("17", "TAVRO", &token, [&](event::EventConn&) {
            inside.count_down();
            leave.wait();
            return Error{};
        });
    });
    inside.wait();
    EXPECT_TRUE(pool.Close());
    EXPECT_EQ(pool.CountEventConns(), 1);
    leave.count_down();
}

// ---- sessions and tokens ------------------------------------------------------------------------------

class Tokens : public testing::Test {
protected:
    void SetUp() override { request::InitPublicKey(key_.line); }
    std::string jwt(std::string_view sub, system_clock::time_point exp) const {
        return lib::zvweb::tokentest::Sign(
            key_, R"({"sub":")" + std::string(sub) + R"(","aud":"zv12","exp":)" +
                      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(exp.time_since_epoch()).count()) +
                      "}");
    }
    Token token(std::string_view sub, system_clock::time_point exp, std::string refresh = "r1") const {
        Token t = bearer(jwt(sub, exp));
        t.RefreshToken = std::move(refresh);
        t.Expiry = stamp(exp);
        return t;
    }
    // The authentication service on 127.0.0.1, answering every refresh with a fresh token of an hour.
    stub::Stub auth_{[this](const stub::Recorded& r) {
        ++refreshes_;
        if (failRefresh_) return stub::Answer{401, R"({"error":"refresh token revoked"})"};
        const auto exp = system_clock::now() + 1h;
        lastRefresh_ = r.body;
        return stub::Answer{200, R"({"access_token":")" + jwt("1234", exp) +
                                     R"(","token_type":"Bearer","refresh_token":"r2","expiry":")" +
                                     eventmodel::record::FormatRFC3339(stamp(exp)) + R"("})"};
    }};
    stub::SettingsScope settings_{[this](lib::zvbase::Settings& s) { s.Auth = auth_.AsService("auth"); }};
    lib::zvweb::tokentest::Key key_ = lib::zvweb::tokentest::NewKey();
    std::atomic<int> refreshes_{0};
    std::atomic<bool> failRefresh_{false};
    std::string lastRefresh_;
    TestClock clock_;
};

TEST_F(Tokens, RefreshMarginAndOneRefreshForConcurrentCallers) {
    auto rows = std::make_shared<MemoryRows>();
    auto pool = std::make_shared<ConnectionPool>(PoolOptions{.user = "1234"});
    const auto now = system_clock::now();
    Row row{.SessID = "s1", .User = "1234", .AuthToken = token("1234", now + 6min)};
    ASSERT_TRUE(rows->SessionAdd(row));
    Session six(row, pool, rows, clock_.get());
    auto t = six.AuthToken();
    ASSERT_TRUE(t) << t.error().Text();
    EXPECT_EQ(t->AccessToken, row.AuthToken->AccessToken) << "6 minutes left: kept";
    EXPECT_EQ(refreshes_, 0);

    row.AuthToken = token("1234", now + 4min);
    ASSERT_TRUE(rows->SessionAdd(row));
    Session four(row, pool, rows, clock_.get());
    std::vector<std::jthread> callers;
    std::vector<std::string> got(8);
    for (int i = 0; i < 8; ++i) {
        callers.emplace_back([&, i] {
            auto r = four.AuthToken();
            got[i] = r ? r->RefreshToken : r.error().Text();
        });
    }
    callers.clear();
    EXPECT_EQ(refreshes_, 1) << "one refresh for all callers";
    EXPECT_EQ(lastRefresh_, "refresh_token=r1");
    for (const auto& g : got) EXPECT_EQ(g, "r2");
    EXPECT_EQ(rows->rows["s1"].AuthToken->RefreshToken, "r2") << "the row holds the new token";
    EXPECT_EQ(rows->updates, 1);
}

TEST_F(Tokens, AFresherRowTokenAndAFailedRefresh) {
    auto rows = std::make_shared<MemoryRows>();
    auto pool = std::make_shared<ConnectionPool>(PoolOptions{.user = "1234"});
    const auto now = system_clock::now();
    Row row{.SessID = "s1", .User = "1234", .AuthToken = token("1234", now + 4min)};
    ASSERT_TRUE(rows->SessionAdd(row));
    Session s(row, pool, rows, clock_.get());
    // Another instance refreshed it meanwhile.
    rows->rows["s1"].AuthToken = token("1234", now + 1h, "other");
    auto t = s.AuthToken();
    ASSERT_TRUE(t) << t.error().Text();
    EXPECT_EQ(t->RefreshToken, "other");
    EXPECT_EQ(refreshes_, 0);

    Row dead{.SessID = "s2", .User = "1234", .AuthToken = token("1234", now + 1min)};
    ASSERT_TRUE(rows->SessionAdd(dead));
    Session failing(dead, pool, rows, clock_.get());
    failRefresh_ = true;
    auto f = failing.AuthToken();
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().Text(), "refresh token revoked");
    EXPECT_EQ(errors::No(f.error()), 401);
    EXPECT_EQ(rows->reads, 3) << "the row is read again after the failed refresh";
    EXPECT_EQ(rows->updates, 0) << "no row changed";

    // Without a database or token, a user's session has none.
    Session noDB(row, pool, nullptr, clock_.get());
    EXPECT_EQ(noDB.AuthToken().error().Text(), "this server cannot create tokens");
    Row empty{.SessID = "s3", .User = "1234"};
    EXPECT_EQ(Session(empty, pool, rows).AuthToken().error().Text(), "no token set");
    EXPECT_EQ(noDB.WithEventConn("17", "TAVRO", [](event::EventConn&) { return Error{}; }).Text(),
              "this server cannot create tokens");
}

TEST_F(Tokens, UserInfoAsksTheCustomerServiceWithTheToken) {
    stub::Stub customer([](const stub::Recorded&) {
        return stub::Answer{200, R"({"CustNo":5,"UserName":"anna","UserPic":""})"};
    });
    stub::SettingsScope scope([&](lib::zvbase::Settings& s) { s.Customer = customer.AsService("customer"); });
    Row row{.SessID = "s1", .User = "1234", .AuthToken = token("1234", system_clock::now() + 1h)};
    Session s(row, std::make_shared<ConnectionPool>(PoolOptions{.user = "1234"}), std::make_shared<MemoryRows>(),
              clock_.get());
    auto info = s.UserInfo();
    ASSERT_TRUE(info) << info.error().Text();
    EXPECT_EQ(info->CustNo, 5);
    EXPECT_EQ(info->UserName, "anna");
    ASSERT_EQ(customer.Requests().size(), 1u);
    EXPECT_EQ(customer.Requests()[0].Header("Authorization"), "Bearer " + row.AuthToken->AccessToken);
}

TEST(Session, UsedWritesAtMostOncePerMinuteAndReportsAVanishedRow) {
    auto rows = std::make_shared<MemoryRows>();
    TestClock clock;
    Row row{.SessID = "s1", .User = "1234", .LastUse = stamp(clock.get()())};
    ASSERT_TRUE(rows->SessionAdd(row));
    Session s(row, std::make_shared<ConnectionPool>(PoolOptions{.user = "1234"}), rows, clock.get());
    EXPECT_FALSE(s.used());
    clock.Advance(30s);
    EXPECT_FALSE(s.used());
    EXPECT_EQ(rows->lastUseWrites, 0) << "saved at login";
    EXPECT_GE(s.LastUse().ToSysTime(), clock.get()() - 1s);
    clock.Advance(31s);
    EXPECT_FALSE(s.used());
    EXPECT_FALSE(s.used());
    EXPECT_EQ(rows->lastUseWrites, 1);
    rows->rows.clear();
    clock.Advance(61s);
    EXPECT_TRUE(s.used()) << "the row vanished";
}

TEST(Session, EventLimitAndTheLocalConnectionName) {
    std::vector<std::string> opened;
    // The started program's handle travels with its PID: the window signals it through the handle.
    auto started = std::make_shared<lib::qelbase::qelconn::Child>(4321, -1);
    lib::qelbase::qelclient::clienttest::FakeEventServer server;
    auto pool = std::make_shared<ConnectionPool>([&](const std::string& path, bool) -> Result<OpenedFile> {
        opened.push_back(path);
        auto client = lib::qelbase::qelclient::NewQELClient();
        if (auto err = client->Connect("127.0.0.1", server.Port(), 0)) return std::unexpected(err);
        return OpenedFile{"17", client, 4321, started};
    });
    Session local(Row{.SessID = "0"}, pool);
    EXPECT_EQ(local.QELProcess(), nullptr);
    ASSERT_TRUE(local.GetEventConnFileName("/data/a.ses", false));
    EXPECT_EQ(local.QELProcessID(), 4321);
    EXPECT_EQ(local.QELProcess(), started);
    std::string name;
    EXPECT_FALSE(local.WithEventConn("17", "EmailSender", [&](event::EventConn& c) {
        name = c.ConnName();
        return Error{};
    }));
    EXPECT_EQ(name, "TAVRO");
    Session limited(Row{.SessID = "", .LimitedToEventIDs = {"17", "18"}}, pool);
    const auto refused = limited.WithEventConn("19", "TAVRO", [](event::EventConn&) { return Error{}; });
    EXPECT_EQ(refused.Text(), "access denied: session is limited to event 17");
    EXPECT_EQ(errors::No(refused), 403);
    // The one-call allowance reaches the pool without widening the list.
    std::string once;
    EXPECT_FALSE(limited.WithEventConnOnce("17", "TAVRO", [&](event::EventConn& c) {
        once = c.EventID();
        return Error{};
    }));
    EXPECT_EQ(once, "17");
    EXPECT_TRUE(errors::Is(limited.WithEventConnOnce("19", "TAVRO", [](event::EventConn&) { return Error{}; }),
                           ErrFileNotOpen()));
    EXPECT_EQ(limited.GetAllowedEvents(), (std::vector<std::string>{"17", "18"}));
    EXPECT_EQ(limited.WithEventConn("19", "TAVRO", [](event::EventConn&) { return Error{}; }).Text(), refused.Text());
    limited.AddAllowedEvent("19");
    EXPECT_EQ(limited.GetAllowedEvents().size(), 3u);
    EXPECT_TRUE(
        errors::Is(limited.WithEventConn("19", "TAVRO", [](event::EventConn&) { return Error{}; }), ErrFileNotOpen()));
}

// ---- the registry -------------------------------------------------------------------------------------

class Registry : public Tokens {
protected:
    void SetUp() override {
        Tokens::SetUp();
        reg_ = std::make_unique<internal::Registry>("", 0, "", rows_, false,
                                                    Options{.clock = clock_.get(), .sweepEvery = 0ms});
    }
    struct Ask {
        httpserver::Recorder w;
        httpserver::TestRequest r;
        explicit Ask(std::string target, std::string peer = "127.0.0.1:40000") : r("GET", std::move(target)) {
            r->remoteAddr = peer;
            r->header.Set("Host", "127.0.0.1:4880");
        }
        request::Request req() { return request::Request(w, r.Get()); }
    };
    // The answer of GetSessionFromWR as "<SessID>" or "<code> <text>".
    std::string find(Ask& a, const std::vector<std::string>& ids = {}) {
        auto req = a.req();
        auto s = reg_->GetSessionFromWR(req, ids);
        if (!s) return std::to_string(errors::No(s.error())) + " " + s.error().Text();
        return (*s)->SessID().empty() ? "token " + (*s)->User() : (*s)->SessID();
    }
    std::shared_ptr<MemoryRows> rows_ = std::make_shared<MemoryRows>();
    std::unique_ptr<internal::Registry> reg_;
};

TEST_F(Registry, CredentialRoads) {
    auto plain = reg_->Login(token("1234", system_clock::now() + 1h), "192.0.2.7", false);
    ASSERT_TRUE(plain) << plain.error().Text();
    auto withToken = reg_->Login(token("77-3", system_clock::now() + 1h), "192.0.2.7", true);
    ASSERT_TRUE(withToken) << withToken.error().Text();
    const std::string id = (*plain)->SessID(), id2 = (*withToken)->SessID(), st = (*withToken)->SessToken();
    EXPECT_EQ(id.size(), 64u);
    EXPECT_EQ(id2.size(), 24u);
    EXPECT_EQ(st.size(), 32u);
    EXPECT_EQ((*withToken)->User(), "77");
    EXPECT_EQ((*withToken)->Pool()->User(), "77-3");
    const std::string longToken = "Bearer " + jwt("55", system_clock::now() + 1h);
    ASSERT_GT(longToken.size(), 100u);

    struct Case {
        const char* name;
        std::string target;
        std::vector<std::string> headers;  // "Name: value"
        std::string want;
        std::string peer = "127.0.0.1:40000";
    };
    const std::vector<Case> cases = {
        {"no credentials", "/", {}, "0"},
        {"no credentials from another computer", "/", {}, "401 unauthorized", "192.0.2.1:5000"},
        {"forwarded as loopback from another computer",
         "/",
         {"X-Forwarded-For: 127.0.0.1", "X-Client-IP: 127.0.0.1"},
         "401 unauthorized",
         "192.0.2.1:5000"},
        {"session 0 by header from another computer",
         "/",
         {"Authorization: Bearer 0"},
         "401 unauthorized",
         "[2001:db8::1]:5000"},
        {"IPv6 loopback", "/?sessid=0", {}, "0", "[::1]:5000"},
        {"own origin", "/", {"Origin: http://127.0.0.1:4880"}, "0"},
        {"page of another origin", "/", {"Origin: http://evil.example"}, "401 unauthorized"},
        {"page of another port", "/", {"Origin: http://127.0.0.1:9999"}, "401 unauthorized"},
        {"sandboxed page", "/", {"Origin: null"}, "401 unauthorized"},
        {"another host name", "/", {"Host: tavro.example:4880"}, "401 unauthorized"},
        {"no host", "/", {"Host: "}, "401 unauthorized"},
        {"bearer session ID", "/", {"Authorization: Bearer " + id}, id},
        {"bare session ID", "/", {"Authorization: " + id}, id},
        {"lower-case bearer is part of the ID", "/", {"Authorization: bearer " + id}, "440 session not found"},
        {"100 characters are a session ID", "/", {"Authorization: " + std::string(100, 'x')}, "440 session not found"},
        {"101 characters are a token",
         "/",
         {"Authorization: " + std::string(101, 'x')},
         "400 invalid auth header: expected 2 parts split by a space"},
        {"long bearer token", "/", {"Authorization: " + longToken}, "token 55"},
        {"empty header and cookie fall through", "/?sessid=" + id, {"Authorization: ", "Cookie: at="}, id},
        {"cookie without blank",
         "/?sessid=" + id,
         {"Cookie: at=nonsense"},
         "400 invalid auth header: expected 2 parts split by a space"},
        {"pw after its first _", "/?pw=abc_" + id, {}, id},
        {"pw without _", "/?pw=" + id, {}, id},
        {"session token through the header needs no cookie", "/", {"Authorization: Bearer " + id2}, id2},
        {"session token cookie missing", "/?sessid=" + id2, {}, "401 session cookie not set or incorrect"},
        {"session token cookie forged",
         "/?sessid=" + id2,
         {"Cookie: st_" + id2 + "=" + std::string(32, 'a')},
         "401 session cookie not set or incorrect"},
        {"session token cookie of another ID",
         "/?sessid=" + id2,
         {"Cookie: st_" + id + "=" + st},
         "401 session cookie not set or incorrect"},
        {"session token cookie", "/?sessid=" + id2, {"Cookie: st_" + id2 + "=" + st}, id2},
        {"unknown session", "/?sessid=nope", {}, "440 session not found"},
    };
    for (const auto& c : cases) {
        Ask a(c.target, c.peer);
        for (const auto& h : c.headers) {
            const auto colon = h.find(':');
            a.r->header.Set(h.substr(0, colon), h.substr(colon + 2 > h.size() ? h.size() : colon + 2));
        }
        rows_->lastUseWrites = 0;
        EXPECT_EQ(find(a), c.want) << c.name;
        EXPECT_EQ(rows_->lastUseWrites, 0) << c.name << ": a lookup within a minute writes no row";
    }
    EXPECT_EQ(rows_->rows.size(), 2u);
    EXPECT_FALSE(reg_->Logout("0"));
    EXPECT_TRUE(reg_->GetLocalSession());
    EXPECT_FALSE(reg_->Logout(id));
    EXPECT_EQ(rows_->rows.size(), 1u) << "logout deletes the row";
    Ask gone("/", "127.0.0.1:1");
    gone.r->header.Set("Authorization", id);
    EXPECT_EQ(find(gone), "440 session not found");
}

TEST_F(Registry, TokenCookieRefreshAndExpiry) {
    struct Case {
        const char* name;
        std::chrono::minutes left;
        bool refreshCookie;
        bool failRefresh;
        std::string want;
        bool refreshed;
        std::chrono::minutes sessionExpiry;  // from now; 0: no session
    };
    const std::vector<Case> cases = {
        {"an hour left: no refresh, 10 minutes", 60min, true, false, "token 1234", false, 10min},
        {"7 minutes left: its own expiry", 7min, true, false, "token 1234", false, 7min},
        {"4 minutes left: refreshed", 4min, true, false, "token 1234", true, 10min},
        {"4 minutes left and no rt: the token as it is", 4min, false, false, "token 1234", false, 4min},
        {"expired and no rt", -5min, false, false, "401 error validating auth token: Token is expired", false, 0min},
        {"expired, refresh refused", -5min, true, true, "401 refresh token revoked", true, 0min},
    };
    for (const auto& c : cases) {
        refreshes_ = 0;
        failRefresh_ = c.failRefresh;
        const auto now = system_clock::now();
        Ask a("/_17/api/x");
        std::string cookie = "at=Bearer " + jwt("1234", now + c.left);
        if (c.refreshCookie) cookie += "; rt=r1";
        a.r->header.Set("Cookie", cookie);
        auto req = a.req();
        auto s = reg_->GetSessionFromWR(req, {"17"});
        const std::string got =
            s ? "token " + (*s)->User() : std::to_string(errors::No(s.error())) + " " + s.error().Text();
        EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.name;
        EXPECT_EQ(refreshes_ > 0, c.refreshed) << c.name;
        const auto cookies = a.w.Headers().Values("Set-Cookie");
        if (c.refreshed) {
            ASSERT_EQ(cookies.size(), 2u) << c.name;
            if (c.failRefresh) {
                EXPECT_TRUE(cookies[0].starts_with("at=; Path=/; Expires=")) << cookies[0];
                EXPECT_TRUE(cookies[1].starts_with("rt=; Path=/; Expires=")) << cookies[1];
            } else {
                EXPECT_TRUE(cookies[0].starts_with("at=Bearer ey")) << cookies[0];
                EXPECT_TRUE(cookies[0].ends_with("; Path=/; SameSite=Strict")) << cookies[0];
                EXPECT_EQ(cookies[1], "rt=r2; Path=/; HttpOnly; SameSite=Strict");
            }
        } else {
            EXPECT_TRUE(cookies.empty()) << c.name;
        }
        if (c.sessionExpiry.count() == 0) continue;
        ASSERT_TRUE(s) << c.name;
        EXPECT_EQ((*s)->GetAllowedEvents(), std::vector<std::string>{"17"}) << c.name;
        EXPECT_EQ(reg_->Count(), 1) << "token sessions are not registered";
        auto t = (*s)->AuthToken();
        ASSERT_TRUE(t) << c.name << ": " << t.error().Text();
        EXPECT_NEAR(double(std::chrono::duration_cast<std::chrono::seconds>(t->Expiry.ToSysTime() - now).count()),
                    double(std::chrono::seconds(c.sessionExpiry).count()), 3.0)
            << c.name;
    }
}

TEST_F(Registry, CookiesOverTLSAreSecure) {
    Ask a("/");
    a.r->tls = true;
    auto req = a.req();
    Token t = token("1234", system_clock::now() + 1h);
    reg_->SetCookies(req, &t);
    const auto cookies = a.w.Headers().Values("Set-Cookie");
    ASSERT_EQ(cookies.size(), 2u);
    EXPECT_TRUE(cookies[0].ends_with("; Path=/; Secure; SameSite=Strict")) << cookies[0];
    EXPECT_EQ(cookies[1], "rt=r1; Path=/; HttpOnly; Secure; SameSite=Strict");
}

// A browser-like client: libcurl's cookie engine against a server on 127.0.0.1 that logs in with the
// token cookies, then answers who the cookies make the caller.
TEST_F(Registry, CookiesAsACookieEngineKeepsThem) {
    httpserver::Server server({}, [&](httpserver::ResponseWriter& w, httpserver::Request& r) {
        request::Request req(w, r);
        if (r.path == "/login") {
            Token t = token("1234", system_clock::now() + 1h);
            reg_->SetCookies(req, &t);
            (void)req.WriteString("ok");
        } else if (r.path == "/logout") {
            reg_->SetCookies(req, nullptr);
            (void)req.WriteString("bye");
        } else {
            auto s = reg_->GetSessionFromWR(req, {});
            (void)req.WriteString(s ? (*s)->SessID().empty() ? "token " + (*s)->User() : (*s)->SessID()
                                    : s.error().Text());
        }
    });
    ASSERT_TRUE(server.Listen());
    std::jthread run([&] { (void)server.Run(); });
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    std::string body;
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* d, std::size_t s, std::size_t n, void* out) {
            static_cast<std::string*>(out)->append(d, s * n);
            return s * n;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    auto get = [&](const std::string& path) {
        body.clear();
        const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + path;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
        return body;
    };
    EXPECT_EQ(get("/"), "0");
    EXPECT_EQ(get("/login"), "ok");
    curl_slist* list = nullptr;
    curl_easy_getinfo(curl, CURLINFO_COOKIELIST, &list);
    std::vector<std::string> kept;
    for (auto* l = list; l != nullptr; l = l->next) kept.emplace_back(l->data);
    curl_slist_free_all(list);
    ASSERT_EQ(kept.size(), 2u);
    std::sort(kept.begin(), kept.end());
    EXPECT_TRUE(kept[0].starts_with("#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t0\trt\tr1")) << kept[0];
    EXPECT_TRUE(kept[1].starts_with("127.0.0.1\tFALSE\t/\tFALSE\t0\tat\tBearer ey")) << kept[1];
    EXPECT_EQ(get("/"), "token 1234") << "the cookies come back";
    EXPECT_EQ(get("/logout"), "bye");
    EXPECT_EQ(get("/"), "0") << "cleared cookies are gone";
    curl_easy_cleanup(curl);
    server.Close();
}

TEST_F(Registry, SweepDropsIdleSessionsAndALaterRequestReloadsThem) {
    auto s = reg_->Login(token("1234", system_clock::now() + 1h), "192.0.2.7", false);
    ASSERT_TRUE(s);
    const std::string id = (*s)->SessID();
    EXPECT_EQ(reg_->Count(), 2);
    clock_.Advance(69s);
    reg_->closeExpired();
    EXPECT_EQ(reg_->Count(), 2) << "idle less than 70 s";
    clock_.Advance(1s);
    reg_->closeExpired();
    EXPECT_EQ(reg_->Count(), 1) << "dropped, not destroyed";
    EXPECT_EQ(rows_->rows.count(id), 1u);

    auto again = reg_->GetSession(id);
    ASSERT_TRUE(again) << again.error().Text();
    EXPECT_NE(*again, *s) << "reloaded from the row";
    EXPECT_EQ(rows_->lastUseWrites, 1) << "a reloaded session writes its last use at once";
    EXPECT_EQ(reg_->Count(), 2);

    clock_.Advance(31min);
    reg_->closeExpired();
    EXPECT_EQ(reg_->Count(), 1);
    auto expired = reg_->GetSession(id);
    ASSERT_FALSE(expired);
    EXPECT_EQ(expired.error().Text(), "session expired");
    EXPECT_EQ(errors::No(expired.error()), 440);
    EXPECT_EQ(rows_->rows.count(id), 1u) << "the row stays";

    // A dropped session with a session token: a forged cookie is refused before the row is touched.
    auto st = reg_->Login(token("1234", system_clock::now() + 1h), "192.0.2.7", true);
    ASSERT_TRUE(st);
    const std::string stID = (*st)->SessID(), stToken = (*st)->SessToken();
    clock_.Advance(70s);
    reg_->closeExpired();
    const int writes = rows_->lastUseWrites;
    Ask forged("/?sessid=" + stID);
    forged.r->header.Set("Cookie", "st_" + stID + "=" + std::string(32, 'x'));
    EXPECT_EQ(find(forged), "401 session cookie not set or incorrect");
    EXPECT_EQ(rows_->lastUseWrites, writes);
    EXPECT_EQ(reg_->Count(), 1) << "not reloaded";
    Ask right("/?sessid=" + stID);
    right.r->header.Set("Cookie", "st_" + stID + "=" + stToken);
    EXPECT_EQ(find(right), stID);
    EXPECT_EQ(rows_->lastUseWrites, writes + 1);

    // Without a database nothing logs in.
    internal::Registry bare("", 0, "", nullptr, false, Options{.sweepEvery = 0ms});
    EXPECT_EQ(bare.Login(token("1", system_clock::now() + 1h), "", false).error().Text(),
              "server does not support logins");
    EXPECT_EQ(bare.GetSession("x").error().Text(), "server does not support logins");
    EXPECT_EQ(bare.GetSession("").error().Text(), "no session ID given");
}

TEST_F(Registry, SweepClosesIdleConnectionsOfUserPoolsOnly) {
    OnlineServer online;
    reg_ = std::make_unique<internal::Registry>(
        "127.0.0.1", online.server.Port(), "", rows_, false,
        Options{.dialer = online.dialer(), .clock = clock_.get(), .sweepEvery = 0ms});
    std::vector<std::string> opened;
    auto s = reg_->Login(token("1234", system_clock::now() + 1h), "", false);
    ASSERT_TRUE(s);
    ASSERT_FALSE((*s)->WithEventConn("17", "TAVRO", [](event::EventConn&) { return Error{}; }));
    EXPECT_EQ(online.auths.at(0).substr(0, 9), "Bearer ey");
    EXPECT_EQ(reg_->CountEventConns(), 1);
    clock_.Advance(30s);
    (void)(*s)->used();
    reg_->closeExpired();
    EXPECT_EQ(reg_->CountEventConns(), 0);
    EXPECT_EQ(reg_->Count(), 2) << "the session was used meanwhile";

    // Above 20 connections a pool keeps idle ones 15 s; the admin user's pool "1" always 30 s.
    auto admin = reg_->Login(token("1", system_clock::now() + 1h), "", false);
    ASSERT_TRUE(admin);
    for (int i = 0; i < 21; ++i) {
        for (auto* who : {&*s, &*admin}) {
            ASSERT_FALSE(
                (*who)->WithEventConn(std::to_string(100 + i), "TAVRO", [](event::EventConn&) { return Error{}; }));
        }
    }
    EXPECT_EQ(reg_->CountEventConns(), 42);
    clock_.Advance(15s);
    (void)(*s)->used();
    (void)(*admin)->used();
    reg_->closeExpired();
    EXPECT_EQ((*s)->CountEventConns(), 0);
    EXPECT_EQ((*admin)->CountEventConns(), 21);
    EXPECT_EQ(reg_->GetLocalPool()->User(), "") << "the local pool is never swept";
    EXPECT_TRUE(reg_->Close());
}

// ---- against the throw-away MariaDB server ------------------------------------------------------------

TEST_F(Tokens, LiveDatabaseVanishedRow) {
    ZV_REQUIRE_TEST_DB(lib::testsupport::TestDB::MariaDB);
    const lib::testsupport::TestDBServer server = *lib::testsupport::FindTestDB(lib::testsupport::TestDB::MariaDB);
    const std::string host = server.Address();
    ASSERT_TRUE(lib::testsupport::livedb::FreshTables(server, "../tavrodb/tavrodb.sql",
                                                      "sessions, cache, emailJobs, emailJobMessages"));
    auto admin = lib::mariadb::New(host, server.user, server.password, server.db, false);
    ASSERT_TRUE(admin) << admin.error().Text();
    auto db = tavrodb::NewDB(host, server.user, server.password, server.db);
    ASSERT_TRUE(db) << db.error().Text();
    internal::Registry reg("", 0, "", *db, false, Options{.clock = clock_.get(), .sweepEvery = 0ms});
    auto s = reg.Login(token("1234", system_clock::now() + 1h), "192.0.2.7", true);
    ASSERT_TRUE(s) << s.error().Text();
    const std::string id = (*s)->SessID();
    auto saveCount = [&] {
        auto r = admin->QueryRow("SELECT SaveCount FROM sessions WHERE SessID=?", {id});
        return r ? std::get<std::int64_t>(r->front()) : -1;
    };
    EXPECT_TRUE(reg.GetSession(id));
    EXPECT_EQ(saveCount(), 0);
    clock_.Advance(61s);
    EXPECT_TRUE(reg.GetSession(id));
    EXPECT_TRUE(reg.GetSession(id));
    EXPECT_EQ(saveCount(), 1) << "one last-use write per minute";
    // The row's token is what another instance reads.
    auto row = (*db)->SessionGet(id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->AuthToken->RefreshToken, "r1");
    EXPECT_EQ(row->SessToken, (*s)->SessToken());

    // Another instance logged the session out.
    ASSERT_TRUE(admin->Exec("DELETE FROM sessions WHERE SessID=?", {id}));
    clock_.Advance(61s);
    auto gone = reg.GetSession(id);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().Text(), "session not found");
    EXPECT_EQ(reg.Count(), 1) << "logged out";
    admin->Close();
}

}  // namespace
}  // namespace tavro::sessions
