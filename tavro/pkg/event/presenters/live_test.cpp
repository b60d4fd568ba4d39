#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "eventmodel/record/record.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/lists/lists.h"
#include "tavro/pkg/event/presenters/presenters.h"

namespace tavro::event::presenters {
namespace {

namespace presenter = eventmodel::presenter;
using namespace std::chrono_literals;
using lib::qelbase::job::TriggerResult;

constexpr std::int64_t kRaw = 104, kSplit = 107, kTime = 100;

presenter::Window liveWindow(std::string type, std::string name = "") {
    return {.ItemType = std::move(type), .ItemName = std::move(name)};
}

// A presenter of live windows on a fake event server whose trigger IDs tell the trigger type.
class Live : public ::testing::Test {
protected:
    Live() {
        answerCreates();
        ev.AnswerData("trigger/delete", "", {.Code = 1, .Body = ""});
        ev.SetSetting("List_Results",
                      eventmodel::variant::RString(R"({"Name":"Results","Fields":[{"Expression":"Bib"}]})"));
    }
    void answerCreates() {
        ev.AnswerData("trigger/create", "\"TriggerType\":4", {.Code = 1, .Body = std::to_string(kRaw)});
        ev.AnswerData("trigger/create", "\"TriggerType\":7", {.Code = 1, .Body = std::to_string(kSplit)});
        ev.AnswerData("trigger/create", "\"TriggerType\":0", {.Code = 1, .Body = std::to_string(kTime)});
    }
    std::shared_ptr<Handler> live(std::vector<presenter::Window> windows) {
        Presenter p{.Name = "Finish", .Key = "Key123Key123", .Enabled = true};
        p.Screens = std::vector<presenter::Screen>{{.Windows = std::move(windows)}};
        auto h = std::make_shared<Handler>(std::make_shared<const Presenter>(std::move(p)), ev.Client(), lists, nullptr,
                                           "4711");
        h->liveCheckInterval = 20ms;
        return h;
    }
    // Replaces window 0 of the handler's presenter.
    void change(Handler& h, const std::function<void(presenter::Window&)>& edit) {
        Presenter p = *h.Config();
        edit((*(*p.Screens)[0].Windows)[0]);
        h.updateConfig(std::make_shared<const Presenter>(std::move(p)));
    }
    std::shared_ptr<MessageChannel> open(Handler& h, std::int64_t window = 0) {
        auto [ch, err] = h.MessageChannel(0, window, en);
        EXPECT_FALSE(err) << err.Text();
        return ch;
    }
    void push(std::int64_t id, std::string data) {
        ASSERT_TRUE(ev.Server().Push({.TriggerID = id, .Data = std::move(data)}));
    }
    static std::string next(MessageChannel& ch) {
        auto m = ch.Ch.ReceiveFor(3s);
        return m ? std::string(lib::zvweb::websocket::TextOf(*m)) : "<nothing>";
    }
    static bool nothing(MessageChannel& ch) { return !ch.Ch.ReceiveFor(100ms); }
    std::vector<std::string> creates() {
        std::vector<std::string> out;
        for (const auto& r : ev.Log())
            if (r.Path == "trigger/create") out.push_back(r.Body);
        return out;
    }
    // Waits until the client holds n subscriptions.
    bool subscriptions(std::size_t n) {
        for (int i = 0; i < 300; ++i) {
            if (ev.Client()->Triggers()->Count() == n) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    template <class F>
    static bool eventually(F f) {
        for (int i = 0; i < 300; ++i) {
            if (f()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    eventtest::Event ev;
    std::shared_ptr<lists::Command> lists = std::make_shared<lists::Command>(ev.Client(), "4711");
    TranslationPtr en = eventtest::NewTranslation("en", {});
};

TEST_F(Live, OneSubscriptionSetPerWindowSharedByItsChannels) {
    presenter::Window w = liveWindow("lastreads");
    w.Filter = "[Age]>30";
    w.Splits = std::vector<std::string>{"KM5"};
    w.Results = std::vector<std::int64_t>{1};
    auto h = live({w});
    auto a = open(*h);
    auto b = open(*h);
    ASSERT_TRUE(subscriptions(2));
    const auto bodies = creates();
    ASSERT_EQ(bodies.size(), 2U) << "split passing and new time, no raw data";
    const auto split = nlohmann::json::parse(bodies[0]);
    EXPECT_EQ(split["TriggerType"], 7);
    EXPECT_EQ(split["SplitName"], nlohmann::json::array({"KM5"}));
    EXPECT_EQ(split["Filter"], "[Age]>30");
    EXPECT_EQ(split["ReturnFields"].size(), 9U) << "ID and the built-in list's 8 columns";
    EXPECT_EQ(nlohmann::json::parse(bodies[1])["ResultID"], nlohmann::json::array({1}));

    push(kSplit, R"([0,1,2,3,4,5,6,7,8,9,10])");
    for (auto* ch : {a.get(), b.get()}) EXPECT_EQ(next(*ch), "[2,3,4,5,6,7,8,9,10]") << "the last 9 values";
    push(kTime, R"([7,"Ann"])");
    for (auto* ch : {a.get(), b.get()}) EXPECT_EQ(next(*ch), R"([7,"Ann"])") << "fewer values than fields: all of them";
    a->Cancel();
    a->Cancel();
    EXPECT_TRUE(a->Done().stop_requested());
    EXPECT_TRUE(subscriptions(2)) << "b still watches";
    b->Cancel();
    ASSERT_TRUE(subscriptions(0));
    ASSERT_TRUE(eventually([&] { return ev.Count("trigger/delete") == 2; }));
    auto c = open(*h);
    ASSERT_TRUE(subscriptions(2));
    EXPECT_EQ(creates().size(), 4U) << "reopening subscribes again";
    c->Cancel();
}

TEST_F(Live, ScreensOfAnotherLanguageGetTheirOwnValues) {
    auto h = live({liveWindow("lastreads")});
    const auto de = eventtest::NewTranslation("de", {{"GEN_SEX_FEMALE", "weiblich"}, {"GEN_SEX_MALE", "männlich"}});
    auto a = open(*h);
    auto [b, err] = h->MessageChannel(0, 0, de);
    ASSERT_FALSE(err) << err.Text();
    ASSERT_TRUE(eventually([&] { return creates().size() == 2; }))
        << "a subscription per language: " << creates().size();
    std::vector<std::string> sexes;
    for (const auto& body : creates()) {
        const auto fields = nlohmann::json::parse(body)["ReturnFields"];
        for (const auto& f : fields)
            if (f.get<std::string>().starts_with("translate([Sex]")) sexes.push_back(f);
    }
    std::sort(sexes.begin(), sexes.end());
    EXPECT_EQ(sexes,
              (std::vector<std::string>{R"(translate([Sex];"";""))", R"(translate([Sex];"weiblich";"männlich"))"}));
    a->Cancel();
    b->Cancel();
}

TEST_F(Live, MessagesOfRawDataByTimingPointAndManualPassings) {
    presenter::Window reads = liveWindow("list", "Gone");
    presenter::Window points = liveWindow("list", "Results");
    points.TimingPoints = std::vector<std::string>{"Finish"};
    points.IgnoreManualPassings = true;
    ev.AnswerData("trigger/create", "1=0", {.Code = 1, .Body = "201"});
    auto h = live({points, reads});
    auto ch = open(*h);
    struct Case {
        std::string data;
        bool sent;
    } cases[] = {
        {R"([1,"Finish",7,36000,0,"x"])", true},
        {R"([1,"finish",7,36000,0])", false},
        {R"([1,"Start",7,36000,0])", false},
        {R"([1,"Finish",7,36000,-255])", false},
        {R"([1,"Finish",7,36000,"-255"])", false},
        {R"([1,"Finish",7,36000,-255.0])", false},
        {R"([1,"Finish",7,36000,255])", true},
        {R"({"x":1})", false},
        {"[1,", false},
    };
    for (const auto& c : cases) {
        push(kRaw, c.data);
        if (c.sent)
            EXPECT_EQ(next(*ch), "[]") << "a list window's signal: " << c.data;
        else
            EXPECT_TRUE(nothing(*ch)) << c.data;
    }
    // The option is taken over by the watcher, without new subscriptions.
    const auto subscribed = creates().size();
    change(*h, [](presenter::Window& w) { w.IgnoreManualPassings = false; });
    std::this_thread::sleep_for(100ms);
    push(kRaw, R"([1,"Finish",7,36000,-255])");
    EXPECT_EQ(next(*ch), "[]");
    EXPECT_EQ(creates().size(), subscribed);

    auto gone = open(*h, 1);
    const auto bodies = creates();
    EXPECT_EQ(nlohmann::json::parse(bodies.back())["Filter"], "1=0") << "a deleted list matches nobody";
    gone->Cancel();
    ch->Cancel();
}

TEST_F(Live, AConsumerFarBehindIsCutOff) {
    auto h = live({liveWindow("list", "Results")});
    auto stalled = open(*h);
    auto reader = open(*h);
    std::atomic<int> got = 0;
    std::jthread consume([&] {
        while (reader->Ch.Receive(reader->Done())) ++got;
    });
    for (std::size_t i = 0; i <= MessageChannel::kCapacity; ++i) {
        push(kRaw, "[]");
        // Within the subscription queue of 10: the client never drops these.
        if (i % 5 == 4) std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(eventually([&] { return stalled->Done().stop_requested(); }));
    EXPECT_EQ(stalled->Ch.Size(), MessageChannel::kCapacity);
    ASSERT_TRUE(eventually([&] { return got.load() == int(MessageChannel::kCapacity) + 1; })) << got.load();
    EXPECT_FALSE(reader->Done().stop_requested());
    EXPECT_TRUE(subscriptions(1)) << "a cut-off channel stays until its consumer cancels";
    stalled->Cancel();
    reader->Cancel();
    EXPECT_TRUE(subscriptions(0));
}

TEST_F(Live, ChangesRenewTheSubscriptionsAndAFailedRenewalEndsTheChannels) {
    auto h = live({liveWindow("list", "Results")});
    auto ch = open(*h);
    ASSERT_TRUE(subscriptions(1));
    change(*h, [](presenter::Window& w) { w.Filter = "[Age]>30"; });
    ASSERT_TRUE(eventually([&] { return creates().size() == 2; }));
    EXPECT_EQ(nlohmann::json::parse(creates()[1])["Filter"], "[Age]>30");
    EXPECT_TRUE(subscriptions(1));
    EXPECT_GE(ev.Count("trigger/delete"), 1);
    push(kRaw, "[]");
    EXPECT_EQ(next(*ch), "[]") << "the channel stays across the renewal";

    change(*h, [](presenter::Window& w) { w.Splits = std::vector<std::string>{"KM5"}; });
    ASSERT_TRUE(eventually([&] { return creates().size() == 3; }));
    EXPECT_EQ(nlohmann::json::parse(creates()[2])["TriggerType"], 7) << "splits alone: no raw data";

    ev.AnswerData("trigger/create", "", {.Code = -500, .Body = R"({"error":"server busy"})"});
    change(*h, [](presenter::Window& w) { w.Results = std::vector<std::int64_t>{3}; });
    ASSERT_TRUE(eventually([&] { return ch->Done().stop_requested(); })) << "browsers reconnect and so retry";
    EXPECT_TRUE(subscriptions(0));
    ch->Cancel();
}

TEST_F(Live, OnlyListWindowsAreLive) {
    auto h = live({liveWindow("clock", "1"), liveWindow("list", "Results")});
    auto [clock, err] = h->MessageChannel(0, 0, en);
    ASSERT_TRUE(clock);
    EXPECT_EQ(errors::No(err), 400);
    EXPECT_EQ(err.Text(), "window does not support websocket");
    clock->Cancel();
    auto [bad, badErr] = h->MessageChannel(0, 5, en);
    EXPECT_EQ(badErr.Text(), "windowIndex invalid");
    bad->Cancel();
    ev.AnswerData("trigger/create", "", {.Code = 1, .Body = "0"});
    auto [failed, failedErr] = h->MessageChannel(0, 1, en);
    EXPECT_EQ(failedErr.Text(), "invalid triggerID creating trigger");
    failed->Cancel();
    answerCreates();
    auto ok = open(*h, 1);
    EXPECT_TRUE(subscriptions(1)) << "a failed first start left the window idle";
    ok->Cancel();
}

TEST_F(Live, ForwardRemoveAndRestartRace) {
    auto h = live({liveWindow("list", "Results")});
    h->liveCheckInterval = 1ms;
    std::atomic<bool> stop = false;
    std::vector<std::jthread> tasks;
    for (int t = 0; t < 4; ++t) {
        tasks.emplace_back([&] {
            while (!stop) {
                auto [ch, err] = h->MessageChannel(0, 0, en);
                (void)ch->Ch.ReceiveFor(1ms);
                ch->Cancel();
            }
        });
    }
    tasks.emplace_back([&] {
        for (int i = 0; !stop; ++i) {
            change(*h, [i](presenter::Window& w) { w.Filter = "[Bib]>" + std::to_string(i % 3); });
            std::this_thread::sleep_for(2ms);
        }
    });
    tasks.emplace_back([&] {
        while (!stop) {
            ev.Server().Push({.TriggerID = kRaw, .Data = "[1]"});
            std::this_thread::sleep_for(1ms);
        }
    });
    std::this_thread::sleep_for(1500ms);
    stop = true;
    tasks.clear();
    EXPECT_TRUE(subscriptions(0)) << "no subscription outlives the last channel";
}

}  // namespace
}  // namespace tavro::event::presenters
