#include "qelserver/pkg/events/memdb/results/results.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelserver/pkg/events/memdb/entitytable/test_event.h"

namespace qelserver::events::memdb::results {
namespace {

namespace errors = lib::log::errors;
using Def = eventmodel::Result;

// A store that counts its result deletes.
class CountingStore : public database::sqlite::SQLite {
public:
    using SQLite::SQLite;
    int deletes = 0;
    Result<void> ResultDelete(std::int64_t id) override {
        ++deletes;
        return SQLite::ResultDelete(id);
    }
};

Def def(std::int64_t id, std::string name, std::string formula = "") {
    return {.ID = id, .Name = std::move(name), .Formula = std::move(formula), .TimeFormat = "HH:mm:ss"};
}

class ResultsTest : public entitytable::TestEvent<CountingStore> {
protected:
    void SetUp() override {
        TestEvent::SetUp();
        if (HasFatalFailure()) return;
        table_.emplace(db(), aug(), clock());
    }
    // Stores the definitions under their own IDs.
    void Store(const std::vector<Def>& defs) {
        for (const auto& d : defs) ASSERT_EQ(table_->InsertChange({.OldID = 0, .Result = d}).value_or(-1), d.ID);
    }
    static std::vector<std::int64_t> IDs(Results& t) {
        std::vector<std::int64_t> out;
        const auto all = t.Get().value();
        for (const auto& d : all) out.push_back(d->ID);
        return out;
    }
    // The IDs in the file, read by a new table on the reopened file.
    std::vector<std::int64_t> FileIDs() {
        table_.reset();
        Reopen();
        table_.emplace(db(), aug(), clock());
        return IDs(*table_);
    }
    std::optional<Results> table_;
};

TEST_F(ResultsTest, AnIDMoveLeavesTheDefinitionUnderTheNewIDOnly) {
    Store({def(1, "Swim"), def(5, "Bike")});
    auto id = table_->InsertChange({.OldID = 5, .Result = def(8, "Bike moved")});
    ASSERT_EQ(id.value_or(-1), 8) << (id ? "" : id.error().Text());
    auto old = table_->GetByID(5);
    ASSERT_FALSE(old);
    EXPECT_EQ(errors::No(old.error()), -404);
    EXPECT_EQ(old.error().Text(), "result 5 not found");
    EXPECT_EQ(table_->GetByName("bike moved").value()->ID, 8);
    EXPECT_FALSE(table_->GetByName("Bike"));
    EXPECT_EQ(IDs(*table_), (std::vector<std::int64_t>{1, 8}));
    EXPECT_EQ(FileIDs(), (std::vector<std::int64_t>{1, 8}));
}

TEST_F(ResultsTest, AnIDMoveToATakenIDFailsAndLeavesBothAsTheyWere) {
    Store({def(1, "Swim"), def(5, "Bike")});
    auto id = table_->InsertChange({.OldID = 5, .Result = def(1, "Bike moved")});
    ASSERT_FALSE(id);
    EXPECT_EQ(table_->GetByID(1).value()->Name, "Swim");
    EXPECT_EQ(table_->GetByID(5).value()->Name, "Bike");
    EXPECT_EQ(FileIDs(), (std::vector<std::int64_t>{1, 5}));
    EXPECT_EQ(table_->GetByID(1).value()->Name, "Swim");
}

TEST_F(ResultsTest, AnIDMoveFromAnIDWithoutRowIsStoredInTheFile) {
    Store({def(1, "Swim")});
    auto id = table_->InsertChange({.OldID = 7, .Result = def(9, "Run")});
    ASSERT_EQ(id.value_or(-1), 9) << (id ? "" : id.error().Text());
    EXPECT_EQ(IDs(*table_), (std::vector<std::int64_t>{1, 9}));
    EXPECT_EQ(FileIDs(), (std::vector<std::int64_t>{1, 9}));  // not held in memory alone
    EXPECT_EQ(table_->GetByID(9).value()->Name, "Run");
}

TEST_F(ResultsTest, SavingAnExistingIDReplacesItInPlace) {
    Store({def(1, "Swim"), def(2, "Bike")});
    const auto before = table_->GetByID(1).value();
    ASSERT_EQ(table_->InsertChange({.OldID = 0, .Result = def(1, "Swim 2")}).value_or(-1), 1);
    EXPECT_EQ(before->Name, "Swim");  // a reader's record never changes
    EXPECT_EQ(table_->GetByID(1).value()->Name, "Swim 2");
    EXPECT_EQ(IDs(*table_), (std::vector<std::int64_t>{1, 2}));
    auto added = table_->InsertChange({.OldID = 0, .Result = def(0, "New")});
    EXPECT_EQ(added.value_or(-1), 3);  // the file's next ID
    EXPECT_EQ(table_->InsertChange({.OldID = 2, .Result = def(0, "X")}).error().Text(), "no new result ID given");
    EXPECT_EQ(IDs(*table_), (std::vector<std::int64_t>{1, 2, 3}));
}

TEST_F(ResultsTest, GetByNameIgnoresLetterCaseAndPrefersTheLowestID) {
    Store({def(4, "Finish"), def(2, "FINISH"), def(3, "Straße")});
    EXPECT_EQ(table_->GetByName("finish").value()->ID, 2);
    EXPECT_EQ(table_->GetByName("STRASSE").value()->ID, 3);
    auto missing = table_->GetByName("Start");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Text(), "result with name \"Start\" not found");
    EXPECT_EQ(errors::No(missing.error()), -404);
    ASSERT_TRUE(table_->Delete(2));
    EXPECT_EQ(table_->GetByName("finish").value()->ID, 4);
}

TEST_F(ResultsTest, GetIDsFromToWalksOrProbes) {
    Store({def(1, "A"), def(3, "B"), def(7, "C")});
    struct Case {
        std::int64_t from, to;
        std::vector<std::int64_t> want;
    };
    const std::vector<Case> cases = {
        {-5, 3, {0, 1, 3}}, {2, 6, {3}},         {0, -1, {0}},        {5, 4, {}},
        {3, 3, {3}},        {1, 100, {1, 3, 7}}, {7, INT64_MAX, {7}}, {8, INT64_MIN, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(table_->GetIDsFromTo(c.from, c.to).value(), c.want) << c.from << ".." << c.to;
    }
}

TEST_F(ResultsTest, IDQueriesAndNames) {
    EXPECT_EQ(table_->GetFirstID().value(), 0);
    Store({def(5, "Total", "[T1]+[T2]"), def(3, "Swim"), def(9, "Bike")});
    EXPECT_EQ(table_->GetFirstID().value(), 3);
    EXPECT_EQ(table_->GetIDs(false).value(), (std::vector<std::int64_t>{3, 5, 9}));
    EXPECT_EQ(table_->GetIDs(true).value(), (std::vector<std::int64_t>{3, 9}));
    auto names = table_->GetNames(*lists::IntList::FromValues({-1, 3, 3, 11, 0, 9}));
    ASSERT_TRUE(names);
    EXPECT_EQ((*names)->Values(), (std::vector<std::string>{"", "Swim", "Swim", "", "", "Bike"}));
}

TEST_F(ResultsTest, DeleteOfAMissingIDWritesNothing) {
    Store({def(1, "Swim")});
    auto r = table_->Delete(4);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "result 4 not found");
    EXPECT_EQ(errors::No(r.error()), -400);
    EXPECT_EQ(db().deletes, 0);
    ASSERT_TRUE(table_->Delete(1));
    EXPECT_EQ(db().deletes, 1);
    EXPECT_TRUE(FileIDs().empty());
}

}  // namespace
}  // namespace qelserver::events::memdb::results
