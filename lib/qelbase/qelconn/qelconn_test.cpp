#include "lib/qelbase/qelconn/qelconn.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <future>
#include <random>
#include <thread>

#include "lib/qelbase/qelconn/jobserver/jobserver.h"
#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/testsupport.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace lib::qelbase::qelconn {
namespace {

using jobserver::Job;
using jobserver::JobServer;
using jobserver::Session;
using lib::qelbase::job::JobResult;
using namespace std::chrono_literals;

std::string path(const Job& j) { return j.Job.ParamOr(0); }

// A frame head with the announced body length, for scripts that send the body in pieces.
std::string answerHead(std::int64_t jobID, std::int64_t code, std::size_t length) {
    JobResult r{.JobID = jobID, .Result = code};
    std::string frame = r.CreateHTTP();
    const auto at = frame.find("Content-Length:0");
    frame.replace(at, 16, "Content-Length:" + std::to_string(length));
    return frame;
}

struct Connected {
    explicit Connected(jobserver::Script script) : server(std::move(script)) {
        EXPECT_FALSE(conn.Connect("127.0.0.1", server.Port(), 0));
    }
    JobServer server;
    QELConn conn;
};

TEST(QELConn, AnswersReachTheirCallersInAnyOrder) {
    std::mutex mu;
    std::vector<std::pair<std::int64_t, Session*>> held;
    Connected c([&](const Job& j, Session& s) {
        std::lock_guard l(mu);
        held.emplace_back(j.Job.ForeignID, &s);
        if (held.size() == 2) {  // the second job is answered first
            s.Answer({.JobID = held[1].first, .Data = "second"});
            s.Answer({.JobID = held[0].first, .Data = "first"});
        }
    });
    auto a = std::async(std::launch::async, [&] { return c.conn.ExecCommand(1, 1, {"a"}, {}); });
    ASSERT_TRUE(lib::testsupport::WaitUntil(
        [&] {
            std::lock_guard l(mu);
            return held.size() == 1;
        },
        "first job"));
    auto b = std::async(std::launch::async, [&] { return c.conn.ExecCommand(1, 1, {"b"}, {}); });
    auto ra = a.get();
    auto rb = b.get();
    ASSERT_TRUE(ra && rb);
    EXPECT_EQ(*ReadAll(*ra->Data), "first");
    EXPECT_EQ(*ReadAll(*rb->Data), "second");
    EXPECT_EQ(c.conn.JobsRunning(), 0u);
}

// Callers on several threads send bodies of sizes drawn from a seed, small ones inside the frame and
// large ones behind its head: each reaches the server whole and unmixed with the others.
TEST(QELConn, BodiesOfAnySizeFromManyCallersArriveWhole) {
    Connected c([](const Job& j, Session& s) {
        s.Answer({.JobID = j.Job.ForeignID,
                  .Data = std::to_string(j.Job.DataBytes.size()) + ":" +
                          std::to_string(std::hash<std::string>{}(j.Job.DataBytes))});
    });
    std::vector<std::jthread> callers;
    std::atomic<int> wrong{0};
    for (unsigned seed = 1; seed <= 6; ++seed) {
        callers.emplace_back([&, seed] {
            std::mt19937 rng(seed);
            for (int i = 0; i < 8; ++i) {
                const std::size_t sizes[] = {rng() % 100, 32767 + rng() % 3, rng() % (std::size_t(3) << 20)};
                std::string body(sizes[rng() % 3], '\0');
                for (char& ch : body) ch = char(rng());
                auto r = c.conn.ExecCommand(21, 1, {"x"}, body);
                const std::string want =
                    std::to_string(body.size()) + ":" + std::to_string(std::hash<std::string>{}(body));
                if (!r || *ReadAll(*r->Data) != want) ++wrong;
            }
        });
    }
    callers.clear();
    EXPECT_EQ(wrong.load(), 0);
}

// A call deadline is the limit of a job without a timeout of its own, longer or shorter than the
// connection's: an import allowed minutes is not cut at the job limit.
TEST(QELConn, ACallDeadlineIsTheJobsLimit) {
    Connected c([](const Job& j, Session& s) {
        std::this_thread::sleep_for(400ms);
        s.Answer({.JobID = j.Job.ForeignID, .Data = "late"});
    });
    c.conn.SetJobTimeout(100ms);
    auto cut = c.conn.ExecCommand(1, 1, {}, {});
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().Text(), "timeout (job 1)");
    {
        CallDeadline longer(std::chrono::steady_clock::now() + 20s);
        auto r = c.conn.ExecCommand(1, 1, {}, {});
        ASSERT_TRUE(r) << r.error().Text();
        EXPECT_EQ(*ReadAll(*r->Data), "late");
        EXPECT_FALSE(c.conn.Exec("a", {}).Err);
    }
    c.conn.SetJobTimeout(20s);
    CallDeadline shorter(std::chrono::steady_clock::now() + 100ms);
    auto r = c.conn.ExecCommand(1, 1, {}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text().rfind("timeout (job ", 0), 0u) << r.error().Text();
}

TEST(QELConn, TimeoutAndFailedSendLeaveNoJobRunning) {
    Connected c([](const Job&, Session&) {});  // never answers
    auto r = c.conn.ExecCommandWithTimeout(1, 1, {}, {}, 100ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "timeout (job 1)");
    EXPECT_EQ(c.conn.JobsRunning(), 0u);

    ASSERT_FALSE(c.conn.Close());
    auto r2 = c.conn.ExecCommand(1, 1, {}, {});
    ASSERT_FALSE(r2);
    EXPECT_EQ(r2.error().Text(), "not connected");
    EXPECT_EQ(c.conn.JobsRunning(), 0u);
    EXPECT_FALSE(c.conn.Close());  // not connected: nothing to do
}

// A call past its thread's deadline gives up with code 504, and the answer that comes late is passed
// over, so that the next call gets its own; scopes nest and the earlier point holds.
TEST(QELConn, CallsGiveUpAtTheirDeadlineAndLateAnswersArePassedOver) {
    std::mutex mu;
    std::vector<std::int64_t> held;
    Connected c([&](const Job& j, Session& s) {
        std::lock_guard l(mu);
        if (path(j) == "slow") {
            held.push_back(j.Job.ForeignID);
            return;
        }
        for (const std::int64_t id : held) s.Answer({.JobID = id, .Data = "late"});
        held.clear();
        s.Answer({.JobID = j.Job.ForeignID, .Data = path(j)});
    });
    {
        const auto start = std::chrono::steady_clock::now();
        CallDeadline bound(start + 200ms);
        {
            CallDeadline later(start + 1h);
            EXPECT_EQ(CallDeadline::Current(), start + 200ms);
        }
        auto r = c.conn.ExecCommand(21, 1, {"slow"}, {});
        ASSERT_FALSE(r);
        EXPECT_TRUE(IsTimeout(r.error())) << r.error().Text();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    }
    EXPECT_FALSE(CallDeadline::Current());
    auto next = c.conn.ExecCommand(21, 1, {"next"}, {});
    ASSERT_TRUE(next) << next.error().Text();
    EXPECT_EQ(*ReadAll(*next->Data), "next");
    EXPECT_EQ(c.conn.JobsRunning(), 0u);
}

// A server that stops reading holds no writer past its deadline, nor a caller waiting for its turn to
// write; the frame cut short closes the stream instead of leaving it out of step.
TEST(QELConn, AStalledServerHoldsNoWriterPastTheDeadline) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    Connected c([&](const Job& j, Session&) {
        if (path(j) == "block") released.wait();  // reads nothing more meanwhile
    });
    (void)c.conn.ExecCommandWithTimeout(21, 1, {"block"}, {}, 10ms);
    const std::string big(64 << 20, 'b');
    const auto start = std::chrono::steady_clock::now();
    auto behind = std::async(std::launch::async, [&] {
        CallDeadline bound(std::chrono::steady_clock::now() + 300ms);
        return c.conn.ExecCommand(21, 1, {"small"}, {});
    });
    {
        CallDeadline bound(start + 300ms);
        auto r = c.conn.ExecCommand(21, 1, {"big"}, big);
        ASSERT_FALSE(r);
        EXPECT_TRUE(IsTimeout(r.error())) << r.error().Text();
    }
    auto small = behind.get();
    ASSERT_FALSE(small);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    release.set_value();
    EXPECT_TRUE(lib::testsupport::WaitUntil([&] { return !c.conn.Connected(); }, "the cut stream closed"));
}

TEST(QELConn, NegativeCodesBecomeErrors) {
    struct Case {
        std::int64_t code;
        std::string body;
        std::string message;
        std::int64_t errNo;
    };
    const std::vector<Case> cases = {
        {-400, R"({"error":"no name given"})", "no name given", -400},
        {-32, "", "unknown error, response code -32", 0},
        {-44, "plain text", "plain text", 0},
        {-255, R"({"error":""})", R"({"error":""})", 0},
        {-256, "x", "x", -256},
    };
    std::size_t next = 0;
    Connected c([&](const Job& j, Session& s) {
        const Case& k = cases[next++];
        s.Answer(j.Job.Respond(k.code, k.body));
    });
    for (const auto& k : cases) {
        const Answer a = c.conn.ExecCommand2(1, 1, {}, {});
        ASSERT_TRUE(a.Err) << k.code;
        EXPECT_EQ(a.Err.Text(), k.message);
        EXPECT_EQ(errors::No(a.Err), k.errNo) << k.code;
        EXPECT_EQ(a.Code, k.code);
        EXPECT_EQ(*ReadAll(*a.Body), k.body);
    }
    Connected ok([](const Job& j, Session& s) { s.Answer(j.Job.Respond(3, "fine")); });
    const Answer a = ok.conn.ExecCommand2(1, 1, {}, {});
    EXPECT_FALSE(a.Err);
    EXPECT_EQ(a.Code, 3);
    EXPECT_EQ(*ReadAll(*a.Body), "fine");
}

TEST(QELConn, EmptyBodyEndsAtOnce) {
    Connected c([](const Job& j, Session& s) { s.Answer(j.Job.Respond(0, "")); });
    auto r = c.conn.ExecCommand(1, 1, {}, {});
    ASSERT_TRUE(r);
    char b[8];
    EXPECT_TRUE(r->Data->End());
    EXPECT_EQ(*r->Data->Read(b), 0u);
}

// A big answer that nobody reads holds the receiver only until a newer job is sent; an abandoned
// body is discarded so the stream stays in step.
TEST(QELConn, SlowReaderThrottlesUntilANewerJob) {
    const std::string big(4 * Pipe::kPipeHold, 'x');
    Connected c([&](const Job& j, Session& s) { s.Answer(j.Job.Respond(0, path(j) == "big" ? big : path(j))); });
    auto r = c.conn.ExecCommand(1, 1, {"big"}, {});
    ASSERT_TRUE(r);
    auto* reader = dynamic_cast<PipeReader*>(r->Data.get());
    ASSERT_NE(reader, nullptr);
    const Pipe* pipe = &reader->Pipe();
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return pipe->Held() > Pipe::kPipeHold; }, "the pipe filling"));
    std::this_thread::sleep_for(50ms);
    EXPECT_LE(pipe->Held(), Pipe::kPipeHold + Pipe::kPiece) << "the receiver did not pause";

    auto small = c.conn.ExecCommand(1, 1, {"small"}, {});  // newer job: the receiver reads on
    ASSERT_TRUE(small);
    EXPECT_EQ(*ReadAll(*small->Data), "small");
    EXPECT_EQ(ReadAll(*r->Data)->size(), big.size());
}

// A body that is not read while a newer job waits behind it goes to a file past the pipe's hold, so
// that neither the newer answer waits nor the body fills memory; the reader gets it all, in order.
TEST(QELConn, ABodyNotReadBehindANewerJobGoesToAFile) {
    constexpr std::size_t kPieces = 48;
    QELConn conn;
    Pipe pipe(kPieces * Pipe::kPiece, 5, &conn);  // job 5 is not the connection's newest (none sent)
    std::string body;
    for (std::size_t i = 0; i < kPieces; ++i) {
        std::string piece(Pipe::kPiece, char('a' + i % 26));
        body += piece;
        pipe.Write(std::move(piece));
        EXPECT_LE(pipe.Held(), Pipe::kPipeHold + Pipe::kPiece) << "piece " << i;
    }
    std::string got;
    char buf[20000];
    while (!pipe.End()) {
        // Both ways of reading, by turns.
        if ((got.size() / 20000) % 2) {
            auto piece = pipe.ReadPiece(70000);
            ASSERT_TRUE(piece) << piece.error().Text();
            got += *piece;
        } else {
            auto n = pipe.Read(buf);
            ASSERT_TRUE(n) << n.error().Text();
            got.append(buf, *n);
        }
    }
    EXPECT_TRUE(got == body) << got.size() << " of " << body.size() << " bytes, in order";
}

// Returns the bytes the program holds on the heap now.
std::int64_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return std::int64_t(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 mi = ::mallinfo2();
    return std::int64_t(mi.uordblks + mi.hblkhd);
#endif
}

// A reader that never quite catches up, the receiver always a piece ahead, keeps no block it has read
// through: the pipe takes the room of the pieces waiting, however long the body, and the block of a
// piece read through comes back to the receiver for its next piece.
TEST(QELConn, PipeLetsGoOfEachPieceReadThrough) {
    constexpr std::size_t kPieces = 64;
    QELConn conn;
    Pipe pipe(kPieces * Pipe::kPiece, 1, &conn);
    pipe.Write(std::string(Pipe::kPiece, 'p'));
    const std::int64_t before = heapInUse();
    std::int64_t most = 0;
    std::string room;
    char buf[32768];
    for (std::size_t i = 1; i <= kPieces; ++i) {
        if (i < kPieces) {
            room.assign(Pipe::kPiece, 'p');
            room = pipe.Write(std::move(room));
            if (i > 1) {
                EXPECT_GE(room.capacity(), Pipe::kPiece) << "no block came back after piece " << i;
            }
        }
        for (std::size_t got = 0; got < Pipe::kPiece;) {
            // Everything runs on this thread: a pipe with nothing held would only make the read wait.
            ASSERT_GT(pipe.Held(), 0u) << "piece " << i << " went missing";
            auto n = pipe.Read(buf);
            ASSERT_TRUE(n);
            got += *n;
        }
        most = std::max(most, heapInUse() - before);
    }
    EXPECT_TRUE(pipe.End());
    EXPECT_LE(most, std::int64_t(3 * Pipe::kPiece)) << "pieces read through stay in memory";
}

// A body read piece by piece, the pieces as the receiver wrote them or parts of them, mixed with
// plain reads, gives every byte once and in order.
TEST(QELConn, BodyReadInPiecesAndPartsOfThem) {
    std::string big(3 * Pipe::kPiece + 12345, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = char('a' + (i * 7 + i / 251) % 26);
    Connected c([&](const Job& j, Session& s) { s.Answer(j.Job.Respond(0, big)); });
    auto r = c.conn.ExecCommand(1, 1, {}, {});
    ASSERT_TRUE(r);
    std::string got;
    char b[777];
    for (int turn = 0; !r->Data->End(); ++turn) {
        if (turn % 3 == 2) {
            auto n = r->Data->Read(b);
            ASSERT_TRUE(n);
            got.append(b, *n);
            continue;
        }
        const std::size_t most = turn % 3 == 0 ? 1000 : std::size_t(1) << 20;
        auto piece = r->Data->ReadPiece(most);
        ASSERT_TRUE(piece);
        EXPECT_LE(piece->size(), most);
        got += *piece;
    }
    EXPECT_EQ(got.size(), big.size());
    EXPECT_TRUE(got == big) << "bytes lost, doubled or out of order";
}

// The time limit covers the wait for the answer, not its body: a body still arriving after the limit
// reaches its reader whole, and the stream stays in step for the next job.
TEST(QELConn, BodyStreamsPastTheTimeLimit) {
    lib::testsupport::Gate rest;
    lib::testsupport::Threads threads;
    Connected c([&](const Job& j, Session& s) {
        if (path(j) != "slow") {
            s.Answer(j.Job.Respond(0, path(j)));
            return;
        }
        s.Write(answerHead(j.Job.ForeignID, 0, 8) + "half");
        rest.Wait(threads.Token());
        s.Write("rest");
    });
    struct OpenAtEnd {
        lib::testsupport::Gate& g;
        ~OpenAtEnd() { g.Open(); }
    } openAtEnd{rest};  // a failed check must not leave the server's task waiting
    constexpr auto kLimit = 100ms;
    auto r = c.conn.ExecCommandWithTimeout(1, 1, {"slow"}, {}, kLimit);
    ASSERT_TRUE(r);
    const auto answered = std::chrono::steady_clock::now();
    char b[8];
    auto n = r->Data->Read(b);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(b, *n), "half");
    // The server holds the rest until the limit has long passed.
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return std::chrono::steady_clock::now() > answered + 3 * kLimit; },
                                            "the time limit passing"));
    rest.Open();
    EXPECT_EQ(*ReadAll(*r->Data), "rest");
    EXPECT_EQ(c.conn.JobsRunning(), 0u);
    auto next = c.conn.ExecCommandWithTimeout(1, 1, {"next"}, {}, kLimit);
    ASSERT_TRUE(next);
    EXPECT_EQ(*ReadAll(*next->Data), "next");
}

TEST(QELConn, UnreadBodiesAreDiscarded) {
    const std::string big(1 << 20, 'y');
    lib::testsupport::Gate gaveUp;
    lib::testsupport::Threads threads;
    Connected c([&](const Job& j, Session& s) {
        if (path(j) == "late") {
            gaveUp.Wait(threads.Token());  // answered after the caller gave up
            s.Answer(j.Job.Respond(0, big));
            return;
        }
        s.Answer(j.Job.Respond(0, path(j) == "big" ? big : path(j)));
    });
    struct OpenAtEnd {
        lib::testsupport::Gate& g;
        ~OpenAtEnd() { g.Open(); }
    } openAtEnd{gaveUp};
    {
        auto r = c.conn.ExecCommand(1, 1, {"big"}, {});
        ASSERT_TRUE(r);
        char b[10];
        ASSERT_TRUE(r->Data->Read(b));
        r->Close();  // the reader stops early
    }
    auto next = c.conn.ExecCommand(1, 1, {"after close"}, {});
    ASSERT_TRUE(next);
    EXPECT_EQ(*ReadAll(*next->Data), "after close");

    EXPECT_FALSE(c.conn.ExecCommandWithTimeout(1, 1, {"late"}, {}, 50ms));
    gaveUp.Open();
    // The late 1 MiB answer has no caller: its body must not stall the job behind it.
    auto after = c.conn.ExecCommand(1, 1, {"after late"}, {});
    ASSERT_TRUE(after);
    EXPECT_EQ(*ReadAll(*after->Data), "after late");
}

TEST(QELConn, BreakMidBodyDeliversHeldBytesThenError) {
    lib::testsupport::Gate held;
    lib::testsupport::Threads threads;
    Connected c([&](const Job& j, Session& s) {
        s.Write(answerHead(j.Job.ForeignID, 0, 100) + "half");
        held.Wait(threads.Token());  // the bytes wait in the pipe when the stream breaks
        s.Break();
    });
    struct OpenAtEnd {
        lib::testsupport::Gate& g;
        ~OpenAtEnd() { g.Open(); }
    } openAtEnd{held};
    std::atomic<int> disconnects = 0;
    c.conn.SetOnDisconnect([&] { ++disconnects; });
    auto triggers = std::make_shared<QELConn::TriggerChan>(4);
    c.conn.SetOnTriggerChan(triggers);
    auto r = c.conn.ExecCommand(1, 1, {}, {});
    ASSERT_TRUE(r);
    auto* reader = dynamic_cast<PipeReader*>(r->Data.get());
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return reader->Pipe().Held() == 4; }, "the first bytes held"));
    held.Open();
    char b[100];
    auto n = r->Data->Read(b);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(b, *n), "half");
    auto e = r->Data->Read(b);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().Text(), "unexpected EOF");
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return !c.conn.Connected(); }, "the receiver ending"));
    EXPECT_EQ(triggers->Receive(), std::nullopt);  // closed
    EXPECT_EQ(disconnects.load(), 1);
}

TEST(QELConn, CloseCallsNoDisconnect) {
    std::atomic<int> disconnects = 0;
    {
        Connected c(jobserver::EchoScript());
        c.conn.SetOnDisconnect([&] { ++disconnects; });
        ASSERT_TRUE(c.conn.ExecCommand(1, 1, {"x"}, {}));
        EXPECT_FALSE(c.conn.Close());
        EXPECT_FALSE(c.conn.Connected());
    }  // the receiver has ended: whatever it would call has been called
    EXPECT_EQ(disconnects.load(), 0);
}

// The end of the stream wakes every caller still waiting, whether the server broke it or Close did
// while another caller's write was stuck on a server that reads no more.
TEST(QELConn, EndOfStreamWakesWaitingCallers) {
    for (const bool byClose : {false, true}) {
        lib::testsupport::Gate serverGo;
        lib::testsupport::Threads threads;
        std::atomic<Session*> holding = nullptr;
        Connected c([&](const Job&, Session& s) {
            holding = &s;
            serverGo.Wait(threads.Token());  // reads nothing more meanwhile
        });
        auto waiting = std::async(std::launch::async, [&] { return c.conn.ExecCommand(1, 1, {"hold"}, {}); });
        ASSERT_TRUE(
            lib::testsupport::WaitUntil([&] { return holding.load() != nullptr; }, "the server holding the job"));
        if (!byClose) {
            holding.load()->Break();
        } else {
            std::promise<pid_t> writer;
            auto big = std::async(std::launch::async, [&] {
                writer.set_value(lib::testsupport::ThreadID());
                return c.conn.ExecCommand(1, 1, {"big"}, std::string(64 << 20, 'x'));
            });
            ASSERT_TRUE(lib::testsupport::WaitUntilAsleep(writer.get_future().get(), "the write stuck"));
            auto closed = std::async(std::launch::async, [&] { return c.conn.Close(); });
            ASSERT_TRUE(lib::testsupport::WaitFor(closed, "Close beside the stuck write"));
            EXPECT_FALSE(closed.get());
            ASSERT_TRUE(lib::testsupport::WaitFor(big, "the stuck write failing"));
            auto r = big.get();
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error().Text().starts_with("error sending message")) << r.error().Text();
        }
        ASSERT_TRUE(lib::testsupport::WaitFor(waiting, "the waiting caller woken")) << byClose;
        auto r = waiting.get();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().Text(), "connection lost (job 1)") << byClose;
        EXPECT_EQ(c.conn.JobsRunning(), 0u);
        serverGo.Open();
    }
}

TEST(QELConn, BuildURLEscapesTheQuery) {
    QELConn conn;
    struct Case {
        std::function<void(Request&)> set;
        std::string url;
    };
    const std::vector<Case> cases = {
        {[](Request&) {}, "data/list"},
        {[](Request& r) { r.String("b", "x y").Int("a", -3); }, "data/list?a=-3&b=x+y"},
        {[](Request& r) { r.String("f", "a,b&c=d/é~.-_"); }, "data/list?f=a%2Cb%26c%3Dd%2F%C3%A9~.-_"},
        {[](Request& r) { r.Bool("t", true).Bool("t", false); }, "data/list?t=0"},
    };
    for (const auto& k : cases) {
        Request r = conn.NewRequest("data/list");
        k.set(r);
        EXPECT_EQ(r.BuildURL(), k.url);
    }
}

TEST(QELConn, LoginTokenGoesWithTheLoginOnly) {
    Connected c([](const Job& j, Session& s) {
        if (j.Job.Category == 1 && j.Job.SubCategory == 14) {
            s.Answer(j.Job.Respond(-42, R"({"error":"bad token"})"));
            return;
        }
        s.Answer(j.Job.Respond(0, ""));
    });
    auto other = std::async(std::launch::async, [&] {
        for (int i = 0; i < 20; ++i) (void)c.conn.ExecCommand(1, 2, {}, {});
    });
    const auto err = c.conn.LoginAuthToken("Bearer abc", "x");
    other.get();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), "bad token");
    ASSERT_TRUE(c.conn.ExecCommand(1, 2, {}, {}));
    int withToken = 0;
    for (const auto& h : c.server.Heads()) {
        if (h.find("Authorization=") == std::string::npos) continue;
        ++withToken;
        EXPECT_TRUE(h.starts_with("/1/14")) << h;
        EXPECT_NE(h.find("Authorization=Bearer abc"), std::string::npos);
    }
    EXPECT_EQ(withToken, 1);
}

TEST(QELConn, ChangeCountersSubscribeOnceTriggerFirst) {
    std::atomic<std::int64_t> triggerID = 0;
    Connected c([&](const Job& j, Session& s) {
        const std::string p = path(j);
        if (p == "trigger/create?type=8&poll=0") {
            triggerID = 77;
            s.Answer(j.Job.Respond(0, "77"));
        } else if (p == "file/modjobids") {
            s.Answer(j.Job.Respond(0, "5;9"));
        } else {
            s.Answer(j.Job.Respond(0, ""));
        }
    });
    {
        lib::testsupport::Threads threads;
        for (int i = 0; i < 8; ++i) threads.Start([&] { EXPECT_EQ(c.conn.ModJobID(), 5); });
    }
    EXPECT_EQ(c.conn.ModJobIDSettings(), 9);
    std::vector<std::string> seen;
    for (const auto& h : c.server.Heads()) seen.push_back(h);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0].find("trigger/create"), std::string::npos);
    EXPECT_NE(seen[1].find("file/modjobids"), std::string::npos);
}

TEST(QELConn, TriggersGoToTheQueueCountersAreKept) {
    Session* session = nullptr;
    std::mutex mu;
    Connected c([&](const Job& j, Session& s) {
        {
            std::lock_guard l(mu);
            session = &s;
        }
        const std::string p = path(j);
        s.Answer(j.Job.Respond(0, p == "file/modjobids" ? "1;1" : p.starts_with("trigger/create") ? "7" : ""));
    });
    auto triggers = std::make_shared<QELConn::TriggerChan>(4);
    c.conn.SetOnTriggerChan(triggers);
    ASSERT_EQ(c.conn.ModJobID(), 1);
    session->Write(lib::qelbase::job::TriggerResult{.TriggerID = 7, .Data = "12"}.CreateHTTP());  // one number
    session->Write(lib::qelbase::job::TriggerResult{.TriggerID = 8, .Bib = 4, .Data = "row"}.CreateHTTP());
    auto t = triggers->ReceiveFor(5s);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->TriggerID, 8);
    EXPECT_EQ(t->Bib, 4);
    EXPECT_EQ(t->Data, "row");
    EXPECT_EQ(c.conn.ModJobID(), 12);
    EXPECT_EQ(c.conn.ModJobIDSettings(), 1);  // counters never go back
    EXPECT_EQ(triggers->TryReceive(), std::nullopt);
}

TEST(QELConn, MessagesPushedAheadOfAnAnswerKeepTheirOrderAndTheAnswerComes) {
    // The event server pushes the job's passings before it answers: whoever reads the stream, the
    // messages reach the queue in order and the caller its answer, also when the queue fills up.
    Connected c([](const Job& j, Session& s) {
        if (path(j) != "times/add") {
            s.Answer(j.Job.Respond(0, ""));
            return;
        }
        std::string frames;
        for (int i = 0; i < 6; ++i) {
            frames += lib::qelbase::job::TriggerResult{.TriggerID = 8, .RawDataID = i, .Data = "p"}.CreateHTTP();
        }
        (void)s.Write(frames + j.Job.Respond(0, "added").CreateHTTP());
    });
    auto triggers = std::make_shared<QELConn::TriggerChan>(4);
    c.conn.SetOnTriggerChan(triggers);
    std::vector<std::int64_t> got;
    std::jthread reader([&] {
        for (int i = 0; i < 12; ++i) {
            auto t = triggers->ReceiveFor(10s);
            if (!t) return;
            got.push_back(t->RawDataID);
        }
    });
    for (int round = 0; round < 2; ++round) {
        const Answer a = c.conn.NewRequest("times/add").Exec();
        ASSERT_FALSE(a.Err) << a.Err.Text();
        EXPECT_EQ(*ReadAll(*a.Body), "added");
    }
    reader.join();
    EXPECT_EQ(got, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5}));
}

TEST(QELConn, MessagesReadTogetherAreQueuedInOrderBeforeTheAnswerIsHad) {
    // Read in one go, many messages are held and queued together: whoever reads them, none is lost
    // or moved, also past a small queue, and those ahead of an answer are queued when its caller has it.
    struct Case {
        const char* name;
        int pushed;       // messages in one write
        bool withAnswer;  // the answer behind them in the same write
    };
    for (const Case k : {Case{"ahead of the answer", 3, true}, Case{"many, nobody waiting", 300, false}}) {
        SCOPED_TRACE(k.name);
        std::mutex mu;
        Session* session = nullptr;
        Connected c([&](const Job& j, Session& s) {
            {
                std::lock_guard l(mu);
                session = &s;
            }
            std::string frames;
            if (path(j) == "times/add") {
                for (int i = 0; i < k.pushed; ++i) {
                    frames +=
                        lib::qelbase::job::TriggerResult{.TriggerID = 8, .RawDataID = i, .Data = "p"}.CreateHTTP();
                }
            }
            (void)s.Write(frames + j.Job.Respond(0, "").CreateHTTP());
        });
        auto triggers = std::make_shared<QELConn::TriggerChan>(k.withAnswer ? 16 : 4);
        c.conn.SetOnTriggerChan(triggers);
        std::vector<std::int64_t> got;
        if (k.withAnswer) {
            ASSERT_FALSE(c.conn.NewRequest("times/add").Exec().Err);
            EXPECT_EQ(triggers->Size(), std::size_t(k.pushed)) << "queued before the answer was had";
            while (auto t = triggers->TryReceive()) got.push_back(t->RawDataID);
        } else {
            ASSERT_FALSE(c.conn.NewRequest("hello").Exec().Err);
            std::string frames;
            for (int i = 0; i < k.pushed; ++i) {
                frames += lib::qelbase::job::TriggerResult{.TriggerID = 8, .RawDataID = i, .Data = "p"}.CreateHTTP();
            }
            {
                std::lock_guard l(mu);
                ASSERT_TRUE(session->Write(frames));  // read by the receiver: no caller waits
            }
            while (got.size() < std::size_t(k.pushed)) {
                auto t = triggers->ReceiveFor(10s);
                if (!t) break;
                got.push_back(t->RawDataID);
            }
        }
        std::vector<std::int64_t> want(std::size_t(k.pushed));
        for (int i = 0; i < k.pushed; ++i) want[std::size_t(i)] = i;
        EXPECT_EQ(got, want);
    }
}

// A stand-in server that writes answers (error answers of many lengths among them) and trigger
// messages interleaved, in an order and in pieces split at byte boundaries drawn from a seed, while
// several threads call: every caller gets its own body, and every message comes, whole and in order.
// QELCONN_STREAM_SEED picks another seed.
TEST(QELConn, InterleavedAnswersAndMessagesInRandomPiecesStayFramed) {
    std::uint64_t seed = 20261230;
    if (const char* env = std::getenv("QELCONN_STREAM_SEED")) seed = std::strtoull(env, nullptr, 10);
    SCOPED_TRACE("QELCONN_STREAM_SEED=" + std::to_string(seed));
    constexpr int kCallers = 4;
    constexpr int kCalls = 250;
    // What job i answers and message i holds: drawn from the seed, so both sides know it.
    auto bodyOf = [seed](std::int64_t jobID) {
        std::mt19937_64 r(seed ^ std::uint64_t(jobID) * 0x9e3779b97f4a7c15ull);
        static constexpr std::size_t kLengths[] = {0, 1, 9, 10, 63, 64, 200, 4095, 4096, 4097, 9000};
        const std::size_t n = r() % 2 ? kLengths[r() % std::size(kLengths)] : r() % 600;
        std::string pad(n, 'x');
        for (auto& ch : pad) ch = char('a' + r() % 26);
        return std::pair{r() % 3 == 0 ? std::int64_t(0) : -std::int64_t(1 + r() % 300),
                         "{\"error\":\"job " + std::to_string(jobID) + " " + pad + " (at most 64)\"}"};
    };
    auto dataOf = [](std::int64_t n) { return std::string(std::size_t(n * 7919 % 700), char('A' + n % 26)); };

    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::int64_t> pending;  // jobs not answered yet
    Session* session = nullptr;
    bool done = false;
    Connected c([&](const Job& j, Session& s) {
        std::lock_guard l(mu);
        session = &s;
        pending.push_back(j.Job.ForeignID);
        cv.notify_all();
    });
    auto triggers = std::make_shared<QELConn::TriggerChan>(64);
    c.conn.SetOnTriggerChan(triggers);

    std::int64_t sent = 0;  // messages written
    std::jthread writer([&] {
        std::mt19937_64 r(seed);
        std::string out;
        for (;;) {
            std::unique_lock l(mu);
            cv.wait_for(l, 1ms, [&] { return done || !pending.empty(); });
            if (done) return;
            if (!session) continue;
            // A burst of messages, then perhaps one answer of those waiting (any of them), then more messages.
            out.clear();
            for (int k = int(r() % 40); k > 0; --k, ++sent) {
                out += lib::qelbase::job::TriggerResult{.TriggerID = 8, .RawDataID = sent, .Data = dataOf(sent)}
                           .CreateHTTP();
            }
            if (!pending.empty() && r() % 2) {
                const std::size_t at = r() % pending.size();
                const std::int64_t id = pending[at];
                pending.erase(pending.begin() + std::ptrdiff_t(at));
                auto [code, body] = bodyOf(id);
                out += JobResult{.JobID = id, .Result = code, .Data = body}.CreateHTTP();
            }
            for (int k = int(r() % 3); k > 0; --k, ++sent) {
                out += lib::qelbase::job::TriggerResult{.TriggerID = 8, .RawDataID = sent, .Data = dataOf(sent)}
                           .CreateHTTP();
            }
            Session* s = session;
            l.unlock();
            // Pieces of 1 byte up to several buffers, some with a pause so that a read ends inside a frame.
            for (std::size_t at = 0; at < out.size();) {
                static constexpr std::size_t kMost[] = {1, 7, 64, 700, 5000, 20000};
                const std::size_t n = std::min(out.size() - at, 1 + r() % kMost[r() % std::size(kMost)]);
                if (!s->Write(std::string_view(out).substr(at, n))) return;
                at += n;
                if (r() % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(r() % 300));
            }
        }
    });

    std::atomic<std::int64_t> received{0};
    std::atomic<bool> messagesBad{false};
    std::jthread messages([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            auto t = triggers->ReceiveFor(50ms);
            if (!t) continue;
            const std::int64_t want = received.load();
            if (t->RawDataID != want || t->Data != dataOf(want)) {
                ADD_FAILURE() << "message " << want << " came as " << t->RawDataID << " of " << t->Data.size()
                              << " bytes";
                messagesBad = true;
                return;
            }
            received = want + 1;
        }
    });

    std::vector<std::jthread> callers;
    std::atomic<int> failures{0};
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&] {
            for (int k = 0; k < kCalls && failures.load() == 0; ++k) {
                auto got = c.conn.ExecCommandWithTimeout(1, 1, {"stress"}, {}, 3s);
                if (!got) {
                    ADD_FAILURE() << got.error().Text();
                    ++failures;
                    return;
                }
                auto body = ReadAll(*got->Data);
                const auto [code, want] = bodyOf(got->JobID);
                if (!body || *body != want || got->Result != code) {
                    ADD_FAILURE() << "job " << got->JobID << " of length " << got->ContentLength << " answered "
                                  << got->Result << " " << (body ? *body : body.error().Text()) << "\nwanted " << code
                                  << " of length " << want.size() << " got " << (body ? body->size() : 0) << " "
                                  << want;
                    ++failures;
                    return;
                }
            }
        });
    }
    for (auto& t : callers) t.join();
    {
        std::lock_guard l(mu);
        done = true;
    }
    writer.join();
    if (failures.load() > 0) return;  // a stream out of step brings no more messages
    EXPECT_TRUE(lib::testsupport::WaitUntil([&] { return messagesBad || received.load() == sent; }, "every message"));
    EXPECT_EQ(received.load(), sent);
}

TEST(QELConn, ForwardedAnswersGoToTheJobResultQueue) {
    Connected c([](const Job& j, Session& s) { s.Answer(j.Job.Respond(0, j.Job.DataBytes)); });
    auto results = std::make_shared<QELConn::JobResultChan>(4);
    c.conn.SetOnJobResultChan(results);
    struct Body final : ByteSource {
        std::string s = "payload";
        std::size_t at = 0;
        errors::Result<std::size_t> Read(std::span<char> out) override {
            const std::size_t n = std::min(out.size(), s.size() - at);
            std::memcpy(out.data(), s.data() + at, n);
            at += n;
            return n;
        }
        bool End() const override { return at == s.size(); }
    };
    VQELJob j{.ForeignID = 9000, .Category = 3, .SubCategory = 4, .Data = std::make_shared<Body>(), .ContentLength = 7};
    ASSERT_FALSE(c.conn.ForwardJob(j));
    auto r = results->ReceiveFor(5s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->JobID, 9000);
    EXPECT_EQ(*ReadAll(*r->Data), "payload");
}

TEST(QELConn, SettingsNamesAndFileInfoQueries) {
    Connected c([](const Job& j, Session& s) { s.Answer(j.Job.Respond(0, "{}")); });
    ASSERT_TRUE(c.conn.SettingsGetSettings({"a"}));
    ASSERT_TRUE(c.conn.SettingsGetSettings({"a", "b c"}));
    ASSERT_TRUE(c.conn.FileInfo({"a", "b c"}));
    auto bad = c.conn.SettingsGetSettings({"ok", "\xff"});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Text(), "\"\xff\" is not valid utf8 string");
    EXPECT_EQ(errors::No(bad.error()), 400);
    const auto heads = c.server.Heads();
    ASSERT_EQ(heads.size(), 3u);
    EXPECT_NE(heads[0].find("Param=settings/getsettings?name=a "), std::string::npos) << heads[0];
    EXPECT_NE(heads[1].find("Param=settings/getsettings?names=a%2Cb+c "), std::string::npos) << heads[1];
    EXPECT_NE(heads[2].find("Param=file/info?addSettings=a%2Cb+c "), std::string::npos) << heads[2];
}

TEST(QELConn, DialFailureNamesTheHost) {
    QELConn conn;
    const int port = jobserver::FreePort();
    const auto err = conn.Connect("127.0.0.1", port, 0);
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.Text().starts_with("error dialing 127.0.0.1")) << err.Text();
    JobServer server(jobserver::EchoScript());
    EXPECT_FALSE(conn.Connect("127.0.0.1", port, server.Port()));  // the fallback port answers
}

TEST(QELConnAutoStart, RunningServerStartsNothing) {
    JobServer server([](const Job& j, Session& s) { s.Answer(j.Job.Respond(0, "EVT-" + j.Job.ParamOr(0))); });
    QELConn conn;
    conn.SetAutoStart({.Port = server.Port(), .Candidates = {"/nonexistent/QELServer2"}});
    auto r = conn.StartConnectOpen("\\\\127.0.0.1\\events\\a.ses");
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->PID, 0);
    EXPECT_EQ(r->EventID, "EVT-\\\\127.0.0.1\\events\\a.ses");  // the path goes on unchanged
}

// A path naming another server: the job key logs in first, and the open follows only when it is taken.
TEST(QELConnAutoStart, NamedServerGetsTheJobKeyFirst) {
    for (const bool accepted : {true, false}) {
        JobServer server([&](const Job& j, Session& s) {
            if (j.Job.Category == 1 && j.Job.SubCategory == 14) {
                s.Answer(accepted ? j.Job.Respond(0, "") : j.Job.Respond(-401, R"({"error":"not authorized"})"));
                return;
            }
            s.Answer(j.Job.Respond(0, "EVT"));
        });
        QELConn conn;
        conn.SetAutoStart({.Port = server.Port(), .Candidates = {"/nonexistent/QELServer2"}, .JobKey = "key-1"});
        auto r = conn.StartConnectOpen("\\\\localhost\\events\\a.ses");
        const auto heads = server.Heads();
        ASSERT_FALSE(heads.empty());
        EXPECT_TRUE(heads[0].starts_with("/1/14")) << heads[0];
        EXPECT_NE(heads[0].find("Authorization=key-1"), std::string::npos) << heads[0];
        if (accepted) {
            ASSERT_TRUE(r) << r.error().Text();
            EXPECT_EQ(r->EventID, "EVT");
            ASSERT_EQ(heads.size(), 2u);
            EXPECT_EQ(heads[1].find("Authorization="), std::string::npos) << "the key goes with the login alone";
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().Text(), "not authorized");
            EXPECT_EQ(heads.size(), 1u);
            EXPECT_FALSE(conn.Connected());
        }
    }
}

TEST(QELConnAutoStart, StartsTheFirstCandidateThatExists) {
    lib::testsupport::TempDir dir("qelconn");
    const std::string marker = dir.File("started");
    ASSERT_TRUE(dir.Write("QELServer2", "#!/bin/sh\necho $$ > " + marker + "\nsleep 0.3\n"));
    std::filesystem::permissions(dir.File("QELServer2"), std::filesystem::perms::owner_all);
    const int port = jobserver::FreePort();
    // The fake program only leaves a mark; the job server answers once it is there.
    std::unique_ptr<JobServer> server;
    lib::testsupport::Threads threads;
    threads.Start([&](std::stop_token st) {
        while (!st.stop_requested() && !std::filesystem::exists(marker)) std::this_thread::sleep_for(5ms);
        if (!st.stop_requested())
            server = std::make_unique<JobServer>(
                [](const Job& j, Session& s) { s.Answer(j.Job.Respond(0, "new-event")); }, port);
    });
    lib::testsupport::CapturedLog log;
    QELConn conn;
    conn.SetAutoStart({.Port = port, .Candidates = {dir.File("missing"), dir.File("QELServer2")}});
    auto r = conn.StartConnectNew(dir.File("b.ses"), true);
    threads.Join();
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->EventID, "new-event");
    ASSERT_GT(r->PID, 0);
    EXPECT_EQ(std::to_string(r->PID) + "\n", dir.Read("started"));
    EXPECT_EQ(log.sink->Count("looking for QELServer2 at"), 1u);
    EXPECT_EQ(log.sink->Count("not found at " + dir.File("missing")), 1u);
    EXPECT_EQ(log.sink->Count("starting QELServer2"), 0u);
    ASSERT_TRUE(r->Process->WaitEnded(10s));  // reaped: no zombie left
    EXPECT_FALSE(r->Process->Quit());         // and no signal to whoever gets the PID next
}

TEST(QELConnAutoStart, NothingToStartGivesTheFirstDialError) {
    QELConn conn;
    conn.SetAutoStart({.Port = jobserver::FreePort(), .Candidates = {"/nonexistent/QELServer2"}});
    auto r = conn.StartConnectOpen("a.ses");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Text().starts_with("error dialing 127.0.0.1")) << r.error().Text();
}

TEST(QELConnAutoStart, FailedOpenClosesTheConnection) {
    JobServer server([](const Job& j, Session& s) { s.Answer(j.Job.Respond(-404, R"({"error":"file not found"})")); });
    QELConn conn;
    conn.SetAutoStart({.Port = server.Port()});
    auto r = conn.StartConnectOpen("a.ses");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "file not found");
    EXPECT_FALSE(conn.Connected());
}

}  // namespace
}  // namespace lib::qelbase::qelconn

namespace lib::qelbase::qelconn {
namespace {

TEST(QELConnTLS, TrustedCertificateForTheHost) {
    const auto ca = jobserver::MakeTestCA({"IP:127.0.0.1"});
    jobserver::JobServer server(jobserver::EchoScript(), ca.Server);
    {
        QELConn conn;
        conn.AddTrustedRootPEM(ca.CAPEM);
        const auto err = conn.ConnectTLS("127.0.0.1", server.Port());
        ASSERT_FALSE(err) << err.Text();
        auto r = conn.ExecCommand(1, 1, {"over tls"}, {});
        ASSERT_TRUE(r) << r.error().Text();
        EXPECT_EQ(*ReadAll(*r->Data), "over tls");
    }
    struct Case {
        std::string host;
        bool trust;
    };
    for (const Case& k : {Case{"localhost", true}, Case{"127.0.0.1", false}}) {
        QELConn conn;
        if (k.trust) conn.AddTrustedRootPEM(ca.CAPEM);
        const auto err = conn.ConnectTLS(k.host, server.Port());
        ASSERT_TRUE(err) << k.host;  // a name the certificate does not hold, or an unknown CA
        EXPECT_TRUE(err.Text().starts_with("error dialing " + k.host + ": certificate")) << err.Text();
        EXPECT_FALSE(conn.Connected());
    }
}

}  // namespace
}  // namespace lib::qelbase::qelconn
