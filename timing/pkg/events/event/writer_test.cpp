#include "timing/pkg/events/event/writer.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "lib/qelbase/qelclient/clienttest/clienttest.h"
#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/testsupport.h"
#include "timing/pkg/events/event/event.h"

namespace timing::events::event {
namespace {

using ::lib::qelbase::qelclient::cache::ManualClock;
using ::lib::qelbase::qelclient::clienttest::FakeEventServer;
using ::lib::qelbase::qelclient::clienttest::Recorded;
using ::lib::qelbase::qelclient::clienttest::Reply;
using ::lib::testsupport::WaitUntil;
using namespace std::chrono_literals;

// A local event server that admits every user and files every batch, and one user of its event on a
// clock moved by hand.
struct Fixture {
    explicit Fixture(Options options = {}) {
        server.AnswerJob(1, 15, {.Code = 0, .Body = ""});
        server.AnswerJob(1, 1, {.Code = 0, .Body = ""});
        server.Answer("times/add", {.Code = 0, .Body = "[]"});
        ev = NewEvent("127.0.0.1", server.Port(), "ev1", nullptr, clock, std::move(options));
        auto u = ev->GetUser(0, "");
        if (!u) throw std::runtime_error(u.error().Text());
        user = *u;
    }
    ~Fixture() { ev->Close(); }

    // Moves the clock once the sender waits.
    void advanceWhenWaiting(std::chrono::nanoseconds by) {
        ASSERT_TRUE(WaitUntil([&] { return clock->NextDeadline().has_value(); }, "the sender waiting"));
        clock->Advance(by);
    }
    void add(std::int64_t from, std::int64_t to, const WriteRefs& refs = {}) {
        for (std::int64_t bib = from; bib <= to; ++bib) {
            eventmodel::PassingToProcess p{.Bib = bib, .TimingPoint = "Finish"};
            p.Passing.FileNo = 1;
            p.Passing.PassingNo = bib;
            ASSERT_TRUE(user->AddPassing(std::move(p), refs));
        }
    }
    // Returns the bibs of every "times/add" body received, one list per request.
    std::vector<std::vector<std::int64_t>> batches() const {
        std::vector<std::vector<std::int64_t>> out;
        for (const Recorded& r : server.Requests()) {
            if (!r.Text().starts_with("times/add")) continue;
            EXPECT_EQ(r.Text(), "times/add?contestFilter=0");
            auto& b = out.emplace_back();
            for (const auto& p : nlohmann::json::parse(r.Body)) b.push_back(p["Bib"].get<std::int64_t>());
        }
        return out;
    }
    std::vector<std::size_t> sizes() const {
        std::vector<std::size_t> out;
        for (const auto& b : batches()) out.push_back(b.size());
        return out;
    }
    void waitIdle() {
        ASSERT_TRUE(WaitUntil([&] { return !user->Writer().Sending(); }, "the sender ending"));
    }

    FakeEventServer server;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<Event> ev;
    std::shared_ptr<EventUser> user;
};

TEST(BatchSize, HalfTheQueueHeldBetween200And1000) {
    const std::pair<std::size_t, std::size_t> cases[] = {{0, 0},     {1, 1},      {150, 150},   {300, 200},
                                                         {500, 251}, {1500, 751}, {2000, 1000}, {5000, 1000}};
    for (auto [n, want] : cases) EXPECT_EQ(BatchSize(n), want) << n;
}

TEST(Writer, OnePassingGoesOutAlone) {
    Fixture f;
    auto counters = std::make_shared<connections::connection::WriteCounters>();
    f.add(7, 7, WriteRefs{counters, 1, 2});
    f.advanceWhenWaiting(Writer::kGatherWait);
    f.waitIdle();
    EXPECT_EQ(f.batches(), (std::vector<std::vector<std::int64_t>>{{7}}));
    EXPECT_EQ(counters->writeCount.load(), 1);
    EXPECT_EQ(counters->perChanLoop[1][2].load(), 1);
    EXPECT_EQ(counters->lastWrittenPassingNo.load(), 7);
    EXPECT_TRUE(f.user->Writer().LastSuccessfulWrite());
}

TEST(Writer, ABacklogGoesOutInShrinkingBatchesInOrder) {
    Fixture f;
    auto counters = std::make_shared<connections::connection::WriteCounters>();
    f.add(1, 2500, WriteRefs{counters});  // no cell: counted in the total only
    f.advanceWhenWaiting(Writer::kGatherWait);
    f.waitIdle();
    EXPECT_EQ(f.sizes(), (std::vector<std::size_t>{1000, 751, 375, 200, 174}));
    std::int64_t next = 1;
    for (const auto& b : f.batches()) {
        for (auto bib : b) EXPECT_EQ(bib, next++);
    }
    EXPECT_EQ(counters->writeCount.load(), 2500);
    EXPECT_EQ(counters->perChanLoop[0][0].load(), 0);
}

TEST(Writer, AFailedBatchIsSentAgainAheadOfNewerPassings) {
    Fixture f;
    std::atomic<int> calls{0};
    f.server.Respond([&](const Recorded& r) -> std::optional<Reply> {
        if (!r.Text().starts_with("times/add")) return std::nullopt;
        if (++calls == 2) return Reply{.Code = -1, .Body = R"({"error":"disk full"})"};
        return std::nullopt;
    });
    auto counters = std::make_shared<connections::connection::WriteCounters>();
    ::lib::testsupport::CapturedLog log;
    f.add(1, 2500, WriteRefs{counters});
    f.advanceWhenWaiting(Writer::kGatherWait);
    ASSERT_TRUE(WaitUntil([&] { return calls.load() == 2 && f.clock->NextDeadline().has_value(); }, "the retry wait"));
    EXPECT_EQ(counters->writeCount.load(), 1000);  // the first batch stays stored
    EXPECT_EQ(f.user->Writer().QueueLength(), 1500u);
    EXPECT_TRUE(log.sink->Has("error writing passings, retry in 10 sec.")) << log.sink->Text();
    f.add(2501, 2510, WriteRefs{counters});
    f.clock->Advance(Writer::kRetryWait);
    f.advanceWhenWaiting(Writer::kGatherWait);
    f.waitIdle();
    std::vector<std::int64_t> stored;
    const auto all = f.batches();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (i != 1) stored.insert(stored.end(), all[i].begin(), all[i].end());
    }
    ASSERT_EQ(stored.size(), 2510u);
    for (std::size_t i = 0; i < stored.size(); ++i) ASSERT_EQ(stored[i], static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(all[1].front(), 1001);
    EXPECT_EQ(counters->writeCount.load(), 2510);
}

TEST(Writer, RefusesPassingsOnlyWhenTheBacklogIsLongAndNothingWasWritten) {
    Fixture f;
    f.add(1, Writer::kQueueLimit + 1);  // 100,000 waiting still admit one more
    const eventmodel::PassingToProcess one{.Bib = 1};
    auto p = one;
    auto refused = f.user->AddPassing(std::move(p), {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Text(), "passing queue full");
    EXPECT_EQ(f.user->Writer().QueueLength(), Writer::kQueueLimit + 1);

    f.advanceWhenWaiting(Writer::kGatherWait);
    f.waitIdle();
    EXPECT_EQ(f.user->Writer().QueueLength(), 0u);
    // After a success the limit applies again only 30 s later: the sender is held by a stalled server.
    std::atomic<bool> stall{true};
    std::atomic<int> stalled{0};
    f.server.Respond([&](const Recorded& r) -> std::optional<Reply> {
        if (!r.Text().starts_with("times/add") || !stall) return std::nullopt;
        ++stalled;
        return Reply{.Code = -1, .Body = "later"};
    });
    f.add(1, Writer::kQueueLimit + 1);
    EXPECT_TRUE(f.user->AddPassing(std::move(p), {}));
    f.clock->Advance(Writer::kQueueFullAfter + 1s);
    ASSERT_TRUE(
        WaitUntil([&] { return stalled.load() == 1 && f.clock->NextDeadline().has_value(); }, "the retry wait"));
    p = one;
    EXPECT_FALSE(f.user->AddPassing(std::move(p), {}));
    stall = false;
    f.clock->Advance(Writer::kRetryWait);
    f.advanceWhenWaiting(Writer::kGatherWait);
    f.waitIdle();
}

TEST(Writer, KeepsRetryingEvery10sAndLogsEachHundredthFailureAsError) {
    Fixture f;
    f.server.Answer("times/add", {.Code = -1, .Body = R"({"error":"event server busy"})"});
    ::lib::testsupport::CapturedLog log;
    f.add(1, 3);
    f.advanceWhenWaiting(Writer::kGatherWait);
    for (int i = 1; i < Writer::kFailuresLogged; ++i) {
        f.advanceWhenWaiting(Writer::kRetryWait);  // the retry wait
        f.advanceWhenWaiting(Writer::kGatherWait);
    }
    ASSERT_TRUE(WaitUntil([&] { return f.sizes().size() == 100u; }, "100 attempts"));
    ASSERT_TRUE(WaitUntil([&] { return log.sink->Has("writing passings failed 100 times"); }, "the error line"))
        << log.sink->Text();
    EXPECT_TRUE(log.sink->Has(R"("log_level":"error")")) << log.sink->Text();
    EXPECT_EQ(f.user->Writer().QueueLength(), 3u);  // nothing dropped
    f.server.Answer("times/add", {.Code = 0, .Body = "[]"});
    f.advanceWhenWaiting(Writer::kRetryWait);
    f.advanceWhenWaiting(Writer::kGatherWait);
    f.waitIdle();
    EXPECT_EQ(f.batches().back(), (std::vector<std::int64_t>{1, 2, 3}));
}

TEST(Writer, ClosingTheUserMakesOneLastTryAndLogsWhatIsDropped) {
    {
        Fixture f;  // the last try succeeds
        f.add(1, 5);
        f.ev->Close();
        EXPECT_EQ(f.sizes(), (std::vector<std::size_t>{5}));
        auto late = f.user->AddPassing(eventmodel::PassingToProcess{.Bib = 9}, {});
        ASSERT_FALSE(late);
        EXPECT_EQ(late.error().Text(), "passing writer closed");
        auto qel = f.user->GetQEL();
        ASSERT_FALSE(qel);
        EXPECT_EQ(qel.error().Text(), "event user closed");
    }
    Fixture f;  // the last try fails
    f.server.Answer("times/add", {.Code = -1, .Body = "no"});
    ::lib::testsupport::CapturedLog log;
    f.add(1, 4);
    f.advanceWhenWaiting(Writer::kGatherWait);
    ASSERT_TRUE(WaitUntil([&] { return f.clock->NextDeadline().has_value(); }, "the retry wait"));
    f.ev->Close();
    EXPECT_EQ(f.sizes().size(), 2u);
    EXPECT_TRUE(log.sink->Has("passing writer closed, dropped 4 passings")) << log.sink->Text();
    EXPECT_FALSE(f.user->Writer().Sending());
}

eventmodel::PassingToProcess passing(std::int64_t bib) {
    eventmodel::PassingToProcess p{
        .Bib = bib, .TimingPoint = "Finish", .Time = eventmodel::decimal::FromInt(36000 + bib)};
    p.Passing.Transponder = "KX" + std::to_string(bib);
    p.Passing.PassingNo = bib;
    return p;
}

std::vector<std::int64_t> bibs(const std::vector<eventmodel::PassingToProcess>& ps) {
    std::vector<std::int64_t> out;
    for (const auto& p : ps) out.push_back(p.Bib);
    return out;
}

TEST(Journal, KeepsWhatIsNotConfirmedAcrossReopeningAndEmptiesWhenAllIs) {
    ::lib::testsupport::TempDir dir{"journal"};
    const JournalKey key{"localhost", 1023, "ev_1\n", 0};
    {
        auto j = OpenJournal(dir.Path().string(), key, 100);
        ASSERT_TRUE(j) << j.error().Text();
        EXPECT_TRUE((*j)->TakeLoaded().empty());
        for (std::int64_t b = 1; b <= 5; ++b) ASSERT_FALSE((*j)->Append(passing(b)));
        (*j)->Confirm(2);
        EXPECT_EQ((*j)->Pending(), 3u);
        struct stat st {};
        ASSERT_EQ(::stat((*j)->Path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // A kill in the middle of a line leaves half of it.
        std::ofstream((*j)->Path(), std::ios::app) << R"(P {"Bib":99,"Timing)";
    }
    EXPECT_EQ(PendingJournals(dir.Path().string()), std::vector<JournalKey>{key}) << "the name gives the key back";
    auto again = OpenJournal(dir.Path().string(), key, 100);
    ASSERT_TRUE(again) << again.error().Text();
    const auto loaded = (*again)->TakeLoaded();
    EXPECT_EQ(bibs(loaded), (std::vector<std::int64_t>{3, 4, 5}));
    EXPECT_EQ(loaded.at(0).Passing.Transponder, "KX3");
    EXPECT_EQ(loaded.at(0).Time, eventmodel::decimal::FromInt(36003));
    ASSERT_FALSE((*again)->Append(passing(6)));
    (*again)->Confirm(4);
    EXPECT_EQ((*again)->Pending(), 0u);
    EXPECT_EQ(std::filesystem::file_size((*again)->Path()), 0u);
    EXPECT_TRUE(PendingJournals(dir.Path().string()).empty());
}

TEST(Journal, ASecondOpenOfTheSameKeyIsRefusedWhileTheFirstIsOpen) {
    ::lib::testsupport::TempDir dir{"journal"};
    const JournalKey key{"localhost", 1023, "ev1", 0};
    auto first = OpenJournal(dir.Path().string(), key, 100);
    ASSERT_TRUE(first);
    auto second = OpenJournal(dir.Path().string(), key, 100);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().Text(), "passing journal in use");
    EXPECT_TRUE(OpenJournal(dir.Path().string(), {"localhost", 1023, "ev1", 1}, 100)) << "another user's is its own";
    first->reset();
    EXPECT_TRUE(OpenJournal(dir.Path().string(), key, 100));
}

TEST(Journal, RefusesAtItsLimit) {
    ::lib::testsupport::TempDir dir{"journal"};
    auto j = OpenJournal(dir.Path().string(), {"localhost", 1023, "ev1", 0}, 2);
    ASSERT_TRUE(j);
    ASSERT_FALSE((*j)->Append(passing(1)));
    ASSERT_FALSE((*j)->Append(passing(2)));
    const auto err = (*j)->Append(passing(3));
    EXPECT_EQ(err.Text(), "passing journal full");
    (*j)->Confirm(1);
    EXPECT_FALSE((*j)->Append(passing(3)));
}

// The file-size limit of this process lowered to the journal's size plus room, as a full disk stops a
// write; restored (with the signal it would send) at the end.
struct FileSizeLimit {
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old);
        oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lower = old;
        lower.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lower);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
    }
    rlimit old{};
    void (*oldHandler)(int) = SIG_DFL;
};

TEST(Journal, AWriteThatFindsNoRoomIsCutBackToTheLastWholeLine) {
    ::lib::testsupport::TempDir dir{"journal"};
    const JournalKey key{"localhost", 1023, "ev1", 0};
    {
        auto j = OpenJournal(dir.Path().string(), key, 100);
        ASSERT_TRUE(j) << j.error().Text();
        ASSERT_FALSE((*j)->Append(passing(1)));
        const auto one = std::filesystem::file_size((*j)->Path());
        ::lib::log::errors::Error full;
        {
            FileSizeLimit limit(one + one / 2);  // room for half a line more
            full = (*j)->Append(passing(2), true);
            EXPECT_EQ(std::filesystem::file_size((*j)->Path()), one) << "the half line that got in is gone";
        }
        ASSERT_TRUE(full);
        EXPECT_EQ(full.Text(), "disk full");
        EXPECT_EQ((*j)->Pending(), 1u);
        EXPECT_EQ((*j)->Tail(), 0u) << "no tail starts at a line cut back";
        ASSERT_FALSE((*j)->Append(passing(3), true)) << "room again";
        std::vector<std::int64_t> tail;
        ASSERT_FALSE((*j)->ReadTail(5, [&](eventmodel::PassingToProcess* p) { tail.push_back(p ? p->Bib : -1); }));
        EXPECT_EQ(tail, (std::vector<std::int64_t>{3}));
    }
    auto again = OpenJournal(dir.Path().string(), key, 100);
    ASSERT_TRUE(again);
    EXPECT_EQ(bibs((*again)->TakeLoaded()), (std::vector<std::int64_t>{1, 3}));
}

TEST(Writer, RefusesPassingsWhileItsJournalCannotBeOpenedAndTakesThemOnceItOpens) {
    ::lib::testsupport::TempDir dir{"journal"};
    const auto folder = dir.Path() / "journal";
    std::ofstream(folder) << "a file where the folder belongs";
    ::lib::testsupport::CapturedLog log;
    Fixture f({.journalDir = folder.string()});
    auto refused = f.user->AddPassing(passing(1), {});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().Text().starts_with("passing journal not available")) << refused.error().Text();
    EXPECT_EQ(f.user->Writer().QueueLength(), 0u) << "nothing taken that a kill would lose";
    std::filesystem::remove(folder);
    ASSERT_TRUE(WaitUntil([&] { return bool(f.user->AddPassing(passing(1), {})); }, "the journal opened", 10s));
    f.advanceWhenWaiting(Writer::kGatherWait);
    f.waitIdle();
    EXPECT_EQ(f.batches().back(), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(log.sink->Count("passing journal not available"), 1u) << log.sink->Text();
}

TEST(Writer, WhatIsNotStoredOutlivesTheWriterAndGoesOutFirst) {
    ::lib::testsupport::TempDir dir{"journal"};
    std::atomic<int> changed{0};
    const Options options{.journalDir = dir.Path().string(), .changed = [&] { ++changed; }};
    auto f = std::make_unique<Fixture>(options);
    f->server.Answer("times/add", {.Code = -1, .Body = R"({"error":"busy"})"});
    ::lib::testsupport::CapturedLog log;
    f->add(1, 4);
    f->advanceWhenWaiting(Writer::kGatherWait);
    ASSERT_TRUE(
        WaitUntil([&] { return f->clock->NextDeadline().has_value() && f->sizes().size() == 1; }, "the retry wait"));
    f->ev->Close();  // as a killed process would, nothing was stored
    EXPECT_TRUE(log.sink->Has("passing writer closed, 4 passings kept in its journal")) << log.sink->Text();
    EXPECT_EQ(changed.load(), 0);

    // The next writer of the same user and event sends them first, in order, then the new ones.
    f->server.Answer("times/add", {.Code = 0, .Body = "[]"});
    auto ev = NewEvent("127.0.0.1", f->server.Port(), "ev1", nullptr, f->clock, options);
    auto user = ev->GetUser(0, "");
    ASSERT_TRUE(user) << user.error().Text();
    ASSERT_TRUE((*user)->AddPassing(passing(5), {}));
    ASSERT_TRUE(WaitUntil([&] { return f->clock->NextDeadline().has_value(); }, "the sender waiting"));
    f->clock->Advance(Writer::kGatherWait);
    ASSERT_TRUE(WaitUntil([&] { return !(*user)->Writer().Sending(); }, "the sender ending"));
    const auto all = f->batches();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all.back(), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
    EXPECT_GE(changed.load(), 1) << "a stored batch moves the positions";
    EXPECT_TRUE(PendingJournals(dir.Path().string()).empty());
    ev->Close();
}

// Stored passing numbers of the "times/add" requests the server accepted, in order.
std::vector<std::int64_t> accepted(const FakeEventServer& server, std::size_t fromRequest = 0) {
    std::vector<std::int64_t> out;
    const auto all = server.Requests();
    for (std::size_t i = fromRequest; i < all.size(); ++i) {
        if (!all[i].Text().starts_with("times/add")) continue;
        for (const auto& p : nlohmann::json::parse(all[i].Body)) out.push_back(p["Bib"].get<std::int64_t>());
    }
    return out;
}

TEST(Writer, PastTenThousandOnlyTheJournalHoldsPassingsAndTheyGoOutInOrder) {
    ::lib::testsupport::TempDir dir{"journal"};
    const Options options{.journalDir = dir.Path().string()};
    constexpr std::int64_t kAll = Writer::kInMemory + 2500;
    std::atomic<bool> away{true};
    std::atomic<std::size_t> acceptedFrom{0};
    const auto outage = [&](FakeEventServer& server) {
        server.Respond([&](const Recorded& r) -> std::optional<Reply> {
            if (!r.Text().starts_with("times/add") || !away) return std::nullopt;
            return Reply{.Code = -1, .Body = R"({"error":"away"})"};
        });
    };
    {
        // The event server away: memory takes 10,000, the journal alone the rest, and the links are
        // never told to slow down.
        Fixture f(options);
        outage(f.server);
        auto counters = std::make_shared<connections::connection::WriteCounters>();
        std::size_t most = 0;
        for (std::int64_t bib = 1; bib <= kAll; ++bib) {
            auto n = f.user->AddPassing(passing(bib), WriteRefs{counters, int(bib % 3), 0});
            ASSERT_TRUE(n) << n.error().Text();
            most = std::max(most, *n);
        }
        EXPECT_EQ(most, Writer::kInMemory);
        EXPECT_EQ(f.user->Writer().OnDiskOnly(), 2500u);
        EXPECT_EQ(f.user->Writer().QueueLength(), std::size_t(kAll));
        // Back: everything goes out once, in order, counted in the links' counters.
        f.advanceWhenWaiting(Writer::kGatherWait);
        ASSERT_TRUE(WaitUntil([&] { return f.clock->NextDeadline().has_value(); }, "the retry wait"));
        away = false;
        acceptedFrom = f.server.Requests().size();
        f.user->Writer().Retry();
        f.waitIdle();
        const auto stored = accepted(f.server, acceptedFrom);
        ASSERT_EQ(stored.size(), std::size_t(kAll));
        for (std::size_t i = 0; i < stored.size(); ++i) ASSERT_EQ(stored[i], std::int64_t(i + 1));
        EXPECT_EQ(counters->writeCount.load(), kAll);
        EXPECT_EQ(counters->perChanLoop[1][0].load(), kAll / 3 + 1);
        EXPECT_EQ(counters->lastWrittenPassingNo.load(), kAll);
        EXPECT_TRUE(PendingJournals(dir.Path().string()).empty());
        away = true;
    }
    // Closed (or killed) during an outage with memory full and a tail on disk: the next writer takes
    // 10,000 into memory, leaves the rest on disk, and sends all once, in order, before its own.
    auto f = std::make_unique<Fixture>(options);
    outage(f->server);
    for (std::int64_t bib = 1; bib <= kAll; ++bib) ASSERT_TRUE(f->user->AddPassing(passing(bib), {}));
    f->ev->Close();
    away = false;
    acceptedFrom = f->server.Requests().size();
    auto ev = NewEvent("127.0.0.1", f->server.Port(), "ev1", nullptr, f->clock, options);
    auto user = ev->GetUser(0, "");
    ASSERT_TRUE(user) << user.error().Text();
    EXPECT_EQ((*user)->Writer().OnDiskOnly(), 2500u);
    ASSERT_TRUE((*user)->AddPassing(passing(kAll + 1), {}));
    ASSERT_TRUE(WaitUntil([&] { return f->clock->NextDeadline().has_value(); }, "the sender waiting"));
    f->clock->Advance(Writer::kGatherWait);
    ASSERT_TRUE(WaitUntil([&] { return !(*user)->Writer().Sending(); }, "the sender ending"));
    const auto stored = accepted(f->server, acceptedFrom);
    ASSERT_EQ(stored.size(), std::size_t(kAll + 1));
    for (std::size_t i = 0; i < stored.size(); ++i) ASSERT_EQ(stored[i], std::int64_t(i + 1));
    EXPECT_TRUE(PendingJournals(dir.Path().string()).empty());
    ev->Close();
}

TEST(Journal, ATailIsReadBackInOrderPastConfirmationsAndAcrossReopening) {
    ::lib::testsupport::TempDir dir{"journal"};
    const JournalKey key{"localhost", 1023, "ev1", 0};
    std::vector<std::int64_t> read;
    const auto take = [&](eventmodel::PassingToProcess* p) { read.push_back(p ? p->Bib : -1); };
    {
        auto j = OpenJournal(dir.Path().string(), key, 100, 2);
        ASSERT_TRUE(j) << j.error().Text();
        for (std::int64_t b = 1; b <= 6; ++b) ASSERT_FALSE((*j)->Append(passing(b), b > 2));
        EXPECT_EQ((*j)->Tail(), 4u);
        (*j)->Confirm(2);  // a confirmation line among the tail's
        ASSERT_FALSE((*j)->ReadTail(1, take));
        ASSERT_FALSE((*j)->Append(passing(7)));  // behind a tail, on disk only as well
        EXPECT_EQ((*j)->Tail(), 4u);
        (*j)->Confirm(1);
        EXPECT_EQ(read, (std::vector<std::int64_t>{3}));
    }
    auto again = OpenJournal(dir.Path().string(), key, 100, 2);
    ASSERT_TRUE(again);
    EXPECT_EQ(bibs((*again)->TakeLoaded()), (std::vector<std::int64_t>{4, 5}));
    EXPECT_EQ((*again)->Tail(), 2u);
    EXPECT_EQ((*again)->Pending(), 4u);
    read.clear();
    ASSERT_FALSE((*again)->ReadTail(10, take));
    EXPECT_EQ(read, (std::vector<std::int64_t>{6, 7}));
    EXPECT_EQ((*again)->Tail(), 0u);
    (*again)->Confirm(4);
    EXPECT_EQ(std::filesystem::file_size((*again)->Path()), 0u);
}

TEST(Writer, RetryCutsTheWaitForTheNextTry) {
    Fixture f;
    f.server.Answer("times/add", {.Code = -1, .Body = R"({"error":"busy"})"});
    f.add(1, 2);
    f.advanceWhenWaiting(Writer::kGatherWait);
    ASSERT_TRUE(
        WaitUntil([&] { return f.clock->NextDeadline().has_value() && f.sizes().size() == 1; }, "the retry wait"));
    f.server.Answer("times/add", {.Code = 0, .Body = "[]"});
    f.user->Writer().Retry();  // without moving the clock by 10 s
    f.waitIdle();
    EXPECT_EQ(f.batches().back(), (std::vector<std::int64_t>{1, 2}));
}

}  // namespace
}  // namespace timing::events::event
