#include "qelserver/pkg/events/memdb/results/overwritevalues/overwritevalues.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/gofmt/gofmt.h"
#include "qelserver/pkg/events/memdb/entitytable/test_event.h"

namespace qelserver::events::memdb::results::overwritevalues {
namespace {

namespace errors = lib::log::errors;
using eventmodel::Decimal;

// A store whose overwrite deletes fail for one record ID.
class FlakyStore : public database::sqlite::SQLite {
public:
    using SQLite::SQLite;
    std::int64_t failDeleteOf = 0;
    Result<void> OverwriteDeleteByID(std::int64_t id) override {
        if (id == failDeleteOf) return std::unexpected(errors::New("disk full"));
        return SQLite::OverwriteDeleteByID(id);
    }
};

// The participants table's reverse look-up, from a fixed map.
class Participants : public gen::Participants {
public:
    std::map<PartID, std::int64_t> ids;
    Result<std::int64_t> BibByPID(PartID pid) override { return IDByPID(pid); }
    Result<std::int64_t> IDByPID(PartID pid) override {
        if (auto it = ids.find(pid); it != ids.end()) return it->second;
        return std::unexpected(errors::New(lib::gofmt::Sprintf("pid %d not found", pid)));
    }
};

// Participants with stored IDs 10, 20, 30 and 40 have handles 1, 2, 3 and 4; the one with ID 50 has none.
class OverwriteValuesTest : public entitytable::TestEvent<FlakyStore> {
protected:
    void SetUp() override {
        TestEvent::SetUp();
        if (HasFatalFailure()) return;
        for (std::int64_t id : {10, 20, 30, 40, 50})
            ASSERT_TRUE(db().Exec("INSERT INTO participants (ID, Bib) VALUES (?, ?)", {id, id}));
        for (PartID pid = 1; pid <= 4; ++pid) {
            participants_.ids[pid] = pid * 10;
            ASSERT_TRUE(pids_.IDIndex->Set(pid * 10, pid));
        }
        table_.emplace(db(), pids_, aug(), clock());
    }
    void Set(PartID pid, std::int64_t result, std::int64_t raw) {
        auto r = table_->InsertChange(pid, result, Decimal::FromRaw(raw));
        ASSERT_TRUE(r) << r.error().Text();
    }
    // "pid/result=raw" of every held value in table order.
    std::vector<std::string> Held() {
        std::vector<std::string> out;
        const auto all =
            table_->Read([](const auto& rd) -> Result<std::vector<Ref<OverwriteValue>>> { return rd.GetAll(); })
                .value();
        for (const auto& v : all)
            out.push_back(lib::gofmt::Sprintf("%d/%d=%d", v->PID, v->Overwrite.ResultID, v->Overwrite.Value.Raw()));
        return out;
    }
    // "participantID/result" of every file row in ID order.
    std::vector<std::string> FileRows() {
        std::vector<std::string> out;
        const auto rows = db().OverwritesLoad().value();
        for (const auto& o : rows) out.push_back(lib::gofmt::Sprintf("%d/%d", o->PID, o->ResultID));
        return out;
    }
    // The held value of a key, or an empty Ref.
    Ref<OverwriteValue> Entry(Key key) {
        return table_->Read([&](const auto& rd) -> Result<Ref<OverwriteValue>> { return rd.GetByPK(key); }).value();
    }
    // The text of the values that Get gives, "-" for an empty one.
    std::vector<std::string> Values(const PartIDList& pids, std::int64_t result) {
        std::vector<std::string> out;
        auto v = table_->Get(pids, result);
        EXPECT_TRUE(v) << v.error().Text();
        if (!v) return out;
        for (const auto& x : (*v)->Values()) {
            if (eventmodel::variant::IsEmpty(x)) {
                out.push_back("-");
            } else {
                EXPECT_EQ(eventmodel::variant::GetType(x), eventmodel::variant::kTypeDecimal);
                out.push_back(eventmodel::variant::ToDecimal(x).ToString());
            }
        }
        return out;
    }
    // A new table, not loaded, over the same file.
    void Renew() { table_.emplace(db(), pids_, aug(), clock()); }

    Participants participants_;
    gen::PartIDs pids_{participants_};
    std::optional<OverwriteValues> table_;
};

TEST_F(OverwriteValuesTest, GetGivesTheValueOrEmptyPerHandle) {
    Set(1, 3, 125000);
    Set(2, 4, 1);
    EXPECT_EQ(Values({1, 2, 9, 1}, 3), (std::vector<std::string>{"12.5", "-", "-", "12.5"}));
    EXPECT_TRUE(Values({}, 3).empty());
}

TEST_F(OverwriteValuesTest, ASecondValueUpdatesTheSameRow) {
    Set(1, 3, 5);
    const auto first = Entry(Key{1, 3});
    Set(1, 3, 7);
    EXPECT_EQ(first->Overwrite.Value.Raw(), 5);  // a reader's record never changes
    EXPECT_EQ(Held(), std::vector<std::string>{"1/3=7"});
    EXPECT_EQ(FileRows(), std::vector<std::string>{"10/3"});
    EXPECT_EQ(Entry(Key{1, 3})->Overwrite.ID, first->Overwrite.ID);
}

TEST_F(OverwriteValuesTest, AHandleWithoutParticipantIDStoresNothing) {
    auto r = table_->InsertChange(7, 3, Decimal::FromRaw(5));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "pid 7 not found");
    EXPECT_TRUE(Held().empty());
    EXPECT_TRUE(FileRows().empty());
}

TEST_F(OverwriteValuesTest, TheLoadLeavesOutRowsWithoutHandle) {
    ASSERT_TRUE(db().OverwriteCreateOrUpdate({.PID = 50, .ResultID = 3}));
    ASSERT_TRUE(db().OverwriteCreateOrUpdate({.PID = 20, .ResultID = 3, .Value = Decimal::FromRaw(9)}));
    EXPECT_EQ(Held(), std::vector<std::string>{"2/3=9"});
    EXPECT_EQ(table_->Count({}, {}).value(), 1);
}

TEST_F(OverwriteValuesTest, DeleteAndCountFilterByHandleAndResult) {
    struct Case {
        const char* name;
        PartIDList pids;
        std::vector<std::int64_t> results;
        PartIDList deleted;
        std::vector<std::string> left;
    };
    const std::vector<Case> cases = {
        {"everything", {}, {}, {1, 1, 2, 3}, {}},
        {"results 2 and 3", {}, {2, 3}, {1, 1, 2}, {"3/4=4"}},
        {"participant 1", {1}, {}, {1, 1}, {"2/3=3", "3/4=4"}},
        {"participant 1, result 3", {1, 9}, {3}, {1}, {"1/2=1", "2/3=3", "3/4=4"}},
        {"nothing matches", {4}, {}, {}, {"1/2=1", "1/3=2", "2/3=3", "3/4=4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(db().OverwriteDeleteAll());
        Renew();
        Set(1, 2, 1), Set(1, 3, 2), Set(2, 3, 3), Set(3, 4, 4);
        EXPECT_EQ(table_->Count(c.pids, c.results).value(), std::int64_t(c.deleted.size()));
        auto gone = table_->Delete(c.pids, c.results);
        ASSERT_TRUE(gone) << gone.error().Text();
        EXPECT_EQ(*gone, c.deleted);
        EXPECT_EQ(Held(), c.left);
        Renew();
        EXPECT_EQ(Held(), c.left);
    }
}

TEST_F(OverwriteValuesTest, AFailedDeleteDeletesNothing) {
    Set(1, 2, 1), Set(1, 3, 2), Set(2, 3, 3);
    db().failDeleteOf = Entry(Key{2, 3})->Overwrite.ID;
    auto gone = table_->Delete({}, {});
    ASSERT_FALSE(gone);
    const std::vector<std::string> all = {"1/2=1", "1/3=2", "2/3=3"};
    EXPECT_EQ(Held(), all);
    Renew();
    EXPECT_EQ(Held(), all);
}

TEST_F(OverwriteValuesTest, ParticipantDeletedChangesMemoryOnlyAndOnlyWhenLoaded) {
    Set(1, 2, 1), Set(2, 2, 2), Set(3, 2, 3);
    ASSERT_TRUE(table_->OnParticipantDeleted({2}));
    EXPECT_EQ(Held(), (std::vector<std::string>{"1/2=1", "3/2=3"}));
    ASSERT_TRUE(table_->OnParticipantDeleted({}));
    EXPECT_TRUE(Held().empty());
    EXPECT_EQ(FileRows().size(), 3u);  // the file's participant rows take their values along

    Renew();
    ASSERT_TRUE(table_->OnParticipantDeleted({}));
    EXPECT_FALSE(table_->IsLoaded());
}

TEST_F(OverwriteValuesTest, ResultIDChangedMovesFileAndMemoryWithNewRecords) {
    Set(1, 3, 1), Set(2, 8, 2), Set(2, 3, 3), Set(3, 4, 4);
    const auto before = Entry(Key{1, 3});
    ASSERT_TRUE(table_->OnResultIDChanged(3, 8));
    EXPECT_EQ(before->Overwrite.ResultID, 3);  // a reader's record never changes
    // Participant 2's moved value replaces, in its place, the one it held under 8 already.
    EXPECT_EQ(Held(), (std::vector<std::string>{"2/8=3", "3/4=4", "1/8=1"}));
    EXPECT_EQ(table_->Count({}, {8}).value(), 2);
    EXPECT_EQ(table_->Count({}, {3}).value(), 0);
    EXPECT_EQ(Values({1, 2}, 8), (std::vector<std::string>{"0.0001", "0.0003"}));
    EXPECT_EQ(Values({1, 2}, 3), (std::vector<std::string>{"-", "-"}));
    EXPECT_EQ(FileRows(), (std::vector<std::string>{"10/8", "20/8", "20/8", "30/4"}));

    Renew();
    ASSERT_TRUE(table_->OnResultIDChanged(4, 5));
    EXPECT_FALSE(table_->IsLoaded());
    EXPECT_EQ(FileRows(), (std::vector<std::string>{"10/8", "20/8", "20/8", "30/5"}));
}

TEST_F(OverwriteValuesTest, ResultDeletedDeletesFileAndMemory) {
    Set(1, 3, 1), Set(2, 4, 2);
    ASSERT_TRUE(table_->OnResultDeleted(3));
    EXPECT_EQ(Held(), std::vector<std::string>{"2/4=2"});
    EXPECT_EQ(FileRows(), std::vector<std::string>{"20/4"});
    Renew();
    ASSERT_TRUE(table_->OnResultDeleted(4));
    EXPECT_FALSE(table_->IsLoaded());
    EXPECT_TRUE(FileRows().empty());
}

}  // namespace
}  // namespace qelserver::events::memdb::results::overwritevalues
