#include "qelserver/pkg/events/engine/fields/agegroupfields/agegroupfields.h"

#include <gtest/gtest.h>

#include <atomic>

#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace qelserver::events::engine::fields::agegroupfields {
namespace {

class AgeGroupFieldsTest : public enginetest::EventFixture {
protected:
    AgeGroupFieldsTest() : EventFixture({.standIns = false, .eventDate = ""}) {}

    void SetUp() override {
        AddContest(1, "10 km");
        AgeGroup m40{.Name = "Men 40", .NameShort = "M40", .Contest = 0, .AGSet = 1, .OrderPos = 7};
        AgeGroup open{.Name = "Open", .NameShort = "O", .Contest = 0, .AGSet = 2, .OrderPos = 3};
        auto ids = E().AgeGroups->InsertChange({m40, open});
        ASSERT_TRUE(ids) << ids.error().Text();
        m40ID = (*ids)[0];
        openID = (*ids)[1];
        a = AddParticipant(1, 1, [&](eventmodel::Participant& p) {
            p.AgeGroup1 = m40ID;
            p.AgeGroup2 = openID;
        });
        // No group, and a group that no longer exists.
        b = AddParticipant(2, 1);
        c = AddParticipant(3, 1, [](eventmodel::Participant& p) { p.AgeGroup1 = 999; });
    }

    std::int64_t m40ID = 0;
    std::int64_t openID = 0;
    PartID a = 0, b = 0, c = 0;
};

TEST_F(AgeGroupFieldsTest, PropertiesOfEachSetAndNoneWithoutGroup) {
    const PartIDList pids{a, b, c, a};
    struct Case {
        const char* name;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {"AgeGroup.Name", {"Men 40", "", "", "Men 40"}},
        {"AgeGroupNameShort1", {"M40", "", "", "M40"}},
        {"AgeGroup1.OrderPos", {"7", "0", "0", "7"}},
        {"AgeGroup1.ID", {std::to_string(m40ID), "0", "0", std::to_string(m40ID)}},
        {"ageGroup2.name", {"Open", "", "", "Open"}},
        {"AgeGroup3.Name", {"", "", "", ""}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto values = Values(k.name, pids)->ToString();
        EXPECT_EQ(values->Values(), k.want);
    }
}

TEST_F(AgeGroupFieldsTest, OneTableReadPerEvaluationAndAFailedReadMeansNoGroup) {
    std::atomic<int> reads{0};
    bool refuse = false;
    AgeGroupFields family(
        [&](const std::vector<std::int64_t>& ids) -> Result<std::vector<Ref<AgeGroup>>> {
            ++reads;
            if (refuse) return std::unexpected(lib::log::errors::New("table gone"));
            return E().AgeGroups->GetByIDs(ids);
        },
        E().AgeGroups->EntityID(), {Field("AGEGROUP1"), Field("AGEGROUP2"), Field("AGEGROUP3")}, E().LogAugmentor);
    auto f = std::dynamic_pointer_cast<const agegroupfields::Field>(
        family.GetField("AGEGROUP2.NAMESHORT", IsFieldMode::kAll, nullptr));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->GetSource(), memdb::participants::participant::kAgeGroup2);
    EXPECT_EQ(f->GetValueMulti(PartIDList{a, b, c}, nullptr)->ToString()->Values(),
              (std::vector<std::string>{"O", "", ""}));
    EXPECT_EQ(reads, 1);
    refuse = true;
    EXPECT_EQ(f->GetValueMulti(PartIDList{a}, nullptr)->ToString()->Values(), (std::vector<std::string>{""}));

    Dependency dep;
    f->AddDependency(dep);
    EXPECT_TRUE(dep.HasEntityID(E().AgeGroups->EntityID()));
    EXPECT_TRUE(dep.HasEntityID(E().Participants->EntityID())) << "through the set's participant field";
}

}  // namespace
}  // namespace qelserver::events::engine::fields::agegroupfields
