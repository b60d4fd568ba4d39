#include "qelserver/pkg/events/memdb/participants/participant/participant.h"

#include <gtest/gtest.h>

#include <set>

#include "eventmodel/date/date.h"
#include "eventmodel/datetime/datetime.h"

namespace qelserver::events::memdb::participants::participant {
namespace {

namespace variant = eventmodel::variant;
using variant::Variant;

TEST(FieldNames, NumbersAndNamesAgree) {
    EXPECT_EQ(FieldNumber("LASTNAME"), kLastname);
    EXPECT_EQ(FieldNumber("lastname"), kLastname);
    EXPECT_EQ(FieldNumber("SEX"), kSex);
    EXPECT_EQ(FieldNumber("Gender"), kSex);
    EXPECT_EQ(FieldNumber("TRANSPONDER1"), kTransponder1);
    EXPECT_EQ(FieldNumber("pid"), kPID);
    EXPECT_EQ(FieldNumber("STATE2"), kState2);
    for (std::string_view unknown : {"", "LASTNAM", "LASTNAMES", "TRANSPONDER12", "STATE", "FIRST NAME"})
        EXPECT_EQ(FieldNumber(unknown), std::nullopt) << unknown;

    EXPECT_EQ(FieldName(kContest), "CONTEST");
    EXPECT_EQ(FieldName(kSex), "SEX");
    EXPECT_EQ(FieldName(30), "");
    EXPECT_EQ(FieldName(-1), "");
    EXPECT_EQ(FieldName(301), "");

    // Every named number reads back through its name, and 51 names cover 50 numbers.
    std::set<SubField> numbers;
    for (SubField n = 0; n <= kMaxSubField; ++n) {
        if (FieldName(n).empty()) continue;
        numbers.insert(n);
        EXPECT_EQ(FieldNumber(FieldName(n)), n) << n;
        EXPECT_EQ(FieldOf(n)->number, n);
    }
    EXPECT_EQ(numbers.size(), 50u);
}

TEST(FieldNames, MembersMatchTheirKind) {
    eventmodel::Participant p;
    p.Lastname = "Meyer", p.Contest = 3, p.Created = eventmodel::datetime::New(2024, 5, 1, 8, 0, 0);
    EXPECT_EQ(p.*FieldOf(kLastname)->text, "Meyer");
    EXPECT_EQ(p.*FieldOf(kContest)->integer, 3);
    EXPECT_EQ(p.*FieldOf(kCreated)->dateTime, p.Created);
    EXPECT_EQ(FieldOf(kState2)->text, &eventmodel::Participant::State2);
    for (SubField n = 0; n <= kMaxSubField; ++n) {
        const Field* f = FieldOf(n);
        if (!f) continue;
        const bool member = f->text || f->integer || f->date || f->dateTime || f->decimal;
        EXPECT_EQ(member, n != kPID) << n;
        // Every settable field but the bib carries its update option.
        const bool option = f->textOption || f->integerOption || f->dateOption || f->dateTimeOption || f->decimalOption;
        EXPECT_EQ(option, f->rule != Rule::NotSettable && f->rule != Rule::Bib) << n;
    }
}

TEST(ParseValue, GivesTheKindOfTheField) {
    const auto emptyDate = variant::RDate(eventmodel::date::ZeroDateVB);
    const auto birthday = variant::RDate(eventmodel::date::New(1980, 5, 1));
    const auto zoned = *eventmodel::datetime::Parse("2024-05-17T10:00:00+02:00");
    struct Case {
        SubField field;
        Variant in;
        Variant want;
    } cases[] = {
        {kLastname, variant::RInt(12), variant::RString("12")},
        {kLastname, Variant{}, variant::RString("")},
        {kPassword, variant::RString(" x "), variant::RString(" x ")},
        {kVoucher, variant::RDecimal(eventmodel::Decimal::FromRaw(25000)), variant::RString("2.5")},
        {kBib, variant::RString("12"), variant::RInt(12)},
        {kID, Variant{}, variant::RInt(0)},
        {kGroupID, variant::RString("x"), variant::RInt(0)},
        {kDateOfBirth, variant::RString("1899-12-30"), emptyDate},
        {kDateOfBirth, Variant{}, emptyDate},
        {kDateOfBirth, variant::RDateAsIs(eventmodel::date::ZeroDate), emptyDate},
        {kDateOfBirth, variant::RString("1980-05-01"), birthday},
        {kModified, variant::RString("2024-05-17T10:00:00+02:00"), variant::RDateTime(zoned)},
        {kUploaded, variant::RString("2024-05-17 10:00:00"),
         variant::RDateTime(eventmodel::datetime::New(2024, 5, 17, 10, 0, 0))},
        {kPaidEntryFee, variant::RString("12.5"), variant::RDecimal(eventmodel::Decimal::FromRaw(125000))},
        {kPID, variant::RInt(7), Variant{}},
        {999, variant::RInt(7), Variant{}},
        {30, variant::RString("x"), Variant{}},
    };
    for (const auto& c : cases) {
        const Variant got = ParseValue(c.field, c.in);
        EXPECT_EQ(got.getType(), c.want.getType()) << c.field << " " << c.in.toString();
        EXPECT_EQ(got.toString(), c.want.toString()) << c.field << " " << c.in.toString();
    }
    EXPECT_TRUE(ParseValue(kModified, variant::RString("2024-05-17T10:00:00+02:00")).asDateTime().HasZone());
    EXPECT_FALSE(ParseValue(kUploaded, variant::RString("2024-05-17 10:00:00")).asDateTime().HasZone());
}

}  // namespace
}  // namespace qelserver::events::memdb::participants::participant
