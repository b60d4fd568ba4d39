#include "timing/pkg/events/events.h"

#include <gtest/gtest.h>

#include <thread>

#include "lib/qelbase/qelclient/clienttest/clienttest.h"
#include "lib/testsupport/testsupport.h"
#include "timing/pkg/devices/types/fakedevice/fakedevice.h"

namespace timing::events {
namespace {

using ::lib::qelbase::qelclient::clienttest::FakeEventServer;
using ::lib::testsupport::WaitUntil;

TEST(Events, KeysAreHostPortAndEventIDAsGiven) {
    auto events = NewEvents(nullptr, nullptr);
    EXPECT_EQ(events->Count(), 0u);
    EXPECT_EQ(events->ConnectionCount(), 0u);
    EXPECT_TRUE(events->GetAll().empty());
    EXPECT_TRUE(events->ConnectionsAll().empty());

    std::vector<std::shared_ptr<event::Event>> got(8);
    {
        std::vector<std::jthread> callers;
        for (int i = 0; i < 8; ++i) callers.emplace_back([&, i] { got[i] = events->Get("localhost", 1023, "5"); });
    }
    for (const auto& e : got) EXPECT_EQ(e, got[0]);
    EXPECT_NE(events->Get("LOCALHOST", 1023, "5"), got[0]);
    EXPECT_NE(events->Get("localhost", 1024, "5"), got[0]);
    EXPECT_EQ(events->Count(), 3u);

    events->CloseEvent("localhost", 1023, "missing");
    events->CloseEvent("localhost", 1023, "5");
    EXPECT_EQ(events->Count(), 2u);
    EXPECT_NE(events->Get("localhost", 1023, "5"), got[0]);
    events->Close();
    events->Close();
}

TEST(Events, TheSweepDropsEventsWithoutUsersAndKeepsUsedOnes) {
    FakeEventServer server;
    server.AnswerJob(1, 15, {.Code = 0, .Body = ""});
    server.Respond([](const ::lib::qelbase::qelclient::clienttest::Recorded& r)
                       -> std::optional<::lib::qelbase::qelclient::clienttest::Reply> {
        if (r.Category == 1 && r.SubCategory == 1) {
            if (r.Params.size() > 2 && r.Params[2] == "open") return {{.Code = 0, .Body = ""}};
            return {{.Code = -32, .Body = R"({"error":"event not open"})"}};
        }
        return std::nullopt;
    });
    server.Answer("settings/getsettings", {.Code = 0, .Body = R"({"EventDate":"2024-06-01"})"});
    auto events = NewEvents(nullptr, nullptr);
    EXPECT_FALSE(events->Get("127.0.0.1", server.Port(), "gone")->GetUser(0, ""));
    auto open = events->Get("127.0.0.1", server.Port(), "open");
    auto user = open->GetUser(0, "");
    ASSERT_TRUE(user);
    auto device = std::make_shared<devices::types::fakedevice::Device>("D");
    ASSERT_TRUE((*user)->ConnectDevice(device, "Start", {}, {}, {}));
    EXPECT_EQ(events->ConnectionCount(), 1u);
    const auto all = events->ConnectionsAll();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all.at("open").size(), 1u);

    events->CloseExpiredEvents();
    ASSERT_EQ(events->Count(), 1u);
    EXPECT_EQ(events->GetAll()[0], open);

    events->ShutDown();
    EXPECT_EQ(events->Count(), 0u);
    ASSERT_TRUE(WaitUntil([&] { return (*user)->ConnectionCount() == 0; }, "the connection ending"));
}

}  // namespace
}  // namespace timing::events
