#include "qelserver/pkg/events/engine/dependencies/dependencies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/testsupport/logcapture.h"
#include "qelserver/pkg/events/memdb/gen/gentest/gentest.h"

namespace qelserver::events::engine::dependencies {
namespace {

// An entity that reads the IDs it is told and records its updates (as "name:pid,pid").
class Entity : public DependencyEntity {
public:
    Entity(std::string name, std::vector<std::string>* journal) : name(std::move(name)), journal_(journal) {}
    std::optional<Dependency> GetDependency() override {
        ++reads;
        std::lock_guard lock(mu);
        if (inputs.empty()) return std::nullopt;
        Dependency d;
        d.AddEntities(inputs);
        return d;
    }
    void InfluentialsChangedConfigNotification() override { ++notifications; }
    void Update(const PartIDList& pids) override {
        {
            std::lock_guard lock(mu);
            updates.push_back(pids);
        }
        if (journal_) {
            std::string line = name + ":";
            for (std::size_t i = 0; i < pids.size(); ++i) line += (i ? "," : "") + std::to_string(pids[i]);
            journal_->push_back(line);
        }
        if (onUpdate) onUpdate(pids);
    }
    void Reads(std::vector<std::int64_t> ids) {
        std::lock_guard lock(mu);
        inputs = std::move(ids);
    }

    std::string name;
    std::mutex mu;
    std::vector<std::int64_t> inputs;
    std::vector<PartIDList> updates;
    std::function<void(const PartIDList&)> onUpdate;
    std::atomic<int> reads{0};
    std::atomic<int> notifications{0};

private:
    std::vector<std::string>* journal_;
};

using memdb::gen::gentest::NoParticipants;

class Graph : public ::testing::Test {
protected:
    Entity& Make(const std::string& name, std::vector<std::int64_t> inputs = {}) {
        entities.push_back(std::make_unique<Entity>(name, &journal));
        entities.back()->Reads(std::move(inputs));
        ids.push_back(graph.RegisterEntity(name, "", *entities.back()));
        return *entities.back();
    }

    lib::testsupport::CapturedLog captured;
    std::shared_ptr<lib::testsupport::LogCapture> sink = captured.sink;
    memdb::gen::LogAugmentor log;
    NoParticipants participants;
    memdb::gen::PartIDs pids{participants};
    fields::Fields registry{log, pids};
    Dependencies graph{registry, log};
    std::vector<std::unique_ptr<Entity>> entities;
    std::vector<std::int64_t> ids;
    std::vector<std::string> journal;
};

TEST_F(Graph, RegistrationReusesTheFirstFreeSlot) {
    Make("A");
    Make("B");
    Make("C");
    EXPECT_EQ(ids, (std::vector<std::int64_t>{0, 1, 2}));
    graph.UnregisterEntity(1);
    graph.UnregisterEntity(1);  // no entity any more: ignored
    graph.UnregisterEntity(42);
    EXPECT_TRUE(sink->Has("Entity B unregistered from Dependencies, ID 1"));
    Make("D");
    Make("E");
    EXPECT_EQ(ids, (std::vector<std::int64_t>{0, 1, 2, 1, 3}));
}

TEST_F(Graph, PendingListsHoldDistinctHandlesUpToAHundred) {
    Make("Source");
    Entity& reader = Make("Reader", {0});
    graph.EntityDataChanged(0, -5);
    graph.Solve();
    EXPECT_TRUE(reader.updates.empty());

    graph.EntityDataChanged(0, 7);
    graph.EntityDataChanged(0, 7);
    graph.Solve();
    ASSERT_EQ(reader.updates.size(), 1u);
    EXPECT_EQ(reader.updates[0], (PartIDList{7}));

    PartIDList hundred;
    for (PartID p = 1; p <= 100; ++p) {
        graph.EntityDataChanged(0, p);
        hundred.push_back(p);
    }
    graph.EntityDataChanged(0, 50);  // not a new handle
    graph.Solve();
    EXPECT_EQ(reader.updates.back(), hundred);

    for (PartID p = 1; p <= 101; ++p) graph.EntityDataChanged(0, p);
    graph.EntityDataChanged(0, 300);
    graph.Solve();
    EXPECT_EQ(reader.updates.back(), (PartIDList{0}));

    graph.EntityDataChanged(0, 4);
    graph.EntityDataChanged(0, 0);
    graph.EntityDataChanged(0, 9);
    graph.Solve();
    EXPECT_EQ(reader.updates.back(), (PartIDList{0}));
    EXPECT_EQ(reader.updates.size(), 4u);
}

TEST_F(Graph, OwnAndUnknownInputsAreDropped) {
    Make("Source");
    Entity& self = Make("Self", {1, 99, 0});
    graph.EntityDataChanged(1, 3);  // nobody reads Self, not even itself
    graph.Solve();
    EXPECT_TRUE(self.updates.empty());
    EXPECT_TRUE(sink->Has("Debug: Unexpected invalid entity ID 99"));
    EXPECT_TRUE(sink->Has("Analyzing dependencies..."));
    EXPECT_TRUE(sink->Has("Filling dependents..."));
    EXPECT_TRUE(sink->Has("Dependencies analyzed."));
    EXPECT_EQ(graph.Show(), "Self\r\n|__Source\r\n\r\n");
}

TEST_F(Graph, SolveUpdatesAnEntityAfterItsPendingInputsAndPropagates) {
    Make("Source");
    Make("Total", {0, 2});
    Entity& split = Make("Split", {0});
    split.onUpdate = [&](const PartIDList& p) {
        for (auto pid : p) graph.EntityDataChanged(2, pid);
    };
    graph.EntityDataChanged(0, 5);
    graph.Solve();
    EXPECT_EQ(journal, (std::vector<std::string>{"Split:5", "Total:5"}));
}

TEST_F(Graph, EntitiesReadingEachOtherAreUpdatedInIDOrderAndReportedAsCycles) {
    Make("A", {1});
    Make("B", {0});
    Make("Source");
    EXPECT_EQ(graph.CircularReferences(), "A->B->A");
    graph.EntityNeedsUpdate(1, 2);
    graph.EntityNeedsUpdate(0, 2);
    graph.Solve();
    EXPECT_EQ(journal, (std::vector<std::string>{"A:2", "B:2"}));

    Make("X", {4});
    Make("Y", {5});
    Make("Z", {3});
    graph.UpdateDependencies();
    graph.UpdateMyDependencies(3);  // the stored report is stale now
    EXPECT_EQ(graph.CircularReferences(), "A->B->A\r\nX->Z->Y->X");
}

TEST_F(Graph, FiveUpdatesPerSolveThenTheWorkIsDropped) {
    Entity& restless = Make("Restless");
    restless.onUpdate = [&](const PartIDList&) { graph.EntityNeedsUpdate(0, 1); };
    graph.EntityNeedsUpdate(0, 1);
    graph.Solve();
    EXPECT_EQ(restless.updates.size(), 5u);
    EXPECT_TRUE(sink->Has("Warning, Restless had 5 update rounds, now ignored"));
    graph.EntityNeedsUpdate(0, 1);
    graph.Solve();  // a new Solve counts afresh
    EXPECT_EQ(restless.updates.size(), 10u);
}

TEST_F(Graph, CalculatedEntitiesAreNotUpdated) {
    Make("Source");
    Entity& r = Make("R", {0});
    graph.EntityDataChanged(0, 1);
    graph.EntityCalculated(1);
    graph.Solve();
    EXPECT_TRUE(r.updates.empty());
}

TEST_F(Graph, UnregisteringAReadEntityAnalysesAgain) {
    Make("Source");
    Make("Middle", {0});
    Entity& top = Make("Top", {1});
    graph.EntityDataChanged(0, 1);
    graph.Solve();
    const int before = top.reads;
    graph.UnregisterEntity(1);
    graph.EntityDataChanged(0, 1);
    EXPECT_EQ(top.reads, before + 1);
    graph.Solve();
    EXPECT_TRUE(top.updates.empty());
    EXPECT_TRUE(sink->Has("Debug: Unexpected invalid entity ID 1"));
}

TEST_F(Graph, ConfigurationChangesAreReadAgain) {
    Make("Contests");
    Make("Settings");
    Entity& calc = Make("Result", {0});
    Entity& reader = Make("Ranking", {2});
    graph.EntityDataChanged(0, 1);
    graph.Solve();
    ASSERT_EQ(calc.updates.size(), 1u);

    calc.Reads({1});
    graph.UpdateMyDependencies(2);
    EXPECT_EQ(reader.notifications, 1);
    graph.EntityDataChanged(1, 4);  // reads the inputs again first
    graph.EntityDataChanged(0, 5);
    graph.Solve();
    EXPECT_EQ(calc.updates.back(), (PartIDList{4}));
    EXPECT_EQ(calc.updates.size(), 2u);

    // Readers of Settings read again: calc now reads Contests once more.
    calc.Reads({0});
    graph.UpdateEntityDependenciesUsingMe(1);
    EXPECT_EQ(reader.notifications, 2);
    graph.EntityDataChanged(0, 6);
    graph.Solve();
    EXPECT_EQ(calc.updates.back(), (PartIDList{6}));
}

TEST_F(Graph, FieldMeaningsChangedClearsTheCacheAndMarksChangedInputs) {
    Make("Contests");
    Make("Results");
    Entity& same = Make("Same", {0});
    Entity& moved = Make("Moved", {0});
    graph.EntityDataChanged(0, 1);
    graph.Solve();
    const auto version = registry.ParsingVersion();
    moved.Reads({1});
    graph.FieldMeaningsChanged();
    EXPECT_EQ(registry.ParsingVersion(), version + 1);
    graph.Solve();
    EXPECT_EQ(moved.updates.back(), (PartIDList{0}));
    EXPECT_EQ(same.updates.size(), 1u);
    EXPECT_FALSE(graph.IsAnalyzing());
}

TEST_F(Graph, ShowDrawsTreesWithLabelsAndSummaries) {
    for (int i = 0; i < 101; ++i) Make("S" + std::to_string(i));
    std::vector<std::int64_t> all(101);
    for (int i = 0; i < 101; ++i) all[i] = i;
    Make("Big", all);  // 101
    entities.push_back(std::make_unique<Entity>("Result5", nullptr));
    entities.back()->Reads({103});
    graph.RegisterEntity("Result5", "Finish", *entities.back());  // 102
    Make("Time", {104});                                          // 103
    Make("Contests");                                             // 104
    EXPECT_EQ(graph.Show(),
              "Big\r\n|__[101 dependencies..]\r\n\r\n"
              "Result5: Finish\r\n|__Time\r\n|  |__Contests\r\n\r\n"
              "Time\r\n|__Contests\r\n\r\n");
}

TEST_F(Graph, MarkingFromTwoThreadsWhileReadersDraw) {
    Make("Left");
    Make("Right");
    Entity& both = Make("Both", {0, 1});
    for (int i = 0; i < 20; ++i) Make("Chain" + std::to_string(i), {static_cast<std::int64_t>(i + 2)});
    std::atomic<bool> stop{false};
    std::jthread reader([&] {
        while (!stop) {
            (void)graph.Show();
            (void)graph.CircularReferences();
        }
    });
    {
        std::jthread left([&] {
            for (PartID p = 1; p <= 50; ++p) graph.EntityDataChanged(0, p);
        });
        std::jthread right([&] {
            for (PartID p = 51; p <= 90; ++p) graph.EntityDataChanged(1, p);
        });
    }
    stop = true;
    reader.join();
    graph.Solve();
    ASSERT_EQ(both.updates.size(), 1u);
    PartIDList got = both.updates[0];
    std::sort(got.begin(), got.end());
    PartIDList want;
    for (PartID p = 1; p <= 90; ++p) want.push_back(p);
    EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace qelserver::events::engine::dependencies
