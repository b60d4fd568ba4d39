// A decoder on loopback feeding the event server built in: its passings become raw data.
#include <gtest/gtest.h>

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
    auto srv = qelserver::server::NewServer({.port = 0, .address = "127.0.0.1", .dataDir = dir.Path().string()}, registry);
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

}  // namespace
}  // namespace timing::events
