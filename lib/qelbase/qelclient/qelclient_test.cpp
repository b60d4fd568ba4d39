#include "lib/qelbase/qelclient/qelclient.h"

#include <gtest/gtest.h>

#include <atomic>

#include "lib/qelbase/qelclient/clienttest/clienttest.h"
#include "lib/qelbase/qelclient/internal/methods.h"
#include "lib/testsupport/testsupport.h"

namespace lib::qelbase::qelclient {
namespace {

using clienttest::FakeEventServer;
using clienttest::Recorded;
using namespace std::chrono_literals;

struct Connected {
    Connected() { EXPECT_FALSE(client->Connect("127.0.0.1", server.Port(), 0)); }
    std::size_t asked(std::string_view path) const {
        std::size_t n = 0;
        for (const auto& p : server.Paths()) n += p == path;
        return n;
    }
    FakeEventServer server;
    std::shared_ptr<cache::ManualClock> clock = std::make_shared<cache::ManualClock>();
    std::shared_ptr<QELClient> client = NewQELClient(clock);
};

// A cached read as the sub-APIs make them: the answer text of one path under the settings counter.
errors::Result<std::shared_ptr<const std::string>> cachedText(QELClient& c, const std::string& path) {
    return internal::CachedRead<std::string>(*c.Cache(), "TEST", path,
                                             [&] { return internal::ReadText(c.Exec(path, {})); });
}

TEST(QELClient, SubAPIsMadeOnceAndServerID) {
    Connected c;
    EXPECT_EQ(&c.client->File(), &c.client->File());
    EXPECT_EQ(&c.client->Settings(), &c.client->Settings());
    EXPECT_EQ(c.client->Triggers().get(), c.client->Triggers().get());

    // Made at each call, each works on its own.
    c.server.Answer("times/get", {.Code = 1, .Body = "[]"});
    auto first = c.client->Times();
    auto second = c.client->Times();
    EXPECT_TRUE(first.Get("bib", 1, 0));
    EXPECT_TRUE(second.Get("bib", 1, 0));
    EXPECT_EQ(c.asked("times/get?bib=1&result=0"), 2u);

    c.server.AnswerJob(1, 22, {.Code = 0, .Body = " SRV-7\r\n"});
    auto id = c.client->ServerID();
    ASSERT_TRUE(id) << id.error().Text();
    EXPECT_EQ(*id, " SRV-7\r\n");
    const auto job = c.server.Requests().back();
    EXPECT_EQ(job.Category, 1);
    EXPECT_EQ(job.SubCategory, 22);
    EXPECT_TRUE(job.Params.empty());

    c.server.AnswerJob(1, 22, {.Code = -404, .Body = R"({"error":"command unknown"})"});
    id = c.client->ServerID();
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().Text(), "command unknown");
    EXPECT_EQ(errors::No(id.error()), -404);
}

TEST(QELClient, CloseOfAClientNeverConnected) {
    auto clock = std::make_shared<cache::ManualClock>();
    auto client = NewQELClient(clock);
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return clock->NextDeadline().has_value(); }, "the sweep waiting"));
    EXPECT_FALSE(client->Close());
    EXPECT_EQ(clock->NextDeadline(), std::nullopt) << "the sweep has ended";
    EXPECT_EQ(client->Triggers()->Count(), 0u);
    auto err = client->Connect("127.0.0.1", 1, 0);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), "client closed");
    EXPECT_FALSE(client->Close());
}

TEST(QELClient, CachedReadStoresUnderTheCounterReadBeforeTheRequest) {
    Connected c;
    c.server.SetModJobIDs(5, 3);
    c.server.Answer("contests/get", {.Code = 1, .Body = "[1]"});
    std::atomic<int> calls{0};
    c.server.OnRequest([&](const Recorded& r) {
        // A write lands while the first read is on its way: the counters move before its answer.
        if (r.Text() == "contests/get" && calls++ == 0) c.server.SetModJobIDs(6, 4);
    });
    for (int i = 0; i < 3; ++i) {
        auto got = cachedText(*c.client, "contests/get");
        ASSERT_TRUE(got) << got.error().Text();
        EXPECT_EQ(**got, "[1]");
    }
    EXPECT_EQ(c.asked("contests/get"), 2u) << "asked again once, then served from the cache";
    EXPECT_EQ(c.client->ModJobIDSettings(), 4);
    EXPECT_NE(c.client->Cache()->Get<std::string>("TEST", "contests/get", 4), nullptr);
    EXPECT_EQ(c.client->Cache()->Get<std::string>("TEST", "contests/get", 3), nullptr) << "replaced";

    // A failed read is not cached.
    c.server.Answer("splits/get", {.Code = -500, .Body = R"({"error":"broken"})"});
    EXPECT_FALSE(cachedText(*c.client, "splits/get"));
    EXPECT_EQ(c.client->Cache()->Get<std::string>("TEST", "splits/get", 4), nullptr);
}

TEST(QELClient, CloseWhileOthersUseTheClient) {
    Connected c;
    c.server.Answer("times/get", {.Code = 1, .Body = "[]"});
    c.server.Answer("contests/get", {.Code = 1, .Body = "[]"});
    c.server.Answer("trigger/create", {.Code = 0, .Body = "17"});
    c.server.SetModJobIDs(1, 1);
    auto subscriber = std::make_shared<triggers::Triggers::Queue>(1);
    ASSERT_TRUE(c.client->Triggers()->Create(subscriber, 0, {}));
    // A caller waiting for an answer when the connection closes waits out its time limit: keep it short.
    auto exec = [&](const std::string& path) -> errors::Result<std::string> {
        auto r = c.client->ExecCommandWithTimeout(21, 1, {path, "1"}, {}, 200ms);
        if (!r) return std::unexpected(r.error());
        if (!r->Data) return std::string();
        return lib::qelbase::job::ReadAll(*r->Data);
    };
    std::atomic<int> done{0}, failedAfterClose{0};
    std::atomic<bool> closed{false};
    {
        lib::testsupport::Threads workers;
        for (int w = 0; w < 4; ++w) {
            workers.Start([&, w](std::stop_token st) {
                bool failed = false;
                while (!st.stop_requested()) {
                    const bool wasClosed = closed.load();
                    bool ok = exec("times/get?bib=" + std::to_string(w) + "&result=0").has_value();
                    ok = internal::CachedRead<std::string>(*c.client->Cache(), "TEST", "contests/get",
                                                           [&] { return exec("contests/get"); })
                             .has_value() &&
                         ok;
                    (void)c.client->Triggers()->Count();
                    (void)c.client->Triggers()->GetTrigger(17);
                    (void)&c.client->File();
                    (void)c.client->Times();
                    ++done;
                    if (wasClosed && !ok && !failed) {
                        failed = true;
                        ++failedAfterClose;
                    }
                }
            });
        }
        ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return done.load() >= 20; }, "the workers running"));
        for (int i = 0; i < 15; ++i) c.clock->Advance(10s);  // sweeps among the hits, some entries expiring
        closed = true;
        EXPECT_FALSE(c.client->Close());
        ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return failedAfterClose.load() == 4; }, "every worker failing"));
    }
    EXPECT_TRUE(subscriber->Closed());
    EXPECT_EQ(c.client->Triggers()->Count(), 0u);
    auto err = c.client->Times().Get("bib", 1, 0);
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().Text(), "not connected");
    auto later = std::make_shared<triggers::Triggers::Queue>(1);
    ASSERT_FALSE(c.client->Triggers()->Create(later, 0, {}));
    EXPECT_FALSE(later->Closed()) << "a refused create leaves the queue to its owner";
    EXPECT_EQ(c.client->Connect("127.0.0.1", c.server.Port(), 0).Text(), "client closed");
    EXPECT_EQ(c.clock->NextDeadline(), std::nullopt);
}

TEST(QELClient, DisconnectCallbackMayCloseAndDropTheClient) {
    Connected c;
    c.server.AnswerJob(1, 22, {.Code = 0, .Body = "S"});
    ASSERT_TRUE(c.client->ServerID());  // the fake knows a connection once it has sent a job
    std::atomic<bool> done{false};
    c.client->SetOnDisconnect([&] {
        (void)c.client->Close();
        c.client.reset();  // the last owner goes on the receiver's own task
        done = true;
    });
    c.server.BreakAll();
    EXPECT_TRUE(lib::testsupport::WaitUntil([&] { return done.load(); }, "the disconnect callback"));
}

}  // namespace
}  // namespace lib::qelbase::qelclient
