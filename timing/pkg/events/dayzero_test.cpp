// Races across a change of the clocks, timed through a decoder on loopback into the event server built
// in, read back as the event's results show them: a passing's time is the real time since day zero, so
// durations and laps across the change are what was run, and a race on the change day keeps its clock.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "eventmodel/contest.h"
#include "eventmodel/date/date.h"
#include "eventmodel/decimal/decimal.h"
#include "eventmodel/timing.h"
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
namespace variant = eventmodel::variant;

// A passing of one runner on the decoder's wall clock in Athens.
struct Crossing {
    std::int64_t bib;
    std::string day;    // yyyy-mm-dd
    std::string clock;  // hh:mm:ss
};

// An Athens event on the event server with a lap timing point and one contest whose clock starts at
// t0, fed by a decoder on Athens time through a link of the timing service.
class AthensRace {
public:
    static constexpr const char* kLap = "START_LAP";

    // The event's first day and, for a race past midnight, its last ("" for a one-day event).
    AthensRace(const std::string& firstDay, const std::string& lastDay, std::int64_t t0) {
        srv_ = qelserver::server::NewServer({.port = 0, .address = "127.0.0.1", .dataDir = dir_.Path().string()},
                                            registry_);
        if (!srv_->Start()) return;
        owner_ = ::lib::qelbase::qelclient::NewQELClient();
        if (owner_->Connect("127.0.0.1", srv_->Connections().Port(), 0)) return;
        auto id = owner_->FileNew((dir_.Path() / "athens.ses").string(), false);
        if (!id) return;
        eventID_ = *id;
        const auto day = [](const std::string& d) {
            return variant::RDate(
                eventmodel::date::New(std::stoi(d.substr(0, 4)), std::stoi(d.substr(5, 2)), std::stoi(d.substr(8, 2))));
        };
        ::lib::qelbase::qelclient::Settings::Values values{{"EventTimeZone", variant::RString("Europe/Athens")},
                                                           {"EventDate", day(firstDay)}};
        if (!lastDay.empty()) {
            // How a race past midnight is set up (docs/timing-the-race.md).
            values["EventDate2"] = day(lastDay);
            values["TMStartDate"] = variant::RString("eventdate");
        }
        if (owner_->Settings().Save(values)) return;
        if (owner_->TimingPoints().Save({.Name = kLap, .Type = eventmodel::timing_point::kRawDataOnly}, "")) return;
        eventmodel::Contest c;
        c.ID = 1;
        c.Name = "Laps";
        c.StartTime = eventmodel::decimal::FromInt(t0);
        c.TimeDifference = c.StartTime;
        c.MinLapTime = eventmodel::decimal::FromInt(120);
        c.Laps = 10;
        if (owner_->Contests().Save(c, 0)) return;
        // The lap race's own results: its first and last passing, each lap, the fastest; and the time
        // between the first and the last passing.
        std::vector<eventmodel::Result> results{
            {.ID = 10, .Name = "First", .Formula = "(RAWDATAA)", .Location = kLap},
            {.ID = 11, .Name = "Last", .Formula = "(RAWDATAZ)", .Location = kLap},
            {.ID = 2, .Name = "Fastest", .Formula = "(RAWDATALMIN)", .Location = kLap},
            {.ID = 12, .Name = "Run", .Formula = "T11-T10"},
        };
        for (int i = 1; i <= 4; ++i)
            results.push_back({.ID = 1000 + i,
                               .Name = "Lap" + std::to_string(i),
                               .Formula = "(RAWDATAL" + std::to_string(i) + ")",
                               .Location = kLap});
        if (owner_->Results().Save(results)) return;
        // The decoder says the offset Athens has now, so its wall clock is read in Athens whatever the season.
        const auto athens = *eventmodel::zone::Location::Load("Europe/Athens");
        const std::int32_t now = athens.OffsetAt(eventmodel::zone::Time::Now().Unix());
        sim_.SetAnswer("GETSYSTIME",
                       {fmt::format("GETSYSTIME;2026-12-31;10:00:00.000;+{:02}:{:02}", now / 3600, now % 3600 / 60)});
        decoder_ = devices::types::decoder::New("127.0.0.1", true, {.port = sim_.Port(), .pollInterval = 1h});
        events_ = NewEvents();
        ev_ = events_->Get("127.0.0.1", srv_->Connections().Port(), eventID_);
        auto user = ev_->GetUser(0, "");
        if (!user) return;
        auto link = (*user)->ConnectDevice(decoder_, kLap, {}, {}, {});
        if (!link) return;
        linkID_ = *link;
        ready_ = true;
    }
    ~AthensRace() {
        if (events_) events_->ShutDown();
        if (decoder_) decoder_->Close();
        if (owner_) (void)owner_->Close();
        if (srv_) srv_->ShutDown();
    }

    bool Ready() const { return ready_; }

    // Runs the crossings through the decoder and waits until the event server has them all.
    testing::AssertionResult Run(const std::vector<Crossing>& crossings) {
        std::set<std::int64_t> bibs;
        for (const Crossing& c : crossings) bibs.insert(c.bib);
        for (const std::int64_t bib : bibs) {
            if (auto added = owner_->Participants().New(bib, 1, false); !added)
                return testing::AssertionFailure() << added.error().Text();
        }
        int n = 0;
        for (const Crossing& c : crossings)
            sim_.Push(fmt::format("#P;{};{};{};{}.000;0;3;80;;0", ++n, c.bib, c.day, c.clock));
        auto link = ev_->Connections()->Get(linkID_);
        if (!link) return testing::AssertionFailure() << "no link";
        return WaitUntil([&]() -> bool { return (*link)->Buffer().GetWriteCount() == n; }, "every passing written");
    }

    // Returns the stored times of the raw data, in passing order.
    std::vector<std::string> Stored() {
        std::vector<std::string> out;
        auto rows = owner_->RawData().Get("", 0, "", {}, 0, 0, "", {});
        if (rows)
            for (const auto& r : *rows) out.push_back(r.Time.ToString());
        return out;
    }

    // Returns the runner's values of the fields, as the event's lists read them.
    std::map<std::string, std::string> Results(std::int64_t bib, const std::vector<std::string>& fields) {
        std::map<std::string, std::string> out;
        auto rows = owner_->Data().GetMaps(fields, fmt::format("[Bib]={}", bib), {}, {}, 0, 0, "", {});
        if (!rows || rows->size() != 1) return out;
        for (const auto& [name, value] : rows->front()) out[name] = variant::ToString(value);
        return out;
    }

private:
    ::lib::testsupport::TempDir dir_{"dayzero"};
    qelserver::events::Registry registry_;
    std::unique_ptr<qelserver::server::Server> srv_;
    std::shared_ptr<::lib::qelbase::qelclient::QELClient> owner_;
    std::string eventID_;
    devices::types::decoder::decodersim::Simulator sim_;
    std::shared_ptr<devices::types::decoder::Decoder> decoder_;
    std::shared_ptr<Events> events_;
    std::shared_ptr<event::Event> ev_;
    std::int64_t linkID_ = 0;
    bool ready_ = false;
};

// A 24-hour lap race set up to run past midnight, across each change of the clocks in Athens: the time
// between the first and the last passing, every lap and the fastest lap are what was run. In October
// the lap from 02:00 summer time to 05:00 winter time took 4 h, not 3, and is not the fastest; in March
// the lap from 02:00 winter time to 05:00 summer time took 2 h.
TEST(DayZero, TwentyFourHourLapRacesAcrossBothChangesOfTheClocks) {
    struct Case {
        const char* name;
        std::string first, last;
        std::vector<Crossing> crossings;
        std::vector<std::string> stored;             // seconds since day zero of the first day
        std::map<std::string, std::string> results;  // T12: first to last passing; T2 fastest; laps from T0
    };
    const Case cases[] = {
        {"October: clocks back at 04:00",
         "2026-10-24",
         "2026-10-25",
         {{7, "2026-10-24", "12:00:30"},
          {7, "2026-10-24", "15:30:30"},
          {7, "2026-10-25", "02:00:00"},  // summer time, 23:00 UTC
          {7, "2026-10-25", "05:00:00"},  // winter time, 03:00 UTC
          {7, "2026-10-25", "11:50:00"}},
         {"43230", "55830", "93600", "108000", "132600"},
         {{"T12", "89370"},    // 24:49:30
          {"T2", "12630"},     // 3:30:30, the first lap, from T0
          {"T1001", "55830"},  // the first lap's passing: the timing point does not subtract T0
          {"T1002", "37770"},
          {"T1003", "14400"},  // 4:00:00
          {"T1004", "24600"}}},
        {"March: clocks forward at 03:00",
         "2026-03-28",
         "2026-03-29",
         {{8, "2026-03-28", "12:00:05"},
          {8, "2026-03-29", "02:00:00"},  // winter time, 00:00 UTC
          {8, "2026-03-29", "05:00:00"},  // summer time, 02:00 UTC
          {8, "2026-03-29", "11:59:00"}},
         {"43205", "93600", "100800", "125940"},
         {{"T12", "82735"},  // 22:58:55
          {"T2", "7200"},    // 2:00:00
          {"T1001", "93600"},
          {"T1002", "7200"},
          {"T1003", "25140"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AthensRace race(c.first, c.last, 12 * 3600);
        ASSERT_TRUE(race.Ready());
        ASSERT_TRUE(race.Run(c.crossings));
        EXPECT_EQ(race.Stored(), c.stored);
        std::vector<std::string> fields;
        for (const auto& [field, value] : c.results) fields.push_back(field);
        const std::int64_t bib = c.crossings.front().bib;
        ASSERT_TRUE(WaitUntil([&] { return race.Results(bib, fields) == c.results; }, "the results"))
            << testing::PrintToString(race.Results(bib, fields));
    }
}

// A one-day race on the day the clocks go back keeps its wall clock from the change on (09:00:10 is
// 9:00:10), the hour before the change counts real time back from it, and a summer file replayed in
// winter is read at its summer offset.
TEST(DayZero, ARaceOnTheChangeDayAndASummerFileInWinter) {
    struct Case {
        const char* name;
        std::string day;
        std::vector<Crossing> crossings;
        std::vector<std::string> stored;
    };
    const Case cases[] = {
        {"the change day",
         "2026-10-25",
         {{3, "2026-10-25", "02:30:00"}, {3, "2026-10-25", "09:00:10"}, {4, "2026-10-25", "13:15:00"}},
         {"5400", "32410", "47700"}},
        {"a summer file in winter", "2026-07-15", {{5, "2026-07-15", "09:00:10"}}, {"32410"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AthensRace race(c.day, "", 9 * 3600);
        ASSERT_TRUE(race.Ready());
        ASSERT_TRUE(race.Run(c.crossings));
        EXPECT_EQ(race.Stored(), c.stored);
    }
}

}  // namespace
}  // namespace timing::events
