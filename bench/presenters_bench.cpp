// An audience polling one presenter window: 200 callers of the same window key at the same moment,
// joined into one computation (an event overview: a cross table of 500 rows from the fake event server
// on 127.0.0.1, and the contests), beside one caller alone asking the same window.
#include <benchmark/benchmark.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/lists/lists.h"
#include "tavro/pkg/event/presenters/presenters.h"

namespace {

namespace pr = tavro::event::presenters;
namespace presenter = eventmodel::presenter;

constexpr int kCallers = 200;

struct Fixture {
    tavro::event::eventtest::Event ev;
    std::shared_ptr<pr::Handler> handler;

    Fixture() {
        std::vector<eventmodel::Contest> contests;
        for (int i = 1; i <= 10; ++i) contests.push_back({.ID = i, .Name = "Contest " + std::to_string(i)});
        ev.SetContests(std::move(contests));
        std::string table = "[";
        for (int r = 0; r < 500; ++r) {
            table += (r ? "," : "") + std::string("[\"Contest ") + std::to_string(r % 10) + " " + (r % 2 ? "f" : "m") + "\"," +
                     std::to_string(r) + "," + std::to_string(r * 2) + "," + std::to_string(r * 3) + "]";
        }
        ev.AnswerData("data/transformation", "", {.Code = 1, .Body = table + "]"});
        pr::Presenter p{.Name = "Finish", .Key = "Key123Key123", .Enabled = true};
        p.Screens = std::vector<presenter::Screen>{{.Windows = std::vector<presenter::Window>{{.ItemType = "eventoverview"}}}};
        handler = std::make_shared<pr::Handler>(std::make_shared<const pr::Presenter>(std::move(p)), ev.Client(),
                                                std::make_shared<tavro::event::lists::Command>(ev.Client(), "4711"), nullptr, "4711");
    }
    [[noreturn]] static void fail(const std::string& why) {
        std::fprintf(stderr, "presenters benchmark: %s\n", why.c_str());
        std::exit(1);
    }
    pr::SharedContent window() {
        auto shown = handler->Window(0, 0, "", "", nullptr);
        if (!shown) fail(shown.error().Text());
        return *shown;
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// The 200 callers: threads made once, released together by a barrier for each round.
class Audience {
public:
    explicit Audience(Fixture& f) : start_(kCallers + 1), done_(kCallers + 1), got_(kCallers) {
        for (int i = 0; i < kCallers; ++i) {
            threads_.emplace_back([this, &f, i](std::stop_token stop) {
                while (true) {
                    start_.arrive_and_wait();
                    if (stop.stop_requested()) return;
                    got_[static_cast<std::size_t>(i)] = f.window();
                    done_.arrive_and_wait();
                }
            });
        }
    }
    ~Audience() {
        for (auto& t : threads_) t.request_stop();
        start_.arrive_and_wait();
    }
    // Runs one round and returns what each caller got.
    const std::vector<pr::SharedContent>& Round() {
        start_.arrive_and_wait();
        done_.arrive_and_wait();
        return got_;
    }

private:
    std::barrier<> start_, done_;
    std::vector<pr::SharedContent> got_;
    std::vector<std::jthread> threads_;
};

// One round computes once and every caller gets that one content, the content a lone caller gets.
void checkOnce(Fixture& f, Audience& a) {
    static const bool checked = [&] {
        const auto alone = f.window();
        const int before = f.ev.Count("data/transformation");
        const auto& got = a.Round();
        const int computations = f.ev.Count("data/transformation") - before;
        for (const auto& c : got) {
            if (!c || c != got[0] || c->JSON != alone->JSON) Fixture::fail("the callers did not all get the one content");
        }
        if (computations < 1 || computations > 2) Fixture::fail("a round computed " + std::to_string(computations) + " times");
        return true;
    }();
    (void)checked;
}

void BM_WindowConcurrent200(benchmark::State& state) {
    Fixture& f = fixture();
    Audience audience(f);
    checkOnce(f, audience);
    const int before = f.ev.Count("data/transformation");
    for (auto _ : state) benchmark::DoNotOptimize(audience.Round().data());
    state.counters["computations/round"] = static_cast<double>(f.ev.Count("data/transformation") - before) /
                                           static_cast<double>(state.iterations());
}
BENCHMARK(BM_WindowConcurrent200)->UseRealTime();

void BM_WindowSingle(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.window().get());
}
BENCHMARK(BM_WindowSingle)->UseRealTime();

}  // namespace
