// A decoder on loopback feeding the event server built in: its passings become raw data.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include <fmt/format.h>

#include "eventmodel/date/date.h"
#include "eventmodel/variant/variant.h"
#include "lib/qelbase/qelclient/qelclient.h"
#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/events/events.h"
#include "qelserver/pkg/server/server.h"
#include "timing/pkg/devices/types/decoder/decoder.h"
#include "timing/pkg/devices/types/decoder/decodersim/decodersim.h"
#include "timing/pkg/events/events.h"

namespace timing::events {
namespace {

using ::lib::testsupport::WaitUntil;
using namespace std::chrono_literals;

TEST(EndToEnd, DecoderPassingsBecomeRawData) {
    ::lib::testsupport::TempDir dir{"timingevent"};
    qelserver::events::Registry registry;
    auto srv =
        qelserver::server::NewServer({.port = 0, .address = "127.0.0.1", .dataDir = dir.Path().string()}, registry);
    ASSERT_TRUE(srv->Start());

    // The file is open on the event server, as the web server's window keeps it.
    auto owner = ::lib::qelbase::qelclient::NewQELClient();
    ASSERT_FALSE(owner->Connect("127.0.0.1", srv->Connections().Port(), 0));
    auto eventID = owner->FileNew((dir.Path() / "race.ses").string(), false);
    ASSERT_TRUE(eventID) << eventID.error().Text();

    devices::types::decoder::decodersim::Simulator sim;
    auto decoder = devices::types::decoder::New("127.0.0.1", true, {.port = sim.Port(), .pollInterval = 1h});
    auto events = NewEvents();
    auto ev = events->Get("127.0.0.1", srv->Connections().Port(), *eventID);
    auto user = ev->GetUser(0, "");
    ASSERT_TRUE(user) << user.error().Text();
    auto id = (*user)->ConnectDevice(decoder, "Finish", {}, {}, {});
    ASSERT_TRUE(id) << id.error().Text();
    sim.Push("#P;1;17;2024-06-01;10:00:01.250;0;3;80;;0");
    sim.Push("#P;2;18;2024-06-01;10:00:02.500;0;3;80;;0");

    auto conn = ev->Connections()->Get(*id);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(WaitUntil([&]() -> bool { return (*conn)->Buffer().GetWriteCount() == 2; }, "two passings written"));
    EXPECT_EQ((*conn)->Buffer().LastWrittenPassingNo(), 2);
    auto rows = owner->RawData().Get("", 0, "", {}, 0, 10, "", {});
    ASSERT_TRUE(rows) << rows.error().Text();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].Passing.Transponder, "17");
    EXPECT_EQ((*rows)[0].TimingPoint, "Finish");
    EXPECT_EQ((*rows)[1].Passing.Transponder, "18");

    events->ShutDown();
    decoder->Close();
    (void)owner->Close();
    srv->ShutDown();
}

// A Greek event's decoder on Athens time, which says so (+03:00 in summer): its summer passings are
// stored at their own local time whenever they are handled (December, say), and a zone changed while
// the link runs applies from the next passing on, pushed to the link by the event server.
TEST(EndToEnd, PassingsAtTheEventZonesOwnOffsetAndAChangedZone) {
    ::lib::testsupport::TempDir dir{"timingevent"};
    qelserver::events::Registry registry;
    auto srv =
        qelserver::server::NewServer({.port = 0, .address = "127.0.0.1", .dataDir = dir.Path().string()}, registry);
    ASSERT_TRUE(srv->Start());
    auto owner = ::lib::qelbase::qelclient::NewQELClient();
    ASSERT_FALSE(owner->Connect("127.0.0.1", srv->Connections().Port(), 0));
    auto eventID = owner->FileNew((dir.Path() / "athens.ses").string(), false);
    ASSERT_TRUE(eventID) << eventID.error().Text();
    ASSERT_FALSE(
        owner->Settings().Save({{"EventTimeZone", eventmodel::variant::RString("Europe/Amsterdam")},
                                {"EventDate", eventmodel::variant::RDate(eventmodel::date::New(2026, 7, 15))}}));

    devices::types::decoder::decodersim::Simulator sim;
    sim.SetAnswer("GETSYSTIME", {"GETSYSTIME;2026-07-15;08:00:00.000;+03:00"});
    auto decoder = devices::types::decoder::New("127.0.0.1", true, {.port = sim.Port(), .pollInterval = 1h});
    auto events = NewEvents();
    auto ev = events->Get("127.0.0.1", srv->Connections().Port(), *eventID);
    auto user = ev->GetUser(0, "");
    ASSERT_TRUE(user) << user.error().Text();
    auto id = (*user)->ConnectDevice(decoder, "Finish", {}, {}, {});
    ASSERT_TRUE(id) << id.error().Text();
    auto conn = ev->Connections()->Get(*id);
    ASSERT_TRUE(conn);

    sim.Push("#P;1;17;2026-07-15;09:00:10.000;0;3;80;;0");
    ASSERT_TRUE(
        WaitUntil([&]() -> bool { return (*conn)->Buffer().GetWriteCount() == 1; }, "the first passing written"));
    const std::int64_t before = (*(*user)->GetQEL())->ModJobIDSettings();
    ASSERT_FALSE(owner->Settings().SaveValue("EventTimeZone", eventmodel::variant::RString("Europe/Athens")));
    ASSERT_TRUE(WaitUntil([&] { return (*user)->SettingsCounter() > before; }, "the change pushed to the link's user"));
    sim.Push("#P;2;18;2026-07-15;09:00:20.000;0;3;80;;0");
    ASSERT_TRUE(
        WaitUntil([&]() -> bool { return (*conn)->Buffer().GetWriteCount() == 2; }, "the second passing written"));

    auto rows = owner->RawData().Get("", 0, "", {}, 0, 10, "", {});
    ASSERT_TRUE(rows) << rows.error().Text();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].Time.ToString(), "28810") << "08:00:10 in Amsterdam, an hour west";
    EXPECT_EQ((*rows)[1].Time.ToString(), "32420") << "09:00:20 in Athens";

    events->ShutDown();
    decoder->Close();
    (void)owner->Close();
    srv->ShutDown();
}

// A decoder on the event's zone says the offset that zone has now; a passing of another season it
// sends (a summer file read in winter) is read at that season's offset, not at the offset of now.
TEST(EndToEnd, ADecodersPassingOfAnotherSeasonKeepsItsLocalTime) {
    ::lib::testsupport::TempDir dir{"timingevent"};
    qelserver::events::Registry registry;
    auto srv =
        qelserver::server::NewServer({.port = 0, .address = "127.0.0.1", .dataDir = dir.Path().string()}, registry);
    ASSERT_TRUE(srv->Start());
    auto owner = ::lib::qelbase::qelclient::NewQELClient();
    ASSERT_FALSE(owner->Connect("127.0.0.1", srv->Connections().Port(), 0));
    auto eventID = owner->FileNew((dir.Path() / "athens.ses").string(), false);
    ASSERT_TRUE(eventID) << eventID.error().Text();
    ASSERT_FALSE(
        owner->Settings().Save({{"EventTimeZone", eventmodel::variant::RString("Europe/Athens")},
                                {"EventDate", eventmodel::variant::RDate(eventmodel::date::New(2026, 7, 15))}}));
    const auto athens = *eventmodel::zone::Location::Load("Europe/Athens");
    const std::int32_t now = athens.OffsetAt(eventmodel::zone::Time::Now().Unix());
    devices::types::decoder::decodersim::Simulator sim;
    sim.SetAnswer("GETSYSTIME",
                  {fmt::format("GETSYSTIME;2026-12-15;10:00:00.000;+{:02}:{:02}", now / 3600, now % 3600 / 60)});
    auto decoder = devices::types::decoder::New("127.0.0.1", true, {.port = sim.Port(), .pollInterval = 1h});
    auto events = NewEvents();
    auto ev = events->Get("127.0.0.1", srv->Connections().Port(), *eventID);
    auto user = ev->GetUser(0, "");
    ASSERT_TRUE(user) << user.error().Text();
    auto id = (*user)->ConnectDevice(decoder, "Finish", {}, {}, {});
    ASSERT_TRUE(id) << id.error().Text();
    sim.Push("#P;1;17;2026-07-15;09:00:10.000;0;3;80;;0");
    sim.Push("#P;2;18;2026-12-15;09:00:20.000;0;3;80;;0");
    auto conn = ev->Connections()->Get(*id);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(WaitUntil([&]() -> bool { return (*conn)->Buffer().GetWriteCount() == 2; }, "two passings written"));
    auto rows = owner->RawData().Get("", 0, "", {}, 0, 10, "", {});
    ASSERT_TRUE(rows) << rows.error().Text();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].Time.ToString(), "32410") << "09:00:10 of a summer day";
    EXPECT_EQ((*rows)[1].Time.ToString(), "32420") << "09:00:20 of a winter day";

    events->ShutDown();
    decoder->Close();
    (void)owner->Close();
    srv->ShutDown();
}

// The decoder's link dropped 20 times while it records passings, each time answering in a random order
// of backlog, answer and late answers of earlier commands (seeded, so a failing run can be repeated):
// every passing is stored once, under its own decoder's ID and name.
TEST(EndToEnd, TwentyReconnectsInARandomOrderOfPushAndAnswer) {
    ::lib::testsupport::TempDir dir{"timingevent"};
    qelserver::events::Registry registry;
    auto srv =
        qelserver::server::NewServer({.port = 0, .address = "127.0.0.1", .dataDir = dir.Path().string()}, registry);
    ASSERT_TRUE(srv->Start());
    auto owner = ::lib::qelbase::qelclient::NewQELClient();
    ASSERT_FALSE(owner->Connect("127.0.0.1", srv->Connections().Port(), 0));
    auto eventID = owner->FileNew((dir.Path() / "race.ses").string(), false);
    ASSERT_TRUE(eventID) << eventID.error().Text();

    using devices::types::decoder::decodersim::Simulator;
    Simulator sim;
    constexpr unsigned kSeed = 228;
    sim.SetBacklog(Simulator::Backlog::kRandom, kSeed);
    // A quick poll, so that each dropped link is dialled again within a few hundred milliseconds.
    auto decoder = devices::types::decoder::New("127.0.0.1", true,
                                                {.port = sim.Port(), .commandTimeout = 2s, .pollInterval = 100ms});
    auto events = NewEvents();
    auto ev = events->Get("127.0.0.1", srv->Connections().Port(), *eventID);
    auto user = ev->GetUser(0, "");
    ASSERT_TRUE(user) << user.error().Text();
    ASSERT_TRUE((*user)->ConnectDevice(decoder, "Finish", {}, {}, {}));

    int emitted = 0;
    const auto emit = [&](int n) {
        for (int i = 0; i < n; ++i) {
            ++emitted;
            // A time of its own for each: the event server takes a code seen at the same time as the same passing.
            char t[32];
            std::snprintf(t, sizeof t, "10:%02d:%02d.%03d", emitted / 6000, emitted / 100 % 60, emitted % 100 * 10);
            sim.AddPassing("KX" + std::to_string(emitted % 40) + ";2024-06-01;" + t + ";0;3;80;;0");
        }
    };
    for (int drop = 0; drop < 20; ++drop) {
        emit(15);
        const int before = sim.Connections();
        sim.DropConnections();
        emit(5);  // recorded while the link is down
        ASSERT_TRUE(WaitUntil([&] { return sim.Connections() > before && sim.OpenConnections() > 0; },
                              "the link dialled again", 10s))
            << "drop " << drop;
    }
    emit(10);
    ASSERT_GE(sim.Connections(), 21);

    std::vector<eventmodel::RawDataWithAdditionalFields> rows;
    const bool all = WaitUntil(
        [&] {
            auto got = owner->RawData().Get("", 0, "", {}, 0, 0, "", {});
            if (got) rows = std::move(*got);
            return int(rows.size()) >= emitted;
        },
        "every passing stored", 30s);
    std::string asked;
    for (const std::string& c : sim.Commands()) {
        if (c.starts_with("SETPUSHPASSINGS") || c.starts_with("SETPROTOCOL")) asked += " " + c;
    }
    EXPECT_TRUE(all) << rows.size() << " of " << emitted << ", asked" << asked;
    std::map<std::int64_t, int> stored;
    for (const auto& r : rows) {
        ++stored[r.Passing.PassingNo];
        EXPECT_EQ(r.Passing.DeviceID, "D-1234") << "passing " << r.Passing.PassingNo;
        EXPECT_EQ(r.Passing.DeviceName, "Start") << "passing " << r.Passing.PassingNo;
    }
    for (int no = 1; no <= emitted; ++no) EXPECT_EQ(stored[no], 1) << "passing " << no << ", seed " << kSeed;
    EXPECT_EQ(int(stored.size()), emitted);

    events->ShutDown();
    decoder->Close();
    (void)owner->Close();
    srv->ShutDown();
}

}  // namespace
}  // namespace timing::events
