#include "qelserver/pkg/events/engine/fields/bibrangefields/bibrangefields.h"

#include <gtest/gtest.h>

#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace qelserver::events::engine::fields::bibrangefields {
namespace {

using eventmodel::BibRange;

class BibRangeFieldsTest : public enginetest::EventFixture {
protected:
    BibRangeFieldsTest() : EventFixture({.standIns = false, .eventDate = ""}) {}

    void save(const std::vector<BibRange>& ranges) {
        auto ids = E().BibRanges->InsertChange(ranges);
        ASSERT_TRUE(ids) << ids.error().Text();
    }
    std::vector<std::string> texts(std::string_view name, const PartIDList& pids) {
        auto values = Values(name, pids);
        EXPECT_EQ(values->Kind(), eventmodel::variant::lists::ListKind::kVariant);
        std::vector<std::string> out;
        for (std::int64_t i = 0; i < values->Len(); ++i) {
            const Variant v = values->Item(i);
            out.push_back(eventmodel::variant::IsEmpty(v) ? "-" : v.toString());
        }
        return out;
    }
};

TEST_F(BibRangeFieldsTest, LowestMatchingRangeOfTheContestWins) {
    AddContest(1, "10 km");
    AddContest(2, "5 km");
    save({
        {.ID = 1,
         .BibStart = 1,
         .BibEnd = 100,
         .Contest = 1,
         .TimeDifference = eventmodel::decimal::FromInt(60),
         .Comment = "wide",
         .Filter = "[Sex]=\"f\"",
         .Disabled = true},
        {.ID = 2, .BibStart = 50, .BibEnd = 60, .Contest = 1, .Comment = "narrow"},
        {.ID = 3, .BibStart = 1, .BibEnd = 200, .Contest = 1, .Comment = "late"},
        {.ID = 4, .BibStart = 300, .BibEnd = 400, .Contest = 2},
    });
    const PartID woman = AddParticipant(55, 1, [](eventmodel::Participant& p) { p.Sex = "f"; });
    const PartID man = AddParticipant(56, 1, [](eventmodel::Participant& p) { p.Sex = "m"; });
    const PartID outside = AddParticipant(250, 1);
    const PartID otherContest = AddParticipant(150, 2);
    const PartIDList pids{woman, man, outside, otherContest, woman};
    // A disabled range matches like any other; the filter and the contest decide.
    EXPECT_EQ(texts("BibRange.ID", pids), (std::vector<std::string>{"1", "2", "-", "-", "1"}));
    EXPECT_EQ(texts("bibrange.comment", pids), (std::vector<std::string>{"wide", "narrow", "-", "-", "wide"}));
    EXPECT_EQ(texts("BibRange.TimeDifference", pids), (std::vector<std::string>{"60", "0", "-", "-", "60"}));
    EXPECT_EQ(texts("BibRange.BibStart", {man}), (std::vector<std::string>{"50"}));
    EXPECT_EQ(texts("BibRange.Contest", {man}), (std::vector<std::string>{"1"}));

    Dependency dep;
    Field("BibRange.ID")->AddDependency(dep);
    EXPECT_TRUE(dep.HasEntityID(E().BibRanges->EntityID()));
    EXPECT_TRUE(dep.HasEntityID(E().Participants->EntityID()));
}

// A range whose filter reads a bib-range value sees empty values there instead of matching again.
TEST_F(BibRangeFieldsTest, AFilterReadingBibRangesGetsEmptyValues) {
    AddContest(1, "10 km");
    save({
        {.ID = 1, .BibStart = 1, .BibEnd = 100, .Contest = 1, .Filter = "[BibRange.ID] > 0"},
        {.ID = 2, .BibStart = 1, .BibEnd = 100, .Contest = 1, .Filter = "[BibRange.ID] = 3"},
        {.ID = 3, .BibStart = 1, .BibEnd = 100, .Contest = 1},
    });
    const PartID p = AddParticipant(7, 1);
    EXPECT_EQ(texts("BibRange.ID", {p}), (std::vector<std::string>{"3"}));
}

}  // namespace
}  // namespace qelserver::events::engine::fields::bibrangefields
