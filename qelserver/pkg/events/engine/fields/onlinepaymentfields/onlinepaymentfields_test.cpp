#include "qelserver/pkg/events/engine/fields/onlinepaymentfields/onlinepaymentfields.h"

#include <gtest/gtest.h>

#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace qelserver::events::engine::fields::onlinepaymentfields {
namespace {

using enginetest::SameValue;
using eventmodel::variant::RDecimal;
using eventmodel::variant::RInt;
using eventmodel::variant::RString;
namespace decimal = eventmodel::decimal;

constexpr const char* kThreePayments = R"({"EntryFees":"40.5","Processed":50,"Received":30.25,
  "Date":"2024-05-01T10:00:00Z","Payments":[
  {"ID":11,"Method":2,"Reference":"first","Amount":20,"Fees":"0.5","Currency":"EUR","Received":20},
  {"ID":12,"Amount":19.99,"Fees":1,"Currency":"USD","Received":10.25,"Canceled":true,"Comment":"late"},
  {"ID":13,"Method":4,"Reference":"last","Amount":9.999,"Currency":"CHF","Created":"2024-05-02T08:30:00+02:00"}]})";

class OnlinePaymentFieldsTest : public enginetest::EventFixture {
protected:
    OnlinePaymentFieldsTest() : EventFixture({.standIns = false, .eventDate = ""}) {}

    void SetUp() override {
        AddContest(1, "10 km");
        const char* docs[] = {kThreePayments, "", "null", R"({"processed":"7","PAYMENTS":[]})"};
        for (const char* d : docs)
            pids.push_back(
                AddParticipant(std::int64_t(pids.size() + 1), 1, [&](eventmodel::Participant& p) { p.OPJSON = d; }));
    }

    FieldPtr parse(std::string_view name) const { return family.GetField(name, IsFieldMode::kAll, nullptr); }
    std::vector<std::string> texts(std::string_view name) {
        auto f = parse(name);
        if (!f) return {"<not claimed>"};
        return f->GetValueMulti(pids, nullptr)->ToString()->Values();
    }

    OnlinePaymentFields family{*E().Settings, Field("OPJSON"), E().EventFields->parseField("EVENT.CURRENCY", false),
                               E().EventFields->parseField("EVENT.DECISEP", false)};
    PartIDList pids;
};

TEST_F(OnlinePaymentFieldsTest, NamesAndCanonicalNames) {
    struct Case {
        const char* text;
        const char* canonical;  // null: not claimed
    };
    const Case cases[] = {
        {"OPID", "OP.Payment1.ID"},
        {"opmethod", "OP.Payment-1.Method"},
        {"OPTOPAY", "OP.Processed.Decimal"},
        {"OPEntryFee", "OP.Processed.Decimal"},
        {"OPBalanceDate", "OP.Date"},
        {"op.balance", "OP.Balance"},
        {"OP.Balance.Text", "OP.Balance"},
        {"OPBALANCE", "OP.Balance.Decimal"},
        {"OPPaymentFee", "OPPaymentFee"},
        {"op.payment3.amount", "OP.Payment3.Amount"},
        {"OP.Payment-1.Amount.Decimal", "OP.Payment-1.Amount.Decimal"},
        {"OP.Payment01.ID", "OP.Payment1.ID"},
        {"OP.Payment+2.Fees.Text", "OP.Payment2.Fees"},
        {"OP.Payment0.ID", nullptr},
        {"OP.Payment1", nullptr},
        {"OP.PaymentX.ID", nullptr},
        {"OP.Payment1.Name", nullptr},
        {"OP.Payment99999999999999999999.ID", nullptr},
        {"OP.Payment-9223372036854775808.ID", "OP.Payment-9223372036854775808.ID"},
        {"OP.Payment++1.ID", nullptr},
        {"Opening", nullptr},
        {"O", nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        auto f = parse(k.text);
        if (k.canonical == nullptr) {
            EXPECT_FALSE(f);
        } else {
            ASSERT_TRUE(f);
            EXPECT_EQ(f->ToString(false, 0), k.canonical);
        }
    }
}

TEST_F(OnlinePaymentFieldsTest, DocumentValuesAndNoData) {
    SetSetting("EventCurrency", RString("EUR"));
    struct Case {
        const char* name;
        std::vector<std::string> want;  // three payments, empty, "null", member case
    };
    const Case cases[] = {
        {"OP.Balance.Decimal", {"-19.75", "0", "0", "-7"}},
        {"OP.Balance", {"-19.75 EUR", "", "0.00 EUR", "-7.00 EUR"}},
        {"OPTOPAY", {"50", "0", "0", "7"}},
        {"OP.EntryFees.Decimal", {"40.5", "0", "0", "0"}},
        {"OP.Payments", {"3", "0", "0", "0"}},
        {"OPPaymentFee", {"1.5", "0", "0", "0"}},
        {"OPID", {"11", "", "", ""}},
        {"OP.Payment-3.ID", {"11", "", "", ""}},
        {"OP.Payment4.ID", {"", "", "", ""}},
        {"OP.Payment-4.ID", {"", "", "", ""}},
        {"OPREFERENCE", {"last", "", "", ""}},
        {"OP.Payment-9223372036854775808.ID", {"", "", "", ""}},
        {"OP.Payment2.Amount", {"$ 19.99", "", "", ""}},
        {"OP.Payment3.Amount", {"9.99 CHF", "", "", ""}},
        {"op.payment-1.balance.decimal", {"-9.999", "", "", ""}},
        {"OP.Payment2.Comment", {"late", "", "", ""}},
        {"OP.Payment2.Canceled", {"1", "0", "0", "0"}},
        {"OP.Payment1.Canceled", {"0", "0", "0", "0"}},
    };
    for (const auto& k : cases) EXPECT_EQ(texts(k.name), k.want) << k.name;
    auto amount = parse("OP.Payment1.Amount.Decimal")->GetValueMulti(pids, nullptr);
    EXPECT_TRUE(SameValue(amount->Item(0), RDecimal(decimal::FromInt(20))));
    EXPECT_TRUE(eventmodel::variant::IsEmpty(amount->Item(1)));
    EXPECT_TRUE(eventmodel::variant::IsEmpty(parse("OP.Date")->GetValue(pids[1], nullptr)));
    SetSetting("EventCurrency", RString("USD"));
    EXPECT_EQ(texts("OP.Balance")[0], "$ -19.75");
}

TEST_F(OnlinePaymentFieldsTest, DatesInTheEventZone) {
    SetSetting("EventTimeZone", RString("Europe/Berlin"));
    const auto date = eventmodel::variant::ToDateTime(parse("OP.Date")->GetValue(pids[0], nullptr));
    EXPECT_EQ(date.Unix(), 1714557600);
    EXPECT_EQ(date.Hour(), 12);
    EXPECT_EQ(eventmodel::variant::ToDateTime(parse("OP.Payment3.Created")->GetValue(pids[0], nullptr)).Hour(), 8);
}

TEST_F(OnlinePaymentFieldsTest, DocumentsThatDoNotDecodeAreNoData) {
    const char* bad[] = {
        R"({"Processed":null})",   // a decimal cannot be null
        R"({"Processed":"1e3"})",  // nor an exponent
        R"({"Processed":1e3})",
        R"({"Payments":[{"Method":"card"}]})",  // wrong kind
        R"({"Date":"yesterday"})",
        R"([1,2])",
        R"({"Processed":5)",
    };
    PartIDList badPids;
    for (const char* d : bad)
        badPids.push_back(
            AddParticipant(std::int64_t(100 + badPids.size()), 1, [&](eventmodel::Participant& p) { p.OPJSON = d; }));
    const auto decoded = family.getOPData(badPids, nullptr);
    for (std::size_t i = 0; i < decoded.size(); ++i) EXPECT_FALSE(decoded[i]) << bad[i];
    // Null where a value is no decimal keeps the zero value; exact decimals from the text.
    const PartID ok = AddParticipant(200, 1, [](eventmodel::Participant& p) {
        p.OPJSON = R"({"Date":null,"Processed":19.99,"Payments":[{"Reference":null,"Amount":"0.12345"}]})";
    });
    const auto good = family.getOPData({ok}, nullptr);
    ASSERT_TRUE(good[0]);
    EXPECT_EQ(good[0]->Processed.Raw(), 199900);
    EXPECT_EQ((*good[0]->Payments)[0].Amount.Raw(), 1234);
}

}  // namespace
}  // namespace qelserver::events::engine::fields::onlinepaymentfields

namespace qelserver::events::engine::fields::onlinepaymentfields {
namespace {

TEST_F(OnlinePaymentFieldsTest, TheEnginesChainHoldsTheFamily) {
    EXPECT_TRUE(SameValue(Value("OPID", pids[0]), RInt(11)));
    EXPECT_TRUE(SameValue(Value("OP.Payments", pids[0]), RInt(3)));
}

}  // namespace
}  // namespace qelserver::events::engine::fields::onlinepaymentfields
