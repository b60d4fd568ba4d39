#include "lib/qelbase/qelclient/triggers/triggers.h"

#include <gtest/gtest.h>

#include <atomic>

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
  EXPECT_EQ(s.server.Paths(), (std::vector<std::string>{"trigger/create?replayFrom=0", "trigger/delete?id=17",
                                                         "trigger/delete?id=17", "trigger/update?id=17",
                                                         "trigger/replay?from=5&id=17"}));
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
  for (const auto& tc : {CounterCase{"12;9", 12, 9}, CounterCase{"12", 12, 0}, CounterCase{"x;9", 0, 9},
                         CounterCase{"", 0, 0}}) {
    const auto got = ToModJobIDs(message(8, tc.body));
    EXPECT_EQ(got.ModJobID, tc.mid) << tc.body;
    EXPECT_EQ(got.ModJobIDSettings, tc.settings) << tc.body;
  }
  TriggerResult exporter{.TriggerID = 5, .RawDataID = 77, .Bib = 12,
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
  EXPECT_EQ(sent[0].Text(), "trigger/create?replayFrom=100");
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
