// The shared core of pushed streams: what it takes, where it holds it (memory, then the spill file),
// and that the reader gets each passing once, in the order taken, whatever the memory bound.
#include "timing/pkg/devices/types/pushedstream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <thread>

#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/testsupport.h"
#include "timing/pkg/devices/types/internal/spillfile.h"

namespace timing::devices::types {
namespace {

using namespace std::chrono_literals;
using Take = PushedStream::Take;

eventmodel::Passing passing(std::int64_t file, std::int64_t no) {
    eventmodel::Passing p;
    p.FileNo = file;
    p.PassingNo = no;
    p.Transponder = "KX" + std::to_string(no);
    p.InternalData = std::string(no % 40, 'i');  // some long enough to leave the short-text buffer
    p.Position = {47.5 + 1e-9 * double(no), -8.25, 512.125, "G"};
    p.Battery = eventmodel::decimal::Decimal::FromRaw(31000 + no);
    p.LoopID = 3;
    p.Channel = 250;
    p.IsMarker = no % 2 == 0;
    p.Received = {1717236000 + no, 990'000'000, 3600};
    p.UTCTime = {-62135596800 + no, 1, -21600};  // a time of day without a date
    return p;
}

void expectSame(const eventmodel::Passing& a, const eventmodel::Passing& b) {
    std::string ea, eb;
    internal::EncodePassing(a, ea);
    internal::EncodePassing(b, eb);
    EXPECT_EQ(ea, eb) << "passing " << a.PassingNo << " came back changed";
}

// Memory of a few passings or of many, offers in a seeded order with gaps, repeats and refills, the
// reader taking at its own pace: each passing taken comes out once, in the order taken, unchanged.
TEST(PushedStream, EveryPassingTakenComesOutOnceInOrderThroughMemoryAndSpillFile) {
    lib::testsupport::CapturedLog log;
    lib::testsupport::TempDir dir("pushed");
    for (std::size_t memory : {std::size_t{0}, HeldBytes(passing(1, 1)) * 5, kPushBufferBytes}) {
        for (std::uint32_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE("memory " + std::to_string(memory) + " seed " + std::to_string(seed));
            std::mt19937 rng(seed);
            PushedStream s(
                {.device = "d", .kind = "test device", .spillDir = dir.Path().string(), .memoryBytes = memory});
            s.Reset({1, 0}, false);
            s.Open();
            std::vector<eventmodel::Passing> taken;
            std::vector<eventmodel::Passing> got;
            std::jthread reader([&] {
                while (auto p = s.Recv()) {
                    got.push_back(std::move(*p));
                    if (rng() % 64 == 0) std::this_thread::sleep_for(1ms);
                }
            });
            std::mt19937 gen(seed * 7);
            for (std::int64_t no = 1; no <= 3000; ++no) {
                // Now and then a number comes late, or again.
                const std::int64_t offered = gen() % 10 == 0 ? std::max<std::int64_t>(1, no - gen() % 20) : no;
                const Take t = s.Offer(passing(1, offered), {1, 3000}, 0, 0);
                if (t == Take::kNew || t == Take::kFill) taken.push_back(passing(1, offered));
                if (offered != no && s.Offer(passing(1, no), {1, 3000}, 0, 0) == Take::kNew) {
                    taken.push_back(passing(1, no));
                }
            }
            s.End();
            reader.join();
            ASSERT_EQ(got.size(), taken.size());
            for (std::size_t i = 0; i < got.size(); ++i) {
                ASSERT_EQ(got[i].PassingNo, taken[i].PassingNo) << "at " << i;
                expectSame(got[i], taken[i]);
            }
            if (memory == 0) {
                EXPECT_EQ(s.Counters().spilled, std::int64_t(taken.size()));
            } else if (memory == kPushBufferBytes) {
                EXPECT_EQ(s.Counters().spilled, 0);
            }
            EXPECT_EQ(s.Delivered(), (FileIndex{1, got.back().PassingNo}));
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << "a spill file goes with its stream";
}

// Past the spill file's bound nothing is taken and the position stays; once the reader took all,
// the drained hook asks again and the stream takes from the position on.
TEST(PushedStream, AFullSpillFileRefusesWithoutMovingThePositionUntilDrained) {
    lib::testsupport::CapturedLog log;
    int drained = 0;
    PushedStream s(
        {.device = "d", .kind = "test device", .memoryBytes = 0, .spillBytes = 4096, .drained = [&] { ++drained; }});
    s.Reset({1, 0}, false);
    s.Open();
    std::int64_t no = 1;
    while (s.Offer(passing(1, no), {1, 0}, 0, 0) == Take::kNew) ++no;
    const std::int64_t firstRefused = no;
    EXPECT_EQ(s.Offer(passing(1, no + 1), {1, 0}, 0, 0), Take::kRefused);
    EXPECT_EQ(s.Position(), (FileIndex{1, firstRefused - 1}));
    EXPECT_EQ(s.Ask(), (FileIndex{1, firstRefused - 1})) << "a refused passing opens no gap";
    EXPECT_EQ(s.Counters().refused, 2);
    EXPECT_TRUE(log.sink->Has("asked for again later")) << log.sink->Text();
    for (std::int64_t want = 1; want < firstRefused; ++want) {
        auto p = s.Recv();
        ASSERT_TRUE(p);
        ASSERT_EQ(p->PassingNo, want);
    }
    EXPECT_EQ(drained, 1);
    EXPECT_FALSE(s.Refusing());
    EXPECT_EQ(s.Offer(passing(1, firstRefused), {1, 0}, 0, 0), Take::kNew);
    EXPECT_EQ(s.Recv()->PassingNo, firstRefused);
}

TEST(PushedStream, ANumberFarAheadIsSetAsideAndLoggedOnce) {
    struct Case {
        const char* name;
        bool oneFile;
        std::int64_t file, no;
        FileIndex known;
        Take want;
    };
    const Case cases[] = {
        {"far past the count", false, 3, 5'000'000, {3, 100}, Take::kFarAhead},
        {"within the bound", false, 3, 1'000'000, {3, 100}, Take::kNew},
        {"a file far ahead", false, 9, 1, {3, 100}, Take::kFarAhead},
        {"a device without files", true, 0, 5'000'000, {0, 100}, Take::kFarAhead},
        {"nothing known of a device with files", false, 0, 5'000'000, {0, 0}, Take::kNew},
    };
    for (const Case& c : cases) {
        lib::testsupport::CapturedLog log;
        PushedStream s({.device = "d", .kind = "test device", .oneFile = c.oneFile});
        s.Reset({c.known.FileNo, 0}, true);
        EXPECT_EQ(s.Offer(passing(c.file, c.no), c.known, 0, 0), c.want) << c.name;
        if (c.want != Take::kFarAhead) continue;
        EXPECT_EQ(s.Offer(passing(c.file, c.no + 1), c.known, 0, 0), Take::kFarAhead);
        EXPECT_EQ(s.Position(), (FileIndex{c.known.FileNo, 0})) << c.name << ": the position stays";
        EXPECT_EQ(s.Counters().farAhead, 2);
        EXPECT_EQ(log.sink->Count("far past the device's count"), 1) << log.sink->Text();
    }
}

TEST(PushedStream, RecvEndsOnCloseAndAfterEndOnceDrained) {
    PushedStream never({});
    EXPECT_FALSE(never.Recv()) << "a stream never opened has nothing coming";

    PushedStream s({});
    s.Reset({1, 0}, false);
    s.Open();
    ASSERT_EQ(s.Offer(passing(1, 1), {1, 1}, 0, 0), Take::kNew);
    s.End();
    EXPECT_EQ(s.Recv()->PassingNo, 1) << "ended: what is held still comes";
    EXPECT_FALSE(s.Recv());

    PushedStream taken({});
    taken.Reset({1, 0}, false);
    taken.Open();
    taken.Offer(passing(1, 1), {1, 2}, 0, 0);
    taken.Offer(passing(1, 2), {1, 2}, 0, 0);
    EXPECT_EQ(taken.Recv()->PassingNo, 1);
    taken.Close();
    EXPECT_FALSE(taken.Recv()) << "closed: what the reader's last take holds is not handed out";

    PushedStream waiting({});
    waiting.Open();
    std::jthread closer([&] {
        std::this_thread::sleep_for(20ms);
        waiting.Close();
    });
    EXPECT_FALSE(waiting.Recv());
    EXPECT_EQ(waiting.Offer(passing(1, 1), {1, 1}, 0, 0), Take::kClosed);
}

// The gaps, asks and the resume limit, through the core as a driver meets them.
TEST(PushedStream, AGapIsAskedForAgainAtMostEveryPauseAndHoldsTheResumeLimit) {
    lib::testsupport::CapturedLog log;
    PushedStream s({.device = "d", .kind = "test device"});
    EXPECT_FALSE(s.ResumeLimit());
    s.Reset({1, 10}, false);
    ASSERT_EQ(s.Offer(passing(1, 15), {1, 15}), Take::kNew);
    EXPECT_EQ(s.ResumeLimit(), (FileIndex{1, 10}));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(s.AskDue(t0), (FileIndex{1, 10}));
    EXPECT_FALSE(s.AskDue(t0 + kAskPause)) << "asked already";
    // Each answer that goes past the gap without filling it is a try; after three it is missing.
    for (int i = 0; i < PushOrder::kTries; ++i) {
        s.Offer(passing(1, 16 + i), {1, 20});
        s.AskDue(t0 + kAskPause * (i + 1));
    }
    EXPECT_EQ(s.Counters().missing, 4);
    EXPECT_TRUE(log.sink->Has("test device has no passings 11 to 14 of file 1")) << log.sink->Text();
    EXPECT_EQ(s.ResumeLimit(), (FileIndex{1, 10})) << "a saved place stays below what was given up";
    EXPECT_EQ(s.Ask(), (FileIndex{1, 18})) << "but it is not asked for again";
    EXPECT_EQ(s.Offer(passing(1, 12), {1, 20}), Take::kFill) << "sent late after all, it is taken";
}

// A range given up is asked for again, the pause doubling from kRetryFirst to kRetryMost; an ask that
// fails does not grow it, a passing of the range that comes starts it over, and once all came nothing
// is asked again. The count of passings missing follows.
TEST(PushedStream, PassingsGivenUpAreAskedForAgainWithAGrowingPause) {
    lib::testsupport::CapturedLog log;
    PushedStream s({.device = "d", .kind = "test device"});
    s.Reset({1, 10}, false);
    EXPECT_FALSE(s.RetryAt());
    s.Offer(passing(1, 15), {1, 15});
    for (int i = 0; i < PushOrder::kTries; ++i) {
        s.Ask();
        s.Offer(passing(1, 16 + i), {1, 20});
    }
    ASSERT_EQ(s.Missing(), 4);
    auto at = s.RetryAt();
    ASSERT_TRUE(at);
    EXPECT_EQ(s.Ask(*at - 1ms), (FileIndex{1, 18})) << "not due yet: from the position";
    EXPECT_EQ(s.Ask(*at), (FileIndex{1, 10})) << "due: from before the lowest passing given up";
    std::chrono::steady_clock::duration want = kRetryFirst;
    for (int i = 0; i < 8; ++i) {
        want = std::min<std::chrono::steady_clock::duration>(want * 2, kRetryMost);
        const auto next = s.RetryAt();
        ASSERT_TRUE(next);
        EXPECT_EQ(*next - *at, want) << "ask " << i;
        EXPECT_FALSE(s.AskDue(*next - 1ms)) << "nothing else waits for an ask";
        EXPECT_EQ(s.AskDue(*next), (FileIndex{1, 10}));
        at = next;
    }
    s.AskFailed(*at);
    EXPECT_EQ(s.RetryAt(), *at + kRetryFirst) << "a failed ask is made again soon";
    EXPECT_EQ(s.Ask(*at + kRetryFirst), (FileIndex{1, 10}));
    EXPECT_EQ(*s.RetryAt() - (*at + kRetryFirst), kRetryMost) << "its pause not grown past the most";

    EXPECT_EQ(s.Offer(passing(1, 12), {1, 20}), Take::kFill);
    EXPECT_EQ(s.Missing(), 3);
    EXPECT_LE(*s.RetryAt(), std::chrono::steady_clock::now() + kRetryFirst) << "one came: the rest soon";
    for (std::int64_t no : {11, 13, 14}) EXPECT_EQ(s.Offer(passing(1, no), {1, 20}), Take::kFill);
    EXPECT_EQ(s.Missing(), 0);
    EXPECT_FALSE(s.RetryAt());
    EXPECT_EQ(s.Ask(*at + 1h), (FileIndex{1, 18}));

    // A new file: what the old one owes cannot be asked for by number any more, and stays missing.
    s.Offer(passing(1, 30), {1, 30});
    for (int i = 0; i < PushOrder::kTries; ++i) {
        s.Ask();
        s.Offer(passing(1, 31 + i), {1, 40});
    }
    ASSERT_EQ(s.Missing(), 11);
    s.Offer(passing(2, 1), {2, 1});
    EXPECT_EQ(s.Missing(), 11);
    EXPECT_FALSE(s.RetryAt());
    s.Reset({2, 1}, false);
    EXPECT_EQ(s.Missing(), 0);
}

// A box answers a large gap a batch at a time, and late answers of other parts go past it meanwhile:
// while each ask brings some of the gap it is not given up.
TEST(PushedStream, AGapFilledABatchAtATimeIsNotGivenUp) {
    lib::testsupport::CapturedLog log;
    PushedStream s({.device = "d", .kind = "test device", .oneFile = true});
    s.Reset({0, 10}, false);
    s.Offer(passing(0, 100), {0, 100});  // the gap 11..99
    for (int batch = 0; batch < 2 * PushOrder::kTries; ++batch) {
        const FileIndex from = s.Ask();
        ASSERT_EQ(from.PassingNo, 10 + 5 * batch) << "asked from the lowest passing owed";
        for (int i = 1; i <= 5; ++i) EXPECT_EQ(s.Offer(passing(0, from.PassingNo + i), {0, 100}), Take::kFill);
        EXPECT_EQ(s.Offer(passing(0, 100), {0, 100}), Take::kRepeat);  // and past the gap again
    }
    EXPECT_EQ(s.Counters().missing, 0) << log.sink->Text();
}

// A device that numbers nothing (a serial timer): every passing offered is taken in the order offered,
// through memory and the spill file, whatever its number; nothing is judged, set aside or asked for.
TEST(PushedStream, AStreamNotNumberedTakesEveryPassingInOrder) {
    PushedStream s(
        {.device = "d", .kind = "serial timer", .memoryBytes = HeldBytes(passing(0, 0)) * 3, .numbered = false});
    s.Open();
    const std::int64_t numbers[] = {0, 0, 7, 2'000'000'000, 3, 0};
    for (std::int64_t no : numbers) EXPECT_EQ(s.Offer(passing(0, no), {}, 0, 0), Take::kNew);
    s.End();
    for (std::int64_t no : numbers) {
        auto p = s.Recv();
        ASSERT_TRUE(p);
        EXPECT_EQ(p->PassingNo, no);
    }
    EXPECT_FALSE(s.Recv());
    EXPECT_GT(s.Counters().spilled, 0);
    EXPECT_EQ(s.Counters().farAhead, 0);
    EXPECT_FALSE(s.NeedsAsk());
}

TEST(SpillFile, APassingCutShortNeverReadsBack) {
    std::string bytes;
    internal::EncodePassing(passing(2, 7), bytes);
    eventmodel::Passing back;
    ASSERT_TRUE(internal::DecodePassing(bytes.data(), bytes.size(), back));
    expectSame(back, passing(2, 7));
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        ASSERT_FALSE(internal::DecodePassing(bytes.data(), n, back)) << n << " bytes";
    }
    bytes.push_back('x');
    EXPECT_FALSE(internal::DecodePassing(bytes.data(), bytes.size(), back)) << "bytes past a passing";
}

}  // namespace
}  // namespace timing::devices::types
