#include "timing/pkg/events/event/connections/connection/connection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>
#include <thread>

#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/testsupport.h"
#include "timing/pkg/devices/types/decoder/decoder.h"
#include "timing/pkg/devices/types/decoder/decodersim/decodersim.h"
#include "timing/pkg/devices/types/fakedevice/fakedevice.h"
#include "timing/pkg/events/event/connections/connection/connectiontest/connectiontest.h"

namespace timing::events::event::connections::connection {
namespace {

using namespace std::chrono_literals;
using connectiontest::FakeEventUser;
namespace types = ::timing::devices::types;
using eventmodel::decimal::FromString;

Decimal dec(std::string_view s) { return *FromString(s); }

eventmodel::Passing passingAt(zone::Time t, std::string code = "12345", std::int64_t orderID = 0) {
    eventmodel::Passing p;
    p.Transponder = std::move(code);
    p.OrderID = orderID;
    p.UTCTime = types::TimestampOf(t);
    return p;
}

struct Fixture {
    std::shared_ptr<types::ManualClock> clock = std::make_shared<types::ManualClock>();
    std::shared_ptr<types::fakedevice::Device> device =
        std::make_shared<types::fakedevice::Device>("D-1", ::devices::DeviceType(::devices::kDecoder), clock);
    std::shared_ptr<FakeEventUser> user = std::make_shared<FakeEventUser>();
    std::shared_ptr<Connection> conn;

    explicit Fixture(Attributes a = {}) {
        conn = std::make_shared<Connection>(device, connection::Info{3, "ev1", "localhost", 1023}, std::move(a), user);
    }
};

TEST(Bib, TranspondersAndTheFixedShift) {
    struct Case {
        std::string code;
        std::int64_t order, want;
    };
    const Case cases[] = {
        {"12345", 0, 12345},   {"A123", 0, 0},        {"+17", 0, 17},       {"", 0, 0},
        {"250", 238180, 1250}, {"251", 238180, 251},  {"200", 238180, 200}, {"251", 236488, 1251},
        {"350", 238554, 1350}, {"400", 234902, 1400}, {"401", 234902, 401},
    };
    for (const Case& c : cases) EXPECT_EQ(bibOf(c.code, c.order), c.want) << c.code << " " << c.order;
}

TEST(Convert, TimesSinceDayZeroWithWindowAndOffset) {
    const zone::Location z = zone::Location::Fixed(3600);
    const auto at = [&](int y, int mo, int d, int h, int mi, int s, int ns) {
        return zone::Time::FromCivil({y, mo, d, h, mi, s, ns}, z);
    };
    const std::optional<zone::Time> oneDay;
    const std::optional<zone::Time> march1 = zone::Time::FromCivil({2023, 3, 1, 15, 0, 0, 0}, zone::Location::UTC());
    struct Case {
        std::string name;
        Attributes attrs;
        std::optional<zone::Time> start;
        zone::Time t;
        std::optional<std::string> want;  // none: dropped
    };
    const Case cases[] = {
        {"cut, not rounded", {"Finish", dec("2"), {}, {}}, oneDay, at(2024, 6, 1, 10, 0, 0, 123459999), "36002.1234"},
        {"second day", {}, march1, at(2023, 3, 2, 8, 0, 0, 0), "115200"},
        {"before the start day", {}, march1, at(2023, 2, 28, 23, 0, 0, 0), "-3600"},
        {"bound inclusive, offset after",
         {"", dec("-10"), dec("36000"), {}},
         oneDay,
         at(2024, 6, 1, 10, 0, 0, 0),
         "35990"},
        {"just before the bound",
         {"", dec("-10"), dec("36000"), {}},
         oneDay,
         at(2024, 6, 1, 9, 59, 59, 999900000),
         std::nullopt},
        {"after the upper bound", {"", {}, {}, dec("36000")}, oneDay, at(2024, 6, 1, 10, 0, 0, 100000), std::nullopt},
        {"upper bound inclusive", {"", {}, {}, dec("36000")}, oneDay, at(2024, 6, 1, 10, 0, 0, 0), "36000"},
        {"no date, whatever the start", {}, march1, at(1, 1, 1, 10, 0, 0, 0), "36000"},
        {"no date, second day", {}, oneDay, at(1, 1, 2, 1, 0, 0, 0), "90000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.attrs);
        auto got = f.conn->convertPassing(passingAt(c.t), c.start, z);
        if (!c.want) {
            EXPECT_FALSE(got);
            continue;
        }
        ASSERT_TRUE(got);
        EXPECT_EQ(got->Time, dec(*c.want));
        EXPECT_EQ(got->TimingPoint, c.attrs.TimingPoint);
        EXPECT_EQ(got->Bib, 12345);
    }
}

// A passing's time is the real time since day zero, midnight of its day (of the first day with a start
// day) at the offset of that day's noon, whatever the zone it was written in and whenever it is
// handled: a summer passing handled in December and the daytime of a change day keep their wall
// clock, and a time on a later day than the change is what ran since day zero.
TEST(Convert, RealTimeSinceDayZeroOfTheEventsZone) {
    const zone::Location athens = *zone::Location::Load("Europe/Athens");
    const auto utc = [](int y, int mo, int d, int h, int mi, int s) {
        return zone::Time::FromCivil({y, mo, d, h, mi, s, 0}, zone::Location::UTC());
    };
    const std::optional<zone::Time> twoDays = zone::Time::FromCivil({2026, 3, 28, 0, 0, 0, 0}, athens);
    struct Case {
        std::string name;
        zone::Time t;
        std::optional<zone::Time> start;
        std::string want;
    };
    const Case cases[] = {
        {"summer, +3", utc(2026, 7, 15, 6, 0, 10), std::nullopt, "32410"},   // 09:00:10
        {"winter, +2", utc(2026, 12, 15, 7, 0, 10), std::nullopt, "32410"},  // 09:00:10
        {"clocks forward at 04:00", utc(2026, 3, 29, 6, 0, 10), std::nullopt, "32410"},
        {"clocks back at 04:00", utc(2026, 10, 25, 7, 0, 10), std::nullopt, "32410"},
        {"second day over the change", utc(2026, 3, 29, 6, 0, 10), twoDays, "115210"},  // 24 h + 08:00:10
        {"02:00 EEST on the day clocks go back", utc(2026, 10, 24, 23, 0, 0), std::nullopt, "3600"},
        {"02:30 EET on the day clocks go forward", utc(2026, 3, 29, 0, 30, 0), std::nullopt, "12600"},
        {"written at +3 and at UTC alike", utc(2026, 7, 15, 6, 0, 10).In(zone::Location::Fixed(10800)), std::nullopt,
         "32410"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto got = f.conn->convertPassing(passingAt(c.t), c.start, athens);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->Time, dec(c.want));
    }
}

TEST(Buffer, PauseResumeAndAFailureThatLosesNothing) {
    Fixture f;
    PausableBuffer& b = f.conn->Buffer();
    b.Pause();
    const zone::Time t = zone::Time::FromCivil({2024, 6, 1, 10, 0, 0, 0});
    for (int i = 1; i <= 3; ++i) {
        eventmodel::PassingToProcess p;
        p.Bib = i;
        auto n = b.Add(eventmodel::PassingToProcess(p), types::TimestampOf(t));
        ASSERT_TRUE(n);
        EXPECT_EQ(*n, static_cast<std::size_t>(i));
    }
    EXPECT_TRUE(f.user->Added().empty());
    f.user->FailAfter(1);
    EXPECT_TRUE(b.Resume());
    EXPECT_TRUE(b.Paused());
    EXPECT_EQ(b.HeldBack(), 2u);
    f.user->FailAfter(-1);
    EXPECT_FALSE(b.Resume());
    EXPECT_FALSE(b.Paused());
    const auto added = f.user->Added();
    ASSERT_EQ(added.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(added[i].Bib, i + 1);
    EXPECT_EQ(b.GetWriteCount(), 3);
}

TEST(Buffer, ReplayWhilePausedEmptiesAndStaysPaused) {
    Fixture f;
    ASSERT_FALSE(f.conn->Start());
    f.conn->Pause();
    eventmodel::PassingToProcess p;
    ASSERT_TRUE(f.conn->Buffer().Add(eventmodel::PassingToProcess(p),
                                     types::TimestampOf(zone::Time::FromCivil({2024, 6, 1, 10, 0, 0, 0}))));
    ASSERT_FALSE(f.conn->Replay());
    EXPECT_EQ(f.conn->Buffer().HeldBack(), 0u);
    EXPECT_TRUE(f.conn->Buffer().Paused());
    EXPECT_TRUE(f.conn->Buffer().Info().LastPassingTime.IsZero());
    ASSERT_FALSE(f.conn->Stop());
    EXPECT_FALSE(f.conn->Stop());  // a second stop succeeds
    auto err = f.conn->Replay();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), "stream not started");
    EXPECT_EQ(::lib::log::errors::No(err), 400);
}

TEST(Buffer, CellsOfChannelsAndLoopsOneToEight) {
    Fixture f;
    PausableBuffer& b = f.conn->Buffer();
    const zone::Time t = zone::Time::FromCivil({2024, 6, 1, 10, 0, 0, 0});
    const std::pair<int, int> cells[] = {{0, 1}, {9, 1}, {1, 1}, {8, 8}, {1, 1}};
    for (const auto& [ch, loop] : cells) {
        eventmodel::PassingToProcess p;
        p.Passing.Channel = static_cast<std::uint8_t>(ch);
        p.Passing.LoopID = static_cast<std::uint8_t>(loop);
        ASSERT_TRUE(b.Add(eventmodel::PassingToProcess(p), types::TimestampOf(t.Add(std::chrono::seconds(ch)))));
    }
    const PausableBufferInfo info = b.Info();
    EXPECT_EQ(info.WriteCount, 5);
    EXPECT_EQ(info.WrittenPerChanLoop[0][0], 2);
    EXPECT_EQ(info.WrittenPerChanLoop[7][7], 1);
    int cellsTotal = 0;
    for (const auto& row : info.WrittenPerChanLoop)
        for (int n : row) cellsTotal += n;
    EXPECT_EQ(cellsTotal, 3);  // channel 0 and 9 have no cell
    EXPECT_EQ(types::TimeOf(info.LastPassingTime).Sub(t), 9s);

    // The statistics read back from their JSON.
    const PausableBufferInfo back = PausableBufferInfo::FromJSON(info.ToJSON());
    EXPECT_EQ(back.WriteCount, 5);
    EXPECT_EQ(back.WrittenPerChanLoop, info.WrittenPerChanLoop);
    EXPECT_EQ(back.LastPassingTime, info.LastPassingTime);
    EXPECT_EQ(PausableBufferInfo::FromJSON("not json").WriteCount, 0);
}

TEST(State, JSONAndTheSavedRecord) {
    Fixture f({"Finish", dec("1.5"), {}, dec("90000")});
    f.device->SetCustomer(42, "42_abc");
    ASSERT_FALSE(f.conn->Start());
    EXPECT_EQ(
        f.conn->MarshalJSON(),
        R"({"LinkID":3,"DeviceID":"D-1","TimingPoint":"Finish","Offset":1.5,"IgnoreBefore":0,"IgnoreAfter":90000,)"
        R"("PassingsWritten":0,"SinceLastPassing":0,"Paused":false,"Refused":"","Dropped":0,"Missing":0,"Link":null,"WrittenPerChanLoop":[[0,0,0,0,0,0,0,0],)"
        R"([0,0,0,0,0,0,0,0],[0,0,0,0,0,0,0,0],[0,0,0,0,0,0,0,0],[0,0,0,0,0,0,0,0],[0,0,0,0,0,0,0,0],)"
        R"([0,0,0,0,0,0,0,0],[0,0,0,0,0,0,0,0]],"SincePerChanLoop":[[0.000,0.000,0.000,0.000,0.000,0.000,0.000,)"
        R"(0.000],[0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000],[0.000,0.000,0.000,0.000,0.000,0.000,0.000,)"
        R"(0.000],[0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000],[0.000,0.000,0.000,0.000,0.000,0.000,0.000,)"
        R"(0.000],[0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000],[0.000,0.000,0.000,0.000,0.000,0.000,0.000,)"
        R"(0.000],[0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000]]})");
    eventmodel::PassingToProcess p;
    p.Passing.Channel = 1;
    p.Passing.LoopID = 2;
    ASSERT_TRUE(
        f.conn->Buffer().Add(eventmodel::PassingToProcess(p), types::TimestampOf(f.clock->Now().wall.Add(-2500ms))));
    const std::string json = f.conn->MarshalJSON();
    EXPECT_NE(json.find(R"("PassingsWritten":1,"SinceLastPassing":2.5,)"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("SincePerChanLoop":[[0.000,2.500,)"), std::string::npos) << json;

    f.conn->Pause();
    const dbtiming::Connection s = f.conn->State();
    EXPECT_EQ(s.ConnID, 3);
    EXPECT_EQ(s.EventID, "ev1");
    EXPECT_EQ(s.UserID, 42);
    EXPECT_EQ(s.CustMD5, "42_abc");
    EXPECT_EQ(s.DeviceType, "Decoder");
    EXPECT_EQ(s.DeviceID, "D-1");
    EXPECT_TRUE(s.Paused);
    EXPECT_EQ(s.IgnoreAfter, dec("90000"));
    EXPECT_EQ(PausableBufferInfo::FromJSON(s.Info).WriteCount, 1);
    f.conn->Stop();
}

TEST(Run, ADecoderFeedsTheUserUntilStop) {
    types::decoder::decodersim::Simulator sim;
    types::decoder::Options o;
    o.port = sim.Port();
    o.pollInterval = 1h;
    auto dec1 = types::decoder::New("127.0.0.1", true, o);
    auto user = std::make_shared<FakeEventUser>();
    settings::EventSettings es;
    es.Timezone = zone::Location::FixedSec(7200);
    user->SetSettings(es);
    auto conn = std::make_shared<Connection>(dec1, connection::Info{1, "ev1", "localhost", 1023},
                                             Attributes{"Start", {}, {}, {}}, user);
    ASSERT_FALSE(conn->Start());
    std::jthread task([&] { EXPECT_FALSE(conn->Run()); });
    sim.Push("#P;1;250;2024-06-01;10:00:01.250;238180;3;80;;0");
    sim.Push("#P;2;KX;2024-06-01;10:00:02.000;0;3;80;;0");
    ASSERT_TRUE(user->WaitFor(2));
    const auto added = user->Added();
    EXPECT_EQ(added[0].Bib, 1250);
    EXPECT_EQ(added[0].TimingPoint, "Start");
    EXPECT_EQ(added[0].Time, dec("36001.25"));
    EXPECT_EQ(added[1].Bib, 0);
    EXPECT_EQ(conn->Buffer().LastWrittenPassingNo(), 2);
    ASSERT_FALSE(conn->Stop());
    task.join();
    EXPECT_EQ(sim.Count("SETPUSHPASSINGS;0;0"), 1);
    dec1->Close();
}

// A decoder on Athens time that says so (its clock at +03:00 in summer) feeds a running link whose
// event moves from Amsterdam to Athens: the passing after the change is stored at Athens time, and a
// summer passing is stored at its own offset while the settings are read in December.
TEST(Run, AChangedZoneReachesARunningLink) {
    types::decoder::decodersim::Simulator sim;
    sim.SetAnswer("GETSYSTIME", {"GETSYSTIME;2026-07-15;08:00:00.000;+03:00"});
    types::decoder::Options o;
    o.port = sim.Port();
    o.pollInterval = 1h;
    auto dec1 = types::decoder::New("127.0.0.1", true, o);
    auto user = std::make_shared<FakeEventUser>();
    settings::EventSettings es;
    es.Timezone = *zone::Location::Load("Europe/Amsterdam");
    user->SetSettings(es);
    auto conn = std::make_shared<Connection>(dec1, connection::Info{1, "ev1", "localhost", 1023},
                                             Attributes{"Finish", {}, {}, {}}, user);
    ASSERT_FALSE(conn->Start());
    std::jthread task([&] { EXPECT_FALSE(conn->Run()); });
    sim.Push("#P;1;17;2026-07-15;09:00:10.000;0;3;80;;0");
    ASSERT_TRUE(user->WaitFor(1));
    EXPECT_EQ(user->Added()[0].Time, dec("28810")) << "a decoder an hour east of the event's zone";
    es.Timezone = *zone::Location::Load("Europe/Athens");
    user->SetSettings(es);
    sim.Push("#P;2;18;2026-07-15;09:00:20.000;0;3;80;;0");
    ASSERT_TRUE(user->WaitFor(2));
    EXPECT_EQ(user->Added()[1].Time, dec("32420"));
    ASSERT_FALSE(conn->Stop());
    task.join();
    dec1->Close();
}

TEST(Run, ARefusedPassingHoldsTheLinkUntilItIsTaken) {
    Fixture f;
    ASSERT_FALSE(f.conn->Start());
    f.user->FailAfter(1);
    Error end;
    std::jthread task([&] { end = f.conn->Run(); });
    for (int s = 0; s < 3; ++s)
        f.device->Deliver(passingAt(zone::Time::FromCivil({2024, 6, 1, 10, 0, s, 0}), std::to_string(s + 1)));
    ASSERT_TRUE(
        ::lib::testsupport::WaitUntil([&] { return f.conn->Refused() == "passing queue full"; }, "the refusal shown"));
    EXPECT_NE(f.conn->MarshalJSON().find(R"("Refused":"passing queue full")"), std::string::npos)
        << f.conn->MarshalJSON();
    EXPECT_EQ(f.device->StreamCount(), 1) << "the link still runs";
    EXPECT_EQ(f.user->Added().size(), 1u);

    f.user->FailAfter(-1);  // room again: the refused passing goes first, then the rest in order
    ASSERT_TRUE(f.user->WaitFor(3));
    std::vector<std::int64_t> bibs;
    for (const auto& p : f.user->Added()) bibs.push_back(p.Bib);
    EXPECT_EQ(bibs, (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(f.conn->Refused(), "");

    // A closed writer ends the link.
    f.user->SetAddError(::lib::log::errors::New("passing writer closed"));
    f.device->Deliver(passingAt(zone::Time::FromCivil({2024, 6, 1, 10, 0, 9, 0})));
    task.join();
    ASSERT_TRUE(end);
    EXPECT_EQ(end.Text(), "passing writer closed");
    EXPECT_EQ(f.device->StreamCount(), 0);  // closed when the loop ended
}

// A device that cannot send a passing again, its stream holding 3: while passings are refused its
// stream keeps what it is given up to the bound and drops the rest, which the link counts in its state
// and says once; with room again everything held arrives once, in order.
TEST(Run, ADeviceThatCannotResendIsHeldWithinItsBoundWhileRefused) {
    ::lib::testsupport::CapturedLog log(::lib::log::Level::Info);
    Fixture f;
    f.device->SetHold(3);
    ASSERT_FALSE(f.conn->Start());
    f.user->FailAfter(1);
    std::jthread task([&] { (void)f.conn->Run(); });
    struct StopFirst {
        Connection& c;
        ~StopFirst() { (void)c.Stop(); }  // before the task is joined, also after a failed assertion
    } stopFirst{*f.conn};
    const auto deliver = [&](int bib) {
        f.device->Deliver(passingAt(zone::Time::FromCivil({2024, 6, 1, 10, 0, bib, 0}), std::to_string(bib)));
    };
    deliver(1);
    deliver(2);  // refused: the link holds it and reads no more
    ASSERT_TRUE(::lib::testsupport::WaitUntil([&] { return !f.conn->Refused().empty(); }, "the refusal"));
    for (int bib = 3; bib <= 8; ++bib) deliver(bib);  // 3 to 5 held, 6 to 8 dropped; the device never waits
    ASSERT_TRUE(::lib::testsupport::WaitUntil(
        [&] { return f.conn->MarshalJSON().find(R"("Dropped":3)") != std::string::npos; }, "the drops shown"))
        << f.conn->MarshalJSON();
    ASSERT_TRUE(::lib::testsupport::WaitUntil([&] { return log.sink->Has("further passings are dropped and counted"); },
                                              "the drops logged"));

    f.user->FailAfter(-1);
    ASSERT_TRUE(f.user->WaitFor(5));
    deliver(9);  // room in the stream again
    ASSERT_TRUE(f.user->WaitFor(6));
    std::vector<std::int64_t> bibs;
    for (const auto& p : f.user->Added()) bibs.push_back(p.Bib);
    EXPECT_EQ(bibs, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 9}));
    EXPECT_EQ(log.sink->Count("further passings are dropped and counted"), 1u) << log.sink->Text();
}

TEST(Run, StopEndsARefusedLinkAndTheLoopNeedsAStreamAndSettings) {
    Fixture f;
    ASSERT_FALSE(f.conn->Start());
    f.user->FailAfter(0);
    Error end = ::lib::log::errors::New("not ended");
    std::jthread task([&] { end = f.conn->Run(); });
    f.device->Deliver(passingAt(zone::Time::FromCivil({2024, 6, 1, 10, 0, 0, 0})));
    ASSERT_TRUE(::lib::testsupport::WaitUntil([&] { return !f.conn->Refused().empty(); }, "the refusal"));
    ASSERT_FALSE(f.conn->Stop());
    task.join();
    EXPECT_FALSE(end) << end.Text();

    Fixture none;
    auto err = none.conn->Run();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), "given stream is nil");

    Fixture g;
    g.user->SetSettings(std::unexpected(::lib::log::errors::New("event not open")));
    ASSERT_FALSE(g.conn->Start());
    auto gerr = g.conn->Run();
    ASSERT_TRUE(gerr);
    EXPECT_EQ(gerr.Text(), "event not open");
    EXPECT_EQ(g.device->StreamCount(), 0);
}

TEST(Run, ContinueTakesOverSavedStatistics) {
    Fixture f;
    PausableBufferInfo saved;
    saved.WriteCount = 7;
    saved.WrittenPerChanLoop[1][2] = 7;
    ASSERT_FALSE(f.conn->Continue(2, 40, saved.ToJSON()));
    EXPECT_EQ(f.conn->Buffer().GetWriteCount(), 7);
    EXPECT_EQ(f.conn->Buffer().LastWrittenFileNo(), 2);
    EXPECT_EQ(f.conn->Buffer().LastWrittenPassingNo(), 40);
    f.conn->Stop();
}

// A decoder pushes a passing past a gap and fills the gap only late, with its answers late too; the
// link is stopped, or the program killed (what it saved last while it ran), while the gap is open and
// resumed from what it saved: the gap is asked for again and every passing is stored. Drawn from
// LINK_GAP_SEED.
TEST(Run, ALinkResumedWithAGapOpenAsksForTheGapAgain) {
    lib::testsupport::CapturedLog log;
    const char* env = std::getenv("LINK_GAP_SEED");
    const unsigned seed = env && *env ? static_cast<unsigned>(std::strtoul(env, nullptr, 10)) : 20261230;
    SCOPED_TRACE("LINK_GAP_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const auto fields = [](std::int64_t n) { return "KX" + std::to_string(n) + ";2024-06-01;10:00:00.000;0;3;80;;0"; };

    types::decoder::decodersim::Simulator sim;
    std::int64_t recorded = 0;
    for (int k = pick(20); k > 0; --k) recorded = sim.AddPassing(fields(recorded + 1));
    auto user = std::make_shared<FakeEventUser>();
    const auto stored = [&] {
        std::set<std::int64_t> got;
        for (const auto& p : user->Added()) got.insert(p.Passing.PassingNo);
        return got;
    };
    const auto storedUpTo = [&](std::int64_t last) {
        return lib::testsupport::WaitUntil(
            [&] {
                const auto got = stored();
                for (std::int64_t n = 1; n <= last; ++n) {
                    if (!got.contains(n)) return false;
                }
                return true;
            },
            "every passing up to " + std::to_string(last) + " stored", 10s);
    };
    // A failed check stops the link before its task is joined, so that it fails at once.
    struct Running {
        std::shared_ptr<Connection> conn;
        std::jthread task{[c = conn] { (void)c->Run(); }};
        ~Running() { (void)conn->Stop(); }
    };
    dbtiming::Connection saved;
    saved.LastFileNo = 3;
    for (int round = 0; round < 3 + pick(3); ++round) {
        const bool stop = pick(2) == 0;
        SCOPED_TRACE("round " + std::to_string(round) + (stop ? ", stopped" : ", killed"));
        types::decoder::Options o;
        o.port = sim.Port();
        o.commandTimeout = 2s;
        o.pollInterval = 150ms;
        auto d = types::decoder::New("127.0.0.1", true, o);
        auto conn = std::make_shared<Connection>(d, connection::Info{1, "ev1", "localhost", 1023},
                                                 Attributes{"Finish", {}, {}, {}}, user);
        ASSERT_FALSE(conn->Continue(saved.LastFileNo, saved.LastPassingNo, saved.Info));
        auto running = std::make_unique<Running>(conn);
        // The gap of the round before is filled now, or while the link runs.
        ASSERT_TRUE(storedUpTo(recorded));
        for (int k = pick(10); k > 0; --k) recorded = sim.AddPassing(fields(recorded + 1));
        ASSERT_TRUE(storedUpTo(recorded));

        // Past a gap: the decoder's file does not hold the skipped ones yet, so every ask finds nothing.
        sim.DelayAnswers(std::chrono::milliseconds(pick(300)));
        const std::int64_t gap = 1 + pick(8);
        const std::int64_t ahead = recorded + gap + 1;
        sim.Push("#P;" + std::to_string(ahead) + ";" + fields(ahead));
        ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return stored().contains(ahead); }, "the passing past the gap"));
        if (!stop) saved = conn->State();
        ASSERT_FALSE(conn->Stop());
        running.reset();
        if (stop) saved = conn->State();
        d->Close();
        EXPECT_LE(saved.LastPassingNo, recorded) << "saved past the gap of " << gap;
        sim.DelayAnswers(0ms);
        for (std::int64_t n = recorded + 1; n <= ahead; ++n) recorded = sim.AddPassing(fields(n));
        ASSERT_EQ(recorded, ahead);
    }
    types::decoder::Options o;
    o.port = sim.Port();
    auto d = types::decoder::New("127.0.0.1", true, o);
    auto conn = std::make_shared<Connection>(d, connection::Info{1, "ev1", "localhost", 1023},
                                             Attributes{"Finish", {}, {}, {}}, user);
    ASSERT_FALSE(conn->Continue(saved.LastFileNo, saved.LastPassingNo, saved.Info));
    {
        Running running{conn};
        EXPECT_TRUE(storedUpTo(recorded));
    }
    EXPECT_EQ(stored().size(), static_cast<std::size_t>(recorded)) << "a number the decoder never recorded";
    d->Close();
}

}  // namespace
}  // namespace timing::events::event::connections::connection
