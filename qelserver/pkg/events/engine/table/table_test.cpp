// The value-table entity over a real store and graph: a save marks the readers of the table for all
// participants, a failed save marks nothing, lookups pass through.
#include "qelserver/pkg/events/engine/table/table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelserver/pkg/events/engine/dependencies/dependencytest/dependencytest.h"
#include "qelserver/pkg/events/memdb/entitytable/test_event.h"
#include "qelserver/pkg/events/memdb/gen/gentest/gentest.h"

namespace qelserver::events::engine::table {
namespace {

namespace lists = eventmodel::variant::lists;
using eventmodel::TableValue;
using memdb::gen::PartID;
using memdb::gen::PartIDList;

class FlakyStore : public database::sqlite::SQLite {
public:
    using SQLite::SQLite;
    bool fail = false;
    Result<void> TableValueCreate(const TableValue& v) override {
        if (fail) return std::unexpected(lib::log::errors::New("disk full"));
        return SQLite::TableValueCreate(v);
    }
};

using memdb::gen::gentest::NoParticipants;

using dependencies::dependencytest::Reader;

class TableEntity : public memdb::entitytable::TestEvent<FlakyStore> {
protected:
    void SetUp() override {
        TestEvent::SetUp();
        if (HasFatalFailure()) return;
        store.emplace(db(), aug(), clock());
        table = NewTable(*store, graph);
        reader.emplace(table->EntityID());
        graph.RegisterEntity("Formula", "", *reader);
        graph.Solve();
    }
    std::vector<PartIDList> solved() {
        reader->updates.clear();
        graph.Solve();
        return reader->updates;
    }
    // Returns the texts of one lookup of first keys.
    std::vector<std::string> lookup(std::vector<std::string> keys) {
        std::vector<lists::StringListPtr> cols{lists::StringList::FromValues(std::move(keys))};
        auto got = table->GetValueMulti(cols);
        EXPECT_FALSE(got.err) << got.err.Text();
        std::vector<std::string> out;
        for (std::size_t i = 0; i < got.values->Values().size(); ++i) {
            out.push_back(eventmodel::variant::ToString(got.values->Item(static_cast<std::int64_t>(i))));
        }
        return out;
    }

    NoParticipants participants;
    memdb::gen::PartIDs pids{participants};
    fields::Fields registry{aug(), pids};
    Dependencies graph{registry, aug()};
    std::optional<Store> store;
    std::unique_ptr<Table> table;
    std::optional<Reader> reader;
};

TEST_F(TableEntity, SaveMarksEveryReaderForAll) {
    ASSERT_TRUE(table->SaveTable({{.ID = 1, .Index1 = "A", .Value = "12,5"}, {.ID = 2, .Index1 = "B", .Value = "x"}}));
    EXPECT_EQ(solved(), (std::vector<PartIDList>{{0}}));
    EXPECT_EQ(lookup({"A", "B", "C"}), (std::vector<std::string>{"12.5", "x", "0"}));

    ASSERT_TRUE(table->SaveTable({}));
    EXPECT_EQ(solved(), (std::vector<PartIDList>{{0}}));
    EXPECT_EQ(lookup({"A"}), (std::vector<std::string>{"0"}));
    auto all = table->Get();
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->empty());
}

TEST_F(TableEntity, FailedSaveMarksNothing) {
    ASSERT_TRUE(table->SaveTable({{.ID = 1, .Index1 = "A", .Value = "7"}}));
    solved();
    db().fail = true;
    auto r = table->SaveTable({{.ID = 1, .Index1 = "A", .Value = "8"}});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Text().find("disk full"), std::string::npos) << r.error().Text();
    EXPECT_TRUE(solved().empty());
    EXPECT_EQ(lookup({"A"}), (std::vector<std::string>{"7"}));
}

}  // namespace
}  // namespace qelserver::events::engine::table
