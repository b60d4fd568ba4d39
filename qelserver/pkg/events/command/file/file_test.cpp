#include "qelserver/pkg/events/command/file/file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/events/command/jobsync/storetx.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace qelserver::events::command::file {
namespace {

namespace variant = eventmodel::variant;
using eventmodel::decimal::FromInt;
using std::chrono::milliseconds;
using std::chrono::seconds;

// 2024-05-17 10:30:15.25 UTC.
const std::chrono::system_clock::time_point kNow = std::chrono::sys_days{std::chrono::year{2024} / 5 / 17} +
                                                   std::chrono::hours(10) + std::chrono::minutes(30) + seconds(15) +
                                                   milliseconds(250);

class FileTest : public engine::enginetest::EventFixture {
protected:
    FileTest() { Clock().SetWall(kNow); }

    jobsync::StoreTransaction tx_{E().Tables().DB()};
    jobsync::Sync sync_{tx_, nullptr};
    forwarding::Forwarding forwarding_{E(), sync_, false};
    settings::Settings settings_{E(), sync_};
    grouptimes::GroupTimes groupTimes_{E(), sync_, Clock()};
    File file_{forwarding_, settings_, groupTimes_, E(), sync_, Clock()};
};

TEST_F(FileTest, TimeInfoCountsEventDaysFromTheLatestReadAndItsReception) {
    SetSetting("EventTimeZone", variant::RString("Europe/Berlin"));
    auto info = file_.TimeInfo();
    ASSERT_TRUE(info) << info.error().Text();
    std::string json = eventmodel::record::ToJSON(*info);
    // 12:30:15 in Berlin.
    EXPECT_NE(json.find(R"("ServerTimeETZ":"2024-05-17T12:30:15.25+02:00","EventTimeZone":"Europe/Berlin",)"
                        R"("EventDate":"","TimingStartDate":"","EventDay":0,"EventElapsed":45015})"),
              std::string::npos)
        << json;
    EXPECT_TRUE(json.starts_with(R"({"ServerTime":")")) << json;

    // The latest read at 25:00:00 of the event day, received two days ago.
    SetSetting("EventDate", variant::RString("2024-05-15"));
    AddContest(1, "10km");
    const auto pid = AddParticipant(1, 1);
    AddRead(pid, "Finish", FromInt(90'000), [](eventmodel::RawData& rd) {
        rd.Passing.Received = eventmodel::record::Timestamp::FromSysTime(
            std::chrono::sys_days{std::chrono::year{2024} / 5 / 15} + std::chrono::hours(20));
    });
    info = file_.TimeInfo();
    ASSERT_TRUE(info) << info.error().Text();
    json = eventmodel::record::ToJSON(*info);
    EXPECT_NE(
        json.find(R"("EventDate":"2024-05-15","TimingStartDate":"2024-05-15","EventDay":3,"EventElapsed":304215})"),
        std::string::npos)
        << json;
}

TEST_F(FileTest, DecoderClockRunsOnFromTheReadingForSixtySeconds) {
    EXPECT_EQ(file_.DecoderTime(), "");
    file_.SetDecoderTime(360'005'000, {});  // 36000.5 s
    const struct {
        std::chrono::microseconds after;
        const char* want;
    } cases[] = {
        {std::chrono::microseconds(0), "36000.5"},
        {std::chrono::microseconds(12'300), "36000.5123"},
        {std::chrono::microseconds(12'399), "36000.5123"},  // cut, not rounded
        {seconds(60), "36060.5"},
        {seconds(61), ""},
    };
    for (const auto& c : cases) {
        Clock().SetWall(kNow + c.after);
        EXPECT_EQ(file_.DecoderTime(), c.want) << c.after.count();
    }
    // A reading of eleven days: nanoseconds times 10,000 would pass the 64-bit range.
    Clock().SetWall(kNow);
    file_.SetDecoderTime(FromInt(11 * 86'400).Raw(), {});
    Clock().SetWall(kNow + milliseconds(1));
    EXPECT_EQ(file_.DecoderTime(), "950400.001");
    file_.SetDecoderTime(-FromInt(5).Raw(), {});
    EXPECT_EQ(file_.DecoderTime(), "-5");
}

TEST_F(FileTest, MultiRequestKeysAsSentAndSortedAnswer) {
    AddContest(1, "10km");
    SetSetting("EventName", variant::RString("City Run"));
    SetSetting("Color", variant::RString("red"));
    SetSetting("WebTitle", variant::RString("x"));
    SetSetting("WebFooter", variant::RString("y"));
    auto answer = file_.MultiRequest({"Contests", "CONTESTS", "settings:EventName,EventDate", "settings:Color",
                                      "SNP:Web", "grouptimes:StartTimes", "rank", "csettings:Color", "splits"});
    ASSERT_TRUE(answer) << answer.error().Text();
    const auto got = nlohmann::ordered_json::parse(*answer);
    std::vector<std::string> keys;
    for (const auto& [k, v] : got.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"CONTESTS", "CSettings", "Contests", "Settings", "rank", "splits",
                                              "starttimes", "web"}));
    EXPECT_EQ(got["Contests"], got["CONTESTS"]);
    EXPECT_EQ(got["Contests"][0]["Name"], "10km");
    EXPECT_EQ(got["Settings"].dump(), R"({"Color":"red"})");
    EXPECT_EQ(got["CSettings"].dump(), R"({"Color/1":""})");
    EXPECT_EQ(got["web"].size(), 2u);
    EXPECT_TRUE(got["rank"].is_null());
    EXPECT_TRUE(got["splits"].is_array());
    EXPECT_TRUE(got["starttimes"].is_object());
    EXPECT_EQ(*file_.MultiRequest({}), "{}");
}

TEST_F(FileTest, CompactionBesideWritersLosesNoWrite) {
    AddContest(1, "10km");
    AddParticipants(300, 1);
    // Leave free pages behind so there is something to compact.
    for (int i = 0; i < 20; ++i) SetSetting("Filler" + std::to_string(i), variant::RString(std::string(4000, 'x')));
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(E().Settings->Delete("Filler" + std::to_string(i), 0, 0));

    std::atomic<int> written{0}, failed{0};
    lib::testsupport::Threads writers;
    for (int w = 0; w < 3; ++w) {
        writers.Start([&, w](std::stop_token st) {
            for (int i = 0; !st.stop_requested(); ++i) {
                const std::string name = "W" + std::to_string(w) + "_" + std::to_string(i);
                Error err = sync_.WriteJob(false, {}, [&]() -> Error {
                    if (auto r = E().Settings->SaveValue(name, variant::RInt(i), 0, 0); !r) return r.error();
                    return {};
                });
                (err ? failed : written)++;
            }
        });
    }
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return written > 10; }, "writes under way"));
    for (int i = 0; i < 5; ++i) {
        Error err = file_.CompactRepair();
        EXPECT_FALSE(err) << err.Text();
    }
    writers.StopAndJoin();
    EXPECT_EQ(failed, 0);
    Reopen();
    for (int w = 0; w < 3; ++w) {
        EXPECT_FALSE(variant::IsEmpty(E().Settings->GetValueNoError("W" + std::to_string(w) + "_0")));
    }
}

TEST_F(FileTest, CheckExpressionShowsTheUnsimplifiedParse) {
    EXPECT_EQ(file_.CheckExpression("1+2", false), "1+2");
    const std::string tree = file_.CheckExpression("max([Bib];1+2)", true);
    EXPECT_NE(tree.find("\n    "), std::string::npos) << tree;
}

}  // namespace
}  // namespace qelserver::events::command::file
