// The overwrite-values entity over a real event file and graph: every set or deleted value marks its
// participant for the results that read the entity, failures mark nothing, and the table's listeners
// follow deleted and renumbered results and deleted participants without marking.
#include "qelserver/pkg/events/engine/results/overwritevalues/overwritevalues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/gofmt/gofmt.h"
#include "qelserver/pkg/events/memdb/entitytable/test_event.h"

namespace qelserver::events::engine::results::overwritevalues {
namespace {

namespace errors = lib::log::errors;
using eventmodel::Decimal;

class FlakyStore : public database::sqlite::SQLite {
public:
    using SQLite::SQLite;
    bool failSave = false;
    std::int64_t failDeleteOf = 0;
    Result<std::int64_t> OverwriteCreateOrUpdate(const eventmodel::Overwrite& o) override {
        if (failSave) return std::unexpected(errors::New("disk full"));
        return SQLite::OverwriteCreateOrUpdate(o);
    }
    Result<void> OverwriteDeleteByID(std::int64_t id) override {
        if (id == failDeleteOf) return std::unexpected(errors::New("disk full"));
        return SQLite::OverwriteDeleteByID(id);
    }
};

class Participants final : public memdb::gen::Participants {
public:
    std::map<PartID, std::int64_t> ids;
    memdb::gen::Result<std::int64_t> BibByPID(PartID pid) override { return IDByPID(pid); }
    memdb::gen::Result<std::int64_t> IDByPID(PartID pid) override {
        if (auto it = ids.find(pid); it != ids.end()) return it->second;
        return std::unexpected(errors::New(lib::gofmt::Sprintf("pid %d not found", pid)));
    }
};

// A result that lists the entity among its inputs; records its updates.
struct ResultReader final : dependencies::DependencyEntity {
    explicit ResultReader(std::int64_t input) : input(input) {}
    std::optional<dependencies::Dependency> GetDependency() override {
        dependencies::Dependency d;
        d.AddEntity(input);
        return d;
    }
    void InfluentialsChangedConfigNotification() override {}
    void Update(const PartIDList& pids) override { updates.insert(updates.end(), pids.begin(), pids.end()); }
    std::int64_t input;
    PartIDList updates;
};

// Participants with stored IDs 10, 20, 30 have handles 1, 2, 3; handle 9 has no participant.
class OverwriteEntity : public memdb::entitytable::TestEvent<FlakyStore> {
protected:
    void SetUp() override {
        TestEvent::SetUp();
        if (HasFatalFailure()) return;
        for (std::int64_t id : {10, 20, 30})
            ASSERT_TRUE(db().Exec("INSERT INTO participants (ID, Bib) VALUES (?, ?)", {id, id}));
        for (PartID pid = 1; pid <= 3; ++pid) {
            participants.ids[pid] = pid * 10;
            ASSERT_TRUE(pids.IDIndex->Set(pid * 10, pid));
        }
        store.emplace(db(), pids, aug(), clock());
        values = NewOverwriteValues(registry, *store, graph);
        reader.emplace(values->EntityID());
        graph.RegisterEntity("Result3", "", *reader);
        graph.Solve();
    }
    void TearDown() override {
        values.reset();
        TestEvent::TearDown();
    }
    // The handles the result was updated for by the next Solve, ascending.
    PartIDList solved() {
        reader->updates.clear();
        graph.Solve();
        auto out = reader->updates;
        std::sort(out.begin(), out.end());
        return out;
    }
    void set(PartID pid, std::int64_t result, std::int64_t raw) {
        auto r = values->InsertChange(pid, result, Decimal::FromRaw(raw));
        ASSERT_TRUE(r) << r.error().Text();
    }
    // The texts of Get, "-" for an empty value.
    std::vector<std::string> got(const PartIDList& list, std::int64_t result) {
        auto r = values->Get(list, result);
        EXPECT_TRUE(r) << r.error().Text();
        std::vector<std::string> out;
        if (!r) return out;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const auto v = (*r)->Item(static_cast<std::int64_t>(i));
            out.push_back(eventmodel::variant::IsEmpty(v) ? "-" : eventmodel::variant::ToString(v));
        }
        return out;
    }
    std::int64_t count(const PartIDList& list, const std::vector<std::int64_t>& results) {
        auto r = values->Count(list, results);
        EXPECT_TRUE(r) << r.error().Text();
        return r.value_or(-1);
    }
    std::size_t fileRows() { return db().OverwritesLoad().value().size(); }

    Participants participants;
    memdb::gen::PartIDs pids{participants};
    fields::Fields registry{aug(), pids};
    Dependencies graph{registry, aug()};
    std::optional<Store> store;
    std::unique_ptr<OverwriteValues> values;
    std::optional<ResultReader> reader;
};

TEST_F(OverwriteEntity, SetTwiceKeepsOneRowAndMarksTheParticipant) {
    set(2, 3, 125000);
    EXPECT_EQ(solved(), (PartIDList{2}));
    const auto firstID = db().OverwritesLoad().value().at(0)->ID;

    set(2, 3, 99000);
    EXPECT_EQ(solved(), (PartIDList{2}));
    const auto rows = db().OverwritesLoad().value();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->ID, firstID);
    EXPECT_EQ(rows[0]->Value.Raw(), 99000);
    EXPECT_EQ(got({1, 2, 3}, 3), (std::vector<std::string>{"-", "9.9", "-"}));
}

TEST_F(OverwriteEntity, FailuresChangeAndMarkNothing) {
    auto unknown = values->InsertChange(9, 3, Decimal::FromRaw(10000));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().Text(), "pid 9 not found");

    db().failSave = true;
    auto full = values->InsertChange(1, 3, Decimal::FromRaw(10000));
    ASSERT_FALSE(full);
    EXPECT_NE(full.error().Text().find("disk full"), std::string::npos) << full.error().Text();

    EXPECT_TRUE(solved().empty());
    EXPECT_EQ(fileRows(), 0u);
    EXPECT_EQ(count({}, {}), 0);
}

TEST_F(OverwriteEntity, DeleteMarksEveryDeletedValuesParticipant) {
    set(1, 3, 10000);
    set(2, 3, 20000);
    set(2, 5, 30000);
    set(3, 5, 40000);
    solved();

    ASSERT_TRUE(values->Delete({2, 3}, {5}));
    EXPECT_EQ(solved(), (PartIDList{2, 3}));
    EXPECT_EQ(count({}, {}), 2);

    ASSERT_TRUE(values->Delete({}, {}));
    EXPECT_EQ(solved(), (PartIDList{1, 2}));
    EXPECT_EQ(count({}, {}), 0);
    EXPECT_EQ(fileRows(), 0u);

    // Nothing matched: nothing to mark.
    ASSERT_TRUE(values->Delete({}, {}));
    EXPECT_TRUE(solved().empty());
}

TEST_F(OverwriteEntity, FailedDeleteKeepsAllAndMarksNothing) {
    set(1, 3, 10000);
    set(2, 3, 20000);
    solved();
    db().failDeleteOf = db().OverwritesLoad().value().at(1)->ID;
    auto r = values->Delete({}, {});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Text().find("disk full"), std::string::npos) << r.error().Text();
    EXPECT_TRUE(solved().empty());
    EXPECT_EQ(count({}, {}), 2);
    EXPECT_EQ(fileRows(), 2u);
}

TEST_F(OverwriteEntity, CountAndGetSelectByHandleAndResult) {
    set(1, 5, 10000);
    set(2, 5, 20000);
    set(2, 6, 30000);
    struct Case {
        PartIDList pids;
        std::vector<std::int64_t> results;
        std::int64_t want;
    };
    for (const auto& c :
         std::vector<Case>{{{}, {5}, 2}, {{2}, {}, 2}, {{2}, {6}, 1}, {{3}, {}, 0}, {{}, {}, 3}, {{1, 2}, {5, 6}, 3}}) {
        EXPECT_EQ(count(c.pids, c.results), c.want)
            << testing::PrintToString(c.pids) << testing::PrintToString(c.results);
    }
    EXPECT_EQ(got({3, 2, 1, 2}, 5), (std::vector<std::string>{"-", "2", "1", "2"}));
}

TEST_F(OverwriteEntity, ListenersFollowResultsAndParticipantsWithoutMarking) {
    set(1, 5, 10000);
    set(2, 5, 20000);
    set(2, 7, 30000);
    solved();

    ASSERT_TRUE(graph.Listeners().ResultIDChanged(5, 8));
    EXPECT_EQ(got({1, 2}, 8), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(got({1, 2}, 5), (std::vector<std::string>{"-", "-"}));
    EXPECT_EQ(count({}, {8}), 2);

    ASSERT_TRUE(graph.Listeners().ResultDeleted(7));
    EXPECT_EQ(count({}, {7}), 0);
    EXPECT_EQ(fileRows(), 2u);

    ASSERT_TRUE(graph.Listeners().ParticipantDeleted({1}));
    EXPECT_EQ(got({1, 2}, 8), (std::vector<std::string>{"-", "2"}));
    EXPECT_TRUE(solved().empty());
}

TEST_F(OverwriteEntity, DestroyedWrapperLeavesTheGraph) {
    const auto id = values->EntityID();
    values.reset();
    // The listeners are gone: firing reaches nothing, and the slot is free again.
    EXPECT_TRUE(graph.Listeners().ResultDeleted(5));
    ResultReader other(0);
    EXPECT_EQ(graph.RegisterEntity("Other", "", other), id);
    graph.UnregisterEntity(id);
}

}  // namespace
}  // namespace qelserver::events::engine::results::overwritevalues
