// The triggers of the built event server under clients that ask for too many: trigger definitions
// past the limit of a connection and of an event, replays past the bounds of the replay pool, many
// connections that never read, and connections made and closed again and again. What the clients ask
// is drawn from a seed (ZV_TRIGGERS_SEED, else random, printed).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "lib/helpers/channel/channel.h"
#include "qelserver/pkg/server/connections/internal/testclient.h"
#include "qelserver/pkg/stresstest/serverchild.h"

namespace qelserver::stresstest {
namespace {

namespace testclient = qelserver::server::connections::testclient;
using lib::qelbase::job::TriggerResult;
using lib::qelbase::qelconn::QELConn;

constexpr int kTriggerLimit = 1000;
constexpr int kEventTriggerLimit = 4000;
constexpr int kReplayLimit = 64;

unsigned seed() {
    static const unsigned s = [] {
        const unsigned v = unsigned(EnvInt("ZV_TRIGGERS_SEED", int(std::random_device{}() & 0x7fffffff)));
        std::cout << "triggers test seed " << v << " (ZV_TRIGGERS_SEED)\n";
        return v;
    }();
    return s;
}

// A client that reads every message it is pushed and counts them by trigger ID.
class Reader {
public:
    explicit Reader(QELConn& conn) {
        conn.SetOnTriggerChan(ch_);
        threads_.Start([this](std::stop_token st) {
            while (!st.stop_requested()) {
                auto m = ch_->Receive(st);
                if (!m) continue;
                std::lock_guard lock(mu_);
                ++byTrigger_[m->TriggerID];
                ++total_;
            }
        });
    }
    std::int64_t Total() const {
        std::lock_guard lock(mu_);
        return total_;
    }
    std::int64_t Of(const std::set<std::int64_t>& ids) const {
        std::lock_guard lock(mu_);
        std::int64_t n = 0;
        for (auto id : ids)
            if (auto at = byTrigger_.find(id); at != byTrigger_.end()) n += at->second;
        return n;
    }

private:
    std::shared_ptr<QELConn::TriggerChan> ch_ = std::make_shared<QELConn::TriggerChan>(1 << 16);
    mutable std::mutex mu_;
    std::map<std::int64_t, std::int64_t> byTrigger_;
    std::int64_t total_ = 0;
    lib::testsupport::Threads threads_;
};

// Under AddressSanitizer the server keeps freed memory aside (256 MB by default), which would hide
// what the replays hold: the child keeps little, and the variable is back once it started.
class SmallQuarantine {
public:
    SmallQuarantine() {
        if (const char* v = std::getenv("ASAN_OPTIONS")) old_ = v;
        const std::string mine =
            (old_ ? *old_ + ":" : std::string()) + "quarantine_size_mb=16:allocator_release_to_os_interval_ms=0";
        ::setenv("ASAN_OPTIONS", mine.c_str(), 1);
    }
    void Restore() {
        if (old_)
            ::setenv("ASAN_OPTIONS", old_->c_str(), 1);
        else
            ::unsetenv("ASAN_OPTIONS");
    }
    ~SmallQuarantine() { Restore(); }

private:
    std::optional<std::string> old_;
};

class TriggersTest : public testing::Test {
protected:
    void SetUp() override {
        quarantine_.Restore();
        ASSERT_TRUE(server_.WaitListening());
        auto admin = Connect(server_.Port(), "triggers admin");
        ASSERT_TRUE(admin);
        auto created = admin->FileNew(file_, false);
        ASSERT_TRUE(created) << created.error().Text();
    }
    std::unique_ptr<QELConn> Open(std::string name) {
        auto conn = Connect(server_.Port(), std::move(name));
        if (!conn) return nullptr;
        if (auto opened = conn->FileOpenByFileName(file_); !opened) {
            ADD_FAILURE() << opened.error().Text();
            return nullptr;
        }
        return conn;
    }
    // Adds passings of bibs 1..n, `batch` to a job; returns the first error.
    static lib::log::errors::Error AddPassings(QELConn& conn, int n, int batch) {
        for (int first = 1; first <= n; first += batch) {
            std::string body = "[";
            for (int bib = first; bib < first + batch && bib <= n; ++bib) {
                body += (bib > first ? "," : "") + std::string(R"({"Bib":)") + std::to_string(bib % 500 + 1) +
                        R"(,"TimingPoint":"Finish","Time":)" + std::to_string(3600 + bib) + "}";
            }
            body += "]";
            if (auto r = Text(conn.Exec("times/add", body)); !r) return r.error();
        }
        return {};
    }
    static lib::log::errors::Result<std::int64_t> CreateTrigger(QELConn& conn, int type) {
        auto r = Text(conn.Exec("trigger/create?replayFrom=0", R"({"TriggerType":)" + std::to_string(type) + "}"));
        if (!r) return std::unexpected(r.error());
        return std::atoll(r->c_str());
    }

    lib::testsupport::TempDir dir_{"triggers"};
    const std::string file_ = dir_.File("triggers.qel");
    SmallQuarantine quarantine_;
    ServerChild server_{dir_.Path()};
};

// A client making triggers as fast as it can is refused past the limit with a clear error, and its
// triggers up to the limit still each hear of another client's passing; another connection is not
// refused, and a deletion makes room.
TEST_F(TriggersTest, TriggersOnOneConnectionAreRefusedPastTheLimit) {
    std::mt19937 rng(seed());
    auto greedy = Open("greedy");
    auto other = Open("other");
    auto passer = Open("passer");
    ASSERT_TRUE(greedy && other && passer);
    Reader reading(*greedy);

    // Raw-data types with no filter hear every passing once; the others of a passing hear nothing or
    // once (new participant, change counter).
    const int types[] = {0, 1, 3, 4, 6, 8, 9, 10};
    std::set<std::int64_t> rawData;
    std::int64_t made = 0, lastID = 0;
    for (int i = 0; i < kTriggerLimit + 300; ++i) {
        const int type = types[rng() % std::size(types)];
        auto id = CreateTrigger(*greedy, type);
        if (i < kTriggerLimit) {
            ASSERT_TRUE(id) << "trigger " << i << ": " << id.error().Text();
            ASSERT_GT(*id, 0);
            ++made;
            lastID = *id;
            if (type == 4 || type == 6 || type == 10) rawData.insert(*id);
            continue;
        }
        ASSERT_FALSE(id) << "trigger " << i << " past the limit";
        EXPECT_EQ(id.error().Text(), "too many triggers on this connection (at most 1000)");
    }
    EXPECT_EQ(made, kTriggerLimit);
    ASSERT_TRUE(CreateTrigger(*other, 4)) << "another connection has room";

    ASSERT_FALSE(AddPassings(*passer, 1, 1));
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return reading.Of(rawData) == std::int64_t(rawData.size()); },
                                            "every raw-data trigger hearing of the passing"));

    auto deleted = Text(greedy->Exec("trigger/delete?id=" + std::to_string(lastID), ""));
    ASSERT_TRUE(deleted) << deleted.error().Text();
    EXPECT_TRUE(CreateTrigger(*greedy, 4)) << "room made by the deletion";
    EXPECT_FALSE(CreateTrigger(*greedy, 4));
}

// A thousand replays asked at once on one connection of an event with 7,000 raw data: those past the
// connection's bound are refused with a clear error, the others run on the pool's few threads and
// each hands over every record it owes; the server's threads and memory stay near their start. The
// greedy client is the job server tests' own blocking one: it reads every frame in order.
TEST_F(TriggersTest, AThousandReplaysOnOneConnectionStayWithinThePoolsBounds) {
    constexpr int kRawData = 7000;
    constexpr int kReplays = 1000;
    std::mt19937 rng(seed() + 1);
    auto passer = Open("passer");
    ASSERT_TRUE(passer);
    ASSERT_FALSE(AddPassings(*passer, kRawData, 500));
    testclient::Client greedy(server_.Port());
    greedy.ReadLimit(std::chrono::seconds(30));  // a server that stops sending fails the test
    std::int64_t received = 0;
    const auto call = [&](std::int64_t category, std::vector<std::string> params, std::string_view body = {}) {
        const std::int64_t id =
            greedy.Send({.Category = category, .SubCategory = 1, .Param = std::move(params), .Body = body});
        for (;;) {
            auto a = greedy.Read();
            if (!a) throw std::runtime_error("read failed: " + a.error().Text());
            if (a->IsTrigger) ++received;
            if (a->IsAnswer && a->Reply.JobID == id) return a->Reply;
        }
    };
    ASSERT_EQ(call(1, {file_}).Result, 0) << "open";
    std::vector<std::int64_t> ids;
    const int types[] = {4, 6, 10};
    for (int i = 0; i < kReplays; ++i) {
        const std::string body = R"({"TriggerType":)" + std::to_string(types[rng() % std::size(types)]) + "}";
        const auto created = call(21, {"trigger/create?replayFrom=0", "1"}, body);
        ASSERT_GE(created.Result, 0) << created.Data;
        ids.push_back(std::atoll(created.Data.c_str()));
    }
    std::shuffle(ids.begin(), ids.end(), rng);

    const long threadsAtStart = lib::testsupport::ProcStatus(server_.PID(), "Threads");
    const long kbAtStart = lib::testsupport::ProcStatus(server_.PID(), "VmRSS");
    lib::testsupport::Peaks peaks(server_.PID());
    std::int64_t owed = 0;
    int accepted = 0;
    // Each trigger once: a second replay of a trigger ends its first, and what that handed is no count.
    for (const std::int64_t id : ids) {
        // From the start, from within, from nothing, from past the end.
        const std::int64_t from = rng() % 4 == 0 ? std::int64_t(rng() % (kRawData + 10)) - 5 : 1;
        const auto r = call(21, {"trigger/replay?id=" + std::to_string(id) + "&from=" + std::to_string(from), "1"});
        if (r.Result < 0) {
            ASSERT_NE(r.Data.find("too many replays under way on this connection (at most 64)"), std::string::npos)
                << r.Data;
            continue;
        }
        ++accepted;
        owed += std::max<std::int64_t>(0, kRawData - std::max<std::int64_t>(from, 1) + 1);
    }
    EXPECT_GE(accepted, kReplayLimit);
    EXPECT_LT(accepted, kReplays) << "none refused";
    while (received < owed) {
        auto a = greedy.Read();
        ASSERT_TRUE(a) << "after " << received << " of " << owed << " messages: " << a.error().Text();
        if (a->IsTrigger) ++received;
    }
    const long threads = peaks.MostThreads(), kb = peaks.MostKB();
    std::cout << "replays: " << accepted << " of " << kReplays << " accepted, " << owed << " messages; threads "
              << threadsAtStart << " -> at most " << threads << ", resident " << kbAtStart / 1024 << " -> at most "
              << kb / 1024 << " MB\n";
    EXPECT_LE(threads, threadsAtStart + 64);
    EXPECT_LE(kb, kbAtStart + 300 * 1024);
    const auto again = call(21, {"trigger/replay?id=" + std::to_string(ids.front()) + "&from=6990", "1"});
    EXPECT_GE(again.Result, 0) << "room again once they ended: " << again.Data;
    received = 0;
    while (received < 11) {
        auto a = greedy.Read();
        ASSERT_TRUE(a) << a.error().Text();
        if (a->IsTrigger) ++received;
    }
}

// A client with a thousand triggers that reads nothing while others add passings is closed once its
// messages pile up past the bound and stay there, and the server's memory stays near its start; a
// client with the same triggers that reads gets every message. ZV_UNREAD_TRIGGER_SECONDS sets how long
// the passings come (8 s by default), ZV_UNREAD_TRIGGER_RATE how many a second (50).
TEST_F(TriggersTest, AClientThatReadsNoneOfItsTriggersIsClosedAndOneThatReadsGetsThemAll) {
    const int seconds = EnvInt("ZV_UNREAD_TRIGGER_SECONDS", 8);
    const int rate = EnvInt("ZV_UNREAD_TRIGGER_RATE", 50);
    std::mt19937 rng(seed() + 2);
    auto reading = Open("reading");
    auto passer = Open("passer");
    ASSERT_TRUE(reading && passer);
    Reader reader(*reading);
    testclient::Client deaf(server_.Port(), "127.0.0.1", 4096);
    deaf.ReadLimit(std::chrono::seconds(60));
    ASSERT_EQ(deaf.Call({.Category = 1, .SubCategory = 1, .Param = {file_}}).Result, 0);
    // Raw-data types without a filter: each hears every passing once.
    const int types[] = {4, 6, 10};
    std::set<std::int64_t> readersOwn;
    for (int i = 0; i < kTriggerLimit; ++i) {
        const int type = types[rng() % std::size(types)];
        const std::string body = R"({"TriggerType":)" + std::to_string(type) + "}";
        const auto made = deaf.Call({.Category = 21, .SubCategory = 1, .Param = {"trigger/create", "1"}, .Body = body});
        ASSERT_GE(made.Result, 0) << made.Data;
        auto id = CreateTrigger(*reading, type);
        ASSERT_TRUE(id) << id.error().Text();
        readersOwn.insert(*id);
    }

    const long kbAtStart = lib::testsupport::ProcStatus(server_.PID(), "VmRSS");
    lib::testsupport::Peaks peaks(server_.PID());
    // Passings in batches of a random few, at the rate, for the time.
    auto added = AddPassingsFor(*passer, std::chrono::seconds(seconds), rng,
                                [&] { return std::max(1, int(rng() % unsigned(rate / 5 + 1))); });
    ASSERT_TRUE(added) << added.error().Text();
    const std::int64_t passings = *added;
    const std::int64_t owed = passings * kTriggerLimit;
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return reader.Of(readersOwn) >= owed; },
                                            "the reading client's messages", std::chrono::minutes(5)))
        << reader.Of(readersOwn) << " of " << owed;
    EXPECT_EQ(reader.Of(readersOwn), owed);
    // The deaf client finds the end of its stream after what its socket holds.
    const auto readFrom = std::chrono::steady_clock::now();
    while (deaf.Read()) {
    }
    EXPECT_LT(std::chrono::steady_clock::now() - readFrom, std::chrono::seconds(50)) << "the stream did not end";
    const std::string out = server_.Output();
    EXPECT_NE(out.find("bytes waited for it, more than 16777216, and "), std::string::npos) << out.substr(0, 4000);
    const long kb = peaks.MostKB();
    std::cout << "unread triggers: " << passings << " passings in " << seconds << " s, " << owed
              << " messages for each client; resident " << kbAtStart / 1024 << " -> at most " << kb / 1024 << " MB\n";
    EXPECT_LE(kb, kbAtStart + 100 * 1024);
}

// Returns how often the text occurs in the server's output and its log files.
std::size_t logCount(const ServerChild& server, const fs::path& logs, std::string_view what) {
    std::string text = server.Output();
    std::error_code ec;
    for (fs::recursive_directory_iterator f(logs, ec), end; !ec && f != end; f.increment(ec)) {
        if (!f->is_regular_file()) continue;
        std::ifstream in(f->path(), std::ios::binary);
        text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Returns the least resident size over two seconds: the size once freed memory went back.
long settledKB(pid_t pid) {
    long least = lib::testsupport::ProcStatus(pid, "VmRSS");
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        least = std::min(least, lib::testsupport::ProcStatus(pid, "VmRSS"));
    }
    return least;
}

// What a server that gave back what closed connections held may keep beyond its start: the sanitizer's
// allocator keeps freed blocks in the caches of the many threads that freed them.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kKeptKB = 100 * 1024;
#else
constexpr long kKeptKB = 48 * 1024;
#endif

// Twenty connections that never read ask a thousand triggers each, in turns: past the event's bound
// they are refused with a clear error. While others add passings, what waits for them together stays
// bounded, the server within 200 MB of its start, and what they held goes back once they are gone.
// ZV_UNREAD_TRIGGER_SECONDS sets how long the passings come (6 s by default).
TEST_F(TriggersTest, ManyConnectionsThatNeverReadHoldBoundedMemoryAndGiveItBack) {
    constexpr int kDeaf = 20;
    const int seconds = EnvInt("ZV_UNREAD_TRIGGER_SECONDS", 6);
    std::mt19937 rng(seed() + 3);
    auto passer = Open("passer");
    ASSERT_TRUE(passer);
    const long kbAtStart = settledKB(server_.PID());
    std::vector<std::unique_ptr<testclient::Client>> deaf;
    for (int i = 0; i < kDeaf; ++i) {
        deaf.push_back(std::make_unique<testclient::Client>(server_.Port(), "127.0.0.1", 4096));
        deaf.back()->ReadLimit(std::chrono::seconds(60));
        ASSERT_EQ(deaf.back()->Call({.Category = 1, .SubCategory = 1, .Param = {file_}}).Result, 0);
    }
    int made = 0, refused = 0;
    for (int round = 0; round < kTriggerLimit; ++round) {
        for (auto& c : deaf) {
            const std::string body = R"({"TriggerType":)" + std::to_string(rng() % 2 ? 4 : 6) + "}";
            const auto a = c->Call({.Category = 21, .SubCategory = 1, .Param = {"trigger/create", "1"}, .Body = body});
            if (a.Result >= 0) {
                ++made;
                continue;
            }
            ++refused;
            ASSERT_NE(a.Data.find("too many triggers in this event (at most 4000)"), std::string::npos) << a.Data;
        }
    }
    EXPECT_EQ(made, kEventTriggerLimit);
    EXPECT_EQ(refused, kDeaf * kTriggerLimit - kEventTriggerLimit);

    lib::testsupport::Peaks peaks(server_.PID());
    auto added = AddPassingsFor(*passer, std::chrono::seconds(seconds), rng, [&] { return 1 + int(rng() % 10); });
    ASSERT_TRUE(added) << added.error().Text();
    const std::int64_t passings = *added;
    const long peak = peaks.MostKB();
    const std::string out = server_.Output();
    EXPECT_NE(out.find("bytes waited for the connections of its event, more than 67108864"), std::string::npos)
        << out.substr(0, 4000);
    deaf.clear();
    // The event's triggers go with their connections, one line for each.
    ASSERT_TRUE(lib::testsupport::WaitUntil(
        [&] {
            return logCount(server_, dir_.Path() / "logs",
                            "Triggers deleted, Count: " + std::to_string(kEventTriggerLimit / kDeaf)) >=
                   std::size_t(kDeaf);
        },
        "the closed connections' triggers deleted"));
    const long after = settledKB(server_.PID());
    std::cout << "never-read triggers: " << passings << " passings in " << seconds << " s to " << made
              << " triggers on " << kDeaf << " connections; resident " << kbAtStart / 1024 << " -> at most "
              << peak / 1024 << " MB, " << after / 1024 << " MB once they closed\n";
    EXPECT_LE(peak, kbAtStart + 200 * 1024);
    EXPECT_LE(after, kbAtStart + kKeptKB) << "what the closed connections held went back";
}

// Connections made and closed again and again on an event that stays open, each with a thousand
// triggers: the log grows by a few lines per connection, not by a line per trigger.
TEST_F(TriggersTest, ConnectionsMadeAndClosedAgainAndAgainLogAFewLinesEach) {
    constexpr int kCycles = 20;
    const auto logBytes = [&] {
        std::uintmax_t n = server_.Output().size();
        std::error_code ec;
        for (fs::recursive_directory_iterator f(dir_.Path() / "logs", ec), end; !ec && f != end; f.increment(ec)) {
            if (f->is_regular_file()) n += f->file_size();
        }
        return n;
    };
    // Others keep the event open meanwhile, as the web server does.
    auto holder = Open("holder");
    ASSERT_TRUE(holder);
    const std::uintmax_t before = logBytes();
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        auto conn = Open("cycle " + std::to_string(cycle));
        ASSERT_TRUE(conn);
        for (int i = 0; i < kTriggerLimit; ++i) ASSERT_TRUE(CreateTrigger(*conn, 4)) << "cycle " << cycle;
        conn.reset();
        ASSERT_TRUE(lib::testsupport::WaitUntil(
            [&] {
                return logCount(server_, dir_.Path() / "logs", "Triggers deleted, Count: 1000") ==
                       std::size_t(cycle + 1);
            },
            "the closed connection's triggers deleted"));
    }
    const std::uintmax_t grown = logBytes() - before;
    std::cout << kCycles << " connections of " << kTriggerLimit << " triggers made and closed: " << grown
              << " bytes of log\n";
    EXPECT_LT(grown, 200u * 1024u) << "the last lines:\n"
                                   << server_.Output().substr(server_.Output().size() -
                                                              std::min<std::size_t>(server_.Output().size(), 6000));
}

}  // namespace
}  // namespace qelserver::stresstest
