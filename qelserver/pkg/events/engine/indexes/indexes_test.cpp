#include "qelserver/pkg/events/engine/indexes/indexes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "qelserver/pkg/events/engine/indexes/index/internal/testevent.h"
#include "qelserver/pkg/events/memdb/gen/locked/clock.h"

namespace qelserver::events::engine::indexes::testevent {
namespace {

using eventmodel::variant::RInt;
using eventmodel::variant::RString;
using memdb::gen::locked::ManualClock;

TEST(Indexes, GivesOneIndexPerFieldText) {
    Event ev(3);
    Indexes indexes(nullptr, ev.pids, &ev.graph, ev.log);
    auto [a, data] = ev.Field("A");
    data->Set(2, RString("x"));
    EXPECT_EQ(indexes.GetExistingIndex(*a), nullptr);
    auto idx = indexes.GetIndex(a);
    ASSERT_NE(idx, nullptr);
    EXPECT_EQ(idx->GetEqualArray(RString("X")), (PartIDList{2}));
    // Another field object of the same text is the same index.
    auto [again, unused] = ev.Field("A");
    EXPECT_EQ(indexes.GetIndex(again), idx);
    EXPECT_EQ(indexes.GetExistingIndex(*again), idx);
    EXPECT_EQ(indexes.GetIndex(nullptr), nullptr);
    EXPECT_EQ(indexes.Size(), 1u);
}

TEST(Indexes, DropsIndexesUnusedForFiveMinutesWhenAnotherIsMade) {
    Event ev(2);
    ManualClock clock(1'700'000'000);
    Indexes indexes(nullptr, ev.pids, &ev.graph, ev.log, clock);
    auto [a, dataA] = ev.Field("A");
    auto [b, dataB] = ev.Field("B");
    auto [c, dataC] = ev.Field("C");
    dataA->Set(1, RInt(1));
    auto idxA = indexes.GetIndex(a);

    clock.Advance(std::chrono::seconds(4 * 60 + 59));
    indexes.GetIndex(b);  // sweeps: A was used 4:59 ago
    EXPECT_EQ(indexes.GetExistingIndex(*a), idxA);

    clock.Advance(std::chrono::seconds(1));
    // Nobody asked since: unused A lives on until another index is made.
    EXPECT_EQ(indexes.Size(), 2u);
    indexes.GetIndex(c);
    EXPECT_EQ(indexes.GetExistingIndex(*a), nullptr);
    EXPECT_NE(indexes.GetExistingIndex(*b), nullptr);
    EXPECT_EQ(idxA->GetEqualCount(RInt(1)), 0);

    // Dropped A left the listeners: a new participant evaluates B, C and nothing of A.
    const int before = dataA->rows.load();
    ASSERT_TRUE(ev.graph.Listeners().ParticipantAdded(ev.pids.GetNew()));
    EXPECT_EQ(dataA->rows.load(), before);
    EXPECT_EQ(dataB->rows.load(), 3);  // two at the build, one now

    // Asked again, A is built anew.
    auto rebuilt = indexes.GetIndex(a);
    EXPECT_NE(rebuilt, idxA);
    EXPECT_EQ(rebuilt->GetEqualArray(RInt(1)), (PartIDList{1}));
}

TEST(Indexes, AFieldThatAsksForAnIndexWhileItsIndexIsBuilt) {
    Event ev(4);
    Indexes indexes(nullptr, ev.pids, &ev.graph, ev.log);
    auto [inner, innerData] = ev.Field("Club");
    for (PartID p = 1; p <= 4; ++p) innerData->Set(p, RString(p == 4 ? "b" : "a"));
    // The outer field counts, per participant, the members of the same club through the club index.
    std::shared_ptr<Data> outerData;
    fields::FieldPtr innerField = inner;
    auto [outer, od] = ev.Field("ClubSize", [&](const PartIDList& pids) {
        auto clubs = indexes.GetIndex(innerField);
        for (PartID p : pids) outerData->Set(p, RInt(clubs->GetEqualCount(innerData->Get(p))));
    });
    outerData = od;
    auto sizes = indexes.GetIndex(outer);
    EXPECT_EQ(sizes->GetEqualArray(RInt(3)), (PartIDList{1, 2, 3}));
    EXPECT_EQ(sizes->GetEqualArray(RInt(1)), (PartIDList{4}));
    EXPECT_EQ(indexes.Size(), 2u);

    // Its updates may ask for indexes too.
    innerData->Set(4, RString("a"));
    indexes.GetExistingIndex(*inner)->Update(PartIDList{4});
    sizes->Update(PartIDList{0});
    EXPECT_EQ(sizes->GetEqualCount(RInt(4)), 4);
}

TEST(Indexes, AFieldThatAsksForItsOwnIndexGetsAnEmptyOneWhileItIsBuilt) {
    Event ev(3);
    Indexes indexes(nullptr, ev.pids, &ev.graph, ev.log);
    std::shared_ptr<Data> data;
    fields::FieldPtr self;
    std::vector<std::int64_t> seen;
    auto [f, d] =
        ev.Field("Self", [&](const PartIDList&) { seen.push_back(indexes.GetIndex(self)->GetEqualCount(RInt(1))); });
    self = f;
    data = d;
    for (PartID p = 1; p <= 3; ++p) data->Set(p, RInt(1));
    auto idx = indexes.GetIndex(self);
    EXPECT_EQ(seen, (std::vector<std::int64_t>{0}));
    EXPECT_EQ(idx->GetEqualCount(RInt(1)), 3);
    // Built, it answers its own field's questions.
    idx->Update(PartIDList{0});
    EXPECT_EQ(seen, (std::vector<std::int64_t>{0, 3}));
    EXPECT_EQ(indexes.Size(), 1u);
}

TEST(Indexes, TwoTasksBuildingTheSameIndexKeepOneAndUnregisterTheOther) {
    Event ev(2);
    Indexes indexes(nullptr, ev.pids, &ev.graph, ev.log);
    // Both builds wait in the field until both have started (or a second has passed).
    std::mutex mu;
    std::condition_variable cv;
    int started = 0;
    auto hook = [&](const PartIDList&) {
        std::unique_lock l(mu);
        if (++started > 2) return;
        cv.notify_all();
        cv.wait_for(l, std::chrono::seconds(1), [&] { return started >= 2; });
    };
    auto [f1, data] = ev.Field("Same", hook);
    data->Set(1, RInt(1));
    auto f2 = std::make_shared<DataField>("Same", data, hook);
    auto first = std::async(std::launch::async, [&] { return indexes.GetIndex(f1); });
    auto second = std::async(std::launch::async, [&] { return indexes.GetIndex(f2); });
    auto a = first.get();
    auto b = second.get();
    ASSERT_EQ(started, 2) << "both tasks built";
    EXPECT_EQ(a, b);
    EXPECT_EQ(indexes.Size(), 1u);
    // Only the winner still listens: one evaluation for one new participant.
    const int before = data->rows.load();
    ASSERT_TRUE(ev.graph.Listeners().ParticipantAdded(ev.pids.GetNew()));
    EXPECT_EQ(data->rows.load() - before, 1);
    // And only the winner is in the graph.
    const std::string shown = ev.graph.Show();
    std::size_t count = 0;
    for (std::size_t at = shown.find("Index_Same"); at != std::string::npos; at = shown.find("Index_Same", at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << shown;
}

}  // namespace
}  // namespace qelserver::events::engine::indexes::testevent
