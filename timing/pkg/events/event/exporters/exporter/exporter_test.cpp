#include "timing/pkg/events/event/exporters/exporter/exporter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "eventmodel/record/record.h"
#include "lib/qelbase/qelclient/clienttest/clienttest.h"
#include "lib/qelbase/qelclient/qelclient.h"
#include "lib/testsupport/testsupport.h"
#include "timing/pkg/events/event/exporters/exporter/types/typestest/typestest.h"

namespace timing::events::event::exporters::exporter {
namespace {

using ::lib::qelbase::job::TriggerResult;
using ::lib::qelbase::qelclient::QELClient;
using ::lib::qelbase::qelclient::cache::ManualClock;
using ::lib::qelbase::qelclient::clienttest::FakeEventServer;
using ::lib::qelbase::qelclient::clienttest::Recorded;
using ::lib::qelbase::qelclient::clienttest::Reply;
using ::lib::testsupport::WaitUntil;
using namespace std::chrono_literals;
namespace errors = ::lib::log::errors;

constexpr std::int64_t kTriggerID = 5;

// The timing-event user: one client of the fake server, made anew once it lost its connection.
class FakeUser final : public types::EventUser {
public:
    explicit FakeUser(int port) : port_(port) {}
    std::string GetAuth() const override { return "Bearer t"; }
    Result<std::shared_ptr<QELClient>> GetQEL() override {
        std::lock_guard lock(mu_);
        if (qel_ && qel_->Connected()) return qel_;
        if (qel_) (void)qel_->Close();
        auto c = ::lib::qelbase::qelclient::NewQELClient();
        if (auto err = c->Connect("127.0.0.1", port_, 0)) return std::unexpected(err);
        qel_ = c;
        return c;
    }

private:
    const int port_;
    std::mutex mu_;
    std::shared_ptr<QELClient> qel_;
};

// A sender that delivers nowhere; it records what it got and fails as told.
class NullSender : public types::Sender {
public:
    explicit NullSender(int maxParallel = 1) : maxParallel_(maxParallel) {}
    Error CheckConn() override { return {}; }
    int MaxParallel() const override { return maxParallel_; }
    Result<std::string> Send(const ExporterMessage& m) override {
        std::function<Error(const ExporterMessage&)> fail;
        {
            std::lock_guard lock(mu_);
            sent_.push_back(m.Data.Data);
            fail = fail_;
        }
        if (fail) {
            if (auto err = fail(m)) return std::unexpected(err);
        }
        return "sent " + m.Data.Data;
    }
    void FailWith(std::function<Error(const ExporterMessage&)> fn) {
        std::lock_guard lock(mu_);
        fail_ = std::move(fn);
    }
    std::vector<std::string> Sent() const {
        std::lock_guard lock(mu_);
        return sent_;
    }

private:
    const int maxParallel_;
    mutable std::mutex mu_;
    std::vector<std::string> sent_;
    std::function<Error(const ExporterMessage&)> fail_;
};

std::string exporterData(std::string data, std::int64_t mtb = 0, std::int64_t mql = 0) {
    std::string out = R"({"DestType":"tcp","Dest":"","Data":)";
    eventmodel::record::AppendJSONString(out, data);
    return out + R"(,"MTB":)" + std::to_string(mtb) + R"(,"MQL":)" + std::to_string(mql) + "}";
}

struct Fixture {
    explicit Fixture(eventmodel::Exporter def = {}, std::shared_ptr<types::Sender> s = std::make_shared<NullSender>(),
                     std::string sentLog = {}) {
        server.Answer("trigger/create", {.Code = 0, .Body = std::to_string(kTriggerID)});
        server.Answer("trigger/delete", {.Code = 0, .Body = ""});
        server.Answer("trigger/replay", {.Code = 0, .Body = ""});
        if (def.ID == 0) def.ID = 7;
        sender = std::move(s);
        user = std::make_shared<FakeUser>(server.Port());
        Options o{.clock = clock, .senders = {}, .triggers = {}, .sentLog = std::move(sentLog)};
        // Without a sender of its own the exporter asks the factory.
        if (sender) {
            o.senders = [this](const std::string&, std::shared_ptr<Token>) {
                return Result<std::shared_ptr<types::Sender>>(sender);
            };
        }
        e = NewExporter(user, std::make_shared<eventmodel::Exporter>(def), {"127.0.0.1", server.Port(), "ev1", 3},
                        nullptr, std::move(o));
    }
    ~Fixture() { Stop(); }

    void Start() {
        ASSERT_FALSE(e->Connect("http://127.0.0.1:8080", nullptr));
        runner = std::thread([this] {
            e->Run();
            ran = true;
        });
    }
    void Stop() {
        e->Stop();
        if (runner.joinable()) runner.join();
    }
    // Pushes one message; raw-data IDs count from 1.
    void Push(std::string data, std::int64_t mtb = 0, std::int64_t mql = 0) {
        ASSERT_TRUE(TryPush(std::move(data), mtb, mql));
    }
    // Pushes one message; returns whether a connection took it.
    bool TryPush(std::string data, std::int64_t mtb = 0, std::int64_t mql = 0) {
        TriggerResult r{.TriggerID = kTriggerID, .RawDataID = ++rawID, .Bib = rawID};
        r.Data = exporterData(std::move(data), mtb, mql);
        return server.Push(r);
    }
    // Pushes count messages, waiting each time until the exporter has taken them: a loaded machine
    // that keeps the exporter past the delivery limit would otherwise lose some to the limit.
    void PushTaken(int count, std::string data = "x") {
        for (int i = 0; i < count; ++i) {
            SCOPED_TRACE(i);
            PushOneTaken(data);
            if (testing::Test::HasFatalFailure()) return;
        }
    }
    void PushOneTaken(std::string data, std::int64_t mtb = 0, std::int64_t mql = 0) {
        const std::int64_t before = e->Received();
        Push(std::move(data), mtb, mql);
        ASSERT_TRUE(WaitUntil([&] { return e->Received() > before; }, "the message taken"));
    }
    // Pushes the message of the raw-data ID, its data the ID.
    void PushID(std::int64_t id) {
        rawID = id - 1;
        Push(std::to_string(id));
    }
    // Pushes the end of the trigger's replay of the number.
    void PushReplayEnd(std::int64_t number) {
        ASSERT_TRUE(server.Push(::lib::qelbase::job::ReplayEndMessage(kTriggerID, number)));
    }
    void RunRestored(const dbtiming::Exporter& saved) {
        ASSERT_FALSE(e->Continue(saved));
        runner = std::thread([this] { e->Run(); });
    }
    // Waits until the sender has count messages, then returns their data (one sending task: what is
    // sent twice comes before the last one pushed).
    std::vector<std::string> SentWhen(std::size_t count) {
        EXPECT_TRUE(WaitUntil([&] { return null().Sent().size() >= count; }, "the messages sent"));
        return null().Sent();
    }
    NullSender& null() { return static_cast<NullSender&>(*sender); }
    std::size_t count(std::string_view prefix) const {
        std::size_t n = 0;
        for (const auto& p : server.Paths()) n += p.starts_with(prefix);
        return n;
    }
    // Waits until some task waits on the test clock for now + d.
    testing::AssertionResult WaitDeadline(std::chrono::nanoseconds d) {
        return WaitUntil(
            [&] {
                auto next = clock->NextDeadline();
                return next && *next - clock->Now() == d;
            },
            "a wait on the clock");
    }

    FakeEventServer server;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<types::Sender> sender;
    std::shared_ptr<FakeUser> user;
    std::shared_ptr<Exporter> e;
    std::thread runner;
    std::atomic<bool> ran{false};
    std::int64_t rawID = 0;
};

TEST(Exporter, SendsInOrderAndShowsStatus) {
    Fixture f;
    f.Start();
    EXPECT_EQ(f.count("trigger/create?replayFrom=0"), 1u);
    for (auto d : {"a", "b", "c"}) f.Push(d);
    ASSERT_TRUE(WaitUntil([&] { return f.e->Written() == 3; }, "three sends"));
    EXPECT_EQ(f.null().Sent(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(f.e->MarshalJSON(),
              R"({"ExporterID":7,"Paused":false,"Connected":true,"TriggerRead":3,"TriggerWritten":3,)"
              R"("LastTrigger":{"Data":"sent c","Error":""}})");
    EXPECT_EQ(f.e->State().LastRawDataID, 3);
    f.Stop();
    EXPECT_TRUE(f.ran);
    EXPECT_TRUE(WaitUntil([&] { return f.count("trigger/delete") == 1; }, "the trigger deleted"));
    EXPECT_EQ(f.e->Received(), 0);  // a stop clears the counters
}

TEST(Exporter, OverQueueLimitDroppedButCountedRead) {
    eventmodel::Exporter def;
    def.StartPaused = true;
    Fixture f(def);
    f.Start();
    EXPECT_TRUE(f.e->IsPaused());
    for (auto d : {"1", "2", "3", "4"}) ASSERT_NO_FATAL_FAILURE(f.PushOneTaken(d, 0, 3));
    ASSERT_EQ(f.e->Received(), 4);
    f.e->Resume();
    ASSERT_TRUE(WaitUntil([&] { return f.e->Written() == 3; }, "three written"));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(f.null().Sent(), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(f.e->Received(), 4);
}

TEST(Exporter, FailedSendGoesLastAndTheTaskRests) {
    eventmodel::Exporter def;
    def.StartPaused = true;
    Fixture f(def);
    std::atomic<int> failures{1};
    f.null().FailWith([&](const ExporterMessage&) { return failures-- > 0 ? errors::New("peer gone") : Error(); });
    f.Start();
    f.Push("a");
    f.Push("b");
    ASSERT_TRUE(WaitUntil([&] { return f.e->Received() == 2; }, "two received"));
    f.e->Resume();
    ASSERT_TRUE(f.WaitDeadline(5s));
    EXPECT_EQ(f.null().Sent(), (std::vector<std::string>{"a"}));
    EXPECT_EQ(f.e->MarshalJSON(),
              R"({"ExporterID":7,"Paused":false,"Connected":false,"TriggerRead":2,"TriggerWritten":0,)"
              R"("LastTrigger":{"Data":"","Error":"peer gone"}})");
    EXPECT_EQ(f.e->State().LastRawDataID, 0) << "a restart sends the unsent message again";
    f.clock->Advance(4s);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(f.null().Sent().size(), 1u);  // still resting
    f.clock->Advance(1s);
    ASSERT_TRUE(WaitUntil([&] { return f.e->Written() == 2; }, "both written"));
    EXPECT_EQ(f.null().Sent(), (std::vector<std::string>{"a", "b", "a"}));
    EXPECT_NE(f.e->MarshalJSON().find(R"("Connected":true)"), std::string::npos);
    EXPECT_EQ(f.e->State().LastRawDataID, 2);
}

TEST(Exporter, FinalFailureShownNotCountedNotRetried) {
    Fixture f;
    f.null().FailWith([](const ExporterMessage& m) {
        return m.Data.Data == "bad" ? types::NewFinal("url return with status code 404") : Error();
    });
    f.Start();
    f.Push("bad");
    ASSERT_TRUE(WaitUntil([&] { return f.null().Sent().size() == 1; }, "one send"));
    ASSERT_TRUE(WaitUntil([&] { return f.e->State().LastError == "url return with status code 404"; }, "error shown"));
    EXPECT_EQ(f.e->Written(), 0);
    f.Push("good");  // no rest after a final failure: sent at once, the clock untouched
    ASSERT_TRUE(WaitUntil([&] { return f.e->Written() == 1; }, "the next one"));
    EXPECT_EQ(f.null().Sent(), (std::vector<std::string>{"bad", "good"}));
    EXPECT_EQ(f.e->State().LastError, "");
}

TEST(Exporter, MinimumTimeBetweenSends) {
    Fixture f;
    f.Start();
    f.Push("a", 2);
    ASSERT_TRUE(WaitUntil([&] { return f.e->Written() == 1; }, "first"));
    f.Push("b", 2);
    ASSERT_TRUE(f.WaitDeadline(2s));
    EXPECT_EQ(f.null().Sent().size(), 1u);
    f.clock->Advance(2s);
    ASSERT_TRUE(WaitUntil([&] { return f.e->Written() == 2; }, "second after 2 s"));
}

TEST(Exporter, SendingTasksUpToMaxParallel) {
    // Each send blocks until released, so the number of sends in flight is the number of tasks.
    struct Blocking : NullSender {
        Blocking() : NullSender(3) {}
        Result<std::string> Send(const ExporterMessage& m) override {
            ++inFlight;
            std::unique_lock lock(mu);
            cv.wait(lock, [&] { return open; });
            --inFlight;
            return NullSender::Send(m);
        }
        void Release() {
            {
                std::lock_guard lock(mu);
                open = true;
            }
            cv.notify_all();
        }
        std::atomic<int> inFlight{0};
        std::mutex mu;
        std::condition_variable cv;
        bool open = false;
    };
    eventmodel::Exporter def;
    def.StartPaused = true;
    auto sender = std::make_shared<Blocking>();
    // A failed check leaves the test early: the held sends must still end, or the exporter's end waits for ever.
    struct ReleaseAtEnd {
        std::shared_ptr<Blocking> s;
        ~ReleaseAtEnd() { s->Release(); }
    };
    Fixture f(def, sender);
    const ReleaseAtEnd release{sender};
    f.Start();
    for (int i = 0; i < 10; ++i) f.PushTaken(1, std::to_string(i));
    std::this_thread::sleep_for(100ms);  // the tasks that arrivals started while paused end
    f.e->Resume();                       // one task
    ASSERT_TRUE(WaitUntil([&] { return sender->inFlight == 1; }, "one task"));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(sender->inFlight, 1);
    f.PushTaken(4, "more");  // each may start one more, up to three
    ASSERT_TRUE(WaitUntil([&] { return sender->inFlight == 3; }, "three tasks"));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(sender->inFlight, 3);
    sender->Release();
    ASSERT_TRUE(WaitUntil([&] { return f.e->Written() == 14; }, "all written"));
}

// Bursts of one to three messages with pauses of varied length between them, so that the sending
// tasks run dry, park and are woken again thousands of times: a wake-up lost between a task's last
// look at the queue and its wait leaves messages queued that no task sends.
TEST(Exporter, EveryBurstSentAfterTheTasksRanDry) {
    struct Counting final : types::Sender {
        explicit Counting(int n) : n_(n) {}
        Error CheckConn() override { return {}; }
        int MaxParallel() const override { return n_; }
        Result<std::string> Send(const ExporterMessage&) override {
            count.fetch_add(1);
            return std::string();
        }
        std::atomic<std::int64_t> count{0};
        const int n_;
    };
    for (const int parallel : {1, 3}) {
        SCOPED_TRACE(parallel);
        auto sender = std::make_shared<Counting>(parallel);
        std::shared_ptr<types::Channel<ExporterMessage>> ch;
        Options o{.clock = nullptr,
                  .senders = [&](const std::string&,
                                 std::shared_ptr<Token>) { return Result<std::shared_ptr<types::Sender>>(sender); },
                  .triggers = [&](std::int64_t, std::int64_t,
                                  std::shared_ptr<types::Channel<ExporterMessage>> c) -> Result<std::int64_t> {
                      ch = std::move(c);
                      return kTriggerID;
                  }};
        auto def = std::make_shared<eventmodel::Exporter>();
        def->ID = 7;
        auto e = NewExporter(std::make_shared<FakeUser>(1), def, {"127.0.0.1", 1, "ev1", 3}, nullptr, std::move(o));
        ASSERT_FALSE(e->Connect("", nullptr));
        std::thread runner([&] { e->Run(); });
        struct StopAtEnd {
            std::shared_ptr<Exporter> e;
            std::thread& t;
            ~StopAtEnd() {
                e->Stop();
                t.join();
            }
        } const stopAtEnd{e, runner};
        std::int64_t raw = 0;
        const auto until = std::chrono::steady_clock::now() + 1s;
        for (int round = 0; std::chrono::steady_clock::now() < until; ++round) {
            const int burst = 1 + round % 3;
            for (int i = 0; i < burst; ++i) {
                ++raw;
                ExporterMessage m{.Bib = raw,
                                  .RawDataID = raw,
                                  .Data = {.DestType = "tcp", .Dest = "", .Data = "x", .MTB = 0, .MQL = 0}};
                ASSERT_TRUE(ch->Send(std::move(m)));
            }
            // Watched without sleeping, so that the next burst comes while the task is still looking again.
            const auto limit = std::chrono::steady_clock::now() + 2s;
            while (sender->count.load() < raw && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
            ASSERT_EQ(sender->count.load(), raw) << "round " << round << ", " << e->Received() << " received";
            // Pauses from none to past the task's look-again spell, so arrivals meet every stage of parking.
            for (int spin = 0; spin < (round * 37) % 400; ++spin) std::this_thread::yield();
        }
    }
}

TEST(Exporter, AsciiEncoding) {
    struct Case {
        std::string encoding, in, out;
    };
    for (const Case& c : std::vector<Case>{{"ascii", "Zürich €", "Z\xfcrich ?"}, {"", "Zürich €", "Zürich €"}}) {
        eventmodel::Exporter def;
        def.Encoding = c.encoding;
        Fixture f(def);
        f.Start();
        f.Push(c.in);
        ASSERT_TRUE(WaitUntil([&] { return f.e->Written() == 1; }, "sent"));
        EXPECT_EQ(f.null().Sent()[0], c.out) << c.encoding;
    }
}

TEST(Exporter, ResubscribesAfterTheLastWithBackOff) {
    Fixture f;
    f.Start();
    f.Push("a");
    f.Push("b");
    ASSERT_TRUE(WaitUntil([&] { return f.e->Written() == 2; }, "two"));
    std::atomic<int> refusals{13};
    f.server.Respond([&](const Recorded& r) -> std::optional<Reply> {
        if (r.Text().starts_with("trigger/create") && refusals-- > 0) return Reply{.Code = -500, .Body = "busy"};
        return std::nullopt;
    });
    f.server.BreakAll();
    ASSERT_TRUE(f.WaitDeadline(2s));
    f.clock->Advance(2s);
    for (int attempt = 0; attempt < 13; ++attempt) {
        const auto wait = attempt <= 10 ? std::chrono::seconds(5) : std::chrono::seconds(60);
        ASSERT_TRUE(f.WaitDeadline(wait)) << attempt;
        f.clock->Advance(wait);
    }
    ASSERT_TRUE(WaitUntil([&] { return f.count("trigger/create?replayFrom=3") == 14; }, "the subscription again"));
    f.Push("c");  // raw data 3 on the new subscription
    ASSERT_TRUE(WaitUntil([&] { return f.e->Written() == 3; }, "third"));
}

TEST(Exporter, EventDeletedWhileResubscribingStops) {
    Fixture f;
    f.Start();
    f.server.Answer("trigger/create", {.Code = -400, .Body = "Event deleted"});
    f.server.BreakAll();
    ASSERT_TRUE(f.WaitDeadline(2s));
    f.clock->Advance(2s);
    ASSERT_TRUE(WaitUntil([&] { return f.ran.load(); }, "Run ending"));
    EXPECT_TRUE(f.e->Stopped());
}

TEST(Exporter, StopsWhenTheQueueGrowsLongWithoutSuccess) {
    eventmodel::Exporter def;
    def.StartPaused = true;
    Fixture f(def);
    f.Start();
    f.clock->Advance(1801s);
    // Pushed until the exporter gives up: one that a loaded machine loses to the delivery limit is made
    // up by the next.
    for (int i = 0; i < 20000 && !f.ran.load(); ++i) {
        (void)f.TryPush("x");
    }
    ASSERT_TRUE(WaitUntil([&] { return f.ran.load(); }, "Run ending"));
    EXPECT_TRUE(f.e->Stopped());
}

TEST(Exporter, ContinueRestoresAndReplaysAfterTheLast) {
    Fixture f;
    dbtiming::Exporter saved{.Host = "127.0.0.1",
                             .Port = 1,
                             .EventID = "ev1",
                             .ExporterID = 7,
                             .UserID = 3,
                             .WebAddr = "",
                             .TokenForSMS = "",
                             .Paused = true,
                             .Disconnected = false,
                             .LastData = "old",
                             .LastError = "",
                             .CountReceived = 9,
                             .CountWritten = 8,
                             .LastRawDataID = 41};
    ASSERT_FALSE(f.e->Continue(saved));
    EXPECT_EQ(f.count("trigger/create?replayFrom=42"), 1u);
    EXPECT_TRUE(f.e->IsPaused());
    EXPECT_EQ(f.e->Received(), 9);
    EXPECT_EQ(f.e->Written(), 8);
    saved.TokenForSMS = "not json";
    EXPECT_TRUE(f.e->Continue(saved));
}

// A run that starts, sends some and is killed (its exporter ends without a word; the links were saved
// before its sends), then a run restored from that save: the replay from the saved position brings
// what the first run sent again, and only what it had not sent reaches the sender.
TEST(Exporter, RestoredAfterAKillSendsEachMessageOnce) {
    struct Case {
        const char* name;
        const char* lastStored;  // the event's last raw data at the start
        std::int64_t start;      // its ID
        int sentBefore;          // by the first run
        std::string replayFrom;
    };
    const Case cases[] = {
        {"empty event, nothing sent", "[]", 0, 0, "replayFrom=1"},
        {"nothing sent", R"([{"ID":40}])", 40, 0, "replayFrom=41"},
        {"three sent", R"([{"ID":40}])", 40, 3, "replayFrom=41"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::lib::testsupport::TempDir dir{"exporter"};
        const std::string log = dir.File("exporters/7.sent");
        dbtiming::Exporter saved;
        {
            Fixture f({}, std::make_shared<NullSender>(), log);
            f.server.Answer("rawdata/get", {.Code = 1, .Body = c.lastStored});
            ASSERT_NO_FATAL_FAILURE(f.Start());
            EXPECT_EQ(f.count("trigger/create?replayFrom=0"), 1u) << "a start sends nothing stored before it";
            saved = f.e->State();
            EXPECT_EQ(saved.LastRawDataID, c.start);
            f.rawID = c.start;
            ASSERT_NO_FATAL_FAILURE(f.PushTaken(c.sentBefore, "first"));
            ASSERT_TRUE(WaitUntil([&] { return f.null().Sent().size() == std::size_t(c.sentBefore); }, "sent"));
        }
        Fixture f({}, std::make_shared<NullSender>(), log);
        ASSERT_FALSE(f.e->Continue(saved));
        EXPECT_EQ(f.count("trigger/create?" + c.replayFrom), 1u);
        EXPECT_EQ(f.e->Written(), c.sentBefore) << "counted before the kill";
        f.runner = std::thread([&f] { f.e->Run(); });
        // The replay from the saved position, then one live message.
        f.rawID = c.start;
        for (int i = 0; i < c.sentBefore + 2; ++i) ASSERT_NO_FATAL_FAILURE(f.Push("again"));
        ASSERT_NO_FATAL_FAILURE(f.Push("live"));
        ASSERT_TRUE(WaitUntil([&] { return f.e->Written() == c.sentBefore + 3; }, "every message sent"));
        EXPECT_EQ(f.null().Sent(), (std::vector<std::string>{"again", "again", "live"}));
        EXPECT_EQ(f.e->Received(), c.sentBefore + 3);
    }
}

// Returns the saved state of exporter 7 at the position.
dbtiming::Exporter savedAt(std::int64_t position) {
    dbtiming::Exporter out;
    out.Host = "127.0.0.1";
    out.Port = 1;
    out.EventID = "ev1";
    out.ExporterID = 7;
    out.UserID = 3;
    out.LastRawDataID = position;
    return out;
}

std::vector<std::string> texts(std::initializer_list<int> ids) {
    std::vector<std::string> out;
    for (int id : ids) out.push_back(std::to_string(id));
    return out;
}

// The event server answers a restored exporter's subscription at once and replays the older raw data
// 100 ms later: live messages are sent before the replayed ones arrive. A save in that window, then a
// kill: the run restored from the save must replay the older ones again, or they are never sent.
TEST(Exporter, PositionStaysBelowWhatTheReplayOwesAcrossASecondKill) {
    ::lib::testsupport::TempDir dir{"exporter"};
    const std::string log = dir.File("exporters/7.sent");
    dbtiming::Exporter saved = savedAt(10);
    {
        Fixture f({}, std::make_shared<NullSender>(), log);
        ASSERT_NO_FATAL_FAILURE(f.RunRestored(saved));
        EXPECT_EQ(f.count("trigger/create?replayFrom=11&tellReplayEnd=1"), 1u);
        for (int id : {21, 22, 11, 12}) ASSERT_NO_FATAL_FAILURE(f.PushID(id));  // live first, then the replay's start
        EXPECT_EQ(f.SentWhen(4), texts({21, 22, 11, 12}));
        saved = f.e->State();
        EXPECT_EQ(saved.LastRawDataID, 10) << "13 to 20 are still owed";
    }  // killed: the exporter ends without a word
    Fixture f({}, std::make_shared<NullSender>(), log);
    ASSERT_NO_FATAL_FAILURE(f.RunRestored(saved));
    EXPECT_EQ(f.count("trigger/create?replayFrom=11"), 1u);
    // The whole replay again, 15 dropped by the exporter's filter on the server, then its end and a live one.
    for (int id : {11, 12, 13, 14, 16, 17, 18, 19, 20, 21, 22}) ASSERT_NO_FATAL_FAILURE(f.PushID(id));
    ASSERT_TRUE(WaitUntil([&] { return f.null().Sent().size() == 7; }, "the owed ones"));
    EXPECT_EQ(f.e->State().LastRawDataID, 10) << "the replay has not told its end";
    ASSERT_NO_FATAL_FAILURE(f.PushReplayEnd(1));
    ASSERT_NO_FATAL_FAILURE(f.PushID(23));
    EXPECT_EQ(f.SentWhen(8), texts({13, 14, 16, 17, 18, 19, 20, 23}));
    EXPECT_EQ(f.e->State().LastRawDataID, 23) << "past 15, which never came";
}

// Only the end of the latest replay asked lets the position move on; a broken stream asks again for
// what the replay still owed.
TEST(Exporter, ReplayEndsByNumberAndABrokenStreamReplaysWhatIsOwed) {
    Fixture f;
    dbtiming::Exporter saved = savedAt(10);
    ASSERT_NO_FATAL_FAILURE(f.RunRestored(saved));
    ASSERT_NO_FATAL_FAILURE(f.PushID(21));
    ASSERT_TRUE(WaitUntil([&] { return f.e->Written() == 1; }, "the live one"));
    EXPECT_EQ(f.e->State().LastRawDataID, 10);

    f.server.BreakAll();
    ASSERT_TRUE(f.WaitDeadline(2s));
    f.clock->Advance(2s);
    ASSERT_TRUE(WaitUntil([&] { return f.count("trigger/create?replayFrom=11&tellReplayEnd=1") == 2; },
                          "the same replay again"));
    ASSERT_NO_FATAL_FAILURE(f.PushID(22));
    ASSERT_TRUE(WaitUntil([&] { return f.e->Written() == 2; }, "a live one on the new stream"));

    ASSERT_FALSE(f.e->Replay());  // the user's: number 2 of this trigger, everything from the start
    ASSERT_TRUE(WaitUntil([&] { return f.count("trigger/replay?from=0&id=5") == 1; }, "the replay asked"));
    ASSERT_NO_FATAL_FAILURE(f.PushID(23));
    ASSERT_TRUE(WaitUntil([&] { return f.e->Received() == 1; }, "a live one after the replay asked"));
    ASSERT_NO_FATAL_FAILURE(f.PushReplayEnd(1));  // the create's replay, overtaken
    ASSERT_NO_FATAL_FAILURE(f.PushID(24));
    ASSERT_TRUE(WaitUntil([&] { return f.e->Received() == 2; }, "the next live one"));
    EXPECT_EQ(f.e->State().LastRawDataID, 0);
    ASSERT_NO_FATAL_FAILURE(f.PushReplayEnd(2));
    EXPECT_TRUE(WaitUntil([&] { return f.e->State().LastRawDataID == 24; }, "the position moving on"));
}

TEST(Exporter, AnswersTheCommandsOfItsTCPPeer) {
    types::AllowedSenders({"tcp"});
    types::typestest::LoopbackPeer peer;
    eventmodel::Exporter def;
    def.ID = 4;
    def.DestinationType = "TCP";
    def.Destination = peer.Address();
    def.LineEnding = "crlf";
    def.ConnectMsg = "HELLO";
    Fixture f(def, nullptr);
    f.server.Answer("trigger/replay", {.Code = -500, .Body = "replay refused"});
    f.Start();
    std::string expect = "HELLO\r\n";
    ASSERT_TRUE(peer.WaitReceived(expect));
    struct Case {
        std::string line, answer;
    };
    const std::string unknown = R"({"Error": "unknown command"})";
    for (const Case& c : std::vector<Case>{
             {" PAUSE ", R"({"Command":" PAUSE ","Paused":true})"},
             {"Pause", unknown},
             {"", unknown},
             {"RESUME", R"({"Command":"RESUME","Paused":false})"},
             {"GETINFO",
              R"({"Command":"GETINFO","Exporter":)" + eventmodel::record::ToJSON(def) + R"(,"Paused":false})"},
         }) {
        ASSERT_TRUE(peer.Send(0, c.line + "\n"));
        expect += c.answer + "\r\n";
        ASSERT_TRUE(peer.WaitReceived(expect)) << c.line << ": " << peer.Received(0);
    }
    EXPECT_EQ(unknown.size(), 28u);
    f.Push("x");
    ASSERT_TRUE(WaitUntil([&] { return f.e->Received() == 1; }, "one received"));
    ASSERT_TRUE(peer.Send(0, "REPLAY\n"));  // fails, yet the queue and counters are cleared
    ASSERT_TRUE(
        WaitUntil([&] { return peer.Received(0).find(R"({"Command":"REPLAY","Error":")") != std::string::npos; },
                  "the replay answer"));
    EXPECT_NE(peer.Received(0).find("replay refused"), std::string::npos);
    EXPECT_EQ(f.e->Received(), 0);
    ASSERT_TRUE(peer.Send(0, "STOP\n"));
    ASSERT_TRUE(WaitUntil([&] { return f.ran.load(); }, "Run ending"));
    EXPECT_NE(peer.Received(0).find(R"({"Command":"STOP"})"
                                    "\r\n"),
              std::string::npos);
}

TEST(FormatWait, LikeGoDurations) {
    EXPECT_EQ(FormatWait(5s), "5s");
    EXPECT_EQ(FormatWait(60s), "1m0s");
    EXPECT_EQ(FormatWait(300s), "5m0s");
}

}  // namespace
}  // namespace timing::events::event::exporters::exporter
