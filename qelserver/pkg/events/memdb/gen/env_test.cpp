#include "qelserver/pkg/events/memdb/gen/env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/log/writers.h"

namespace qelserver::events::memdb::gen {
namespace env_test {

namespace log = lib::log;

bool isFreshID(const std::string& id) {
    return id.size() == 3 && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           id[0] != '0';
}

TEST(GetValueEnv, AbsentContext) {
    EXPECT_EQ(Depth(nullptr), 0);
    EXPECT_EQ(ID(nullptr), "");
    EXPECT_EQ(TaskTreeDepthGet(nullptr), 0);
    DepthInc(nullptr);
    DepthDec(nullptr);
    TaskTreeDepthInc(nullptr);
    TaskTreeDepthDec(nullptr);
    auto fresh = Copy(nullptr);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(isFreshID(ID(fresh.get()))) << ID(fresh.get());
    ASSERT_TRUE(fresh->UDFLoopDetected);
    EXPECT_FALSE(fresh->UDFLoopDetected->load());
}

TEST(GetValueEnv, FreshContext) {
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        auto env = NewGetValueEnv();
        const std::string id = ID(env.get());
        ASSERT_TRUE(isFreshID(id)) << id;
        seen.insert(id);
        EXPECT_EQ(env->AutoRankID, 0);
        EXPECT_TRUE(env->Selector.empty());
        EXPECT_FALSE(env->UDFParams || env->Invoice || env->PositionXList || env->CurrentRawDataEntry);
        EXPECT_EQ(env->UDFRecursionCount, 0);
        EXPECT_TRUE(env->ContextChainGet().empty());
        EXPECT_EQ(Depth(env.get()), 0);
        EXPECT_EQ(TaskTreeDepthGet(env.get()), 0);
    }
    // Uniform over 900 values: 2000 draws cover far more than half of them.
    EXPECT_GT(seen.size(), 700u);
    EXPECT_NE(NewGetValueEnv()->UDFLoopDetected, NewGetValueEnv()->UDFLoopDetected);
}

TEST(GetValueEnv, ContextChain) {
    constexpr auto E = ChainKind::kEntity;
    using Chain = std::vector<ChainEntry>;
    auto env = NewGetValueEnv();
    EXPECT_TRUE(env->ContextChainAdd(E, 5));
    EXPECT_TRUE(env->ContextChainAdd(E, 7));
    EXPECT_FALSE(env->ContextChainAdd(E, 5));
    EXPECT_EQ(env->ContextChainGet(), (Chain{{E, 5}, {E, 7}}));
    EXPECT_TRUE(env->ContextChainHas(E, 7));
    EXPECT_FALSE(env->ContextChainHas(E, 9));
    env->ContextChainRemove(E, 9);
    EXPECT_EQ(env->ContextChainGet(), (Chain{{E, 5}, {E, 7}}));
    env->ContextChainRemove(E, 5);
    EXPECT_EQ(env->ContextChainGet(), (Chain{{E, 7}}));
    EXPECT_EQ(&env->ContextChainGet(), &env->ContextChainGet()) << "the chain itself, not a copy";
}

// A guard and an entity of the same number are different entries: neither hides nor removes the other.
TEST(GetValueEnv, ContextChainKeepsKindsApart) {
    constexpr auto G = ChainKind::kGuard;
    constexpr auto E = ChainKind::kEntity;
    auto env = NewGetValueEnv();
    EXPECT_TRUE(env->ContextChainAdd(G, 3));
    EXPECT_FALSE(env->ContextChainHas(E, 3));
    EXPECT_TRUE(env->ContextChainAdd(E, 3));
    EXPECT_FALSE(env->ContextChainAdd(G, 3));
    env->ContextChainRemove(G, 3);
    EXPECT_TRUE(env->ContextChainHas(E, 3));
    EXPECT_FALSE(env->ContextChainHas(G, 3));
    EXPECT_EQ(env->ContextChainGet(), (std::vector<ChainEntry>{{E, 3}}));
}

TEST(GetValueEnv, CopyCarriesValuesAndSharesReferences) {
    auto parent = NewGetValueEnv();
    parent->AutoRankID = 12;
    parent->Selector = "A";
    parent->UDFRecursionCount = 2;
    parent->UDFParams =
        std::make_shared<const UDFParamMap>(UDFParamMap{{"X", {UDFParamValue{3, eventmodel::variant::RInt(4)}}}});
    parent->PositionXList = std::make_shared<const std::unordered_map<PartID, std::int64_t>>();
    parent->ContextChainAdd(ChainKind::kGuard, 1);
    DepthInc(parent.get());
    TaskTreeDepthInc(parent.get());

    auto child = Copy(parent.get());
    EXPECT_EQ(child->AutoRankID, 12);
    EXPECT_EQ(child->Selector, "A");
    EXPECT_EQ(child->UDFRecursionCount, 2);
    EXPECT_EQ(child->UDFParams, parent->UDFParams);
    EXPECT_EQ(child->PositionXList, parent->PositionXList);
    EXPECT_EQ(child->UDFLoopDetected, parent->UDFLoopDetected);
    EXPECT_EQ(child->ContextChainGet(), (std::vector<ChainEntry>{{ChainKind::kGuard, 1}}));
    EXPECT_EQ(Depth(child.get()), 1);
    EXPECT_EQ(TaskTreeDepthGet(child.get()), 1);

    // The child's own state leaves the parent alone ...
    EXPECT_TRUE(child->ContextChainAdd(ChainKind::kEntity, 2));
    DepthInc(child.get());
    TaskTreeDepthInc(child.get());
    child->AutoRankID = 99;
    EXPECT_EQ(parent->ContextChainGet(), (std::vector<ChainEntry>{{ChainKind::kGuard, 1}}));
    EXPECT_EQ(Depth(parent.get()), 1);
    EXPECT_EQ(TaskTreeDepthGet(parent.get()), 1);
    EXPECT_EQ(parent->AutoRankID, 12);
    // ... and the parent's later chain leaves the child alone.
    EXPECT_TRUE(parent->ContextChainAdd(ChainKind::kGuard, 3));
    EXPECT_EQ(child->ContextChainGet(), (std::vector<ChainEntry>{{ChainKind::kGuard, 1}, {ChainKind::kEntity, 2}}));
    // The loop flag is one, also for grandchildren.
    auto grandchild = Copy(child.get());
    grandchild->UDFLoopDetected->store(true);
    EXPECT_TRUE(parent->UDFLoopDetected->load());
}

TEST(GetValueEnv, ChildNames) {
    auto root = NewGetValueEnv();
    const std::string id = ID(root.get());
    auto c1 = Copy(root.get());
    auto c2 = Copy(root.get());
    auto c21 = Copy(c2.get());
    auto c22 = Copy(c2.get());
    auto c211 = Copy(c21.get());
    EXPECT_EQ(ID(c1.get()), id + "/1");
    EXPECT_EQ(ID(c2.get()), id + "/2");
    EXPECT_EQ(ID(c21.get()), id + "/2/1");
    EXPECT_EQ(ID(c22.get()), id + "/2/2");
    EXPECT_EQ(ID(c211.get()), id + "/2/1/1");
    EXPECT_EQ(ID(Copy(c1.get()).get()), id + "/1/1") << "each context counts its own copies";
}

TEST(GetValueEnv, ParallelCopiesOfOneParentGetDistinctNames) {
    auto parent = NewGetValueEnv();
    const std::string id = ID(parent.get());
    constexpr int kTasks = 8;
    constexpr int kCopies = 200;
    std::vector<std::vector<std::string>> names(kTasks);
    {
        std::vector<std::jthread> tasks;
        for (int t = 0; t < kTasks; ++t) {
            tasks.emplace_back([&, t] {
                for (int i = 0; i < kCopies; ++i) {
                    auto child = Copy(parent.get());
                    TaskTreeDepthInc(child.get());
                    // Each task works on its own copy, and its children are named after it.
                    auto grandchild = Copy(child.get());
                    EXPECT_EQ(ID(grandchild.get()), ID(child.get()) + "/1");
                    EXPECT_EQ(TaskTreeDepthGet(grandchild.get()), 1);
                    names[t].push_back(ID(child.get()));
                }
            });
        }
    }
    std::set<std::string> all;
    for (const auto& n : names) all.insert(n.begin(), n.end());
    ASSERT_EQ(all.size(), std::size_t{kTasks} * kCopies);
    for (int n = 1; n <= kTasks * kCopies; ++n) EXPECT_TRUE(all.count(id + "/" + std::to_string(n))) << n;
    EXPECT_EQ(TaskTreeDepthGet(parent.get()), 0);
}

class Capture final : public log::ByteSink {
public:
    lib::log::errors::Result<void> Write(std::string_view data) override {
        std::lock_guard lock(mu);
        records.emplace_back(data);
        return {};
    }
    std::mutex mu;
    std::vector<std::string> records;
};

class AugmentTest : public ::testing::Test {
protected:
    void SetUp() override { log::SetDefaultWriter({log::Level::Info, log::FormatJSON, log::WithOutput(capture)}); }
    void TearDown() override { log::SetDefaultWriter(); }
    // Returns the one record written by fn.
    template <class Fn>
    std::string record(Fn&& fn) {
        capture->records.clear();
        fn();
        EXPECT_EQ(capture->records.size(), 1u);
        return capture->records.empty() ? std::string() : capture->records.back();
    }
    std::shared_ptr<Capture> capture = std::make_shared<Capture>();
};

TEST_F(AugmentTest, EnvAddsItsIDAndIndentsByDepth) {
    auto env = NewGetValueEnv();
    const std::string field = "\"env\":\"" + ID(env.get()) + "\"";
    struct Case {
        int depth;
        std::string msg;
    };
    const std::vector<Case> cases = {{0, "\"msg\":\"m\""}, {1, "\"msg\":\"|_m\""}, {2, "\"msg\":\"|_|_m\""}};
    for (const auto& c : cases) {
        while (Depth(env.get()) < c.depth) DepthInc(env.get());
        const std::string rec = record([&] { log::Msg("m", EnvLog{env.get()}); });
        EXPECT_NE(rec.find(field), std::string::npos) << rec;
        EXPECT_NE(rec.find(c.msg), std::string::npos) << rec;
    }
    // Deeper than the prepared indentation.
    while (Depth(env.get()) < 70) DepthInc(env.get());
    std::string deep;
    for (int i = 0; i < 70; ++i) deep += "|_";
    const std::string rec = record([&] { log::Info().Msg("m", *env); });
    EXPECT_NE(rec.find("\"msg\":\"" + deep + "m\""), std::string::npos) << rec;
}

TEST_F(AugmentTest, AbsentEnvLeavesTheEntryAlone) {
    const std::string rec = record([] { log::Msg("m", EnvLog{nullptr}); });
    EXPECT_EQ(rec.find("\"env\""), std::string::npos) << rec;
    EXPECT_NE(rec.find("\"msg\":\"m\""), std::string::npos) << rec;
}

TEST_F(AugmentTest, LogAugmentorAddsTheEventID) {
    LogAugmentor aug;
    std::string rec = record([&] { log::Msg("m", aug); });
    EXPECT_NE(rec.find("\"eventID\":\"\""), std::string::npos) << rec;
    aug.SetEventID("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    auto env = NewGetValueEnv();
    DepthInc(env.get());
    rec = record([&] { log::Warn().Msg("loaded", aug, EnvLog{env.get()}); });
    EXPECT_NE(rec.find("\"eventID\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\""), std::string::npos) << rec;
    EXPECT_NE(rec.find("\"msg\":\"|_loaded\""), std::string::npos) << rec;
}

}  // namespace env_test
}  // namespace qelserver::events::memdb::gen
