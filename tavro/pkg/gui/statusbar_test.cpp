#include "tavro/pkg/gui/statusbar.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "lib/testsupport/testsupport.h"

namespace tavro::gui {
namespace {

using lib::desktop::Rect;
using lib::desktop::Size;

TEST(StatusBarTexts, FixedLengthCountsCharacters) {
    struct Case {
        std::string text;
        std::size_t n;
        std::string want;
    };
    for (const Case& c : std::vector<Case>{
             {"12 MB", 10, "12 MB     "},
             {"", 3, "   "},
             {"abcdef", 3, "abc"},
             {"abc", 3, "abc"},
             {"123456789 routines", 16, "123456789 routin"},
             {"\xC3\xA4\xC3\xB6\xC3\xBC", 2, "\xC3\xA4\xC3\xB6"},  // äöü: cut between characters
             {"Fran\xC3\xA7"
              "ais",
              10,
              "Fran\xC3\xA7"
              "ais  "},                             // 8 characters, 9 bytes
             {"\xE2\x80\xA6x", 1, "\xE2\x80\xA6"},  // a three-byte character kept whole
             {"/a", 0, ""},
         }) {
        EXPECT_EQ(fixedLength(c.text, c.n), c.want) << c.text << " " << c.n;
    }
    EXPECT_EQ(fixedLength(std::string(150, 'x'), 100).size(), 100u);
}

TEST(StatusBarTexts, LayoutOfANarrowRow) {
    statusBarLayout layout{.paddingFunc = [] { return 2.0f; }};
    // Two labels, an invisible one, a third, and the last-request label.
    const std::vector<std::optional<Size>> mins{Size{50, 10}, Size{60, 14}, std::nullopt, Size{70, 12}, Size{30, 20}};
    EXPECT_EQ(layout.MinSize(mins), (Size{50 + 2 + 60 + 2 + 70, 14})) << "the last counts for nothing";
    struct Case {
        float width;
        float wantLast;  // the last's width: what is left beyond every minimum and the gaps
    };
    for (const Case& c : std::vector<Case>{{400, 400 - 210 - 6}, {216, 0}, {100, 100 - 210 - 6}}) {
        const auto places = layout.Layout({c.width, 18}, mins);
        ASSERT_EQ(places.size(), 5u);
        EXPECT_EQ(places[0], (Rect{{0, 0}, {50, 18}}));
        EXPECT_EQ(places[1], (Rect{{52, 0}, {60, 18}}));
        EXPECT_FALSE(places[2]) << "invisible objects are skipped";
        EXPECT_EQ(places[3], (Rect{{114, 0}, {70, 18}})) << "the first ones keep their minimum from the left";
        EXPECT_EQ(places[4], (Rect{{186, 0}, {c.wantLast, 18}})) << c.width;
    }
    statusBarLayout noGap{};
    EXPECT_EQ(noGap.MinSize(mins).W, 180);
}

class StatusBarClock : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        oldTZ_ = tz ? std::optional<std::string>(tz) : std::nullopt;
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
    }
    void TearDown() override {
        if (oldTZ_) {
            ::setenv("TZ", oldTZ_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    std::optional<std::string> oldTZ_;
};

TEST_F(StatusBarClock, UpdateShowsClockVersionMemoryPortAndTasks) {
    lib::desktop::UIThread ui;  // this thread: changes apply at once
    std::chrono::system_clock::time_point now = std::chrono::sys_days{std::chrono::year{2026} / 7 / 4} +
                                                std::chrono::hours(20) + std::chrono::minutes(5) +
                                                std::chrono::seconds(9);  // 22:05:09 in Berlin
    std::uint64_t memory = 12ull << 20;
    std::size_t tasks = 3;
    std::string format = "dd.mm.yyyy";
    statusBar bar({.text = [&](std::string_view key) { return key == "GEN_DATEFORMAT" ? format : std::string(); },
                   .version = "0.0.0 (dev) dev",
                   .port = 4880,
                   .now = [&] { return now; },
                   .memory = [&] { return memory; },
                   .tasks = [&] { return tasks; },
                   .ui = &ui});
    lib::desktop::Screen screen;  // the widgets measure text with ImGui
    (void)bar.createWidget();
    EXPECT_EQ(bar.Texts(), (std::vector<std::string>{"04.07.2026 22:05:09", "DU14 v0.0.0 (dev) dev", "12 MB     ",
                                                     "Port: 4880", "3 routines      ", ""}));
    now += std::chrono::hours(3);
    memory = (1500ull << 20) + (1 << 19);  // rounded down
    tasks = 1234567;
    format = "yyyy-mm-dd";  // a language change shows at the next pass
    bar.update();
    const auto texts = bar.Texts();
    EXPECT_EQ(texts[0], "2026-07-05 01:05:09");
    EXPECT_EQ(texts[2], "1500 MB   ");
    EXPECT_EQ(texts[4], "1234567 routines");
}

TEST(StatusBarRefusals, TextNamesEachCauseOnce) {
    struct Case {
        std::vector<std::string> causes;
        std::string want;
    };
    for (const Case& c : std::vector<Case>{
             {{}, ""},
             {{"", ""}, ""},  // every link reads
             {{"", "passing journal full", ""}, "passing journal full"},
             {{"disk full"}, "disk full"},
             {{"passing journal full", "disk full", "passing journal full", "", "disk full"},
              "disk full, passing journal full"},
         }) {
        EXPECT_EQ(refusedText(c.causes), c.want) << ::testing::PrintToString(c.causes);
    }
}

TEST(StatusBarRefusals, ShownWhileALinkIsHeldAndGoneWhenItReadsAgain) {
    lib::desktop::UIThread ui;
    std::vector<std::string> links{"", ""};
    statusBar bar(
        {.text = {}, .version = "1", .port = 80, .now = {}, .memory = {}, .tasks = {}, .ui = &ui, .refused = [&] {
             return links;
         }});
    lib::desktop::Screen screen;
    auto row = bar.createWidget();
    EXPECT_EQ(bar.RefusedShown(), "");
    const std::size_t calm = screen.Frame({1000, 40}, *row);  // the vertices drawn

    links[1] = "passing journal full";
    bar.update();
    EXPECT_EQ(bar.RefusedShown(), "passing journal full");
    EXPECT_GT(screen.Frame({1000, 40}, *row), calm) << "the cause is drawn";
    links[0] = "disk full";
    bar.update();
    EXPECT_EQ(bar.RefusedShown(), "disk full, passing journal full");
    EXPECT_EQ(bar.Texts().size(), 6u) << "the other labels keep their places";

    links = {"", ""};
    bar.update();
    EXPECT_EQ(bar.RefusedShown(), "");
    EXPECT_EQ(screen.Frame({1000, 40}, *row), calm) << "hidden again, with its separator";
    links.clear();  // the links ended
    bar.update();
    EXPECT_EQ(bar.RefusedShown(), "");
}

TEST(StatusBarRequests, ShownInOrderCutToOneHundredAndDroppedWhenFull) {
    lib::desktop::UIThread ui;
    statusBar bar({.text = {},
                   .version = "1",
                   .port = 80,
                   .now = {},
                   .memory = {},
                   .tasks = {},
                   .ui = &ui,
                   .pace = std::chrono::milliseconds(0)});
    auto queue = std::make_shared<RequestQueue>(100);
    ASSERT_TRUE(queue->TrySend("/early"));  // before the labels exist: taken and dropped
    bar.setRequestChannel(queue);
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return queue->Size() == 0; }, "the early address taken"));
    lib::desktop::Screen screen;
    (void)bar.createWidget();
    ui.Drain();
    EXPECT_EQ(bar.Texts()[5], "");

    const std::string longAddress = "/_1/" + std::string(120, 'a');
    ASSERT_TRUE(queue->TrySend(longAddress));
    ASSERT_TRUE(lib::testsupport::WaitUntil(
        [&] {
            ui.Drain();
            return bar.Texts()[5] == longAddress.substr(0, 100);
        },
        "the long address cut"));
    ASSERT_TRUE(queue->TrySend("/short?x=1"));
    ASSERT_TRUE(lib::testsupport::WaitUntil(
        [&] {
            ui.Drain();
            return bar.Texts()[5] == fixedLength("/short?x=1", 100);
        },
        "the short address padded"));
}

TEST(StatusBarRequests, ReaderKeepsItsPace) {
    statusBar bar({.text = {},
                   .version = "1",
                   .port = 80,
                   .now = {},
                   .memory = {},
                   .tasks = {},
                   .ui = nullptr,
                   .pace = std::chrono::milliseconds(40)});
    auto queue = std::make_shared<RequestQueue>(100);
    for (int i = 0; i < 150; ++i) (void)queue->TrySend("/r" + std::to_string(i));
    EXPECT_EQ(queue->Size(), 100u) << "the surplus is dropped, nobody waits";
    const auto start = std::chrono::steady_clock::now();
    bar.setRequestChannel(queue);
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return queue->Size() <= 95; }, "five taken"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4 * 40)) << "one address per pause";
}

TEST(Updater, ClockEverySecondTheRestEveryTenthStartingAtOnce) {
    std::vector<std::string> journal;
    int passes = 0;
    updaterLoop(
        {},
        [&](std::stop_token, std::chrono::milliseconds d) {
            EXPECT_EQ(d, std::chrono::seconds(1));
            journal.push_back("sleep");
            return ++passes < 21;
        },
        [&] { journal.push_back("status"); }, [&] { journal.push_back("rest"); });
    std::vector<std::size_t> rest;
    std::size_t status = 0;
    for (const auto& j : journal) {
        if (j == "status") ++status;
        if (j == "rest") rest.push_back(status);
    }
    EXPECT_EQ(status, 21u);
    EXPECT_EQ(rest, (std::vector<std::size_t>{1, 11, 21})) << "passes 1, 11 and 21, each after its status";
    EXPECT_EQ(journal.front(), "status");
}

}  // namespace
}  // namespace tavro::gui
