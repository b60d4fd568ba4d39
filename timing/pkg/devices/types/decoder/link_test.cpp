// The decoder link driven by a stand-in that mixes, drawn from a seed, what decoders send: the backlog
// pushed before or after the answer, answers late or stale, a second stream's Start, a Replay, a
// decoder that cannot send a passing again, dropped connections, junk lines, a number far ahead and a
// large backlog. Every passing is checked by number. DECODER_LINK_SEED picks the first seed and
// DECODER_LINK_SEEDS how many run (CI: one fixed seed).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/testsupport.h"
#include "timing/pkg/devices/types/decoder/decoder.h"
#include "timing/pkg/devices/types/decoder/decodersim/decodersim.h"
#include "timing/pkg/devices/types/streamcheck/streamcheck.h"

namespace timing::devices::types::decoder {
namespace {

using namespace std::chrono_literals;
using decodersim::Simulator;
using streamcheck::Received;
namespace fs = std::filesystem;

// The sanitizers' builds read five to fifteen times slower: the large backlog is smaller there, so that
// it still arrives within the answers' limits.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kLargeBacklog = 20'000;
#else
constexpr int kLargeBacklog = 100'000;
#endif

std::string fields(std::int64_t n) { return "KX" + std::to_string(n) + ";2024-06-01;10:00:00.000;0;3;80;;0"; }

void runSeed(std::uint32_t seed) {
    SCOPED_TRACE("DECODER_LINK_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };

    Simulator sim;
    const bool resend = pick(4) != 0;
    sim.SetResend(resend);
    sim.SetBacklog(static_cast<Simulator::Backlog>(pick(3)), seed);
    const int backlog = pick(4) == 0 ? kLargeBacklog : pick(3000);
    for (int i = 1; i <= backlog; ++i) sim.AddPassing(fields(i));

    Options o;
    o.port = sim.Port();
    o.commandTimeout = 3s;
    o.fileLineTimeout = 3s;
    o.connectTimeout = 1s;
    o.pollInterval = 150ms;  // keeps the link open, as it does while a stream is listed
    o.idlePause = 100ms;
    auto d = New("127.0.0.1", true, o);
    const int start = backlog == 0 ? 0 : pick(backlog + 1);

    // Answers late while passings flow: the stream must still start on its first try.
    if (pick(2) == 0) sim.DelayAnswers(std::chrono::milliseconds(pick(800)));
    if (pick(3) == 0) sim.LateAnswers(true);

    auto s1 = d->GetPassingsStream();
    ASSERT_FALSE(s1->Continue(3, start));
    Received got;
    std::jthread consumer([&] {
        while (auto p = s1->Recv(zone::Location::UTC())) got.Add(p->PassingNo);
    });

    int replays = 0;
    std::shared_ptr<PassingStream> s2;
    std::jthread s2reader;
    // A failed assertion returns early: the streams are closed first, so the readers' joins end.
    struct Closer {
        PassingStream& s;
        Decoder& d;
        ~Closer() {
            (void)s.Close();
            d.Close();  // closes the second stream too
        }
    } closer{*s1, *d};
    const int steps = 20 + pick(30);
    for (int step = 0; step < steps; ++step) {
        switch (pick(10)) {
            case 0:
            case 1:
            case 2:
            case 3:
                for (int k = 1 + pick(60); k > 0; --k) sim.AddPassing(fields(0));
                break;
            case 4:
                // A decoder that cannot send a passing again would lose what was on its way.
                if (resend) sim.DropConnections();
                break;
            case 5: {
                static const char* junk[] = {"JUNK;1\n", "#P;abc\n", "#P;12;KX\n", "\x01\x02\xff garbage\n",
                                             "GETSTATUS;x\n"};
                sim.SendRaw(junk[pick(5)]);
                break;
            }
            case 6:
                sim.SendRaw("#P;" + std::to_string(2'000'000'000 - pick(1000)) + ";" + fields(0) + "\n");
                break;
            case 7:
                if (!s2) {
                    s2 = d->GetPassingsStream();
                    if (s2->Start()) {
                        s2.reset();
                    } else {
                        s2reader = std::jthread([s = s2] {
                            while (s->Recv(zone::Location::UTC())) {
                            }
                        });
                    }
                } else {
                    (void)s2->Close();
                    s2reader = {};
                    s2.reset();
                }
                break;
            case 8:
                // Counted even when it fails: an ask whose answer came too late may still be done.
                (void)s1->Replay();
                ++replays;
                break;
            default:
                std::this_thread::sleep_for(std::chrono::milliseconds(pick(50)));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pick(20)));
    }
    sim.DelayAnswers(0ms);
    sim.LateAnswers(false);
    if (s2) (void)s2->Close();
    s2reader = {};
    for (int k = 0; k < 3; ++k) sim.AddPassing(fields(0));

    const std::int64_t total = sim.AddPassing(fields(0));
    std::set<std::int64_t> want;
    if (resend) {
        for (std::int64_t n = start + 1; n <= total; ++n) want.insert(n);
    } else {
        for (std::int64_t n : sim.Sent()) {
            if (n > start) want.insert(n);
        }
    }
    const auto missing = got.WaitFor(want, 60s);
    EXPECT_TRUE(missing.empty()) << missing.size() << " of " << want.size() << " never came, the first "
                                 << missing.front() << " (resend " << resend << ", backlog " << backlog << ", start "
                                 << start << ")";
    {
        for (const auto& [no, n] : got.Counts()) {
            ASSERT_GE(no, 1);
            ASSERT_LE(no, total) << "a number the decoder never recorded";
            if (replays == 0) {
                ASSERT_GT(no, start) << "before the stream's position without a replay";
            }
            ASSERT_LE(n, 1 + replays) << "passing " << no << " came " << n << " times";
        }
    }
    EXPECT_EQ(s1->FileIndex().FileNo, 3);
    (void)s1->Close();
    consumer = {};
    d->Close();
}

TEST(Link, EveryPassingArrivesOnceWhateverTheDecoderSends) {
    lib::testsupport::CapturedLog log;  // junk and drops are logged; the test reads passings, not lines
    for (std::uint32_t s : streamcheck::Seeds("DECODER_LINK", 20261230)) {
        runSeed(s);
        if (HasFatalFailure()) return;
    }
}

// Where a link resumes: the place a stopped stream leaves (or a killed one left when it was last
// saved), never past what it handed out nor past a gap still owed.
types::FileIndex savedPlace(PassingStream& s) {
    types::FileIndex at = s.FileIndex();
    if (auto limit = s.ResumeLimit(); limit && types::Later(at, *limit) == at) at = *limit;
    return at;
}

// The decoder goes on while its link is away (the program stopped, or killed with the place it saved a
// while before): it records more, starts new files, or is wiped and counts from 1 again; while linked
// it drops its connection, starts a new file or is wiped too. Every passing the decoder still holds
// when the link comes back arrives, none comes twice within a link's life, and none at or before the
// saved place comes again. Passings carry codes of their own, so those of a wiped memory are told
// from the ones that take their numbers. DECODER_AWAY_SEED picks the first seed, DECODER_AWAY_SEEDS
// how many run.
void runAway(std::uint32_t seed) {
    SCOPED_TRACE("DECODER_AWAY_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };

    Simulator sim;
    sim.SetBacklog(static_cast<Simulator::Backlog>(pick(3)), seed);
    struct Recorded {
        int life = 0;
        types::FileIndex at;
    };
    std::map<std::string, Recorded> added;
    std::set<std::string> lost;  // the decoder's memory was wiped before any link took them
    int serial = 0, life = 0;
    std::mutex mu;                         // guards added, lost and delivered
    std::map<std::string, int> delivered;  // over all lives of the link
    const auto add = [&](int n) {
        for (; n > 0; --n) {
            const std::string code = "T" + std::to_string(++serial);
            const std::int64_t file = sim.FileNumber();
            // Known before the link can take it.
            std::lock_guard lock(mu);
            const std::int64_t no =
                sim.AddPassing(code + ";2024-06-01;10:00:00.000;0;3;80;;0;1;1;0;0;0;0;0;D-1;" + std::to_string(file));
            added[code] = {life, {file, no}};
        }
    };
    const auto wipe = [&] {
        {
            std::lock_guard lock(mu);
            for (const auto& [code, r] : added) {
                if (!delivered.contains(code)) lost.insert(code);
            }
        }
        sim.Wipe();
        ++life;
    };
    const auto allDelivered = [&] {
        return lib::testsupport::WaitUntil(
            [&] {
                std::lock_guard lock(mu);
                for (const auto& [code, r] : added) {
                    if (!lost.contains(code) && !delivered.contains(code)) return false;
                }
                return true;
            },
            "every passing the decoder holds delivered", 30s);
    };
    add(pick(200));

    Options o;
    o.port = sim.Port();
    o.commandTimeout = 3s;
    o.fileLineTimeout = 3s;
    o.connectTimeout = 1s;
    o.pollInterval = 100ms;
    o.idlePause = 100ms;
    types::FileIndex saved{3, 0};
    const int rounds = 3 + pick(3);
    for (int round = 0; round <= rounds; ++round) {
        const bool last = round == rounds;
        const bool kill = !last && pick(2) == 0;
        SCOPED_TRACE("round " + std::to_string(round) + " from passing " + std::to_string(saved.PassingNo) +
                     " of file " + std::to_string(saved.FileNo) + (kill ? ", killed" : ""));
        auto d = New("127.0.0.1", true, o);
        auto s = d->GetPassingsStream();
        const types::FileIndex from = saved;
        const int lifeAtStart = life;
        std::string fault;
        if (auto err = s->Continue(saved.FileNo, saved.PassingNo)) {
            (void)s->Close();
            d->Close();
            FAIL() << err.Text();
        }
        std::jthread consumer([&] {
            std::set<std::string> mine;
            while (auto p = s->Recv(zone::Location::UTC())) {
                std::lock_guard lock(mu);
                const auto r = added.find(p->Transponder);
                if (r == added.end()) {
                    fault = "a passing never recorded: " + p->Transponder;
                    continue;
                }
                if (types::FileIndex{p->FileNo, p->PassingNo} != r->second.at && fault.empty())
                    fault = p->Transponder + " handed out under another place";
                if (!mine.insert(p->Transponder).second && fault.empty()) fault = p->Transponder + " twice in one life";
                // A passing handed out before may come again only past the saved place, of the same memory.
                if (delivered[p->Transponder]++ > 0 && fault.empty() &&
                    (r->second.life != lifeAtStart || types::Later(r->second.at, from) == from))
                    fault = p->Transponder + " again, at or before the saved place";
            }
        });
        // A failed assertion returns early: the stream is closed first, so the consumer's join ends.
        struct Closer {
            PassingStream& s;
            Decoder& d;
            ~Closer() {
                (void)s.Close();
                d.Close();
            }
        } closer{*s, *d};
        std::optional<types::FileIndex> snapshot;
        const int steps = last ? 0 : 5 + pick(15);
        const int snapAt = pick(steps + 1);
        for (int step = 0; step < steps; ++step) {
            if (kill && step == snapAt) snapshot = savedPlace(*s);
            switch (pick(8)) {
                case 0:
                case 1:
                case 2:
                    add(1 + pick(30));
                    break;
                case 3:
                    sim.DropConnections();
                    break;
                case 4:
                    sim.NewFile();
                    add(pick(20));
                    break;
                case 5:
                    // The stale place of a kill cannot know of a wipe after it; the memory wiped only once
                    // the link took all of it.
                    if (!snapshot) {
                        ASSERT_TRUE(allDelivered());
                        sim.ClearCommands();
                        wipe();
                        // Seen on the reconnect while the decoder counts fewer than the place.
                        ASSERT_TRUE(lib::testsupport::WaitUntil(
                            [&] {
                                for (const std::string& c : sim.Commands()) {
                                    if (c.starts_with("SETPUSHPASSINGS;1;")) return true;
                                }
                                return false;
                            },
                            "the link back after the wipe", 10s));
                        add(pick(20));
                    }
                    break;
                default:
                    std::this_thread::sleep_for(std::chrono::milliseconds(pick(100)));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(pick(20)));
        }
        if (last) {
            ASSERT_TRUE(allDelivered());
        }
        if (kill && !snapshot) snapshot = savedPlace(*s);
        std::this_thread::sleep_for(std::chrono::milliseconds(pick(200)));
        (void)s->Close();
        consumer = {};
        saved = snapshot ? *snapshot : savedPlace(*s);
        {
            std::lock_guard lock(mu);
            EXPECT_TRUE(fault.empty()) << fault;
        }
        d->Close();
        if (last) break;

        // Away.
        switch (pick(5)) {
            case 0:
                add(pick(100));
                break;
            case 1:
                for (int k = 1 + pick(2); k > 0; --k) {
                    sim.NewFile();
                    add(pick(50));
                }
                break;
            case 2:
                // A wipe is seen only while the decoder counts fewer passings in the saved file than the place.
                wipe();
                if (saved.FileNo == sim.FileNumber()) add(pick(static_cast<int>(saved.PassingNo) + 1) / 2);
                break;
            default:
                break;
        }
    }
    std::lock_guard lock(mu);
    std::size_t missing = 0;
    std::string first;
    for (const auto& [code, r] : added) {
        if (lost.contains(code) || delivered.contains(code)) continue;
        if (missing++ == 0)
            first =
                code + " (passing " + std::to_string(r.at.PassingNo) + " of file " + std::to_string(r.at.FileNo) + ")";
    }
    EXPECT_EQ(missing, 0u) << "never came, the first " << first;
}

TEST(Link, ALinkFollowsItsDecoderAcrossItsAbsence) {
    lib::testsupport::CapturedLog log;
    for (std::uint32_t s : streamcheck::Seeds("DECODER_AWAY", 20261231)) {
        runAway(s);
        if (HasFatalFailure()) return;
    }
}

// The large backlog pushed before the answer, from a decoder that also records live passings: all of
// it is stored, the live ones too, and the reader reads every answer meanwhile.
TEST(Link, ALargeBacklogPushedBeforeTheAnswerIsTakenWhilePassingsFlow) {
    lib::testsupport::CapturedLog log;
    Simulator sim;
    sim.SetBacklog(Simulator::Backlog::kBeforeAnswer);
    for (int i = 1; i <= kLargeBacklog; ++i) sim.AddPassing(fields(i));
    Options o;
    o.port = sim.Port();
    o.commandTimeout = 2s;
    o.pollInterval = 1h;
    auto d = New("127.0.0.1", true, o);
    sim.DelayAnswers(300ms);
    auto s = d->GetPassingsStream();
    std::jthread live([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            sim.AddPassing(fields(0));
            std::this_thread::sleep_for(2ms);
        }
    });
    ASSERT_FALSE(s->Continue(3, 0)) << "started on its first try";
    ASSERT_TRUE(d->Command("PING", "").value()->Success) << "an answer behind the backlog is read";
    live.request_stop();
    live.join();
    const std::int64_t total = sim.AddPassing(fields(0));
    for (std::int64_t want = 1; want <= total; ++want) {
        auto p = s->Recv(zone::Location::UTC());
        ASSERT_TRUE(p);
        ASSERT_EQ(p->PassingNo, want);
    }
    (void)s->Close();
    d->Close();
}

// The decoder holds a range back while it pushes the passings past it, long enough for the link to
// give the range up, then sends it late, or only when it is asked for again: the link asks again while
// it lives, takes the range then, once, and until then a resume stays below it and the stream counts
// it as missing.
TEST(Link, ARangeGivenUpIsTakenWhenItComesLateOrIsAskedForAgain) {
    for (const bool pushedLate : {true, false}) {
        SCOPED_TRACE(pushedLate ? "pushed late" : "sent when asked again");
        lib::testsupport::CapturedLog log;
        Simulator sim;
        Options o;
        o.port = sim.Port();
        o.commandTimeout = 2s;
        o.pollInterval = 150ms;
        auto d = New("127.0.0.1", true, o);
        auto s = d->GetPassingsStream();
        ASSERT_FALSE(s->Continue(3, 0));
        Received got;
        std::jthread reader([&] {
            while (auto p = s->Recv(zone::Location::UTC())) got.Add(p->PassingNo);
        });
        struct Closer {
            PassingStream& s;
            Decoder& d;
            ~Closer() {
                (void)s.Close();
                d.Close();
            }
        } closer{*s, *d};
        sim.HoldBack(6, 8);
        std::set<std::int64_t> past;
        for (int n = 1; n <= 100; ++n) {
            sim.AddPassing(fields(n));
            if (n < 6 || n > 8) past.insert(n);
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_TRUE(got.WaitFor(past, 10s).empty());
        ASSERT_TRUE(lib::testsupport::WaitUntil(
            [&] { return log.sink->Has("decoder has no passings 6 to 8 of file 3"); }, "the range given up"));
        EXPECT_EQ(s->ResumeLimit(), (FileIndex{3, 5})) << "a restart asks for the range again";
        EXPECT_EQ(s->Missing(), 3);
        if (pushedLate) {
            sim.Release();
        } else {
            sim.ClearCommands();
            sim.HoldBack(0, -1);  // kept, pushed when asked for
        }
        EXPECT_TRUE(got.WaitFor({6, 7, 8}, 10s).empty()) << "the range taken";
        if (!pushedLate) {
            EXPECT_GE(sim.Count("SETPUSHPASSINGS;1;6"), 1) << "asked for again";
        }
        EXPECT_EQ(s->ResumeLimit(), (FileIndex{3, 100}));
        EXPECT_EQ(s->Missing(), 0);
        sim.AddPassing(fields(101));
        EXPECT_TRUE(got.WaitFor({101}, 10s).empty());
        for (const auto& [no, n] : got.Counts()) EXPECT_EQ(n, 1) << "passing " << no;
    }
}

// A decoder that cannot send a passing again pushes far more than a stream holds in memory while its
// reader takes none: the rest goes to a spill file of the stream's own, which no name reaches, and every
// passing comes out once, in order.
TEST(Link, WhatMemoryCannotHoldIsSpilledAndComesOutInOrder) {
    lib::testsupport::CapturedLog log;
    lib::testsupport::TempDir spill{"decoder-spill"};
    Simulator sim;
    sim.SetResend(false);
    Options o;
    o.port = sim.Port();
    o.commandTimeout = 2s;
    o.pollInterval = 1h;
    o.spillDir = spill.Path().string();
    o.pushMemoryBytes = 64 << 10;
    auto d = New("127.0.0.1", true, o);
    auto s = d->GetPassingsStream();
    ASSERT_FALSE(s->Continue(3, 0));
    constexpr int kPushed = 20'000;
    for (int n = 1; n <= kPushed; ++n) sim.AddPassing(fields(n));
    // The spill file is open below the directory and has no name there.
    const auto spilling = [&] {
        const auto open = lib::testsupport::OpenFiles(::getpid());
        return std::any_of(open.begin(), open.end(),
                           [&](const std::string& f) { return f.starts_with(spill.Path().string()); });
    };
    ASSERT_TRUE(lib::testsupport::WaitUntil(spilling, "a spill file open"));
    EXPECT_TRUE(fs::is_empty(spill.Path()));
    ASSERT_TRUE(d->Command("PING", "").value()->Success) << "answers read while the stream spills";
    // Read on a thread of its own, so that a passing that never comes fails the wait, not the test run.
    std::vector<std::int64_t> got;
    std::atomic<std::size_t> count{0};
    {
        std::jthread reader([&] {
            while (auto p = s->Recv(zone::Location::UTC())) {
                got.push_back(p->PassingNo);
                count.store(got.size());
            }
        });
        EXPECT_TRUE(lib::testsupport::WaitUntil([&] { return count.load() >= kPushed; }, "every passing read",
                                                std::chrono::seconds(30)));
        (void)s->Close();
    }
    ASSERT_EQ(got.size(), std::size_t{kPushed});
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], std::int64_t(i) + 1) << "in order, once each";
    EXPECT_EQ(s->Dropped(), 0);
    d->Close();
    EXPECT_FALSE(spilling()) << "the spill file closed with its stream";
    EXPECT_TRUE(fs::is_empty(spill.Path()));
}

}  // namespace
}  // namespace timing::devices::types::decoder
