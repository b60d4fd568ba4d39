#include "qelserver/pkg/events/events.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "lib/qelbase/qelconn/jobserver/jobserver.h"
#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"

namespace qelserver::events {
namespace {

namespace jobserver = lib::qelbase::qelconn::jobserver;

TEST(RegistryTest, LiveBackupOfAnOpenedEventLogsInWithTheServersJobKey) {
    std::mutex mu;
    std::vector<std::string> logins;  // the tokens of the target's logins
    jobserver::JobServer target([&](const jobserver::Job& req, jobserver::Session& s) {
        const auto& j = req.Job;
        if (j.Category == 1 && j.SubCategory == 14) {
            std::lock_guard lock(mu);
            logins.push_back(j.AuthToken);
        }
        s.Answer(j.Category == 21 ? j.Respond(1, "[]") : j.Respond(0, j.SubCategory == 8 ? "ABCDE" : ""));
    });
    lib::testsupport::TempDir dir{"registry"};
    const std::string file = dir.File("run.qel");
    ASSERT_TRUE(database::sqlite::SQLite(file).Create());

    Registry registry({.commands = {.forwarding = {.backupPort = target.Port(), .jobKey = "k3y-of-this-server"}}});
    auto event = registry.GetOrCreateEvent(file, "", {});
    ASSERT_TRUE(event);
    const QELJob open{.Category = 1, .SubCategory = 1, .Param = {file}};
    ASSERT_GE(event->ProcessJob(open).Result, 0);
    const QELJob start{.Category = 21,
                       .SubCategory = 1,
                       .Param = {"backup/start?hostname=127.0.0.1&filename=" + dir.File("copy.qel"), "1"}};
    const JobResult started = event->ProcessJob(start);
    EXPECT_EQ(started.Result, 0) << started.Data;
    {
        std::lock_guard lock(mu);
        EXPECT_EQ(logins, std::vector<std::string>{"k3y-of-this-server"});
    }
    registry.Release(event, 0, true);
}

}  // namespace
}  // namespace qelserver::events
