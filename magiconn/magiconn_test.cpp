#include "magiconn/magiconn.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/testsupport.h"
#include "magiconn/portconn.h"
#include "serialio/serialio.h"
#include "serialio/serialiotest/serialiotest.h"

namespace magiconn {
namespace {

using namespace std::chrono_literals;
using lib::testsupport::WaitFor;
using lib::testsupport::WaitUntil;
using serialio::serialiotest::PtyPair;

std::shared_ptr<Conn> openPty(const std::string& path) {
    auto port = serialio::Open(path, serialio::Mode{});
    EXPECT_TRUE(port) << port.error().Text();
    return port ? NewPortConn(std::move(*port)) : nullptr;
}

OpenFunc opener(const PtyPair& pty) {
    return [path = pty.PortPath()](const ConfigParams&) -> errors::Result<std::shared_ptr<Conn>> {
        auto port = serialio::Open(path, serialio::Mode{});
        if (!port) return std::unexpected(port.error());
        return NewPortConn(std::move(*port));
    };
}

// One end of a socket pair as a connection whose input ends cleanly.
class SocketConn final : public Conn {
public:
    explicit SocketConn(int fd) : fd_(fd) {}
    ~SocketConn() override { ::close(fd_); }
    errors::Error Close() override { return {}; }
    errors::Result<std::size_t> Read(std::span<char> buf) override {
        const ssize_t n = ::read(fd_, buf.data(), buf.size());
        if (n < 0) return std::unexpected(errors::FromErrno(errno));
        return std::size_t(n);
    }
    errors::Result<std::size_t> Write(std::string_view b) override {
        return std::size_t(::write(fd_, b.data(), b.size()));
    }
    errors::Result<bool> WaitReadable(std::chrono::nanoseconds limit) override {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, int(std::chrono::ceil<std::chrono::milliseconds>(limit).count())) > 0;
    }
    errors::Error DiscardInput() override { return {}; }

private:
    int fd_;
};

const ConfigFunc noConfig = [](Conn&, const ConfigParams&) { return errors::Error(); };

// A device on the other side of the pty that answers each command line with the answer the test
// function gives.
class Device {
public:
    Device(PtyPair& pty, std::function<std::string(const std::string&)> answer)
        : pty_(pty), answer_(std::move(answer)) {
        thread_ = std::jthread([this](std::stop_token st) {
            while (!st.stop_requested()) {
                auto line = pty_.ReadLine(50ms);
                if (!line) continue;
                ++commands_;
                pty_.Write(answer_(*line));
            }
        });
    }
    int Commands() const { return commands_; }

private:
    PtyPair& pty_;
    std::function<std::string(const std::string&)> answer_;
    std::atomic<int> commands_{0};
    std::jthread thread_;
};

struct ScanCase {
    const char* name;
    const char* input;
    bool closeAfter;  // the device goes away after sending
    ReadType type;
    ScanOptions options;
    std::vector<std::string> want;
    const char* wantErr;  // "" for none; a prefix otherwise
};

TEST(ReadScan, ReadTypesOptionsAndSplitting) {
    const ScanCase cases[] = {
        {"block ends at the empty line", "A\nB\n\nC\n", false, ReadType::Block, {}, {"A\n", "B\n"}, ""},
        {"block trimmed", " A \r\nB\n\n", false, ReadType::Block, {.trim = true}, {"A", "B"}, ""},
        {"one line", "X\nY\n", false, ReadType::OneLine, {}, {"X\n"}, ""},
        {"one line answered empty", "\nZ\n", false, ReadType::OneLine, {}, {}, ""},
        {"one line skipping empties", "\n \nZ\n", false, ReadType::OneLine, {.ignoreEmpty = true}, {"Z\n"}, ""},
        {"carriage return alone ends a line", "OK\r", false, ReadType::OneLine, {}, {"OK\r"}, ""},
        {"CR LF is one line", "OK\r\n", false, ReadType::OneLine, {}, {"OK\r\n"}, ""},
        {"CR inside a line with LF pending", "A\rB\n\n", false, ReadType::Block, {}, {"A\rB\n"}, ""},
        {"own terminator only",
         "a;b\r\nc;",
         false,
         ReadType::Block,
         {.lineTermRead = ";"},
         {"a;", "b\r\nc;"},
         "timeout on reading"},
        {"block without its empty line", "A\n", false, ReadType::Block, {}, {"A\n"}, "timeout on reading"},
        {"continuous keeps empty lines", "A\n\nB\n", true, ReadType::Continuous, {}, {"A\n", "\n", "B\n"}, ""},
        {"continuous with the rest as a line",
         "A\nrest",
         true,
         ReadType::Continuous,
         {.eofLine = true},
         {"A\n", "rest"},
         ""},
        {"continuous dropping the rest", "A\nrest", true, ReadType::Continuous, {}, {"A\n"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        SocketConn conn(fds[0]);
        ASSERT_EQ(::write(fds[1], c.input, std::strlen(c.input)), ssize_t(std::strlen(c.input)));
        ::shutdown(fds[1], c.closeAfter ? SHUT_WR : SHUT_RD);
        LineQueue out(100);
        auto err = ReadScan(conn, c.type, out, 100ms, c.options, "CMD\n");
        ::close(fds[1]);
        std::vector<std::string> got;
        while (auto l = out.TryReceive()) got.push_back(*l);
        EXPECT_TRUE(out.Closed());
        EXPECT_EQ(got, c.want);
        EXPECT_TRUE(err.Text().starts_with(c.wantErr)) << err.Text();
        EXPECT_EQ(!err, std::string_view(c.wantErr).empty()) << err.Text();
    }
}

TEST(ReadScan, TimeoutCarriesTheCommandAndTheAnswer) {
    PtyPair pty;
    auto conn = openPty(pty.PortPath());
    ASSERT_TRUE(pty.Write("A\n"));
    LineQueue out(5);
    auto err = ReadScan(*conn, ReadType::Block, out, 50ms, {}, "PING\n");
    EXPECT_EQ(err.Text(), "timeout on reading");
    const auto fields = errors::GetFields(err);
    EXPECT_EQ(fields.at("category"), errors::Value("magiconn.ReadScan"));
    EXPECT_EQ(fields.at("cmd"), errors::Value("PING\n"));
    EXPECT_EQ(fields.at("commandBytes"), errors::Value("[80 73 78 71 10]"));
    EXPECT_EQ(fields.at("answer"), errors::Value("A\n"));
    EXPECT_EQ(fields.at("answerBytes"), errors::Value("[65 10]"));
}

TEST(ReadScan, OverlongLineEndsWithAnError) {
    PtyPair pty;
    auto conn = openPty(pty.PortPath());
    std::jthread writer([&] { pty.Write(std::string(kMaxLineLength + 10, 'x')); });
    LineQueue out(5);
    auto err = ReadScan(*conn, ReadType::Block, out, 5s, {}, "");
    EXPECT_THAT(err.Text(), testing::HasSubstr("line longer than 65536 bytes"));
    EXPECT_FALSE(out.TryReceive());
}

TEST(GetScanLines, EndOfInput) {
    auto plain = GetScanLines("\n", true, false);
    EXPECT_FALSE(plain("rest", true).line) << "an unterminated rest is dropped";
    EXPECT_FALSE(plain("", true).line);
    EXPECT_FALSE(plain("rest", false).line) << "more input may come";
    auto eof = GetScanLines("\n", true, true);
    EXPECT_EQ(eof("rest", true).line, "rest");
    EXPECT_FALSE(eof("rest", false).line);
}

TEST(ConnAdapter, ConcurrentCommandsNeverInterleave) {
    PtyPair pty;
    std::atomic<bool> overlap{false};
    Device device(pty, [&](const std::string& cmd) {
        // The next command must not be on the wire while this one is answered.
        if (!pty.ReadAvailable().empty()) overlap = true;
        const std::string word = cmd.substr(0, cmd.size() - 1);
        return word + "-1\n" + word + "-2\n\n";
    });
    ConnAdapter adapter(opener(pty), noConfig, {});
    adapter.SetTrim();
    ASSERT_FALSE(adapter.Open({}));
    std::vector<std::future<bool>> callers;
    for (int t = 0; t < 4; ++t) {
        callers.push_back(std::async(std::launch::async, [&, t] {
            for (int i = 0; i < 10; ++i) {
                const std::string cmd = "C" + std::to_string(t) + "_" + std::to_string(i);
                auto a = adapter.SendCmd(cmd);
                if (a.err || a.lines != std::vector<std::string>{cmd + "-1", cmd + "-2"}) return false;
            }
            return true;
        }));
    }
    for (auto& c : callers) {
        ASSERT_TRUE(WaitFor(c, "the callers"));
        EXPECT_TRUE(c.get());
    }
    EXPECT_FALSE(overlap);
    EXPECT_EQ(device.Commands(), 40);
}

TEST(ConnAdapter, LateAnswerIsNotTheNextCommandsAnswer) {
    PtyPair pty;
    ConnAdapter adapter(opener(pty), noConfig, {});
    ASSERT_FALSE(adapter.Open({}));
    auto first = adapter.SendCmdOLTimeout("A", 30ms);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().Text(), "timeout on reading");
    EXPECT_EQ(errors::GetFields(first.error()).at("cmd"), errors::Value("A\n"));
    EXPECT_EQ(pty.ReadLine(), "A\n");
    ASSERT_TRUE(pty.Write("late answer to A\n"));  // after the caller gave up
    EXPECT_TRUE(adapter.IsOpen()) << "a time-out keeps the connection";

    Device device(pty, [](const std::string& cmd) { return "answer to " + cmd; });
    auto second = adapter.SendCmdOL("B");
    ASSERT_TRUE(second) << second.error().Text();
    EXPECT_EQ(*second, "answer to B\n");
}

TEST(ConnAdapter, ActionsThatCannotRunAnswerAnError) {
    PtyPair pty;
    ConnAdapter adapter(opener(pty), noConfig, {});
    EXPECT_EQ(adapter.SendCmd("X").err.Text(), "magiconn: no open connection");
    EXPECT_EQ(adapter.Write("X").Text(), "magiconn: no open connection");
    EXPECT_EQ(adapter.SetConn(nullptr).Text(), "ConnAdapter: conn cannot be nil");

    ConnAdapter failing(
        [](const ConfigParams&) -> errors::Result<std::shared_ptr<Conn>> {
            return std::unexpected(errors::New("no such port"));
        },
        noConfig, {});
    EXPECT_EQ(failing.Open({}).Text(), "provided OpenFunc returned an error: no such port");
    EXPECT_FALSE(failing.IsOpen());

    // The device vanishes while a command waits for its answer.
    ASSERT_FALSE(adapter.Open({}));
    auto pending = std::async(std::launch::async, [&] { return adapter.SendCmd("X"); });
    ASSERT_TRUE(pty.ReadLine());
    pty.CloseMaster();
    ASSERT_TRUE(WaitFor(pending, "the command of a vanished device"));
    EXPECT_TRUE(pending.get().err);
}

TEST(ConnAdapter, CrashInASpecialFunctionAnswersAnErrorAndTheNextWorkerGoesOn) {
    lib::testsupport::CapturedLog log;
    PtyPair pty;
    ConnAdapter adapter(opener(pty), noConfig, {});
    ASSERT_FALSE(adapter.Open({}));
    auto crashed = adapter.ExecSpecialFunc(
        {}, [](Conn&, const std::any&) -> errors::Result<std::any> { throw std::logic_error("bug"); });
    ASSERT_FALSE(crashed);
    EXPECT_THAT(crashed.error().Text(), testing::HasSubstr("bug"));
    EXPECT_TRUE(log.sink->Has("magiconn.(ConnAdapter).actionRoutine panicked"));

    auto failed = adapter.ExecSpecialFunc(
        7, [](Conn&, const std::any&) -> errors::Result<std::any> { return std::unexpected(errors::New("nope")); });
    EXPECT_EQ(failed.error().Text(), "provided SpecialFunc returned an error: nope");
    auto ok = adapter.ExecSpecialFunc(7, [](Conn& c, const std::any& p) -> errors::Result<std::any> {
        (void)c.Write("S\n");
        return std::any_cast<int>(p) * 2;
    });
    ASSERT_TRUE(ok);
    EXPECT_EQ(std::any_cast<int>(*ok), 14);
    EXPECT_EQ(pty.ReadLine(), "S\n");
}

TEST(ConnAdapter, WorkerEndsAfterAMinuteIdleOnTheClock) {
    auto clock = std::make_shared<lib::qelbase::qelclient::cache::ManualClock>();
    PtyPair pty;
    Device device(pty, [](const std::string&) { return std::string("OK\n"); });
    ConnAdapter adapter(opener(pty), noConfig, {}, clock);
    ASSERT_FALSE(adapter.Open({}));
    ASSERT_TRUE(adapter.SendCmdOL("A"));
    EXPECT_TRUE(adapter.WorkerRunning());
    const int started = adapter.WorkersStarted();
    ASSERT_TRUE(WaitUntil([&] { return clock->NextDeadline().has_value(); }, "the worker waiting"));
    clock->Advance(59s);
    EXPECT_TRUE(adapter.WorkerRunning());
    clock->Advance(1s);
    ASSERT_TRUE(WaitUntil([&] { return !adapter.WorkerRunning(); }, "the idle worker ending"));
    auto again = adapter.SendCmdOL("B");
    ASSERT_TRUE(again) << again.error().Text();
    EXPECT_EQ(*again, "OK\n");
    EXPECT_EQ(adapter.WorkersStarted(), started + 1);
}

TEST(ConnAdapter, StatusQueueAnnouncesChanges) {
    PtyPair pty;
    ConnAdapter adapter(opener(pty), noConfig, {});
    auto status = adapter.GetStatusChannel();
    ASSERT_FALSE(adapter.Open({}));
    ASSERT_FALSE(adapter.Open({})) << "open again only configures";
    ASSERT_FALSE(adapter.Close());
    EXPECT_EQ(status->TryReceive(), true);
    EXPECT_EQ(status->TryReceive(), false);
    EXPECT_FALSE(status->TryReceive());
    EXPECT_FALSE(serialio::IsHeld(pty.PortPath()));
}

TEST(ConnAdapter, ChannelModeHookOpenRefusedUnhook) {
    PtyPair pty;
    ConnAdapter adapter(opener(pty), noConfig, {});
    auto a = std::make_shared<LineQueue>(10), b = std::make_shared<LineQueue>(10);
    EXPECT_EQ(adapter.Hook(a), 1);
    EXPECT_EQ(adapter.Hook(b), 2);
    EXPECT_TRUE(adapter.IsOpen());
    EXPECT_EQ(adapter.Open({}).Text(), "connection is already used in channel mode");
    ASSERT_TRUE(pty.Write("L1\n\nL2\n"));
    for (auto& q : {a, b}) {
        EXPECT_EQ(q->Receive(), "L1\n");
        EXPECT_EQ(q->Receive(), "\n");
        EXPECT_EQ(q->Receive(), "L2\n");
    }
    EXPECT_EQ(adapter.Unhook(a), std::make_pair(1, true));
    EXPECT_TRUE(a->Closed());
    EXPECT_EQ(adapter.Unhook(a), std::make_pair(1, false));
    EXPECT_EQ(adapter.Unhook(b), std::make_pair(0, true));
    ASSERT_TRUE(WaitUntil([&] { return !adapter.IsOpen(); }, "the port closing"));
    EXPECT_EQ(adapter.Status(), std::make_pair(false, 0));
    // Request mode again.
    ASSERT_TRUE(WaitUntil([&] { return !adapter.Open({}); }, "open after channel mode"));
    EXPECT_TRUE(adapter.IsOpen());
}

TEST(ConnAdapter, UnhookReleasesACopyWaitingOnItsQueue) {
    PtyPair pty;
    ConnAdapter adapter(opener(pty), noConfig, {});
    auto slow = std::make_shared<LineQueue>(1), other = std::make_shared<LineQueue>(10);
    adapter.Hook(other);
    adapter.Hook(slow);
    ASSERT_TRUE(pty.Write("1\n2\n3\n"));
    // "2" waits for room in the slow queue, holding up the others.
    ASSERT_TRUE(WaitUntil([&] { return other->Size() >= 2; }, "the copy reaching the full queue"));
    auto unhook = std::async(std::launch::async, [&] { return adapter.Unhook(slow); });
    ASSERT_TRUE(WaitFor(unhook, "Unhook of a full queue"));
    EXPECT_EQ(unhook.get(), std::make_pair(1, true));
    EXPECT_EQ(other->Receive(), "1\n");
    EXPECT_EQ(other->Receive(), "2\n");
    EXPECT_EQ(other->Receive(), "3\n");
}

TEST(ConnAdapter, CloseInChannelModeEndsReadingAndClosesTheQueues) {
    PtyPair pty;
    ConnAdapter adapter(opener(pty), noConfig, {});
    auto a = std::make_shared<LineQueue>(5), b = std::make_shared<LineQueue>(5);
    adapter.Hook(a);
    adapter.Hook(b);
    ASSERT_FALSE(adapter.Close());
    EXPECT_FALSE(a->Receive()) << "closed and drained";
    EXPECT_FALSE(b->Receive());
    ASSERT_TRUE(WaitUntil([&] { return adapter.ConnCount() == 0 && !adapter.Open({}); }, "request mode again"));
}

TEST(ConnAdapter, FailedOpenInChannelModeEndsTheHookedQueue) {
    lib::testsupport::CapturedLog log;
    ConnAdapter adapter(
        [](const ConfigParams&) -> errors::Result<std::shared_ptr<Conn>> {
            return std::unexpected(errors::New("gone"));
        },
        noConfig, {});
    auto q = std::make_shared<LineQueue>(5);
    EXPECT_EQ(adapter.Hook(q), 0);
    EXPECT_TRUE(q->Closed());
    EXPECT_TRUE(log.sink->Has("error trying to start magiconn adapter"));
    EXPECT_EQ(adapter.Open({}).Text(), "provided OpenFunc returned an error: gone") << "not refused as channel mode";
}

}  // namespace
}  // namespace magiconn
