#include "qelserver/pkg/events/memdb/results/rawdatarules/rawdatarules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qelserver/pkg/events/memdb/entitytable/test_event.h"

namespace qelserver::events::memdb::results::rawdatarules {
namespace {

namespace errors = lib::log::errors;

// A store whose rule saves fail for a rule of Mode 99 and that counts its rule deletes.
class FlakyStore : public database::sqlite::SQLite {
public:
    using SQLite::SQLite;
    int deletes = 0;
    std::int64_t failDeleteOf = 0;
    Result<std::int64_t> RawDataRuleCreateOrUpdate(const RawDataRule& r) override {
        if (r.Mode == 99) return std::unexpected(errors::New("disk full"));
        return SQLite::RawDataRuleCreateOrUpdate(r);
    }
    Result<void> RawDataRuleDelete(std::int64_t id) override {
        ++deletes;
        if (id == failDeleteOf) return std::unexpected(errors::New("disk full"));
        return SQLite::RawDataRuleDelete(id);
    }
};

RawDataRule rule(std::int64_t result, std::int64_t contest, std::int64_t mode = 0) {
    return {.ResultID = result, .ContestID = contest, .Mode = mode, .MinOffset = eventmodel::Decimal::FromRaw(-15000)};
}

class RawDataRulesTest : public entitytable::TestEvent<FlakyStore> {
protected:
    void SetUp() override {
        TestEvent::SetUp();
        if (HasFatalFailure()) return;
        table_.emplace(db(), aug(), clock());
    }
    // "id:result/contest" of every rule, from memory, or from a new table on the reopened file.
    std::vector<std::string> Rules(bool fromFile) {
        if (fromFile) {
            table_.reset();
            Reopen();
            table_.emplace(db(), aug(), clock());
        }
        std::vector<std::string> out;
        const auto all = table_->Get().value();
        for (const auto& r : all)
            out.push_back(std::to_string(r->ID) + ":" + std::to_string(r->ResultID) + "/" +
                          std::to_string(r->ContestID));
        return out;
    }
    // Rules 1 .. 4: results 5, 5, 6, 5 in contests 1, 2, 2, 3.
    void Fill() {
        auto ids = table_->InsertChange({rule(5, 1), rule(5, 2), rule(6, 2), rule(5, 3)});
        ASSERT_EQ(ids.value_or(std::vector<std::int64_t>{}), (std::vector<std::int64_t>{1, 2, 3, 4}));
    }
    std::optional<RawDataRules> table_;
};

TEST_F(RawDataRulesTest, InsertChangeReturnsTheIDsInTheOrderGiven) {
    auto first = rule(1, 1);
    first.ID = 7;
    ASSERT_TRUE(table_->InsertChange({first}));
    auto changed = first;
    changed.N = 3;
    auto ids = table_->InsertChange({rule(2, 1), changed, rule(3, 1)});
    ASSERT_TRUE(ids) << ids.error().Text();
    EXPECT_EQ(*ids, (std::vector<std::int64_t>{8, 7, 9}));
    EXPECT_EQ(table_->GetByID(7).value()->N, 3);
    EXPECT_EQ(table_->GetByID(8).value()->MinOffset.Raw(), -15000);
    const std::vector<std::string> want = {"7:1/1", "8:2/1", "9:3/1"};
    EXPECT_EQ(Rules(false), want);
    EXPECT_EQ(Rules(true), want);
}

TEST_F(RawDataRulesTest, AFailedSaveInTheListSavesNoneOfIt) {
    Fill();
    auto ids = table_->InsertChange({rule(7, 1), rule(7, 1, 99), rule(7, 2)});
    ASSERT_FALSE(ids);
    EXPECT_EQ(ids.error().Text(), "could not save raw data rule: disk full");
    const std::vector<std::string> want = {"1:5/1", "2:5/2", "3:6/2", "4:5/3"};
    EXPECT_EQ(Rules(false), want);
    EXPECT_EQ(Rules(true), want);
}

TEST_F(RawDataRulesTest, DeleteOfAMissingIDWritesNothing) {
    Fill();
    auto r = table_->Delete(9);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "raw data rule 9 not found");
    EXPECT_EQ(errors::No(r.error()), -400);
    EXPECT_EQ(db().deletes, 0);
    EXPECT_EQ(errors::No(table_->GetByID(9).error()), -404);
}

TEST_F(RawDataRulesTest, ListenersChangeTheRulesConcernedInFileAndMemory) {
    struct Case {
        const char* name;
        std::function<Result<void>(RawDataRules&)> event;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {"contest deleted", [](RawDataRules& t) { return t.OnContestDeleted(2); }, {"1:5/1", "4:5/3"}},
        {"result deleted", [](RawDataRules& t) { return t.OnResultDeleted(5); }, {"3:6/2"}},
        {"contest ID changed",
         [](RawDataRules& t) { return t.OnContestIDChanged(2, 8); },
         {"1:5/1", "2:5/8", "3:6/8", "4:5/3"}},
        {"result ID changed",
         [](RawDataRules& t) { return t.OnResultIDChanged(5, 9); },
         {"1:9/1", "2:9/2", "3:6/2", "4:9/3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Fill();
        // A table that is not loaded loads first.
        Rules(true);
        table_.emplace(db(), aug(), clock());
        ASSERT_FALSE(table_->IsLoaded());
        auto r = c.event(*table_);
        ASSERT_TRUE(r) << r.error().Text();
        EXPECT_EQ(Rules(false), c.want);
        EXPECT_EQ(Rules(true), c.want);
    }
}

TEST_F(RawDataRulesTest, AListenerThatFailsChangesNoRule) {
    Fill();
    db().failDeleteOf = 4;
    auto r = table_->OnResultDeleted(5);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "disk full");
    const std::vector<std::string> want = {"1:5/1", "2:5/2", "3:6/2", "4:5/3"};
    EXPECT_EQ(Rules(false), want);
    EXPECT_EQ(Rules(true), want);
}

}  // namespace
}  // namespace qelserver::events::memdb::results::rawdatarules
