// The voucher entity over a real store and graph: lookups by code and contest, counting uses, and
// what the readers hear when a save or delete stops half-way.
#include "qelserver/pkg/events/engine/vouchers/vouchers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qelserver/pkg/events/engine/dependencies/dependencytest/dependencytest.h"
#include "qelserver/pkg/events/memdb/entitytable/test_event.h"
#include "qelserver/pkg/events/memdb/gen/gentest/gentest.h"

namespace qelserver::events::engine::vouchers {
namespace {

namespace errors = lib::log::errors;
using memdb::gen::PartIDList;

class FlakyStore : public database::sqlite::SQLite {
public:
    using SQLite::SQLite;
    int failSaveAt = 0, saves = 0;  // the call that fails (0: none)
    Result<std::int64_t> VoucherCreateOrUpdate(const Voucher& v) override {
        if (++saves == failSaveAt) return std::unexpected(errors::New("disk full"));
        return SQLite::VoucherCreateOrUpdate(v);
    }
};

class VouchersTest : public memdb::entitytable::TestEvent<FlakyStore> {
protected:
    void SetUp() override {
        TestEvent::SetUp();
        if (HasFatalFailure()) return;
        store.emplace(db(), aug(), clock());
        vouchers.emplace(*store, graph);
        reader.emplace(vouchers->EntityID());
        graph.RegisterEntity("Reader", "", *reader);
        graph.Solve();
    }
    void TearDown() override {
        vouchers.reset();
        TestEvent::TearDown();
    }
    std::vector<PartIDList> solved() {
        reader->updates.clear();
        graph.Solve();
        return reader->updates;
    }
    std::vector<std::int64_t> save(const std::vector<Voucher>& records) {
        auto ids = vouchers->InsertChange(records);
        EXPECT_TRUE(ids) << ids.error().Text();
        return ids.value_or(std::vector<std::int64_t>{});
    }

    memdb::gen::gentest::NoParticipants participants;
    memdb::gen::PartIDs pids{participants};
    fields::Fields registry{aug(), pids};
    Dependencies graph{registry, aug()};
    std::optional<Store> store;
    std::optional<Vouchers> vouchers;
    std::optional<dependencies::dependencytest::Reader> reader;
};

TEST_F(VouchersTest, LookupsByCodeAndContest) {
    const auto ids = save({{.Code = "SUMMER", .Remark = "all"},
                           {.Code = "TWO", .Contests = std::vector<std::int64_t>{2, 3}},
                           {.Code = "A", .Contests = std::vector<std::int64_t>{1}, .OrderPos = 1},
                           {.Code = "A", .Contests = std::vector<std::int64_t>{2}, .OrderPos = 2}});
    // The ID found for a code and contest, 0 for none.
    const auto one = [&](std::string_view code, std::int64_t contest) {
        auto v = vouchers->GetVoucher(code, contest);
        EXPECT_TRUE(v) << v.error().Text();
        return v && *v ? (*v)->ID : 0;
    };
    struct Case {
        const char* code;
        std::int64_t contest;
        std::int64_t want;
    };
    for (const Case& c : std::vector<Case>{{"summer", 9, ids[0]},
                                           {"TWO", 1, 0},
                                           {"two", 3, ids[1]},
                                           {"A", 2, ids[3]},
                                           {"a", -1, ids[2]},
                                           {"", 1, 0},
                                           {"nothing", 1, 0}}) {
        EXPECT_EQ(one(c.code, c.contest), c.want) << c.code << " " << c.contest;
    }
    const std::vector<std::string> codes{"a", "A", "", "Summer", "x"};
    auto many = vouchers->GetByCodeAndContest(codes, std::vector<std::int64_t>{-1, 1, 1, 4, 1});
    ASSERT_TRUE(many);
    std::vector<std::int64_t> got;
    for (const auto& v : *many) got.push_back(v ? v->ID : 0);
    EXPECT_EQ(got, (std::vector<std::int64_t>{0, ids[2], 0, ids[0], 0}));  // -1 is no contest of its own here
}

TEST_F(VouchersTest, UseCountsAndTellsNobody) {
    save({{.Code = "SUMMER"}});
    (void)solved();
    EXPECT_TRUE(vouchers->Use("nothing", 1));
    ASSERT_TRUE(vouchers->Use("summer", 1));
    ASSERT_TRUE(vouchers->Use("SUMMER", 1));
    auto v = vouchers->GetVoucher("summer", 1);
    ASSERT_TRUE(v && *v);
    EXPECT_EQ((*v)->UseCounter, 2);
    EXPECT_EQ(solved(), std::vector<PartIDList>{});
}

TEST_F(VouchersTest, ChangesThatStopHalfWayTellWhatTheyDid) {
    const auto ids = save({{.Code = "A"}, {.Code = "B"}});
    EXPECT_EQ(solved(), (std::vector<PartIDList>{{0}}));

    const auto r = vouchers->Delete({ids[0], 999, ids[1]});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "voucher 999 not found");
    EXPECT_EQ(errors::No(r.error()), -400);
    auto left = vouchers->Get();
    ASSERT_TRUE(left);
    ASSERT_EQ(left->size(), 1u);
    EXPECT_EQ(left->front()->ID, ids[1]);
    EXPECT_EQ(solved(), (std::vector<PartIDList>{{0}}));

    db().failSaveAt = db().saves + 2;
    const auto saved = vouchers->InsertChange({{.Code = "C"}, {.Code = "D"}});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().Text(), "disk full");
    EXPECT_TRUE(*vouchers->GetVoucher("c", 1));
    EXPECT_EQ(solved(), (std::vector<PartIDList>{{0}}));

    EXPECT_FALSE(vouchers->Delete({999}));  // nothing deleted: nobody told
    EXPECT_EQ(solved(), std::vector<PartIDList>{});
}

}  // namespace
}  // namespace qelserver::events::engine::vouchers
