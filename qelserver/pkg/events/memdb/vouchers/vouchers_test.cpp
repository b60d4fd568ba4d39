#include "qelserver/pkg/events/memdb/vouchers/vouchers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelserver/pkg/events/memdb/entitytable/test_event.h"

namespace qelserver::events::memdb::vouchers {
namespace {

namespace errors = lib::log::errors;

Voucher voucher(std::string code, double orderPos, std::vector<std::int64_t> contests = {}) {
    Voucher v;
    v.Code = std::move(code);
    v.OrderPos = orderPos;
    v.Contests = std::move(contests);
    return v;
}

class VouchersTest : public entitytable::TestEvent<> {
protected:
    // Stores the voucher in the file, past the table.
    std::int64_t Store(const Voucher& v) {
        auto id = db().VoucherCreateOrUpdate(v);
        EXPECT_TRUE(id) << id.error().Text();
        return id.value_or(0);
    }
    static std::int64_t IDOf(const Result<Ref<Voucher>>& r) {
        EXPECT_TRUE(r) << r.error().Text();
        return r && *r ? (*r)->ID : 0;
    }
};

TEST_F(VouchersTest, CodeAndContestLookups) {
    const std::int64_t limited = Store(voucher("Spring", 1, {1, 2}));
    const std::int64_t open = Store(voucher("SPRING", 2));
    const std::int64_t zero = Store(voucher("spring", 0.5, {0}));
    Store(voucher("", 3));
    Vouchers t(db(), aug(), clock());

    struct Case {
        const char* code;
        std::int64_t contest;
        std::int64_t want;
    } cases[] = {
        {"spring", 1, limited},         // the voucher of 1 and 2 comes before the open one
        {"sPrInG", 5, open},            // not among 1, 2: the next without limits
        {"spring", kAnyContest, zero},  // the first of the code, whatever its contests
        {"spring", 0, zero},            // 0 is a contest ID like any other
        {"autumn", 1, 0},
        {"", 3, 0},  // an empty code finds nothing, though a voucher has it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " " + std::to_string(c.contest));
        EXPECT_EQ(IDOf(t.GetVoucher(c.code, c.contest)), c.want);
    }
}

TEST_F(VouchersTest, ByCodeAndContestGivesOneEntryPerCode) {
    const std::int64_t a = Store(voucher("A", 1));
    const std::int64_t b = Store(voucher("B", 2, {2}));
    Store(voucher("", 3));
    Vouchers t(db(), aug(), clock());

    const std::vector<std::string> codes{"a", "", "B"};
    auto got = t.GetByCodeAndContest(codes, std::vector<std::int64_t>{1, 1, 2});
    ASSERT_TRUE(got) << got.error().Text();
    ASSERT_EQ(got->size(), 3u);
    EXPECT_EQ((*got)[0]->ID, a);
    EXPECT_FALSE((*got)[1]);
    EXPECT_EQ((*got)[2]->ID, b);

    // Fewer contests than codes: the codes without one find nothing.
    got = t.GetByCodeAndContest(codes, std::vector<std::int64_t>{1});
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 3u);
    EXPECT_EQ((*got)[0]->ID, a);
    EXPECT_FALSE((*got)[2]);
}

TEST_F(VouchersTest, UseCountsOnceInFileAndMemory) {
    const std::int64_t other = Store(voucher("X", 1, {9}));
    const std::int64_t id = Store(voucher("X", 2));
    Vouchers t(db(), aug(), clock());
    auto before = t.GetByID(id);
    ASSERT_TRUE(before);

    EXPECT_TRUE(t.Use("nope", 1));
    ASSERT_TRUE(t.Use("x", 1));
    EXPECT_EQ((*t.GetByID(id))->UseCounter, 1);
    EXPECT_EQ((*t.GetByID(other))->UseCounter, 0);
    EXPECT_EQ((*before)->UseCounter, 0) << "a record handed out never changes";

    Reopen();
    Vouchers fresh(db(), aug(), clock());
    EXPECT_EQ((*fresh.GetByID(id))->UseCounter, 1);
}

TEST_F(VouchersTest, UseBeyond32BitsIsRefusedAndChangesNothing) {
    Voucher v = voucher("MAX", 1);
    v.UseCounter = INT32_MAX;
    const std::int64_t id = Store(v);
    Vouchers t(db(), aug(), clock());
    auto r = t.Use("max", 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(errors::No(r.error()), entitytable::kErrNoRefused);
    EXPECT_EQ((*t.GetByID(id))->UseCounter, INT32_MAX);
}

TEST_F(VouchersTest, NewVouchersGoAfterTheHighestPosition) {
    Vouchers t(db(), aug(), clock());
    struct Step {
        double given, want;
    } steps[] = {{0, 1}, {-3, 2}, {4.5, 4.5}, {0, 5.5}};
    for (const auto& s : steps) {
        auto id = t.InsertChange(voucher("C", s.given));
        ASSERT_TRUE(id) << id.error().Text();
        EXPECT_EQ((*t.GetByID(*id))->OrderPos, s.want) << s.given;
    }
    auto all = t.Get();
    ASSERT_TRUE(all);
    std::vector<double> order;
    for (const auto& v : *all) order.push_back(v->OrderPos);
    EXPECT_EQ(order, (std::vector<double>{1, 2, 4.5, 5.5}));

    Vouchers negatives(db(), aug(), clock());
    ASSERT_TRUE(negatives.Delete(1));
    ASSERT_TRUE(negatives.Delete(2));
    ASSERT_TRUE(negatives.Delete(3));
    ASSERT_TRUE(negatives.Delete(4));
    Store(voucher("N", -2));
    Vouchers afterNegatives(db(), aug(), clock());
    auto id = afterNegatives.InsertChange(voucher("C", 0));
    ASSERT_TRUE(id);
    EXPECT_EQ((*afterNegatives.GetByID(*id))->OrderPos, 1) << "positions below 0 count as 0";
}

TEST_F(VouchersTest, DeleteOfAMissingIDIsRefused) {
    Vouchers t(db(), aug(), clock());
    auto r = t.Delete(9);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "voucher 9 not found");
    EXPECT_EQ(errors::No(r.error()), entitytable::kErrNoRefused);
}

}  // namespace
}  // namespace qelserver::events::memdb::vouchers
