#include "qelserver/pkg/events/memdb/participants/participant.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "eventmodel/date/date.h"
#include "eventmodel/datetime/datetime.h"
#include "qelserver/pkg/events/memdb/participants/internal/test_event.h"

namespace qelserver::events::memdb::participants {
namespace {

namespace variant = eventmodel::variant;
namespace datetime = eventmodel::datetime;
namespace p = participant;
using database::dbmodel::ParticipantUpdateOptions;

class ParticipantTest : public internal::SettingsEvent<> {
protected:
    std::shared_ptr<Participant> wrap(eventmodel::Participant rec, PartID pid = 5) {
        return std::make_shared<Participant>(std::make_shared<eventmodel::Participant>(std::move(rec)), pid,
                                             &settings());
    }
    static eventmodel::Participant base() {
        eventmodel::Participant r;
        r.ID = 7, r.Bib = 12, r.Lastname = "Meyer", r.Firstname = "Anna", r.Sex = "f", r.Contest = 1;
        r.DateOfBirth = eventmodel::date::New(1980, 5, 1);
        return r;
    }
    // The stored value of a field, in the field's kind.
    static Variant stored(const Participant& w, SubField n) {
        const p::Field* f = p::FieldOf(n);
        if (f == nullptr) return {};
        const auto& r = *w.Data();
        switch (f->kind) {
            case p::Kind::Text:
                return variant::RString(r.*f->text);
            case p::Kind::Integer:
                return variant::RInt(r.*f->integer);
            case p::Kind::Date:
                return variant::RDateAsIs(r.*f->date);
            case p::Kind::DateTime:
                return variant::RDateTimeAsIs(r.*f->dateTime);
            case p::Kind::Decimal:
                return variant::RDecimal(r.*f->decimal);
            case p::Kind::None:
                break;
        }
        return {};
    }
};

TEST_F(ParticipantTest, ChangeFieldNormalisesComparesAndBuildsTheOption) {
    const std::string berlinPhone = settings().CheckCellPhone(" 0171 / 123 ");
    struct Case {
        const char* name;
        SubField field;
        Variant in;
        bool changed;
        std::string want;  // stored value, text form
        bool option;
    } cases[] = {
        {"trimmed", p::kLastname, variant::RString("  Meier\t"), true, "Meier", true},
        {"trimmed equal", p::kLastname, variant::RString(" Meyer "), false, "Meyer", false},
        {"number as text", p::kClub, variant::RInt(42), true, "42", true},
        {"not trimmed", p::kOPJSON, variant::RString(" {} "), true, " {} ", true},
        {"sex word", p::kSex, variant::RString(" weiblich "), false, "f", false},
        {"sex letter", p::kSex, variant::RString("M"), true, "m", true},
        {"sex W", p::kSex, variant::RString("W"), false, "f", false},
        {"sex empty", p::kSex, variant::RString(""), true, "", true},
        {"digits", p::kAccountNo, variant::RString(" DE 12-34 "), true, "1234", true},
        {"branch digits", p::kBranchNo, variant::RString("abc"), false, "", false},
        {"cell phone", p::kCellPhone, variant::RString(" 0171 / 123 "), true, berlinPhone, true},
        {"bib zero", p::kBib, variant::RInt(0), false, "12", false},
        {"bib negative", p::kBib, variant::RInt(-5), false, "12", false},
        {"bib too large", p::kBib, variant::RInt(1000000000), false, "12", false},
        {"bib", p::kBib, variant::RString("1234"), true, "1234", false},
        {"bib largest", p::kBib, variant::RInt(999999999), true, "999999999", false},
        {"integer", p::kContest, variant::RString("7"), true, "7", true},
        {"integer equal", p::kContest, variant::RInt(1), false, "1", false},
        {"integer empty", p::kStatus, Variant{}, false, "0", false},
        {"id", p::kID, variant::RInt(99), false, "7", false},
        {"unknown", 999, variant::RInt(1), false, "", false},
        {"pid", p::kPID, variant::RInt(1), false, "", false},
        {"decimal", p::kPaidEntryFee, variant::RString("12.5"), true, "12.5", true},
        {"date", p::kDateOfBirth, variant::RString("1981-02-03"), true, "1981-02-03", true},
        {"date equal", p::kDateOfBirth, variant::RString("01.05.1980"), false, "1980-05-01", false},
        {"date emptied", p::kDateOfBirth, Variant{}, true, "", true},
        {"uploaded keeps no zone", p::kUploaded, variant::RString("2024-05-17 10:00:00"), true, "2024-05-17 10:00:00",
         true},
        {"created in the event zone", p::kCreated, variant::RString("2024-05-17 10:00:00"), true,
         "2024-05-17T10:00:00+02:00", true},
        {"created with its own zone", p::kCreated, variant::RString("2024-12-01T10:00:00+05:00"), true,
         "2024-12-01T10:00:00+05:00", true},
    };
    for (const auto& c : cases) {
        auto w = wrap(base());
        const Variant before = stored(*w, c.field);
        const FieldChange got = w->ChangeField(c.field, c.in);
        EXPECT_EQ(got.changed, c.changed) << c.name;
        EXPECT_EQ(static_cast<bool>(got.option), c.option) << c.name;
        if (p::FieldOf(c.field) == nullptr || p::FieldOf(c.field)->rule == p::Rule::NotSettable) {
            EXPECT_TRUE(variant::IsEmpty(got.oldValue) && variant::IsEmpty(got.newValue)) << c.name;
            if (c.field == p::kID) {
                EXPECT_EQ(stored(*w, c.field).toString(), c.want) << c.name;
            }
            continue;
        }
        EXPECT_EQ(stored(*w, c.field).toString(), c.want) << c.name;
        EXPECT_EQ(got.newValue.toString(), c.want) << c.name;
        EXPECT_EQ(got.oldValue.toString(), p::ParseValue(c.field, before).toString()) << c.name;
        if (!c.changed) {
            EXPECT_EQ(stored(*w, c.field).toString(), before.toString()) << c.name;
        }
    }
}

TEST_F(ParticipantTest, TheOptionCarriesTheStoredValue) {
    auto w = wrap(base());
    auto o = database::dbmodel::Apply<ParticipantUpdateOptions>(
        std::vector{w->ChangeField(p::kLastname, variant::RString(" Meier ")).option,
                    w->ChangeField(p::kCreated, variant::RString("2024-05-17 10:00:00")).option,
                    w->ChangeField(p::kDateOfBirth, Variant{}).option});
    EXPECT_TRUE(o.UpdateLastname && o.UpdateCreated && o.UpdateDateOfBirth);
    EXPECT_FALSE(o.UpdateFirstname || o.UpdateBib);
    EXPECT_EQ(o.Lastname, "Meier");
    EXPECT_EQ(o.Created, w->Created());
    EXPECT_TRUE(o.DateOfBirth.IsZero());
}

TEST_F(ParticipantTest, EmptyDatesAreAllEqual) {
    auto rec = base();
    rec.DateOfBirth = eventmodel::date::ZeroDate;
    for (const Variant& empty : {Variant{}, variant::RString(""), variant::RString("1899-12-30"),
                                 variant::RDateAsIs(eventmodel::date::Date{}), variant::RString("nonsense")}) {
        auto w = wrap(rec);
        const auto c = w->ChangeField(p::kDateOfBirth, empty);
        EXPECT_FALSE(c.changed) << empty.toString();
        EXPECT_EQ(c.oldValue.asDate(), eventmodel::date::ZeroDateVB);  // every empty date as 1899-12-30
        EXPECT_EQ(c.newValue.asDate(), eventmodel::date::ZeroDateVB);
    }
}

TEST_F(ParticipantTest, DateTimesCompareByInstantZoneAndFlag) {
    auto w = wrap(base());
    ASSERT_TRUE(w->ChangeField(p::kModified, variant::RString("2024-05-17 10:00:00")).changed);
    EXPECT_TRUE(w->Modified().HasZone());
    EXPECT_EQ(w->Modified().Unix(), datetime::Parse("2024-05-17T08:00:00Z")->Unix());
    EXPECT_FALSE(w->ChangeField(p::kModified, variant::RString("2024-05-17 10:00:00")).changed);
    // The same instant in another zone is a change.
    EXPECT_TRUE(w->ChangeField(p::kModified, variant::RString("2024-05-17T08:00:00Z")).changed);
    // A zero time stamp stays zero and gets no zone.
    EXPECT_TRUE(w->ChangeField(p::kModified, Variant{}).changed);
    EXPECT_TRUE(w->Modified().IsZero());
    EXPECT_FALSE(w->Modified().HasZone());
    EXPECT_FALSE(w->ChangeField(p::kModified, Variant{}).changed);

    // UPLOADED keeps its value without zone, which is another value than the zoned one.
    ASSERT_TRUE(w->ChangeField(p::kUploaded, variant::RString("2024-05-17 10:00:00")).changed);
    EXPECT_FALSE(w->Uploaded().HasZone());
    EXPECT_TRUE(w->ChangeField(p::kUploaded, variant::RString("2024-05-17T10:00:00Z")).changed);
}

TEST_F(ParticipantTest, PasswordsAreStoredAsTheirDigestExceptOnTemporaryRecords) {
    auto w = wrap(base());
    EXPECT_EQ(w->EncryptPassword("abc"), "EB6828DB61DD7DE82734ACBE54C9C8CF");  // MD5 of "7_abc"
    auto first = w->ChangeField(p::kPassword, variant::RString("abc"));
    EXPECT_TRUE(first.changed);
    EXPECT_EQ(w->Password(), "EB6828DB61DD7DE82734ACBE54C9C8CF");
    EXPECT_FALSE(w->ChangeField(p::kPassword, variant::RString("abc")).changed);
    EXPECT_TRUE(w->ChangeField(p::kPassword, variant::RString(" abc")).changed);  // not trimmed
    EXPECT_EQ(w->Password(), w->EncryptPassword(" abc"));
    EXPECT_TRUE(w->ChangeField(p::kPassword, variant::RString("")).changed);
    EXPECT_EQ(w->Password(), w->EncryptPassword(""));

    auto dummy = wrap(base(), -1);
    EXPECT_TRUE(dummy->ChangeField(p::kPassword, variant::RString("abc")).changed);
    EXPECT_EQ(dummy->Password(), "abc");
}

TEST_F(ParticipantTest, SmartSearchNameIsComputedOnceAndFollowsNameChanges) {
    auto rec = base();
    rec.Firstname = "Cécile", rec.Lastname = "Straße";
    auto w = wrap(rec);
    std::vector<const std::string*> seen(8);
    {
        std::vector<std::jthread> readers;
        for (auto& s : seen) readers.emplace_back([&w, &s] { s = &w->SmartSearchName(); });
    }
    EXPECT_EQ(std::set<const std::string*>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_EQ(*seen[0], "kekile strase");

    auto copy = w->Copy();
    EXPECT_EQ(copy->PID(), w->PID());
    EXPECT_NE(copy->Data(), w->Data());
    ASSERT_TRUE(copy->ChangeField(p::kLastname, variant::RString("Ölz")).changed);
    EXPECT_EQ(copy->SmartSearchName(), "kekile olz");
    EXPECT_EQ(w->SmartSearchName(), "kekile strase");  // the original is untouched
    EXPECT_EQ(w->Lastname(), "Straße");
}

}  // namespace
}  // namespace qelserver::events::memdb::participants
