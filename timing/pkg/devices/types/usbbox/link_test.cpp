// The USB box stream driven by a stand-in box that mixes, drawn from a seed, what boxes send: answers
// of another part of the memory (passings early, or again), junk and no answer at all, a number far
// ahead, answers late, a box that keeps nothing it was asked past, and a box that falls silent for a
// while. Every passing is checked by number. USBBOX_LINK_SEED picks the first seed and
// USBBOX_LINK_SEEDS how many run (CI: one fixed seed).
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>
#include <thread>

#include "lib/gofmt/gofmt.h"
#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/testsupport.h"
#include "timing/pkg/devices/types/streamcheck/streamcheck.h"
#include "timing/pkg/devices/types/usbbox/usbbox.h"
#include "timing/pkg/devices/types/usbbox/usbboxsim/usbboxsim.h"

namespace timing::devices::types::usbbox {
namespace {

using namespace std::chrono_literals;
using streamcheck::Received;
using usbboxsim::Emulator;

// The stored line of a number: its transponder names it, so a passing numbered wrong shows.
std::string line(std::int64_t no) { return "KX" + std::to_string(no) + ";11;3e8;3;46;25;15;0;0;1;0;0"; }
std::string hex(std::int64_t v) { return lib::gofmt::Sprintf("%x", v); }

void runSeed(std::uint32_t seed) {
    SCOPED_TRACE("USBBOX_LINK_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };

    usbboxsim::RecordingPorts ports;  // a pseudo-terminal has none of a serial port's line controls
    Emulator emu;
    emu.SetBatch(1 + pick(20));
    const bool forgetful = pick(3) == 0;
    emu.SetForgetful(forgetful);
    std::int64_t total = 0;  // the numbers stored are 0 to total-1
    const auto add = [&](int n) {
        for (int i = 0; i < n; ++i) total = emu.AddPassing(line(total)) + 1;
    };
    add(pick(4) == 0 ? 2000 : pick(200));

    Options o;
    o.commandTimeout = 300ms;
    o.pollInterval = 1h;
    o.idlePause = 10ms;
    o.streamCycle = std::chrono::milliseconds(1 + pick(20));
    o.streamErrorPause = 10ms;
    o.detectPause = 1ms;
    auto b = New(emu.Port(), ::devices::DeviceType(kKordala), o);
    const std::int64_t start = total == 0 ? -1 : pick(static_cast<int>(total) + 1) - 1;
    auto s = b->GetPassingsStream();
    ASSERT_FALSE(s->Continue(0, start));
    Received got;
    std::atomic<int> misnumbered{0};
    std::jthread consumer([&] {
        while (auto p = s->Recv(zone::Location::UTC())) {
            if (p->Transponder != "KX" + std::to_string(p->PassingNo)) ++misnumbered;
            got.Add(p->PassingNo);
        }
    });
    struct Closer {
        PassingStream& s;
        Box& b;
        ~Closer() {
            (void)s.Close();
            b.Close();
        }
    } closer{*s, *b};

    // Waits for the box to be asked twice more: an odd answer queued is used up and followed by a
    // real one, so the box never goes past a gap more often than it is asked for it.
    const auto settle = [&] {
        const int before = emu.Count("PASSINGGET");
        ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return emu.Count("PASSINGGET") >= before + 2; }, "two asks"));
    };
    const int steps = 15 + pick(25);
    for (int step = 0; step < steps; ++step) {
        switch (pick(10)) {
            case 0:
            case 1:
            case 2:
                add(1 + pick(40));
                break;
            case 3: {
                // Another part of the memory than asked for: passings early (a gap below them) or again.
                if (total == 0) break;
                const std::int64_t first = pick(static_cast<int>(total));
                const std::int64_t n = std::min<std::int64_t>(1 + pick(8), total - first);
                std::vector<std::string> answer{"PASSINGGET;00", hex(first) + ";" + hex(n)};
                for (std::int64_t k = first; k < first + n; ++k) answer.push_back(line(k));
                emu.Once("PASSINGGET", answer);
                settle();
                break;
            }
            case 4: {
                static const std::vector<std::string> junk[] = {
                    {"PASSINGGET;00", "zz;1"},
                    {"PASSINGGET;00", "0;2", "short;line"},
                    {"GARBAGE"},
                    {"PASSINGGET;00"},
                    {"\x01\xff;;", "\x02"},
                    {},  // no answer at all: the port is opened again
                };
                emu.Once("PASSINGGET", junk[pick(6)]);
                settle();
                break;
            }
            case 5:
                emu.Once("PASSINGGET", {"PASSINGGET;00", "77359400;1", line(2'000'000'000)});
                settle();
                break;
            case 6:
                // Late: now and then past the command limit, the answer coming after it was given up.
                emu.SetDelay("PASSINGGET", std::chrono::milliseconds(pick(2) == 0 ? 400 : pick(100)));
                break;
            case 7:
                emu.SetDelay("PASSINGGET", 0ms);
                break;
            case 8:
                emu.SetSilent(true);
                std::this_thread::sleep_for(std::chrono::milliseconds(pick(700)));
                emu.SetSilent(false);
                break;
            default:
                std::this_thread::sleep_for(std::chrono::milliseconds(pick(50)));
        }
        if (::testing::Test::HasFatalFailure()) return;
    }
    emu.SetDelay("PASSINGGET", 0ms);
    add(3);

    std::set<std::int64_t> want;
    for (std::int64_t n = start + 1; n < total; ++n) want.insert(n);
    const auto missing = got.WaitFor(want, 60s);
    EXPECT_TRUE(missing.empty()) << missing.size() << " of " << want.size() << " never came, the first "
                                 << missing.front() << " (forgetful " << forgetful << ", start " << start << ")";
    for (const auto& [no, n] : got.Counts()) {
        ASSERT_GT(no, start) << "before the stream's position";
        ASSERT_LT(no, total) << "a number the box never stored";
        ASSERT_EQ(n, 1) << "passing " << no << " came " << n << " times";
    }
    EXPECT_EQ(misnumbered.load(), 0);
}

TEST(Link, EveryPassingArrivesOnceWhateverTheBoxSends) {
    lib::testsupport::CapturedLog log;  // junk and drops are logged; the test reads passings, not lines
    for (std::uint32_t s : streamcheck::Seeds("USBBOX_LINK", 20261230)) {
        runSeed(s);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace timing::devices::types::usbbox
