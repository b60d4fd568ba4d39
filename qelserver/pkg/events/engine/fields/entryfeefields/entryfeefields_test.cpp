// The entry-fee and voucher families over a real event: the names they claim, their values and what
// they declare as read.
#include "qelserver/pkg/events/engine/fields/entryfeefields/entryfeefields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"
#include "qelserver/pkg/events/engine/fields/voucherfields/voucherfields.h"

namespace qelserver::events::engine::fields::entryfeefields {
namespace {

using enginetest::SameValue;
using eventmodel::decimal::FromInt;
using eventmodel::variant::RDecimal;
using eventmodel::variant::RString;

class FeeFieldsTest : public enginetest::EventFixture {
protected:
    void SetUp() override { AddContest(1, "10 km"); }
    eventmodel::EntryFee rule(std::int64_t fee, std::string field = "") {
        eventmodel::EntryFee r{
            .Name = "Fee", .Field = std::move(field), .Operator = ">", .Value = "0", .Fee = FromInt(fee)};
        r.DateStart = eventmodel::date::New(1900, 1, 1), r.DateEnd = eventmodel::date::New(2100, 1, 1);
        r.RegStart = eventmodel::date::ZeroDate, r.RegEnd = eventmodel::date::New(2100, 1, 1);
        return r;
    }
};

TEST_F(FeeFieldsTest, NamesClaimedByEachFamily) {
    EntryFeeFields fees(*E().EntryFees);
    voucherfields::VoucherFields vouchers(*E().Vouchers, Field("Contest"), Field("Voucher"), E().LogAugmentor);
    struct Case {
        const char* text;
        const char* fee;  // canonical name, or "" when not claimed
        const char* voucher;
    };
    const std::vector<Case> cases = {
        {"entryfee", "EntryFee", ""},
        {"ENTRYFEE", "EntryFee", ""},
        {"BasicFee", "BasicFee", ""},
        {"VoucherAmount", "Voucher.Amount", ""},
        {"voucher.amount", "Voucher.Amount", ""},
        {"Entry Fee", "", ""},
        {"EntryFees", "", ""},
        {"Voucher.Amounts", "", ""},
        {"Voucher", "", ""},
        {"voucher.remark", "", "Voucher.Remark"},
        {"VOUCHERREMARK", "", "Voucher.Remark"},
        {"Voucher.Remarks", "", ""},
    };
    for (const auto& c : cases) {
        const auto f = fees.GetField(c.text, IsFieldMode::kAll, nullptr);
        EXPECT_EQ(f ? f->ToString(false, 0) : "", c.fee) << c.text;
        const auto v = vouchers.GetField(c.text, IsFieldMode::kAll, nullptr);
        EXPECT_EQ(v ? v->ToString(false, 0) : "", c.voucher) << c.text;
    }
    EXPECT_EQ(Field("[EntryFee]")->ToString(false, 0), "EntryFee");
}

TEST_F(FeeFieldsTest, ValuesPerParticipant) {
    ASSERT_TRUE(E().EntryFees->InsertChange({rule(30), rule(15, "Bib")}));
    ASSERT_TRUE(E().Vouchers->InsertChange(
        {{.Code = "BIG", .Amount = FromInt(100), .Remark = "sponsor"}, {.Code = "SMALL", .Amount = FromInt(10)}}));
    const PartID none = AddParticipant(1, 1);
    const PartID big = AddParticipant(2, 1, [](eventmodel::Participant& p) { p.Voucher = "big"; });
    const PartID small = AddParticipant(3, 1, [](eventmodel::Participant& p) { p.Voucher = "Small"; });
    struct Case {
        PartID pid;
        std::int64_t entryFee, basicFee, voucherAmount;
        const char* remark;
    };
    // The basic fee has the voucher taken off too; a voucher above the fee takes the whole fee.
    for (const Case& c :
         std::vector<Case>{{none, 45, 30, 0, ""}, {big, 0, 0, 45, "sponsor"}, {small, 35, 20, 10, ""}}) {
        EXPECT_TRUE(SameValue(Value("EntryFee", c.pid), RDecimal(FromInt(c.entryFee))));
        EXPECT_TRUE(SameValue(Value("BasicFee", c.pid), RDecimal(FromInt(c.basicFee))));
        EXPECT_TRUE(SameValue(Value("Voucher.Amount", c.pid), RDecimal(FromInt(c.voucherAmount))));
        EXPECT_TRUE(SameValue(Value("Voucher.Remark", c.pid), RString(c.remark)));
    }
    // Only a filtered rule: no basic fee.
    auto all = E().EntryFees->Get();
    ASSERT_TRUE(all);
    ASSERT_TRUE(E().EntryFees->Delete(all->front()->ID));
    EXPECT_TRUE(SameValue(Value("BasicFee", none), RDecimal({})));
    EXPECT_TRUE(SameValue(Value("EntryFee", none), RDecimal(FromInt(15))));
}

TEST_F(FeeFieldsTest, DependenciesNameVouchersAndRuleFields) {
    ASSERT_TRUE(E().EntryFees->InsertChange({rule(30, "BibRange.ID")}));
    Dependency fee;
    Field("EntryFee")->AddDependency(fee);
    EXPECT_TRUE(fee.HasEntityID(E().EntryFees->EntityID()));
    EXPECT_TRUE(fee.HasEntityID(E().Vouchers->EntityID()));   // a changed voucher changes the fee
    EXPECT_TRUE(fee.HasEntityID(E().BibRanges->EntityID()));  // read by the rule's filter
    EXPECT_TRUE(fee.HasEntityID(E().Participants->EntityID()));

    Dependency remark;
    Field("Voucher.Remark")->AddDependency(remark);
    EXPECT_TRUE(remark.HasEntityID(E().Vouchers->EntityID()));
    EXPECT_TRUE(remark.HasEntityID(E().Participants->EntityID()));
}

}  // namespace
}  // namespace qelserver::events::engine::fields::entryfeefields
