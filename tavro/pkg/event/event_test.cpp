#include "tavro/pkg/event/event.h"

#include <gtest/gtest.h>

#include "lib/qelbase/qelclient/clienttest/clienttest.h"
#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/testsupport.h"

namespace tavro::event {
namespace {

namespace errors = lib::log::errors;
using lib::qelbase::qelclient::clienttest::FakeEventServer;
using lib::testsupport::WaitUntil;
using namespace std::chrono_literals;

// An online event server on 127.0.0.1 and a connection of event "17" on a clock moved by hand.
struct Online {
    Online() {
        server.AnswerJob(1, 14, {.Code = 0, .Body = ""});
        server.AnswerJob(1, 1, {.Code = 0, .Body = ""});
        conn = NewEventConn("17", "/data", "EmailSender", [this] { return std::chrono::system_clock::time_point(now); });
    }
    Error open() { return conn->Open("127.0.0.1", server.Port(), "1234", "Bearer T"); }
    std::vector<lib::qelbase::qelclient::clienttest::Recorded> jobs(std::int64_t cat, std::int64_t sub) const {
        std::vector<lib::qelbase::qelclient::clienttest::Recorded> out;
        for (const auto& r : server.Requests()) {
            if (r.Category == cat && r.SubCategory == sub) out.push_back(r);
        }
        return out;
    }
    FakeEventServer server;
    std::chrono::system_clock::duration now = std::chrono::hours(1000);
    std::shared_ptr<EventConn> conn;
};

TEST(EventConn, OpenLogsInAndOpensTheEventByIDOnce) {
    Online o;
    EXPECT_FALSE(o.conn->HasClient());
    EXPECT_FALSE(o.open());
    EXPECT_TRUE(o.conn->Connected());
    EXPECT_FALSE(o.open()) << "connected: only the use is noted";
    ASSERT_EQ(o.jobs(1, 14).size(), 1u);
    EXPECT_EQ(o.jobs(1, 14)[0].Authorization, "Bearer T");
    ASSERT_EQ(o.jobs(1, 1).size(), 1u);
    EXPECT_EQ(o.jobs(1, 1)[0].Params, (std::vector<std::string>{"", "", "17", "", "1"}));
    EXPECT_EQ(o.conn->QELClient()->GetConnName(), "EmailSender");

    // The event server goes away: the client is forgotten, and the next Open connects again.
    lib::testsupport::CapturedLog log;
    o.server.BreakAll();
    ASSERT_TRUE(WaitUntil([&] { return !o.conn->HasClient(); }, "the disconnect"));
    EXPECT_TRUE(log.sink->Has("QEL disconnected"));
    EXPECT_FALSE(o.open());
    EXPECT_EQ(o.jobs(1, 14).size(), 2u);
    EXPECT_FALSE(o.conn->Close());
    EXPECT_FALSE(o.conn->HasClient());
    EXPECT_FALSE(o.conn->Close()) << "nothing to close";
}

TEST(EventConn, FailedLoginOrOpenLeavesItUnconnected) {
    Online o;
    o.server.AnswerJob(1, 14, {.Code = -401, .Body = R"({"error":"token refused"})"});
    const auto login = o.open();
    EXPECT_EQ(login.Text(), "login failed: token refused");
    EXPECT_FALSE(o.conn->HasClient());
    o.server.AnswerJob(1, 14, {.Code = 0, .Body = ""});
    o.server.AnswerJob(1, 1, {.Code = -404, .Body = R"({"error":"event not found"})"});
    EXPECT_EQ(o.open().Text(), "event not found");
    EXPECT_FALSE(o.conn->HasClient());
    EXPECT_EQ(o.conn->CheckEvent(), 1) << "no client";
}

TEST(EventConn, CheckEventAndExpiry) {
    Online o;
    ASSERT_FALSE(o.open());
    o.server.AnswerJob(16, 4, {.Code = 1, .Body = ""});
    EXPECT_EQ(o.conn->CheckEvent(), 2);
    o.server.AnswerJob(16, 4, {.Code = 0, .Body = ""});
    EXPECT_EQ(o.conn->CheckEvent(), 1);

    EXPECT_FALSE(o.conn->IsExpired(30s)) << "just used";
    o.now += 30s;
    o.conn->Acquire();
    EXPECT_FALSE(o.conn->IsExpired(30s)) << "in use";
    o.conn->Release();
    EXPECT_TRUE(o.conn->IsExpired(30s));

    o.server.Answer("trigger/create", {.Code = 0, .Body = "5"});
    auto ch = std::make_shared<lib::helpers::channel::Channel<lib::qelbase::qelclient::triggers::ModJobIDs>>(4);
    ASSERT_TRUE(o.conn->QELClient()->Triggers()->CreateModJobIDTrigger(ch));
    EXPECT_FALSE(o.conn->IsExpired(30s)) << "subscribed";
    EXPECT_TRUE(o.conn->IsExpired(0s)) << "at shutdown subscriptions do not keep it";
    EXPECT_FALSE(o.conn->Close());
    EXPECT_TRUE(o.conn->IsExpired(30s)) << "without client";
}

TEST(EventConn, FromFileTakesTheReportedIDAndOpensTheFileAgain) {
    int opens = 0;
    FileOpener opener = [&](const std::string& path, bool newFile) -> Result<OpenedFile> {
        ++opens;
        if (path == "/bad.ses") return std::unexpected(errors::New("no event server"));
        EXPECT_TRUE(newFile || opens > 1);
        return OpenedFile{"ab12", nullptr, 77};
    };
    EXPECT_EQ(NewEventConnFromFile("/bad.ses", "/data", false, opener).error().Text(), "no event server");
    auto conn = NewEventConnFromFile("/race.ses", "/data", true, opener);
    ASSERT_TRUE(conn) << conn.error().Text();
    EXPECT_EQ((*conn)->EventID(), "ab12");
    EXPECT_EQ((*conn)->FileName(), "/race.ses");
    EXPECT_EQ((*conn)->ConnName(), "TAVRO");
    EXPECT_EQ((*conn)->QELProcessID(), 77);
    EXPECT_FALSE((*conn)->Open("", 0, "", ""));
    EXPECT_EQ(opens, 3) << "without client the file is opened again, never a remote server dialled";
}

}  // namespace
}  // namespace tavro::event
