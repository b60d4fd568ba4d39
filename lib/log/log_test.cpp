#include "lib/log/log.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "lib/log/internal/encode.h"
#include "lib/log/internal/writer.h"
#include "lib/testsupport/testsupport.h"

namespace lib::log {
namespace {

using namespace std::chrono_literals;

class Capture final : public ByteSink {
public:
    errors::Result<void> Write(std::string_view data) override {
        std::lock_guard lock(mu);
        writes.emplace_back(data);
        return {};
    }
    std::string All() const {
        std::string s;
        for (const auto& w : writes) s += w;
        return s;
    }
    std::mutex mu;
    std::vector<std::string> writes;
};

class Failing final : public ByteSink {
public:
    errors::Result<void> Write(std::string_view) override { return std::unexpected(errors::New("disk full")); }
};

// 2024-05-03 14:22:01.123456 at +02:00.
internal::Stamp FixedClock() {
    using namespace std::chrono;
    return internal::Stamp{sys_days{2024y / 5 / 3} + 12h + 22min + 1s + 123456us, 7200};
}
constexpr std::string_view kTS = R"("log_timestamp":"2024-05-03T14:22:01.123456+02:00")";

class LogTest : public ::testing::Test {
protected:
    // Each test starts from an empty writer table; the table the process had comes back afterwards.
    void SetUp() override {
        keep_.emplace();
        internal::ResetWritersForTest();
        internal::SetClockForTest(&FixedClock);
    }
    void TearDown() override {
        internal::SetClockForTest(nullptr);
        keep_.reset();
    }
    std::optional<lib::testsupport::LogWriters> keep_;
    // Makes "default" a JSON writer at the level into a fresh capture.
    std::shared_ptr<Capture> JSONDefault(Level level = Level::Trace) {
        auto c = std::make_shared<Capture>();
        SetDefaultWriter({level, FormatJSON, WithOutput(c)});
        return c;
    }
    static std::string Rec(std::string_view inner) { return "{" + std::string(inner) + "}\n"; }
};

TEST_F(LogTest, RecordKeyOrder) {
    auto c = std::make_shared<Capture>();
    SetDefaultWriter(
        {Level::Info, FormatJSON, WithOutput(c), WithDefaults([](Context ctx) { return ctx.LogType("x"); })});
    Warn().EventID("e1").Msg("m");
    ASSERT_EQ(c->writes.size(), 1u);
    EXPECT_EQ(c->writes[0], Rec(R"("log_level":"warn","log_type":"x","level":2,"eventID":"e1",)" + std::string(kTS) +
                                R"(,"msg":"m")"));

    c->writes.clear();
    Info().Msg("");
    EXPECT_EQ(c->writes[0], Rec(R"("log_level":"info","log_type":"x","level":1,)" + std::string(kTS)));
}

TEST_F(LogTest, ErrorFieldsStackAndErrorComeBeforeAugmenterFields) {
    auto c = JSONDefault(Level::Debug);
    const errors::Error e = errors::New("boom", errors::Fields{{"b", 2}, {"a", 1}});
    Warn().User("u").Err(e, "failed", log::String("aug", "v"));
    const std::string& r = c->writes.at(0);
    const auto pos = [&](std::string_view k) { return r.find("\"" + std::string(k) + "\":"); };
    EXPECT_LT(pos("user"), pos("a"));
    EXPECT_LT(pos("a"), pos("b"));
    EXPECT_LT(pos("b"), pos("stack"));
    EXPECT_LT(pos("stack"), pos("error"));
    EXPECT_LT(pos("error"), pos("aug"));
    EXPECT_LT(pos("aug"), pos("log_timestamp"));
    EXPECT_NE(r.find(R"("stack":"Stack:\n    > )"), std::string::npos) << r;
    EXPECT_NE(r.find(R"("error":"boom","aug":"v",)"), std::string::npos) << r;
    EXPECT_NE(r.find(R"("msg":"failed"})"), std::string::npos) << r;
}

TEST_F(LogTest, InfoWritersKeepTheErrorTextButNotTheStack) {
    auto c = JSONDefault(Level::Info);
    Err(errors::WithMsg(errors::New("disk full"), "saving"), "");
    EXPECT_EQ(c->writes.at(0), Rec(R"("log_level":"error","level":3,"error":"saving: disk full",)" + std::string(kTS) +
                                   R"(,"msg":"saving: disk full")"));
    c->writes.clear();
    // A foreign error gets a stack only where one is written.
    Debug().Err(errors::Foreign("x"), "m");
    Warn().Err(errors::Foreign("x"), "m");
    ASSERT_EQ(c->writes.size(), 1u);
    EXPECT_EQ(c->writes[0].find("stack"), std::string::npos);
}

TEST_F(LogTest, ErrChoosesLevelAndMessage) {
    auto trace = JSONDefault(Level::Trace);
    auto info = std::make_shared<Capture>();
    SetWriter("info", {Level::Info, FormatJSON, WithOutput(info)});

    Err(errors::Error(), "x");
    EXPECT_EQ(info->writes.at(0), Rec(R"("log_level":"info","level":1,)" + std::string(kTS) + R"(,"msg":"x")"));

    Err(errors::Error(), "");
    Errf(errors::Error(), "");
    for (const auto& w : {trace->writes[1], trace->writes[2], info->writes[1], info->writes[2]})
        EXPECT_NE(w.find(R"("msg":"MISSING MESSAGE AND NIL ERROR")"), std::string::npos) << w;

    // The trace writer gets "caller" right after "level", and "stack" for a debug-level error.
    const std::string& t = trace->writes[0];
    EXPECT_EQ(t.find(R"({"log_level":"info","level":1,"caller":")"), 0u) << t;
    EXPECT_NE(t.find("log_test.cpp:"), std::string::npos) << t;

    Errf(errors::New("100 %d done"), "");
    EXPECT_NE(info->writes[3].find(R"("error":"100 %d done",)"), std::string::npos);
    EXPECT_NE(info->writes[3].find(R"("msg":"100 %d done"})"), std::string::npos);
    Errf(errors::New("e"), "n=%d", 5);
    EXPECT_NE(info->writes[4].find(R"("msg":"n=5"})"), std::string::npos);
}

TEST_F(LogTest, Prefix) {
    auto c = JSONDefault(Level::Info);
    const Augment toPrefix{[](Entry& e) -> Entry& { return e.Prefix("aug: "); }};
    struct Case {
        std::function<void()> log;
        std::string wantMsg;  // empty: no "msg" key
        std::string wantError;
    } cases[] = {
        {[] { Info().Prefix("p: ").Msg("m"); }, "p: m", ""},
        {[] { Info().Prefix("p: ").Err(errors::New("E"), ""); }, "p: ", "E"},
        {[] { Info().Prefix("a").Prefix("b").Msg("m"); }, "bm", ""},
        {[] { Info().Prefix("p").EventID("e").Msg("m"); }, "m", ""},
        {[&] { Info().Msg("m", toPrefix); }, "aug: m", ""},
        {[&] { Info().Augment(toPrefix).Msg("m"); }, "m", ""},
        {[] { Info().Prefix("p: ").Msg("m", log::String("k", "v")); }, "p: m", ""},
        {[] { Info().Prefix("%d ").Msgf("of %s", 5, "x"); }, "5 of x", ""},
        {[] { Info().Prefix("p").Errf(errors::New("E"), ""); }, "p", "E"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        c->writes.clear();
        cases[i].log();
        ASSERT_EQ(c->writes.size(), 1u) << i;
        const std::string& r = c->writes[0];
        if (cases[i].wantMsg.empty()) {
            EXPECT_EQ(r.find("\"msg\""), std::string::npos) << i;
        } else {
            EXPECT_NE(r.find("\"msg\":\"" + cases[i].wantMsg + "\"}"), std::string::npos) << i << r;
        }
        if (!cases[i].wantError.empty()) {
            EXPECT_NE(r.find("\"error\":\"" + cases[i].wantError + "\""), std::string::npos) << i << r;
        }
    }
}

TEST_F(LogTest, FormatsOnce) {
    auto c = JSONDefault();
    Msgf("%s", "100%");
    EXPECT_NE(c->writes.at(0).find(R"("msg":"100%")"), std::string::npos);
    Info().Errf(errors::New("e"), "%s", "100%");
    EXPECT_NE(c->writes.at(1).find(R"("msg":"100%")"), std::string::npos);
}

TEST_F(LogTest, LevelsAndWriterTable) {
    auto errOnly = std::make_shared<Capture>();
    auto all = JSONDefault(Level::Trace);
    SetWriter("err", {Level::Error, FormatJSON, WithOutput(errOnly)});
    Info().Msg("i");
    Warn().Msg("w");
    Debug().Msg("d");
    Error().Msg("e");
    Fatal().Msg("f");
    EXPECT_EQ(errOnly->writes.size(), 2u);
    EXPECT_EQ(all->writes.size(), 5u);

    // The same name replaces the writer.
    auto second = std::make_shared<Capture>();
    SetWriter("err", {Level::Error, FormatJSON, WithOutput(second)});
    Error().Msg("e");
    EXPECT_EQ(errOnly->writes.size(), 2u);
    EXPECT_EQ(second->writes.size(), 1u);
    EXPECT_EQ(all->writes.size(), 6u);
}

TEST_F(LogTest, DisabledLevelWritesNothing) {
    auto c = JSONDefault(Level::Info);
    Entry e = Debug();
    EXPECT_FALSE(e.Enabled());
    e.EventID("x").Int("n", 1).Stack().Prefix("p").Msg("m");
    Debug().Err(errors::New("x"), "m");
    EXPECT_TRUE(c->writes.empty());
}

TEST_F(LogTest, ValueForms) {
    auto c = JSONDefault();
    const std::int64_t customers[] = {1, -2};
    const int line = __LINE__ + 1;  // the entry's line is its caller's
    Info()
        .Duration("d1", 1500ms)
        .Duration("d2", 250us)
        .Float64("nan", std::nan(""))
        .Float64("inf", -INFINITY)
        .Float64("f", 0.1)
        .Float32("f32", 0.1f)
        .Bool("b", true)
        .Uint8("u", 255)
        .Int8("i", -5)
        .Customers(customers)
        .String("s", std::string("q\"\\\b\t\n\f\r\x01\x7f\xff é<>&"))
        .Time("t", std::chrono::sys_days{std::chrono::year{2024} / 1 / 2} + 500ms, 0s)
        .Fields(log::Fields{{"z", nullptr},
                            {"e", errors::New("err")},
                            {"n", errors::Error()},
                            {"j", errors::RawJSON{"[1]"}},
                            {"x", 1.5}})
        .Msg("m");
    EXPECT_EQ(
        c->writes.at(0),
        Rec(R"("log_level":"info","level":1,"caller":")" + std::string(__FILE__) + ":" + std::to_string(line) +
            R"(","d1":1500,"d2":0.25,"nan":"NaN","inf":"-Inf","f":0.1,"f32":0.1,"b":true,"u":255,"i":-5,"customers":[1,-2],)"
            R"("s":"q\"\\\b\t\n\f\r\u0001\u007f\ufffd é<>&","t":"2024-01-02T00:00:00.500000+00:00",)"
            R"("e":"err","j":[1],"n":null,"x":1.5,"z":null,)" +
            std::string(kTS) + R"(,"msg":"m")"));
}

TEST_F(LogTest, ReqCtxAddsOnlyNonEmptyTexts) {
    struct Ctx final : RequestContext {
        errors::Value Value(ContextKey key) const override {
            if (key == kClientIPKey) return "10.0.0.1";
            if (key == kUniqueIDKey) return "";
            return nullptr;
        }
    };
    auto c = JSONDefault(Level::Info);
    Info().ReqCtx(Ctx{}).Msg("m");
    EXPECT_NE(c->writes.at(0).find(R"("remote_address":"10.0.0.1",)"), std::string::npos);
    EXPECT_EQ(c->writes.at(0).find("unique_id"), std::string::npos);
}

TEST_F(LogTest, FailedWriteIsReportedAndOtherWritersGoOn) {
    auto c = JSONDefault();
    SetWriter("bad", {FormatJSON, WithOutput(std::make_shared<Failing>())});
    ::testing::internal::CaptureStderr();
    Msg("m");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "log: could not write event: disk full\n");
    EXPECT_EQ(c->writes.size(), 1u);
}

TEST_F(LogTest, PanicWritesEveryRecordThenExits) {
    EXPECT_EXIT(
        {
            SetDefaultWriter({FormatJSON, WithOutput(StderrSink())});
            SetWriter("second", {Level::Info, FormatJSON, WithOutput(StderrSink()),
                                 WithDefaults([](Context c) { return c.LogType("2nd"); })});
            Panic().String("k", "v").Msg("bye");
        },
        ::testing::ExitedWithCode(1), R"("log_level":"panic".*"msg":"bye"(.|\n)*"log_type":"2nd".*"msg":"bye")");
    // Fatal only logs.
    auto c = JSONDefault();
    Fatal().Msg("f");
    EXPECT_NE(c->writes.at(0).find(R"("log_level":"fatal","level":4)"), std::string::npos);
}

TEST_F(LogTest, InitialTableWritesColouredLinesToStandardOutput) {
    ::testing::internal::CaptureStdout();
    Warn().Msg("m");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.substr(0, 13), "\x1b[31mWRN\x1b[0m ");
    EXPECT_NE(out.find(" m \n    \x1b[90m"), std::string::npos) << out;  // the trace writer shows the caller
    EXPECT_EQ(out.back(), '\n');
}

TEST_F(LogTest, ConcurrentRecordsStayWhole) {
    auto c = JSONDefault(Level::Info);
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) Info().Int("t", t).Int("i", i).Msgf("record %d of %d", i, t);
        });
    }
    threads.clear();
    ASSERT_EQ(c->writes.size(), 800u);
    for (const auto& w : c->writes) {
        EXPECT_EQ(w.find(R"({"log_level":"info","level":1,"t":)"), 0u) << w;
        EXPECT_EQ(w.substr(w.size() - 2), "}\n");
    }
}

// A writer replaced, and one added, while other tasks log: each record reaches exactly one of the
// replaced writer's sinks, whole, and the retired writers stay usable by tasks still inside them.
TEST_F(LogTest, SetWriterWhileOthersLog) {
    constexpr int kTasks = 4, kRecords = 500;
    SetDefaultWriter({Level::Panic, FormatJSON, WithOutput(std::make_shared<Capture>())});
    std::vector<std::shared_ptr<Capture>> sinks{std::make_shared<Capture>()};
    SetWriter("swapped", {Level::Info, FormatJSON, WithOutput(sinks.back())});
    {
        lib::testsupport::Threads threads;
        for (int t = 0; t < kTasks; ++t)
            threads.Start([t] {
                for (int i = 0; i < kRecords; ++i) Info().Int("t", t).Int("i", i).Msg("record");
            });
        for (int i = 0; i < 50; ++i) {
            sinks.push_back(std::make_shared<Capture>());
            SetWriter("swapped", {Level::Info, FormatJSON, WithOutput(sinks.back())});
            if (i == 25) SetWriter("added", {Level::Info, FormatJSON, WithOutput(std::make_shared<Capture>())});
            std::this_thread::yield();
        }
        threads.Join();
    }
    std::size_t total = 0;
    for (const auto& sink : sinks) {
        total += sink->writes.size();
        for (const auto& w : sink->writes)
            EXPECT_TRUE(w.starts_with(R"({"log_level":"info","level":1,"t":)") && w.ends_with("}\n")) << w;
    }
    EXPECT_EQ(total, std::size_t(kTasks * kRecords));
}

TEST(Levels, FromString) {
    EXPECT_EQ(LevelFromString("WARN"), Level::Warn);
    EXPECT_EQ(LevelFromString("debug"), Level::Debug);
    EXPECT_EQ(LevelFromString("Panic"), Level::Panic);
    EXPECT_EQ(LevelFromString("verbose"), Level::Trace);
    EXPECT_EQ(LevelFromString(""), Level::Trace);
    EXPECT_EQ(LevelFromString("trace"), Level::Trace);
}

TEST(Timestamp, SixFractionDigitsAndNumericOffset) {
    using namespace std::chrono;
    const auto noon = sys_days{2024y / 5 / 3} + 10h + 500ms;  // 12:00:00.5 at +02:00
    struct Case {
        internal::Stamp s;
        const char* want;
    } cases[] = {
        {{noon, 7200}, "2024-05-03T12:00:00.500000+02:00"},
        {{noon, 0}, "2024-05-03T10:00:00.500000+00:00"},
        {{noon, -(3 * 3600 + 30 * 60)}, "2024-05-03T06:30:00.500000-03:30"},
        {{sys_days{1969y / 12 / 31} + 23h + 59min + 59s + 1us, 0}, "1969-12-31T23:59:59.000001+00:00"},
    };
    for (const auto& c : cases) {
        std::string out;
        internal::AppendTimestamp(out, c.s);
        EXPECT_EQ(out, c.want);
    }
}

// An object torn down at exit may still log, after the exiting thread's own log buffers are gone.
TEST(LogAtExit, AStaticDestroyedAtExitMayStillLog) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct LogsWhenDestroyed {
            ~LogsWhenDestroyed() { Msg("closing at exit"); }
        };
        static LogsWhenDestroyed last;
        Msg("running");  // the thread's buffers exist from here on and go before `last`
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace lib::log
