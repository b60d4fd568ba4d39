#include "lib/qelbase/qelclient/forwarding.h"

#include <gtest/gtest.h>

#include "lib/qelbase/qelclient/fields.h"
#include "lib/qelbase/qelclient/internal/testclient.h"

namespace lib::qelbase::qelclient {
namespace {

using internal::Paths;
using internal::TestClient;

// Returns the authorization each request of the path carried, in order.
std::vector<std::string> authorizationOf(const TestClient& c, std::string_view path) {
    std::vector<std::string> out;
    for (const auto& r : c.server.Requests()) {
        if (r.Text().starts_with(path)) out.push_back(r.Authorization);
    }
    return out;
}

TEST(ClientForwarding, TokenOnItsOwnJobsAndStartedFlag) {
    TestClient c;
    const Token token{.AccessToken = "abc.def", .TokenType = "Bearer"};
    // A refused start leaves the flag.
    c.server.Answer("forwarding/start", {.Code = -400, .Body = R"({"error":"no event id"})"});
    EXPECT_TRUE(c.client->Forwarding().Start("mirror", 0, token));
    EXPECT_FALSE(c.client->Forwarding().IsStarted());
    for (const char* path : {"forwarding/start", "forwarding/stop"}) c.server.Answer(path, {.Code = 0, .Body = ""});
    c.server.Answer("forwarding/active", {.Code = 0, .Body = "true"});
    c.server.Answer("forwarding/info", {.Code = 0, .Body = R"({"BytesSent":120,"BytesReceived":7})"});
    EXPECT_FALSE(c.client->Forwarding().Start("mirror host", 1234, token));
    EXPECT_TRUE(c.client->Forwarding().IsStarted());
    EXPECT_EQ(c.client->Forwarding().LastToken(), token);
    EXPECT_EQ(c.client->Forwarding().Active(), true);
    auto info = c.client->Forwarding().Info();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->BytesSent, 120);
    EXPECT_EQ(info->BytesReceived, 7);
    EXPECT_FALSE(c.client->Forwarding().Stop());
    EXPECT_FALSE(c.client->Forwarding().IsStarted());
    EXPECT_EQ(c.Sent(),
              (Paths{"forwarding/start?hostname=mirror&eventid=0", "forwarding/start?hostname=mirror+host&eventid=1234",
                     "forwarding/active", "forwarding/info", "forwarding/stop"}));
    // The token went with the start jobs only; the connection's other jobs carry none.
    EXPECT_EQ(authorizationOf(c, "forwarding/start"), (std::vector<std::string>{"Bearer abc.def", "Bearer abc.def"}));
    for (const auto& r : c.server.Requests()) {
        if (!r.Text().starts_with("forwarding/start")) {
            EXPECT_EQ(r.Authorization, "") << r.Text();
        }
    }
    // A token that would end the header line is refused before anything is sent.
    EXPECT_TRUE(c.client->Forwarding().Start("mirror", 1, {.AccessToken = "x\r\nJobID: 1", .TokenType = "Bearer"}));
    EXPECT_TRUE(c.Sent().empty());
}

TEST(ClientForwarding, RestartKeepsTimeAndTokenAlsoWhenItFails) {
    TestClient c;
    EXPECT_EQ(c.client->Forwarding().LastRestart(), WallTime{});
    const auto before = std::chrono::system_clock::now();
    const Token token{.AccessToken = "t2", .TokenType = "Bearer"};
    auto err = c.client->Forwarding().Restart(token);  // "command unknown": nothing answers it here
    ASSERT_TRUE(err);
    EXPECT_GE(c.client->Forwarding().LastRestart(), before);
    EXPECT_EQ(c.client->Forwarding().LastToken(), token);
    EXPECT_EQ(authorizationOf(c, "forwarding/restart"), (std::vector<std::string>{"Bearer t2"}));

    EXPECT_EQ(c.client->Backup().LastRestart(), WallTime{});
    EXPECT_TRUE(c.client->Backup().Restart());
    EXPECT_GE(c.client->Backup().LastRestart(), before);
}

TEST(ClientBackup, StartStopAndQueries) {
    TestClient c;
    for (const char* path : {"backup/start", "backup/stop"}) c.server.Answer(path, {.Code = 0, .Body = ""});
    c.server.Answer("backup/active", {.Code = 0, .Body = "false"});
    c.server.Answer("backup/info", {.Code = 0, .Body = R"({"BytesSent":5})"});
    EXPECT_FALSE(c.client->Backup().Start("127.0.0.1:1023", "C:\\backup\\run & go.qel"));
    EXPECT_TRUE(c.client->Backup().IsStarted());
    EXPECT_EQ(c.client->Backup().Active(), false);  // the server's view, not the flag
    EXPECT_EQ(c.client->Backup().Info()->BytesSent, 5);
    c.server.Answer("backup/stop", {.Code = -500, .Body = R"({"error":"busy"})"});
    EXPECT_TRUE(c.client->Backup().Stop());
    EXPECT_TRUE(c.client->Backup().IsStarted());
    c.server.Answer("backup/stop", {.Code = 0, .Body = ""});
    EXPECT_FALSE(c.client->Backup().Stop());
    EXPECT_FALSE(c.client->Backup().IsStarted());
    c.server.Answer("backup/active", {.Code = 0, .Body = "yes"});
    EXPECT_FALSE(c.client->Backup().Active());
    EXPECT_EQ(c.Sent(), (Paths{"backup/start?hostname=127.0.0.1%3A1023&filename=C%3A%5Cbackup%5Crun+%26+go.qel",
                               "backup/active", "backup/info", "backup/stop", "backup/stop", "backup/active"}));
}

TEST(ClientCustomFields, CachedPerCounterAndFoundByName) {
    TestClient c;
    c.Counters(2);
    c.server.Answer("fields/get", {.Code = 0,
                                   .Body = R"([{"ID":1,"Name":"Größe","Type":0},{"ID":2,"Name":"GRÖßE"},)"
                                           R"({"ID":3,"Name":"Club"}])"});
    auto all = c.client->CustomFields().GetAll();
    ASSERT_TRUE(all) << all.error().Text();
    EXPECT_EQ((*all)->size(), 3u);
    auto size = c.client->CustomFields().GetByName("grÖßE");
    ASSERT_TRUE(size);
    ASSERT_TRUE(size->has_value());
    EXPECT_EQ((*size)->ID, 1);  // the first that matches
    auto none = c.client->CustomFields().GetByName("Shirt");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    EXPECT_EQ(c.Sent(), Paths{"fields/get"});
    c.Counters(3);
    EXPECT_TRUE(c.client->CustomFields().GetByName("club"));
    EXPECT_EQ(c.Sent(), Paths{"fields/get"});

    c.server.Answer("fields/save", {.Code = 0, .Body = "[9]"});
    c.server.Answer("fields/delete", {.Code = -400, .Body = R"({"error":"custom field 9 not found"})"});
    EXPECT_FALSE(c.client->CustomFields().Save({{.Name = "Shirt"}}));
    EXPECT_EQ(c.client->CustomFields().Delete(9).Text(), "custom field 9 not found");
    EXPECT_EQ(c.Sent(), (Paths{"fields/save", "fields/delete?id=9"}));
    EXPECT_TRUE(c.server.Requests().at(c.server.Requests().size() - 2).Body.starts_with(R"([{"ID":0,"Name":"Shirt",)"));
    c.Counters(4);
    c.server.Answer("fields/get", {.Code = -500, .Body = R"({"error":"busy"})"});
    EXPECT_FALSE(c.client->CustomFields().GetByName("club"));
}

}  // namespace
}  // namespace lib::qelbase::qelclient
