// The load-and-evict protocol that every container shares, run against each of them.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/events/memdb/gen/locked/locked.h"

namespace qelserver::events::memdb::gen::locked {
namespace protocol_test {

using std::chrono::seconds;

struct Row {
    std::int64_t id;
    std::string name;
};

// The loader's side: its rows, how often it ran, and an error it returns while set.
struct Source {
    std::vector<Row> rows{{1, "a"}, {2, "b"}, {3, "c"}};
    std::atomic<int> calls{0};
    std::optional<std::string> failWith;
    std::latch* gate = nullptr;  // when set, the loader waits for it

    Result<std::vector<Ref<Row>>> load() {
        ++calls;
        if (gate) gate->wait();
        if (failWith) return std::unexpected(lib::log::errors::New(*failWith));
        std::vector<Ref<Row>> out;
        for (const auto& r : rows) out.push_back(std::make_shared<const Row>(r));
        return out;
    }
};

// One adapter per container: build it over a Source, count its rows through Read and Write.
struct ListAdapter {
    using C = List<Row, std::int64_t>;
    static std::unique_ptr<C> make(Source* s, seconds ttl, const Clock& clock) {
        return std::make_unique<C>(
            s ? C::Loader([s] { return s->load(); }) : nullptr, [](const Row& r) { return r.id; }, ttl, clock);
    }
    static Result<std::size_t> read(C& c) {
        return c.Read([](const ListReader<Row, std::int64_t>& rd) -> Result<std::size_t> { return rd.Length(); });
    }
    static Result<std::size_t> write(C& c) {
        return c.Write([](ListWriter<Row, std::int64_t>& wr) -> Result<std::size_t> { return wr.Length(); });
    }
};

struct MapAdapter {
    using C = Map<Row, std::int64_t>;
    static std::unique_ptr<C> make(Source* s, seconds ttl, const Clock& clock) {
        return std::make_unique<C>(
            s ? C::Loader([s] { return s->load(); }) : nullptr, [](const Row& r) { return r.id; }, ttl, clock);
    }
    static Result<std::size_t> read(C& c) {
        return c.Read([](const MapReader<Row, std::int64_t>& rd) -> Result<std::size_t> { return rd.Length(); });
    }
    static Result<std::size_t> write(C& c) {
        return c.Write([](MapWriter<Row, std::int64_t>& wr) -> Result<std::size_t> { return wr.Length(); });
    }
};

struct DoubleMapAdapter {
    using C = DoubleMap<Row, std::int64_t>;
    static std::unique_ptr<C> make(Source* s, seconds ttl, const Clock& clock) {
        return std::make_unique<C>(
            s ? C::Loader([s] { return s->load(); }) : nullptr, [](const Row& r) { return r.id; }, ttl, clock);
    }
    static Result<std::size_t> read(C& c) {
        auto rd = c.Read();
        if (!rd) return std::unexpected(rd.error());
        return rd->Length();
    }
    static Result<std::size_t> write(C& c) {
        return c.Write([](DoubleMapWriter<Row, std::int64_t>& wr) -> Result<std::size_t> { return wr.Length(); });
    }
};

struct ItemAdapter {
    using C = Item<std::vector<Ref<Row>>>;
    static std::unique_ptr<C> make(Source* s, seconds ttl, const Clock& clock) {
        if (!s) return std::make_unique<C>(nullptr, ttl, clock);
        return std::make_unique<C>(
            [s]() -> Result<Ref<std::vector<Ref<Row>>>> {
                auto rows = s->load();
                if (!rows) return std::unexpected(rows.error());
                return std::make_shared<const std::vector<Ref<Row>>>(std::move(*rows));
            },
            ttl, clock);
    }
    static Result<std::size_t> read(C& c) {
        return c.Read([](const Ref<std::vector<Ref<Row>>>& v) -> Result<std::size_t> { return v ? v->size() : 0; });
    }
    static Result<std::size_t> write(C& c) {
        return c.Write([](ItemWriter<std::vector<Ref<Row>>>& wr) -> Result<std::size_t> {
            return wr.Get() ? wr.Get()->size() : 0;
        });
    }
};

struct ArrayAdapter {
    using C = Array<Ref<Row>, std::int32_t>;
    static std::unique_ptr<C> make(Source* s, seconds ttl, const Clock& clock) {
        if (!s) return std::make_unique<C>(nullptr, ttl, 1000, clock);
        return std::make_unique<C>(
            [s]() -> Result<std::vector<std::pair<std::int32_t, Ref<Row>>>> {
                auto rows = s->load();
                if (!rows) return std::unexpected(rows.error());
                std::vector<std::pair<std::int32_t, Ref<Row>>> out;
                for (auto& r : *rows) out.emplace_back(static_cast<std::int32_t>(r->id), r);
                return out;
            },
            ttl, 1000, clock);
    }
    static Result<std::size_t> read(C& c) {
        return c.Read([](const ArrayReader<Ref<Row>, std::int32_t>& rd) -> Result<std::size_t> {
            return static_cast<std::size_t>(rd.Count());
        });
    }
    static Result<std::size_t> write(C& c) {
        return c.Write([](ArrayWriter<Ref<Row>, std::int32_t>& wr) -> Result<std::size_t> {
            return static_cast<std::size_t>(wr.Count());
        });
    }
};

constexpr std::int64_t kT0 = 1'700'000'000;

template <class A>
class Protocol : public ::testing::Test {
protected:
    Source source;
    ManualClock clock{kT0};
    std::unique_ptr<typename A::C> c = A::make(&source, seconds(600), clock);
};

using Containers = ::testing::Types<ListAdapter, MapAdapter, DoubleMapAdapter, ItemAdapter, ArrayAdapter>;
TYPED_TEST_SUITE(Protocol, Containers);

TYPED_TEST(Protocol, LoadsOnceOnFirstUse) {
    EXPECT_FALSE(this->c->IsLoaded());
    EXPECT_EQ(TypeParam::read(*this->c).value(), 3u);
    EXPECT_EQ(TypeParam::read(*this->c).value(), 3u);
    EXPECT_EQ(TypeParam::write(*this->c).value(), 3u);
    EXPECT_TRUE(this->c->IsLoaded());
    EXPECT_EQ(this->source.calls, 1);
}

TYPED_TEST(Protocol, FailedLoadRunsNoCallbackAndIsRetried) {
    this->source.failWith = "disk on fire";
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto r = TypeParam::read(*this->c);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().Text(), "disk on fire");
        auto w = TypeParam::write(*this->c);
        ASSERT_FALSE(w);
        EXPECT_EQ(w.error().Text(), "disk on fire");
        EXPECT_FALSE(this->c->IsLoaded());
    }
    EXPECT_EQ(this->source.calls, 4);
    this->source.failWith.reset();
    EXPECT_EQ(TypeParam::read(*this->c).value(), 3u);
    EXPECT_TRUE(this->c->IsLoaded());
}

TYPED_TEST(Protocol, CallbackErrorComesBackUnchanged) {
    auto r = this->c->Write([](auto&) -> Result<int> { return std::unexpected(lib::log::errors::New("no")); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "no");
    EXPECT_TRUE(this->c->IsLoaded());
}

TYPED_TEST(Protocol, EmptyLoaderLoadsNothing) {
    auto c = TypeParam::make(nullptr, seconds(600), this->clock);
    EXPECT_EQ(TypeParam::read(*c).value(), 0u);
    EXPECT_TRUE(c->IsLoaded());
}

// Idle time is measured from the last use; one equal to the TTL drops.
TYPED_TEST(Protocol, ReduceMemDropsAfterTTL) {
    struct Case {
        const char* name;
        bool loadFirst;
        seconds ttl;
        seconds idle;
        bool dropped;
    };
    const Case cases[] = {
        {"not loaded", false, seconds(600), seconds(6000), false},
        {"ttl 0 never drops", true, seconds(0), seconds(6000), false},
        {"used recently", true, seconds(600), seconds(599), false},
        {"idle equal to ttl", true, seconds(600), seconds(600), true},
        {"idle beyond ttl", true, seconds(600), seconds(601), true},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        Source source;
        ManualClock clock(kT0);
        auto c = TypeParam::make(&source, tc.ttl, clock);
        if (tc.loadFirst) {
            ASSERT_TRUE(TypeParam::read(*c));
        }
        clock.Advance(tc.idle);
        c->ReduceMem();
        EXPECT_EQ(c->IsLoaded(), tc.loadFirst && !tc.dropped);
        if (tc.dropped) {
            ASSERT_TRUE(TypeParam::read(*c));
            EXPECT_EQ(source.calls, 2) << "the next use loads again";
        }
    }
}

TYPED_TEST(Protocol, ReadAndWriteStampTheLastUse) {
    ASSERT_TRUE(TypeParam::read(*this->c));
    this->clock.Advance(seconds(500));
    ASSERT_TRUE(TypeParam::write(*this->c));
    this->clock.Advance(seconds(500));
    this->c->ReduceMem();
    EXPECT_TRUE(this->c->IsLoaded()) << "the write 500 s ago counts as use";
    ASSERT_TRUE(TypeParam::read(*this->c));
    this->clock.Advance(seconds(599));
    this->c->ReduceMem();
    EXPECT_TRUE(this->c->IsLoaded());
}

// A use that comes in after ReduceMem's first test, before it takes the lock, keeps the rows.
TYPED_TEST(Protocol, UseBetweenTheTwoTestsKeepsTheRows) {
    ASSERT_TRUE(TypeParam::read(*this->c));
    this->clock.Advance(seconds(600));
    this->clock.CallOnNextWallRead([&] { ASSERT_TRUE(TypeParam::read(*this->c)); });
    this->c->ReduceMem();
    EXPECT_TRUE(this->c->IsLoaded());
    EXPECT_EQ(this->source.calls, 1);
}

// Concurrent first readers: one load, all of them see the rows.
TYPED_TEST(Protocol, ConcurrentFirstReadersLoadOnce) {
    constexpr int kReaders = 8;
    std::latch gate(1), started(kReaders);
    this->source.gate = &gate;
    std::atomic<int> sawAll{0};
    std::array<std::atomic<pid_t>, kReaders> ids{};
    {
        lib::testsupport::Threads readers;
        for (int i = 0; i < kReaders; ++i) {
            readers.Start([&, i] {
                started.arrive_and_wait();
                ids[std::size_t(i)] = lib::testsupport::ThreadID();
                if (auto n = TypeParam::read(*this->c); n && *n == 3) ++sawAll;
            });
        }
        // All of them pile up: one in the load, the others on the lock. (EXPECT: the gate must open.)
        for (auto& id : ids) {
            EXPECT_TRUE(lib::testsupport::WaitUntil([&] { return id != 0; }, "a reader starting"));
            EXPECT_TRUE(lib::testsupport::WaitUntilAsleep(id, "a reader waiting for the load"));
        }
        gate.count_down();
    }
    EXPECT_EQ(this->source.calls, 1);
    EXPECT_EQ(sawAll, kReaders);
}

}  // namespace protocol_test
}  // namespace qelserver::events::memdb::gen::locked
