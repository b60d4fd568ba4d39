#include "qelserver/pkg/events/engine/fields/participantfields/participantfields.h"

#include <gtest/gtest.h>

#include <atomic>

#include "eventmodel/date/date.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace qelserver::events::engine::fields::participantfields {
namespace {

namespace lists = eventmodel::variant::lists;
namespace variant = eventmodel::variant;
using enginetest::SameValue;

class ParticipantFieldsTest : public enginetest::EventFixture {
protected:
    ParticipantFieldsTest() : EventFixture({.standIns = false, .eventDate = ""}) {}

    void SetUp() override {
        anna = AddParticipant(101, 1, [](eventmodel::Participant& p) {
            p.Lastname = "Meyer";
            p.Sex = "f";
            p.DateOfBirth = eventmodel::date::New(1990, 4, 1);
            p.PaidEntryFee = eventmodel::decimal::Decimal::FromRaw(125000);
            p.Password = "digest";
        });
        bert = AddParticipant(102, 2, [](eventmodel::Participant& p) {
            p.Lastname = "Roth";
            p.DateOfBirth = eventmodel::date::Date();
        });
    }

    PartID anna = 0;
    PartID bert = 0;
    static constexpr PartID kNoRecord = 9999;
};

// Each kind of column, for a list with a repeated handle and a handle without a record.
TEST_F(ParticipantFieldsTest, ColumnsOfEveryKindGiveOneValuePerHandle) {
    const PartIDList pids{anna, kNoRecord, bert, anna};
    struct Case {
        const char* name;
        lists::ListKind kind;
        std::vector<Variant> want;
    };
    const Variant noDate = variant::RDateAsIs(eventmodel::date::Date());
    const Variant dob = variant::RDateAsIs(eventmodel::date::New(1990, 4, 1));
    const std::vector<Case> cases = {
        {"LastName",
         lists::ListKind::kString,
         {variant::RString("Meyer"), variant::RString(""), variant::RString("Roth"), variant::RString("Meyer")}},
        {"Bib", lists::ListKind::kInt, {variant::RInt(101), variant::RInt(0), variant::RInt(102), variant::RInt(101)}},
        {"Contest", lists::ListKind::kInt, {variant::RInt(1), variant::RInt(0), variant::RInt(2), variant::RInt(1)}},
        // An undefined date of birth stays undefined, it does not become a zero date.
        {"DateOfBirth", lists::ListKind::kDate, {dob, noDate, noDate, dob}},
        {"PaidEntryFee",
         lists::ListKind::kDecimal,
         {variant::RDecimal(eventmodel::decimal::Decimal::FromRaw(125000)), variant::RDecimal({}),
          variant::RDecimal({}), variant::RDecimal(eventmodel::decimal::Decimal::FromRaw(125000))}},
        {"Password",
         lists::ListKind::kString,
         {variant::RString("digest"), variant::RString(""), variant::RString(""), variant::RString("digest")}},
        // The handle itself, also where there is no record.
        {"PID",
         lists::ListKind::kInt,
         {variant::RInt(anna), variant::RInt(kNoRecord), variant::RInt(bert), variant::RInt(anna)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto values = Values(c.name, pids);
        ASSERT_EQ(values->Kind(), c.kind);
        ASSERT_EQ(values->Len(), 4);
        for (std::size_t i = 0; i < c.want.size(); ++i)
            EXPECT_TRUE(SameValue(values->Item(std::int64_t(i)), c.want[i])) << i;
    }
    // A date-time column: the stored creation time, the zero date-time without a record.
    auto created = Values("Created", {anna, kNoRecord});
    ASSERT_EQ(created->Kind(), lists::ListKind::kDateTime);
    EXPECT_FALSE(created->Item(0).asDateTime().IsZero());
    EXPECT_EQ(created->Item(1).asDateTime(), eventmodel::datetime::DateTime());
}

TEST_F(ParticipantFieldsTest, OneTableReadPerEvaluationAndAFailedReadGivesZeros) {
    std::atomic<int> reads{0};
    bool refuse = false;
    bool failAfterVisit = false;
    ParticipantFields family(
        [&](const PartIDList& pids, const ParticipantFields::Visit& visit) -> Result<void> {
            ++reads;
            if (refuse) return std::unexpected(lib::log::errors::New("table gone"));
            auto read = E().Participants->VisitByPIDs(pids, visit);
            if (failAfterVisit) return std::unexpected(lib::log::errors::New("table gone midway"));
            return read;
        },
        E().Participants->EntityID(), nullptr, E().LogAugmentor);
    auto bib = family.GetField("BIB", IsFieldMode::kAll, nullptr);
    ASSERT_TRUE(bib);
    auto values = bib->GetValueMulti(PartIDList{anna, bert, anna}, nullptr);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(values->ToInt()->Values(), (std::vector<std::int64_t>{101, 102, 101}));
    EXPECT_EQ(bib->Filter(PartIDList{anna, bert}, nullptr), (PartIDList{anna, bert}));
    EXPECT_EQ(reads, 2);
    auto pid = family.GetField("PID", IsFieldMode::kAll, nullptr);
    pid->GetValueMulti(PartIDList{anna}, nullptr);
    EXPECT_EQ(reads, 2) << "PID reads no record";

    refuse = true;
    values = bib->GetValueMulti(PartIDList{anna, bert}, nullptr);
    EXPECT_EQ(values->ToInt()->Values(), (std::vector<std::int64_t>{0, 0}));
    // A read failing after it visited records gives zeros too, not part of the column.
    refuse = false;
    failAfterVisit = true;
    values = bib->GetValueMulti(PartIDList{anna, bert}, nullptr);
    EXPECT_EQ(values->ToInt()->Values(), (std::vector<std::int64_t>{0, 0}));
}

// The contest comes from the contest reader, not from the records; a failed read gives zeros.
TEST_F(ParticipantFieldsTest, TheContestReadsTheContestColumn) {
    int reads = 0, contestReads = 0;
    bool refuse = false;
    ParticipantFields family(
        [&](const PartIDList& pids, const ParticipantFields::Visit& visit) -> Result<void> {
            ++reads;
            return E().Participants->VisitByPIDs(pids, visit);
        },
        E().Participants->EntityID(), nullptr, E().LogAugmentor,
        [&](const PartIDList& pids, std::vector<std::int64_t>& contests) -> Result<void> {
            ++contestReads;
            if (refuse) return std::unexpected(lib::log::errors::New("table gone"));
            return E().Participants->ContestsByPIDs(pids, contests);
        });
    auto contest = family.GetField("contest", IsFieldMode::kAll, nullptr);
    ASSERT_TRUE(contest);
    EXPECT_EQ(contest->GetValueMulti(PartIDList{bert, anna, kNoRecord, bert}, nullptr)->ToInt()->Values(),
              (std::vector<std::int64_t>{2, 1, 0, 2}));
    EXPECT_EQ(contestReads, 1);
    EXPECT_EQ(reads, 0);
    refuse = true;
    EXPECT_EQ(contest->GetValueMulti(PartIDList{anna, bert}, nullptr)->ToInt()->Values(),
              (std::vector<std::int64_t>{0, 0}));
}

TEST_F(ParticipantFieldsTest, LanguageIsLeftToACustomFieldOfThatName) {
    ParticipantFields family(*E().Participants, E().CustomFields.get(), E().LogAugmentor);
    EXPECT_TRUE(family.GetField("Language", IsFieldMode::kAll, nullptr));
    eventmodel::CustomField cf;
    cf.Name = "Sprache";
    cf.AltName = "language";
    auto ids = E().CustomFields->InsertChange({cf});
    ASSERT_TRUE(ids) << ids.error().Text();
    EXPECT_FALSE(family.GetField("LANGUAGE", IsFieldMode::kAll, nullptr));
    EXPECT_TRUE(family.GetField("Comment", IsFieldMode::kAll, nullptr)) << "other names stay";
    ASSERT_TRUE(E().CustomFields->Delete(ids->front()));
    EXPECT_TRUE(family.GetField("Language", IsFieldMode::kAll, nullptr));
}

TEST_F(ParticipantFieldsTest, FieldsTellTheirNumberAndDependOnTheParticipants) {
    auto f = Field("Bib");
    const auto* kind = dynamic_cast<const expressions::ParticipantFieldKind*>(f.get());
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(kind->ParticipantSubField(), memdb::participants::participant::kBib);
    Dependency dep;
    f->AddDependency(dep);
    EXPECT_TRUE(dep.HasEntityID(E().Participants->EntityID()));
    // The filter acceleration answers a bib comparison from the bib index.
    EXPECT_EQ(Field("[Bib] = 102")->Filter(All(), nullptr), (PartIDList{bert}));
    auto copy = f->Copy();
    EXPECT_EQ(copy->ToString(false, 0), "BIB");
    EXPECT_EQ(copy->GetValue(bert, nullptr).asInt(), 102);
}

}  // namespace
}  // namespace qelserver::events::engine::fields::participantfields
