#include "qelserver/pkg/events/memdb/gen/partids.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

namespace qelserver::events::memdb::gen {
namespace partids_test {

namespace errors = lib::log::errors;

// The participants table's part: bib and ID of each handle that has a record.
class FakeParticipants : public Participants {
public:
    Result<std::int64_t> BibByPID(PartID pid) override { return find(bibs, pid); }
    Result<std::int64_t> IDByPID(PartID pid) override { return find(ids, pid); }
    std::map<PartID, std::int64_t> bibs, ids;

private:
    static Result<std::int64_t> find(const std::map<PartID, std::int64_t>& m, PartID pid) {
        auto it = m.find(pid);
        if (it == m.end()) return std::unexpected(errors::New("pid " + std::to_string(pid) + " not found"));
        return it->second;
    }
};

class PartIDsTest : public ::testing::Test {
protected:
    FakeParticipants parts;
    PartIDs pids{parts};
};

TEST_F(PartIDsTest, HandlesAscendAndAreNeverGivenTwice) {
    EXPECT_EQ(pids.MaxPID(), 0);
    EXPECT_EQ(pids.GetNew(), 1);
    EXPECT_EQ(pids.GetNewMulti(3), (PartIDList{2, 3, 4}));
    EXPECT_EQ(pids.GetNewMulti(0), PartIDList{});
    EXPECT_EQ(pids.GetNewMulti(-2), PartIDList{});
    EXPECT_EQ(pids.AllPIDs(), (PartIDList{1, 2, 3, 4}));

    pids.Remove(4);
    EXPECT_EQ(pids.GetNew(), 5) << "a removed handle is not given again";
    pids.RemoveAll();
    EXPECT_EQ(pids.AllPIDs(), PartIDList{});
    EXPECT_EQ(pids.MaxPID(), 5);
    EXPECT_EQ(pids.GetNew(), 6);
    EXPECT_EQ(pids.AllPIDs(), PartIDList{6});
}

TEST_F(PartIDsTest, Remove) {
    struct Case {
        std::string name;
        std::vector<PartID> removes;
        PartIDList want;
    };
    const std::vector<Case> cases = {
        {"first", {1}, {2, 3, 4, 5, 6}},
        {"last", {6}, {1, 2, 3, 4, 5}},
        {"middle keeps the order", {3}, {1, 2, 4, 5, 6}},
        {"after earlier removals the handle sits lower", {1, 2, 6, 5}, {3, 4}},
        {"twice", {4, 4}, {1, 2, 3, 5, 6}},
        {"never given out", {7, 1000}, {1, 2, 3, 4, 5, 6}},
        {"zero and temporary handles", {0, -1, -2147483647 - 1}, {1, 2, 3, 4, 5, 6}},
        {"all", {6, 5, 4, 3, 2, 1, 1}, {}},
    };
    for (const auto& c : cases) {
        FakeParticipants p;
        PartIDs ids(p);
        ids.GetNewMulti(6);
        for (PartID pid : c.removes) ids.Remove(pid);
        EXPECT_EQ(ids.AllPIDs(), c.want) << c.name;
    }
}

TEST_F(PartIDsTest, AllPIDsIsAPrivateCopy) {
    pids.GetNewMulti(3);
    PartIDList all = pids.AllPIDs();
    pids.Remove(2);
    pids.GetNew();
    EXPECT_EQ(all, (PartIDList{1, 2, 3}));
    all.push_back(99);
    EXPECT_EQ(pids.AllPIDs(), (PartIDList{1, 3, 4}));
}

TEST_F(PartIDsTest, ReverseLookupsForwardTheTablesAnswer) {
    const PartID pid = pids.GetNew();
    parts.bibs[pid] = 101;
    parts.ids[pid] = 7;
    parts.bibs[-1] = 0;  // a temporary record
    EXPECT_EQ(pids.BibByPID(pid).value(), 101);
    EXPECT_EQ(pids.IDByPID(pid).value(), 7);
    EXPECT_EQ(pids.BibByPID(-1).value(), 0);
    auto missing = pids.IDByPID(55);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Text(), "pid 55 not found");
}

// The fill of the participants table: both index locks held, handles taken inside them.
TEST_F(PartIDsTest, FillUnderBothIndexLocks) {
    struct Basics {
        std::int64_t id, bib;
    };
    const std::vector<Basics> stored = {{10, 1}, {11, 2}, {12, 999999999}, {10, 5}};
    pids.BibIndex->Resize(999999999 + 10, 4);
    pids.IDIndex->Resize(12 + 10, 4);
    auto r = pids.BibIndex->Write([&](IndexWriter& bibs) -> Result<void> {
        return pids.IDIndex->Write([&](IndexWriter& ids) -> Result<void> {
            for (const auto& p : stored) {
                if (ids.Get(p.id).second) continue;
                const PartID pid = pids.GetNew();
                if (auto s = bibs.Set(p.bib, pid); !s) return s;
                if (auto s = ids.Set(p.id, pid); !s) return s;
            }
            return {};
        });
    });
    ASSERT_TRUE(r);
    EXPECT_EQ(pids.AllPIDs(), (PartIDList{1, 2, 3}));
    EXPECT_EQ(pids.BibIndex->Get(999999999), std::make_pair(PartID{3}, true));
    EXPECT_EQ(pids.BibIndex->Get(5), std::make_pair(PartID{0}, false)) << "a second row of an ID gets no handle";
    EXPECT_EQ(pids.IDIndex->Get(11), std::make_pair(PartID{2}, true));
    EXPECT_EQ(pids.BibIndex->MaxExisting(), 999999999);
    EXPECT_EQ(pids.IDIndex->MaxExisting(), 12);
}

TEST_F(PartIDsTest, ConcurrentAllocationGivesEveryHandleOnce) {
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    std::vector<PartIDList> got(kThreads);
    {
        std::vector<std::jthread> ts;
        for (int t = 0; t < kThreads; ++t) {
            ts.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) {
                    if (i % 2) {
                        got[t].push_back(pids.GetNew());
                    } else {
                        for (PartID p : pids.GetNewMulti(2)) got[t].push_back(p);
                    }
                }
            });
        }
    }
    PartIDList all;
    for (const auto& g : got) all.insert(all.end(), g.begin(), g.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), std::size_t{kThreads} * kEach * 3 / 2);
    for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], static_cast<PartID>(i + 1));
    EXPECT_EQ(pids.AllPIDs(), all);
}

}  // namespace partids_test
}  // namespace qelserver::events::memdb::gen
