#include "qelserver/pkg/events/command/overwritevalues/overwritevalues.h"
#include "qelserver/pkg/events/command/jobsync/storetx.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace qelserver::events::command::overwritevalues {
namespace {

using eventmodel::decimal::Decimal;
using eventmodel::decimal::FromInt;

class OverwriteValuesTest : public engine::enginetest::EventFixture {
protected:
    // a and b run in contest 1, c in contest 2; a has values for results 0, 1 and 2, b and c for 1; a
    // and b have stored times of result 1 under them.
    void SetUp() override {
        AddContest(1, "10km");
        AddContest(2, "5km");
        AddResult(1, "Finish");
        AddResult(2, "Net", "[T1]");  // overwrite values replace what a formula computes
        a = AddParticipant(1, 1);
        b = AddParticipant(2, 1);
        c = AddParticipant(3, 2);
        SetOverwrite(a, 0, FromInt(1));
        SetOverwrite(a, 1, FromInt(100));
        SetOverwrite(a, 2, FromInt(50));
        SetOverwrite(b, 1, FromInt(200));
        SetOverwrite(c, 1, FromInt(300));
        SetTime(a, 1, FromInt(10));
        SetTime(b, 1, FromInt(20));
        Solve();
    }
    std::int64_t Count(PartID pid, std::int64_t result, std::int64_t contest, std::string_view filter) {
        auto n = ov.Count(pid, result, contest, filter);
        EXPECT_TRUE(n) << n.error().Text();
        return n ? *n : -1;
    }
    // Returns "bib:result=value" of every stored overwrite value, in table order.
    std::string Stored() {
        auto rows = E().OverwriteValues->GetStore().ListTable::Get();
        if (!rows) return "error: " + rows.error().Text();
        std::string out;
        for (const auto& r : *rows) {
            out += (out.empty() ? "" : " ") + eventmodel::variant::ToString(Value("Bib", r->PID)) + ":" +
                   std::to_string(r->Overwrite.ResultID) + "=" + r->Overwrite.Value.ToString();
        }
        return out;
    }

    // Returns the participant's value of the result as its field reads it: the overwrite value where
    // there is one.
    Decimal Time(PartID pid, std::int64_t result) {
        return eventmodel::variant::ToDecimal(Value("T" + std::to_string(result), pid));
    }

    PartID a = 0, b = 0, c = 0;
    int writes = 0;
    std::vector<bool> settingsFlags;
    jobsync::NoTransaction tx;
    jobsync::Sync sync{tx, [this](const QELJob&, bool settings) {
                           ++writes;
                           settingsFlags.push_back(settings);
                           Solve();
                       }};
    OverwriteValues ov{E(), sync};
    QELJob job;
};

TEST_F(OverwriteValuesTest, CountSelection) {
    const struct {
        const char* name;
        bool byA;
        std::int64_t result, contest;
        const char* filter;
        std::int64_t want;
    } cases[] = {
        {"everything", false, -1, 0, "", 5},
        {"one result", false, 1, 0, "", 3},
        {"result 0 is a result, not all", false, 0, 0, "", 1},
        {"one participant", true, -1, 0, "", 3},
        {"one participant, one result", true, 2, 0, "", 1},
        {"a contest", false, -1, 2, "", 1},
        {"a filter", false, -1, 0, "[Bib]=2", 1},
        {"filter and contest", false, 1, 1, "[Bib]>1", 1},
        {"a filter keeping nobody", false, -1, 0, "[Bib]=99", 0},
        {"a participant outside the contest", true, -1, 2, "", 0},
        {"a participant outside the filter", true, -1, 0, "[Bib]=2", 0},
    };
    for (const auto& t : cases) EXPECT_EQ(Count(t.byA ? a : 0, t.result, t.contest, t.filter), t.want) << t.name;
}

TEST_F(OverwriteValuesTest, DeleteSelectedAndRecalculate) {
    const std::string all = Stored();
    // Selections of nobody delete nothing.
    EXPECT_FALSE(ov.Delete(0, -1, 0, "[Bib]=99", job));
    EXPECT_FALSE(ov.Delete(a, -1, 2, "", job));
    EXPECT_EQ(Stored(), all);

    EXPECT_EQ(Time(a, 2), FromInt(50));
    EXPECT_FALSE(ov.Delete(0, 1, 1, "", job));
    EXPECT_EQ(Stored(), "1:0=1 1:2=50 3:1=300");
    EXPECT_FALSE(ov.Delete(0, 2, 1, "", job));
    EXPECT_EQ(Stored(), "1:0=1 3:1=300");
    // The participant's result is calculated again without the deleted value.
    EXPECT_EQ(Time(a, 2), FromInt(10));
    EXPECT_EQ(settingsFlags, (std::vector<bool>{false, false, false, false}));

    EXPECT_FALSE(ov.Delete(0, -1, 0, "", job));
    EXPECT_EQ(Stored(), "");
}

TEST_F(OverwriteValuesTest, SaveReplacesInPlace) {
    const auto idOf = [&](PartID pid, std::int64_t result) -> std::int64_t {
        auto rows = E().OverwriteValues->GetStore().ListTable::Get();
        if (rows)
            for (const auto& r : *rows)
                if (r->PID == pid && r->Overwrite.ResultID == result) return r->Overwrite.ID;
        return 0;
    };
    const std::int64_t before = idOf(a, 2);
    ASSERT_NE(before, 0);
    EXPECT_FALSE(ov.Save(a, 2, Decimal::FromRaw(125000), job));
    EXPECT_FALSE(ov.Save(a, 2, Decimal::FromRaw(135000), job));
    EXPECT_EQ(idOf(a, 2), before);
    EXPECT_EQ(Count(a, 2, 0, ""), 1);
    EXPECT_EQ(Time(a, 2), Decimal::FromRaw(135000));
    EXPECT_EQ(Time(b, 2), FromInt(20));  // b's formula value stays

    EXPECT_FALSE(ov.Save(c, 2, FromInt(7), job));
    EXPECT_EQ(Count(c, -1, 0, ""), 2);
    EXPECT_EQ(settingsFlags, (std::vector<bool>{false, false, false}));

    // No participant has the handle 0.
    const std::string stored = Stored();
    EXPECT_TRUE(ov.Save(0, 1, FromInt(7), job));
    EXPECT_EQ(Stored(), stored);
}

}  // namespace
}  // namespace qelserver::events::command::overwritevalues
