// The vouchers table: the row form of a voucher (contest lists, validity times, the 8-bit type and the
// 32-bit counts), rows written by other programs, IDs and deletes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "eventmodel/contest.h"
#include "eventmodel/datetime/datetime.h"
#include "qelserver/pkg/database/sqlite/internal/test_store.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"

namespace qelserver::database::sqlite {
namespace {

using eventmodel::Decimal;
using eventmodel::Voucher;

class VouchersTableTest : public internal::TestStore {
protected:
    void exec(std::string_view sql, std::initializer_list<Value> args = {}) {
        auto r = store_->Exec(sql, args);
        ASSERT_TRUE(r) << r.error().Text();
    }
    Value cell(std::string_view sql) {
        auto r = store_->QueryRow(sql);
        EXPECT_TRUE(r) << (r ? "" : r.error().Text());
        return r ? r->at(0) : Value{};
    }
    Refs<Voucher> load() {
        auto r = store_->VouchersLoad();
        EXPECT_TRUE(r) << (r ? "" : r.error().Text());
        return r ? *r : Refs<Voucher>{};
    }
};

eventmodel::DateTime voucherTime(std::string_view text) {
    auto t = eventmodel::datetime::Parse(text);
    EXPECT_TRUE(t) << text;
    return t.value_or(eventmodel::DateTime{});
}

TEST_F(VouchersTableTest, RoundTripsEveryColumnInTheFileForms) {
    Voucher v;
    v.Code = "Spring", v.Remark = "r", v.Category = "A,B", v.Type = eventmodel::VoucherType::kPercent;
    v.Amount = Decimal::FromRaw(105000), v.Tax = Decimal::FromRaw(1900), v.UseCounter = 3, v.Reusable = -5;
    v.Contests = std::vector<std::int64_t>{3, 15}, v.OrderPos = 2.5;
    v.ValidUntil = voucherTime("2024-05-01T10:00:00+02:00");
    v.ValidFrom = eventmodel::datetime::ZeroDate();
    auto id = store_->VoucherCreateOrUpdate(v);
    ASSERT_TRUE(id) << id.error().Text();
    EXPECT_EQ(*id, 1);

    EXPECT_EQ(cell("SELECT Contests FROM vouchers"), Value{std::string("3,15")});
    EXPECT_EQ(cell("SELECT Amount FROM vouchers"), Value{std::int64_t{105000}});
    EXPECT_EQ(cell("SELECT CAST(ValidUntil AS TEXT) FROM vouchers"), Value{std::string("2024-05-01 10:00:00+02:00")});
    EXPECT_EQ(cell("SELECT CAST(ValidFrom AS TEXT) FROM vouchers"), Value{std::string("0001-01-01 00:00:00+00:00")});

    auto rows = load();
    ASSERT_EQ(rows.size(), 1u);
    const Voucher& b = *rows[0];
    EXPECT_EQ(b.ID, 1);
    EXPECT_EQ(b.Code, "Spring");
    EXPECT_EQ(b.Remark, "r");
    EXPECT_EQ(b.Category, "A,B");
    EXPECT_EQ(b.Type, eventmodel::VoucherType::kPercent);
    EXPECT_EQ(b.Amount, v.Amount);
    EXPECT_EQ(b.Tax, v.Tax);
    EXPECT_EQ(b.UseCounter, 3);
    EXPECT_EQ(b.Reusable, -5);
    EXPECT_EQ(b.OrderPos, 2.5);
    EXPECT_EQ(b.Contests, v.Contests);
    EXPECT_TRUE(b.ValidFrom.IsZero());
    EXPECT_FALSE(b.ValidUntil.HasZone());
    EXPECT_EQ(b.ValidUntil.Unix(), v.ValidUntil.Unix());
}

TEST_F(VouchersTableTest, EmptyContestListIsTheEmptyTextAndContestIsAlwaysZero) {
    exec("INSERT INTO vouchers (ID, Code, Contest, Contests) VALUES (4, 'X', 7, '7')");
    Voucher v;
    v.ID = 4, v.Code = "X";
    auto id = store_->VoucherCreateOrUpdate(v);
    ASSERT_TRUE(id) << id.error().Text();
    EXPECT_EQ(*id, 4);
    EXPECT_EQ(cell("SELECT Contests FROM vouchers"), Value{std::string("")});
    EXPECT_EQ(cell("SELECT Contest FROM vouchers"), Value{std::int64_t{0}});
}

TEST_F(VouchersTableTest, RowsOfOtherProgramsRead) {
    exec("INSERT INTO vouchers (ID, Code) VALUES (1, 'defaults')");
    exec("INSERT INTO vouchers (ID, Code, Contests, Type) VALUES (2, 'spaced', '  3 , ,15 ,', 300)");
    exec("INSERT INTO vouchers (ID, Code, Contests) VALUES (3, 'broken', '3,x')");
    exec("INSERT INTO vouchers (ID, Code, UseCounter) VALUES (4, 'neg', -2147483648)");
    auto rows = load();
    ASSERT_EQ(rows.size(), 4u);

    const Voucher& d = *rows[0];
    EXPECT_TRUE(d.ValidFrom.IsZero());
    EXPECT_TRUE(d.ValidUntil.IsZero());
    EXPECT_EQ(d.Type, eventmodel::VoucherType::kAmount);
    EXPECT_EQ(d.Contests, std::vector<std::int64_t>{});
    EXPECT_EQ(d.UseCounter, 0);

    EXPECT_EQ(rows[1]->Contests, (std::vector<std::int64_t>{3, 15}));
    EXPECT_EQ(static_cast<int>(rows[1]->Type), 44);             // the low 8 bits
    EXPECT_EQ(rows[2]->Contests, std::vector<std::int64_t>{});  // logged, loading went on
    EXPECT_EQ(rows[3]->UseCounter, INT32_MIN);
}

TEST_F(VouchersTableTest, CountsBeyond32BitsAreRefusedAndWriteNothing) {
    struct Case {
        const char* name;
        std::int64_t useCounter, reusable;
    } cases[] = {{"counter above", std::int64_t{INT32_MAX} + 1, 0},
                 {"counter below", std::int64_t{INT32_MIN} - 1, 0},
                 {"reusable above", 0, std::int64_t{INT32_MAX} + 1},
                 {"reusable below", 0, std::int64_t{INT32_MIN} - 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Voucher v;
        v.Code = "X", v.UseCounter = c.useCounter, v.Reusable = c.reusable;
        auto id = store_->VoucherCreateOrUpdate(v);
        ASSERT_FALSE(id);
        EXPECT_EQ(lib::log::errors::No(id.error()), -400);
    }
    EXPECT_EQ(cell("SELECT COUNT(*) FROM vouchers"), Value{std::int64_t{0}});

    Voucher edge;
    edge.UseCounter = INT32_MAX, edge.Reusable = INT32_MIN;
    ASSERT_TRUE(store_->VoucherCreateOrUpdate(edge));
    EXPECT_EQ(load().at(0)->UseCounter, INT32_MAX);
}

TEST_F(VouchersTableTest, AStoredCountBeyond32BitsFailsTheLoad) {
    exec("INSERT INTO vouchers (ID, Code, Reusable) VALUES (1, 'big', 2147483648)");
    auto r = store_->VouchersLoad();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Text().find("32-bit"), std::string::npos) << r.error().Text();
}

TEST_F(VouchersTableTest, IDsAndDeletes) {
    Voucher v;
    v.ID = 99;
    auto id = store_->VoucherCreateOrUpdate(v);
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, 99);
    v.ID = 0;
    id = store_->VoucherCreateOrUpdate(v);
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, 100);

    EXPECT_TRUE(store_->VoucherDeleteByID(99));
    EXPECT_TRUE(store_->VoucherDeleteByID(12345));  // no row: no error
    auto rows = load();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->ID, 100);
}

}  // namespace
}  // namespace qelserver::database::sqlite
