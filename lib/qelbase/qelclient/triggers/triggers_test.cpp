#include "lib/qelbase/qelclient/triggers/triggers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "eventmodel/record/record.h"
#include "lib/qelbase/qelclient/clienttest/clienttest.h"
#include "lib/testsupport/testsupport.h"

namespace lib::qelbase::qelclient::triggers {
namespace {

using clienttest::FakeEventServer;
using clienttest::Recorded;
using clienttest::Reply;
using namespace std::chrono_literals;

struct Counters final : cache::ModJobIDs {
    std::int64_t ModJobID() override { return 0; }
    std::int64_t ModJobIDSettings() override { return 0; }
};

// A connection to a fake event server with the subscriptions of one client on a manual clock.
struct Subscribed {
    Subscribed() {
        EXPECT_FALSE(conn.Connect("127.0.0.1", server.Port(), 0));
        server.Answer("trigger/create", {.Code = 0, .Body = "17"});
    }
    std::vector<Recorded> requests(std::string_view path) const {
        std::vector<Recorded> out;
        for (auto& r : server.Requests()) {
            if (r.Text().starts_with(path)) out.push_back(r);
        }
        return out;
    }
    FakeEventServer server;
    qelconn::QELConn conn;
    Counters counters;
    std::shared_ptr<cache::Cache> cache = cache::NewCache(counters);
    std::shared_ptr<cache::ManualClock> clock = std::make_shared<cache::ManualClock>();
    Triggers triggers{conn, cache, clock};
};

TriggerResult message(std::int64_t id, std::string data) { return {.TriggerID = id, .Data = std::move(data)}; }

TEST(Triggers, CreateRegistersUnderTheIDTheServerAnswers) {
    struct Case {
        Reply reply;
        std::string error;  // empty: registered under 17
    };
    const Case cases[] = {
        {{0, "17"}, ""},
        {{1, "17"}, ""},  // a JSON number
        {{0, "0"}, "invalid triggerID creating trigger"},
        {{0, "-1"}, "invalid triggerID creating trigger"},
        {{0, "seventeen"}, "invalid triggerID creating trigger"},
        {{0, ""}, "invalid triggerID creating trigger"},
        {{-400, R"({"error":"bad filter"})"}, "bad filter"},
    };
    for (const auto& tc : cases) {
        Subscribed s;
        s.server.Answer("trigger/create", tc.reply);
        auto q = std::make_shared<Triggers::Queue>(1);
        eventmodel::TriggerSettings settings;
        settings.TriggerType = eventmodel::TriggerType::kNewRawData;
        auto id = s.triggers.Create(q, 5, settings);
        if (tc.error.empty()) {
            ASSERT_TRUE(id) << id.error().Text();
            EXPECT_EQ(*id, 17);
            EXPECT_NE(s.triggers.GetTrigger(17), nullptr);
        } else {
            ASSERT_FALSE(id) << tc.reply.Body;
            EXPECT_EQ(id.error().Text(), tc.error);
            EXPECT_EQ(s.triggers.GetTrigger(17), nullptr);
        }
        EXPECT_EQ(s.triggers.Count(), tc.error.empty() ? 1u : 0u);
        const auto sent = s.requests("trigger/create");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].Text(), "trigger/create?replayFrom=5");
        EXPECT_EQ(sent[0].Body, eventmodel::record::ToJSON(settings));
    }
}

TEST(Triggers, DeliversByIDAndDropsWhatIsNotTakenWithinTheLimit) {
    Subscribed s;
    auto q17 = std::make_shared<Triggers::Queue>(1);
    auto q20 = std::make_shared<Triggers::Queue>(10);
    ASSERT_TRUE(s.triggers.Create(q17, 0, {}));
    s.server.Answer("trigger/create", {.Code = 0, .Body = "20"});
    ASSERT_TRUE(s.triggers.Create(q20, 0, {}));

    ASSERT_TRUE(s.server.Push(message(18, "nobody")));  // no subscription: dropped
    ASSERT_TRUE(s.server.Push(message(17, "first")));   // fills q17, which is not read
    ASSERT_TRUE(s.server.Push(message(17, "second")));  // offered until the limit
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return s.clock->NextDeadline().has_value(); }, "the offer"));
    const auto offered = *s.clock->NextDeadline();
    EXPECT_EQ(offered - s.clock->Now(), Triggers::kDeliveryLimit);
    ASSERT_TRUE(s.server.Push(message(20, "other")));  // behind the stalled offer
    EXPECT_EQ(q20->Size(), 0u);

    s.clock->Advance(Triggers::kDeliveryLimit - 1ms);
    EXPECT_EQ(s.clock->NextDeadline(), offered) << "still offered before the limit";
    s.clock->Advance(1ms);  // "second" is dropped, "other" goes through
    auto other = q20->ReceiveFor(lib::testsupport::kWaitLimit);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->Data, "other");

    ASSERT_TRUE(s.server.Push(message(17, "third")));
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return s.clock->NextDeadline().has_value(); }, "the next offer"));
    EXPECT_EQ(q17->Receive()->Data, "first");
    auto third = q17->ReceiveFor(lib::testsupport::kWaitLimit);  // taken once the subscriber reads
    ASSERT_TRUE(third);
    EXPECT_EQ(third->Data, "third");
    EXPECT_EQ(q20->Size(), 0u) << "messages for 17 and 18 never reach 20";
}

TEST(Triggers, AnExporterLosesNothingWhileItIsSlowAndOthersKeepTheLimit) {
    Subscribed s;
    auto exporter = std::make_shared<Channel<ExporterMessage>>(1);
    ASSERT_TRUE(s.triggers.CreateExporterTrigger(4, 0, exporter));
    constexpr int kBurst = 300;  // far more than the queues between the connection and the exporter hold
    for (int i = 1; i <= kBurst; ++i) {
        TriggerResult m{.TriggerID = 17,
                        .RawDataID = i,
                        .Data = R"({"DestType":"tcp","Dest":"x","Data":")" + std::to_string(i) + R"("})"};
        ASSERT_TRUE(s.server.Push(m));
    }
    // Long past the limit for any other subscriber: the exporter's messages wait for it.
    for (int i = 0; i < 20; ++i) s.clock->Advance(Triggers::kDeliveryLimit);
    for (int i = 1; i <= kBurst; ++i) {
        auto m = exporter->ReceiveFor(lib::testsupport::kWaitLimit);
        ASSERT_TRUE(m) << "message " << i;
        EXPECT_EQ(m->RawDataID, i);
        EXPECT_EQ(m->Data.Data, std::to_string(i));
        s.clock->Advance(Triggers::kDeliveryLimit);
    }
}

TEST(Triggers, WhatComesBeforeTheRegistrationGoesToTheNewQueueFirst) {
    // The server pushes the replay as it answers; the client registers the queue only after reading the
    // answer, so these messages come for an ID it does not know yet.
    Subscribed s;
    s.server.Respond([&](const Recorded& r) -> std::optional<Reply> {
        if (!r.Text().starts_with("trigger/create")) return std::nullopt;
        EXPECT_TRUE(s.server.Push(message(17, "replayed 1")));
        EXPECT_TRUE(s.server.Push(message(18, "nobody's")));
        EXPECT_TRUE(s.server.Push(message(17, "replayed 2")));
        return Reply{.Code = 0, .Body = "17"};
    });
    auto q = std::make_shared<Triggers::Queue>(10);
    ASSERT_TRUE(s.triggers.Create(q, 3, {}));
    ASSERT_TRUE(s.server.Push(message(17, "live")));
    for (const char* want : {"replayed 1", "replayed 2", "live"}) {
        auto got = q->ReceiveFor(lib::testsupport::kWaitLimit);
        ASSERT_TRUE(got) << want;
        EXPECT_EQ(got->Data, want);
    }
    // Kept only while a create waits: the stray message for 18 is gone with it.
    s.server.Respond(nullptr);
    s.server.Answer("trigger/create", {.Code = 0, .Body = "18"});
    auto q18 = std::make_shared<Triggers::Queue>(10);
    ASSERT_TRUE(s.triggers.Create(q18, 0, {}));
    ASSERT_TRUE(s.server.Push(message(18, "after")));
    auto got = q18->ReceiveFor(lib::testsupport::kWaitLimit);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Data, "after");
}

// A sink that keeps what it takes, or refuses from a given frame on.
struct Kept final : Sink {
    bool Take(const Burst& frames) override {
        std::lock_guard l(mu);
        for (const auto& f : *frames) {
            if (refuseFrom >= 0 && int(got.size()) >= refuseFrom) return false;
            got.push_back(f);
        }
        return true;
    }
    void End() override { ++ended; }
    std::vector<Frame> frames() {
        std::lock_guard l(mu);
        return got;
    }
    std::mutex mu;
    std::vector<Frame> got;
    int refuseFrom = -1;
    std::atomic<int> ended{0};
};

std::atomic<int> encoded{0};
Frame encodeData(const TriggerResult& m) {
    ++encoded;
    return std::make_shared<const std::string>("<" + m.Data + ">");
}
Frame encodeOther(const TriggerResult& m) { return std::make_shared<const std::string>(m.Data); }

TEST(Triggers, AlikeSinksShareOneTriggerAndOneFramePerMessage) {
    Subscribed s;
    std::atomic<int> nextID{16};
    s.server.Respond([&](const Recorded& r) -> std::optional<Reply> {
        if (r.Text().starts_with("trigger/create")) return Reply{.Code = 0, .Body = std::to_string(++nextID)};
        if (r.Text().starts_with("trigger/delete")) return Reply{};
        return std::nullopt;
    });
    eventmodel::TriggerSettings passings;
    passings.TriggerType = eventmodel::TriggerType::kNewRawData;
    eventmodel::TriggerSettings times = passings;
    times.TriggerType = eventmodel::TriggerType::kNewTime;
    auto a = std::make_shared<Kept>(), b = std::make_shared<Kept>(), c = std::make_shared<Kept>();
    auto d = std::make_shared<Kept>(), e = std::make_shared<Kept>();
    ASSERT_EQ(s.triggers.Share(a, 0, passings, encodeData).value_or(0), 17);
    ASSERT_EQ(s.triggers.Share(b, 0, passings, encodeData).value_or(0), 17) << "the same settings: shared";
    ASSERT_EQ(s.triggers.Share(c, 0, times, encodeData).value_or(0), 18) << "other settings: a trigger of its own";
    ASSERT_EQ(s.triggers.Share(d, 0, passings, encodeOther).value_or(0), 19) << "another encoder: its own";
    ASSERT_EQ(s.triggers.Share(e, 5, passings, encodeData).value_or(0), 20) << "a replay is its sink's alone";
    EXPECT_EQ(s.requests("trigger/create").size(), 4u);

    encoded = 0;
    for (const char* m : {"1", "2", "3"}) ASSERT_TRUE(s.server.Push(message(17, m)));
    ASSERT_TRUE(s.server.Push(message(18, "t")));
    ASSERT_TRUE(
        lib::testsupport::WaitUntil([&] { return b->frames().size() == 3 && c->frames().size() == 1; }, "delivery"));
    const auto got = a->frames();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(*got[0], "<1>");
    EXPECT_EQ(*got[2], "<3>");
    EXPECT_EQ(got[1], b->frames()[1]) << "both sinks hold the very same frame";
    EXPECT_EQ(encoded.load(), 4) << "once per message, not per sink";
    EXPECT_TRUE(d->frames().empty());
    EXPECT_TRUE(e->frames().empty());

    // The trigger lives until its last sink leaves.
    s.triggers.Leave(17, a);
    EXPECT_TRUE(s.requests("trigger/delete").empty());
    ASSERT_TRUE(s.server.Push(message(17, "4")));
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return b->frames().size() == 4; }, "delivery after a leave"));
    EXPECT_EQ(a->frames().size(), 3u) << "nothing for a sink that left";
    s.triggers.Leave(17, b);
    ASSERT_EQ(s.requests("trigger/delete").size(), 1u);
    EXPECT_EQ(s.requests("trigger/delete")[0].Text(), "trigger/delete?id=17");
    EXPECT_EQ(s.triggers.GetTrigger(17), nullptr);
    EXPECT_EQ(a->ended.load() + b->ended.load(), 0) << "leaving is no end to report";
    // A newcomer after the last leave gets a new trigger.
    ASSERT_EQ(s.triggers.Share(a, 0, passings, encodeData).value_or(0), 21);
}

TEST(Triggers, ASinkThatRefusesIsCutOffAndTheOthersGoOn) {
    Subscribed s;
    auto slow = std::make_shared<Kept>(), fast = std::make_shared<Kept>();
    slow->refuseFrom = 2;
    ASSERT_TRUE(s.triggers.Share(slow, 0, {}, encodeData));
    ASSERT_TRUE(s.triggers.Share(fast, 0, {}, encodeData));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(s.server.Push(message(17, std::to_string(i))));
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return fast->frames().size() == 5; }, "the fast sink's frames"));
    EXPECT_EQ(slow->ended.load(), 1);
    EXPECT_EQ(slow->frames().size(), 2u);
    EXPECT_EQ(s.triggers.GetTrigger(17)->Sinks(), 1u);
    EXPECT_EQ(fast->ended.load(), 0);
    // The cut-off sink still leaves as usual; the trigger stays for the other.
    s.triggers.Leave(17, slow);
    EXPECT_TRUE(s.requests("trigger/delete").empty());
}

TEST(Triggers, ConnectionEndEndsTheSinksAndALaterShareAtOnce) {
    Subscribed s;
    auto a = std::make_shared<Kept>(), late = std::make_shared<Kept>();
    ASSERT_TRUE(s.triggers.Share(a, 0, {}, encodeData));
    s.server.BreakAll();
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return a->ended.load() == 1; }, "the end of the sink"));
    ASSERT_TRUE(s.triggers.Share(late, 0, {}, encodeData));
    EXPECT_EQ(late->ended.load(), 1);
}

TEST(Triggers, AStalledSubscriberNeverHoldsTheAnswersOfTheConnection) {
    // The subscriber reads nothing and the manual clock never lets an offer lapse: the dispatcher
    // stays on the first message. The answers behind the pushed messages still arrive.
    Subscribed s;
    auto q = std::make_shared<Triggers::Queue>(1);
    ASSERT_TRUE(s.triggers.Create(q, 0, {}));
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(s.server.Push(message(17, std::to_string(i))));
    s.server.Answer("trigger/update", {});
    EXPECT_FALSE(s.triggers.Update(17, {}));
    EXPECT_FALSE(s.triggers.Update(17, {}));
    s.triggers.Close();
}

TEST(Triggers, DeleteClosesTheQueueBeforeAskingTheServer) {
    Subscribed s;
    auto q = std::make_shared<Triggers::Queue>(1);
    ASSERT_TRUE(s.triggers.Create(q, 0, {}));
    std::atomic<int> closedWhenAsked{-1};
    s.server.OnRequest([&](const Recorded& r) {
        if (r.Text().starts_with("trigger/delete")) closedWhenAsked = q->Closed();
    });
    s.server.Answer("trigger/delete", {.Code = -400, .Body = R"({"error":"trigger not found"})"});
    auto err = s.triggers.Delete(17);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), "trigger not found");
    EXPECT_EQ(closedWhenAsked.load(), 1);
    EXPECT_EQ(s.triggers.Count(), 0u);
    closedWhenAsked = -1;
    (void)s.triggers.Delete(17);  // nothing local: only the request
    EXPECT_EQ(closedWhenAsked.load(), 1);

    s.server.Answer("trigger/update", {});
    s.server.Answer("trigger/replay", {});
    EXPECT_FALSE(s.triggers.Update(17, {}));
    EXPECT_FALSE(s.triggers.Replay(17, 5));
    EXPECT_EQ(s.server.Paths(),
              (std::vector<std::string>{"trigger/create?replayFrom=0", "trigger/delete?id=17", "trigger/delete?id=17",
                                        "trigger/update?id=17", "trigger/replay?from=5&id=17"}));
}

TEST(Triggers, ConnectionEndClosesEveryQueueAndKeepsTheRegistrations) {
    Subscribed s;
    auto plain = std::make_shared<Triggers::Queue>(1);
    auto counters = std::make_shared<Channel<ModJobIDs>>(1);
    ASSERT_TRUE(s.triggers.Create(plain, 0, {}));
    s.server.Answer("trigger/create", {.Code = 0, .Body = "18"});
    ASSERT_TRUE(s.triggers.CreateModJobIDTrigger(counters));
    s.server.BreakAll();
    EXPECT_EQ(plain->ReceiveFor(lib::testsupport::kWaitLimit), std::nullopt);
    EXPECT_TRUE(plain->Closed());
    EXPECT_EQ(counters->ReceiveFor(lib::testsupport::kWaitLimit), std::nullopt);
    EXPECT_TRUE(counters->Closed());
    EXPECT_EQ(s.triggers.Count(), 2u);
    EXPECT_TRUE(s.triggers.GetTrigger(17)->Closed());
    EXPECT_TRUE(s.triggers.Delete(17));  // removed, then the dead connection fails
    EXPECT_EQ(s.triggers.Count(), 1u);
}

TEST(Triggers, ConversionsOfTheThreeCreators) {
    struct CounterCase {
        std::string body;
        std::int64_t mid, settings;
    };
    for (const auto& tc :
         {CounterCase{"12;9", 12, 9}, CounterCase{"12", 12, 0}, CounterCase{"x;9", 0, 9}, CounterCase{"", 0, 0}}) {
        const auto got = ToModJobIDs(message(8, tc.body));
        EXPECT_EQ(got.ModJobID, tc.mid) << tc.body;
        EXPECT_EQ(got.ModJobIDSettings, tc.settings) << tc.body;
    }
    TriggerResult exporter{.TriggerID = 5,
                           .RawDataID = 77,
                           .Bib = 12,
                           .Data = R"({"DestType":"tcp","dest":"h:1","Data":"12;x","MTB":2,"MQL":9,"Other":1})"};
    auto e = ToExporterMessage(exporter);
    EXPECT_EQ(e.Bib, 12);
    EXPECT_EQ(e.RawDataID, 77);
    EXPECT_EQ(e.Data.DestType, "tcp");
    EXPECT_EQ(e.Data.Dest, "h:1");
    EXPECT_EQ(e.Data.Data, "12;x");
    EXPECT_EQ(e.Data.MTB, 2);
    EXPECT_EQ(e.Data.MQL, 9);
    exporter.Data = R"({"DestType":"tcp","MTB":"x"})";
    e = ToExporterMessage(exporter);
    EXPECT_EQ(e.Bib, 12) << "passed on all the same";
    EXPECT_EQ(e.Data.DestType, "");
    e = ToExporterMessage(lib::qelbase::job::ReplayEndMessage(5, 3));
    EXPECT_EQ(e.ReplayEnd, 3) << "a replay's end";
    EXPECT_EQ(e.RawDataID, 0);
    EXPECT_EQ(ToExporterMessage(exporter).ReplayEnd, 0);
    EXPECT_EQ(ToSettings(message(9, R"({"EventName":"Run"})")).size(), 1u);
    EXPECT_TRUE(ToSettings(message(9, "not json")).empty());

    // End to end: what each creator sends, and the converted record its subscriber gets.
    Subscribed s;
    auto exporters = std::make_shared<Channel<ExporterMessage>>(1);
    auto counters = std::make_shared<Channel<ModJobIDs>>(1);
    auto settings = std::make_shared<Channel<eventmodel::variant::VariantMap>>(1);
    s.server.Answer("trigger/create", {.Code = 0, .Body = "31"});
    ASSERT_TRUE(s.triggers.CreateExporterTrigger(4, 100, exporters));
    s.server.Answer("trigger/create", {.Code = 0, .Body = "32"});
    ASSERT_TRUE(s.triggers.CreateModJobIDTrigger(counters));
    s.server.Answer("trigger/create", {.Code = 0, .Body = "33"});
    ASSERT_TRUE(s.triggers.CreateSettingsTrigger({"EventName", "UTCOffset"}, settings));
    const auto sent = s.requests("trigger/create");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].Text(), "trigger/create?replayFrom=100&tellReplayEnd=1");
    EXPECT_EQ(sent[1].Text(), "trigger/create?replayFrom=0");
    EXPECT_EQ(sent[2].Text(), "trigger/create?replayFrom=0");
    auto e5 = eventmodel::record::FromJSON<eventmodel::TriggerSettings>(sent[0].Body);
    auto e8 = eventmodel::record::FromJSON<eventmodel::TriggerSettings>(sent[1].Body);
    auto e9 = eventmodel::record::FromJSON<eventmodel::TriggerSettings>(sent[2].Body);
    ASSERT_TRUE(e5 && e8 && e9);
    EXPECT_EQ(e5->TriggerType, eventmodel::TriggerType::kExporter);
    EXPECT_EQ(e5->ExporterID, 4);
    EXPECT_EQ(e8->TriggerType, eventmodel::TriggerType::kNewChangeCounter);
    EXPECT_EQ(e9->TriggerType, eventmodel::TriggerType::kSettingChanged);
    EXPECT_EQ(e9->SettingNames, (std::vector<std::string>{"EventName", "UTCOffset"}));

    ASSERT_TRUE(s.server.Push({.TriggerID = 31, .RawDataID = 8, .Bib = 3, .Data = R"({"Dest":"d"})"}));
    ASSERT_TRUE(s.server.Push(message(32, "40;7")));
    ASSERT_TRUE(s.server.Push(message(33, R"({"EventName":"Run"})")));
    auto gotE = exporters->ReceiveFor(lib::testsupport::kWaitLimit);
    auto gotC = counters->ReceiveFor(lib::testsupport::kWaitLimit);
    auto gotS = settings->ReceiveFor(lib::testsupport::kWaitLimit);
    ASSERT_TRUE(gotE && gotC && gotS);
    EXPECT_EQ(gotE->Bib, 3);
    EXPECT_EQ(gotE->Data.Dest, "d");
    EXPECT_EQ(gotC->ModJobID, 40);
    EXPECT_EQ(gotC->ModJobIDSettings, 7);
    EXPECT_TRUE(gotS->GetItem("EventName").has_value());

    // A creator whose create fails starts nothing and leaves the queue open.
    s.server.Answer("trigger/create", {.Code = 0, .Body = "0"});
    auto failing = std::make_shared<Channel<ModJobIDs>>(1);
    EXPECT_FALSE(s.triggers.CreateModJobIDTrigger(failing));
    EXPECT_FALSE(failing->Closed());

    s.server.Answer("trigger/delete", {});
    ASSERT_FALSE(s.triggers.Delete(32));
    EXPECT_EQ(counters->ReceiveFor(lib::testsupport::kWaitLimit), std::nullopt) << "closed by its task";
}

TEST(Triggers, CloseEndsEverySubscriptionAndLaterCreatesFail) {
    Subscribed s;
    std::vector<std::shared_ptr<Triggers::Queue>> queues;
    for (const char* id : {"17", "18", "19"}) {
        s.server.Answer("trigger/create", {.Code = 0, .Body = id});
        queues.push_back(std::make_shared<Triggers::Queue>(1));
        ASSERT_TRUE(s.triggers.Create(queues.back(), 0, {}));
    }
    // A stalled converted subscriber must not hold up Close.
    auto stalled = std::make_shared<Channel<ModJobIDs>>(1);
    ASSERT_TRUE(stalled->TrySend({}));
    s.server.Answer("trigger/create", {.Code = 0, .Body = "20"});
    ASSERT_TRUE(s.triggers.CreateModJobIDTrigger(stalled));
    ASSERT_TRUE(s.server.Push(message(20, "1;1")));
    EXPECT_EQ(s.triggers.Count(), 4u);

    const auto before = s.server.Requests().size();
    s.triggers.Close();
    EXPECT_EQ(s.triggers.Count(), 0u);
    for (auto& q : queues) EXPECT_TRUE(q->Closed());
    EXPECT_TRUE(stalled->Closed());
    auto again = s.triggers.Create(std::make_shared<Triggers::Queue>(1), 0, {});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().Text(), "trigger subscriptions closed");
    EXPECT_TRUE(s.triggers.Update(17, {}));
    EXPECT_TRUE(s.triggers.Delete(17));
    EXPECT_TRUE(s.triggers.Replay(17, 1));
    EXPECT_EQ(s.server.Requests().size(), before) << "nothing sent, also not afterwards";
    EXPECT_EQ(s.triggers.Count(), 0u);
    s.triggers.Close();  // twice is harmless
}

}  // namespace
}  // namespace lib::qelbase::qelclient::triggers
