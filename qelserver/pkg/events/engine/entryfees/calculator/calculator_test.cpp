// The rule test and the rule amount over a real event: windows, contests, the basic restriction, the
// filter operators against each kind of value, and the multiplication field.
#include "qelserver/pkg/events/engine/entryfees/calculator/calculator.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "eventmodel/zone/zone.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace qelserver::events::engine::entryfees::calculator {
namespace {

using eventmodel::decimal::FromInt;
namespace date = eventmodel::date;
namespace zone = eventmodel::zone;

DateTime at(std::int64_t y, int m, int d, int hour, int minute, std::int32_t offset) {
    return DateTime(zone::Time::FromCivil({y, m, d, hour, minute, 0, 0}, zone::Location::Fixed(offset)), true);
}

class CalculatorTest : public enginetest::EventFixture {
protected:
    // A rule open to everyone (windows over all plausible dates), changed by edit.
    EntryFee rule(const std::function<void(eventmodel::EntryFee&)>& edit) {
        eventmodel::EntryFee r{.ID = 1, .Name = "Start", .Fee = FromInt(25)};
        r.DateStart = date::New(1900, 1, 1), r.DateEnd = date::New(2100, 1, 1);
        r.RegStart = date::New(1900, 1, 1), r.RegEnd = date::New(2100, 1, 1);
        edit(r);
        return NewEntryFeeFromModel(std::make_shared<const eventmodel::EntryFee>(r), Registry());
    }
};

TEST_F(CalculatorTest, WindowsContestsAndBasicRestriction) {
    AddContest(5, "Half");
    const PartID p = AddParticipant(1, 5);
    const DateTime may = at(2024, 5, 1, 12, 0, 0);
    const Date born = date::New(2005, 6, 1);
    struct Case {
        const char* name;
        std::function<void(eventmodel::EntryFee&)> edit;
        bool basic;
        std::int64_t contest;
        Date dateOfBirth;
        DateTime created;
        bool applies;
    };
    const std::vector<Case> cases = {
        {"any contest", [](auto& r) { r.Contest = 0; }, false, 5, born, may, true},
        {"own contest", [](auto& r) { r.Contest = 5; }, false, 5, born, may, true},
        {"other contest", [](auto& r) { r.Contest = 5; }, false, 4, born, may, false},
        {"processing fee only tested with -1", [](auto& r) { r.Contest = -1; }, false, 5, born, may, false},
        {"processing fee", [](auto& r) { r.Contest = -1; }, false, -1, born, may, true},
        {"basic excludes a multiplication field", [](auto& r) { r.Multiplication = "Bib"; }, true, 5, born, may, false},
        {"basic excludes a filter", [](auto& r) { r.Field = "Bib"; }, true, 5, born, may, false},
        {"basic keeps a plain rule", [](auto&) {}, true, 5, born, may, true},
        {"born on the last day",
         [](auto& r) { r.DateStart = date::New(2000, 1, 1), r.DateEnd = date::New(2009, 12, 31); }, false, 5,
         date::New(2009, 12, 31), may, true},
        {"born a day too late",
         [](auto& r) { r.DateStart = date::New(2000, 1, 1), r.DateEnd = date::New(2009, 12, 31); }, false, 5,
         date::New(2010, 1, 1), may, false},
        {"no date of birth", [](auto& r) { r.DateStart = date::New(2000, 1, 1), r.DateEnd = date::New(2009, 12, 31); },
         false, 5, Date{}, may, true},
        {"date of birth 1899-12-30", [](auto& r) { r.DateStart = date::New(2000, 1, 1); }, false, 5, date::ZeroDateVB,
         may, true},
        {"undefined end is day 0", [](auto& r) { r.DateEnd = Date{}; }, false, 5, born, may, false},
        {"registered on the last day", [](auto& r) { r.RegEnd = date::New(2024, 5, 1); }, false, 5, born, may, true},
        {"registered a day late", [](auto& r) { r.RegEnd = date::New(2024, 4, 30); }, false, 5, born, may, false},
        {"registration day in its own zone", [](auto& r) { r.RegEnd = date::New(2024, 3, 31); }, false, 5, born,
         at(2024, 3, 31, 23, 30, 7200), true},
        {"no registration fails a later start", [](auto&) {}, false, 5, born, DateTime{}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rule(c.edit).Applies(p, c.basic, c.contest, c.dateOfBirth, c.created, nullptr), c.applies) << c.name;
    }
}

TEST_F(CalculatorTest, FilterOperatorsByKindOfValue) {
    AddContest(1, "10 km");
    PartIDList pids;
    for (std::int64_t bib : {17, 18, 21, 30}) {
        pids.push_back(AddParticipant(bib, 1, [&](eventmodel::Participant& p) {
            p.Lastname = bib == 17 ? "  " : bib == 18 ? " Meyer " : "Huber";
        }));
    }
    struct Case {
        const char* field;
        const char* op;
        const char* value;
        std::vector<bool> applies;  // bibs 17, 18, 21, 30
    };
    const std::vector<Case> cases = {
        {"Bib", ">=", " 18 ", {false, true, true, true}},
        {"Bib", "<", "21", {true, true, false, false}},
        {"Bib", ">", "21", {false, false, false, true}},
        {"Bib", "<=", "18", {true, true, false, false}},
        {"Bib", "<>", "18", {true, false, true, true}},
        {"Bib", "in", "18;20-25", {false, true, true, false}},
        {"Bib", "IN", "18,20-25", {false, true, true, false}},
        {"Bib", "NIN", "18;20-25", {true, false, false, true}},
        {"Bib", "==", "30", {false, false, false, true}},  // unknown operators compare for equality
        {"Lastname", "=", "", {true, false, false, false}},
        {"Lastname", "=", "MEYER", {false, true, false, false}},  // trimmed, letter case ignored
        {"Lastname", "in", "huber", {false, false, true, true}},
        {"[Bib]>20", "=", "true", {false, false, true, true}},  // a Boolean filter reads the value as one
    };
    for (const auto& c : cases) {
        const EntryFee fee = rule([&](auto& r) { r.Field = c.field, r.Operator = c.op, r.Value = c.value; });
        std::vector<bool> got;
        for (PartID p : pids) got.push_back(fee.Applies(p, false, 1, Date{}, at(2024, 5, 1, 0, 0, 0), nullptr));
        EXPECT_EQ(got, c.applies) << c.field << " " << c.op << " '" << c.value << "'";
    }
}

TEST_F(CalculatorTest, MultiplicationField) {
    AddContest(1, "10 km");
    const PartID three = AddParticipant(3, 1, [](eventmodel::Participant& p) { p.Lastname = "Meyer"; });
    struct Case {
        const char* multiplication;
        Decimal amount, quantity;
    };
    const std::vector<Case> cases = {
        {"", FromInt(25), FromInt(0)},         // no field: the fee, quantity 0
        {"Bib", FromInt(75), FromInt(3)},      // 25 x 3
        {"Lastname", FromInt(0), FromInt(0)},  // a text that is no number
        {"NULL", FromInt(0), FromInt(0)},      // the empty value
        {"\"2,5x\"", Decimal::FromRaw(625000), Decimal::FromRaw(25000)},
    };
    for (const auto& c : cases) {
        const EntryFee fee = rule([&](auto& r) { r.Multiplication = c.multiplication; });
        const auto [amount, quantity] = fee.FeeWithMultiplication(three, nullptr);
        EXPECT_EQ(amount, c.amount) << c.multiplication;
        EXPECT_EQ(quantity, c.quantity) << c.multiplication;
    }
    EXPECT_EQ(rule([](auto&) {}).GetMultiplicationValue(three, nullptr), FromInt(1));
}

}  // namespace
}  // namespace qelserver::events::engine::entryfees::calculator
