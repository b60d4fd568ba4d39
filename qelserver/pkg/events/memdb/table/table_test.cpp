#include "qelserver/pkg/events/memdb/table/table.h"

#include <gtest/gtest.h>

#include "qelserver/pkg/events/memdb/entitytable/test_event.h"

namespace qelserver::events::memdb::table {
namespace {

namespace errors = lib::log::errors;
using eventmodel::TableValue;
using eventmodel::variant::Variant;

class FlakyStore : public database::sqlite::SQLite {
public:
    using SQLite::SQLite;
    int failAt = 0;  // the n-th create fails; 0 never
    int creates = 0;
    Result<void> TableValueCreate(const TableValue& v) override {
        if (++creates == failAt) return std::unexpected(errors::New("disk full"));
        return SQLite::TableValueCreate(v);
    }
};

class TableTest : public entitytable::TestEvent<FlakyStore> {
protected:
    static std::vector<TableValue> rows() {
        return {{.ID = 1, .Index1 = "A", .Value = "12"},
                {.ID = 2, .Index1 = "A", .Index2 = "x", .Value = "12,5"},
                {.ID = 3, .Index1 = "B", .Index2 = "0", .Value = "12.34567"},
                {.ID = 4, .Index1 = " ", .Value = "abc"},
                {.ID = 5, .Index1 = "B", .Value = "second"},
                {.ID = 6, .Index1 = "C", .Index2 = "1", .Index3 = "2", .Index4 = "3", .Value = ""}};
    }
    static lists::StringListPtr col(std::vector<std::string> v) { return lists::StringList::FromValues(std::move(v)); }
    static bool isInt(const Variant& v, std::int64_t n) {
        return eventmodel::variant::GetType(v) == eventmodel::variant::kTypeInt && eventmodel::variant::ToInt(v) == n;
    }
};

TEST_F(TableTest, Lookups) {
    Table t(db(), aug(), clock());
    ASSERT_TRUE(t.SaveTable(rows()));
    // Participants: A; A with x; B (keys B,0 — the row with the lower ID wins); blank; C,1,2,3 (empty
    // value gives the text); none.
    auto one = t.GetValueMulti(std::vector{col({"A", "A", "B", " ", "C", "Q"}), col({"", "x", "0", "", "1", ""}),
                                           col({"", "", "", "", "2", ""}), col({"", "", "", "", "3", ""}),
                                           col({"ignored", "", "", "", "", ""})});
    ASSERT_FALSE(one.err);
    EXPECT_TRUE(isInt(one.values->Item(0), 12));
    EXPECT_EQ(eventmodel::variant::GetType(one.values->Item(1)), eventmodel::variant::kTypeDecimal);
    EXPECT_EQ(eventmodel::variant::GetType(one.values->Item(2)), eventmodel::variant::kTypeFloat);
    EXPECT_EQ(eventmodel::variant::ToString(one.values->Item(3)), "abc");
    EXPECT_EQ(eventmodel::variant::GetType(one.values->Item(4)), eventmodel::variant::kTypeString);
    EXPECT_TRUE(isInt(one.values->Item(5), 0));
    auto single = t.GetValueMulti(std::vector{col({"A"})});
    EXPECT_TRUE(isInt(single.values->Item(0), 12));
}

TEST_F(TableTest, FailedSaveKeepsTheOldTable) {
    Table t(db(), aug(), clock());
    ASSERT_TRUE(t.SaveTable(rows()));
    db().failAt = db().creates + 3;
    ASSERT_FALSE(
        t.SaveTable({{.ID = 1, .Index1 = "Z", .Value = "1"}, {.ID = 2, .Value = "2"}, {.ID = 3, .Value = "3"}}));
    EXPECT_EQ(t.Get()->size(), rows().size());
    Table fresh(db(), aug(), clock());
    EXPECT_EQ(fresh.Get()->size(), rows().size()) << "the file keeps the old table too";

    ASSERT_TRUE(t.SaveTable({}));
    EXPECT_TRUE(t.Get()->empty());
    EXPECT_TRUE(isInt(t.GetValueMulti(std::vector{col({"A"})}).values->Item(0), 0));
}

TEST_F(TableTest, LoadFailureGivesZerosAndTheError) {
    ASSERT_TRUE(db().Exec("DROP TABLE tableValues"));
    Table t(db(), aug(), clock());
    auto r = t.GetValueMulti(std::vector{col({"A", "B"})});
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.Text().rfind("could not load table values: ", 0), 0u) << r.err.Text();
    EXPECT_EQ(r.values->Len(), 2);
    EXPECT_TRUE(isInt(r.values->Item(1), 0));
}

}  // namespace
}  // namespace qelserver::events::memdb::table
