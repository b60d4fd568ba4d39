// Exporter intake and sending: 10,000 messages put on an exporter's trigger queue and sent through a
// sender that delivers nowhere, at a parallel limit of 1 and 20, without and with the sent record that
// lets a restart skip what was sent (second argument 1: one line written per message), beside the same
// messages drained from one bare channel by one task; then 100 triggers pushed at once by a fake event server, each of
// which must be taken within the client's 10-ms limit (the counter "dropped" stays 0).
#include <benchmark/benchmark.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "bench/support/process.h"
#include "lib/helpers/channel/channel.h"
#include "lib/log/log.h"
#include "lib/qelbase/qelclient/clienttest/clienttest.h"
#include "lib/qelbase/qelclient/qelclient.h"
#include "lib/testsupport/testsupport.h"
#include "timing/pkg/events/event/exporters/exporter/exporter.h"

namespace {

using namespace timing::events::event::exporters::exporter;
using Channel = ::lib::helpers::channel::Channel<ExporterMessage>;

constexpr int kMessages = 10000;

std::vector<ExporterMessage> messages() {
    std::vector<ExporterMessage> out;
    for (int i = 1; i <= kMessages; ++i) {
        out.push_back({.Bib = i,
                       .RawDataID = i,
                       .Data = {.DestType = "tcp", .Dest = "", .Data = "1;10:00:00.000", .MTB = 0, .MQL = 0}});
    }
    return out;
}

class NullSender final : public types::Sender {
public:
    explicit NullSender(int n) : n_(n) {}
    Error CheckConn() override { return {}; }
    int MaxParallel() const override { return n_; }
    Result<std::string> Send(const ExporterMessage& m) override {
        sum.fetch_add(m.RawDataID, std::memory_order_relaxed);
        count.fetch_add(1, std::memory_order_release);
        return std::string();
    }
    std::atomic<std::int64_t> sum{0}, count{0};

private:
    const int n_;
};

class NoUser final : public types::EventUser {
public:
    std::string GetAuth() const override { return {}; }
    Result<std::shared_ptr<::lib::qelbase::qelclient::QELClient>> GetQEL() override {
        return std::unexpected(::lib::log::errors::New("no event server"));
    }
};

void waitCount(const std::atomic<std::int64_t>& c, std::int64_t n) {
    while (c.load(std::memory_order_acquire) < n) std::this_thread::yield();
}

// Runs one exporter fed through its trigger queue, with a sent record when asked.
struct Running {
    Running(int parallel, bool record) : sender(std::make_shared<NullSender>(parallel)) {
        bench::support::LogFrom(::lib::log::Level::Fatal);
        Options o{.clock = nullptr,
                  .senders = [this](const std::string&,
                                    std::shared_ptr<Token>) { return Result<std::shared_ptr<types::Sender>>(sender); },
                  .triggers = [this](std::int64_t, std::int64_t, std::shared_ptr<Channel> c) -> Result<std::int64_t> {
                      ch = std::move(c);
                      return 1;
                  },
                  .sentLog = record ? dir.File("exporter.sent") : std::string()};
        auto def = std::make_shared<eventmodel::Exporter>();
        def->ID = 1;
        e = NewExporter(std::make_shared<NoUser>(), def, {"127.0.0.1", 1, "bench", 0}, nullptr, std::move(o));
        if (e->Connect("", nullptr)) std::abort();
        runner = std::thread([this] { e->Run(); });
    }
    ~Running() {
        e->Stop();
        runner.join();
    }
    ::lib::testsupport::TempDir dir{"exporterbench"};
    std::shared_ptr<NullSender> sender;
    std::shared_ptr<Channel> ch;
    std::shared_ptr<Exporter> e;
    std::thread runner;
    std::int64_t rounds = 0;
};

// Each round brings new raw data (the IDs after the last round's), as an event does.
std::int64_t exporterRound(Running& r, const std::vector<ExporterMessage>& ms) {
    const std::int64_t before = r.sender->count.load(), sumBefore = r.sender->sum.load();
    const std::int64_t offset = r.rounds++ * kMessages;
    for (ExporterMessage m : ms) {
        m.RawDataID += offset;
        r.ch->Send(std::move(m));
    }
    waitCount(r.sender->count, before + static_cast<std::int64_t>(ms.size()));
    return r.sender->sum.load() - sumBefore;
}

struct Drain {
    Drain() : ch(100) {
        consumer = std::thread([this] {
            while (auto m = ch.Receive()) {
                sum.fetch_add(m->RawDataID, std::memory_order_relaxed);
                count.fetch_add(1, std::memory_order_release);
            }
        });
    }
    ~Drain() {
        ch.Close();
        consumer.join();
    }
    Channel ch;
    std::atomic<std::int64_t> sum{0}, count{0};
    std::thread consumer;
    std::int64_t rounds = 0;
};

std::int64_t drainRound(Drain& d, const std::vector<ExporterMessage>& ms) {
    const std::int64_t before = d.count.load(), sumBefore = d.sum.load();
    const std::int64_t offset = d.rounds++ * kMessages;
    for (ExporterMessage m : ms) {
        m.RawDataID += offset;
        d.ch.Send(std::move(m));
    }
    waitCount(d.count, before + static_cast<std::int64_t>(ms.size()));
    return d.sum.load() - sumBefore;
}

void BM_ExporterNullSend(benchmark::State& state) {
    const auto ms = messages();
    Running r(static_cast<int>(state.range(0)), state.range(1) != 0);
    Drain d;
    if (exporterRound(r, ms) != drainRound(d, ms)) {
        state.SkipWithError("the exporter and the bare channel delivered different messages");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(exporterRound(r, ms));
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_ExporterNullSend)->ArgsProduct({{1, 20}, {0, 1}})->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BareChannelDrain(benchmark::State& state) {
    const auto ms = messages();
    Drain d;
    for (auto _ : state) benchmark::DoNotOptimize(drainRound(d, ms));
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_BareChannelDrain)->UseRealTime()->Unit(benchmark::kMillisecond);

// The exporter subscribed through a real client of a fake event server that pushes 100 triggers at
// once; every one must reach the exporter (a trigger not taken within 10 ms is dropped by the client).
class ServerUser final : public types::EventUser {
public:
    explicit ServerUser(int port) : port_(port) {}
    std::string GetAuth() const override { return {}; }
    Result<std::shared_ptr<::lib::qelbase::qelclient::QELClient>> GetQEL() override {
        std::lock_guard lock(mu_);
        if (qel_) return qel_;
        auto c = ::lib::qelbase::qelclient::NewQELClient();
        if (auto err = c->Connect("127.0.0.1", port_, 0)) return std::unexpected(err);
        qel_ = c;
        return c;
    }

private:
    const int port_;
    std::mutex mu_;
    std::shared_ptr<::lib::qelbase::qelclient::QELClient> qel_;
};

void BM_ExporterPushedIntake(benchmark::State& state) {
    bench::support::LogFrom(::lib::log::Level::Fatal);
    ::lib::qelbase::qelclient::clienttest::FakeEventServer server;
    server.Answer("trigger/create", {.Code = 0, .Body = "5"});
    server.Answer("trigger/delete", {.Code = 0, .Body = ""});
    auto sender = std::make_shared<NullSender>(1);
    auto def = std::make_shared<eventmodel::Exporter>();
    def->ID = 1;
    Options o{.clock = nullptr,
              .senders = [&](const std::string&,
                             std::shared_ptr<Token>) { return Result<std::shared_ptr<types::Sender>>(sender); },
              .triggers = {}};
    auto e = NewExporter(std::make_shared<ServerUser>(server.Port()), def, {"127.0.0.1", server.Port(), "bench", 0},
                         nullptr, std::move(o));
    if (e->Connect("", nullptr)) {
        state.SkipWithError("no subscription");
        return;
    }
    std::thread runner([&] { e->Run(); });
    const std::string body = R"({"DestType":"tcp","Dest":"","Data":"1;10:00:00.000","MTB":0,"MQL":0})";
    std::int64_t raw = 0, pushed = 0;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            ::lib::qelbase::job::TriggerResult r{.TriggerID = 5, .RawDataID = ++raw, .Bib = raw};
            r.Data = body;
            server.Push(r);
        }
        pushed += 100;
        // Wait for all, but not for ever: a dropped trigger never arrives.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (sender->count.load() < pushed && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    }
    const std::int64_t dropped = pushed - sender->count.load();
    state.counters["dropped"] = static_cast<double>(dropped);
    state.SetItemsProcessed(pushed);
    e->Stop();
    runner.join();
    if (dropped != 0) state.SkipWithError((std::to_string(dropped) + " pushed triggers dropped").c_str());
}
BENCHMARK(BM_ExporterPushedIntake)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
