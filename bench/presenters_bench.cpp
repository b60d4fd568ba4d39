// An audience polling one presenter window: 200 callers of the same window key at the same moment,
// joined into one computation (a results list of 2000 participants in 10 contests from the fake event
// server on 127.0.0.1, which takes a fixed 5 ms to compute a list as an event server does), beside one
// caller alone asking the same window. The 200 callers are threads made once and released together.
#include <benchmark/benchmark.h>

#include <atomic>
#include <barrier>
#include <chrono>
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
constexpr std::chrono::milliseconds kListLatency{5};

struct Fixture {
    tavro::event::eventtest::Event ev;
    std::shared_ptr<pr::Handler> handler;
    // The next list computation waits until every other caller waits for it.
    std::atomic<bool> holdNext{false};

    Fixture() {
        ev.SetSetting(
            "List_Results",
            eventmodel::variant::RString(
                R"({"Name":"Results","Fields":[{"Expression":"Rank"},{"Expression":"Bib"},{"Expression":"DisplayName"},)"
                R"({"Expression":"Club"},{"Expression":"Finish.Time"}],"Orders":[{"Expression":"Contest","Grouping2":1}]})"));
        std::string rows;
        for (int c = 1; c <= 10; ++c) {
            rows +=
                (c > 1 ? "," : "") + std::string("\"#") + std::to_string(c) + "_Contest " + std::to_string(c) + "\":[";
            for (int r = 1; r <= 200; ++r) {
                const std::string n = std::to_string(r);
                rows += (r > 1 ? "," : "") + std::string("[\"") + n + "\",\"" + std::to_string(c * 1000 + r) + "\",\"" +
                        n + "\",\"Runner " + n + "\",\"Club " + std::to_string(r % 37) + "\",\"" +
                        std::to_string(30 + r / 60) + ":" + std::to_string(10 + r % 50) + "\"]";
            }
            rows += "]";
        }
        ev.AnswerData("data/list", "JSONObject", {.Code = 1, .Body = "{" + rows + "}"});
        ev.Server().OnRequest([this](const lib::qelbase::qelclient::clienttest::Recorded& r) {
            if (!r.Text().starts_with("data/list")) return;
            if (holdNext.exchange(false)) holdUntilAllJoined();
            std::this_thread::sleep_for(kListLatency);
        });
        pr::Presenter p{.Name = "Finish", .Key = "Key123Key123", .Enabled = true};
        p.Screens = std::vector<presenter::Screen>{
            {.Windows = std::vector<presenter::Window>{{.ItemType = "list", .ItemName = "Results"}}}};
        handler = std::make_shared<pr::Handler>(std::make_shared<const pr::Presenter>(std::move(p)), ev.Client(),
                                                std::make_shared<tavro::event::lists::Command>(ev.Client(), "4711"),
                                                nullptr, "4711");
    }
    // However late the scheduler runs a caller, it joins a computation that is still in flight; one
    // that computes on its own instead shows as a caller that never comes to wait.
    void holdUntilAllJoined() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (handler->loadsWaiting() < kCallers - 1) {
            if (std::chrono::steady_clock::now() > deadline)
                fail(std::to_string(handler->loadsWaiting()) + " of " + std::to_string(kCallers - 1) +
                     " callers joined the computation in flight");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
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

// A round whose computation lasts until every caller has come computes once, and every caller gets
// the content a lone caller gets.
void checkOnce(Fixture& f, Audience& a) {
    static const bool checked = [&] {
        const auto alone = f.window();
        const int before = f.ev.Count("data/list");
        f.holdNext = true;
        const auto& got = a.Round();
        const int computations = f.ev.Count("data/list") - before;
        for (const auto& c : got) {
            if (!c || c->JSON != alone->JSON) Fixture::fail("a caller did not get the window's content");
        }
        if (computations != 1) Fixture::fail("a round computed " + std::to_string(computations) + " times");
        return true;
    }();
    (void)checked;
}

void BM_WindowConcurrent200(benchmark::State& state) {
    Fixture& f = fixture();
    Audience audience(f);
    checkOnce(f, audience);
    const int before = f.ev.Count("data/list");
    for (auto _ : state) benchmark::DoNotOptimize(audience.Round().data());
    state.counters["computations/round"] =
        static_cast<double>(f.ev.Count("data/list") - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WindowConcurrent200)->UseRealTime();

void BM_WindowSingle(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.window().get());
}
BENCHMARK(BM_WindowSingle)->UseRealTime();

}  // namespace
